/*
 * Polls the running jobs until none but the launcher's own is left, then claims the restart in
 * that same look. Each round tests the control first, then the jobs, then the time, so a pause or
 * cancel is obeyed during the wait and a job that ends at the last moment still counts.
 */
#include "native/backend/restart_wait.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/catalog.h"

namespace qo::native::backend {
namespace {

std::string still_running_text(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // `unique` drops only neighbours, hence the sort. Two unlisted products both give "another app",
  // which is then named once and takes "was".
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const bool one = names.size() == 1;
  const char* pronoun = one ? "it" : "them";
  return fmt::format(
      "Qorvel Launcher didn't restart to update: {} {} still installing. Answer or close any password prompt, let {} "
      "finish or cancel {}, then press Update and restart again.",
      fmt::join(names, ", "), one ? "was" : "were", pronoun, pronoun);
}

}  // namespace

Expected<void, std::string> report_restart_blocked(BackendShared& shared, const JobControl& control,
                                                   const RestartWaitSeams& seams) {
  const MonotonicClock clock = seams.clock ? seams.clock : [] { return std::chrono::steady_clock::now(); };
  const auto sleep = seams.sleep ? seams.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const std::string launcher(core::active_brand_profile().launcher_id);
  const auto start = clock();
  bool waiting_reported = false;
  for (;;) {
    switch (control.load()) {
      case JobControlState::Run: break;
      case JobControlState::Pause: return fail(std::string("paused"));
      case JobControlState::Cancel: return fail(std::string("cancelled"));
    }
    const auto others = shared.job_controls.with([&](const auto& controls) {
      std::vector<std::string> names;
      for (const auto& [product, job] : controls) {
        // Counting the launcher's own entry would make the update wait for itself until the time
        // ran out.
        if (product == launcher) continue;
        const auto* entry = core::find_profile_product(product);
        names.emplace_back(entry != nullptr ? std::string(entry->name) : std::string("another app"));
      }
      // Set while the lock is held: a starter reads it under the same lock.
      if (names.empty()) shared.restarting.store(true);
      return names;
    });
    if (others.empty()) return {};

    const auto now = clock();
    // The first test keeps a clock that has stepped back from being measured; at exactly 600 s the
    // wait ends.
    if (now >= start && now - start >= kRestartPatience) return fail(still_running_text(others));
    if (!waiting_reported) {
      waiting_reported = true;
      push_event(shared.event_sink, event::Progress{launcher, Waiting{}});
    }
    sleep(kRestartPoll);
  }
}

}  // namespace qo::native::backend

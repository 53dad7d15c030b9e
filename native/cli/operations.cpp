/*
 * Drives the backend from a command line by sending a command and polling its event queue. Each
 * poll drains the queue, folds the whole batch into `CliBackendState`, then looks through the same
 * batch for the event that ends the operation. Progress is printed on the way, and a run that
 * reaches its limit asks for its downloads to be discarded and fails with the timeout code. The
 * launcher's own update first consults the offer and notice gathered in that state, so events must
 * have been applied before it is called.
 */
#include "native/cli/operations.h"

#include <fmt/format.h>

#include <map>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/launcher_restart.h"
#include "qo-launcher-feed/url.h"

namespace qo::cli {

namespace {

namespace backend = native::backend;
namespace event = native::backend::event;
using Clock = std::chrono::steady_clock;

// The switch has no default label, so a compiler can warn about an enumerator left out; a value
// outside the enumeration gives "Unknown".
std::string_view approval_reason_name(native::ApprovalReason reason) {
  switch (reason) {
    case native::ApprovalReason::AllUsersInstall: return "AllUsersInstall";
    case native::ApprovalReason::RemoveAllUsersCopy: return "RemoveAllUsersCopy";
    case native::ApprovalReason::PerUserFailed: return "PerUserFailed";
    case native::ApprovalReason::Uninstall: return "Uninstall";
    case native::ApprovalReason::ServerPolicy: return "ServerPolicy";
  }
  return "Unknown";
}

// Folds one event into the state. A later event for the same product replaces the earlier one, so
// events must be applied in queue order. Types not named here, such as progress and operation
// ends, change nothing.
void apply_one(CliBackendState& state, const backend::BackendEvent& e) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, event::AutomaticUpdateChanged>) {
          state.automatic_updates.insert_or_assign(v.product, v.enabled);
        } else if constexpr (std::is_same_v<T, event::RollbackAvailability>) {
          state.rollback_available.insert_or_assign(v.product, v.available);
        } else if constexpr (std::is_same_v<T, event::ChannelAnswer>) {
          state.channel_answers.insert_or_assign(v.product, CliChannelAnswer{v.blocked, v.reasons});
        } else if constexpr (std::is_same_v<T, event::ReleaseState>) {
          state.release_states.insert_or_assign(v.product, v.verdict);
        } else if constexpr (std::is_same_v<T, event::LauncherUpdateAvailable>) {
          // Offer and notice displace each other, so `update_launcher_itself` sees whichever event
          // came last.
          state.launcher_offer = v.offer;
          state.launcher_notice.reset();
        } else if constexpr (std::is_same_v<T, event::LauncherUpdateNotice>) {
          state.launcher_offer.reset();
          // The outer optional records that a notice arrived, the inner one whether it had a text;
          // a notice without text counts as no failure later.
          state.launcher_notice.emplace(v.text);
        } else if constexpr (std::is_same_v<T, event::AppState>) {
          // An event without a state removes the product's entry, and removing one that is absent
          // does nothing. The keys left here are the products a timed-out update of all apps sends
          // discards for.
          if (v.state) {
            state.app_states.insert_or_assign(v.product, *v.state);
          } else if (const auto found = state.app_states.find(v.product); found != state.app_states.end()) {
            state.app_states.erase(found);
          }
        } else if constexpr (std::is_same_v<T, event::CheckFinished>) {
          state.check_finished = true;
        }
      },
      e);
}

// What one event means for the operation being followed: its end, or nothing.
// The last progress line printed for each product.
using PrintedProgress = std::map<std::string, std::string>;

// Returns a value only for the event that ends the followed operation, and empty to keep polling.
// Which event that is depends on `product`: without one a notice ends it, with one the matching
// finish does. Progress is printed whichever product it belongs to.
std::optional<CliResult<std::string>> operation_end(const backend::BackendEvent& e,
                                                    const std::optional<std::string>& product,
                                                    std::string_view launcher_id, std::string_view launcher_name,
                                                    std::FILE* progress, PrintedProgress& printed) {
  if (const auto* p = std::get_if<event::Progress>(&e)) {
    // The job and the step it runs may both report the same stage.
    std::string line = fmt::format("{}: {}", p->product, describe_progress(p->progress));
    // A product seen for the first time gets an empty string here, which no progress line equals,
    // so its first report is printed. Repeats are judged per product: A, B, A with unchanged texts
    // prints two lines.
    std::string& last = printed[p->product];
    if (line == last) return std::nullopt;
    last = line;
    // A reader that went away costs the lines, not the operation.
    (void)print_line(progress, line);
    return std::nullopt;
  }
  // The batch summary carries either a count or an error text. With a product given, notices are
  // passed over, so they cannot end a single app's operation.
  if (const auto* notice = std::get_if<event::Notice>(&e); notice != nullptr && !product) {
    if (const auto* completed = std::get_if<std::uint64_t>(&notice->content)) {
      return CliResult<std::string>(fmt::format("Updated {} app(s)", *completed));
    }
    return CliResult<std::string>(fail(classify_error_message(std::get<std::string>(notice->content))));
  }
  // This event is matched by the requested id alone, so it ends the run only when the launcher
  // itself was asked for.
  if (std::holds_alternative<event::SelfUpdateFinished>(e) && product && *product == launcher_id) {
    return CliResult<std::string>(
        fmt::format("{} update verified; it is installed when this command exits", launcher_name));
  }
  // A finish of another product is passed over, so work running beside this one cannot end it. The
  // outcome holds either the success text or the error text to classify.
  if (const auto* finished = std::get_if<event::OperationFinished>(&e);
      finished != nullptr && product && finished->product == *product) {
    if (finished->outcome) return CliResult<std::string>(*finished->outcome);
    return CliResult<std::string>(fail(classify_error_message(finished->outcome.error())));
  }
  return std::nullopt;
}

// The host of the maker's site, for the text that sends a packaged copy there.
std::string site_host(std::string_view site_url) {
  // A site text that does not parse as a URL is used whole.
  if (auto parsed = feed::parse_url(site_url)) return parsed->host;
  return std::string(site_url);
}

}  // namespace

std::string describe_progress(const native::InstallProgress& progress) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, native::Downloading>) {
          return fmt::format("Downloading {{ done: {}, total: {} }}", v.done, v.total);
        } else if constexpr (std::is_same_v<T, native::Reconnecting>) {
          return fmt::format("Reconnecting {{ done: {}, total: {} }}", v.done, v.total);
        } else if constexpr (std::is_same_v<T, native::Verifying>) {
          return "Verifying";
        } else if constexpr (std::is_same_v<T, native::Waiting>) {
          return "Waiting";
        } else if constexpr (std::is_same_v<T, native::Installing>) {
          return "Installing";
        } else if constexpr (std::is_same_v<T, native::Removing>) {
          return "Removing";
        } else if constexpr (std::is_same_v<T, native::Approval>) {
          return fmt::format("Approval {{ reason: {} }}", approval_reason_name(v.reason));
        } else {
          // A new progress variant stops the build here until it gets a text of its own.
          static_assert(std::is_same_v<T, native::InstallerOpen>);
          return "InstallerOpen";
        }
      },
      progress);
}

// The whole batch is applied before the caller sees it, so events behind an end event still reach
// the state. Draining removes them from the queue, so a caller that ignores the returned list
// loses progress and end events.
std::vector<backend::BackendEvent> apply_backend_event(const backend::NativeBackend& backend, CliBackendState& state) {
  std::vector<backend::BackendEvent> events = backend.drain_events();
  for (const backend::BackendEvent& e : events) apply_one(state, e);
  return events;
}

CliResult<std::string> run_backend_operation(const backend::NativeBackend& backend, CliBackendState& state,
                                             backend::BackendCommand command, const std::optional<std::string>& product,
                                             std::chrono::seconds limit, std::FILE* progress) {
  const core::BrandProfile& profile = core::active_brand_profile();
  const std::string launcher_id(profile.launcher_id);
  const std::string launcher_name(profile.launcher_product != nullptr ? profile.launcher_product->name : "");
  backend.send_command(std::move(command));
  const Clock::time_point started = Clock::now();
  PrintedProgress printed;
  for (;;) {
    // The first end found returns at once; later events of this batch are already in `state`, but
    // their progress lines are not printed.
    for (const backend::BackendEvent& e : apply_backend_event(backend, state)) {
      if (auto end = operation_end(e, product, launcher_id, launcher_name, progress, printed)) return *std::move(end);
    }
    // The cast drops fractions, so 4.9 s counts as 4 and a limit of 5 is not yet reached. The test
    // follows the drain, so even a limit of zero looks at the queue once.
    if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started) >= limit) break;
    // sleep_for resumes after a signal for the time left.
    std::this_thread::sleep_for(kBackendPollInterval);
  }
  if (product) {
    backend.send_command(backend::command::DiscardDownload{*product});
  } else {
    for (const auto& [id, copy] : state.app_states) backend.send_command(backend::command::DiscardDownload{id});
  }
  return fail(CliFailure{std::string(kOperationTimedOutText), kExitTimeout});
}

// Without an offer the result is settled from the state alone and no command is sent. With one,
// the copy must have a layout of its own before the update starts; the package manager flag only
// chooses the text of the refusal.
CliResult<std::string> update_launcher_itself(const backend::NativeBackend& backend, CliBackendState& state,
                                              std::chrono::seconds limit, std::FILE* progress) {
  const core::BrandProfile& profile = core::active_brand_profile();
  const std::string_view name = profile.launcher_product != nullptr ? profile.launcher_product->name : "";
  if (!state.launcher_offer) {
    if (state.launcher_notice && *state.launcher_notice) return fail(classify_error_message(**state.launcher_notice));
    return fmt::format("{} is up to date", name);
  }
  if (!backend.own_layout) {
    if (backend::package_managed_copy.load()) {
      return fail(CliFailure{
          fmt::format("{}\n{}",
                      fmt::format("This copy is managed by your package manager; download the new .deb/.rpm from {}",
                                  site_host(profile.site_url)),
                      fmt::format("{}/products/{}/", profile.site_url, profile.launcher_id)),
          kExitOperationFailed});
    }
    return fail(CliFailure{
        fmt::format("This copy of {} cannot update itself; download {} instead", name, state.launcher_offer->name),
        kExitOperationFailed});
  }
  log::info(kCliLogTarget, "CLI: updating {} to {}", name, state.launcher_offer->name);
  // Passing the launcher's id as the product lets both `SelfUpdateFinished` and a failed
  // `OperationFinished` for that id end the run.
  return run_backend_operation(backend, state, backend::command::UpdateLauncher{}, std::string(profile.launcher_id),
                               limit, progress);
}

}  // namespace qo::cli

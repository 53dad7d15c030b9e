#include "apps/kestrum-launcher/tray_only_loop.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/tray_sync.h"

namespace qo::launcher {
namespace {

using Delay = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

std::optional<Delay> smallest_delay(Receiver<Delay>& delays) {
  std::optional<Delay> smallest;
  while (auto delay = delays.try_receive()) {
    if (!smallest || *delay < *smallest) smallest = *delay;
  }
  return smallest;
}

// Waits for the next pass; false when nothing can wake the loop any more.
bool wait_for_next_pass(Receiver<std::monostate>& wake, std::optional<Delay> delay) {
  if (!delay) return static_cast<bool>(wake.receive());
  const Delay wait = std::max(*delay, Delay::zero());
  const auto now = Clock::now();
  const bool representable = wait <= Clock::time_point::max() - now;
  auto woken = representable ? wake.receive_until(now + wait) : wake.receive();
  if (!woken && woken.error() == ReceiveEnd::Disconnected) {
    // No waker left: the schedule alone decides.
    sleep_monotonic(wait);
  }
  return true;
}

}  // namespace

TrayOnlyOutcome run_tray_only_loop(LauncherState& state, Receiver<std::monostate>& wake) {
  DrawingContext& context = *state.headless_context;
  ui::Settings stored = state.ui_app->settings();
  for (;;) {
    // Delays asked for before this pass are stale.
    if (state.repaint_delays) (void)smallest_delay(*state.repaint_delays);

    context.begin_pass(RawInput{});
    const std::vector<WindowAction> actions = sync_tray(state, context);
    context.end_pass();

    const bool quit = std::ranges::find(actions, WindowAction::Quit) != actions.end();
    const bool show = !quit && !actions.empty();

    const ui::Settings& current = state.ui_app->settings();
    if (current != stored) {
      if (state.settings_file_path) save_settings_file(*state.settings_file_path, current);
      // Taken over even when the store failed: it is tried again after the next change.
      stored = current;
    }

    if (quit) return TrayOnlyOutcome::Quit;
    if (show) return TrayOnlyOutcome::Show;

    const std::optional<Delay> delay = state.repaint_delays ? smallest_delay(*state.repaint_delays) : std::nullopt;
    if (!wait_for_next_pass(wake, delay)) return TrayOnlyOutcome::Quit;
  }
}

}  // namespace qo::launcher

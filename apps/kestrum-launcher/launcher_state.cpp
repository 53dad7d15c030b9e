#include "apps/kestrum-launcher/launcher_state.h"

#include <time.h>

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/process_exit.h"
#include "base/thread_start.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kTarget = "QorvelLauncher";

}  // namespace

WakeChannel new_ui_context_cell() {
  // One pending wake-up is enough: the loop's next pass sees everything.
  auto [sender, receiver] = make_channel<std::monostate>(1);
  return {std::make_shared<UiContextCell>(std::move(sender)), std::move(receiver)};
}

void wake_window(UiContextCell& cell) {
  {
    const std::lock_guard lock(cell.window_mutex);
    if (cell.window_context) cell.window_context->request_repaint();
  }
  // Sent after the lock is let go; a pending wake-up or a loop that is gone
  // makes this one unnecessary.
  (void)cell.wake_sender.try_send(std::monostate{});
}

void store_ui_context(UiContextCell& cell, std::shared_ptr<RepaintTarget> context) {
  std::shared_ptr<RepaintTarget> previous;
  {
    const std::lock_guard lock(cell.window_mutex);
    previous = std::exchange(cell.window_context, std::move(context));
  }
  // The old context is let go outside the lock, in case it wakes on its way out.
}

void hide_to_tray(LauncherState& state, WindowView& window, WindowCommands& viewport) {
  if (window.can_hide) {
    window.visible = false;
    viewport.hide();
  } else {
    state.stay_in_tray = true;
    viewport.close();
  }
}

void quit_from_window(LauncherState& state, WindowView& window, WindowCommands& viewport,
                      std::chrono::nanoseconds wait, const ThreadStarter& start) {
  if (!window.quitting) {
    auto body = [wait] { exit_when_close_unanswered(wait); };
    const Expected<void, std::string> started =
        start ? start("close-watchdog", std::move(body)) : start_thread("close-watchdog", std::move(body));
    if (!started) log::warn(kTarget, "couldn't start the quit watchdog: {}", started.error());
  }
  window.quitting = true;
  state.stay_in_tray = false;
  viewport.close();
}

void exit_when_tray_quit_unanswered(const std::shared_ptr<UiContextCell>& cell, std::chrono::nanoseconds wait) {
  sleep_monotonic(wait);
  if (cell->tray_quit_pending.exchange(0) == 1) {
    log::warn(kTarget, "the window did not answer a quit from the tray: exiting");
    log_exit_and_quit();
  }
}

void exit_when_close_unanswered(std::chrono::nanoseconds wait) {
  sleep_monotonic(wait);
  log::warn(kTarget, "the window did not close after Quit: exiting");
  log_exit_and_quit();
}

void log_exit_and_quit() {
  // Job threads may still be logging; this line must stay the last.
  log::write_final(kTarget, log::Level::Info, "Qorvel Launcher exits");
  exit_process(0);
}

void sleep_monotonic(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  deadline.tv_sec += static_cast<time_t>(seconds.count());
  deadline.tv_nsec += static_cast<long>((duration - seconds).count());
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_nsec -= 1'000'000'000L;
    ++deadline.tv_sec;
  }
  // An absolute deadline: an interrupted sleep resumes without drifting.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace qo::launcher

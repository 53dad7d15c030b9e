#include "native/backend/event_queue.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "native/backend/log_targets.h"

namespace qo::native::backend {

namespace {

using Clock = std::chrono::steady_clock;

// The timer never waits less than this for a report whose clock says it is
// not due yet (a test's clock that stands still).
constexpr std::chrono::milliseconds kShortestTimerWait{1};

}  // namespace

// One throttle's state, shared by its callback and, while it holds a report,
// by the sink's list; guarded by the sink's lock.
struct EventSink::Held {
  std::string product;
  MonotonicClock clock;
  Clock::time_point last_sent;
  std::optional<InstallProgress> report;  // the latest report not sent yet
  Clock::time_point due;                  // by `clock`: when `report` goes out
};

std::size_t EventSink::send_held_locked(bool due_only) {
  std::size_t sent = 0;
  std::erase_if(held_, [&](const std::shared_ptr<Held>& held) {
    if (!held->report) return true;
    const Clock::time_point now = held->clock();
    if (due_only && now < held->due) return false;
    events_.emplace_back(event::Progress{held->product, std::move(*held->report)});
    held->report.reset();
    held->last_sent = now;
    ++sent;
    return true;
  });
  return sent;
}

std::size_t EventSink::append_locked(BackendEvent&& event) {
  if (const auto* progress = std::get_if<event::Progress>(&event)) {
    // A newer report of the same product says more than the held one.
    std::erase_if(held_, [&](const std::shared_ptr<Held>& held) {
      if (held->product != progress->product) return false;
      held->report.reset();
      return true;
    });
  }
  const std::size_t sent = send_held_locked(false);
  events_.push_back(std::move(event));
  return sent + 1;
}

void EventSink::call_waker(std::size_t times) {
  if (!waker_) return;
  for (std::size_t i = 0; i < times; ++i) {
    try {
      waker_();
    } catch (const std::exception& e) {
      log::internal_error(kBackendLogTarget, fmt::format("the event waker threw: {}", e.what()));
    } catch (...) {
      log::internal_error(kBackendLogTarget, "the event waker threw");
    }
  }
}

void EventSink::wake_timer_by_locked(Clock::time_point at) {
  if (timer_at_ && *timer_at_ <= at) return;
  timer_at_ = at;
  if (!timer_.joinable() && !timer_failed_) {
    try {
      timer_ = std::jthread([this](const std::stop_token& stop) { run_timer(stop); });
    } catch (const std::system_error& e) {
      // Held reports then go out with the job's next report or event.
      timer_failed_ = true;
      log::warn(kBackendLogTarget, "the progress timer could not start: {}", e.what());
    }
  }
  timer_wake_.notify_all();
}

void EventSink::run_timer(const std::stop_token& stop) {
  try {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (!timer_at_) {
        timer_wake_.wait(lock, stop, [&] { return timer_at_.has_value(); });
        continue;
      }
      const Clock::time_point at = *timer_at_;
      // Woken early when a report held since needs an earlier send.
      if (timer_wake_.wait_until(lock, stop, at, [&] { return !timer_at_ || *timer_at_ < at; })) continue;
      if (stop.stop_requested()) break;
      timer_at_.reset();
      const std::size_t sent = send_held_locked(true);
      for (const std::shared_ptr<Held>& held : held_) {
        const auto left = std::max<Clock::duration>(held->due - held->clock(), kShortestTimerWait);
        const Clock::time_point next = Clock::now() + left;
        if (!timer_at_ || next < *timer_at_) timer_at_ = next;
      }
      if (sent == 0) continue;
      lock.unlock();
      call_waker(sent);
      lock.lock();
    }
  } catch (const std::exception& e) {
    log::internal_error(kBackendLogTarget, fmt::format("the progress timer stopped: {}", e.what()));
  } catch (...) {
    log::internal_error(kBackendLogTarget, "the progress timer stopped");
  }
}

void push_event(EventSink& sink, BackendEvent&& event) {
  std::size_t queued = 0;
  {
    const std::lock_guard lock(sink.mutex_);
    queued = sink.append_locked(std::move(event));
  }
  sink.call_waker(queued);
}

std::vector<BackendEvent> take_events(EventSink& sink) {
  std::vector<BackendEvent> taken;
  const std::lock_guard lock(sink.mutex_);
  taken.swap(sink.events_);
  return taken;
}

ProgressCallback forward_progress(EventSink& sink, std::string product) {
  return [&sink, product = std::move(product)](const InstallProgress& progress) {
    push_event(sink, event::Progress{product, progress});
  };
}

namespace {

std::mutex progress_clock_mutex;
MonotonicClock progress_clock;

}  // namespace

MonotonicClock set_progress_clock(MonotonicClock clock) {
  const std::lock_guard lock(progress_clock_mutex);
  return std::exchange(progress_clock, std::move(clock));
}

ProgressCallback progress_throttle(EventSink& sink, std::string product, MonotonicClock clock) {
  if (!clock) {
    const std::lock_guard lock(progress_clock_mutex);
    clock = progress_clock;
  }
  if (!clock) clock = [] { return Clock::now(); };
  auto held = std::make_shared<EventSink::Held>();
  held->product = std::move(product);
  // A second back, so the first report passes whatever it is.
  held->last_sent = clock() - std::chrono::seconds(1);
  held->clock = std::move(clock);
  return [&sink, held = std::move(held)](const InstallProgress& progress) {
    std::size_t queued = 0;
    {
      const std::lock_guard lock(sink.mutex_);
      const Clock::time_point now = held->clock();
      // A held report whose time came goes out first, as the timer would have sent it.
      if (held->report && now >= held->due) {
        sink.events_.emplace_back(event::Progress{held->product, std::move(*held->report)});
        held->report.reset();
        held->last_sent = now;
        std::erase(sink.held_, held);
        ++queued;
      }
      const auto* bytes = std::get_if<Downloading>(&progress);
      const bool between = bytes != nullptr && bytes->done != 0 && bytes->done != bytes->total;
      if (!between || (now >= held->last_sent && now - held->last_sent >= kProgressInterval)) {
        queued += sink.append_locked(event::Progress{held->product, progress});
        held->last_sent = now;
      } else {
        const bool listed = held->report.has_value();
        held->report = progress;
        held->due = held->last_sent + kProgressInterval;
        if (!listed) sink.held_.push_back(held);
        // The timer waits in real time; under a clock that stands still it
        // just looks again later.
        sink.wake_timer_by_locked(Clock::now() + std::max<Clock::duration>(held->due - now, kShortestTimerWait));
      }
    }
    sink.call_waker(queued);
  };
}

void push_screenshot_result(EventSink& sink, std::string product, std::string picture,
                            Expected<std::string, std::string> outcome) {
  push_event(sink, event::Screenshot{std::move(outcome), std::move(product), std::move(picture)});
}

}  // namespace qo::native::backend

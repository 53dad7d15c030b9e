// The one event queue that every backend job appends to and the front end
// drains, and the progress callbacks that turn a job's progress reports into
// events. Any thread pushes; the lock is held only to append or to swap the
// whole list out, and the front end's waker runs after it is released, so a
// waker that takes locks of its own cannot deadlock with the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.h"
#include "native/backend/events.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

// Called after every queued event: the launcher's asks the window for a new
// frame, the companion's does nothing. Called from any thread.
using RepaintWaker = std::function<void()>;

// The monotonic clock the byte-progress rule reads; tests hand in their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The queue: events in the order of pushing, never merged or reordered, held
// until the front end takes them. The one exception is the byte report that
// a progress throttle holds back: it is queued when its time comes (by the
// sink's own timer, which then calls the waker), or earlier, just before any
// other event, so it never arrives after something pushed later; a newer
// `Progress` of the same product replaces it.
class EventSink {
 public:
  explicit EventSink(RepaintWaker waker) : waker_(std::move(waker)) {}
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Appends one event (after the held reports it must follow), then calls the
  // waker outside the lock, once per event queued. Never fails; a waker that
  // throws is logged as an internal error and the event stays.
  friend void push_event(EventSink& sink, BackendEvent&& event);

  // Every event queued so far, oldest first; the queue is left empty. A held
  // report whose time has not come stays held.
  friend std::vector<BackendEvent> take_events(EventSink& sink);

  friend ProgressCallback progress_throttle(EventSink& sink, std::string product, MonotonicClock clock);

 private:
  struct Held;

  // Under `mutex_`: queues `event` after every held report (a `Progress`
  // drops the held report of its own product instead); returns how many
  // events were queued.
  std::size_t append_locked(BackendEvent&& event);
  // Under `mutex_`: queues the held reports (only those whose time came when
  // `due_only`); returns how many.
  std::size_t send_held_locked(bool due_only);
  // Under `mutex_`: makes the timer wake by `at` (real time).
  void wake_timer_by_locked(std::chrono::steady_clock::time_point at);
  void run_timer(const std::stop_token& stop);
  void call_waker(std::size_t times);

  RepaintWaker waker_;
  std::mutex mutex_;
  std::vector<BackendEvent> events_;
  std::vector<std::shared_ptr<Held>> held_;  // in the order they were held
  std::optional<std::chrono::steady_clock::time_point> timer_at_;
  bool timer_failed_ = false;
  std::condition_variable_any timer_wake_;
  // Last, so it stops and is joined before the members it reads go.
  std::jthread timer_;
};

void push_event(EventSink& sink, BackendEvent&& event);
std::vector<BackendEvent> take_events(EventSink& sink);

// Byte progress passes at most once per this interval.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// Replaces, for the whole process, the clock that a throttle made without one
// reads (the steady clock when empty), and returns the one before. The jobs
// make theirs without one, so this is how a test watches them; set it while
// no job runs.
MonotonicClock set_progress_clock(MonotonicClock clock);

// A callback that pushes every report as a `Progress` event for `product`.
// `sink` must outlive it (jobs hold the shared record for their whole run).
ProgressCallback forward_progress(EventSink& sink, std::string product);

// A callback that pushes reports as `Progress` events for `product`. A
// `Downloading` report that is neither the first (done 0) nor complete (done
// equal to total) is held back when less than 50 ms passed since the last
// report sent, or when the clock reads earlier than that; the latest one held
// is sent when those 50 ms have passed, also when no report follows, and
// counts as sent then. Every other report passes at once, replacing a held
// one, and restarts the 50 ms. The first report always passes. Without
// `clock`, the process's progress clock as it is now; `clock` may be read on
// the sink's timer thread. For one job's thread; `sink` must outlive it.
ProgressCallback progress_throttle(EventSink& sink, std::string product, MonotonicClock clock = {});

// Pushes one `Screenshot` event with the picture's bytes or a failure text.
void push_screenshot_result(EventSink& sink, std::string product, std::string picture,
                            Expected<std::string, std::string> outcome);

}  // namespace qo::native::backend

// The one event queue that every backend job appends to and the front end
// drains, and the progress callbacks that turn a job's progress reports into
// events. Any thread pushes; the lock is held only to append or to swap the
// whole list out, and the front end's waker runs after it is released, so a
// waker that takes locks of its own cannot deadlock with the queue.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.h"
#include "native/backend/events.h"
#include "native/net/job_control.h"

namespace qo::native::backend {

// Called after every queued event: the launcher's asks the window for a new
// frame, the companion's does nothing. Called from any thread.
using RepaintWaker = std::function<void()>;

// The queue: events in the order of pushing, never merged, dropped or
// reordered, held until the front end takes them.
class EventSink {
 public:
  explicit EventSink(RepaintWaker waker) : waker_(std::move(waker)) {}
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Appends one event, then calls the waker outside the lock. Never fails; a
  // waker that throws is logged as an internal error and the event stays.
  friend void push_event(EventSink& sink, BackendEvent&& event);

  // Every event queued so far, oldest first; the queue is left empty.
  friend std::vector<BackendEvent> take_events(EventSink& sink);

 private:
  RepaintWaker waker_;
  std::mutex mutex_;
  std::vector<BackendEvent> events_;
};

void push_event(EventSink& sink, BackendEvent&& event);
std::vector<BackendEvent> take_events(EventSink& sink);

// The monotonic clock the byte-progress rule reads; tests hand in their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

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

// A callback that pushes reports as `Progress` events for `product`, dropping
// a `Downloading` report that is neither the first (done 0) nor complete
// (done equal to total) when less than 50 ms passed since the last report it
// let through, or when the clock reads earlier than that. Every other report
// passes and restarts the 50 ms. The first report always passes. Without
// `clock`, the process's progress clock as it is now. For one job's thread;
// `sink` must outlive it.
ProgressCallback progress_throttle(EventSink& sink, std::string product, MonotonicClock clock = {});

// Pushes one `Screenshot` event with the picture's bytes or a failure text.
void push_screenshot_result(EventSink& sink, std::string product, std::string picture,
                            Expected<std::string, std::string> outcome);

}  // namespace qo::native::backend

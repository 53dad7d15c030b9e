#include "native/backend/event_queue.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "native/backend/log_targets.h"

namespace qo::native::backend {

void push_event(EventSink& sink, BackendEvent&& event) {
  {
    const std::lock_guard lock(sink.mutex_);
    sink.events_.push_back(std::move(event));
  }
  if (!sink.waker_) return;
  try {
    sink.waker_();
  } catch (const std::exception& e) {
    log::internal_error(kBackendLogTarget, fmt::format("the event waker threw: {}", e.what()));
  } catch (...) {
    log::internal_error(kBackendLogTarget, "the event waker threw");
  }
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
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  // A second back, so the first report passes whatever it is.
  const auto created = clock() - std::chrono::seconds(1);
  return [&sink, product = std::move(product), clock = std::move(clock),
          last_passed = created](const InstallProgress& progress) mutable {
    const auto now = clock();
    if (const auto* bytes = std::get_if<Downloading>(&progress); bytes && bytes->done != 0 && bytes->done != bytes->total) {
      if (now < last_passed || now - last_passed < kProgressInterval) return;
    }
    last_passed = now;
    push_event(sink, event::Progress{product, progress});
  };
}

void push_screenshot_result(EventSink& sink, std::string product, std::string picture,
                            Expected<std::string, std::string> outcome) {
  push_event(sink, event::Screenshot{std::move(outcome), std::move(product), std::move(picture)});
}

}  // namespace qo::native::backend

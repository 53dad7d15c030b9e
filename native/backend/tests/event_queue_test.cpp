/*
 * Checks the queue that carries events from worker threads to the front end. A push stores the
 * event and then calls the sink's waker, and take_events hands over what is queued in order.
 * Progress can enter unfiltered through forward_progress or through a throttle that holds back
 * byte counts sent too soon after the last one. A held report comes out when its time comes or
 * when another event is pushed, unless a newer report of the same product replaces it. Throttle
 * rules run on a clock set by the test, and one test uses the real clock.
 */
#include "native/backend/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "native/install/tests/entry_checks.h"

namespace qo::native::backend {
namespace {

using namespace std::chrono_literals;
using event::Progress;

// Wraps each report in the event the sink would hold for that product, so that expected values can
// be written as plain reports.
std::vector<BackendEvent> progress_events(const std::string& product, std::vector<InstallProgress> reports) {
  std::vector<BackendEvent> out;
  for (auto& report : reports) out.emplace_back(Progress{product, std::move(report)});
  return out;
}

// The second take must be empty and a push after it must work as before, so taking events clears
// the queue without closing it.
TEST(EventQueue, KeepsEveryEventInOrderUntilTaken) {
  int wakes = 0;
  EventSink sink([&] { ++wakes; });
  push_event(sink, event::CheckStarted{});
  push_event(sink, event::Progress{"alpha", Waiting{}});
  push_event(sink, event::Progress{"alpha", Waiting{}});  // equal events are never merged
  push_event(sink, event::OperationFinished{fail(std::string("cancelled")), "alpha"});
  EXPECT_EQ(wakes, 4) << "one wake per event";

  const std::vector<BackendEvent> expected = {
      event::CheckStarted{}, Progress{"alpha", Waiting{}}, Progress{"alpha", Waiting{}},
      event::OperationFinished{fail(std::string("cancelled")), "alpha"}};
  EXPECT_EQ(take_events(sink), expected);
  EXPECT_TRUE(take_events(sink).empty());
  push_event(sink, event::CheckStarted{});
  EXPECT_EQ(take_events(sink), std::vector<BackendEvent>{event::CheckStarted{}});
}

TEST(EventQueue, WakesOutsideItsLockWithTheEventAlreadyQueued) {
  // The waker needs the sink it is passed to, which doesn't exist yet, so it goes through a
  // pointer that must be set before the first push.
  EventSink* self = nullptr;
  std::vector<std::size_t> seen;
  // A waker that drains the queue itself would deadlock if it ran under the lock.
  EventSink sink([&] { seen.push_back(take_events(*self).size()); });
  self = &sink;
  push_event(sink, event::CheckStarted{});
  push_event(sink, event::CheckStarted{});
  // One event seen at each wake shows the order inside the push: a wake ahead of the queueing
  // would have found 0.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
}

TEST(EventQueue, AThrowingWakerKeepsTheEventAndIsLogged) {
  // The capture is in place before the push, because the error is logged during it. The exception
  // must stay inside push_event: if it came out, the test would end here and the worker that
  // pushed would suffer for a broken window.
  install::LogCapture logs;
  EventSink sink([] { throw std::runtime_error("window gone"); });
  push_event(sink, event::CheckStarted{});
  EXPECT_EQ(take_events(sink), std::vector<BackendEvent>{event::CheckStarted{}});
  const auto lines = logs.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::backend");
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_TRUE(lines[0].message.starts_with("internal error: the event waker threw: window gone")) << lines[0].message;

  // With an empty waker the event is queued all the same, and the front end has to come for it by
  // itself.
  EventSink silent({});
  push_event(silent, event::CheckStarted{});
  EXPECT_EQ(take_events(silent).size(), 1u) << "a front end may give no waker";
}

TEST(EventQueueThreads, EventsFromManyThreadsAllArriveInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr std::uint64_t kEach = 2000;
  // Relaxed order is enough for a bare count. The final read comes after the threads are joined,
  // which makes their additions visible.
  std::atomic<int> wakes{0};
  EventSink sink([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  // The inner block joins the threads at its end. An event can be drained before the wake that
  // belongs to it has run, so the number of wakes is final only after the join.
  std::vector<BackendEvent> drained;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        for (std::uint64_t i = 0; i < kEach; ++i) push_event(sink, Progress{std::to_string(t), Downloading{i, kEach}});
      });
    }
    // Drains while the threads are still pushing, until all 8 * 2000 = 16,000 events are in. The
    // loop has no time limit, so a lost event shows as a test that doesn't end.
    while (drained.size() < kThreads * kEach) {
      for (auto& e : take_events(sink)) drained.push_back(std::move(e));
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(take_events(sink).empty());
  EXPECT_EQ(wakes.load(), static_cast<int>(kThreads * kEach));
  // Threads may interleave freely, so order is checked per thread: "done" serves as a sequence
  // number, and each thread's next one must be exactly one higher than its last.
  std::vector<std::uint64_t> next(kThreads, 0);
  for (const auto& e : drained) {
    const auto& p = std::get<Progress>(e);
    const auto t = std::stoul(p.product);
    ASSERT_EQ(std::get<Downloading>(p.progress).done, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
}

TEST(ProgressForwarding, PushesEveryReport) {
  EventSink sink({});
  // Two byte counts in immediate succession both arrive here, where the throttle would have held
  // the second.
  auto forward = forward_progress(sink, "alpha");
  const std::vector<InstallProgress> reports = {Downloading{1, 10}, Downloading{2, 10}, Verifying{}, Removing{}};
  for (const auto& r : reports) forward(r);
  EXPECT_EQ(take_events(sink), progress_events("alpha", reports));
}

// Counts the waker's calls, so a test can wait for the next one.
class WakeWatch {
 public:
  // The waker keeps a pointer to this object, so a watch must be declared before the sink that
  // uses it and so be destroyed after it.
  RepaintWaker waker() {
    return [this] {
      {
        const std::lock_guard lock(mutex_);
        ++wakes_;
      }
      wake_.notify_all();
    };
  }
  std::uint64_t wakes() {
    const std::lock_guard lock(mutex_);
    return wakes_;
  }
  // Whether the waker was called more than `seen` times within `patience`.
  bool wait_past(std::uint64_t seen, std::chrono::milliseconds patience) {
    // The condition is checked before the first wait, so a wake that came between reading the
    // count and calling this is not missed. When time runs out, the result is the condition's last
    // value.
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, patience, [&] { return wakes_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t wakes_ = 0;
};

// The 50 ms rule over a clock the test moves. The sink's timer reads the same
// clock, so whether it or the next report sends a held report that is due,
// the events are the same.
TEST(ProgressThrottle, SendsBytesAtMostEvery50MsAndTheLatestHeldOneWhenItsTimeComes) {
  using Clock = std::chrono::steady_clock;
  struct Step {
    std::chrono::milliseconds at;  // since the callback was made
    InstallProgress report;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<InstallProgress> sent;     // by the last step
    std::optional<InstallProgress> later;  // held then, and sent at `later_at`
    std::chrono::milliseconds later_at{0};
  };
  // The 50 ms count from when a report was sent, not from when it was made. With reports at 0, 10
  // and 60 ms, the second is due at 50 but goes out at 60, so the third waits until 110. When the
  // clock runs back from 100 to 20, the held report is due at 150, goes out with the step at 200,
  // and the next is due at 250.
  const Case cases[] = {
      {"a download of size 0", {{0ms, Downloading{0, 0}}}, {Downloading{0, 0}}, {}},
      {"the first report passes even mid-download", {{0ms, Downloading{5, 10}}}, {Downloading{5, 10}}, {}},
      {"exactly 50 ms later passes",
       {{0ms, Downloading{1, 100}}, {50ms, Downloading{2, 100}}},
       {Downloading{1, 100}, Downloading{2, 100}},
       {}},
      {"49 ms later is held until 50 ms",
       {{0ms, Downloading{1, 100}}, {49ms, Downloading{2, 100}}},
       {Downloading{1, 100}},
       Downloading{2, 100},
       50ms},
      {"the latest held report is the one sent",
       {{0ms, Downloading{1, 100}}, {10ms, Downloading{2, 100}}, {20ms, Downloading{3, 100}}},
       {Downloading{1, 100}},
       Downloading{3, 100},
       50ms},
      {"a held report that came due goes out before the next, which waits its own 50 ms",
       {{0ms, Downloading{1, 100}}, {10ms, Downloading{2, 100}}, {60ms, Downloading{3, 100}}},
       {Downloading{1, 100}, Downloading{2, 100}},
       Downloading{3, 100},
       110ms},
      {"a reconnect passes at once, replaces the held report and restarts the 50 ms",
       {{0ms, Downloading{1, 100}}, {1ms, Downloading{2, 100}}, {2ms, Reconnecting{2, 100}}, {40ms, Downloading{3, 100}}},
       {Downloading{1, 100}, Reconnecting{2, 100}},
       Downloading{3, 100},
       52ms},
      {"the start and the end always pass; the end replaces a held report",
       {{0ms, Downloading{0, 100}}, {1ms, Downloading{0, 100}}, {2ms, Downloading{50, 100}}, {3ms, Downloading{100, 100}}},
       {Downloading{0, 100}, Downloading{0, 100}, Downloading{100, 100}},
       {}},
      {"every other step passes",
       {{0ms, Verifying{}},
        {0ms, Waiting{}},
        {0ms, Installing{}},
        {0ms, Removing{}},
        {0ms, Approval{ApprovalReason::Uninstall}},
        {0ms, InstallerOpen{}}},
       {Verifying{}, Waiting{}, Installing{}, Removing{}, Approval{ApprovalReason::Uninstall}, InstallerOpen{}},
       {}},
      {"a clock that runs back holds bytes until 50 ms after the last sent",
       {{100ms, Downloading{1, 100}}, {20ms, Downloading{2, 100}}, {200ms, Downloading{3, 100}}},
       {Downloading{1, 100}, Downloading{2, 100}},
       Downloading{3, 100},
       250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{std::chrono::hours(1)};
    // Atomic because the sink's timer reads the time while the test thread moves it. The clock,
    // the watch and the sink are declared in this order so that the sink goes first at the end,
    // while what its timer uses still exists.
    std::atomic<Clock::time_point> now{start};
    WakeWatch watch;
    EventSink sink(watch.waker());
    auto throttle = progress_throttle(sink, "alpha", [&] { return now.load(); });
    for (const auto& step : c.steps) {
      now = start + step.at;
      throttle(step.report);
    }
    EXPECT_EQ(take_events(sink), progress_events("alpha", c.sent));
    if (!c.later) continue;
    // Nothing more comes from the throttle: the sink's timer sends it.
    const std::uint64_t seen = watch.wakes();
    now = start + c.later_at;
    // The 10 seconds are a limit for failure; a passing run goes on as soon as the wake comes.
    ASSERT_TRUE(watch.wait_past(seen, 10s)) << "the held report never came";
    EXPECT_EQ(take_events(sink), progress_events("alpha", {*c.later}));
  }
}

// A held report was reported before whatever is pushed next, so it comes
// first; only a newer report of the same product replaces it.
TEST(ProgressThrottle, AHeldReportNeverComesAfterALaterEvent) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    BackendEvent next;
    std::vector<BackendEvent> expected;
  };
  const BackendEvent first = Progress{"alpha", Downloading{1, 100}};
  const BackendEvent held = Progress{"alpha", Downloading{2, 100}};
  const BackendEvent finished = event::OperationFinished{fail(std::string("paused")), "alpha"};
  const Case cases[] = {
      {"the job's end", finished, {first, held, finished}},
      {"another product's report", Progress{"beta", Waiting{}}, {first, held, Progress{"beta", Waiting{}}}},
      {"the same product's next step", Progress{"alpha", Verifying{}}, {first, Progress{"alpha", Verifying{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This clock never moves, so the held report can't become due by itself, and whatever brings
    // it out must be the next push.
    const std::atomic<Clock::time_point> now{Clock::time_point{std::chrono::hours(1)}};
    EventSink sink({});
    auto throttle = progress_throttle(sink, "alpha", [&] { return now.load(); });
    throttle(Downloading{1, 100});
    throttle(Downloading{2, 100});
    EXPECT_EQ(take_events(sink), std::vector<BackendEvent>{first}) << "the drain leaves a report whose time has not come";
    BackendEvent next = c.next;
    push_event(sink, std::move(next));
    // The first event was already taken by the drain above, so it is left out of what is still
    // expected.
    std::vector<BackendEvent> expected(c.expected.begin() + 1, c.expected.end());
    EXPECT_EQ(take_events(sink), expected);
  }
}

// The download that stalls after a burst: the last report reaches the front
// end on the real clock, with no report or drain to push it out.
TEST(ProgressThrottleThreads, ABurstThenSilenceSendsTheLastReportWithinItsInterval) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSlack = 2s;  // a loaded machine under the sanitizers
  WakeWatch watch;
  EventSink sink(watch.waker());
  auto throttle = progress_throttle(sink, "alpha");
  // Counts from 100,000 to 2,000,000 of 4,000,000, stopping halfway on purpose: a report that
  // reached the total would pass at once as the end and leave nothing for the timer.
  for (std::uint64_t done = 1; done <= 20; ++done) throttle(Downloading{done * 100'000, 4'000'000});
  const Clock::time_point burst_end = Clock::now();

  std::vector<BackendEvent> taken;
  const auto last_came = [&] {
    const BackendEvent last = Progress{"alpha", Downloading{2'000'000, 4'000'000}};
    return !taken.empty() && taken.back() == last;
  };
  for (;;) {
    // The count is read before the drain. An event arriving just after the drain then raises it
    // past "seen" and the wait returns at once; with the two swapped, that wake could be counted
    // as already seen.
    const std::uint64_t seen = watch.wakes();
    for (auto& e : take_events(sink)) taken.push_back(std::move(e));
    if (last_came()) break;
    ASSERT_TRUE(watch.wait_past(seen, kProgressInterval + kSlack)) << "the last report never came";
  }
  EXPECT_LE(Clock::now() - burst_end, kProgressInterval + kSlack);
  const BackendEvent first = Progress{"alpha", Downloading{100'000, 4'000'000}};
  EXPECT_EQ(taken.front(), first) << "the first passes";
}

// Success and failure both carry the product and the picture's name, so an answer can be matched
// to its request either way. The byte 0x89 is not valid text in UTF-8, so the picture has to pass
// through as raw bytes.
TEST(ScreenshotResult, CarriesThePictureByName) {
  EventSink sink({});
  push_screenshot_result(sink, "alpha", "main.png", std::string("\x89PNG"));
  push_screenshot_result(sink, "alpha", "other.png", fail(std::string("this picture isn't published")));
  const std::vector<BackendEvent> expected = {
      event::Screenshot{std::string("\x89PNG"), "alpha", "main.png"},
      event::Screenshot{fail(std::string("this picture isn't published")), "alpha", "other.png"}};
  EXPECT_EQ(take_events(sink), expected);
}

}  // namespace
}  // namespace qo::native::backend

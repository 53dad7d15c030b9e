#include "native/backend/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "native/install/tests/entry_checks.h"

namespace qo::native::backend {
namespace {

using namespace std::chrono_literals;
using event::Progress;

std::vector<BackendEvent> progress_events(const std::string& product, std::vector<InstallProgress> reports) {
  std::vector<BackendEvent> out;
  for (auto& report : reports) out.emplace_back(Progress{product, std::move(report)});
  return out;
}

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
  EventSink* self = nullptr;
  std::vector<std::size_t> seen;
  // A waker that drains the queue itself would deadlock if it ran under the lock.
  EventSink sink([&] { seen.push_back(take_events(*self).size()); });
  self = &sink;
  push_event(sink, event::CheckStarted{});
  push_event(sink, event::CheckStarted{});
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
}

TEST(EventQueue, AThrowingWakerKeepsTheEventAndIsLogged) {
  install::LogCapture logs;
  EventSink sink([] { throw std::runtime_error("window gone"); });
  push_event(sink, event::CheckStarted{});
  EXPECT_EQ(take_events(sink), std::vector<BackendEvent>{event::CheckStarted{}});
  const auto lines = logs.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::backend");
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_TRUE(lines[0].message.starts_with("internal error: the event waker threw: window gone")) << lines[0].message;

  EventSink silent({});
  push_event(silent, event::CheckStarted{});
  EXPECT_EQ(take_events(silent).size(), 1u) << "a front end may give no waker";
}

TEST(EventQueueThreads, EventsFromManyThreadsAllArriveInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr std::uint64_t kEach = 2000;
  std::atomic<int> wakes{0};
  EventSink sink([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  std::vector<BackendEvent> drained;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        for (std::uint64_t i = 0; i < kEach; ++i) push_event(sink, Progress{std::to_string(t), Downloading{i, kEach}});
      });
    }
    while (drained.size() < kThreads * kEach) {
      for (auto& e : take_events(sink)) drained.push_back(std::move(e));
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(take_events(sink).empty());
  EXPECT_EQ(wakes.load(), static_cast<int>(kThreads * kEach));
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
  auto forward = forward_progress(sink, "alpha");
  const std::vector<InstallProgress> reports = {Downloading{1, 10}, Downloading{2, 10}, Verifying{}, Removing{}};
  for (const auto& r : reports) forward(r);
  EXPECT_EQ(take_events(sink), progress_events("alpha", reports));
}

// The 50 ms rule over a clock the test moves.
TEST(ProgressThrottle, LetsBytesThroughAtMostEvery50MsButNeverDropsAnEdgeOrAnotherStep) {
  using Clock = std::chrono::steady_clock;
  struct Step {
    std::chrono::milliseconds at;  // since the callback was made
    InstallProgress report;
    bool passes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a download of size 0", {{0ms, Downloading{0, 0}, true}}},
      {"the first report passes even mid-download", {{0ms, Downloading{5, 10}, true}}},
      {"10 ms apart the second is dropped, 60 ms after the first passes",
       {{0ms, Downloading{1, 100}, true}, {10ms, Downloading{2, 100}, false}, {60ms, Downloading{3, 100}, true}}},
      {"exactly 50 ms later passes",
       {{0ms, Downloading{1, 100}, true}, {49ms, Downloading{2, 100}, false}, {50ms, Downloading{3, 100}, true}}},
      {"a reconnect passes at once and restarts the window",
       {{0ms, Downloading{1, 100}, true},
        {1ms, Reconnecting{1, 100}, true},
        {40ms, Downloading{2, 100}, false},
        {51ms, Downloading{3, 100}, true}}},
      {"the start and the end always pass",
       {{0ms, Downloading{0, 100}, true},
        {1ms, Downloading{0, 100}, true},
        {2ms, Downloading{50, 100}, false},
        {3ms, Downloading{100, 100}, true}}},
      {"every other step passes",
       {{0ms, Verifying{}, true},
        {0ms, Waiting{}, true},
        {0ms, Installing{}, true},
        {0ms, Removing{}, true},
        {0ms, Approval{ApprovalReason::Uninstall}, true},
        {0ms, InstallerOpen{}, true}}},
      {"a clock that runs back drops bytes",
       {{100ms, Downloading{1, 100}, true}, {20ms, Downloading{2, 100}, false}, {200ms, Downloading{3, 100}, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{std::chrono::hours(1)};
    Clock::time_point now = start;
    EventSink sink({});
    auto throttle = progress_throttle(sink, "alpha", [&] { return now; });
    std::vector<InstallProgress> passed;
    for (const auto& step : c.steps) {
      now = start + step.at;
      throttle(step.report);
      if (step.passes) passed.push_back(step.report);
    }
    EXPECT_EQ(take_events(sink), progress_events("alpha", passed));
  }
}

TEST(ProgressThrottle, ReadsTheRealClockByDefault) {
  EventSink sink({});
  auto throttle = progress_throttle(sink, "alpha");
  throttle(Downloading{1, 100});
  throttle(Downloading{2, 100});
  std::this_thread::sleep_for(60ms);
  throttle(Downloading{3, 100});
  EXPECT_EQ(take_events(sink), progress_events("alpha", {Downloading{1, 100}, Downloading{3, 100}}));
}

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

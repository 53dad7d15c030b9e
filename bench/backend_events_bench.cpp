// Eight job threads push byte progress as fast as they can while the main
// thread drains the queue every 16 ms, as the window does once a frame. The
// backend's event queue is timed against a plain std::mutex and std::vector
// swapped out whole, carrying the same events; the ratio of the two pushing
// times is printed (at most 1.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "native/backend/event_queue.h"

namespace {

using qo::native::Downloading;
using qo::native::backend::BackendEvent;
using qo::native::backend::EventSink;
namespace event = qo::native::backend::event;

constexpr int kThreads = 8;
constexpr double kRatioLimit = 1.3;
constexpr std::uint64_t kEach = 20000;
constexpr auto kFrame = std::chrono::milliseconds(16);

// The backend's queue, with the companion's waker that does nothing.
struct BackendQueue {
  EventSink sink{[] {}};
  void push(BackendEvent&& e) { push_event(sink, std::move(e)); }
  std::vector<BackendEvent> take() { return take_events(sink); }
};

// The plainest queue that does the same job.
struct PlainQueue {
  std::mutex mutex;
  std::vector<BackendEvent> events;
  void push(BackendEvent&& e) {
    const std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<BackendEvent> take() {
    std::vector<BackendEvent> taken;
    const std::lock_guard lock(mutex);
    taken.swap(events);
    return taken;
  }
};

// Mean seconds the pushers took, by queue.
std::map<std::string, double>& push_seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

template <class Queue>
void run_pushers(benchmark::State& state, const char* name) {
  double total = 0;
  std::size_t drained = 0;
  for (auto _ : state) {
    Queue queue;
    std::atomic<int> running{kThreads};
    std::vector<std::chrono::steady_clock::time_point> finished(kThreads);
    std::vector<std::jthread> pushers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
      pushers.emplace_back([&queue, &running, &finished, t] {
        for (std::uint64_t i = 1; i <= kEach; ++i) queue.push(event::Progress{"qostudio", Downloading{i, kEach}});
        finished[static_cast<std::size_t>(t)] = std::chrono::steady_clock::now();
        running.fetch_sub(1);
      });
    }
    auto next_frame = start + kFrame;
    std::size_t taken = 0;
    while (running.load() != 0) {
      std::this_thread::sleep_until(next_frame);
      next_frame += kFrame;
      taken += queue.take().size();
    }
    pushers.clear();
    // Until the last pusher was done, not until the frame that noticed it.
    const std::chrono::duration<double> took = *std::max_element(finished.begin(), finished.end()) - start;
    taken += queue.take().size();
    if (taken != kThreads * kEach) state.SkipWithError("events were lost");
    drained += taken;
    state.SetIterationTime(took.count());
    total += took.count();
  }
  push_seconds()[name] = total / static_cast<double>(state.iterations());
  state.counters["events"] = benchmark::Counter(static_cast<double>(drained), benchmark::Counter::kIsRate);
}

void BM_BackendQueue(benchmark::State& state) { run_pushers<BackendQueue>(state, "backend"); }
void BM_PlainQueue(benchmark::State& state) { run_pushers<PlainQueue>(state, "plain"); }
BENCHMARK(BM_BackendQueue)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PlainQueue)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& seconds = push_seconds();
  bool ok = true;
  if (seconds.contains("backend") && seconds.contains("plain")) {
    const double ratio = seconds.at("backend") / seconds.at("plain");
    std::printf("8 pushers, drained every 16 ms: backend queue %.2f ms, plain mutex and vector %.2f ms, ratio %.2f "
                "(at most %.1f)\n",
                seconds.at("backend") * 1e3, seconds.at("plain") * 1e3, ratio, kRatioLimit);
    ok = ratio <= kRatioLimit;
  }
  return qo::bench::limits_exit_status(ok);
}

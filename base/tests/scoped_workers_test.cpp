#include "base/scoped_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace qo {
namespace {

TEST(RunScoped, ReturnsResultsInJobOrder) {
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back([i] {
      std::this_thread::sleep_for(std::chrono::microseconds((20 - i) * 50));
      return i * i;
    });
  }
  auto results = run_scoped(std::move(jobs), "qo_test", 4);
  ASSERT_EQ(results.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].value(), i * i);
}

TEST(RunScoped, AThrowingWorkerBecomesAFaultAndTheOthersStillFinish) {
  std::atomic<int> finished{0};
  std::vector<log::Record> logged;
  std::vector<std::string> messages;
  log::set_sink([&](const log::Record& r) { messages.emplace_back(r.message); });

  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back([i, &finished] {
      if (i == 2) throw std::runtime_error("boom");
      if (i == 4) throw 42;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
    });
  }
  auto results = run_scoped(std::move(jobs), "qo_test");
  log::set_sink({});
  // Every thread was joined before run_scoped returned.
  EXPECT_EQ(finished.load(), 4);
  ASSERT_EQ(results.size(), 6u);
  EXPECT_FALSE(results[2].has_value());
  EXPECT_EQ(results[2].error().message, "boom");
  EXPECT_EQ(results[4].error().message, "unknown exception");
  EXPECT_TRUE(results[0].has_value());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("internal error: worker panicked: "));
}

TEST(RunScoped, RunsExactlyTheAllowedNumberOfThreadsAtOnce) {
  std::atomic<int> running{0}, peak{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::function<int()>> jobs(12, [&] {
    const int now = running.fetch_add(1) + 1;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // The first jobs wait (a bounded time) for three to run at once, which
    // jobs run one after another on a single thread never do.
    while (peak.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
    return 0;
  });
  run_scoped(std::move(jobs), "qo_test", 3);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(threads.size(), 3u);
}

}  // namespace
}  // namespace qo

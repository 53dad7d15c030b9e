/*
 * Runs the worker helpers on real threads and checks how many start, where answers land and what
 * an exception turns into. In the streaming tests the workers claim indices from a shared atomic
 * counter and push them into the queue, while the calling thread collects them through the receive
 * callback. The last test has the caller working beside two jobs, one of which throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_streams.h"

namespace qo {
namespace {

TEST(StreamFromWorkers, StartsTheSmallerOfSixAndTheTaskCount) {
  struct Case {
    std::size_t tasks;
    std::size_t workers;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{6, 6}, Case{7, 6}, Case{40, 6}}) {
    std::mutex mutex;
    std::condition_variable all_started;
    std::size_t started = 0;
    bool met = true;  // every worker saw all the others start
    std::set<std::thread::id> workers;
    // One deadline serves the whole case, so workers that never meet cost about 5 s together, not
    // 5 s each; a timed-out wait clears met and lets the worker go on to its tasks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::atomic<std::size_t> next{0};
    std::vector<std::size_t> received;
    std::set<std::thread::id> receivers;
    const std::function<void(AnswerQueue<std::size_t>&)> body = [&](AnswerQueue<std::size_t>& q) {
      {
        // Workers on one thread, one after another, would never meet here.
        std::unique_lock lock(mutex);
        ++started;
        workers.insert(std::this_thread::get_id());
        all_started.notify_all();
        if (!all_started.wait_until(lock, deadline, [&] { return started >= c.workers; })) met = false;
      }
      // fetch_add hands an index to exactly one worker, and a worker stops at its first index past
      // the end. With 7 tasks and 6 workers the counter ends at 13: 7 indices used and 6 refused.
      for (std::size_t i; (i = next.fetch_add(1)) < c.tasks;) q.push(i);
    };
    const std::function<void(std::size_t&&)> receive = [&](std::size_t&& i) {
      received.push_back(i);
      receivers.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(stream_from_workers<std::size_t>(c.tasks, 6, "test", body, receive));
    EXPECT_EQ(started, c.workers) << c.tasks << " tasks";
    EXPECT_EQ(workers.size(), c.workers) << c.tasks << " tasks, each worker on its own thread";
    EXPECT_TRUE(met) << c.tasks << " tasks: the workers ran at the same time";
    EXPECT_EQ(received.size(), c.tasks) << "every task answered once";
    EXPECT_EQ(std::set<std::size_t>(received.begin(), received.end()).size(), c.tasks);
    // With no tasks nothing is received, so the set of receiving threads stays empty and cannot
    // equal the caller's.
    if (c.tasks > 0) {
      EXPECT_EQ(receivers, std::set{std::this_thread::get_id()}) << "answers are applied by the caller";
    }
  }
}

TEST(StreamFromWorkers, AWorkerThatThrowsBecomesAFaultAndTheOthersFinish) {
  constexpr std::size_t kTasks = 20;
  std::atomic<std::size_t> next{0};
  std::vector<std::size_t> received;
  const std::function<void(AnswerQueue<std::size_t>&)> body = [&](AnswerQueue<std::size_t>& q) {
    for (std::size_t i; (i = next.fetch_add(1)) < kTasks;) {
      // Index 3 is already claimed when this throws, so no other worker retries it and 19 of the
      // 20 answers arrive.
      if (i == 3) throw std::runtime_error("broken task");
      q.push(i);
    }
  };
  const std::function<void(std::size_t&&)> receive = [&](std::size_t&& i) { received.push_back(i); };
  auto outcome = stream_from_workers<std::size_t>(kTasks, 6, "test", body, receive);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "a scoped thread panicked");
  EXPECT_EQ(received.size(), kTasks - 1) << "the other workers take the remaining tasks";
  EXPECT_EQ(std::count(received.begin(), received.end(), 3u), 0);
}

TEST(RunScopedBeside, JobsRunWhileTheCallerWorksAndFaultsStayInTheirSlot) {
  std::vector<std::function<int()>> jobs;
  jobs.emplace_back([] { return 1; });
  // The explicit int is needed: a lambda that only throws would deduce void, which
  // std::function<int()> does not accept.
  jobs.emplace_back([]() -> int { throw std::runtime_error("stopped"); });
  bool ran = false;
  auto results = run_scoped_beside<int>(std::move(jobs), "test", 2, [&] {
    ran = true;
  });
  EXPECT_TRUE(ran);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], 1);
  ASSERT_FALSE(results[1]);
  EXPECT_NE(results[1].error().message.find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace qo

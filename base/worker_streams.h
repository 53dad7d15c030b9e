// Two worker shapes on top of the scoped workers: jobs that run beside work
// of the calling thread, and workers that stream their answers to the calling
// thread, which applies each as it arrives instead of after the join. Every worker is joined before
// these return, and a worker that throws becomes a fault value.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/log.h"
#include "base/scoped_workers.h"

namespace qo {

inline constexpr std::string_view kScopedThreadPanicked = "a scoped thread panicked";
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";

// An unbounded multi-producer queue that ends once it is closed and drained.
template <class M>
class AnswerQueue {
 public:
  void push(M message) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The next message; nothing once the queue is closed and empty.
  std::optional<M> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    M message = std::move(items_.front());
    items_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<M> items_;
  bool closed_ = false;
};

// Runs `jobs` on scoped workers (at most `max_threads`) while the calling
// thread runs `meanwhile`; both have finished when this returns. When no
// helper thread can start, the jobs run afterwards on the calling thread.
template <class T, class F>
std::vector<Expected<T, WorkerFault>> run_scoped_beside(std::vector<std::function<T()>> jobs,
                                                         std::string_view log_target, std::size_t max_threads,
                                                         F&& meanwhile) {
  const std::size_t job_count = jobs.size();
  std::vector<Expected<T, WorkerFault>> results;
  std::optional<std::jthread> pump;
  try {
    pump.emplace([&] {
      try {
        results = run_scoped<T>(std::move(jobs), log_target, max_threads);
      } catch (...) {
        log::internal_error(log_target, qo::detail::describe_current_exception());
      }
    });
  } catch (const std::system_error&) {
    pump.reset();
  }
  meanwhile();
  if (pump) {
    pump->join();
  } else {
    results = run_scoped<T>(std::move(jobs), log_target, max_threads);
  }
  if (results.size() != job_count) {
    results.clear();
    for (std::size_t i = 0; i < job_count; ++i) results.push_back(fail(WorkerFault{"worker stopped"}));
  }
  return results;
}

// Starts min(`max_workers`, `tasks`) workers running `body`, each with a
// sender into one queue, and hands every message to `receive` on the calling
// thread in arrival order until the last worker has ended. The fault text
// ("a scoped thread panicked", "failed to spawn thread") when a worker threw
// or no thread could start; messages already received are applied all the same.
template <class M>
Expected<void, std::string> stream_from_workers(std::size_t tasks, std::size_t max_workers,
                                                std::string_view log_target,
                                                const std::function<void(AnswerQueue<M>&)>& body,
                                                const std::function<void(M&&)>& receive) {
  const std::size_t count = std::min(tasks, max_workers);
  if (count == 0) return {};
  AnswerQueue<M> queue;
  std::vector<std::function<bool()>> jobs(count, [&] {
    body(queue);
    return true;
  });
  std::vector<Expected<bool, WorkerFault>> results;
  std::optional<std::jthread> pump;
  try {
    pump.emplace([&] {
      // The queue closes however the workers end, so the receiver never waits forever.
      struct Closer {
        AnswerQueue<M>& q;
        ~Closer() { q.close(); }
      } closer{queue};
      try {
        results = run_scoped<bool>(std::move(jobs), log_target, count);
      } catch (...) {
        log::internal_error(log_target, qo::detail::describe_current_exception());
      }
    });
  } catch (const std::system_error&) {
    log::internal_error(log_target, kFailedToSpawnThread);
    return fail(std::string(kFailedToSpawnThread));
  }
  while (auto message = queue.pop()) receive(std::move(*message));
  pump->join();
  if (results.size() != count) return fail(std::string(kScopedThreadPanicked));
  for (const auto& r : results) {
    if (!r) return fail(std::string(kScopedThreadPanicked));
  }
  return {};
}

}  // namespace qo

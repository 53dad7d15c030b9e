// Scoped worker threads: every worker is joined before the results are
// handed back, and a worker that throws becomes a value instead of ending the
// process.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/expected.h"
#include "base/log.h"

namespace qo {

// What a worker left behind when it threw: its exception's text.
struct WorkerFault {
  std::string message;
  friend bool operator==(const WorkerFault&, const WorkerFault&) = default;
};

namespace detail {
std::string describe_current_exception();
}

// Runs every job, at most `max_threads` at once (0: one thread per job), and
// returns their results in the order of `jobs` once all threads are joined. A
// job that throws is logged as an internal error under `log_target` and its
// slot holds the fault; the other jobs still run.
template <class T>
std::vector<Expected<T, WorkerFault>> run_scoped(std::vector<std::function<T()>> jobs,
                                                 std::string_view log_target, std::size_t max_threads = 0) {
  using Result = Expected<T, WorkerFault>;
  std::vector<std::optional<Result>> slots(jobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      try {
        if constexpr (std::is_void_v<T>) {
          jobs[i]();
          slots[i].emplace();
        } else {
          slots[i].emplace(jobs[i]());
        }
      } catch (...) {
        WorkerFault fault{detail::describe_current_exception()};
        log::internal_error(log_target, fmt::format("worker panicked: {}", fault.message));
        slots[i].emplace(fail(std::move(fault)));
      }
    }
  };
  std::size_t count = max_threads == 0 ? jobs.size() : std::min(max_threads, jobs.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    try {
      for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones that started share the jobs.
    }
    if (threads.empty()) work();
  }  // jthreads join here, before anything is read
  std::vector<Result> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace qo

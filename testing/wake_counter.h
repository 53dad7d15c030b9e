// Counts the backend's wake-ups, so a test can draw a frame on each one the
// way the window does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qo::testing {

class WakeCounter {
 public:
  // The backend's wake-up function; it keeps the counter alive.
  static std::function<void()> waker(std::shared_ptr<WakeCounter> counter) {
    return [counter = std::move(counter)] { counter->wake(); };
  }

  void wake() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // True once the count has moved past `seen`, false at `until`.
  bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

}  // namespace qo::testing

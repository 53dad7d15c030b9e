// A value that several threads share behind its own lock: every access runs
// under the lock, so nobody can read the value without holding it.
#pragma once

#include <mutex>
#include <utility>

namespace qo {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `f` with the value under the lock and returns what it returns. `f`
  // must not take another `Locked` that someone may hold while waiting here.
  template <class F>
  decltype(auto) with(F&& f) {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // A copy taken under the lock.
  T copy() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  // Replaces the whole value under the lock.
  void replace(T value) {
    const std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace qo

// A channel between threads with counted ends: a receiver learns when no
// sender is left, and a sender when the receiver is gone, so a loop waiting
// on one can end instead of waiting for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/expected.h"

namespace qo {

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver = true;
};

}  // namespace channel_detail

enum class SendResult { Sent, Full, Closed };

// Why a receive gave nothing: nothing came in time, or no sender is left
// and the queue is empty.
enum class ReceiveEnd { TimedOut, Disconnected };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Never waits: a bounded channel that is full keeps what it holds.
  SendResult try_send(T value) const {
    if (!state_) return SendResult::Closed;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return SendResult::Closed;
      if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return SendResult::Full;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return SendResult::Sent;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    state_->queue.clear();
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return take();
  }

  // Waits until a value comes or no sender is left.
  Expected<T, ReceiveEnd> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (auto value = take()) return std::move(*value);
    return fail(ReceiveEnd::Disconnected);
  }

  // Waits until a value comes, no sender is left, or `deadline` passes.
  template <typename Clock, typename Duration>
  Expected<T, ReceiveEnd> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    const bool woke =
        state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (auto value = take()) return std::move(*value);
    return fail(woke ? ReceiveEnd::Disconnected : ReceiveEnd::TimedOut);
  }

  bool disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

 private:
  std::optional<T> take() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel holding at most `capacity` values; 0 holds any number.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qo

// What a backend job hands to a download: the product's run/pause/cancel
// control and the callback that receives progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <variant>

namespace qo::native {

enum class JobControlState : std::uint8_t { Run = 0, Pause = 1, Cancel = 2 };

// One per product: written by the backend from other threads and read by the
// download without a lock, so it is atomic.
using JobControl = std::atomic<JobControlState>;
static_assert(JobControl::is_always_lock_free);

// Bytes done of total (0 when the total is unknown).
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
// Waiting to try again, with the bytes kept so far.
struct Reconnecting {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};

// The progress reports of the network layer; the install pipeline and the
// backend add their own kinds here.
using InstallProgress = std::variant<Downloading, Reconnecting>;

// Called on the downloading thread, possibly many times a second; the
// receiver throttles.
using ProgressCallback = std::function<void(const InstallProgress&)>;

}  // namespace qo::native

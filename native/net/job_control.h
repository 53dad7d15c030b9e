// What a backend job hands to a download or an install: the product's
// run/pause/cancel control and the callback that receives progress.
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

// The file is checked against its size and digest.
struct Verifying {
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
// The operation waits for its turn (request queue, installer queue, restart).
struct Waiting {
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
// The package kind is being applied.
struct Installing {
  friend bool operator==(const Installing&, const Installing&) = default;
};
// An uninstall runs.
struct Removing {
  friend bool operator==(const Removing&, const Removing&) = default;
};

// Why administrator approval is asked for; one byte as stored and shown.
enum class ApprovalReason : std::uint8_t {
  AllUsersInstall = 0,
  RemoveAllUsersCopy = 1,
  PerUserFailed = 2,
  Uninstall = 3,
  ServerPolicy = 4,
};
struct Approval {
  ApprovalReason reason = ApprovalReason::AllUsersInstall;
  friend bool operator==(const Approval&, const Approval&) = default;
};
// An installer has been opened for the user.
struct InstallerOpen {
  friend bool operator==(const InstallerOpen&, const InstallerOpen&) = default;
};

// One progress report of a download or an install. The alternative's index is
// the report's one-byte tag, which front ends read, so the order is fixed.
using InstallProgress =
    std::variant<Downloading, Reconnecting, Verifying, Waiting, Installing, Removing, Approval, InstallerOpen>;

// Called on the working thread, possibly many times a second; the receiver
// throttles.
using ProgressCallback = std::function<void(const InstallProgress&)>;

}  // namespace qo::native

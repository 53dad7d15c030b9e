// The cross-process operation lock: one app operation at a time across the
// launcher and the companion. It is an advisory exclusive lock on
// "lifecycle.lock" in the data folder, and nobody waits for it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace qo::native::install {

// The held lock: the open lock file and nothing else. Dropping it closes the
// file, which releases the lock. Moved, never copied; not re-entrant, so an
// operation that holds it must not ask for it again.
class OperationLock {
 public:
  explicit OperationLock(UniqueFd file) : file_(std::move(file)) {}
  OperationLock(OperationLock&&) noexcept = default;
  OperationLock& operator=(OperationLock&&) noexcept = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

 private:
  UniqueFd file_;
};

// Takes the lock on <data>/lifecycle.lock in one attempt, creating the data
// folder and the empty lock file when missing. Fails at once with "Another
// Qorvel app operation is active; try again when it finishes (...)" when it is
// held, by this process too. The file is close-on-exec, so programs started
// while it is held do not keep it. Once taken in the per-user data folder
// (<XDG data>/qolauncher, which every copy of the user's takes), what killed
// operations left in the per-user app folders is cleared (leftovers.h).
Expected<OperationLock, std::string> operation_lock(const std::filesystem::path& data);

// Asked each time the lock is held elsewhere whether to try again; it may
// pause before it answers.
using LockWait = std::function<bool()>;

// `operation_lock` for a short step that must happen under the lock even
// while another operation holds it: tries again while `keep_waiting` says so.
// Any other failure, and the last busy one, is returned as it is.
Expected<OperationLock, std::string> operation_lock_waiting(const std::filesystem::path& data,
                                                            const LockWait& keep_waiting);

// Passes when nothing is at `path` or when it is itself an ordinary file;
// a link (whatever it points to), a folder or any other kind of file gives
// "Managed state must be an ordinary file".
Expected<void, std::string> check_managed_state_file(const std::filesystem::path& path);

}  // namespace qo::native::install

#include "native/install/operation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "native/install/dirs.h"
#include "native/install/leftovers.h"
#include "native/install/revision_intent.h"
#include "native/install/system_error.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

constexpr const char* kLockFileName = "lifecycle.lock";
constexpr const char* kNotOrdinary = "Managed state must be an ordinary file";

// The per-user app folders are every copy's of this user, but only the lock
// in the per-user data folder is every copy's: the lock of a portable copy's
// own data folder proves nothing about them.
std::optional<PerUserAppDirs> folders_guarded_by(const std::filesystem::path& data) {
  const auto base = user_data_dir();
  if (!base || !same_path(data, *base / kLauncherFolderName)) return std::nullopt;
  auto app_dirs = per_user_app_dirs();
  if (!app_dirs) return std::nullopt;
  return std::move(*app_dirs);
}

}  // namespace

Expected<void, std::string> check_managed_state_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(fmt::format("Could not inspect managed state ({})", system_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotOrdinary));
  return {};
}

namespace {

// `operation_lock`, telling whether a failure was the lock held elsewhere.
Expected<OperationLock, std::string> take_lock(const std::filesystem::path& data, bool& busy) {
  if (auto made = create_dir_checked(data, data); !made) return fail(std::move(made.error()));
  const std::filesystem::path path = data / kLockFileName;
  if (auto checked = check_managed_state_file(path); !checked) return fail(std::move(checked.error()));

  // O_NOFOLLOW and the fstat below close the gap between the check and the
  // open: a link or another kind of file swapped in meanwhile is not used.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    return fail(fmt::format("Could not open the launcher operation lock ({})", system_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return fail(fmt::format("Could not inspect managed state ({})", system_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotOrdinary));

  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    const char* reason = errno == EWOULDBLOCK ? "lock acquisition failed because the operation would block"
                                              : "lock acquisition failed due to I/O error";
    return fail(fmt::format("Another Qorvel app operation is active; try again when it finishes ({})", reason));
  }
  OperationLock held(std::move(file));
  // Whatever a killed operation left is nobody's now; the revision it put in
  // place is recorded before anyone reads the records.
  clear_interrupted_kept_installers(held, data);
  settle_interrupted_revisions(held, data);
  if (auto app_dirs = folders_guarded_by(data)) clear_interrupted_operations(held, *app_dirs);
  return held;
}

}  // namespace

Expected<OperationLock, std::string> operation_lock(const std::filesystem::path& data) {
  bool busy = false;
  return take_lock(data, busy);
}

Expected<OperationLock, std::string> operation_lock_waiting(const std::filesystem::path& data,
                                                            const LockWait& keep_waiting) {
  for (;;) {
    bool busy = false;
    auto taken = take_lock(data, busy);
    if (taken || !busy || !keep_waiting || !keep_waiting()) return taken;
  }
}

}  // namespace qo::native::install

#include "native/install/operation_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace qo::native::install {
namespace {

struct SeamCell {
  std::mutex mutex;
  OperationSeams seams;
};

SeamCell& cell() {
  static SeamCell c;
  return c;
}

}  // namespace

OperationSeams set_operation_seams(OperationSeams seams) {
  const std::lock_guard lock(cell().mutex);
  return std::exchange(cell().seams, std::move(seams));
}

void reach_step(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    const std::lock_guard lock(cell().mutex);
    hook = cell().seams.at_step;
  }
  // Called outside the lock: a hook may change the seams or stop the process.
  if (hook) hook(step);
}

bool exchange_trees_allowed() {
  const std::lock_guard lock(cell().mutex);
  return cell().seams.exchange_trees;
}

Expected<void, int> sync_to_disk(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) return fail(errno);
  std::function<void(const std::filesystem::path&)> hook;
  {
    const std::lock_guard lock(cell().mutex);
    hook = cell().seams.at_sync;
  }
  if (hook) hook(path);
  return {};
}

Expected<void, int> sync_path(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  return sync_to_disk(fd.get(), path);
}

namespace {

// The whole file system that holds `root`, for a tree with an entry its owner
// may not open (an archive's file without read permission, say).
Expected<void, int> sync_file_system(const std::filesystem::path& root) {
  const UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  if (::syncfs(fd.get()) != 0) return fail(errno);
  return {};
}

}  // namespace

Expected<void, int> sync_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      if (auto synced = sync_path(it->path()); !synced) {
        return synced.error() == EACCES ? sync_file_system(root) : synced;
      }
    }
  }
  if (ec) return fail(ec.value());
  // Found below their parents, so in reverse each folder comes after what it holds.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto synced = sync_path(*folder); !synced) {
      return synced.error() == EACCES ? sync_file_system(root) : synced;
    }
  }
  return sync_path(root);
}

}  // namespace qo::native::install

/*
 * Resolves fixed system paths under a replaceable root and finds root-run programs in a
 * replaceable list of folders. The root and the list are process-wide, and one mutex guards both.
 * Lookups copy the value under the lock and do their path and disk work after releasing it.
 */
#include "native/install/system_root.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace qo::native::install {
namespace {

std::mutex root_mutex;
// Built on first use, so the order of static initialisation doesn't matter; callers hold
// `root_mutex` while they use the reference.
std::filesystem::path& root() {
  static std::filesystem::path value = "/";
  return value;
}

std::vector<std::filesystem::path>& tool_folders() {
  static std::vector<std::filesystem::path> value(kSystemToolFolders.begin(), kSystemToolFolders.end());
  return value;
}

// Owned by root and writable by nobody else, looked at through links.
bool root_only(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path system_path(std::string_view absolute_path) {
  std::filesystem::path base;
  {
    const std::lock_guard lock(root_mutex);
    base = root();
  }
  if (base == "/") return std::filesystem::path(absolute_path);
  while (!absolute_path.empty() && absolute_path.front() == '/') absolute_path.remove_prefix(1);
  // Joining an absolute path would discard `base`, hence the stripping: root "/tmp/t" and
  // "/.flatpak-info" give "/tmp/t/.flatpak-info".
  return base / absolute_path;
}

std::filesystem::path set_system_root(std::filesystem::path new_root) {
  const std::lock_guard lock(root_mutex);
  return std::exchange(root(), std::move(new_root));
}

std::optional<std::filesystem::path> find_system_tool(std::string_view name) {
  // A slash or a dot name could lead out of the folder being searched.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  {
    const std::lock_guard lock(root_mutex);
    folders = tool_folders();
  }
  for (const auto& folder : folders) {
    if (!folder.is_absolute() || !root_only(folder, true)) continue;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder / name, ec);
    // The link's target is what runs, so its own folder is checked too: whoever can write there
    // could swap the file. A failed check moves on to the next folder.
    if (ec || !root_only(real, false) || !root_only(real.parent_path(), true)) continue;
    return real;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> set_system_tool_folders(std::vector<std::filesystem::path> folders) {
  const std::lock_guard lock(root_mutex);
  return std::exchange(tool_folders(), std::move(folders));
}

}  // namespace qo::native::install

#include "native/install/tarball.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/catalog.h"
#include "native/install/detection.h"
#include "native/install/operation_steps.h"
#include "native/install/system_error.h"
#include "native/install/tar_unpack.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupPrefix = ".qolauncher-backup-";
constexpr std::string_view kStagingInfix = ".new-";
constexpr std::size_t kBackupRandomLetters = 6;
constexpr int kBackupNameAttempts = 65'536;
constexpr std::string_view kBackupAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // links followed
}

// Removes a folder with everything in it, or a link at that path itself; a
// plain file stays. Failures are ignored.
void remove_folder_tree(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) {
    fs::remove(path, ec);
  } else if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  }
}

Expected<void, std::string> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("couldn't create {} ({})", folder.string(), system_error_text(ec)));
  return {};
}

std::string random_letters() {
  std::array<unsigned char, kBackupRandomLetters> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string letters;
  for (const unsigned char b : bytes) letters += kBackupAlphabet[b % kBackupAlphabet.size()];
  return letters;
}

// A new folder ".qolauncher-backup-XXXXXX" in `parent`; the error is the
// system error's text.
Expected<fs::path, std::string> create_backup_folder(const fs::path& parent) {
  for (int attempt = 0; attempt < kBackupNameAttempts; ++attempt) {
    fs::path candidate = parent / (std::string(kBackupPrefix) + random_letters());
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(std::string("too many temporary files exist"));
}

// Moves the program, its companion, desktop entry and icon of a flat
// archive's `root` into "bin" and "share" of `tree`; nothing else is taken.
Expected<void, std::string> arrange_flat_archive(const fs::path& root, const fs::path& tree, const std::string& id,
                                                 const std::string& app_id) {
  const std::array<std::pair<std::string, fs::path>, 4> moves = {{
      {id, fs::path("bin") / id},
      {id + "-cli", fs::path("bin") / (id + "-cli")},
      {app_id + ".desktop", fs::path("share") / "applications" / (app_id + ".desktop")},
      {app_id + ".png", fs::path("share") / "pixmaps" / (app_id + ".png")},
  }};
  for (const auto& [from, to] : moves) {
    const fs::path source = root / from;
    if (!regular_file_exists(source)) continue;
    const fs::path target = tree / to;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(system_error_text(ec));
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
  }
  if (!regular_file_exists(tree / "bin" / id)) return fail(std::string("the download doesn't contain the app"));
  return {};
}

// Sets "bin"/<id> of `tree` to 0755 without following a link, neither for
// "bin" nor for the program: a link could lead to any file of the user's.
Expected<void, std::string> make_runnable(const fs::path& tree, const std::string& id) {
  const auto failed = [&](int error_number) {
    return fail(
        fmt::format("couldn't make {} runnable ({})", (tree / "bin" / id).string(), system_error_text(error_number)));
  };
  const UniqueFd top(::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return failed(errno);
  const UniqueFd bin(::openat(top.get(), "bin", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bin.valid()) return failed(errno);
  struct stat st {};
  if (::fstatat(bin.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (S_ISLNK(st.st_mode)) return failed(ELOOP);
  if (::fchmodat(bin.get(), id.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  return {};
}

std::string not_in_place_text(std::string_view first) {
  return fmt::format("couldn't put the new copy in place ({})", first);
}

// Puts the folder `source` at `target`. An old copy there is exchanged with
// the new one in one step, so the target never goes missing; only where the
// file system cannot exchange two names is the old copy first moved into a
// backup folder beside it and put back when the new one cannot follow.
Expected<void, std::string> swap_in(const fs::path& source, const fs::path& target, std::string_view name,
                                    const TarballInstallOptions& options) {
  const auto step = [&](std::string_view what) {
    if (options.at_swap_step) options.at_swap_step(fmt::format("{} {}", name, what));
  };
  step("to be replaced");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(not_in_place_text(system_error_text(errno)));
    step("moved into place");
    return {};
  }
  if (options.exchange && ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    step("exchanged");
    // The new name on disk before the old copy goes; failing to flush it
    // changes nothing that is in place.
    (void)sync_path(target.parent_path());
    remove_folder_tree(source);  // the old copy now
    step("old copy removed");
    return {};
  }

  fs::path parent = target.parent_path();
  if (parent.is_relative()) parent = fs::absolute(parent, ec);
  auto backup = create_backup_folder(parent);
  if (!backup) return fail(fmt::format("couldn't create a backup folder in {} ({})", parent.string(), backup.error()));
  step("backup folder created");
  const fs::path old = *backup / "old";
  if (::rename(target.c_str(), old.c_str()) != 0) {
    const int error = errno;
    fs::remove_all(*backup, ec);
    return fail(fmt::format("couldn't move the old copy aside ({})", system_error_text(error)));
  }
  step("old copy moved aside");
  if (::rename(source.c_str(), target.c_str()) == 0) {
    step("new copy in place");
    (void)sync_path(target.parent_path());
    fs::remove_all(*backup, ec);
    step("backup folder removed");
    return {};
  }
  const std::string first = system_error_text(errno);
  if (::rename(old.c_str(), target.c_str()) == 0) {
    fs::remove_all(*backup, ec);
    return fail(not_in_place_text(first));
  }
  return fail(fmt::format("{}; couldn't restore the old copy ({}); it was kept at {}", not_in_place_text(first),
                          system_error_text(errno), old.string()));
}

// The folder at `path` (not through a link), locked without waiting; an
// invalid descriptor when it is not a folder or its lock is held.
UniqueFd lock_folder(const fs::path& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return folder;
}

// Deletes the staging folders of `prefix`'s form in `cache` whose lock
// nobody holds, holding it meanwhile. Failures are ignored.
void clear_abandoned_staging(const fs::path& cache, std::string_view prefix) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (has_temporary_form(it->path().filename().native(), prefix) &&
        it->symlink_status(kind_error).type() == fs::file_type::directory) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& folder : found) {
    const UniqueFd held = lock_folder(folder);
    if (!held.valid()) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // removes links inside, never what they point to
  }
}

struct LockedStaging {
  fs::path path;
  UniqueFd lock;
};

bool same_folder(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A new <cache>/<prefix>XXXXXX, locked for as long as the result lives. A
// folder another run's clearing took between its creation and the lock is
// not used; a new one is made.
Expected<LockedStaging, std::string> create_locked_staging(const fs::path& cache, std::string_view prefix) {
  for (int attempt = 0; attempt < kBackupNameAttempts; ++attempt) {
    std::string pattern = (cache / (std::string(prefix) + "XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(fmt::format("couldn't create {} ({})", pattern, system_error_text(errno)));
    }
    fs::path path(std::move(pattern));
    UniqueFd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid() && errno == ENOENT) continue;  // cleared before the lock: make another
    if (!lock.valid()) return fail(fmt::format("couldn't open {} ({})", path.string(), system_error_text(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      // Held only by a clearing that is deleting it; any other failure would
      // repeat for every folder, so the run ends with its own folder gone.
      if (errno == EWOULDBLOCK) continue;
      const int error = errno;
      ::rmdir(path.c_str());
      return fail(fmt::format("couldn't lock {} ({})", path.string(), system_error_text(error)));
    }
    if (same_folder(lock.get(), path)) return LockedStaging{std::move(path), std::move(lock)};
  }
  return fail(std::string("too many temporary files exist"));
}

// A program name joins a path only as one component.
bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

}  // namespace

Expected<fs::path, std::string> install_tarball_staged(const core::ProfileProduct& product, const fs::path& archive,
                                                       const LauncherDirs& dirs) {
  if (auto safe = check_product_id(product.id); !safe) return fail(std::move(safe.error()));
  // A folder of this run's own: plain mode holds no operation lock while it
  // unpacks, so another run of either program may be staging the same
  // product. Its lock says it is alive; what a killed run left is cleared.
  if (auto made = create_folder(dirs.cache); !made) return fail(std::move(made.error()));
  const std::string prefix = fmt::format("{}{}", product.id, kStagingInfix);
  clear_abandoned_staging(dirs.cache, prefix);
  auto staging = create_locked_staging(dirs.cache, prefix);
  if (!staging) return fail(std::move(staging.error()));
  // Unpacked one level down: `install_tarball` makes its folder anew, and the
  // lock must stay on the folder other runs see.
  auto installed = install_tarball(product, archive, staging->path / "unpacked", dirs.data);
  remove_folder_tree(staging->path);
  return installed;
}

Expected<fs::path, std::string> install_tarball(const core::ProfileProduct& product, const fs::path& archive,
                                                const fs::path& staging, const fs::path& data,
                                                const TarballInstallOptions& options) {
  if (auto safe = check_product_id(product.id); !safe) return fail(std::move(safe.error()));
  const std::string id(product.id);

  remove_folder_tree(staging);
  if (auto made = create_folder(staging); !made) return fail(std::move(made.error()));
  auto opened = open_tar_archive(archive);
  if (!opened) return fail(std::move(opened.error()));
  if (auto unpacked = unpack_tar_entries(*opened, staging, TarLinks::WithinTree); !unpacked) {
    return fail(fmt::format("couldn't unpack the download ({})", unpacked.error()));
  }
  auto root = locate_unpacked_tree(staging);
  if (!root) return fail(std::move(root.error()));

  fs::path tree = *root;
  if (!regular_file_exists(*root / "bin" / id)) {
    tree = staging / "tree";
    if (auto arranged = arrange_flat_archive(*root, tree, id, core::product_app_id(product)); !arranged) {
      return fail(std::move(arranged.error()));
    }
  }

  const fs::path app = data / "apps" / id;
  if (auto made = create_folder(app); !made) return fail(std::move(made.error()));
  // Before the swap, so the program is runnable from the moment it is in place.
  if (auto runnable = make_runnable(tree, id); !runnable) return fail(std::move(runnable.error()));
  // The new copy on disk before any old one goes, so a power cut leaves one of them whole.
  if (auto synced = sync_tree(tree); !synced) {
    return fail(fmt::format("couldn't write the new copy to disk ({})", system_error_text(synced.error())));
  }
  for (const std::string_view name : {"bin", "share"}) {
    const fs::path source = tree / name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec))) continue;
    if (auto swapped = swap_in(source, app / name, name, options); !swapped) return fail(std::move(swapped.error()));
  }
  return app / "bin" / id;
}

Expected<fs::path, std::string> unpack_tarball(const core::ProfileProduct& product, const fs::path& archive,
                                               const fs::path& destination) {
  if (auto safe = check_product_id(product.id); !safe) return fail(std::move(safe.error()));
  auto opened = open_tar_archive(archive);
  if (!opened) return fail(std::move(opened.error()));
  if (auto unpacked = unpack_tar_entries(*opened, destination, TarLinks::Refused); !unpacked) {
    return fail(std::move(unpacked.error()));
  }
  auto root = locate_unpacked_tree(destination);
  if (!root) return fail(std::move(root.error()));

  std::vector<fs::path> candidates;
  for (const std::string& name : product_program_names(product)) {
    if (!is_single_name(name)) continue;
    for (fs::path candidate : {*root / "bin" / name, *root / name}) {
      if (regular_file_exists(candidate)) candidates.push_back(std::move(candidate));
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() != 1) return fail(std::string("Tar archive must contain one product executable"));

  fs::path relative = candidates.front().lexically_relative(destination);
  if (relative.empty() || *relative.begin() == "..") return fail(std::string("prefix not found"));
  return relative;
}

Expected<void, std::string> remove_per_user_tree(const core::ProfileProduct& product, const fs::path& data) {
  // The checked id keeps both folders under <data>/apps.
  if (auto safe = check_product_id(product.id); !safe) return fail(std::move(safe.error()));
  const fs::path app = data / "apps" / std::string(product.id);
  bool removed = false;
  for (const std::string_view name : {"bin", "share"}) {
    const fs::path folder = app / name;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::remove_all(folder, ec);  // a link is removed itself
    if (ec) return fail(fmt::format("couldn't remove {} ({})", folder.string(), system_error_text(ec)));
    removed = true;
  }
  if (!removed) return fail(fmt::format("{} isn't installed in this folder", product.name));
  return {};
}

Expected<fs::path, std::string> locate_unpacked_tree(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(system_error_text(ec));
  std::optional<fs::path> only;
  std::size_t count = 0;
  for (const fs::directory_iterator end; it != end && count < 2; it.increment(ec)) {
    ++count;
    only = it->path();
  }
  if (count == 1 && fs::is_directory(*only, ec)) return *only;
  return folder;
}

}  // namespace qo::native::install

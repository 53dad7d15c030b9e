/*
 * Works out where the launcher keeps its data and cache, trying the portable folder first, then
 * the user's own folders, then a private one under the temporary folder. Nothing is created for
 * the first two, while the temporary root is made and checked before its path is handed out. A
 * failed per-user lookup is logged and leads to the temporary root.
 */
#include "native/backend/launcher_dirs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "native/backend/log_targets.h"
#include "native/install/system_error.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;

// Makes `folder` 0700 when it is missing, then passes it only when it is a
// real folder (not a link) of this user, tightening its mode to 0700. The
// checks run on the opened folder, so nothing can be swapped in between.
bool claim_private_folder(const fs::path& folder) {
  // EEXIST is no failure yet: the name may be this user's folder from an earlier run, and the
  // checks below decide.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // The mask takes in the setuid, setgid and sticky bits, so 0755 and 01700 are both reset, while
  // exactly 0700 skips the call.
  return (st.st_mode & 07777) == 0700 || ::fchmod(fd.get(), 0700) == 0;
}

}  // namespace

std::optional<fs::path> running_program_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

std::optional<fs::path> portable_data_dir(const std::optional<fs::path>& program) {
  if (!program) return std::nullopt;
  const fs::path folder = program->parent_path();
  // A bare file name has no parent, and joining onto an empty path would look in the current
  // folder instead.
  if (folder.empty()) return std::nullopt;
  struct stat st {};
  if (::stat((folder / "portable.txt").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return folder / "QoLauncherData";
}

Expected<LauncherDirs, std::string> launcher_dirs(const EnvLookup& env, const std::optional<fs::path>& program) {
  if (auto portable = portable_data_dir(program)) return LauncherDirs{*portable / "data", *portable / "cache"};
  auto data = install::user_data_dir(env);
  if (!data) return fail(std::string("no per-user data folder on this system"));
  auto cache = install::user_cache_dir(env);
  if (!cache) return fail(std::string("no per-user cache folder on this system"));
  return LauncherDirs{*data / install::kLauncherFolderName, *cache / install::kLauncherFolderName};
}

fs::path temporary_folder(const EnvLookup& env) {
  if (auto tmpdir = env("TMPDIR")) return fs::path(*tmpdir);
  return "/tmp";
}

Expected<fs::path, std::string> temporary_launcher_root(const EnvLookup& env) {
  const fs::path temp = temporary_folder(env);
  const std::string own = fmt::format("qolauncher-{}", ::geteuid());
  // With user id 1000 and /tmp this tries /tmp/qolauncher, then /tmp/qolauncher-1000, which helps
  // when another user already owns the first.
  for (const fs::path& candidate : {temp / "qolauncher", temp / own}) {
    if (claim_private_folder(candidate)) return candidate;
  }
  std::string pattern = (temp / (own + "-XXXXXX")).string();
  // mkdtemp writes the chosen letters over the six X's in the string's own buffer, so `pattern`
  // holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("couldn't create a private folder in {} ({})", temp.string(),
                            install::system_error_text(errno)));
  }
  return fs::path(pattern);
}

Expected<LauncherDirs, std::string> launcher_dirs_or_temporary(const EnvLookup& env,
                                                               const std::optional<fs::path>& program) {
  auto dirs = launcher_dirs(env, program);
  if (dirs) return dirs;
  log::error(kBackendLogTarget, "{}; keeping files in the temporary folder", dirs.error());
  auto root = temporary_launcher_root(env);
  if (!root) return fail(std::move(root.error()));
  return LauncherDirs{*root / "data", *root / "cache"};
}

}  // namespace qo::native::backend

#include "native/install/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "native/install/operation_lock.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".install-";
constexpr std::string_view kTemporaryPrefix = ".tmp";

// The entries of `folder` whose names have `prefix`'s temporary form and
// whose own kind (a link is not followed) is `type`; none when `folder` is
// itself a link.
std::vector<fs::path> entries_of_form(const fs::path& folder, std::string_view prefix, fs::file_type type) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!has_temporary_form(it->path().filename().native(), prefix)) continue;
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() == type) found.push_back(it->path());
  }
  return found;
}

bool exists_unfollowed(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether a product folder of `apps` has lost its installed tree, which a
// commit by two renames killed in between leaves only in its staging folder.
bool a_product_lacks_its_tree(const fs::path& apps) {
  std::error_code ec;
  for (fs::directory_iterator it(apps, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with('.')) continue;
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() != fs::file_type::directory) continue;
    if (!exists_unfollowed(it->path() / "current")) return true;
  }
  return false;
}

}  // namespace

void clear_interrupted_kept_installers(const OperationLock&, const fs::path& data) {
  const fs::path rollback = data / "rollback";
  std::error_code ec;
  if (fs::symlink_status(rollback, ec).type() != fs::file_type::directory) return;
  for (fs::directory_iterator it(rollback, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() != fs::file_type::directory) continue;
    for (const fs::path& file : entries_of_form(it->path(), kTemporaryPrefix, fs::file_type::regular)) {
      ::unlink(file.c_str());
    }
  }
}

void clear_interrupted_operations(const OperationLock&, const PerUserAppDirs& app_dirs) {
  const bool keep_earlier_trees = a_product_lacks_its_tree(app_dirs.apps);
  for (const fs::path& staging : entries_of_form(app_dirs.apps, kStagingPrefix, fs::file_type::directory)) {
    if (keep_earlier_trees && exists_unfollowed(staging / "previous")) continue;
    std::error_code ignored;
    fs::remove_all(staging, ignored);  // removes links inside, never what they point to
  }
  for (const fs::path& entry : entries_of_form(app_dirs.applications, kTemporaryPrefix, fs::file_type::regular)) {
    ::unlink(entry.c_str());
  }
}

}  // namespace qo::native::install

// Apps delivered as gzip-compressed tar archives: the per-user install into
// the data folder's "apps" folder (unpacked in a staging folder, arranged into
// "bin" and "share", swapped in), the guarded unpack of the staged install
// that finds the one product executable, and the removal of a per-user
// install. Both unpacks refuse unsafe entries (tar_unpack.h); the per-user
// install also takes relative links that stay inside the archive's tree.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "native/install/dirs.h"

namespace qo::native::install {

// Test seams of the per-user install.
struct TarballInstallOptions {
  // Called at each step of the swap of "bin" and "share" with the step's
  // name ("bin exchanged", "share old copy moved aside", ...), so a test can
  // stop the install there as a crash would.
  std::function<void(std::string_view step)> at_swap_step;
  // False swaps with the two renames that file systems without an exchange
  // of two names get.
  bool exchange = true;
};

// Unpacks `archive` into a new staging folder <cache>/<id>.new-XXXXXX of its
// own, which it holds an advisory lock on (flock) for as long as it runs,
// installs it with `install_tarball` into <data>/apps/<id>, then removes the
// staging folder whatever the outcome. First the folders of exactly that form
// (not links) whose lock nobody holds, which killed runs left, are deleted.
// The installed program's path.
Expected<std::filesystem::path, std::string> install_tarball_staged(const core::ProfileProduct& product,
                                                                    const std::filesystem::path& archive,
                                                                    const LauncherDirs& dirs);

// The per-user install: a fresh `staging` folder receives the archive, whose
// "bin" and "share" (or, for a flat archive, the program, its "-cli"
// companion, desktop entry and icon) replace those of <data>/apps/<id>; an
// old copy is exchanged with the new one in one step where the file system
// can, so "bin"/<id> is there at every moment. The program is made runnable
// (0755) and the new copy flushed to disk before it is swapped in. Returns <data>/apps/<id>/bin/<id>. The
// staging folder is left for the caller.
Expected<std::filesystem::path, std::string> install_tarball(const core::ProfileProduct& product,
                                                             const std::filesystem::path& archive,
                                                             const std::filesystem::path& staging,
                                                             const std::filesystem::path& data,
                                                             const TarballInstallOptions& options = {});

// The guarded unpack into the existing folder `destination` (regular files
// and folders only, within the entry and size limits), then the one product
// executable among `product_program_names`: its path relative to
// `destination`.
Expected<std::filesystem::path, std::string> unpack_tarball(const core::ProfileProduct& product,
                                                            const std::filesystem::path& archive,
                                                            const std::filesystem::path& destination);

// Removes "bin" and "share" of <data>/apps/<id>; the folder itself and
// anything else in it stay. "{name} isn't installed in this folder" when
// neither was there.
Expected<void, std::string> remove_per_user_tree(const core::ProfileProduct& product,
                                                 const std::filesystem::path& data);

// The folder an unpacked archive's files are in: the only entry of `folder`
// when that is a folder (links followed), else `folder` itself.
Expected<std::filesystem::path, std::string> locate_unpacked_tree(const std::filesystem::path& folder);

}  // namespace qo::native::install

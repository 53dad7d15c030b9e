/*
 * Lists the regular files directly inside the download folder, deletes the files of such a listing
 * and adds up their sizes. The listing is a plain value that the caller carries from one function
 * to the next, so it may be out of date when it is used; deletion therefore looks at each path
 * again. Failed system calls come back as text built from `errno`, which has to be read before
 * another call can change it.
 */
#include "native/backend/download_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "base/saturating.h"
#include "native/install/dirs.h"
#include "native/install/system_error.h"

namespace qo::native::backend {
namespace {

std::string inspect_failure(int error_number) {
  return fmt::format("Could not inspect a cache file ({}).", install::system_error_text(error_number));
}

std::string read_failure(int error_number) {
  return fmt::format("Could not read the download cache ({}).", install::system_error_text(error_number));
}

// `closedir` also closes the descriptor that `fdopendir` took over, so `fd` is closed by hand only
// when `fdopendir` fails.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Expected<CacheListing, std::string> list_cache_files(const std::filesystem::path& folder,
                                                     const std::filesystem::path& base) {
  if (auto checked = install::check_real_directories(folder, base); !checked) return fail(std::move(checked.error()));

  // O_NOFOLLOW: a link swapped in after the check is refused, not listed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return CacheListing{};
    return fail(read_failure(errno));
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // Saved first, as `close` may overwrite `errno`.
    const int error_number = errno;
    ::close(fd);
    return fail(read_failure(error_number));
  }

  CacheListing listing;
  for (;;) {
    // `readdir` returns null both at the end and on an error; only an `errno` cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(inspect_failure(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked at through the opened folder, so the entry is the one just listed.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(inspect_failure(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    listing.push_back({folder / name, static_cast<std::uint64_t>(st.st_size)});
  }
  return listing;
}

Expected<void, std::string> delete_cache_files(const CacheListing& listing) {
  for (const CacheFile& file : listing) {
    struct stat st {};
    // A file that vanished since the listing is a failure too: the loop stops there, and those
    // already deleted stay deleted.
    if (::lstat(file.path.c_str(), &st) != 0) return fail(inspect_failure(errno));
    if (!S_ISREG(st.st_mode)) continue;
    if (::unlink(file.path.c_str()) != 0) {
      return fail(fmt::format("Could not clear a cache file ({}).", install::system_error_text(errno)));
    }
  }
  return {};
}

std::uint64_t cache_listing_total(const CacheListing& listing) {
  std::uint64_t total = 0;
  for (const CacheFile& file : listing) total = sat_add(total, file.size);
  return total;
}

}  // namespace qo::native::backend

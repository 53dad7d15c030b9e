/*
 * Reads files under a size limit and replaces files atomically. Both readers end in the same
 * routine, which checks the open descriptor rather than the path, so the file checked is the file
 * read. A write fills an exclusively created sibling and completes it before the rename; a failure
 * up to and including the rename removes that sibling. Once the rename has succeeded, the folder
 * is synced and swept for old siblings, which are recognised by the name pattern the writer gives
 * them.
 */
#include "base/stored_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace qo::files {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_suffix() {
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    // Without random bytes, the process id and a stack address still vary the name; O_EXCL in the
    // writer turns a clash into an error, not an overwrite.
    r = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(&r);
  }
  return fmt::format("{:016x}", r);
}

// A temporary sibling of the writer below: ".{name}.{pid}-{16 hex}.tmp".
bool is_writer_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kRandom = 16;
  // Parses from the end, because the target's name may itself hold dots and dashes.
  // ".a.json.12-0123456789abcdef.tmp" shrinks to ".a.json.12"; its last dot, at index 7, leaves
  // "12" as the process id.
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  if (name.size() < kRandom + 1) return false;
  const auto random = name.substr(name.size() - kRandom);
  if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  name.remove_suffix(kRandom);
  if (!name.ends_with('-')) return false;
  name.remove_suffix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return false;  // the target's name is not empty
  const auto pid = name.substr(dot + 1);
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes temporary siblings that a writer killed before its rename left in
// the folder, once they are a day old; a live writer's file is seconds old.
void sweep_stale_temporaries(int folder) {
  constexpr std::int64_t kStaleAfter = 24 * 60 * 60;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // stays open.
  const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  DIR* dir = ::fdopendir(own);
  // A failed fdopendir has not taken the descriptor over, so it is closed by hand.
  if (dir == nullptr) {
    ::close(own);
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_writer_temporary(entry->d_name)) continue;
    struct stat st {};
    // Looks at the entry itself, not at what a link points to; links, folders and entries that
    // have vanished meanwhile are left alone.
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A time in the future counts as fresh. An age of exactly 86400 seconds is kept, 86401 is
    // removed.
    if (st.st_mtim.tv_sec > now.tv_sec || now.tv_sec - st.st_mtim.tv_sec <= kStaleAfter) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Expected<std::string, ReadError> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; the regular-file
  // check then refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return fail(ReadError{ReadError::Kind::NotFound, {err, std::generic_category()}});
    if (err == ELOOP) return fail(ReadError{ReadError::Kind::Link, {err, std::generic_category()}});
    return fail(ReadError{ReadError::Kind::Io, {err, std::generic_category()}});
  }
  return read_open_file_limited(fd.get(), limit);
}

Expected<std::string, ReadError> read_open_file_limited(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ReadError{ReadError::Kind::Io, last_error()});
  if (!S_ISREG(st.st_mode)) return fail(ReadError{ReadError::Kind::NotRegular, {}});
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(ReadError{ReadError::Kind::TooLarge, {}});

  std::string out;
  // The size may change under us: read up to limit + 1 whatever fstat said.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  // The spare byte lets the end be seen without growing: 10 bytes with limit 100 get a buffer of
  // 11, one read fills 10 and the next returns 0.
  out.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read of zero bytes would look like the
    // end of the file. At the cap, limit + 1 bytes are held, which is enough to know the file is
    // too large.
    if (have == out.size()) {
      if (out.size() >= cap) break;
      out.resize(std::min(cap, out.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadError{ReadError::Kind::Io, last_error()});
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Catches a file that grew after fstat.
  if (have > limit) return fail(ReadError{ReadError::Kind::TooLarge, {}});
  out.resize(have);
  return out;
}

Expected<void, std::error_code> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  auto written = atomic_replace_reporting_path(target, bytes, options);
  if (!written) return fail(written.error().code);
  return {};
}

Expected<void, AtomicWriteFailure> atomic_replace_reporting_path(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options) {
  // A bare file name gets "." as its folder; the sibling must share the target's folder so that
  // the rename stays within one file system.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto temporary =
      folder / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), random_suffix());

  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
  if (fd.get() < 0) return fail(AtomicWriteFailure{temporary, last_error()});
  // Callers pass last_error() as an argument, so errno is read before the unlink can change it.
  auto abandon = [&](const std::filesystem::path& failed, std::error_code ec) -> Expected<void, AtomicWriteFailure> {
    ::unlink(temporary.c_str());
    return fail(AtomicWriteFailure{failed, ec});
  };
  // O_CREAT applies the umask; the stored file gets exactly the mode asked for.
  if (::fchmod(fd.get(), options.mode) != 0) return abandon(temporary, last_error());
  if (!write_all(fd.get(), bytes)) return abandon(temporary, last_error());
  // The data must reach the disk before the name does, or a crash could leave the target naming
  // incomplete content.
  if (::fsync(fd.get()) != 0) return abandon(temporary, last_error());
  // Closed explicitly, so that an error reported only at close still stops the rename.
  if (!fd.close()) return abandon(temporary, last_error());
  if (options.before_rename && !options.before_rename(temporary)) {
    return abandon(temporary, std::make_error_code(std::errc::interrupted));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(target, last_error());

  // The rename itself is durable only once the folder is synced.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
    // Runs after the rename, when this write's own temporary name is already gone.
    sweep_stale_temporaries(dir.get());
  }
  return {};
}

}  // namespace qo::files

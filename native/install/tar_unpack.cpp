#include "native/install/tar_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/saturating.h"
#include "native/install/system_error.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

// What a decoder says of input that does not start as gzip data.
constexpr std::string_view kNotGzipText = "invalid gzip header";
// openat2 gives EAGAIN when a rename elsewhere races the lookup.
constexpr int kLookupRetries = 8;

struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string archive_text(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? std::string(text) : std::string("the archive could not be read");
}

std::string write_error(std::string_view shown, int error_number) {
  return fmt::format("couldn't write {} ({})", shown, system_error_text(error_number));
}

// The names of an entry path with empty and "." components dropped; none
// when the path is absolute or holds "..".
std::optional<std::vector<std::string>> entry_names(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view name = path.substr(pos, end - pos);
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") names.emplace_back(name);
    pos = end + 1;
  }
  return names;
}

// Whether a relative link target, read in the folder `depth` levels below
// the destination, stays inside the destination at every step of its text.
// Links met on the way are caught after the unpack, on the disk.
bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t pos = 0;
  while (pos <= target.size()) {
    const std::size_t end = std::min(target.find('/', pos), target.size());
    const std::string_view name = target.substr(pos, end - pos);
    if (name == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return true;
}

enum class EntryKind : std::uint8_t { File, Folder, Symlink, HardLink, Other };

// libarchive reports a contiguous file (type "7") as regular; it is unpacked as one.
EntryKind entry_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::HardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return archive_entry_symlink(entry) == nullptr ? EntryKind::File : EntryKind::Other;
    case AE_IFDIR:
      return EntryKind::Folder;
    case AE_IFLNK:
      return EntryKind::Symlink;
    default:
      return EntryKind::Other;
  }
}

bool is_link_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder `name` in `parent` without following a link, creating it
// (0777 before the umask) when asked and missing.
Expected<UniqueFd, std::string> open_child_folder(int parent, const std::string& name, bool create,
                                                  std::string_view shown) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    const int error = errno;
    if (error == ENOENT && create && attempt == 0) {
      if (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      return fail(write_error(shown, errno));
    }
    if ((error == ENOTDIR || error == ELOOP) && is_link_at(parent, name)) return fail(std::string(kTarEscapeText));
    return fail(write_error(shown, error));
  }
}

// Opens folders below the destination one name at a time. The last folder
// stays open: an archive lists a folder's entries together, so most entries
// cost no lookup at all.
class FolderWalker {
 public:
  explicit FolderWalker(int root) : root_(root) {}

  // The folder that `names` lead to (the destination for none); the
  // descriptor stays valid until the next call.
  Expected<int, std::string> open(std::span<const std::string> names, bool create, std::string_view shown) {
    if (names.empty()) return root_;
    const bool below_cached = cached_.valid() && cached_names_.size() <= names.size() &&
                              std::equal(cached_names_.begin(), cached_names_.end(), names.begin());
    if (below_cached && cached_names_.size() == names.size()) return cached_.get();
    std::size_t next = below_cached ? cached_names_.size() : 0;
    int from = below_cached ? cached_.get() : root_;
    UniqueFd current;
    for (; next < names.size(); ++next) {
      auto child = open_child_folder(from, names[next], create, shown);
      if (!child) return fail(std::move(child.error()));
      current = std::move(*child);
      from = current.get();
    }
    cached_ = std::move(current);
    cached_names_.assign(names.begin(), names.end());
    return cached_.get();
  }

 private:
  int root_;
  UniqueFd cached_;
  std::vector<std::string> cached_names_;
};

// Removes what an earlier entry of the same name left, so a new entry
// replaces it instead of being written through it. A folder stays.
bool remove_earlier(int parent, const std::string& name) { return ::unlinkat(parent, name.c_str(), 0) == 0; }

class EntryWriter {
 public:
  EntryWriter(archive* reader, int root) : reader_(reader), folders_(root), link_targets_(root) {}

  bool made_symlinks() const { return made_symlinks_; }

  Expected<void, std::string> write(archive_entry* entry, EntryKind kind, std::span<const std::string> names,
                                    std::string_view shown) {
    if (names.empty()) return {};  // the destination itself
    auto parent = folders_.open(names.first(names.size() - 1), true, shown);
    if (!parent) return fail(std::move(parent.error()));
    const std::string& name = names.back();
    switch (kind) {
      case EntryKind::Folder:
        return make_folder(*parent, name, archive_entry_perm(entry), shown);
      case EntryKind::File:
        return write_file(*parent, name, entry, shown);
      case EntryKind::Symlink:
        return make_symlink(*parent, name, archive_entry_symlink(entry), shown);
      case EntryKind::HardLink:
        return make_hard_link(*parent, name, archive_entry_hardlink(entry), shown);
      case EntryKind::Other:
        break;
    }
    return fail(std::string(kUnsafeTarText));
  }

 private:
  // The owner keeps the right to fill, update and remove the folder.
  static Expected<void, std::string> make_folder(int parent, const std::string& name, mode_t perm,
                                                 std::string_view shown) {
    if (::mkdirat(parent, name.c_str(), (perm & 0777) | S_IRWXU) == 0) return {};
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      if (S_ISLNK(st.st_mode)) return fail(std::string(kTarEscapeText));
    }
    return fail(write_error(shown, error));
  }

  Expected<void, std::string> write_file(int parent, const std::string& name, archive_entry* entry,
                                         std::string_view shown) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = archive_entry_perm(entry) & 0777;
    int fd = ::openat(parent, name.c_str(), kFlags, mode);
    if (fd < 0 && errno == EEXIST) {
      if (!remove_earlier(parent, name)) return fail(write_error(shown, errno));
      fd = ::openat(parent, name.c_str(), kFlags, mode);
    }
    if (fd < 0) return fail(write_error(shown, errno));
    UniqueFd file(fd);

    // The data written is held to the declared size that the limits counted.
    // Only a sparse entry, whose map libarchive keeps to itself, skips ahead,
    // ends early or brings more: it is refused and its file removed.
    const std::uint64_t declared = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    const auto refuse_sparse = [&]() -> Expected<void, std::string> {
      file.reset();
      ::unlinkat(parent, name.c_str(), 0);
      return fail(std::string(kUnsafeTarText));
    };
    std::uint64_t position = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(archive_text(reader_));
      if (offset < 0 || static_cast<std::uint64_t>(offset) != position || size > declared - position) {
        return refuse_sparse();
      }
      if (!write_all(fd, {static_cast<const char*>(block), size})) return fail(write_error(shown, errno));
      position += size;
    }
    if (position != declared) return refuse_sparse();
    if (archive_entry_mtime_is_set(entry)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      ::futimens(fd, times);  // a file keeps its unpack time when this fails; nothing depends on it
    }
    if (!file.close()) return fail(write_error(shown, errno));
    return {};
  }

  Expected<void, std::string> make_symlink(int parent, const std::string& name, const char* target,
                                           std::string_view shown) {
    if (::symlinkat(target, parent, name.c_str()) != 0) {
      if (errno != EEXIST || !remove_earlier(parent, name) || ::symlinkat(target, parent, name.c_str()) != 0) {
        return fail(write_error(shown, errno));
      }
    }
    made_symlinks_ = true;
    return {};
  }

  // Only a regular file is linked: a second name for a symbolic link would
  // read its relative target from another folder.
  Expected<void, std::string> make_hard_link(int parent, const std::string& name, const char* target,
                                             std::string_view shown) {
    const auto target_names = entry_names(target);
    if (!target_names || target_names->empty()) return fail(std::string(kUnsafeTarText));
    const std::span<const std::string> all(*target_names);
    auto target_parent = link_targets_.open(all.first(all.size() - 1), false, shown);
    if (!target_parent) return fail(std::move(target_parent.error()));
    const std::string& target_name = all.back();
    struct stat st {};
    if (::fstatat(*target_parent, target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(write_error(shown, errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(std::string(kUnsafeTarText));
    const auto link = [&] { return ::linkat(*target_parent, target_name.c_str(), parent, name.c_str(), 0) == 0; };
    if (!link()) {
      struct stat existing {};
      if (errno == EEXIST && ::fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
          existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        return {};  // already this file
      }
      if (errno != EEXIST || !remove_earlier(parent, name) || !link()) return fail(write_error(shown, errno));
    }
    return {};
  }

  archive* reader_;
  FolderWalker folders_;
  FolderWalker link_targets_;
  bool made_symlinks_ = false;
};

// Resolves every symbolic link under the destination on the disk, where a
// chain of links that each stay inside could still lead out together.
Expected<void, std::string> check_symlinks_stay_inside(int root, const fs::path& destination) {
  std::error_code ec;
  fs::recursive_directory_iterator it(destination, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path relative = it->path().lexically_relative(destination);
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    long fd = -1;
    for (int attempt = 0; attempt < kLookupRetries; ++attempt) {
      fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
      if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      continue;
    }
    if (errno == EXDEV) return fail(std::string(kTarEscapeText));
    // A link that leads nowhere cannot lead out either.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
    return fail(system_error_text(errno));
  }
  if (ec) return fail(system_error_text(ec));
  return {};
}

}  // namespace

Expected<UniqueFd, std::string> open_tar_archive(const fs::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  return fd;
}

Expected<void, std::string> unpack_tar_entries(const UniqueFd& archive_fd, const fs::path& destination,
                                               TarLinks links) {
  const std::unique_ptr<archive, ReaderFree> owned(archive_read_new());
  archive* reader = owned.get();
  if (reader == nullptr) return fail(system_error_text(ENOMEM));
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  if (archive_read_open_fd(reader, archive_fd.get(), kTarReadBufferBytes) != ARCHIVE_OK) {
    return fail(archive_text(reader));
  }
  UniqueFd root(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(system_error_text(errno));

  EntryWriter writer(reader, root.get());
  std::uint64_t accepted = 0;
  std::uint64_t declared = 0;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status < ARCHIVE_WARN && status != ARCHIVE_EOF) return fail(archive_text(reader));
    // libarchive also reads data that is not compressed at all.
    if (first && archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP) return fail(std::string(kNotGzipText));
    if (status == ARCHIVE_EOF) break;

    declared = sat_add(declared, static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)));
    const char* path = archive_entry_pathname(entry);
    if (!tar_entry_within_limits(accepted, declared) || path == nullptr) return fail(std::string(kUnsafeTarText));
    const auto names = entry_names(path);
    // A longer path could be written one folder at a time, but nothing could
    // remove the tree afterwards.
    if (!names || destination.native().size() + 1 + std::string_view(path).size() >= PATH_MAX) {
      return fail(std::string(kUnsafeTarText));
    }
    const EntryKind kind = entry_kind(entry);
    bool allowed = (kind == EntryKind::File || kind == EntryKind::Folder) && archive_entry_sparse_count(entry) == 0;
    if (links == TarLinks::WithinTree && !names->empty()) {
      if (kind == EntryKind::Symlink) {
        const char* target = archive_entry_symlink(entry);
        allowed = target != nullptr && link_target_stays_inside(target, names->size() - 1);
      } else if (kind == EntryKind::HardLink) {
        const auto target = entry_names(archive_entry_hardlink(entry));
        allowed = target && !target->empty();
      }
    }
    if (!allowed) return fail(std::string(kUnsafeTarText));
    ++accepted;

    std::string shown;
    for (const auto& name : *names) {
      if (!shown.empty()) shown += '/';
      shown += name;
    }
    auto written = writer.write(entry, kind, *names, shown);
    if (!written) return written;
  }
  if (writer.made_symlinks()) return check_symlinks_stay_inside(root.get(), destination);
  return {};
}

}  // namespace qo::native::install

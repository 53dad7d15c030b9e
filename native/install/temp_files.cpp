/*
 * Creates temporary files, moves them into place by rename and compares paths as text. A
 * TemporaryFile owns an open descriptor and a path, and a non-empty path is what obliges it to
 * delete the file: persist, remove and both moves empty it where that duty ends. A failed persist
 * moves the whole object into its PersistError, so the file lives on until that error is dropped
 * or given to persist_error_text.
 */
#include "native/install/temp_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "native/install/system_error.h"

namespace qo::native::install {
namespace {

struct Components {
  bool rooted = false;
  bool leading_dot = false;  // a relative path written "./..." keeps its "."
  std::vector<std::string_view> names;
  friend bool operator==(const Components&, const Components&) = default;
};

// Splits without looking at the disk. "./a//b/" gives leading_dot and the names a and b: empty
// pieces are skipped, and a "." counts when it is the first name of a relative path. The names
// point into `text`, which must outlive the result.
Components components(std::string_view text) {
  Components out;
  out.rooted = text.starts_with('/');
  bool first = true;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('/', pos), text.size());
    const std::string_view name = text.substr(pos, end - pos);
    if (!name.empty()) {
      if (name == ".") {
        if (first && !out.rooted) out.leading_dot = true;
      } else {
        out.names.push_back(name);
      }
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

TemporaryFile::TemporaryFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

// The exchange matters: a moved-from path has no promised value, and one left filled would make
// the source's destructor delete the file.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { remove(); }

void TemporaryFile::remove() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Expected<void, PersistError> TemporaryFile::persist(const std::filesystem::path& target) && {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    // Saved at once, before a later call can change errno.
    const std::error_code error(errno, std::generic_category());
    return fail(PersistError{error, std::move(*this)});
  }
  // Emptied so that the destructor doesn't unlink a name this object has given up.
  path_.clear();
  fd_.reset();
  return {};
}

Expected<TemporaryFile, std::error_code> create_temporary_file(const std::filesystem::path& folder) {
  // mkostemp replaces the six X letters in place, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern = (folder / ".tmpXXXXXX").native();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  return TemporaryFile(UniqueFd(fd), std::filesystem::path(std::move(pattern)));
}

std::string PersistError::text() const {
  return "failed to persist temporary file: " + system_error_text(error);
}

std::string persist_error_text(PersistError&& failure) {
  std::string text = failure.text();
  // Takes the file over so that it is closed and deleted on return.
  TemporaryFile discarded = std::move(failure.file);
  return text;
}

Expected<void, std::string> swap_in_temporary_file(const std::filesystem::path& current,
                                                   const std::filesystem::path& aside, TemporaryFile temporary,
                                                   const std::filesystem::path& final_path) {
  // On this early return `temporary`, held by value, deletes its file.
  if (::rename(current.c_str(), aside.c_str()) != 0) return fail(system_error_text(errno));
  auto moved = std::move(temporary).persist(final_path);
  if (!moved) return fail(persist_error_text(std::move(moved.error())));
  return {};
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

std::string removal_error_text(std::string_view name, const std::error_code& error) {
  return fmt::format("Could not remove {} ({})", name, system_error_text(error));
}

std::string install_cancelled_text(std::string text) {
  if (text == "cancelled") return "install cancelled";
  return text;
}

bool has_temporary_form(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomLetters = 6;
  if (name.size() != prefix.size() + kRandomLetters || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), is_ascii_alnum);
}

}  // namespace qo::native::install

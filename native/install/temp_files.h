// Temporary files of the install pipeline: an owned temporary file that is
// deleted unless it is moved into place, the swap of a temporary file over a
// path whose old file is kept aside, and the small texts and path test the
// staged install, rollback and uninstall share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace qo::native::install {

struct PersistError;

// An open temporary file and its path. Dropping it closes and deletes the
// file; `persist` moves it into place instead. Moved, never copied.
class TemporaryFile {
 public:
  // Takes over a file the caller has just created (exclusively) at `path`.
  TemporaryFile(UniqueFd fd, std::filesystem::path path);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Renames the file to `target`, replacing what is there, and closes it. On
  // failure the file comes back inside the error, still to be deleted.
  Expected<void, PersistError> persist(const std::filesystem::path& target) &&;

 private:
  void remove();

  UniqueFd fd_;
  std::filesystem::path path_;  // empty once persisted or moved from
};

// Creates a new file ".tmp" followed by six random characters in `folder`,
// exclusively and private to the user (0600), open for writing.
Expected<TemporaryFile, std::error_code> create_temporary_file(const std::filesystem::path& folder);

// A failed move of a temporary file: the system error and the file itself.
struct PersistError {
  std::error_code error;
  TemporaryFile file;

  // "failed to persist temporary file: " and the system error text.
  std::string text() const;
};

// Deletes the temporary file of a failed move and returns the error's text.
std::string persist_error_text(PersistError&& failure);

// Renames `current` to `aside`, then moves `temporary` to `final_path`,
// replacing whatever is there. A failed first rename gives the system error
// text alone; a failed move gives `persist_error_text`. The temporary file is
// deleted on failure and closed on success. Restoring `aside` after a later
// failure is the caller's business.
Expected<void, std::string> swap_in_temporary_file(const std::filesystem::path& current,
                                                   const std::filesystem::path& aside, TemporaryFile temporary,
                                                   const std::filesystem::path& final_path);

// True when the two paths are equal component by component: repeated
// separators, "." after the first component and a trailing separator do not
// matter. Nothing is looked up on disk, so "a/../b" is not "b".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// "Could not remove {name} ({system error text})".
std::string removal_error_text(std::string_view name, const std::error_code& error);

// The text "cancelled" becomes "install cancelled"; any other text is kept.
std::string install_cancelled_text(std::string text);

// Whether `name` is `prefix` followed by exactly six letters or digits, as
// the system's temporary-name facility completes a name.
bool has_temporary_form(std::string_view name, std::string_view prefix);

}  // namespace qo::native::install

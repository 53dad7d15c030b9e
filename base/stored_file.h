// Stored files: the one atomic writer and the one size-limited reader of the
// system. Both programs write the same files, so a write never exposes a
// half-written file and never uses a fixed temporary name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.h"

namespace qo::files {

struct ReadError {
  enum class Kind : std::uint8_t {
    NotFound,    // nothing at the path
    Link,        // a symbolic link (never followed)
    NotRegular,  // a folder, device, socket or pipe
    TooLarge,    // more bytes than the limit
    Io,          // any other failure; `code` says which
  };
  Kind kind;
  std::error_code code;
};

// Reads a regular file of at most `limit` bytes. The file is opened without
// following a link and at most limit + 1 bytes are read, so a huge or growing
// file costs no more than the limit.
Expected<std::string, ReadError> read_file_limited(const std::filesystem::path& path, std::size_t limit);
// The same rules for a file the caller opened itself (beneath a folder, say):
// it must be regular, and at most limit + 1 bytes are read from `fd`.
Expected<std::string, ReadError> read_open_file_limited(int fd, std::size_t limit);

struct AtomicWriteOptions {
  mode_t mode = 0644;
  // For tests: called after the temporary sibling is written and synced and
  // before the rename; returning false abandons the write as a crash would
  // between the two steps.
  std::function<bool(const std::filesystem::path& temporary)> before_rename;
};

// Replaces `target` with `bytes`: a unique temporary sibling is created,
// written, flushed and fsynced, then renamed over the target in one step and
// the folder synced. On any failure the old file is untouched and the
// temporary sibling removed. Temporary siblings that crashed writers left in
// the folder are removed once they are a day old.
Expected<void, std::error_code> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                               const AtomicWriteOptions& options = {});

// Where a write of `atomic_replace_reporting_path` failed: the temporary
// sibling while it is created, written and synced, the target for the rename.
struct AtomicWriteFailure {
  std::filesystem::path path;
  std::error_code code;
};

// `atomic_replace`, for callers whose messages name the file that failed.
Expected<void, AtomicWriteFailure> atomic_replace_reporting_path(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options = {});

}  // namespace qo::files

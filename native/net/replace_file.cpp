/*
 * Makes the parent folder of a path, then passes the bytes to the atomic writer, and turns a
 * failure of either step into one line of text.
 */
#include "native/net/replace_file.h"

#include <fmt/format.h>

#include "base/stored_file.h"
#include "base/system_error.h"

namespace qo::native {

Expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  // A bare name would land in whatever folder the program runs in.
  const std::filesystem::path folder = path.parent_path();
  // The second test refuses a bare root such as "/", whose parent path is itself and so not empty.
  if (folder.empty() || !path.has_relative_path()) return fail(std::string("no parent folder"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format("couldn't create {} ({})", folder.string(), system_error_text(ec)));
  bool written = false;
  files::AtomicWriteOptions options;
  // Records how far the writer got: a failure before this hook reads "couldn't write", a later one
  // "couldn't replace".
  options.before_rename = [&](const std::filesystem::path&) {
    written = true;
    return true;
  };
  if (auto done = files::atomic_replace(path, bytes, options); !done) {
    return fail(fmt::format("couldn't {} {} ({})", written ? "replace" : "write", path.string(),
                            system_error_text(done.error())));
  }
  return {};
}

}  // namespace qo::native

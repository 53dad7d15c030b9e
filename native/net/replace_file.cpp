#include "native/net/replace_file.h"

#include <fmt/format.h>

#include "base/stored_file.h"

namespace qo::native {

Expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("couldn't create {} ({})", folder.string(), ec.message()));
  }
  bool written = false;
  files::AtomicWriteOptions options;
  options.before_rename = [&](const std::filesystem::path&) {
    written = true;
    return true;
  };
  if (auto done = files::atomic_replace(path, bytes, options); !done) {
    return fail(fmt::format("couldn't {} {} ({})", written ? "replace" : "write", path.string(),
                            done.error().message()));
  }
  return {};
}

}  // namespace qo::native

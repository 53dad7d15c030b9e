// Writing a stored file of the launcher: the parent folder is made when
// missing and the file is replaced in one step through the shared atomic
// writer, so readers and the other program see the old or the new file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::native {

// Fails with "couldn't create {folder} ({reason})", "couldn't write {path}
// ({reason})" or "couldn't replace {path} ({reason})"; the file at `path` is
// then untouched.
Expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qo::native

// The one seam for the fixed system paths the install pipeline reads
// ("/.flatpak-info" and the like): they are looked up under a root that is
// "/" in the programs and a test's own folder in tests.
#pragma once

#include <filesystem>
#include <string_view>

namespace qo::native::install {

// `absolute_path` (which begins with "/") under the current root.
std::filesystem::path system_path(std::string_view absolute_path);

// Makes `root` the root for the whole process and returns the one before;
// for tests, which put the old one back.
std::filesystem::path set_system_root(std::filesystem::path root);

}  // namespace qo::native::install

// The one seam for the fixed system paths the install pipeline reads
// ("/.flatpak-info" and the like): they are looked up under a root that is
// "/" in the programs and a test's own folder in tests. The folders that
// programs run as root are taken from have a seam of their own.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qo::native::install {

// `absolute_path` (which begins with "/") under the current root.
std::filesystem::path system_path(std::string_view absolute_path);

// Makes `root` the root for the whole process and returns the one before;
// for tests, which put the old one back.
std::filesystem::path set_system_root(std::filesystem::path root);

// The only folders a program run as root (pkexec and the package tools) is
// taken from, in this order; never the PATH, which the user controls.
inline constexpr std::array<std::string_view, 4> kSystemToolFolders = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};

// The absolute path, links resolved, of the program `name` (one file name)
// in the first system tool folder that holds it as a regular file, when that
// folder, the file and the folder the file is really in are all owned by
// root and writable by nobody else. None otherwise.
std::optional<std::filesystem::path> find_system_tool(std::string_view name);

// Makes `folders` the system tool folders for the whole process and returns
// the ones before; for tests, which put the old ones back.
std::vector<std::filesystem::path> set_system_tool_folders(std::vector<std::filesystem::path> folders);

}  // namespace qo::native::install

// Helpers for tests that start child processes.
#pragma once

#include <filesystem>
#include <string_view>

namespace qo::testing {

// True when this process has no child left, running or zombie.
bool no_children_left();

// Writes an executable "/bin/sh" script holding `body` to `path`.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace qo::testing

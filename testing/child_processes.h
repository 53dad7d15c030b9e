// Helpers for tests that start child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace qo::testing {

// True when this process has no child left, running or zombie.
bool no_children_left();

// Waits up to `timeout` until this process has no child left, checking
// without reaping any, so only the code under test can have reaped them.
bool children_reaped_within(std::chrono::milliseconds timeout);

// Writes an executable "/bin/sh" script holding `body` to `path`.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace qo::testing

// The one seam through which the network layer reads environment variables,
// so tests hand in their own values instead of changing the process's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qo::native {

// "1" admits unsigned channel and repository documents and plain-http
// loopback sources, for tests and development.
inline constexpr std::string_view kAllowUnsignedVariable = "QOLAUNCHER_ALLOW_UNSIGNED";

// The value of a variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
std::optional<std::string> process_environment(const char* name);

}  // namespace qo::native

// The one seam through which the network layer reads environment variables,
// so tests hand in their own values instead of changing the process's.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qo::native {

// The value of a variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
std::optional<std::string> process_environment(const char* name);

}  // namespace qo::native

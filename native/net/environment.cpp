/*
 * Copies a variable's value out of the process environment, keeping unset distinct from empty.
 */
#include "native/net/environment.h"

#include <cstdlib>

namespace qo::native {

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace qo::native

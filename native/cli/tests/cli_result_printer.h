// Readable test failures for the companion's text results; gtest finds the
// printer by argument-dependent lookup through `CliFailure`. Every test
// source that prints a `CliResult<std::string>` must include this header, so
// that all of them instantiate the same printer.
#pragma once

#include <ostream>
#include <string>

#include "native/cli/failure.h"

namespace qo::cli {

inline void PrintTo(const CliResult<std::string>& result, std::ostream* out) {
  if (result) {
    *out << "success \"" << *result << "\"";
  } else {
    *out << "failure code " << int{result.error().code} << ": \"" << result.error().message << "\"";
  }
}

}  // namespace qo::cli

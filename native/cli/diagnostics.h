// The companion's answers that need no backend: its usage and version lines
// and the diagnostics. Each prints its result itself; a failure is an error
// text, which the entry classifies into an exit code.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::cli {

struct DiagnosticOptions {
  std::FILE* out = stdout;
};

// Runs the diagnostic that the first of `arguments` names (no arguments: the
// usage text) and prints its output with a line feed on `options.out`.
// `allow_unsigned` is the unsigned-channel flag after the entry's gate.
// Output that cannot be written is an error text too.
Expected<void, std::string> run_diagnostic(std::span<const std::string> arguments, bool allow_unsigned,
                                           const DiagnosticOptions& options = {});

}  // namespace qo::cli

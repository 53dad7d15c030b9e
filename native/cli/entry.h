// The companion's main routine: takes the command line, answers help and
// version without touching any file, otherwise opens the companion's own log,
// hands a command word to the command engine and a diagnostic word to the
// diagnostics, applies the unsigned-channel gate, logs how the run ended,
// prints the output or the failure and answers the exit status.
#pragma once

#include <cstdio>

#include "native/cli/engine.h"

namespace qo::cli {

inline constexpr std::string_view kCliProgramName = "qolauncher-cli";

struct CliRunOptions {
  // The engine's seams; their environment is also the gate's and the log's.
  // Its progress lines go to `err`.
  CliEngineOptions engine;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// One run over the process arguments (`argv[0]` is the program): 0 on
// success, else the failure's code, 2 to 9. Output that cannot be written
// is code 6, never a success; SIGPIPE is ignored from the start so a reader
// that went away shows as a failed write. Installs the built-in brand
// profile, so it runs once per process; the caller ends the process with
// `exit_process`.
int run_cli(int argc, const char* const* argv, const CliRunOptions& options = {});

}  // namespace qo::cli

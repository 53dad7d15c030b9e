#include "native/cli/diagnostics.h"

#include "core/qo_version.h"
#include "native/cli/arguments.h"
#include "native/cli/failure.h"

namespace qo::cli {

namespace {

Expected<void, std::string> print(std::FILE* out, std::string_view text) {
  if (auto printed = print_line(out, text); !printed) return fail(std::move(printed.error().message));
  return {};
}

}  // namespace

// Usage and version only, until the diagnostics of this computer and of
// channel indexes are built; those words answer that they are not built.
Expected<void, std::string> run_diagnostic(std::span<const std::string> arguments, bool,
                                           const DiagnosticOptions& options) {
  if (arguments.empty()) return print(options.out, kUsageText);
  const std::string& word = arguments.front();
  if (word == "-h" || word == "--help" || word == "help") return print(options.out, kUsageText);
  if (word == "-V" || word == "--version") return print(options.out, core::about_version_line("qolauncher-cli"));
  if (word == "machine" || word == "fit-index" || word == "inspect-index" || word == "qovault-live") {
    return fail("The " + word + " diagnostic is not part of this build");
  }
  return fail(std::string(kUnknownCommandText));
}

}  // namespace qo::cli

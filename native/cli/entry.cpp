/*
 * Turns one command line into one exit status. `run_cli` first fills closed standard descriptors,
 * then calls `run_once` inside a catch-all. `run_once` installs the brand profile, collects the
 * arguments and answers help and version before a log exists; other words get a log and go to
 * `logged_run`, which picks the command engine or a diagnostic. Failures travel back as
 * `CliResult` values, and `RunEnd` alone prints them, logs them when a log is open and yields the
 * code. Only a caught exception goes round it.
 */
#include "native/cli/entry.h"

#include <fcntl.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/log.h"
#include "base/scoped_workers.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/cli/arguments.h"
#include "native/cli/cli_log.h"
#include "native/cli/diagnostics.h"
#include "native/cli/failure.h"

namespace qo::cli {

namespace {

// Looked up only after `match_command_word` has turned the word down, so a command word would win
// over an equal entry here.
constexpr std::string_view kDiagnosticWords[] = {"machine", "fit-index", "qovault-live", "inspect-index"};
// Compared with the first argument only: "--help" after a command word is left to that command's
// parser.
constexpr std::string_view kHelpAndVersionWords[] = {"-V", "--version", "-h", "--help", "help"};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A raw scan for help and diagnostic words, which `parse_cli_arguments` never sees. Only the exact
// spelling counts, at any position, so "--allow-unsigned=1" does not.
bool any_allow_unsigned(std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), "--allow-unsigned") != arguments.end();
}

// The refused profile as the internal error shows it: its apps, details,
// screenshots, features and icons.
std::string describe_profile(const core::BrandProfile& profile) {
  std::vector<std::string> apps, details, screenshots, features, icons;
  for (const core::ProfileProduct& p : profile.products) apps.push_back(fmt::format("{} \"{}\"", p.id, p.name));
  for (const core::ProductNote& note : profile.notes) {
    details.push_back(fmt::format("{}: {} ({})", note.id, note.category, note.availability));
    for (const core::NoteScreenshot& s : note.screenshot_list)
      screenshots.push_back(fmt::format("{}/{}", note.id, s.name));
    for (const core::NoteFeature& f : note.extra_list) features.push_back(fmt::format("{}: {}", note.id, f.title));
  }
  for (const core::ProfileIcon& icon : profile.icons) icons.push_back(fmt::format("{} {}", icon.id, icon.uri));
  return fmt::format("BrandProfile {{ apps: [{}], details: [{}], screenshots: [{}], features: [{}], icons: [{}] }}",
                     fmt::join(apps, ", "), fmt::join(details, ", "), fmt::join(screenshots, ", "),
                     fmt::join(features, ", "), fmt::join(icons, ", "));
}

// How a run ends. A command's output is printed here; a diagnostic printed
// its own. With `logged`, the end goes into the log before the failure text
// is printed.
class RunEnd {
 public:
  RunEnd(const CliRunOptions& options, bool logged) : options_(options), logged_(logged) {}

  int success(const std::optional<std::string>& output) const {
    if (output) {
      // A failed write turns a finished command into a failure with code 6, and the success line
      // is then not logged. An empty string still prints a line feed; a missing output prints
      // nothing.
      if (auto printed = print_line(options_.out, *output); !printed) return failure(printed.error());
    }
    if (logged_) log::info(kCliProgramLogTarget, "qolauncher-cli finished: success");
    return 0;
  }

  int failure(const CliFailure& failed) const {
    if (logged_) {
      log::warn(kCliProgramLogTarget, "qolauncher-cli finished with exit code {}: {}", failed.code, failed.message);
    }
    // The code already tells the failure when its text cannot be shown too.
    if (auto printed = print_line(options_.err, failed.message); !printed && logged_) {
      log::warn(kCliProgramLogTarget, "qolauncher-cli could not print its failure: {}", printed.error().message);
    }
    return failed.code;
  }

  // Ends a run directly from a result. A `CliResult<void>` holds no value to read, so the choice
  // must be made at compile time.
  template <class T>
  int of(const CliResult<T>& result) const {
    if (!result) return failure(result.error());
    if constexpr (std::is_same_v<T, std::string>) {
      return success(*result);
    } else {
      return success(std::nullopt);
    }
  }

 private:
  // Held by reference: the options must outlive this object.
  const CliRunOptions& options_;
  bool logged_;
};

// The diagnostic writes its output to `options.out` itself, so only its error text comes back,
// still without an exit code; the classifier supplies one.
CliResult<void> diagnose(std::span<const std::string> arguments, bool allow_unsigned, const CliRunOptions& options) {
  auto diagnosed = run_diagnostic(arguments, allow_unsigned, DiagnosticOptions{.out = options.out, .live_source = std::nullopt});
  if (!diagnosed) return fail(classify_diagnostic_error(diagnosed.error()));
  return {};
}

// Steps of a run with its log open.
CliResult<std::optional<std::string>> logged_run(const std::vector<std::string>& arguments,
                                                 const CliRunOptions& options) {
  const native::EnvLookup& env = options.engine.sources.env;
  // Needs a non-empty list; `run_once` answers the empty one before it gets here.
  const std::string& word = arguments.front();
  if (match_command_word(word)) {
    // Parsing comes before the gate because the gate needs the parsed option; a malformed command
    // therefore reports the parser's failure even when the gate would refuse too.
    auto invocation = parse_cli_arguments(arguments);
    if (!invocation) return fail(std::move(invocation.error()));
    if (auto gate = check_unsigned_gate(invocation->allow_unsigned, env, options.err); !gate) {
      return fail(std::move(gate.error()));
    }
    if (invocation->dry_run) log::info(kCliProgramLogTarget, "dry run: stops before any installer");
    // The options are const, so a copy takes the new stream. Whatever `progress` the caller had
    // set in the engine options is replaced by `err`.
    CliEngineOptions engine = options.engine;
    engine.progress = options.err;
    auto output = run_cli_command(*invocation, engine);
    if (!output) return fail(std::move(output.error()));
    return std::optional<std::string>(*std::move(output));
  }
  const bool allow_unsigned = any_allow_unsigned(arguments);
  // The gate comes before the word is judged: an unknown word with "--allow-unsigned" but no
  // variable ends with code 5, not 2.
  if (auto gate = check_unsigned_gate(allow_unsigned, env, options.err); !gate) return fail(std::move(gate.error()));
  if (!is_one_of(word, kDiagnosticWords)) return fail(CliFailure{std::string(kUnknownCommandText), kExitUsage});
  if (auto diagnosed = diagnose(arguments, allow_unsigned, options); !diagnosed) {
    return fail(std::move(diagnosed.error()));
  }
  return std::optional<std::string>();
}

// A standard stream the caller closed is held by a read-only null device, so
// the first file the run opens (its log) never takes its number and writes
// to the stream fail as they would on the closed one.
void reserve_standard_descriptors() {
  // `open` returns the lowest free number, so going upwards makes each null device land on the
  // very descriptor found closed. With 0 and 2 closed, the first open yields 0 and the second 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)::open("/dev/null", O_RDONLY);
  }
}

int run_once(int argc, const char* const* argv, const CliRunOptions& options) {
  // A reader that went away must show as a failed write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  const RunEnd unlogged(options, false);

  // The error carries the refused profile, which goes into the internal error in detail, while the
  // user sees only the short text and code 6.
  if (auto installed = core::install_brand_profile(core::BUILTIN_BRAND_PROFILE); !installed) {
    log::internal_error(kCliProgramLogTarget, "catalog installed once " + describe_profile(*installed.error()));
    return unlogged.failure(CliFailure{"catalog installed once", kExitOperationFailed});
  }

  auto collected = collect_cli_arguments(argc, argv);
  if (!collected) return unlogged.failure(collected.error());
  const std::vector<std::string>& arguments = *collected;
  const native::EnvLookup& env = options.engine.sources.env;

  if (arguments.empty() || is_one_of(arguments.front(), kHelpAndVersionWords)) {
    const bool allow_unsigned = !arguments.empty() && any_allow_unsigned(arguments);
    // Help and version pass the gate too: "--help" with the variable set to "1" but without the
    // option ends with code 5.
    if (auto gate = check_unsigned_gate(allow_unsigned, env, options.err); !gate) return unlogged.failure(gate.error());
    return unlogged.of(diagnose(arguments, allow_unsigned, options));
  }

  // A missing log path does not stop the run; the start line just leaves it out.
  const std::optional<std::filesystem::path> log_file = open_cli_log(env);
  log::info(kCliProgramLogTarget, "{} started: {}{}", core::about_version_line(kCliProgramName),
            fmt::join(arguments, " "), log_file ? fmt::format(" (log {})", log_file->string()) : std::string());
  const RunEnd logged(options, true);
  auto result = logged_run(arguments, options);
  if (!result) return logged.failure(result.error());
  return logged.success(*result);
}

}  // namespace

int run_cli(int argc, const char* const* argv, const CliRunOptions& options) {
  // Must come before anything that opens a file, or that file could take the number of a closed
  // stream.
  reserve_standard_descriptors();
  try {
    return run_once(argc, argv, options);
  } catch (...) {
    // Nothing of ours throws; a library that does still gets a documented end.
    const std::string what = qo::detail::describe_current_exception();
    // Logged before printing, because the print may fail and its result is dropped; the code is 6
    // either way.
    log::internal_error(kCliProgramLogTarget, what);
    (void)print_line(options.err, "internal error: " + what);
    return kExitOperationFailed;
  }
}

}  // namespace qo::cli

#include "native/cli/diagnostics.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/backend/machine_report.h"
#include "native/channels/state.h"
#include "native/cli/arguments.h"
#include "native/cli/failure.h"
#include "native/cli/index_diagnostics.h"
#include "native/cli/output.h"
#include "native/install/system_error.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::cli {

namespace {

using DiagnosticResult = Expected<void, std::string>;

constexpr int kIndent = 2;
constexpr std::string_view kProgramName = "qolauncher-cli";

DiagnosticResult print(std::FILE* out, std::string_view text) {
  auto printed = print_line(out, text);
  if (!printed) return fail(std::move(printed.error().message));
  return {};
}

DiagnosticResult print_result(std::FILE* out, Expected<std::string, std::string> result) {
  if (!result) return fail(std::move(result.error()));
  return print(out, *result);
}

// A file named on the command line, whole, as long as it is a regular file
// within `limit` bytes: a pipe or a device is refused instead of read for
// ever. Links the user gave are followed; the reader itself follows none.
Expected<std::string, std::string> read_argument_file(const std::string& path, std::size_t limit) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(native::install::system_error_text(ec));
  auto bytes = files::read_file_limited(resolved, limit);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case files::ReadError::Kind::NotRegular: return fail(std::string(kNotRegularFileText));
    // The index loader's own refusal of a document over its limit.
    case files::ReadError::Kind::TooLarge: return fail(format_index_error_both_languages(feed::FeedError::TooLarge));
    case files::ReadError::Kind::NotFound:
    case files::ReadError::Kind::Link:
    case files::ReadError::Kind::Io: break;
  }
  return fail(native::install::system_error_text(bytes.error().code));
}

DiagnosticResult fit_index(std::span<const std::string> arguments, bool allow_unsigned, std::FILE* out) {
  if (arguments.size() < 2) return fail(std::string(kFitIndexUsageText));
  if (arguments.size() < 3) return fail(std::string(kProductIdRequiredText));
  if (arguments.size() < 4) return fail(std::string(kManifestRootRequiredText));
  auto index = read_argument_file(arguments[1], feed::kMaxChannelIndexBytes);
  if (!index) return fail(std::move(index.error()));
  return print_result(out, run_fit_index(*index, arguments[2], arguments[3], allow_unsigned));
}

DiagnosticResult inspect_index(std::span<const std::string> arguments, bool allow_unsigned, std::FILE* out) {
  if (arguments.size() < 2) return fail(std::string(kInspectIndexUsageText));
  auto index = read_argument_file(arguments[1], feed::kMaxChannelIndexBytes);
  if (!index) return fail(std::move(index.error()));
  // An option in that place ("--allow-unsigned") is not a signature file.
  std::optional<std::string> signature;
  if (arguments.size() > 2 && !arguments[2].starts_with("--")) {
    auto bytes = read_argument_file(arguments[2], feed::kMaxSignatureBytes);
    if (!bytes) return fail(std::move(bytes.error()));
    signature = std::move(*bytes);
  }
  std::optional<std::string_view> signature_view;
  if (signature) signature_view = *signature;
  return print_result(out, run_inspect_index(*index, signature_view, allow_unsigned));
}

}  // namespace

Expected<std::string, std::string> write_machine_diagnostic() {
  auto report = native::backend::machine_report_json(native::cached_system_profile(), kIndent);
  if (!report) return fail(std::string(kMachineReportNotUtf8Text));
  return std::move(*report);
}

Expected<void, std::string> run_diagnostic(std::span<const std::string> arguments, bool allow_unsigned,
                                           const DiagnosticOptions& options) {
  if (arguments.empty()) return print(options.out, kUsageText);
  const std::string& word = arguments[0];
  if (word == "-h" || word == "--help" || word == "help") return print(options.out, kUsageText);
  if (word == "-V" || word == "--version") return print(options.out, core::about_version_line(kProgramName));
  if (word == "machine") return print_result(options.out, write_machine_diagnostic());
  if (word == "fit-index") return fit_index(arguments, allow_unsigned, options.out);
  if (word == "inspect-index") return inspect_index(arguments, allow_unsigned, options.out);
  if (word == "qovault-live") {
    const std::string_view platform = arguments.size() > 1 ? std::string_view(arguments[1]) : kDefaultLivePlatform;
    const LiveCatalogSource source = options.live_source ? *options.live_source : builtin_live_catalog_source();
    return print_result(options.out, run_live_catalog_probe(platform, source));
  }
  return fail(std::string(kUnknownCommandText));
}

}  // namespace qo::cli

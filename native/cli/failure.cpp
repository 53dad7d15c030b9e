/*
 * Gives error texts their exit codes, decides the unsigned gate and writes output lines.
 * Classification reads nothing but the text: the value and diagnostic classifiers prepare or
 * filter it and hand it to `classify_error_message`, which tests for trust, then for an open app,
 * and otherwise settles on 6. The gate is a silent rule, `unsigned_gate`, inside a wrapper that
 * prints the warning through `print_line`.
 */
#include "native/cli/failure.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "base/ascii.h"
#include "native/cli/diagnostics.h"
#include "native/install/system_error.h"
#include "qo-launcher-feed/feed_error.h"

namespace qo::cli {

namespace {

// The channel-index refusals whose texts, in either language, mean that trust
// was refused; the texts themselves live with the feed errors.
constexpr std::array<feed::FeedError, 4> kTrustErrors = {feed::FeedError::Unsigned, feed::FeedError::BadSignature,
                                                         feed::FeedError::Expired, feed::FeedError::FutureDated};
// Searched as parts of the lower-cased text, so entries must be lower case; "trust" also matches
// "Untrusted".
constexpr std::array<std::string_view, 5> kTrustWords = {"unsigned", "signature", "trust", "not authorized",
                                                         "not authenticated"};

bool is_trust_text(std::string_view text) {
  for (const feed::FeedError error : kTrustErrors) {
    for (const std::string_view language : {std::string_view("en"), std::string_view("ar")}) {
      const std::string_view known = feed::feed_error_message(error, language);
      // An empty text would be found in any string and turn unrelated failures into code 5, so it
      // is passed over.
      if (!known.empty() && text.find(known) != std::string_view::npos) return true;
    }
  }
  const std::string lower = ascii_lower(text);
  for (const std::string_view word : kTrustWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool detect_app_open_message(std::string_view text) {
  constexpr std::string_view kSkipped = "Skipped while open: ";
  // The prefix is itself 20 bytes long, so it counts even with no app name after it.
  if (text.size() >= 20 && text.starts_with(kSkipped)) return true;
  return text.find(" is open. Close ") != std::string_view::npos &&
         text.find("updates completed;") == std::string_view::npos;
}

CliFailure classify_error_message(std::string_view text) {
  std::uint8_t code = kExitOperationFailed;
  // Trust is tested first: a text that names a bad signature and also says an app is open gets 5,
  // not 8.
  if (is_trust_text(text)) {
    code = kExitTrustRefused;
  } else if (detect_app_open_message(text)) {
    code = kExitAppOpen;
  }
  return CliFailure{std::string(text), code};
}

CliFailure classify_error_value(std::string_view error_text, std::size_t line, std::size_t column) {
  if (line == 0) return classify_error_message(error_text);
  return classify_error_message(fmt::format("{} at line {} column {}", error_text, line, column));
}

CliFailure classify_diagnostic_error(std::string_view text) {
  // The usage texts name "--allow-unsigned", which reads as a trust word.
  for (const std::string_view usage :
       {kFitIndexUsageText, kInspectIndexUsageText, kProductIdRequiredText, kManifestRootRequiredText}) {
    // The whole text must match; a usage text inside a longer message goes on to the general
    // rules.
    if (text == usage) return CliFailure{std::string(text), kExitUsage};
  }
  return classify_error_message(text);
}

CliResult<bool> unsigned_gate(bool allow_unsigned, const native::EnvLookup& env) {
  const std::optional<std::string> value = env(std::string(native::kAllowUnsignedVariable).c_str());
  // Other values, such as "true" or an empty string, count as not set.
  const bool variable_set = value && *value == "1";
  if (variable_set && !allow_unsigned) return fail(CliFailure{std::string(kGateNeedsFlagText), kExitTrustRefused});
  if (allow_unsigned && !variable_set) {
    return fail(CliFailure{std::string(kGateNeedsVariableText), kExitTrustRefused});
  }
  // Both sides agree by now, so this one value speaks for the variable and the option.
  return variable_set;
}

CliResult<void> check_unsigned_gate(bool allow_unsigned, const native::EnvLookup& env, std::FILE* warnings) {
  auto admitted = unsigned_gate(allow_unsigned, env);
  if (!admitted) return fail(std::move(admitted.error()));
  // If the warning cannot be written the gate fails, so the run does not go on unwarned.
  if (*admitted) return print_line(warnings, kUnsignedChannelWarning);
  return {};
}

CliResult<void> print_line(std::FILE* stream, std::string_view text) {
  // Cleared so that an old error is not reported for this write; if the failure sets none, EIO
  // stands in.
  errno = 0;
  // The flush belongs to the test: a short text may sit in the buffer, and a closed pipe shows
  // only when it is flushed.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                       std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
  if (written) return {};
  const int error = errno != 0 ? errno : EIO;
  std::clearerr(stream);
  return fail(CliFailure{fmt::format("Could not write the output ({})", native::install::system_error_text(error)),
                         kExitOperationFailed});
}

}  // namespace qo::cli

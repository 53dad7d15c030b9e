// How a companion run fails: one `CliFailure` whose code becomes the exit
// status, the classifiers that give an error text its code, and the gate that
// admits an unsigned test channel only when both the variable and the option
// ask for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/net/environment.h"

namespace qo::cli {

// The exit codes; 0 is success, and the companion never ends with 1.
inline constexpr std::uint8_t kExitUsage = 2;
inline constexpr std::uint8_t kExitUnknownProduct = 3;
inline constexpr std::uint8_t kExitNotInstalled = 4;
inline constexpr std::uint8_t kExitTrustRefused = 5;
inline constexpr std::uint8_t kExitOperationFailed = 6;
inline constexpr std::uint8_t kExitTimeout = 7;
inline constexpr std::uint8_t kExitAppOpen = 8;
inline constexpr std::uint8_t kExitNotOffered = 9;

// The one failure of a run. The message is printed unchanged; it may span
// several lines.
struct CliFailure {
  std::string message;
  std::uint8_t code = kExitOperationFailed;  // 2 to 9
  friend bool operator==(const CliFailure&, const CliFailure&) = default;
};

template <class T>
using CliResult = Expected<T, CliFailure>;

inline constexpr std::string_view kGateNeedsFlagText =
    "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag";
inline constexpr std::string_view kGateNeedsVariableText = "--allow-unsigned requires QOLAUNCHER_ALLOW_UNSIGNED=1";
inline constexpr std::string_view kUnsignedChannelWarning =
    "WARNING: Unsigned test channel — local testing only. Payload size and SHA-256 are still verified. An invalid "
    "supplied signature is always refused.";

// True when the text says an app is open: it begins with "Skipped while open: "
// (and is at least 20 bytes), or it holds " is open. Close " but not
// "updates completed;" (a batch summary that only mentions an open app).
bool detect_app_open_message(std::string_view text);

// The failure an error text stands for, the message unchanged: 5 for a trust
// refusal (the exact English or Arabic text of the four signature and date
// errors of the channel index, or one of the trust words in any ASCII letter
// case), 8 for an app that is open, 6 for anything else.
CliFailure classify_error_message(std::string_view text);
// A JSON reader or writer error: its text, then " at line {} column {}" when
// `line` is not 0, classified as above.
CliFailure classify_error_value(std::string_view error_text, std::size_t line, std::size_t column);
// A diagnostic's error text: a usage error (code 2) for the usage texts of
// `fit-index` and `inspect-index`, otherwise classified as above.
CliFailure classify_diagnostic_error(std::string_view text);

// The gate's rule, printing nothing: true when the unsigned test channel is
// admitted (QOLAUNCHER_ALLOW_UNSIGNED exactly "1" and "--allow-unsigned"
// given), false when neither is given, code 5 when only one of them is.
CliResult<bool> unsigned_gate(bool allow_unsigned, const native::EnvLookup& env = native::process_environment);

// The gate as the entry applies it: the rule, and the warning line on
// `warnings` when the test channel is admitted (code 6 when it cannot be written).
CliResult<void> check_unsigned_gate(bool allow_unsigned, const native::EnvLookup& env = native::process_environment,
                                    std::FILE* warnings = stderr);

// Writes `text` and a line feed to `stream` and flushes it. Output that cannot
// be written (a reader that went away, with SIGPIPE ignored) is code 6, never
// a success.
CliResult<void> print_line(std::FILE* stream, std::string_view text);

}  // namespace qo::cli

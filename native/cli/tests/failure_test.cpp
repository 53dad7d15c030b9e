/*
 * Checks how the command line tool turns an error text into an exit code, when it admits an
 * unsigned test channel, and what becomes of a line that cannot be written. The classifiers go by
 * the text: trust comes first, then an open app, and the rest gets the operation code. The gate
 * takes the flag and an environment lookup passed in as a function, so the cases leave the real
 * environment alone. The gate's warning and ordinary output end in the same code, 6, when the
 * stream refuses them.
 */
#include "native/cli/failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qo-launcher-feed/feed_error.h"

namespace qo::cli {
namespace {

std::string feed_text(feed::FeedError error, const char* language) {
  return std::string(feed::feed_error_message(error, language));
}

TEST(CliFailures, ClassifiesErrorTextsByTheFirstRuleThatHolds) {
  using feed::FeedError;
  std::string altered = feed_text(FeedError::Expired, "ar");
  // erase counts bytes, not letters. Losing two is enough to break the exact match, so the text
  // falls through to the operation code.
  altered.erase(altered.size() - 2);  // the last letter and the full stop of the Arabic text gone
  struct Case {
    std::string text;
    std::uint8_t code;
  };
  // The table mixes matches with near misses. The trailing blank belongs to "Skipped while open:
  // ", "not authorised" is not the spelling of the trust word, and "Close" needs its capital. The
  // "is open" sentence must make up the whole text: behind "1 updates completed; qonotes: " it no
  // longer counts.
  const std::vector<Case> cases = {
      // The exact index refusals, in either language, anywhere in the text.
      {feed_text(FeedError::Expired, "en"), kExitTrustRefused},
      {"qostudio: " + feed_text(FeedError::FutureDated, "en") + " (retry later)", kExitTrustRefused},
      {feed_text(FeedError::Unsigned, "ar"), kExitTrustRefused},
      {feed_text(FeedError::BadSignature, "ar"), kExitTrustRefused},
      {feed_text(FeedError::Expired, "ar"), kExitTrustRefused},
      {"Qorvel Notes: " + feed_text(FeedError::FutureDated, "ar"), kExitTrustRefused},
      {altered, kExitOperationFailed},
      // The trust words, A to Z in any case.
      {"Bad SIGNATURE on the manifest", kExitTrustRefused},
      {"the build is NOT AUTHORIZED here", kExitTrustRefused},
      {"Artifact not authenticated by the catalog", kExitTrustRefused},
      {"Untrusted key", kExitTrustRefused},
      {"an UNSIGNED repository", kExitTrustRefused},
      {"not authorised", kExitOperationFailed},
      // Trust comes before an open app.
      {"Skipped while open: Qorvel Notes. Close each to update; 0 other updates completed. Signature",
       kExitTrustRefused},
      // App open.
      {"Skipped while open: Qorvel Notes. Close each to update; 2 other updates completed.", kExitAppOpen},
      {"Skipped while open: ", kExitAppOpen},
      {"Skipped while open:", kExitOperationFailed},
      {"Qorvel Notes is open. Close Qorvel Notes to update.", kExitAppOpen},
      {"1 updates completed; qonotes: Qorvel Notes is open. Close Qorvel Notes to update.", kExitOperationFailed},
      {"Qorvel Notes is open. close Qorvel Notes to update.", kExitOperationFailed},
      // Everything else.
      {"Network unreachable", kExitOperationFailed},
      {feed_text(FeedError::Unreadable, "en"), kExitOperationFailed},
      {feed_text(FeedError::DigestMismatch, "ar"), kExitOperationFailed},
      {"تعذّر الاتصال بالخادم.", kExitOperationFailed},
      {"", kExitOperationFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_error_message(c.text), (CliFailure{c.text, c.code})) << c.text;
    EXPECT_EQ(classify_diagnostic_error(c.text), (CliFailure{c.text, c.code})) << c.text;
  }
}

TEST(CliFailures, JsonErrorValuesNameTheirLineWhenTheyHaveOne) {
  EXPECT_EQ(classify_error_value("key must be a string", 3, 14),
            (CliFailure{"key must be a string at line 3 column 14", kExitOperationFailed}));
  EXPECT_EQ(classify_error_value("io error: Broken pipe", 0, 0),
            (CliFailure{"io error: Broken pipe", kExitOperationFailed}));
  // The trust words are looked for here as well, so "signature" outranks the plain failure.
  EXPECT_EQ(classify_error_value("invalid signature value", 1, 2).code, kExitTrustRefused);
}

TEST(CliFailures, UnsignedGateNeedsTheVariableAndTheFlagTogether) {
  struct Case {
    std::optional<std::string> variable;
    bool flag;
    std::optional<std::string> failure;  // none: the run goes on
    bool admitted;
  };
  const std::string needs_flag(kGateNeedsFlagText);
  const std::string needs_variable(kGateNeedsVariableText);
  // Just the exact text "1" counts as the variable being set: with the flag, "1 ", "true" and the
  // empty string are refused as if it were missing. Without the flag, a value such as "0" or "1 "
  // asks for nothing, and the run goes on with the channel not admitted.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, false},
      {"1", true, std::nullopt, true},
      {"1", false, needs_flag, false},
      {std::nullopt, true, needs_variable, false},
      {"1 ", true, needs_variable, false},
      {"true", true, needs_variable, false},
      {"", true, needs_variable, false},
      {"0", false, std::nullopt, false},
      {"1 ", false, std::nullopt, false},
      {"\xff", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const native::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QOLAUNCHER_ALLOW_UNSIGNED") return c.variable;
      return std::nullopt;
    };
    const std::string label = c.variable.value_or("(unset)") + (c.flag ? " with the flag" : " without the flag");
    const auto admitted = unsigned_gate(c.flag, env);
    if (c.failure) {
      ASSERT_FALSE(admitted) << label;
      EXPECT_EQ(admitted.error(), (CliFailure{*c.failure, kExitTrustRefused})) << label;
    } else {
      ASSERT_TRUE(admitted) << label;
      // A gate that lets the run go on still says whether the channel is admitted, so success
      // alone does not mean that it is.
      EXPECT_EQ(*admitted, c.admitted) << label;
    }
  }
}

std::string read_all(std::FILE* file) {
  // Going back to the start also flushes what was written, and C requires such a step between
  // writing to a stream and reading from it.
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(CliFailures, GateWarnsOnlyWhenItAdmitsTheTestChannel) {
  const native::EnvLookup set = [](const char*) -> std::optional<std::string> { return "1"; };
  const native::EnvLookup unset = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  struct Case {
    const native::EnvLookup* env;
    bool flag;
    std::string printed;
    std::optional<std::uint8_t> code;
  };
  const std::vector<Case> cases = {
      {&set, true, std::string(kUnsignedChannelWarning) + "\n", std::nullopt},
      {&unset, false, "", std::nullopt},
      {&set, false, "", kExitTrustRefused},
      {&unset, true, "", kExitTrustRefused},
  };
  for (const Case& c : cases) {
    std::FILE* warnings = std::tmpfile();
    ASSERT_NE(warnings, nullptr);
    const auto gate = check_unsigned_gate(c.flag, *c.env, warnings);
    EXPECT_EQ(read_all(warnings), c.printed);
    EXPECT_EQ(gate ? std::nullopt : std::optional(gate.error().code), c.code);
    std::fclose(warnings);
  }
}

TEST(CliFailures, OutputToAReaderThatWentAwayIsCodeSix) {
  // The default action of SIGPIPE would end the test process at the first write. Once it is
  // ignored, the write fails with EPIPE, error 32. The setting stays in force for the rest of the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  const auto printed = print_line(out, "qostudio\t-\t-\tnot_available_for_platform");
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().code, kExitOperationFailed);
  EXPECT_EQ(printed.error().message, "Could not write the output (Broken pipe (os error 32))");
  // The gate's warning goes the same way.
  const native::EnvLookup set = [](const char*) -> std::optional<std::string> { return "1"; };
  // Flag and variable are both given, so the gate itself would admit; the refusal comes from the
  // warning that cannot be written.
  const auto gate = check_unsigned_gate(true, set, out);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().code, kExitOperationFailed);
  std::fclose(out);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(print_line(file, "[]"));
  EXPECT_EQ(read_all(file), "[]\n");
  std::fclose(file);
}

}  // namespace
}  // namespace qo::cli

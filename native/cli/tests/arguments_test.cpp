/*
 * Pins down how the companion reads its command line: which words and options each command takes,
 * and the exact failure for those it refuses. The parser tests are tables of argument lists run
 * through parse_cli_arguments, compared as whole values so that a stray flag or a changed message
 * fails. Smaller tests cover the id check, the command words, the usage text and the UTF-8 check
 * that collect_cli_arguments makes on the raw argv.
 */
#include "native/cli/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/cli/tests/cli_result_printer.h"

namespace qo::cli {
namespace {

using Args = std::vector<std::string>;

// Gives a failed table row its code and message, so the log shows why the parser refused it.
std::string describe(const CliResult<CliInvocation>& parsed) {
  if (!parsed) return "failure " + std::to_string(parsed.error().code) + ": " + parsed.error().message;
  return "ok";
}

// For launch, the id marks where the app's own arguments begin. After it, "-x", "--all" and
// "--dry-run" are passed on, but "--json" and "--allow-unsigned" are still taken by the companion.
// The first "--" ends that and is dropped: "-- --json" passes "--json" on, and "-- -- -x" passes
// "--" and "-x".
TEST(CliArguments, ParsesCommandWordsOptionsAndLaunchArguments) {
  struct Case {
    Args arguments;
    // The flags after the command are, in order, JSON output, allow unsigned and dry run, so
    // {false, false, true} is a dry run alone. Repeating an option changes nothing.
    CliInvocation expected;
  };
  const std::vector<Case> cases = {
      {{"list"}, {command::List{}}},
      {{"list", "--json"}, {command::List{}, true}},
      {{"list", "--json", "--allow-unsigned", "--json"}, {command::List{}, true, true}},
      {{"status", "qovault"}, {command::Status{"qovault"}}},
      {{"status", "qolauncher", "--json"}, {command::Status{"qolauncher"}, true}},
      {{"install", "--dry-run", "qovault"}, {command::Install{"qovault"}, false, false, true}},
      {{"update", "qovault"}, {command::Update{"qovault"}}},
      {{"update", "--all", "--dry-run"}, {command::UpdateAll{}, false, false, true}},
      {{"update", "--dry-run", "--dry-run", "--all"}, {command::UpdateAll{}, false, false, true}},
      {{"remove", "qo_notes-2"}, {command::Remove{"qo_notes-2"}}},
      {{"rollback", "qovault", "--allow-unsigned"}, {command::Rollback{"qovault"}, false, true}},
      {{"adopt", "qovault"}, {command::Adopt{"qovault"}}},
      {{"launch", "qovault"}, {command::Launch{"qovault", {}}}},
      {{"launch", "qovault", "-x"}, {command::Launch{"qovault", {"-x"}}}},
      {{"launch", "qovault", "file.txt", "-x", "--all", ""},
       {command::Launch{"qovault", {"file.txt", "-x", "--all", ""}}}},
      {{"launch", "qovault", "--dry-run"}, {command::Launch{"qovault", {"--dry-run"}}}},
      {{"launch", "qovault", "--", "--json"}, {command::Launch{"qovault", {"--json"}}}},
      {{"launch", "qovault", "--", "--", "-x"}, {command::Launch{"qovault", {"--", "-x"}}}},
      {{"launch", "qovault", "--json"}, {command::Launch{"qovault", {}}, true}},
      {{"launch", "qovault", "a", "--allow-unsigned"}, {command::Launch{"qovault", {"a"}}, false, true}},
      {{"launch", "--json", "qovault", "--", "x"}, {command::Launch{"qovault", {"x"}}, true}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_cli_arguments(c.arguments);
    // Must be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.arguments) << ": " << describe(parsed);
    EXPECT_EQ(*parsed, c.expected) << ::testing::PrintToString(c.arguments);
  }
}

// The rows also fix which complaint wins. "--all" is an option for update alone: status and
// install read it as a bad id, and list as a surplus word that brings up the usage text. For
// launch, an option before the id is refused, and "--" before the id leaves the id missing.
TEST(CliArguments, RefusesMalformedCommandLinesWithCodeTwo) {
  const std::string usage(kUsageText);
  struct Case {
    Args arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, usage},
      {{"list", "qovault"}, usage},
      {{"list", "x"}, usage},
      {{"list", "--all"}, usage},
      {{"list", "--dry-run"}, "Unknown option: --dry-run"},
      {{"update", "qovault", "--all"}, "Exactly one product identifier is required"},
      {{"update"}, "Exactly one product identifier is required"},
      {{"status", "--all"}, "Invalid product identifier"},
      {{"install", "--all"}, "Invalid product identifier"},
      {{"remove", "qovault", "--dry-run"}, "Unknown option: --dry-run"},
      {{"adopt", "qovault", "--"}, "Unknown option: --"},
      {{"install", "qovault", "-x"}, "Unknown option: -x"},
      {{"install", "-x"}, "Unknown option: -x"},
      {{"launch", "-x", "qovault"}, "Unknown option: -x"},
      {{"launch", "--", "qovault"}, "Exactly one product identifier is required"},
      {{"launch"}, "Exactly one product identifier is required"},
      {{"status", ""}, "Invalid product identifier"},
      {{"status", "qovault", "qonotes"}, "Exactly one product identifier is required"},
      {{"install"}, "Exactly one product identifier is required"},
      // An unknown option wins over a missing id.
      {{"rollback", "--force"}, "Unknown option: --force"},
      {{"Install", "qovault"}, "Unknown command; use --help"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_cli_arguments(c.arguments);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.arguments);
    // Compares code and message together, so a right text with another exit code fails too.
    EXPECT_EQ(parsed.error(), (CliFailure{c.message, kExitUsage})) << ::testing::PrintToString(c.arguments);
  }
}

// The limit is tried on both sides, 128 bytes accepted and 129 refused. An underscore may come
// first but a hyphen may not, which keeps options such as "--all" from passing as ids.
TEST(CliArguments, ProductIdsAreOneTo128SafeBytes) {
  const std::string longest(128, 'a');
  EXPECT_EQ(validate_product_id(Args{longest}), longest);
  EXPECT_EQ(validate_product_id(Args{"AZaz09_-"}), "AZaz09_-");
  EXPECT_EQ(validate_product_id(Args{"_x"}), "_x");
  // The explicit length of 8 keeps the zero byte inside the string; without it the text would end
  // at "qo" and be a valid id.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("qo.vault"), std::string("qo vault"),
                                 std::string("qo/vault"), std::string("qovault\n"), std::string("qo\xc3\xa9"),
                                 std::string("qo\0vault", 8), std::string("--all"), std::string("-qovault")}) {
    const auto id = validate_product_id(Args{bad});
    ASSERT_FALSE(id) << ::testing::PrintToString(bad);
    EXPECT_EQ(id.error(), (CliFailure{"Invalid product identifier", kExitUsage}));
  }
  // No argument at all is reported as a missing id, whereas an empty string, in the list above, is
  // an invalid one.
  EXPECT_EQ(validate_product_id(Args{}).error().message, "Exactly one product identifier is required");
}

// Neither another case nor a prefix or longer form matches. The diagnostics words "machine" and
// "fit-index" are not command words here either.
TEST(CliArguments, CommandWordsMatchExactly) {
  for (const char* word : {"list", "status", "install", "update", "remove", "rollback", "launch", "adopt"}) {
    EXPECT_TRUE(match_command_word(word)) << word;
  }
  for (const char* word :
       {"List", "LIST", "lis", "lists", "updat", "help", "--help", "machine", "fit-index", "", "--json"}) {
    EXPECT_FALSE(match_command_word(word)) << word;
  }
}

TEST(CliArguments, UsageIsFiveLinesWithoutAFinalLineFeed) {
  const std::string_view usage = kUsageText;
  // Four line feeds with none at the end make five lines.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 4);
  EXPECT_FALSE(usage.ends_with('\n'));
  EXPECT_TRUE(usage.starts_with("Qorvel Launcher Alpha\nUsage: qolauncher-cli list [--json] | status <id> --json | "));
  EXPECT_TRUE(
      usage.ends_with("\nDiagnostics: machine | fit-index INDEX PRODUCT MANIFEST_ROOT | qovault-live "
                      "[PLATFORM] | inspect-index INDEX [SIGNATURE] | --version"));
}

TEST(CliArguments, RefusesArgumentsThatAreNotUtf8) {
  // In order: a byte that UTF-8 does not use, a two-byte sequence cut short, an overlong form, a
  // surrogate, and a code point above U+10FFFF. A check of lead and continuation bytes alone would
  // let the last three through.
  const std::vector<std::string> bad = {"\xff", "qo\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const std::string& argument : bad) {
    const char* argv[] = {"qolauncher-cli", "launch", "qovault", argument.c_str()};
    const auto collected = collect_cli_arguments(4, argv);
    ASSERT_FALSE(collected) << ::testing::PrintToString(argument);
    EXPECT_EQ(collected.error(), (CliFailure{"Arguments must be valid UTF-8", kExitUsage}));
  }
  // Only the program's own name may be anything.
  const char* argv[] = {"\xff", "launch", "qovault", "--", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", ""};
  // Six entries give five arguments: the program's name is left out unchecked, and the empty last
  // argument is kept, since an app may be meant to receive it.
  const auto collected = collect_cli_arguments(6, argv);
  ASSERT_TRUE(collected);
  EXPECT_EQ(*collected, (Args{"launch", "qovault", "--", "مرحبا", ""}));
}

}  // namespace
}  // namespace qo::cli

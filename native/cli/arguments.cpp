/*
 * Turns the program's arguments into one CliInvocation, or into a failure that carries the usage
 * code. collect_cli_arguments copies and checks the raw text; parse_cli_arguments then sorts it in
 * a single pass into flags, positional words and the app's own arguments, and picks the command
 * only after that pass. Commands that act on one product share validate_product_id, so the same id
 * rule holds for each of them.
 */
#include "native/cli/arguments.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qo::cli {

namespace {

// match_command_word searches this list, while parse_cli_arguments compares the words itself: a
// new command needs a change in both.
constexpr std::array<std::string_view, 8> kCommandWords = {"list",   "status",   "install", "update",
                                                           "remove", "rollback", "launch",  "adopt"};
constexpr std::size_t kMaxProductIdBytes = 128;

CliFailure usage_failure(std::string_view message) { return CliFailure{std::string(message), kExitUsage}; }

bool is_product_id_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

}  // namespace

CliResult<std::vector<std::string>> collect_cli_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // With argc 0 or 1 the loop does not run, and parse_cli_arguments answers the empty list with
  // the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (!is_valid_utf8(argument)) return fail(usage_failure(kArgumentsNotUtf8Text));
    arguments.emplace_back(argument);
  }
  return arguments;
}

bool match_command_word(std::string_view word) {
  return std::find(kCommandWords.begin(), kCommandWords.end(), word) != kCommandWords.end();
}

CliResult<std::string> validate_product_id(std::span<const std::string> positional) {
  // No word and two words fail alike: "status" and "status a b" both end here.
  if (positional.size() != 1) return fail(usage_failure("Exactly one product identifier is required"));
  const std::string& id = positional.front();
  // No id begins with "-": "--all" beside another word is not one.
  if (id.empty() || id.size() > kMaxProductIdBytes || id.front() == '-' ||
      !std::all_of(id.begin(), id.end(), is_product_id_byte)) {
    return fail(usage_failure("Invalid product identifier"));
  }
  return id;
}

CliResult<CliInvocation> parse_cli_arguments(std::span<const std::string> arguments) {
  if (arguments.empty()) return fail(usage_failure(kUsageText));
  const std::string_view word = arguments.front();
  const bool launch = word == "launch";
  // After any other word "--dry-run" is an unknown option, except behind a launch product, where
  // it goes to the app.
  const bool takes_dry_run = word == "install" || word == "update";

  CliInvocation invocation{command::List{}};
  std::vector<std::string> positional;
  std::vector<std::string> launch_arguments;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The companion's own flags are tested before the launch branches, so "launch app --json" sets
    // the flag here, while "launch app -- --json" hands "--json" to the app.
    if (argument == "--json") {
      invocation.json = true;
    } else if (argument == "--allow-unsigned") {
      invocation.allow_unsigned = true;
    } else if (argument == "--dry-run" && takes_dry_run) {
      invocation.dry_run = true;
    } else if (argument == "--" && launch) {
      // Everything after it belongs to the app, options included.
      launch_arguments.insert(launch_arguments.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              arguments.end());
      break;
    } else if (launch && !positional.empty()) {
      launch_arguments.push_back(argument);
    } else if (argument.starts_with('-') && argument != "--all") {
      return fail(usage_failure("Unknown option: " + argument));
    } else {
      // "--all" is kept as a positional word for update; under another command validate_product_id
      // refuses it for its leading "-".
      positional.push_back(argument);
    }
  }

  // The flags are already in `invocation`, so only the command is filled in, and `make` runs only
  // with a valid id.
  auto with_id = [&](auto make) -> CliResult<CliInvocation> {
    auto id = validate_product_id(positional);
    if (!id) return fail(std::move(id.error()));
    invocation.command = make(std::move(*id));
    return invocation;
  };
  if (word == "list") {
    if (!positional.empty()) return fail(usage_failure(kUsageText));
    invocation.command = command::List{};
    return invocation;
  }
  if (word == "update") {
    if (positional.size() == 1 && positional.front() == "--all") {
      invocation.command = command::UpdateAll{};
      return invocation;
    }
    return with_id([](std::string id) { return CliCommand(command::Update{std::move(id)}); });
  }
  if (word == "status") return with_id([](std::string id) { return CliCommand(command::Status{std::move(id)}); });
  if (word == "install") return with_id([](std::string id) { return CliCommand(command::Install{std::move(id)}); });
  if (word == "remove") return with_id([](std::string id) { return CliCommand(command::Remove{std::move(id)}); });
  if (word == "rollback") {
    return with_id([](std::string id) { return CliCommand(command::Rollback{std::move(id)}); });
  }
  if (word == "adopt") return with_id([](std::string id) { return CliCommand(command::Adopt{std::move(id)}); });
  if (launch) {
    return with_id([&](std::string id) { return CliCommand(command::Launch{std::move(id), launch_arguments}); });
  }
  // Reached only after the options have passed: "foo --bar" reports the option, "foo" alone the
  // command.
  return fail(usage_failure(kUnknownCommandText));
}

}  // namespace qo::cli

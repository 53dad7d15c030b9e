// The companion's command line: its eight command words with their product id,
// launch arguments and three option flags, and the usage text that help prints
// and a malformed `list` fails with. Every parse failure has code 2.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/cli/failure.h"

namespace qo::cli {

namespace command {
struct List {
  friend bool operator==(const List&, const List&) = default;
};
struct Status {
  std::string product;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Install {
  std::string product;
  friend bool operator==(const Install&, const Install&) = default;
};
struct Update {
  std::string product;
  friend bool operator==(const Update&, const Update&) = default;
};
struct UpdateAll {
  friend bool operator==(const UpdateAll&, const UpdateAll&) = default;
};
struct Remove {
  std::string product;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Rollback {
  std::string product;
  friend bool operator==(const Rollback&, const Rollback&) = default;
};
struct Launch {
  std::string product;
  std::vector<std::string> arguments;  // handed to the app unchanged
  friend bool operator==(const Launch&, const Launch&) = default;
};
struct Adopt {
  std::string product;
  friend bool operator==(const Adopt&, const Adopt&) = default;
};
}  // namespace command

// The alternatives' order is the commands' number.
using CliCommand = std::variant<command::List, command::Status, command::Install, command::Update, command::UpdateAll,
                                command::Remove, command::Rollback, command::Launch, command::Adopt>;

struct CliInvocation {
  CliCommand command;
  bool json = false;            // "--json"
  bool allow_unsigned = false;  // "--allow-unsigned"
  bool dry_run = false;         // "--dry-run", with install and update only
  friend bool operator==(const CliInvocation&, const CliInvocation&) = default;
};

inline constexpr std::string_view kUsageText =
    "Qorvel Launcher Alpha\n"
    "Usage: qolauncher-cli list [--json] | status <id> --json | status qolauncher [--json] (running, installed and "
    "channel versions of the launcher) | install <id> | update <id>|--all | update qolauncher (the launcher itself) | "
    "remove <id> | rollback <id> | launch <id> [-- <args...>] | adopt <id>\n"
    "Test channel: add --allow-unsigned AND set QOLAUNCHER_ALLOW_UNSIGNED=1.\n"
    "Exit codes: 0 success; 2 usage; 3 unknown product; 4 not installed; 5 trust refused; 6 operation failed; 7 "
    "timeout; 8 the app is open (close it, then try again; nothing was installed); 9 not offered for new installs "
    "(copies already installed keep working, updating and can be removed).\n"
    "Diagnostics: machine | fit-index INDEX PRODUCT MANIFEST_ROOT | qovault-live [PLATFORM] | inspect-index INDEX "
    "[SIGNATURE] | --version";

inline constexpr std::string_view kUnknownCommandText = "Unknown command; use --help";
inline constexpr std::string_view kArgumentsNotUtf8Text = "Arguments must be valid UTF-8";

// The arguments after the program name, in order; code 2 with "Arguments must
// be valid UTF-8" when one of them is not.
CliResult<std::vector<std::string>> collect_cli_arguments(int argc, const char* const* argv);

// True exactly for the eight command words, byte for byte.
bool match_command_word(std::string_view word);

// `arguments` starts with the command word. The first failure found ends the
// parse, so an unknown option is reported before a missing id.
CliResult<CliInvocation> parse_cli_arguments(std::span<const std::string> arguments);

// The one positional argument as a product id: 1 to 128 bytes of A-Z, a-z,
// 0-9, "_" and "-", not beginning with "-".
CliResult<std::string> validate_product_id(std::span<const std::string> positional);

}  // namespace qo::cli

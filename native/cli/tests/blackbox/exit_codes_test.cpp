// The companion's exit codes as a user meets them: each row runs the built
// program over the loopback channel and holds its exact standard output and
// standard error. Rows that need no installed app are one table; the others
// build their state with earlier runs of the program itself.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/qo_version.h"
#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/temp_home.h"

namespace qo::cli::test {
namespace {

using namespace std::chrono_literals;

// The rows print this text both as an answer on standard output with code 0 and as a refusal on
// standard error with code 2. It carries no final line feed, so each row that expects it appends
// one. Adjacent literals join without a break, and the lines end just where a \n is written.
constexpr std::string_view kUsage =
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

// Rows are filled by position, so the order of these fields is part of the table: a field put in
// the middle shifts each row's values. The log flag stands last with a default, which lets a row
// leave it out.
struct Row {
  std::string name;
  std::vector<std::string> args;
  Env env;
  int code;
  // Both texts are compared whole, so an empty string demands that the run writes nothing to that
  // stream.
  std::string out;
  std::string err;
  // Whether the run opens its log; a run that does not leaves no file at all.
  bool logs = true;
};

// GoogleTest prints a parameter through this operator. The name alone keeps a failure readable,
// where the whole row would repeat the long usage text.
std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// Every row runs with Qorvel Studio 1.0.1 offered by the channel, so a
// refusal never comes from an empty channel.
class CompanionExitCodes : public CompanionTest, public ::testing::WithParamInterface<Row> {};

// The checks are expectations rather than assertions, so one run reports a wrong code, wrong texts
// and a wrong log state together.
TEST_P(CompanionExitCodes, EndsWithTheCodeAndTheExactTexts) {
  const Row& row = GetParam();
  world_->publish("qostudio", "1.0.1");
  const Finished run = world_->run(row.args, row.env);
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, row.code) << describe(run);
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, row.err);
  if (row.logs) {
    EXPECT_TRUE(fs::is_regular_file(world_->log_dir() / "qolauncher-cli.log"));
  } else {
    // An empty home is a stricter check than a missing log file: a folder made on the way to the
    // log would fail it too. is_empty throws when the path itself does not exist, so the home has
    // to be there before the run.
    EXPECT_TRUE(fs::is_empty(world_->home())) << "the run touched the home";
  }
}

// One half of the two-part gate. With the flag missing it must end in code 5, even for a word that
// would otherwise end in 2 or for no word at all.
const Env kVariableOnly = {{"QOLAUNCHER_ALLOW_UNSIGNED", "1"}};
// The release date comes from the version header and follows it, while the version and revision
// are spelled out here and must be changed by hand with a release.
const std::string kVersionLine = fmt::format("qolauncher-cli 0.5.0 r3 \u00b7 released {}\n", core::LAUNCHER_RELEASE_DATE);

// Row names become test names, so they must be unique and hold no spaces or dashes. The value "1 "
// with its trailing blank shows that the gate compares the variable exactly. In "qo\xffstudio" the
// hex escape ends at the s because s is no hex digit; a letter from a to f there would be read
// into the escape. The last row opens both halves of the gate, so the version appears with code 0
// and the warning goes to standard error.
INSTANTIATE_TEST_SUITE_P(
    WithoutInstalledApps, CompanionExitCodes,
    ::testing::Values(
        Row{"UnknownWord", {"frobnicate"}, {}, 2, "", "Unknown command; use --help\n"},
        Row{"OptionsAreNoCommandWord", {"--json", "list"}, {}, 2, "", "Unknown command; use --help\n"},
        Row{"UnknownOption", {"install", "qostudio", "-x"}, {}, 2, "", "Unknown option: -x\n"},
        Row{"SurplusListArgument", {"list", "x"}, {}, 2, "", std::string(kUsage) + "\n"},
        Row{"ArgumentNotUtf8", {"status", "qo\xffstudio"}, {}, 2, "", "Arguments must be valid UTF-8\n", false},
        Row{"UnknownProduct", {"install", "nope"}, {}, 3, "", "Unknown product: nope\n"},
        Row{"LauncherIsNoInstallableProduct", {"install", "qolauncher"}, {}, 3, "", "Unknown product: qolauncher\n"},
        Row{"UpdateOfAnAppNotInstalled", {"update", "qostudio"}, {}, 4, "", "Qorvel Studio is not installed\n"},
        Row{"RemoveOfAnAppNotInstalled", {"remove", "qostudio"}, {}, 4, "", "Qorvel Studio is not installed\n"},
        Row{"GateVariableWithoutFlag",
            {"list"},
            kVariableOnly,
            5,
            "",
            "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag\n"},
        Row{"GateFlagWithoutVariable",
            {"list", "--allow-unsigned"},
            {},
            5,
            "",
            "--allow-unsigned requires QOLAUNCHER_ALLOW_UNSIGNED=1\n"},
        Row{"GateVariableNotExactlyOne",
            {"list", "--allow-unsigned"},
            {{"QOLAUNCHER_ALLOW_UNSIGNED", "1 "}},
            5,
            "",
            "--allow-unsigned requires QOLAUNCHER_ALLOW_UNSIGNED=1\n"},
        Row{"GateBeforeAnUnknownWord",
            {"frobnicate"},
            kVariableOnly,
            5,
            "",
            "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag\n"},
        Row{"GateBeforeTheUsage",
            {},
            kVariableOnly,
            5,
            "",
            "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag\n",
            false},
        Row{"FitIndexWithoutAnIndex",
            {"fit-index"},
            {},
            2,
            "",
            "Usage: qolauncher-cli fit-index INDEX PRODUCT MANIFEST_ROOT [--allow-unsigned]\n"},
        Row{"FitIndexWithoutAProduct", {"fit-index", "index.json"}, {}, 2, "", "Product id required\n"},
        Row{"FitIndexWithoutAManifestRoot",
            {"fit-index", "index.json", "qostudio"},
            {},
            2,
            "",
            "Local manifest root required\n"},
        Row{"InspectIndexWithoutAnIndex",
            {"inspect-index"},
            {},
            2,
            "",
            "Usage: qolauncher-cli inspect-index INDEX [SIGNATURE] [--allow-unsigned]\n"},
        Row{"Usage", {}, {}, 0, std::string(kUsage) + "\n", "", false},
        Row{"Help", {"help", "list"}, {}, 0, std::string(kUsage) + "\n", "", false},
        Row{"ShortHelp", {"-h"}, {}, 0, std::string(kUsage) + "\n", "", false},
        Row{"Version", {"--version"}, {}, 0, kVersionLine, "", false},
        Row{"ShortVersion", {"-V", "list"}, {}, 0, kVersionLine, "", false},
        Row{"VersionThroughTheGate",
            {"--version", "--allow-unsigned"},
            kVariableOnly,
            0,
            kVersionLine,
            std::string(kGateWarning),
            false}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace qo::cli::test

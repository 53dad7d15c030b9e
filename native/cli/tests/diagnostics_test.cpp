/*
 * Runs `run_diagnostic` inside the test process and checks three things: the printed text, the
 * error text, and the exit code that `classify_diagnostic_error` picks from that error text alone.
 * The table tests go through `run_caught`, which collects the output in memory, while the
 * write-failure test calls `run_diagnostic` directly because it has to supply a stream that fails.
 * The expected machine report spells out `test_profile()` field by field, so the two have to
 * change together.
 */
#include "native/cli/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/qo_version.h"
#include "native/cli/arguments.h"
#include "native/cli/failure.h"
#include "native/cli/tests/diagnostics_fixtures.h"
#include "qo-launcher-feed/feed_error.h"

namespace qo::cli {
namespace {

using test::run_caught;

// The indented report of test_profile(), all 19 keys in their order.
constexpr std::string_view kMachineReport = R"({
  "os": "linux",
  "os_name": "Debian GNU/Linux",
  "os_version": null,
  "windows_build": null,
  "windows_ubr": null,
  "native_arch": "x64",
  "process_arch": "x64",
  "emulated": false,
  "rosetta_installed": null,
  "distro_id": "debian",
  "id_like": [],
  "package_family": "deb",
  "libc": {
    "kind": "glibc",
    "version": "2.36"
  },
  "session": "x11",
  "cpu": {
    "brand": null,
    "physical_cores": 4,
    "logical_cores": 8,
    "features": [
      "sse4.2",
      "avx",
      "avx2",
      "fma"
    ]
  },
  "ram_mb": 16384,
  "disk_free_mb": 100000,
  "gpus": [],
  "notes": [
    "تعذّر قياس الذاكرة"
  ]
}
)";

// GoogleTest builds a new fixture object for each test, so the world is set up before a test body
// starts and no state passes from one test to the next.
class Diagnostics : public ::testing::Test {
 protected:
  // The test bodies never name this member; it is here for the computer it describes, which is
  // what the "machine" rows expect to see printed.
  native::test::ChannelWorld world_{test::kNow, {}, test::test_profile()};
};

TEST_F(Diagnostics, AnswersEachWordAndRefusesAnUnknownOne) {
  // The text constants carry no line end of their own, so one is added here. `kMachineReport`
  // needs none, since its raw string closes on a line by itself.
  const std::string usage = std::string(kUsageText) + "\n";
  const std::string version = core::about_version_line("qolauncher-cli") + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    // Empty means that the run must succeed.
    std::optional<std::string> error;
  };
  // The fit-index rows add one argument at a time, and each gets the message for the next one
  // missing. This test creates no index.json, so those errors come from counting arguments, not
  // from reading a file. "Machine" shows that words are matched with their case.
  const std::vector<Case> cases = {
      {{}, usage, std::nullopt},
      {{"-h"}, usage, std::nullopt},
      {{"--help", "list"}, usage, std::nullopt},
      {{"help"}, usage, std::nullopt},
      {{"-V"}, version, std::nullopt},
      {{"--version", "--allow-unsigned"}, version, std::nullopt},
      {{"machine"}, std::string(kMachineReport), std::nullopt},
      {{"machine", "--json"}, std::string(kMachineReport), std::nullopt},
      {{"fit-index"}, "", "Usage: qolauncher-cli fit-index INDEX PRODUCT MANIFEST_ROOT [--allow-unsigned]"},
      {{"fit-index", "index.json"}, "", "Product id required"},
      {{"fit-index", "index.json", "demo"}, "", "Local manifest root required"},
      {{"inspect-index"}, "", "Usage: qolauncher-cli inspect-index INDEX [SIGNATURE] [--allow-unsigned]"},
      {{"Machine"}, "", "Unknown command; use --help"},
      {{"list"}, "", "Unknown command; use --help"},
  };
  for (const Case& c : cases) {
    // The run without arguments has no first word, so indexing it would be out of bounds.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    const auto run = run_caught(c.arguments, false);
    // Checked for refused commands too: they must print nothing, leaving the message to the
    // returned error.
    EXPECT_EQ(run.out, c.out) << label;
    if (c.error) {
      // Stops the test before `error()` is read from a result that holds a value.
      ASSERT_FALSE(run.result.has_value()) << label;
      EXPECT_EQ(run.result.error(), *c.error) << label;
    } else {
      EXPECT_TRUE(run.result.has_value()) << label;
    }
  }
  // The usage texts name the option "--allow-unsigned", a trust word anywhere
  // else; they are usage errors all the same.
  for (const std::string_view usage :
       {kFitIndexUsageText, kInspectIndexUsageText, kProductIdRequiredText, kManifestRootRequiredText}) {
    EXPECT_EQ(classify_diagnostic_error(usage).code, kExitUsage) << usage;
  }
  // Only the exact usage text is exempt from the trust words: the same text with " (signature)"
  // added is classed as a trust refusal.
  EXPECT_EQ(classify_diagnostic_error(std::string(kFitIndexUsageText) + " (signature)").code, kExitTrustRefused);
  EXPECT_EQ(classify_diagnostic_error(kNotRegularFileText).code, kExitOperationFailed);
}

TEST_F(Diagnostics, OutputThatCannotBeWrittenIsAnErrorNotASuccess) {
  // A stream whose writes fail, as a closed pipe's do with SIGPIPE ignored.
  std::FILE* closed = std::fopen("/dev/full", "w");
  // Opening this device works; on Linux it is the writes that fail, with ENOSPC.
  ASSERT_NE(closed, nullptr);
  DiagnosticOptions options;
  options.out = closed;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"machine"}, {"--version"}, std::vector<std::string>{}}) {
    // Stdio buffers short text such as the version line, so the failure shows up only once the
    // stream is flushed. Expecting the error here means the flush must happen, and be checked,
    // before the function returns.
    const auto result = run_diagnostic(arguments, false, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not write the output (No space left on device (os error 28))");
    EXPECT_EQ(classify_diagnostic_error(result.error()).code, kExitOperationFailed);
  }
  std::fclose(closed);
}

// INDEX and SIGNATURE are whole files within the loader's limits: anything
// else is refused before it costs memory or waits for a writer.
TEST_F(Diagnostics, IndexAndSignatureFilesAreRegularFilesWithinTheirLimits) {
  qo::testing::TempDir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  const std::string index = feed::fixtures::sample_index().text();
  qo::testing::write_file(path("index.json"), index);
  // One byte more than 1 MiB (1024 * 1024 = 1,048,576); the signature file below is one byte more
  // than 16 KiB (16,384). Both hold only spaces, so an answer of "too large" rather than a parse
  // error shows that size is judged first.
  qo::testing::write_file(path("big.json"), std::string(1'048'577, ' '));
  qo::testing::write_file(path("big.sig"), std::string(16'385, ' '));
  ASSERT_EQ(::symlink(path("index.json").c_str(), path("link.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string too_large = feed::fmt_feed_error(feed::FeedError::TooLarge);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // /dev/zero reports a size of 0 but never ends, so a check of the size alone would let it
  // through. Rows with a bad signature pair it with the good index, so that the signature is what
  // gets refused.
  const std::vector<Case> cases = {
      {{"inspect-index", path("missing.json")}, "No such file or directory (os error 2)"},
      {{"inspect-index", dir.path().string()}, "Not a regular file"},
      {{"inspect-index", "/dev/zero"}, "Not a regular file"},
      {{"inspect-index", path("fifo")}, "Not a regular file"},
      {{"inspect-index", path("big.json")}, too_large},
      {{"inspect-index", path("index.json"), path("missing.sig")}, "No such file or directory (os error 2)"},
      {{"inspect-index", path("index.json"), "/dev/zero"}, "Not a regular file"},
      {{"inspect-index", path("index.json"), path("big.sig")}, too_large},
      {{"fit-index", path("fifo"), "atlas", dir.path().string()}, "Not a regular file"},
      {{"fit-index", path("big.json"), "atlas", dir.path().string()}, too_large},
  };
  for (const Case& c : cases) {
    // A reader that waited on the pipe would hang here until the test's time limit.
    const auto run = run_caught(c.arguments, true);
    EXPECT_EQ(run.out, "") << c.arguments[1];
    ASSERT_FALSE(run.result.has_value()) << c.arguments[1];
    EXPECT_EQ(run.result.error(), c.error) << c.arguments[1];
  }

  // A link the user names is followed to its file.
  const auto linked = run_caught({"inspect-index", path("link.json"), "--allow-unsigned"}, true);
  ASSERT_TRUE(linked.result.has_value()) << linked.result.error();
  // The direct path gives the expected text, so the report need not be spelled out here. Only the
  // linked run repeats the option among its arguments, which must not change the output.
  EXPECT_EQ(linked.out, run_caught({"inspect-index", path("index.json")}, true).out);
}

}  // namespace
}  // namespace qo::cli

// The entry in this process. It installs the brand profile, so each case
// makes one run; the built program's runs are in program_test.cpp.
#include "native/cli/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/cli/arguments.h"
#include "native/cli/tests/engine_fixtures.h"
#include "native/install/package_kinds.h"

namespace qo::cli {
namespace {

namespace fs = std::filesystem;

// The log's lines without their time stamps ("[... INFO  target] message"
// becomes "INFO  target] message").
std::vector<std::string> log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = qo::testing::read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    // When the text does not end in a line feed, find gives npos for the last line. The length end
    // - start is then far more than what is left, so substr takes the rest of the text, and the
    // loop breaks after storing it.
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // The time stamp is taken to end at the first space, so "[T INFO  x] m" becomes "INFO  x] m".
    // A line without a space is kept whole, since npos + 1 wraps round to 0.
    lines.push_back(line.substr(std::min(line.find(' ') + 1, line.size())));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The program's own lines: the backend's job threads may still log after the
// run's end in this process, where the program itself exits.
std::vector<std::string> program_log_lines(const fs::path& file) {
  std::vector<std::string> lines = log_lines(file);
  std::erase_if(lines, [](const std::string& line) { return line.find(" qolauncher_cli] ") == std::string::npos; });
  return lines;
}

class CliEntry : public test::CliEngineHome {
 protected:
  // Makes one run as main would: the program name goes in front of the arguments, and output goes
  // to out when given, else to out_, while errors go to err_ in either case.
  int run_cli_with(std::vector<std::string> arguments, std::FILE* out = nullptr) {
    arguments.insert(arguments.begin(), "qolauncher-cli");
    std::vector<const char*> argv;
    // argv borrows the strings' own buffers, so the list of arguments must be complete before this
    // loop: a later insert could move them and leave dangling pointers.
    for (const auto& a : arguments) argv.push_back(a.c_str());
    // The closing null is not counted in argc, which is taken from arguments: {"list"} gives argc
    // 2 and an argv of three pointers.
    argv.push_back(nullptr);
    CliRunOptions run_options;
    run_options.engine = options();
    run_options.out = out != nullptr ? out : out_;
    run_options.err = err_;
    const int status = run_cli(static_cast<int>(arguments.size()), argv.data(), run_options);
    wait_for_jobs();
    return status;
  }
  void TearDown() override {
    test::CliEngineHome::TearDown();
    std::fclose(out_);
    std::fclose(err_);
  }
  fs::path log_file() const { return dirs_.data / "logs/qolauncher-cli.log"; }

  std::FILE* out_ = std::tmpfile();
  std::FILE* err_ = std::tmpfile();
};

// Starts threads: the engine's backend runs its update check.
class CliEntryThreads : public CliEntry {};

TEST_F(CliEntry, AnUnknownWordEndsWithCode2AndBothEndsOfTheRunAreLogged) {
  EXPECT_EQ(run_cli_with({"frobnicate", "--json"}), kExitUsage);
  EXPECT_EQ(test::stream_text(out_), "");
  EXPECT_EQ(test::stream_text(err_), "Unknown command; use --help\n");
  // Compares with log_lines, not the filtered list, so a line logged under another target would
  // fail the case too.
  EXPECT_EQ(log_lines(log_file()),
            (std::vector<std::string>{
                fmt::format("INFO  qolauncher_cli] {} started: frobnicate --json (log {})",
                            core::about_version_line("qolauncher-cli"), log_file().string()),
                "WARN  qolauncher_cli] qolauncher-cli finished with exit code 2: Unknown command; use --help"}));
}

TEST_F(CliEntry, TheVersionIsAnsweredWithoutTouchingAnyFile) {
  EXPECT_EQ(run_cli_with({"--version", "list"}), 0);
  EXPECT_EQ(test::stream_text(out_), core::about_version_line("qolauncher-cli") + "\n");
  EXPECT_EQ(test::stream_text(err_), "");
  EXPECT_FALSE(fs::exists(dirs_.data / "logs"));
}

TEST_F(CliEntry, AnArgumentThatIsNotUtf8EndsWithCode2BeforeAnyLog) {
  // The byte e9 opens a three-byte UTF-8 sequence, and here the string ends right after it.
  EXPECT_EQ(run_cli_with({"list", "caf\xe9"}), kExitUsage);
  EXPECT_EQ(test::stream_text(err_), "Arguments must be valid UTF-8\n");
  EXPECT_FALSE(fs::exists(dirs_.data / "logs"));
}

TEST_F(CliEntry, AProfileInstalledBeforeTheRunIsAnInternalErrorWithCode6) {
  // This install takes the one place a process has for a profile, so the run's own install is the
  // one that fails.
  ASSERT_TRUE(core::install_brand_profile(core::BUILTIN_BRAND_PROFILE));
  EXPECT_EQ(run_cli_with({"list"}), kExitOperationFailed) << "never 1";
  EXPECT_EQ(test::stream_text(err_), "catalog installed once\n");
  EXPECT_FALSE(fs::exists(dirs_.data / "logs")) << "nothing else ran";
}

TEST_F(CliEntry, AParseFailureComesBeforeTheGate) {
  // The variable without the flag is a pair the gate refuses with code 5, so code 2 shows that
  // parsing came first.
  env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
  EXPECT_EQ(run_cli_with({"install", "qostudio", "-x"}), kExitUsage) << "not 5: the gate was not asked";
  EXPECT_EQ(test::stream_text(err_), "Unknown option: -x\n");
}

TEST_F(CliEntryThreads, ACommandsOutputThatCannotBeWrittenEndsWithCode6AndALogLine) {
  publish_appimage("qostudio", "1.0.1");
  // Linux answers a write to /dev/full with ENOSPC, error 28. Standard I/O buffers a short output,
  // so the failure comes up at the flush, not when the text is handed over.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(run_cli_with({"list"}, full), kExitOperationFailed);
  std::fclose(full);
  const std::string message = "Could not write the output (No space left on device (os error 28))";
  EXPECT_EQ(test::stream_text(err_), message + "\n");
  const std::vector<std::string> lines = program_log_lines(log_file());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "WARN  qolauncher_cli] qolauncher-cli finished with exit code 6: " + message);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO  qolauncher_cli] qolauncher-cli finished: success"), 0);
}

TEST_F(CliEntryThreads, ACommandsOutputIsPrintedWithALineFeedAndTheSuccessLogged) {
  publish_appimage("qostudio", "1.0.1");
  EXPECT_EQ(run_cli_with({"install", "--dry-run", "qostudio"}), 0);
  EXPECT_EQ(test::stream_text(out_), "Qorvel Studio installed: 1.0.1\n");
  EXPECT_NE(test::stream_text(err_).find("qostudio: Waiting\n"), std::string::npos) << "progress on standard error";
  // The setting is still on in this process after the run has ended, which shows that --dry-run
  // reached the install code.
  EXPECT_TRUE(native::install::install_dry_run());
  const std::vector<std::string> lines = program_log_lines(log_file());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO  qolauncher_cli] dry run: stops before any installer"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO  qolauncher_cli] qolauncher-cli finished: success");
}

}  // namespace
}  // namespace qo::cli

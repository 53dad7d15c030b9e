#include "qorvel-machine/probe_command.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/child_process.h"
#include "testing/temp_home.h"

namespace qo::machine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// True when this process has no child left, running or zombie.
bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

void write_script(const fs::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(ProbeCommand, ReportsEachFailureAsOneNoteAndNoOutput) {
  const struct {
    std::string script;
    std::string reason;
  } cases[] = {
      {"echo printed; exit 1", "command failed"},
      {"kill -TERM $$", "command failed"},  // ended by a signal
      {"head -c 1048577 /dev/zero", "output too large"},
      {"printf '  \\n\\t\\n'", "empty output"},
      {"printf 'ok\\377\\n'", "output is not UTF-8"},
  };
  qo::testing::TempDir dir;
  for (const auto& c : cases) {
    write_script(dir.path() / "tool", c.script);
    std::vector<std::string> notes{"earlier note"};
    EXPECT_EQ(run_probe_command("tool", {}, notes, dir.path().string()), std::nullopt) << c.script;
    EXPECT_THAT(notes, ElementsAre("earlier note", "tool: " + c.reason + "; probe skipped")) << c.script;
    EXPECT_TRUE(no_children_left());
  }
}

TEST(ProbeCommand, MissingProgramIsUnavailable) {
  std::vector<std::string> notes;
  EXPECT_EQ(run_probe_command("lspci", {"-D", "-mm"}, notes, "/nonexistent-folder"), std::nullopt);
  EXPECT_THAT(notes, ElementsAre("lspci: command unavailable; probe skipped"));

  // Found but not runnable: also unavailable, never a shell fallback.
  qo::testing::TempDir dir;
  std::ofstream(dir.path() / "getconf") << "not a program\n";
  fs::permissions(dir.path() / "getconf", fs::perms::owner_read | fs::perms::owner_write);
  notes.clear();
  EXPECT_EQ(run_probe_command("getconf", {}, notes, dir.path().string()), std::nullopt);
  EXPECT_THAT(notes, ElementsAre("getconf: command unavailable; probe skipped"));
}

TEST(ProbeCommand, ReturnsOutputUntrimmedAndPassesArgumentsAsTheyAre) {
  qo::testing::TempDir dir;
  // Arguments arrive one by one, with no shell in between to split or expand them.
  write_script(dir.path() / "echoargs", R"(for a in "$@"; do printf '[%s]' "$a"; done; echo)");
  std::vector<std::string> notes;
  EXPECT_EQ(run_probe_command("echoargs", {"-D", "two words", "$HOME", "*"}, notes, dir.path().string()),
            "[-D][two words][$HOME][*]\n");
  EXPECT_TRUE(notes.empty());

  write_script(dir.path() / "big", "head -c 1048576 /dev/zero | tr '\\0' 'a'");
  auto big = run_probe_command("big", {}, notes, dir.path().string());
  ASSERT_TRUE(big) << (notes.empty() ? "" : notes.back());
  EXPECT_EQ(big->size(), 1048576u);  // exactly the limit is accepted
  EXPECT_TRUE(no_children_left());
}

TEST(ProbeCommand, RealGetconfAnswersOnThisMachine) {
  std::vector<std::string> notes;
  const auto out = run_probe_command("getconf", {"GNU_LIBC_VERSION"}, notes);
  ASSERT_TRUE(out) << (notes.empty() ? "" : notes.back());
  EXPECT_EQ(out->rfind("glibc 2.", 0), 0u) << *out;
}

TEST(FindOnSearchPath, SearchesOnlyAbsoluteEntries) {
  qo::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  write_script(bin / "lspci", "exit 0");
  write_script(dir.path() / "lspci", "exit 0");  // planted in the working folder
  fs::create_directories(bin / "sub" / "lspci");  // a folder is not a program

  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string b = bin.string();
  EXPECT_EQ(find_on_search_path("lspci", ":" + b), b + "/lspci");  // empty entry skipped
  EXPECT_EQ(find_on_search_path("lspci", ".:bin:" + b + "/"), b + "/lspci");
  EXPECT_EQ(find_on_search_path("lspci", "::.:bin"), std::nullopt);
  EXPECT_EQ(find_on_search_path("lspci", b + "/sub"), std::nullopt);
  EXPECT_EQ(find_on_search_path("lspci", std::nullopt), std::nullopt);
  EXPECT_EQ(find_on_search_path("./lspci", b), std::nullopt);  // a relative name is never run
  EXPECT_EQ(find_on_search_path(b + "/lspci", std::nullopt), b + "/lspci");
  fs::current_path(old_cwd);
}

// The runner itself, with short limits so the time-limit paths run quickly.
TEST(RunChild, KillsAndReapsAToolStillRunningAtTheLimit) {
  ChildCommand c;
  c.program = "/bin/sleep";
  c.args = {"10"};
  c.time_limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_child(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ChildError::TimedOut);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, OutputHeldOpenByALeftoverProcessTimesOutAtTheLimit) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", "echo started; sleep 5 & exit 0"};
  c.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_child(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->output_state, OutputState::TimedOut);
  EXPECT_EQ(r->output, "started\n");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, ReadsAtMostOneBytePastTheLimitAndStopsAnEndlessWriter) {
  ChildCommand c;
  c.program = "/usr/bin/yes";
  c.output_limit = 1000;
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output_state, OutputState::TooLarge);
  EXPECT_EQ(r->output.size(), 1001u);
  EXPECT_FALSE(r->succeeded());  // the closed pipe ended it
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, GivesTheEnvironmentItIsToldAndNoOther) {
  ChildCommand c;
  c.program = "/usr/bin/env";
  c.environment = std::vector<std::string>{"ONLY=this"};
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "ONLY=this\n");
  ChildCommand missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_child(missing).error(), ChildError::StartFailed);
}

// The real limit once: a tool that sleeps for 10 s costs 2 s and leaves no zombie.
TEST(ProbeCommand, StopsAHangingToolAtTwoSecondsSlow) {
  std::vector<std::string> notes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_probe_command("sleep", {"10"}, notes), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(notes, ElementsAre("sleep: command timed out; probe skipped"));
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace qo::machine

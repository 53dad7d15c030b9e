/*
 * Runs real child processes to pin down how a probe command is found on a search path, run,
 * limited and reported. Several tests write a small shell script into a temporary folder and pass
 * that folder as the whole search path, so the name resolves to the script. A good run gives back
 * the output; a failed one gives nothing and adds one note, which lets a probe go on without that
 * tool. Checks for leftover children follow runs that succeed, fail and time out, since each child
 * has to be reaped.
 */
#include "qorvel-machine/probe_command.h"

#include "base/child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "testing/child_processes.h"
#include "testing/temp_home.h"

namespace qo::machine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

using qo::testing::no_children_left;
using qo::testing::write_script;

TEST(ProbeCommand, ReportsEachFailureAsOneNoteAndNoOutput) {
  // The size limit is 1048576 bytes, so head -c 1048577 is one byte over. In the last case the
  // shell's printf turns \377 into byte 0xFF, which UTF-8 never contains.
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
  // $HOME and * come back literally, each in its own brackets, and the final newline shows that
  // trimming is left to the caller.
  EXPECT_EQ(run_probe_command("echoargs", {"-D", "two words", "$HOME", "*"}, notes, dir.path().string()),
            "[-D][two words][$HOME][*]\n");
  EXPECT_TRUE(notes.empty());

  // tr turns the zero bytes into letters, so size is the only thing tried here; 1048576 is the
  // largest output that passes, one byte less than the failing case above.
  write_script(dir.path() / "big", "head -c 1048576 /dev/zero | tr '\\0' 'a'");
  auto big = run_probe_command("big", {}, notes, dir.path().string());
  ASSERT_TRUE(big) << (notes.empty() ? "" : notes.back());
  EXPECT_EQ(big->size(), 1048576u);  // exactly the limit is accepted
  EXPECT_TRUE(no_children_left());
}

TEST(ProbeCommand, RealGetconfAnswersOnThisMachine) {
  std::vector<std::string> notes;
  // No search path is given, so the default one applies, and the host must be a glibc system with
  // getconf installed.
  const auto out = run_probe_command("getconf", {"GNU_LIBC_VERSION"}, notes);
  ASSERT_TRUE(out) << (notes.empty() ? "" : notes.back());
  EXPECT_EQ(out->rfind("glibc 2.", 0), 0u) << *out;
}

TEST(FindOnSearchPath, PassesOverFilesItCannotExecuteLikeAShell) {
  qo::testing::TempDir dir;
  const fs::path first = dir.path() / "first", second = dir.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  std::ofstream(first / "getconf") << "#!/bin/sh\necho wrong\n";
  fs::permissions(first / "getconf", fs::perms::owner_read | fs::perms::owner_write);
  write_script(second / "getconf", "echo 'glibc 2.36'");
  const std::string search = first.string() + ":" + second.string();

  // The copy in first comes earlier but lacks execute permission, so the search goes on to second;
  // with first alone there is no match.
  EXPECT_EQ(find_on_search_path("getconf", search), (second / "getconf").string());
  EXPECT_EQ(find_on_search_path("getconf", first.string()), std::nullopt);
  EXPECT_EQ(find_on_search_path((first / "getconf").string(), std::nullopt), std::nullopt);
  // The presence test asks only for a regular file.
  EXPECT_TRUE(regular_file_on_search_path("getconf", first.string()));
  EXPECT_FALSE(regular_file_on_search_path("getconf", (dir.path() / "none").string()));

  std::vector<std::string> notes;
  EXPECT_EQ(run_probe_command("getconf", {}, notes, search), "glibc 2.36\n");
  EXPECT_TRUE(notes.empty()) << notes.front();
}

// The background sleep inherits the shell's stdout and holds the pipe open for 3 s, although the
// shell has ended. Waiting for end of file would therefore run into the 2 s limit; finishing
// within 1 s shows that a failed exit ends the reading.
TEST(RunChild, StopsReadingOnceTheExitIsUnsuccessful) {
  const struct {
    std::string script;
    bool exited;
    // An exit status when exited is true, otherwise the number of the signal that ended the child.
    int code;
  } cases[] = {
      {"echo started; sleep 3 & exit 3", true, 3},
      {"echo started; sleep 3 & kill -TERM $$", false, SIGTERM},
  };
  for (const auto& c : cases) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", c.script};
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_child(command);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->exited, c.exited) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_LT(took, 1000ms) << c.script;  // the limit is 2 s
    EXPECT_TRUE(no_children_left());
  }
  qo::testing::TempDir dir;
  write_script(dir.path() / "tool", "echo started; sleep 3 & exit 1");
  std::vector<std::string> notes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_probe_command("tool", {}, notes, dir.path().string()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_THAT(notes, ElementsAre("tool: command failed; probe skipped"));
}

// The real limit once: a tool that sleeps for 10 s costs 2 s and leaves no zombie.
TEST(ProbeCommand, StopsAHangingToolAtTwoSecondsSlow) {
  std::vector<std::string> notes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_probe_command("sleep", {"10"}, notes), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(notes, ElementsAre("sleep: command timed out; probe skipped"));
  // The lower bound shows that the tool had its full 2 s, the upper one that stopping and reaping
  // it took under half a second.
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace qo::machine

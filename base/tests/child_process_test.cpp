/*
 * Runs real system programs as child processes and checks what comes back: exit code, captured
 * output, how the reading ended, elapsed time and error numbers. Each case fills a ChildCommand
 * and hands it to run_child, which waits for the result, to start_child, which returns a pid and
 * pipe ends for the caller to read and reap, or to start_detached_child, which is reaped in the
 * background. Time limits are checked with a steady clock, from below and from above. Cases that
 * start children also check that none is left unreaped.
 */
#include "base/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qo::testing::children_reaped_within;
using qo::testing::no_children_left;
using qo::testing::write_script;

TEST(FindOnSearchPath, SearchesOnlyAbsoluteEntries) {
  qo::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  write_script(bin / "lspci", "exit 0");
  write_script(dir.path() / "lspci", "exit 0");  // planted in the working folder
  fs::create_directories(bin / "sub" / "lspci");  // a folder is not a program

  // The working folder belongs to the whole process, so it is saved here and put back at the end.
  // The relative entries below have something to find only while it is the temporary folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string b = bin.string();
  EXPECT_EQ(find_on_search_path("lspci", ":" + b), b + "/lspci");  // empty entry skipped
  // From here both relative entries would find a script, "." the planted one and "bin" the real
  // one, so the absolute result shows that they were passed over. The slash at the end of the last
  // entry is not doubled.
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
  // The sleep lasts fifty times the limit, so a return within 1500 ms means the runner gave up on
  // the child instead of waiting for it.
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
  // The shell exits at once with 0, but the background sleep inherits its standard output and
  // holds the pipe's write end for 5 s, so the end of the output does not come before the limit.
  c.args = {"-c", "echo started; sleep 5 & exit 0"};
  c.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_child(c);
  const auto took = std::chrono::steady_clock::now() - start;
  // The shell itself ended in time, so there is a result and not an error. The time-out shows in
  // output_state, and the text read so far is kept.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->output_state, OutputState::TimedOut);
  EXPECT_EQ(r->output, "started\n");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(no_children_left());
}

// A poll interval far longer than the commands: only a runner woken by the
// exit itself ends each run within half an interval.
TEST(RunChild, WakesAtTheExitRatherThanAtThePollInterval) {
  struct Case {
    const char* what;
    const char* script;
    int exit_code;
    const char* output;
  };
  // The two rows reverse the order of events: the first child closes its output 0.1 s before it
  // exits, the second exits while a sleep still holds the pipe.
  const Case cases[] = {
      {"closes its output, then exits", "echo out; exec >&-; sleep 0.1", 0, "out\n"},
      {"fails while a process it started holds its output", "sleep 3 & exit 3", 3, ""},
  };
  for (const Case& c : cases) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", c.script};
    command.poll_interval = 5s;
    command.time_limit = 20s;
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_child(command);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(r->exited) << c.what;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r->output, c.output) << c.what;
    // This holds for the second row too, although its pipe is still open: after a failing exit the
    // runner does not wait for the end of the output as it does after exit 0 above.
    EXPECT_EQ(r->output_state, OutputState::Complete) << c.what;
    // The bound is also below the 3 s sleep, so waiting for that sleep to let go of the pipe would
    // fail here.
    EXPECT_LT(took, 2500ms) << c.what;
  }
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, ReadsAtMostOneBytePastTheLimitAndStopsAnEndlessWriter) {
  ChildCommand c;
  c.program = "/usr/bin/yes";
  c.output_limit = 1000;
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output_state, OutputState::TooLarge);
  // The one byte over 1000 is what tells too much output from output that fits exactly, and it
  // stays in the result.
  EXPECT_EQ(r->output.size(), 1001u);
  EXPECT_FALSE(r->succeeded());  // the closed pipe ended it
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, GivesTheEnvironmentItIsToldAndNoOther) {
  ChildCommand c;
  c.program = "/usr/bin/env";
  // Run without arguments, env prints its whole environment, so an inherited variable would show
  // up as an extra line.
  c.environment = std::vector<std::string>{"ONLY=this"};
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "ONLY=this\n");
  ChildCommand missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_child(missing).error(), ChildError::StartFailed);
}

// Everything a pipe gives until its end.
std::string read_all(const UniqueFd& fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // One read may give less than was written, so the loop goes on until read returns 0, which
    // happens once all write ends are closed.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A read interrupted by a signal is tried again. Other errors return what was collected,
      // just as the end does.
      return bytes;
    }
  }
}

// Reaps the child and returns the raw status for the WIF macros. If waitpid fails for a reason
// other than EINTR, the status stays 0, which reads as an exit with code 0.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(StartChild, InheritsTheEnvironmentLessItsRemovalsAndRunsInItsWorkingFolder) {
  qo::testing::ScopedEnv env;
  env.set("QO_KEPT", "kept").set("QO_REMOVED", "removed");
  qo::testing::TempDir dir;
  ChildCommand c;
  c.program = "/bin/sh";
  // ${NAME-unset} prints "unset" for a variable that does not exist but nothing for an empty one,
  // so the script tells removal from emptying.
  c.args = {"-c", "pwd -P; echo \"${QO_KEPT-unset} ${QO_REMOVED-unset}\"; echo ' to stderr ' >&2; exit 4"};
  c.environment_removals = {"QO_REMOVED"};
  c.working_folder = dir.path().string();
  c.standard_input = StandardStream::Null;
  c.standard_output = StandardStream::Pipe;
  c.standard_error = StandardStream::Pipe;
  auto started = start_child(c);
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->standard_input.valid());  // not asked for
  // pwd -P prints the path with symbolic links resolved, so the expected folder goes through
  // canonical. Reading standard output to its end first cannot block the child, as its few bytes
  // of error text fit in the other pipe.
  EXPECT_EQ(read_all(started->standard_output), fs::canonical(dir.path()).string() + "\nkept unset\n");
  EXPECT_EQ(read_all(started->standard_error), " to stderr \n");
  // start_child leaves reaping to its caller, so this wait has to come before the check for
  // leftover children.
  const int status = wait_status(started->pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_TRUE(no_children_left());
}

TEST(StartChild, ChildStartsWithAnEmptySignalMaskAndTheDefaultSigpipe) {
  // What this process blocks and ignores must not reach the child: a child
  // that ignores SIGPIPE never stops when its reader goes away.
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);

  ChildCommand c;
  c.program = "grep";  // a bare name, found on PATH
  // /proc/self is the process that opens it, so grep reports its own signal state.
  c.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  const auto r = run_child(c);

  ::sigaction(SIGPIPE, &old_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // The asserts wait until both signal settings are restored: a failing ASSERT returns at once and
  // would leave SIGPIPE ignored for the tests that follow.
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->succeeded()) << r->output;
  const auto field = [&](std::string_view name) {
    const auto at = r->output.find(name);
    EXPECT_NE(at, std::string::npos) << r->output;
    return std::stoull(r->output.substr(at + name.size()), nullptr, 16);
  };
  EXPECT_EQ(field("SigBlk:"), 0u);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, 13 on Linux, is bit 12 or 0x1000. The other
  // bits are not judged.
  EXPECT_EQ(field("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(StartChild, ReportsWhyAChildCouldNotStart) {
  qo::testing::TempDir dir;
  const fs::path not_executable = dir.path() / "plain";
  write_script(not_executable, "exit 0");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  // The last row pairs a program with a missing working folder, so a failed change of folder must
  // be reported with its error number as well.
  const struct {
    std::string program;
    std::optional<std::string> working_folder;
    int error_number;
  } cases[] = {
      {"/nonexistent/tool", std::nullopt, ENOENT},
      {"qo-no-such-tool-on-path", std::nullopt, ENOENT},
      {not_executable.string(), std::nullopt, EACCES},
      {"/bin/true", (dir.path() / "missing").string(), ENOENT},
  };
  for (const auto& c : cases) {
    ChildCommand command;
    command.program = c.program;
    command.working_folder = c.working_folder;
    command.standard_output = StandardStream::Pipe;
    const auto started = start_child(command);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error_number) << c.program;
  }
  // A failed start gives the caller no pid to wait for, so start_child has to reap whatever it had
  // already forked.
  EXPECT_TRUE(no_children_left());
}

TEST(DetachedChildThreads, ReaperLeavesNoZombieBehind) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", "exit 3"};
  ASSERT_TRUE(start_detached_child(c));
  EXPECT_TRUE(children_reaped_within(std::chrono::seconds(5)));

  c.program = "/nonexistent/tool";
  const auto missing = start_detached_child(c);
  ASSERT_FALSE(missing);
  // The error separates two failures: here no_thread is false and error_number says why the
  // program could not start.
  EXPECT_FALSE(missing.error().no_thread);
  EXPECT_EQ(missing.error().error_number, ENOENT);
}

}  // namespace
}  // namespace qo

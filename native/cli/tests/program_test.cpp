// A few runs of the built qolauncher-cli as a child process, each in a home
// of its own: what only a whole program shows (its exit status, its log files
// across runs, a standard output nobody reads).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/qo_version.h"
#include "native/install/tests/install_fixtures.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

// POSIX leaves this declaration to the program. `run_program` hands it to `posix_spawn`, so the
// child sees what this process has set or unset by then.
extern char** environ;

namespace qo::cli {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};

// What stands behind a stream of the child decides the error it meets when writing: `NobodyReads`
// leads to a broken pipe (32), `Closed` to a bad descriptor (9).
enum class Output : std::uint8_t { Read, NobodyReads, Closed };

// The end comes only when every writing end of the pipe is closed, so the caller must close its
// own first. A read error counts as the end too and returns the text so far.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs the program with `arguments` in this process's environment. With
// `NobodyReads` its standard output is a pipe whose reading end is closed
// before it starts; with `Closed` it has no standard output at all; and
// likewise its standard error.
ProgramRun run_program(const std::vector<std::string>& arguments, Output output = Output::Read,
                       Output errors = Output::Read) {
  // Close-on-exec keeps the pipes' original numbers out of the program. The copies that `dup2`
  // makes on 1 and 2 don't inherit the flag and stay open.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // Closed before the spawn, so even the child's first write finds no reader. The -1 tells the
  // code after the spawn that there is nothing to read.
  if (output == Output::NobodyReads) {
    ::close(out[0]);
    out[0] = -1;
  }
  if (errors == Output::NobodyReads) {
    ::close(err[0]);
    err[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == Output::Closed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  if (errors == Output::Closed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  // `argv` points into these strings, so the list must be complete before the pointers are taken
  // and must outlive the spawn.
  std::vector<std::string> all{QO_CLI_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, QO_CLI_PROGRAM, &actions, nullptr, argv.data(), environ);
  // The writing ends held here are closed next, before any reading: while one is open,
  // `read_to_end` would wait forever for the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  if (spawned != 0) throw std::runtime_error("the program did not start");
  // Standard output is drained to its end before standard error is touched, so a run under test
  // must keep its error text smaller than a pipe holds.
  if (out[0] >= 0) {
    run.out = read_to_end(out[0]);
    ::close(out[0]);
  }
  if (err[0] >= 0) {
    run.err = read_to_end(err[0]);
    ::close(err[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal keeps -1, so a crash can't pass for an exit code.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// GoogleTest builds a new fixture for each test, so one test's logs never show up in another,
// while several runs inside one test share a home.
class CliProgram : public ::testing::Test {
 protected:
  CliProgram() {
    // Values from the developer's shell would change the results: with `QOLAUNCHER_ALLOW_UNSIGNED`
    // at 1, an unknown command ends with 5 instead of 2.
    env_.unset("QOLAUNCHER_ALLOW_UNSIGNED").unset("QOLAUNCHER_LOG").unset("APPIMAGE").unset("FLATPAK_ID");
  }
  fs::path logs() const { return home_.data_home() / "qolauncher/logs"; }

  testing::TempHome home_;
  testing::ScopedEnv env_;
};

TEST_F(CliProgram, PrintsItsVersionWithoutMakingALogFolder) {
  const ProgramRun run = run_program({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, core::about_version_line("qolauncher-cli") + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(logs()));
}

TEST_F(CliProgram, EndsWithTheDocumentedCodesForWordsItRefuses) {
  struct Case {
    std::vector<std::string> arguments;
    // Sets the environment variable for the run, not the command line flag of that name.
    bool allow_unsigned;
    int status;
    std::string err;
  };
  // "Install" shows that commands are case-sensitive. The last two rows pin the order of the
  // checks: the variable is refused before the command is looked at, so "frobnicate" gives 5, not
  // 2, and even a run without arguments fails.
  const std::vector<Case> cases = {
      {{"frobnicate"}, false, 2, "Unknown command; use --help\n"},
      {{"Install", "qostudio"}, false, 2, "Unknown command; use --help\n"},
      {{"status", "a b"}, false, 2, "Invalid product identifier\n"},
      {{"list", "\xff"}, false, 2, "Arguments must be valid UTF-8\n"},
      {{"frobnicate"}, true, 5, "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag\n"},
      {{}, true, 5, "QOLAUNCHER_ALLOW_UNSIGNED=1 requires the explicit CLI --allow-unsigned flag\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(no arguments)" : c.arguments.front());
    // `env_` outlives each turn of the loop, so the variable is set or unset every time and the
    // rows may stand in any order.
    if (c.allow_unsigned) {
      env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    } else {
      env_.unset("QOLAUNCHER_ALLOW_UNSIGNED");
    }
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliProgram, KeepsTheLogOfThisRunAndOfTheOneBefore) {
  // Even a refused word leaves a log, and the word in its "started" line tells the runs apart
  // afterwards. After three runs, "first" must be gone.
  for (const std::string word : {"first", "second", "third"}) EXPECT_EQ(run_program({word}).status, 2);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs())) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order. Sorted, "qolauncher-cli.1.log" comes first,
  // because '1' sorts before 'l'.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"qolauncher-cli.1.log", "qolauncher-cli.log"}));
  const std::string current = testing::read_file(logs() / "qolauncher-cli.log");
  const std::string previous = testing::read_file(logs() / "qolauncher-cli.1.log");
  EXPECT_NE(current.find(" started: third (log "), std::string::npos) << current;
  EXPECT_NE(previous.find(" started: second (log "), std::string::npos) << previous;
}

// By default, writing to a pipe without a reader kills a process with SIGPIPE, which would show
// here as -1. Status 6 with the error text proves that the write returned an error and the program
// reported it.
TEST_F(CliProgram, OutputThatCannotBeWrittenEndsWithCode6) {
  struct Case {
    Output output;
    std::string err;
  };
  const Case cases[] = {
      {Output::NobodyReads, "Could not write the output (Broken pipe (os error 32))\n"},
      {Output::Closed, "Could not write the output (Bad file descriptor (os error 9))\n"},
  };
  for (const Case& c : cases) {
    for (const std::string word : {"--version", "--help"}) {
      SCOPED_TRACE(word);
      const ProgramRun run = run_program({word}, c.output);
      EXPECT_EQ(run.status, 6) << "neither a crash nor a success";
      EXPECT_EQ(run.err, c.err);
    }
  }
}

TEST_F(CliProgram, AClosedStandardStreamNeverBecomesTheLogFile) {
  // The log is the first file the run opens: it must not take the number of
  // the missing stream, or the failure text would land in it.
  const ProgramRun run = run_program({"frobnicate"}, Output::Read, Output::Closed);
  EXPECT_EQ(run.status, 2) << "the failure's own code: it is known even when it cannot be shown";
  const std::string log = testing::read_file(logs() / "qolauncher-cli.log");
  // The leading line break matters: the log does hold this text, but behind "exit code 2: " on a
  // line of its own format. Only the bare text at the start of a line would mean that standard
  // error had landed in the file.
  EXPECT_EQ(log.find("\nUnknown command; use --help\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] qolauncher-cli finished with exit code 2: Unknown command; use --help\n"), std::string::npos)
      << log;
  EXPECT_NE(
      log.find("] qolauncher-cli could not print its failure: Could not write the output (Bad file descriptor (os "
               "error 9))\n"),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace qo::cli

#include "testing/command_stand_in.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/scoped_env.h"

extern char** environ;

namespace qo::testing {
namespace {

using Args = std::vector<std::string>;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program found on PATH, started with its output in two files.
class Started {
 public:
  // Spawns without a shell, so each argument arrives unchanged. Input is /dev/null and both output
  // files are truncated, so two calls that share a folder must run one after the other.
  Started(const Args& argv, const std::filesystem::path& folder) : out_(folder / "out"), err_(folder / "err") {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawnp searches this process's PATH, so the fixture must have changed it before this
    // point.
    EXPECT_EQ(::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // With WNOHANG, waitpid returns 0 as long as the child has not ended.
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once waited for, the pid may be given to another process; clearing it keeps the destructor
    // from killing that one.
    pid_ = -1;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

class StandInTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so env_ goes before the folder that PATH names.
  StandInTest() { env_.set("PATH", stand_ins_.path_with_bin_first()); }
  CommandStandIns stand_ins_;
  TempDir output_;
  ScopedEnv env_;
};

TEST_F(StandInTest, RecordsEveryArgumentAndAnswersWithItsCodeAndOutput) {
  stand_ins_.add("dpkg-query", {.exit_code = 3, .standard_output = "libqo\t1.2\n", .standard_error = "warn\n"});
  // An empty string, a line break, quotes and shell characters would each be lost or split by a
  // recorder that joined arguments with spaces or lines, or let a shell expand them again.
  const Args tricky = {"-W", "two words", "", "line\nbreak", "it's \"quoted\" $HOME *"};
  Args argv = {"dpkg-query"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  {
    Started first(argv, output_.path());
    EXPECT_EQ(first.finish(), 3);
    EXPECT_EQ(first.out(), "libqo\t1.2\n");
    EXPECT_EQ(first.err(), "warn\n");
  }
  Started second({"dpkg-query"}, output_.path());
  EXPECT_EQ(second.finish(), 3);
  // The second call had no arguments and must still count, as an empty list after the first.
  EXPECT_EQ(stand_ins_.calls("dpkg-query"), (std::vector<Args>{tricky, {}}));
  EXPECT_TRUE(stand_ins_.calls("flatpak").empty()) << "a stand-in never called has no calls";
}

TEST_F(StandInTest, AWaitingCallGoesOnOnlyWhenReleased) {
  stand_ins_.add("pkexec", {.exit_code = 126, .wait_for_release = true});
  Started call({"pkexec", "apt-get", "install"}, output_.path());
  ASSERT_TRUE(stand_ins_.wait_for_calls("pkexec", 1));
  EXPECT_EQ(stand_ins_.calls("pkexec"), (std::vector<Args>{{"apt-get", "install"}})) << "recorded before it waits";
  // Gives a call that wrongly does not wait enough time to exit, so that the next check would
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(call.running());
  ASSERT_TRUE(stand_ins_.release("pkexec"));
  EXPECT_EQ(call.finish(), 126);
  EXPECT_FALSE(stand_ins_.release("pkexec", std::chrono::milliseconds(50))) << "nothing waits any more";
}

TEST_F(StandInTest, RunsItsArgumentsAfterDroppingTheLeadingOnes) {
  stand_ins_.add("pkexec", {.run_arguments = true});
  // Skipping one argument drops "--host" and runs printf with "%s" and "outside"; the fixed output
  // comes first, giving "host: outside". The record still holds all four arguments.
  stand_ins_.add("flatpak-spawn", {.standard_output = "host: ", .run_arguments = true, .skip_arguments = 1});
  {
    // After the -c script, sh takes "sh" as $0 and "as root" as $1, hence the output "ran as
    // root".
    Started call({"pkexec", "/bin/sh", "-c", "echo \"ran $1\"; exit 7", "sh", "as root"}, output_.path());
    EXPECT_EQ(call.finish(), 7);
    EXPECT_EQ(call.out(), "ran as root\n");
  }
  Started call({"flatpak-spawn", "--host", "printf", "%s", "outside"}, output_.path());
  EXPECT_EQ(call.finish(), 0);
  EXPECT_EQ(call.out(), "host: outside");
  EXPECT_EQ(stand_ins_.calls("flatpak-spawn"), (std::vector<Args>{{"--host", "printf", "%s", "outside"}}));
}

TEST_F(StandInTest, ConcurrentCallsAreRecordedWhole) {
  stand_ins_.add("rpm", {});
  // Long arguments make it likelier that records written at the same time would mix if writes were
  // not kept apart.
  const std::string long_argument(3'000, 'x');
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::unique_ptr<Started>> calls;
  for (int i = 0; i < 8; ++i) {
    // Each call gets a folder of its own, as a shared one would have them overwrite each other's
    // output files.
    folders.push_back(std::make_unique<TempDir>());
    calls.push_back(std::make_unique<Started>(Args{"rpm", std::to_string(i), long_argument}, folders.back()->path()));
  }
  // All calls must end before the record is read, or some could be absent. Their order is left
  // unchecked because it depends on scheduling.
  for (auto& c : calls) EXPECT_EQ(c->finish(), 0);
  const auto recorded = stand_ins_.calls("rpm");
  ASSERT_EQ(recorded.size(), 8u);
  for (const auto& args : recorded) {
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], long_argument);
  }
}

}  // namespace
}  // namespace qo::testing

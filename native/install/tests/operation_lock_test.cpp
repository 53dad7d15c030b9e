/*
 * Exercises operation_lock on a data folder inside a temporary directory: who is refused, when the
 * lock becomes free again, and which lock files and folders are rejected. Exclusion is tried
 * within one process, where a second call fails while the first handle lives, and between
 * processes, where forked children report through their exit code or hold the lock until killed.
 * Expected messages are compared in full, so a changed wording fails here too. The last test calls
 * check_managed_state_file directly, without taking a lock.
 */
#include "native/install/operation_lock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "testing/child_processes.h"
#include "testing/temp_home.h"

extern char** environ;

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBusy =
    "Another Qorvel app operation is active; try again when it finishes (lock acquisition failed because the "
    "operation would block)";
constexpr const char* kNotOrdinary = "Managed state must be an ordinary file";

// Runs `body` in a forked process and returns its exit code.
int exit_code_in_child(const std::function<int()>& body) {
  // The child leaves through _exit, so neither the parent's exit handlers nor the destructors of
  // its copied stack run there; otherwise the child could delete the temporary folder that the
  // parent still uses.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which cannot be mistaken for an exit code, as those lie
  // between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A forked process that holds the lock until it is killed.
class ForkedHolder : public testing::ForkedHolder {
 public:
  // The result is put on the heap and deliberately not deleted, so the handle outlives the lambda.
  // As a local variable it would release the lock on return, before the parent could run into it.
  explicit ForkedHolder(const fs::path& data)
      : testing::ForkedHolder([&] { return (new auto(operation_lock(data)))->has_value(); }) {}
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OperationLockTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  // Nothing in the fixture creates this folder; tests that need it beforehand create it
  // themselves.
  fs::path data() const { return tmp_.path() / "share/qolauncher"; }
  fs::path lock_file() const { return data() / "lifecycle.lock"; }
};

TEST_F(OperationLockTest, CreatesTheDataFolderAndAnEmptyLockFile) {
  auto lock = operation_lock(data());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(fs::is_regular_file(lock_file()));
  EXPECT_EQ(fs::file_size(lock_file()), 0u);
}

TEST_F(OperationLockTest, LeavesTheContentOfAnExistingLockFileAlone) {
  fs::create_directories(data());
  // The stream is a temporary, so the text is flushed and closed at the end of this statement,
  // before the lock is taken.
  std::ofstream(lock_file()) << "left by an older version";
  { ASSERT_TRUE(operation_lock(data())); }
  EXPECT_EQ(read_text(lock_file()), "left by an older version");
}

TEST_F(OperationLockTest, IsNotReentrantAndIsFreedWhenTheHandleDrops) {
  auto first = operation_lock(data());
  ASSERT_TRUE(first) << first.error();
  // The second call is refused even though the same process holds the lock, so code that already
  // holds it must not ask again.
  auto second = operation_lock(data());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kBusy);

  // `first` still contains a moved-from handle until the test ends; the next check shows that the
  // lock went with the move.
  OperationLock moved = std::move(*first);
  EXPECT_FALSE(operation_lock(data())) << "the moved handle still holds the lock";
  { OperationLock dropped = std::move(moved); }
  // `first` and `moved` are both still in scope here, so success proves that moved-from handles
  // hold nothing.
  EXPECT_TRUE(operation_lock(data()));
}

TEST_F(OperationLockTest, AnotherProcessHoldingItFailsAtOnceUntilItIsKilled) {
  ForkedHolder holder(data());
  ASSERT_TRUE(holder.holds());
  auto refused = operation_lock(data());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBusy);

  holder.kill();  // SIGKILL: no clean-up runs, the system drops the lock
  // The lock file outlives its holder, so its mere presence does not mean that the lock is taken.
  EXPECT_TRUE(fs::exists(lock_file()));
  auto next = operation_lock(data());
  EXPECT_TRUE(next) << next.error();
}

TEST_F(OperationLockTest, AProgramStartedUnderTheLockDoesNotKeepIt) {
  pid_t sleeper = -1;
  {
    auto lock = operation_lock(data());
    ASSERT_TRUE(lock) << lock.error();
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    // With no file actions and no attributes, the program inherits each descriptor that is not
    // marked close-on-exec, which is just what this test needs to expose.
    ASSERT_EQ(::posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ), 0);
  }
  // The sleeper still runs; had it inherited the descriptor, it would hold the lock.
  const int taken = exit_code_in_child([&] { return operation_lock(data()) ? 0 : 1; });
  // With WNOHANG, waitpid gives 0 while the child still runs. Had the sleeper ended early, the
  // free lock would prove nothing.
  EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), 0) << "the started program is still running";
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(taken, 0);
}

TEST_F(OperationLockTest, RefusesALockFileThatIsNotAnOrdinaryFileAndCreatesNothing) {
  fs::create_directories(data());
  std::ofstream(tmp_.path() / "elsewhere") << "";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Following the first link would reach a usable file, and creating through the second would make
  // its target. Opening a pipe can block until the other end is opened, so that case must fail
  // instead of hanging.
  const Case cases[] = {
      {"link to an ordinary file", [&] { fs::create_symlink(tmp_.path() / "elsewhere", lock_file()); }},
      {"link to nothing", [&] { fs::create_symlink(tmp_.path() / "nothing", lock_file()); }},
      {"folder", [&] { fs::create_directory(lock_file()); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(lock_file().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto lock = operation_lock(data());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), kNotOrdinary);
    // Removes the link itself, not its target, and clears the name for the next case.
    fs::remove(lock_file());
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "nothing")) << "the link's target was not created";
}

TEST_F(OperationLockTest, PassesOnTheFolderCheckOfALinkedDataFolder) {
  fs::create_directories(tmp_.path() / "real");
  fs::create_directories(data().parent_path());
  fs::create_directory_symlink(tmp_.path() / "real", data());
  auto lock = operation_lock(data());
  ASSERT_FALSE(lock);
  // The text speaks of the download cache although a lock was requested: the folder check's
  // message arrives unchanged.
  EXPECT_EQ(lock.error(), "The download cache must be a real directory, not a link.");
  EXPECT_FALSE(fs::exists(tmp_.path() / "real/lifecycle.lock"));
}

TEST(ManagedStateFile, PassesMissingAndOrdinaryFilesAndReportsInspectionFailures) {
  testing::TempDir tmp;
  EXPECT_TRUE(check_managed_state_file(tmp.path() / "missing.json"));
  std::ofstream(tmp.path() / "marker.json") << "{}";
  EXPECT_TRUE(check_managed_state_file(tmp.path() / "marker.json"));
  // A path below an ordinary file fails with "Not a directory", not "No such file", so it is
  // reported as an error instead of passing as missing.
  auto under_file = check_managed_state_file(tmp.path() / "marker.json/inner");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Could not inspect managed state (Not a directory (os error 20))");
}

}  // namespace
}  // namespace qo::native::install

#include "base/stored_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_home.h"

namespace qo::files {
namespace {

namespace fs = std::filesystem;

void write_plain(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::size_t count_entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadFileLimited, AcceptsTheLimitAndRefusesOneByteMore) {
  testing::TempDir dir;
  write_plain(dir.path() / "exact", std::string(1024, 'x'));
  write_plain(dir.path() / "over", std::string(1025, 'x'));
  write_plain(dir.path() / "empty", "");
  auto exact = read_file_limited(dir.path() / "exact", 1024);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 1024u);
  auto over = read_file_limited(dir.path() / "over", 1024);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ReadError::Kind::TooLarge);
  EXPECT_EQ(read_file_limited(dir.path() / "empty", 0).value(), "");
}

TEST(ReadFileLimited, RefusesLinksFoldersPipesAndMissingFiles) {
  testing::TempDir dir;
  write_plain(dir.path() / "real", "secret");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  const std::pair<const char*, ReadError::Kind> cases[] = {
      {"link", ReadError::Kind::Link},
      {"folder", ReadError::Kind::NotRegular},
      {"pipe", ReadError::Kind::NotRegular},
      {"missing", ReadError::Kind::NotFound},
  };
  for (const auto& [name, kind] : cases) {
    auto r = read_file_limited(dir.path() / name, 1 << 20);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, kind) << name;
  }
}

TEST(AtomicReplace, ReplacesContentWithTheModeAskedForAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto target = dir.path() / "state.json";
  write_plain(target, "old");
  ASSERT_TRUE(atomic_replace(target, "new content", {.mode = 0600, .before_rename = {}}).has_value());
  EXPECT_EQ(read_file_limited(target, 100).value(), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicReplace, AFailureBeforeTheRenameKeepsTheOldFile) {
  testing::TempDir dir;
  const auto target = dir.path() / "state.json";
  write_plain(target, "old");
  fs::path seen;
  auto r = atomic_replace(target, "new", {.mode = 0644, .before_rename = [&](const fs::path& tmp) {
                                            seen = tmp;
                                            EXPECT_EQ(read_file_limited(tmp, 10).value(), "new");
                                            return false;
                                          }});
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(seen.parent_path(), dir.path()) << "the temporary is a sibling";
  EXPECT_EQ(read_file_limited(target, 100).value(), "old");
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicReplace, SweepsTemporariesThatCrashedWritersLeftOnceTheyAreADayOld) {
  testing::TempDir dir;
  const auto target = dir.path() / "state.json";
  // A name the writer really uses, left behind as a crash before the rename would.
  fs::path crashed;
  ASSERT_FALSE(atomic_replace(target, "x", {.mode = 0644, .before_rename = [&](const fs::path& tmp) {
                                              crashed = tmp;
                                              return false;
                                            }}));
  const auto hours = [](int n) { return std::chrono::hours(n); };
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool removed;
  };
  const Case cases[] = {
      {crashed.filename().string(), hours(25), true},
      {".other.json.1-fedcba9876543210.tmp", hours(25), true},
      {".state.json.7-0123456789abcdef.tmp", hours(23), false},
      {".state.json.7-0123456789abcdef.tmp.keep", hours(48), false},
      {".state.json.tmp", hours(48), false},
      {"state.json.7-0123456789abcdef.tmp", hours(48), false},
      {".state.json.x7-0123456789abcdef.tmp", hours(48), false},
      {".state.json.7-0123456789ABCDEF.tmp", hours(48), false},
      {"..7-0123456789abcdef.tmp", hours(48), false},
      {"notes.txt", hours(48), false},
  };
  const auto now = std::chrono::system_clock::now();
  auto age = [&](const fs::path& p, std::chrono::hours h, int flags) {
    const auto when = std::chrono::system_clock::to_time_t(now - h);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, flags), 0) << p;
  };
  for (const auto& c : cases) {
    write_plain(dir.path() / c.name, "left");
    age(dir.path() / c.name, c.age, 0);
  }
  // Links and folders of the same shape are not the writer's.
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / ".link.1-0123456789abcdef.tmp");
  age(dir.path() / ".link.1-0123456789abcdef.tmp", hours(48), AT_SYMLINK_NOFOLLOW);
  fs::create_directory(dir.path() / ".dir.1-0123456789abcdef.tmp");
  age(dir.path() / ".dir.1-0123456789abcdef.tmp", hours(48), 0);

  ASSERT_TRUE(atomic_replace(target, "new").has_value());
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".link.1-0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::is_directory(dir.path() / ".dir.1-0123456789abcdef.tmp"));
  EXPECT_EQ(read_file_limited(target, 100).value(), "new");
}

TEST(AtomicReplace, AFolderThatCannotBeWrittenFailsWithoutTouchingTheTarget) {
  testing::TempDir dir;
  auto r = atomic_replace(dir.path() / "missing-folder" / "x.json", "new");
  EXPECT_FALSE(r.has_value());
}

TEST(AtomicReplace, AFailureNamesTheTemporaryWhileWritingAndTheTargetForTheRename) {
  testing::TempDir dir;
  const auto in_missing = dir.path() / "missing-folder" / "x.json";
  const auto over_folder = dir.path() / "taken";
  fs::create_directories(over_folder / "inside");
  const auto interrupted = dir.path() / "y.json";
  const auto is_temporary_of = [](const fs::path& p, const fs::path& target) {
    const auto name = p.filename().string();
    return p.parent_path() == target.parent_path() && name.starts_with("." + target.filename().string() + ".") &&
           name.ends_with(".tmp");
  };

  auto r = atomic_replace_reporting_path(in_missing, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_temporary_of(r.error().path, in_missing)) << r.error().path;
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);

  r = atomic_replace_reporting_path(interrupted, "new", {.mode = 0644, .before_rename = [](const fs::path&) {
                                                            return false;
                                                          }});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_temporary_of(r.error().path, interrupted)) << r.error().path;

  r = atomic_replace_reporting_path(over_folder, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().path, over_folder);
  EXPECT_EQ(r.error().code, std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(over_folder / "inside"));
  EXPECT_EQ(count_entries(dir.path()), 1u) << "no temporary is left behind";

  // The plain form reports the same code.
  EXPECT_EQ(atomic_replace(over_folder, "new").error(), std::errc::is_a_directory);
}

// A writer killed at arbitrary moments: the target is always one whole
// version, never missing and never torn.
TEST(AtomicReplace, AKilledWriterNeverLeavesTheTargetMissingOrTorn) {
  testing::TempDir dir;
  const auto target = dir.path() / "big.json";
  const std::string a(2 << 20, 'a');
  const std::string b(2 << 20, 'b');
  ASSERT_TRUE(atomic_replace(target, a).has_value());
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!atomic_replace(target, i % 2 ? a : b).has_value()) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed instead of being killed";
    auto now = read_file_limited(target, 4 << 20);
    ASSERT_TRUE(now.has_value()) << "target missing after round " << round;
    EXPECT_TRUE(*now == a || *now == b) << "torn target after round " << round;
  }
}

}  // namespace
}  // namespace qo::files

/*
 * Checks the choice of the launcher's data and cache folders: beside a portable program, else in
 * the user's folders, else below a private folder in the temporary one. Environments are handed in
 * as maps through `env_of`, so the cases do not depend on the variables of the machine. The
 * temporary root is tried under a shared name, then a per-user name, then a fresh name, and the
 * `TemporaryRoot` tests block these one after another. Cases that need files or processes of
 * another user are skipped when the test lacks the rights.
 */
#include "native/backend/launcher_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "base/unique_fd.h"

#include "native/backend/tests/without_home.h"
#include "native/install/tests/entry_checks.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using install::env_of;

TEST(LauncherDirs, FollowTheUserFoldersUnlessTheProgramIsPortable) {
  testing::TempDir tmp;
  const fs::path portable = tmp.path() / "portable";
  fs::create_directories(portable);
  testing::write_file(portable / "portable.txt", "ignored");
  const fs::path linked = tmp.path() / "linked";
  fs::create_directories(linked);
  // The four folders differ only in what `portable.txt` is: a file, a link to that file, a folder,
  // and a link to nothing. Only the first two may switch to portable mode, and the text in the
  // file plays no part.
  fs::create_symlink(portable / "portable.txt", linked / "portable.txt");
  const fs::path folder_marker = tmp.path() / "folder";
  fs::create_directories(folder_marker / "portable.txt");
  const fs::path dangling = tmp.path() / "dangling";
  fs::create_directories(dangling);
  fs::create_symlink(dangling / "nowhere", dangling / "portable.txt");

  const std::map<std::string, std::string> xdg = {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}};
  struct Case {
    const char* name;
    std::optional<fs::path> program;
    LauncherDirs expected;
  };
  // A portable program gets `QoLauncherData` in the folder it was started from. For the linked
  // marker that is `linked`, not the folder the link points into. The other rows fall back to the
  // XDG folders with "qolauncher" added, such as "/d/qolauncher".
  const Case cases[] = {
      {"a regular portable.txt beside the program",
       portable / "qolauncher",
       {portable / "QoLauncherData/data", portable / "QoLauncherData/cache"}},
      {"a link to a regular file counts",
       linked / "qolauncher",
       {linked / "QoLauncherData/data", linked / "QoLauncherData/cache"}},
      {"a folder named portable.txt does not", folder_marker / "qolauncher", {"/d/qolauncher", "/c/qolauncher"}},
      {"a dangling link does not", dangling / "qolauncher", {"/d/qolauncher", "/c/qolauncher"}},
      {"an unknown program is not portable", std::nullopt, {"/d/qolauncher", "/c/qolauncher"}},
      {"a program without a folder is not portable", fs::path("qolauncher"), {"/d/qolauncher", "/c/qolauncher"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dirs = launcher_dirs(env_of(xdg), c.program);
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(*dirs, c.expected);
    EXPECT_FALSE(dirs->keep_installers);
  }
  EXPECT_FALSE(fs::exists(portable / "QoLauncherData")) << "nothing is created";
}

TEST(LauncherDirs, WithoutAnyHomeFolderFailAndFallBackToAPrivateTemporaryFolder) {
  testing::TempDir tmp;
  const fs::path temp = shared_temporary_folder(tmp);

  // The body only builds text and the expectations follow outside, so one comparison covers the
  // results, the log lines and their order. The text "skip" means the user could not be set up.
  const std::string seen = as_user_without_home([&] {
    std::string out;
    auto describe = [&](const Expected<LauncherDirs, std::string>& dirs) {
      out += dirs ? fmt::format("{} {}\n", dirs->data.string(), dirs->cache.string()) : dirs.error() + "\n";
    };
    // With nothing set, the data folder is the first to be missed. Setting XDG_DATA_HOME in the
    // next call gets past it, so that the cache folder's own error shows.
    describe(launcher_dirs(env_of({}), std::nullopt));
    describe(launcher_dirs(env_of({{"XDG_DATA_HOME", "/d"}}), std::nullopt));
    // Capturing starts here, so the lines below belong to the fallback call alone.
    install::LogCapture logs;
    describe(launcher_dirs_or_temporary(env_of({{"TMPDIR", temp.string()}}), std::nullopt));
    for (const auto& line : logs.take()) {
      out += fmt::format("{} {} {}\n", line.target, log::level_name(line.level), line.message);
    }
    return out;
  });
  if (seen == "skip") GTEST_SKIP() << "needs root and a free user id";
  EXPECT_EQ(seen, fmt::format("no per-user data folder on this system\n"
                              "no per-user cache folder on this system\n"
                              "{0}/qolauncher/data {0}/qolauncher/cache\n"
                              "kestrum_launcher_native::backend ERROR no per-user data folder on this system; "
                              "keeping files in the temporary folder\n",
                              temp.string()));
  // `lstat` looks at the entry itself, so a link in its place would not pass for a private folder.
  struct stat st {};
  ASSERT_EQ(::lstat((temp / "qolauncher").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserWithoutEntry);
  // The mask 07777 keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(temp / "qolauncher/data")) << "the folders themselves are made by their users";
}

TEST(LauncherDirs, TheRunningProgramIsThisTestBinary) {
  auto program = running_program_path();
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->is_absolute());
  // Tied to the name of the test program: renaming that build target means changing this line.
  EXPECT_EQ(program->filename(), "qo_backend_tests");
}

TEST(TemporaryFolder, IsTmpdirWhateverItHoldsElseTmp) {
  EXPECT_EQ(temporary_folder(env_of({})), fs::path("/tmp"));
  // The value is passed through as it stands; no folder is made here first.
  EXPECT_EQ(temporary_folder(env_of({{"TMPDIR", "/var/tmp/x"}})), fs::path("/var/tmp/x"));
}

// Gives each test an empty TMPDIR of its own and the two fixed names the launcher tries in it. For
// user 1000 these are "qolauncher" and then "qolauncher-1000".
class TemporaryRoot : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  EnvLookup env() const { return env_of({{"TMPDIR", tmp_.path().string()}}); }
  fs::path shared() const { return tmp_.path() / "qolauncher"; }
  fs::path own() const { return tmp_.path() / fmt::format("qolauncher-{}", ::geteuid()); }

  // If `lstat` fails, `st` stays zeroed and the result is 0, so a comparison with 0700 fails too.
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(TemporaryRoot, IsMadePrivateAndReused) {
  auto root = temporary_launcher_root(env());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, shared());
  EXPECT_EQ(mode_of(shared()), 0700u);

  // Opens the folder to others on purpose. The second call has to accept it as this user's own and
  // also set it back to 0700.
  ASSERT_EQ(::chmod(shared().c_str(), 0755), 0);
  root = temporary_launcher_root(env());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, shared()) << "a folder of this user is used again";
  EXPECT_EQ(mode_of(shared()), 0700u) << "and kept private";
}

TEST_F(TemporaryRoot, FallsBackToThePerUserNameWhenTheSharedOneIsNotOurs) {
  // Root can write into anybody's folder, so a mere attempt to use the shared name would succeed
  // here. The cases pass only if owner and file type are looked at.
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  fs::create_directories(tmp_.path() / "elsewhere");
  struct Case {
    const char* name;
    void (*make)(const fs::path& shared, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a folder of another user",
       [](const fs::path& shared, const fs::path&) {
         fs::create_directory(shared);
         ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
       }},
      {"a link to a folder of this user",
       [](const fs::path& shared, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, shared); }},
      {"a file", [](const fs::path& shared, const fs::path&) { testing::write_file(shared, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `remove_all` deletes a link itself and not its target, so "elsewhere" survives from one case
    // to the next.
    fs::remove_all(shared());
    fs::remove_all(own());
    c.make(shared(), tmp_.path() / "elsewhere");
    auto root = temporary_launcher_root(env());
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, own());
    EXPECT_EQ(mode_of(own()), 0700u);
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere")) << "nothing is made through the link";
  }
}

TEST_F(TemporaryRoot, TakesAFreshPrivateFolderWhenBothNamesAreTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  for (const auto& taken : {shared(), own()}) {
    fs::create_directory(taken);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  }
  auto root = temporary_launcher_root(env());
  ASSERT_TRUE(root) << root.error();
  EXPECT_NE(*root, shared());
  EXPECT_NE(*root, own());
  EXPECT_EQ(root->parent_path(), tmp_.path());
  // The test runs as root, so the fresh folder's name starts with "qolauncher-0-" and some further
  // text follows.
  EXPECT_TRUE(root->filename().string().starts_with(own().filename().string() + "-")) << *root;
  EXPECT_EQ(mode_of(*root), 0700u);
  struct stat st {};
  ASSERT_EQ(::lstat(root->c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(TemporaryRoot, ReportsAFolderThatCannotBeMade) {
  // Only the launcher's own folder is created, never a missing TMPDIR above it. The error names
  // TMPDIR rather than the folder that was tried.
  auto root = temporary_launcher_root(env_of({{"TMPDIR", (tmp_.path() / "missing").string()}}));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), fmt::format("couldn't create a private folder in {} (No such file or directory (os error 2))",
                                      (tmp_.path() / "missing").string()));
}

}  // namespace
}  // namespace qo::native::backend

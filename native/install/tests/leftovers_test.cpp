#include "native/install/leftovers.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/install/operation_lock.h"
#include "native/install/tests/install_fixtures.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using fixtures::names_in;
using qo::testing::read_file;
using qo::testing::write_file;
using Names = std::vector<std::string>;

// What the lock's holder clears in the per-user folders, and what it leaves.
class ClearedLeftovers : public fixtures::InstallHome {
 protected:
  void take_the_lock() {
    auto held = operation_lock(dirs_.data);
    ASSERT_TRUE(held) << held.error();
  }
};

TEST_F(ClearedLeftovers, OnlyStagingFoldersAndTemporaryFilesOfTheProgramsOwnForm) {
  const qo::testing::TempDir outside;
  write_file(outside.path() / "keep", "the user's");
  struct Case {
    fs::path path;
    enum { Folder, File, Link } kind;
    bool cleared;
  };
  const fs::path& apps = app_dirs_.apps;
  const fs::path& applications = app_dirs_.applications;
  const fs::path kept = dirs_.data / "rollback" / "qostudio";
  const std::vector<Case> cases = {
      {apps / ".install-Ab3dE9", Case::Folder, true},
      {apps / ".install-zzzzzz", Case::Folder, true},
      {apps / ".install-Ab3dE", Case::Folder, false},     // five letters
      {apps / ".install-Ab3dE9x", Case::Folder, false},   // seven
      {apps / ".install-Ab-dE9", Case::Folder, false},    // not a letter or digit
      {apps / ".install-Qq1111", Case::File, false},      // a file is no staging folder
      {apps / ".install-Ln1111", Case::Link, false},      // nor a link to a folder
      {apps / "install-Ab3dE9", Case::Folder, false},
      {apps / "qostudio", Case::Folder, false},
      {applications / ".tmpAb3dE9", Case::File, true},
      {applications / ".tmpAb3dE", Case::File, false},
      {applications / ".tmpAb3dE9.desktop", Case::File, false},
      {applications / ".tmpFo1der", Case::Folder, false},
      {applications / ".tmpLn1111", Case::Link, false},
      {applications / "com.example.other.desktop", Case::File, false},
      {kept / ".tmpAb3dE9", Case::File, true},  // a kept installer being written
      {kept / ".tmpAb3dE", Case::File, false},
      {kept / ".tmpFo1der", Case::Folder, false},
      {kept / ".tmpLn1111", Case::Link, false},
      {kept / "history.json", Case::File, false},
  };
  for (const auto& c : cases) {
    switch (c.kind) {
      case Case::Folder:
        write_file(c.path / "current" / "program", "tree");
        break;
      case Case::File:
        write_file(c.path, "entry");
        break;
      case Case::Link:
        fs::create_directories(c.path.parent_path());
        fs::create_directory_symlink(outside.path(), c.path);
        break;
    }
  }
  // Inside a staging folder a link leads out of it; what it leads to stays.
  fs::create_directory_symlink(outside.path(), apps / ".install-Ab3dE9" / "link");

  ASSERT_NO_FATAL_FAILURE(take_the_lock());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.cleared) << c.path;
  }
  EXPECT_EQ(read_file(outside.path() / "keep"), "the user's");
  EXPECT_EQ(names_in(outside.path()), Names{"keep"});
}

// A per-user folder that is a link leads somewhere else: nothing there is ours.
TEST_F(ClearedLeftovers, NothingThroughAFolderThatIsALink) {
  const qo::testing::TempDir elsewhere;
  write_file(elsewhere.path() / "apps" / ".install-Ab3dE9" / "current" / "program", "someone's");
  write_file(elsewhere.path() / "applications" / ".tmpAb3dE9", "someone's");
  for (const auto& [folder, target] : {std::pair{app_dirs_.apps, elsewhere.path() / "apps"},
                                       std::pair{app_dirs_.applications, elsewhere.path() / "applications"}}) {
    fs::create_directories(folder.parent_path());
    fs::remove_all(folder);
    fs::create_directory_symlink(target, folder);
  }
  ASSERT_NO_FATAL_FAILURE(take_the_lock());
  EXPECT_EQ(read_file(elsewhere.path() / "apps" / ".install-Ab3dE9" / "current" / "program"), "someone's");
  EXPECT_EQ(read_file(elsewhere.path() / "applications" / ".tmpAb3dE9"), "someone's");
}

// A commit by two renames killed in between leaves the only copy of the
// installed tree in its staging folder: that one stays while a product lacks
// its tree, and goes once every product has one again.
TEST_F(ClearedLeftovers, KeepsAnEarlierTreeWhileAProductLacksItsOwn) {
  const fs::path stranded = app_dirs_.apps / ".install-Str4nd";
  const fs::path unfinished = app_dirs_.apps / ".install-Unf1ni";
  write_file(stranded / "previous" / "qostudio.AppImage", "the only copy");
  write_file(unfinished / "current" / "qostudio.AppImage", "a new tree");
  fs::create_directories(product_folder("qostudio"));

  ASSERT_NO_FATAL_FAILURE(take_the_lock());
  EXPECT_EQ(read_file(stranded / "previous" / "qostudio.AppImage"), "the only copy");
  EXPECT_FALSE(fs::exists(unfinished)) << "a staging folder without an earlier tree goes";

  write_file(current_tree("qostudio") / "qostudio.AppImage", "installed again");
  ASSERT_NO_FATAL_FAILURE(take_the_lock());
  EXPECT_FALSE(fs::exists(stranded));
  EXPECT_EQ(names_in(app_dirs_.apps), Names{"qostudio"});
}

// Held elsewhere, the lock clears nothing: the holder may be using them.
TEST_F(ClearedLeftovers, NothingWhileAnotherOperationHoldsTheLock) {
  const fs::path staging = app_dirs_.apps / ".install-Busy11";
  auto held = operation_lock(dirs_.data);
  ASSERT_TRUE(held) << held.error();
  // The holder's own files, made after it took the lock.
  write_file(staging / "current" / "program", "being installed");
  write_file(app_dirs_.applications / ".tmpBusy11", "being written");

  EXPECT_FALSE(operation_lock(dirs_.data));
  EXPECT_EQ(read_file(staging / "current" / "program"), "being installed");
  EXPECT_EQ(read_file(app_dirs_.applications / ".tmpBusy11"), "being written");
}

// A portable copy's lock in a data folder of its own does not keep the other
// copies of the user's out of the per-user folders: it clears nothing there.
TEST_F(ClearedLeftovers, NothingUnderTheLockOfAnotherDataFolder) {
  const qo::testing::TempDir portable;
  const fs::path staging = app_dirs_.apps / ".install-Port4b";
  write_file(staging / "current" / "program", "the installed copy's install");
  auto held = operation_lock(portable.path() / "QoLauncherData" / "data");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(read_file(staging / "current" / "program"), "the installed copy's install");
}

}  // namespace
}  // namespace qo::native::install

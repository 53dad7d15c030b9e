/*
 * Exercises path comparison, temporary file ownership and the texts of failures against real files
 * in a scratch folder. The swap tests follow two renames: the current file goes aside, then the
 * temporary file takes the final place. A failure at either step must delete the temporary file,
 * while the old file stays wherever the first rename left it. Expected messages carry Linux error
 * numbers, so they hold only on that platform.
 */
#include "native/install/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// O_EXCL makes the open fail when a file of that name already exists, so a leftover shows up here
// instead of being reused. The returned object takes over both the descriptor and the path.
TemporaryFile make_temporary(const fs::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid());
  EXPECT_TRUE(write_all(fd.get(), content));
  return TemporaryFile(std::move(fd), path);
}

TEST(SamePath, ComparesComponentsNotSpelling) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/home/u/app", "/home/u/app", true},
      {"/home//u///app", "/home/u/app", true},
      {"/home/u/app/", "/home/u/app", true},
      {"/home/./u/./app/.", "/home/u/app", true},
      {"./app", "./././app", true},
      {"./app", "app", false},  // a leading "." stays
      {"/app", "app", false},
      {"/home/u/../u/app", "/home/u/app", false},  // ".." is not resolved
      {"/home/u/App", "/home/u/app", false},
      {"/home/u/app", "/home/u/app2", false},
      {"", ".", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Each pair is compared in both orders, because the answer must not depend on which side is
    // spelled oddly.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

class TemporaryFiles : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path at(const char* name) const { return tmp_.path() / name; }
};

TEST_F(TemporaryFiles, ADroppedTemporaryFileIsDeleted) {
  {
    TemporaryFile file = make_temporary(at(".tmpAbc123"), "x");
    // After the move only `moved` may delete the file. The check inside the scope shows that the
    // move itself deletes nothing, the one after it that the new owner does.
    TemporaryFile moved = std::move(file);
    EXPECT_TRUE(fs::exists(at(".tmpAbc123")));
  }
  EXPECT_FALSE(fs::exists(at(".tmpAbc123")));
}

TEST_F(TemporaryFiles, SwapKeepsTheOldFileAsideAndPutsTheNewOneInPlace) {
  std::ofstream(at("app.desktop")) << "old";
  auto swapped = swap_in_temporary_file(at("app.desktop"), at("app.desktop.aside"),
                                        make_temporary(at(".tmpEntry1"), "new"), at("app.desktop"));
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(read_text(at("app.desktop")), "new");
  EXPECT_EQ(read_text(at("app.desktop.aside")), "old");
  EXPECT_FALSE(fs::exists(at(".tmpEntry1")));
}

TEST_F(TemporaryFiles, AFailedFirstRenameGivesTheSystemErrorAndDeletesTheTemporaryFile) {
  // Nothing exists at "missing", so the first rename fails with ENOENT and the second is not
  // reached. That is why "final" must stay absent.
  auto swapped = swap_in_temporary_file(at("missing"), at("aside"), make_temporary(at(".tmpEntry2"), "new"),
                                        at("final"));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(at(".tmpEntry2")));
  EXPECT_FALSE(fs::exists(at("final")));
}

TEST_F(TemporaryFiles, AFailedMoveIsAPersistErrorAndLeavesTheOldFileAside) {
  std::ofstream(at("current")) << "old";
  fs::create_directories(at("final/occupied"));  // a file cannot replace a folder
  // Moving "current" aside succeeds before the second rename meets the folder. The swap does not
  // undo that first step, so "old" is then found only at "aside".
  auto swapped = swap_in_temporary_file(at("current"), at("aside"), make_temporary(at(".tmpEntry3"), "new"),
                                        at("final"));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(at(".tmpEntry3")));
  EXPECT_EQ(read_text(at("aside")), "old");
}

TEST_F(TemporaryFiles, PersistErrorReadsTheSameAloneAndWhenConsumed) {
  fs::create_directories(at("folder/occupied"));
  auto persisted = make_temporary(at(".tmpEntry4"), "new").persist(at("folder"));
  ASSERT_FALSE(persisted);
  // The text is copied before the error is moved from. Reading it leaves the temporary file on
  // disk, while persist_error_text() consumes the error and the file goes with it.
  const std::string alone = persisted.error().text();
  EXPECT_TRUE(fs::exists(at(".tmpEntry4"))) << "the failed move still holds the file";
  EXPECT_EQ(persist_error_text(std::move(persisted.error())), alone);
  EXPECT_EQ(alone, "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(at(".tmpEntry4")));
}

TEST_F(TemporaryFiles, RemovalErrorNamesTheItemAndTheSystemError) {
  fs::create_directories(at("tree/child"));
  std::error_code error;
  // fs::remove() does not descend, so a folder that still has a child gives ENOTEMPTY, which is 39
  // on Linux.
  fs::remove(at("tree"), error);
  ASSERT_TRUE(error);
  EXPECT_EQ(removal_error_text("Qorvel Studio", error), "Could not remove Qorvel Studio (Directory not empty (os error 39))");
}

TEST(InstallCancelledText, RewritesOnlyTheExactCancelledText) {
  EXPECT_EQ(install_cancelled_text("cancelled"), "install cancelled");
  // A different case, a trailing space or extra words are enough to pass a text through unchanged,
  // and so is an empty text.
  for (const char* kept : {"Cancelled", "cancelled ", "download cancelled", "paused", ""}) {
    EXPECT_EQ(install_cancelled_text(kept), kept);
  }
}

}  // namespace
}  // namespace qo::native::install

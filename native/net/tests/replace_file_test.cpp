/*
 * Provokes refusals of `write_file_replacing` and compares their exact texts, then checks that the
 * disk is unchanged. Each case goes through `refusal`, which turns the outcome into one string.
 * The paths come from a temporary folder, apart from two that have no parent folder to write into.
 */
#include "native/net/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/stored_file.h"
#include "base/system_error.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

namespace fs = std::filesystem;
using qo::testing::TempDir;

// Runs in `folder` for its lifetime, so a relative path would land there.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

// A write that succeeds yields "(written)", so an unexpected success shows up as a text mismatch.
std::string refusal(const fs::path& path) {
  auto written = write_file_replacing(path, "{}");
  return written ? std::string("(written)") : written.error();
}

TEST(WriteFileReplacing, RefusesAPathWithoutAParentFolder) {
  TempDir dir;
  // Declared after `dir` and so destroyed first: the working directory is restored before the
  // temporary folder's destructor runs.
  InFolder inside(dir.path());
  for (const char* path : {"installed.json", "/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(refusal(path), "no parent folder");
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing was written beside the program";
}

TEST(WriteFileReplacing, FailuresCarryTheSystemErrorWithItsNumber) {
  TempDir dir;
  const fs::path plain_file = dir.path() / "plain";
  ASSERT_TRUE(write_file_replacing(plain_file, "not a folder"));
  const fs::path occupied = dir.path() / "installed.json";
  // Creates `installed.json` as a folder too, and `inside` keeps it from being empty.
  fs::create_directories(occupied / "inside");  // a folder in the way of the rename

  struct Case {
    fs::path target;
    std::string text;
  };
  // The first target needs a folder below a regular file, which gives ENOTDIR; the second meets a
  // folder where the file should go, which gives EISDIR.
  const Case cases[] = {
      {plain_file / "sub" / "feed.json",
       "couldn't create " + (plain_file / "sub").string() + " (" + system_error_text(ENOTDIR) + ")"},
      {occupied, "couldn't replace " + occupied.string() + " (" + system_error_text(EISDIR) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(refusal(c.target), c.text);
  }
  EXPECT_TRUE(fs::is_directory(occupied / "inside")) << "the folder in the way is left alone";
  EXPECT_EQ(files::read_file_limited(plain_file, 64).value_or(""), "not a folder");
}

}  // namespace
}  // namespace qo::native

/*
 * Checks how font bytes are mapped from disk or taken from static data, how paths are placed under
 * a root, and what the default font set holds. The mapping cases build real files, links, a folder
 * and a pipe in a temporary folder, then compare the bytes or the error. The default-font tests
 * compare registered bytes with the machine's own files, so DejaVu and Symbola must be installed.
 */
#include "ui/text/font_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/unique_fd.h"
#include "testing/temp_home.h"
#include "ui/text/tests/font_test_files.h"

namespace qo::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = FontFileError::Kind;
using testing::text_of;

TEST(FontFile, MapsOnlyRegularFilesWithinTheLimit) {
  qo::testing::TempDir dir;
  const auto& d = dir.path();
  qo::testing::write_file(d / "font", "0123456789");
  qo::testing::write_file(d / "empty", "");
  fs::create_directories(d / "folder");
  fs::create_symlink(d / "font", d / "link");
  fs::create_symlink(d / "folder", d / "link-to-folder");
  fs::create_symlink(d / "nothing", d / "dangling");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);

  const struct {
    std::string name;
    // Inclusive: the ten-byte font maps under a limit of 10 and is refused under 9.
    std::uint64_t limit;
    std::optional<std::string> bytes;  // else the error below
    Kind kind;
    // What the error reports: the file's real length for TooLarge, 0 for the other kinds.
    std::uint64_t size;
  } cases[] = {
      {"font", 10, "0123456789", {}, 0},
      {"link", 10, "0123456789", {}, 0},
      {"empty", 10, "", {}, 0},
      {"font", 9, std::nullopt, Kind::TooLarge, 10},
      {"link", 9, std::nullopt, Kind::TooLarge, 10},
      {"nothing", 10, std::nullopt, Kind::Missing, 0},
      {"dangling", 10, std::nullopt, Kind::Missing, 0},
      {"folder", 10, std::nullopt, Kind::NotRegular, 0},
      {"link-to-folder", 10, std::nullopt, Kind::NotRegular, 0},
      {"pipe", 10, std::nullopt, Kind::NotRegular, 0},  // and the open does not wait for a writer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " within " + std::to_string(c.limit));
    const auto mapped = map_font_file(d / c.name, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(mapped.has_value());
      EXPECT_EQ(text_of(**mapped), *c.bytes);
    } else {
      ASSERT_FALSE(mapped.has_value());
      EXPECT_EQ(mapped.error().kind, c.kind);
      EXPECT_EQ(mapped.error().size, c.size);
    }
  }
}

TEST(FontFile, MapsTheFileItselfAndKeepsItsSizeFromTheOpen) {
  qo::testing::TempDir dir;
  const auto path = dir.path() / "font";
  qo::testing::write_file(path, "abcdef");
  const auto mapped = map_font_file(path, 100);
  ASSERT_TRUE(mapped.has_value());

  // The bytes are the file's pages, not a copy taken at the open...
  UniqueFd fd(::open(path.c_str(), O_WRONLY));
  // Opened without O_TRUNC, since cutting the file to nothing would take away the page behind the
  // mapping, and reading it would raise SIGBUS.
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
  // ...and a file that grows afterwards does not grow what was mapped.
  ASSERT_EQ(::pwrite(fd.get(), "0123456789", 10, 6), 10);
  // The write at offset 0 shows through; the ten bytes at offset 6 lie past the six that were
  // mapped.
  EXPECT_EQ(text_of(**mapped), "Xbcdef");
}

TEST(FontFile, CompiledInBytesAreNotCopied) {
  // The returned object points into this array, so it needs static storage.
  static const std::uint8_t data[] = {1, 2, 3};
  const auto bytes = static_font_bytes(data);
  EXPECT_EQ(bytes->bytes().data(), data);
  EXPECT_EQ(bytes->bytes().size(), 3u);
}

// std::filesystem's own / operator drops the left side when the right is absolute, which would
// lose the root here. A drive-letter path is relative on POSIX, so under "/" it must gain a
// leading slash.
TEST(FontFile, PathsUnderARootNeverDependOnTheWorkingFolder) {
  const struct {
    std::string root, path, expected;
  } cases[] = {
      {"/", "/usr/share/fonts/a.ttf", "/usr/share/fonts/a.ttf"},
      {"/tmp/root", "/usr/share/fonts/a.ttf", "/tmp/root/usr/share/fonts/a.ttf"},
      {"/tmp/root/", "/usr/share/fonts/a.ttf", "/tmp/root/usr/share/fonts/a.ttf"},
      {"/", "C:/Windows/Fonts/tahoma.ttf", "/C:/Windows/Fonts/tahoma.ttf"},
      {"/tmp/root", "C:/Windows/Fonts/tahoma.ttf", "/tmp/root/C:/Windows/Fonts/tahoma.ttf"},
  };
  // Compared as text, because path equality goes element by element and would accept a doubled
  // slash.
  for (const auto& c : cases) EXPECT_EQ(path_under_root(c.root, c.path).native(), c.expected) << c.root << " " << c.path;
}

TEST(DefaultFonts, AreDejaVuThenSymbolaWithoutAnIconFont) {
  const FontDefinitions defs = default_font_definitions();
  EXPECT_THAT(defs.families.at(std::string(kProportionalFamily)), ElementsAre("DejaVuSans", "Symbola"));
  EXPECT_THAT(defs.families.at(std::string(kMonospaceFamily)), ElementsAre("DejaVuSansMono", "Symbola"));
  EXPECT_EQ(defs.families.size(), 2u);
  const struct {
    std::string name, file;
  } fonts[] = {{"DejaVuSans", std::string(kDejaVuSansFile)},
               {"DejaVuSansMono", std::string(kDejaVuSansMonoFile)},
               {"Symbola", std::string(kSymbolaFile)}};
  ASSERT_EQ(defs.font_data.size(), 3u);
  for (const auto& f : fonts) {
    const auto& data = defs.font_data.at(f.name);
    EXPECT_EQ(text_of(*data->bytes), qo::testing::read_file(f.file)) << f.name;
    EXPECT_EQ(data->index, 0u);
    EXPECT_THAT(data->axes, IsEmpty());
  }
}

TEST(DefaultFonts, LeaveOutWhatTheMachineLacks) {
  qo::testing::TempDir root;
  // Links to the machine's real DejaVu Sans, the only font this root offers.
  testing::put_link(root.path(), kDejaVuSansFile, std::string(kDejaVuSansFile));
  const FontDefinitions defs = default_font_definitions(root.path());
  EXPECT_THAT(defs.families.at(std::string(kProportionalFamily)), ElementsAre("DejaVuSans"));
  // The family stays registered with an empty list, so at() does not throw.
  EXPECT_THAT(defs.families.at(std::string(kMonospaceFamily)), IsEmpty());
  ASSERT_EQ(defs.font_data.size(), 1u);
  EXPECT_EQ(text_of(*defs.font_data.at("DejaVuSans")->bytes), qo::testing::read_file(std::string(kDejaVuSansFile)));
}

}  // namespace
}  // namespace qo::ui

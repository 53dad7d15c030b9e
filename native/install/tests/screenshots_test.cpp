/*
 * Checks the screenshot cache from path to picture: how a cache path is built from two names,
 * which files on disk are accepted as a cached picture, and what a download returns and stores.
 * The downloads go to a loopback server whose routes play the good, oversized, malformed and
 * failing answers. A path from screenshot_path is where fetch_screenshot stores a picture and
 * where read_cached_screenshot looks for it, so the tests can inspect the file between the two.
 */
#include "native/install/screenshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "native/net/tests/net_test_support.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::LoopbackServer;
using qo::testing::read_file;
using qo::testing::TempDir;
using qo::testing::write_file;

// A picture of `size` bytes that begins with the JPEG signature.
std::string jpeg_of_size(std::size_t size) {
  // Needs a size of at least 4. For a smaller one, replace swaps the bytes that exist for the
  // whole signature, so a size of 2 would give 4 bytes.
  std::string bytes(size, 'p');
  bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
  return bytes;
}

// Both states count as nothing stored, since a refused download may or may not have created the
// folder. The exists check comes first because is_empty throws on a missing path.
bool is_empty_or_missing(const fs::path& folder) {
  return !fs::exists(folder) || fs::is_empty(folder);
}

TEST(ScreenshotPath, EachValueIsOneComponentOfTheCacheFolder) {
  const LauncherDirs dirs{"/home/u/.local/share/qolauncher", "/home/u/.cache/qolauncher", false};
  const auto path = screenshot_path(dirs, "qosynth", "main-window");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/home/u/.cache/qolauncher/screenshots/qosynth/main-window.jpg"));

  // Either value alone must be enough for a refusal, so the bad one is paired with a good one in
  // each row. The name with a zero byte is built with an explicit length of 3, as a plain literal
  // would end at the zero and read as "a".
  const struct {
    std::string id;
    std::string picture;
  } refused[] = {
      {"..", "main"},    {".", "main"},        {"qo/synth", "main"},   {"", "main"},          {"qo synth", "main"},
      {"qosynth", ".."}, {"qosynth", "."},     {"qosynth", "a/b"},     {"qosynth", "..\\x"},  {"qosynth", ""},
      {"qosynth", ".hidden"}, {"qosynth", std::string("a\0b", 3)},    {"qosynth", "a\nb"},
  };
  for (const auto& c : refused) {
    const auto refusal = screenshot_path(dirs, c.id, c.picture);
    ASSERT_FALSE(refusal) << c.id << " " << c.picture;
    EXPECT_EQ(refusal.error(), ScreenshotNotAvailable{"this picture isn't published"});
  }
}

TEST(ReadCachedScreenshot, UsesOnlyAnOrdinaryJpegFileWithinTheLimit) {
  TempDir dir;
  const fs::path jpeg = dir.path() / "exact.jpg";
  // Exactly kScreenshotLimit bytes is the largest file accepted; "over.jpg" below is one byte
  // longer and is ignored.
  write_file(jpeg, jpeg_of_size(kScreenshotLimit));
  EXPECT_EQ(read_cached_screenshot(jpeg), jpeg_of_size(kScreenshotLimit));

  ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.jpg");
  fs::create_symlink("/dev/zero", dir.path() / "zero.jpg");
  // The content checks sit next to each other: "wrong.jpg" starts with FF D8 but has 00 as its
  // third byte, and "two.jpg" ends before a third byte. The explicit length keeps the text after
  // the zero byte.
  const struct {
    const char* name;
    std::string bytes;  // written unless empty
  } ignored[] = {
      {"over.jpg", jpeg_of_size(kScreenshotLimit + 1)},
      {"wrong.jpg", std::string("\xFF\xD8\x00 not a picture", 18)},
      {"two.jpg", "\xFF\xD8"},
      {"empty.jpg", ""},
      {"missing.jpg", ""},
      {"pipe.jpg", ""},    // would block a plain read
      {"folder.jpg", ""},
      {"zero.jpg", ""},    // would never end
  };
  for (const auto& c : ignored) {
    const fs::path path = dir.path() / c.name;
    // Of the rows without bytes only "empty.jpg" is written. The pipe, the folder and the link
    // already exist under their names and must not be opened for writing, and "missing.jpg" has to
    // stay missing.
    if (!c.bytes.empty() || std::string_view(c.name) == "empty.jpg") write_file(path, c.bytes);
    EXPECT_EQ(read_cached_screenshot(path), std::nullopt) << c.name;
  }
  // A refused file is left for the next download.
  EXPECT_TRUE(fs::exists(dir.path() / "wrong.jpg"));
}

// Each picture name selects one server behaviour, so a test chooses an answer by the name it
// fetches. The same name also gives the cache file, which keeps the results of different answers
// apart.
class FetchScreenshot : public ::testing::Test {
 protected:
  FetchScreenshot() {
    server_.server().Get(R"(/pictures/(\w+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (name == "main") res.set_content(jpeg_of_size(1000), "image/jpeg");
      if (name == "exact") res.set_content(jpeg_of_size(kScreenshotLimit), "image/jpeg");
      if (name == "over") res.set_content(jpeg_of_size(kScreenshotLimit + 1), "image/jpeg");
      if (name == "two") res.set_content("\xFF\xD8", "image/jpeg");
      if (name == "png") res.set_content("\x89PNG\r\n\x1a\n", "image/png");
      if (name == "missing") res.status = 404;
      if (name == "broken") res.status = 500;
    });
    // The routes are registered before the server starts, and the port used by fetch() and host()
    // is read after it.
    server_.start();
    dirs_.cache = dir_.path() / "cache";
  }

  // Dereferences without a check, so it takes only names that screenshot_path accepts.
  fs::path cached(std::string_view picture) { return *screenshot_path(dirs_, "qosynth", picture); }
  ScreenshotOutcome fetch(std::string_view picture) {
    return fetch_screenshot(agents_, server_.url("/pictures/" + std::string(picture) + ".jpg"), cached(picture));
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  TempDir dir_;
  LauncherDirs dirs_;
  LoopbackServer server_;
  HttpAgents agents_ = test::test_agents();
};

TEST_F(FetchScreenshot, KeepsAPictureAndReadsItBackFromTheCache) {
  const ScreenshotOutcome outcome = fetch("main");
  EXPECT_EQ(outcome, ScreenshotOutcome(ScreenshotPicture{jpeg_of_size(1000)}));
  EXPECT_EQ(read_cached_screenshot(cached("main")), jpeg_of_size(1000));
  EXPECT_EQ(fetch("exact"), ScreenshotOutcome(ScreenshotPicture{jpeg_of_size(kScreenshotLimit)}));
}

TEST_F(FetchScreenshot, AnswersThatAreNoPictureStoreNothing) {
  // A 404 or an answer that is no JPEG means the picture is not available, while too many bytes or
  // a 500 is a failure that names the host. "over" sends one byte more than the limit, which the
  // message gives as 2097152, or 2 * 1024 * 1024.
  const struct {
    const char* picture;
    ScreenshotOutcome outcome;
  } cases[] = {
      {"missing", ScreenshotNotAvailable{"this picture isn't published"}},
      {"two", ScreenshotNotAvailable{"the answer isn't a JPEG picture"}},
      {"png", ScreenshotNotAvailable{"the answer isn't a JPEG picture"}},
      {"over", ScreenshotFailed{host() + " sent more than 2097152 bytes"}},
      {"broken", ScreenshotFailed{host() + " answered HTTP 500"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.picture), c.outcome) << c.picture;
  EXPECT_TRUE(is_empty_or_missing(dirs_.cache / "screenshots" / "qosynth"));
}

TEST_F(FetchScreenshot, ReplacesACachedFileThatIsNoPicture) {
  // The length of 9 counts the three leading bytes and the six of " stale"; without it the literal
  // would end at the zero byte.
  write_file(cached("main"), std::string("\xFF\xD8\x00 stale", 9));
  EXPECT_EQ(read_cached_screenshot(cached("main")), std::nullopt);
  EXPECT_EQ(fetch("main"), ScreenshotOutcome(ScreenshotPicture{jpeg_of_size(1000)}));
  EXPECT_EQ(read_file(cached("main")), jpeg_of_size(1000));

  // An answer that is no picture leaves the kept one as it is.
  write_file(cached("two"), jpeg_of_size(10));
  EXPECT_EQ(fetch("two"), ScreenshotOutcome(ScreenshotNotAvailable{"the answer isn't a JPEG picture"}));
  EXPECT_EQ(read_file(cached("two")), jpeg_of_size(10));
}

TEST_F(FetchScreenshot, PictureThatCannotBeKeptIsStillShownWithOneWarning) {
  // A file where the product's folder belongs: nothing can be stored below it,
  // whatever the user's rights.
  write_file(dirs_.cache / "screenshots" / "qosynth", "in the way");
  // Started after the obstacle is in place, so the lines it holds come from the fetch.
  test::LogCapture log;
  EXPECT_EQ(fetch("main"), ScreenshotOutcome(ScreenshotPicture{jpeg_of_size(1000)}));
  std::vector<test::LoggedLine> warnings;
  for (const auto& line : log.lines()) {
    // Other levels are left out, so the count below is about warnings only.
    if (line.level == log::Level::Warn) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "kestrum_launcher_native::screenshots");
  // Only the beginning is compared; the rest of the message is left open.
  EXPECT_TRUE(warnings[0].message.starts_with("couldn't keep " + cached("main").string() + ": couldn't create "))
      << warnings[0].message;
}

}  // namespace
}  // namespace qo::native::install

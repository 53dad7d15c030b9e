/*
 * Checks how a managed product's marker, a small JSON file at managed/<id>.json under the data
 * folder, is written, parsed, refused, refreshed and removed. Each test calls the functions on a
 * data folder inside a new temporary folder and then compares the result with what is on disk.
 * Most failures are compared by their exact text, so a reworded message fails here. Two tests pass
 * a hook that runs between the writing of the temporary file and its rename, to stop the write or
 * change the folder midway.
 */
#include "native/install/marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

// Stands for a link as well as for a folder found at the marker path.
constexpr const char* kNotOrdinary = "Managed state must be an ordinary file";
constexpr const char* kUnsafeId = "Unsafe managed product identifier";
constexpr const char* kBadVersion = "Invalid managed product version";



class MarkerTest : public ::testing::Test {
 protected:
  // Names the folder without creating it, so a test can tell whether the code under test made it.
  fs::path data() const { return dir_.path() / "data"; }
  // Builds the expected path by hand instead of asking managed_marker_path, so a moved or renamed
  // marker makes the tests fail.
  fs::path marker(std::string_view id) const { return data() / "managed" / (std::string(id) + ".json"); }

  testing::TempDir dir_;
};

TEST_F(MarkerTest, WritesTheExactFileFormPrivatelyAndReadsItBack) {
  // A fixed time as the last argument makes the file's bytes predictable; without one the clock is
  // used.
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.2.3", 1700000000));
  // The comparison covers the key order, the two-space indent and the missing newline after the
  // closing brace.
  EXPECT_EQ(testing::read_file(marker("qoedit")),
            "{\n  \"schema\": 1,\n  \"product\": \"qoedit\",\n  \"version\": \"1.2.3\",\n"
            "  \"updater\": \"qolauncher-cli\",\n  \"recorded_at\": 1700000000\n}");
  struct stat st {};
  ASSERT_EQ(::stat(marker("qoedit").c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so these must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto read = read_managed_marker(data(), "qoedit");
  ASSERT_TRUE(read) << read.error();
  // The outer result says whether the read worked, the inner optional whether a marker exists,
  // hence the double dereference below.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, (ManagedInstall{1, "qoedit", "1.2.3", "qolauncher-cli", 1700000000}));
  // Nothing but the marker stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "managed"), fs::directory_iterator()), 1);
}

TEST_F(MarkerTest, ClockStampsAFreshMarker) {
  // Taken in whole seconds before the write, so the stamp may equal it; the 60 seconds above it
  // allow for a slow machine.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "2.0.0"));
  auto read = read_managed_marker(data(), "qoedit");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_GE((*read)->recorded_at, before);
  EXPECT_LE((*read)->recorded_at, before + 60);
}

TEST_F(MarkerTest, RefusesUnsafeIdsBeforeTouchingAnything) {
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a/b"),
                               std::string("a b"), std::string("..")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(managed_marker_path(data(), id).error(), kUnsafeId);
    EXPECT_EQ(read_managed_marker(data(), id).error(), kUnsafeId);
    EXPECT_EQ(write_managed_marker(data(), id, "1.0.0").error(), kUnsafeId);
    EXPECT_EQ(remove_managed_marker(data(), id).error(), kUnsafeId);
    EXPECT_EQ(refresh_managed_marker(data(), id, "1.0.0").error(), kUnsafeId);
  }
  // A read with a good id creates the managed folder, so this holds only if the id is checked
  // before any folder is made.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(MarkerTest, ChecksVersionsAgainstTheirRule) {
  struct Case {
    std::string version;
    bool valid;
  };
  // Letters outside ASCII and blanks pass, control characters do not: tab, newline, 0x7f and
  // U+0085, which takes the two bytes c2 85.
  const Case cases[] = {
      {"1.2.3", true},
      {"1.0.0-beta+ß", true},
      {"версия 2", true},
      {std::string(128, '9'), true},
      {std::string(129, '9'), false},
      {"", false},
      {"1.0\t", false},
      {"1.0\n", false},
      {"1.0\x7f", false},
      {"1.0\xc2\x85", false},  // U+0085
      {"1.0\xff", false},      // not UTF-8: it could not be written as JSON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto checked = check_marker_fields("qoedit", c.version);
    EXPECT_EQ(checked.has_value(), c.valid);
    // The write must refuse the same versions with the same text as the check alone. Valid cases
    // replace each other's marker at the one path.
    auto written = write_managed_marker(data(), "qoedit", c.version, 5);
    EXPECT_EQ(written.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(checked.error(), kBadVersion);
      EXPECT_EQ(written.error(), kBadVersion);
    }
  }
  // Both fields are bad here, and the id's error wins: the id is checked first.
  EXPECT_EQ(check_marker_fields("a.b", "\t").error(), kUnsafeId);
}

TEST_F(MarkerTest, ParsesObjectsInAnyOrderAndTheArrayForm) {
  const ManagedInstall expected{1, "qoedit", "1.0.0", "qolauncher-cli", 7};
  struct Case {
    const char* text;
    bool valid;
  };
  // Objects may hold unknown keys, but no key twice and none of the five missing; the array form
  // needs exactly five values in field order. Numbers must be integers, so 7.0 fails, and
  // 4294967296, one more than 32 unsigned bits hold, is refused and not wrapped to 0.
  const Case cases[] = {
      {R"({"recorded_at":7,"updater":"qolauncher-cli","version":"1.0.0","product":"qoedit","schema":1})", true},
      {R"( [1, "qoedit", "1.0.0", "qolauncher-cli", 7] )", true},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7,"x":[{}]})",
       true},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli"})", false},
      {R"([1, "qoedit", "1.0.0", "qolauncher-cli"])", false},
      {R"([1, "qoedit", "1.0.0", "qolauncher-cli", 7, 8])", false},
      {R"({"schema":1,"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})",
       false},
      {R"({"schema":"1","product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})", false},
      {R"({"schema":4294967296,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})",
       false},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7.0})", false},
      {R"({"schema":1,"product":"qoedit","version":1,"updater":"qolauncher-cli","recorded_at":7})", false},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7} x)", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_managed_marker(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, expected);
    }
  }
}

TEST_F(MarkerTest, ReadRefusesMarkersThatDoNotBelongToThisProduct) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Another schema, updater or product is "Unsupported", a missing field or broken JSON "Invalid".
  // The id "qo.edit" also differs from the product asked for, yet gives the unsafe id text, so the
  // fields are checked before the product is compared.
  const Case cases[] = {
      {R"({"schema":2,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})",
       "Unsupported managed marker"},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"someone-else","recorded_at":7})",
       "Unsupported managed marker"},
      {R"({"schema":1,"product":"qodraw","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})",
       "Unsupported managed marker"},
      {R"({"schema":1,"product":"qo.edit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})",
       kUnsafeId},
      {R"({"schema":1,"product":"qoedit","version":"1.0\n","updater":"qolauncher-cli","recorded_at":7})",
       kBadVersion},
      {R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli"})", "Invalid managed marker"},
      {"{", "Invalid managed marker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_file(marker("qoedit"), c.text);
    auto read = read_managed_marker(data(), "qoedit");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST_F(MarkerTest, ReadsAMarkerOfExactlyTheLimitAndRefusesOneByteMore) {
  std::string body = R"({"schema":1,"product":"qoedit","version":"1.0.0","updater":"qolauncher-cli","recorded_at":7})";
  // Blanks after the object are legal JSON, so the two files differ in size alone: 4096 bytes,
  // then 4097.
  body.append(4096 - body.size(), ' ');
  testing::write_file(marker("qoedit"), body);
  auto read = read_managed_marker(data(), "qoedit");
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->has_value());

  testing::write_file(marker("qoedit"), body + " ");
  EXPECT_EQ(read_managed_marker(data(), "qoedit").error(),
            "Managed marker exceeds its size limit or is not an ordinary file");
}

TEST_F(MarkerTest, ALinkAtTheMarkerPathIsRefusedEverywhere) {
  const fs::path real = dir_.path() / "elsewhere.json";
  // The link's target is a valid marker, so the refusals below come from the link and not from the
  // content.
  ASSERT_TRUE(write_managed_marker(dir_.path() / "other", "qoedit", "1.0.0", 7));
  fs::copy_file(dir_.path() / "other" / "managed" / "qoedit.json", real);
  fs::create_directories(data() / "managed");
  fs::create_symlink(real, marker("qoedit"));
  const std::string before = testing::read_file(real);

  EXPECT_EQ(read_managed_marker(data(), "qoedit").error(), kNotOrdinary);
  EXPECT_EQ(write_managed_marker(data(), "qoedit", "2.0.0", 8).error(), kNotOrdinary);
  EXPECT_EQ(remove_managed_marker(data(), "qoedit").error(), kNotOrdinary);
  EXPECT_EQ(refresh_managed_marker(data(), "qoedit", "2.0.0").error(), kNotOrdinary);
  EXPECT_TRUE(fs::is_symlink(marker("qoedit")));
  EXPECT_EQ(testing::read_file(real), before);
}

// A missing marker is a success with an empty optional, not an error, and the read itself creates
// the folder.
TEST_F(MarkerTest, ReadCreatesTheFolderAndFindsNoMarker) {
  auto read = read_managed_marker(data(), "qoedit");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(fs::is_directory(data() / "managed"));
}

TEST_F(MarkerTest, AFaultBeforeTheRenameKeepsTheOldMarkerWhole) {
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.0.0", 7));
  const std::string before = testing::read_file(marker("qoedit"));
  fs::path seen;
  // Returning false from the hook stands for a fault after the temporary file is written and
  // before it is renamed.
  auto written = write_managed_marker(data(), "qoedit", "2.0.0", 8, [&](const fs::path& temporary) {
    seen = temporary;
    return false;
  });
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Could not replace managed marker (")) << written.error();
  EXPECT_EQ(testing::read_file(marker("qoedit")), before);
  // A temporary file in the marker's own folder keeps the rename within one file system, where it
  // replaces the old file in one step.
  EXPECT_EQ(seen.parent_path(), data() / "managed");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "managed"), fs::directory_iterator()), 1);
}

TEST_F(MarkerTest, ALinkPutInPlaceDuringTheWriteIsNotReplaced) {
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.0.0", 7));
  const fs::path real = dir_.path() / "victim";
  testing::write_file(real, "keep");
  // The hook swaps the marker for a link and lets the write go on. A look at the path before the
  // hook would still find an ordinary file, so the path has to be looked at again afterwards.
  auto written = write_managed_marker(data(), "qoedit", "2.0.0", 8, [&](const fs::path&) {
    fs::remove(marker("qoedit"));
    fs::create_symlink(real, marker("qoedit"));
    return true;
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kNotOrdinary);
  EXPECT_TRUE(fs::is_symlink(marker("qoedit")));
  EXPECT_EQ(testing::read_file(real), "keep");
}

TEST_F(MarkerTest, RefreshLeavesTheRecordedVersionAloneAndRewritesAnother) {
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.0.0", 7));
  struct stat first {};
  ASSERT_EQ(::stat(marker("qoedit").c_str(), &first), 0);
  const std::string before = testing::read_file(marker("qoedit"));

  ASSERT_TRUE(refresh_managed_marker(data(), "qoedit", "1.0.0"));
  struct stat again {};
  ASSERT_EQ(::stat(marker("qoedit").c_str(), &again), 0);
  EXPECT_EQ(testing::read_file(marker("qoedit")), before);
  // A rename would bring a new inode number even with equal content.
  EXPECT_EQ(again.st_ino, first.st_ino);  // not replaced, not even by the same bytes

  ASSERT_TRUE(refresh_managed_marker(data(), "qoedit", "1.1.0"));
  auto read = read_managed_marker(data(), "qoedit");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->version, "1.1.0");
  // Refresh takes no time argument, so the rewritten marker carries the clock's time in place of
  // 7.
  EXPECT_GT((*read)->recorded_at, 7);
}

TEST_F(MarkerTest, RefreshKeepsAMarkerThatReadsAsAnError) {
  const std::string invalid = R"({"schema":2,"product":"qoedit","version":"1.0.0","updater":"x","recorded_at":7})";
  testing::write_file(marker("qoedit"), invalid);
  // Refresh reads the marker first and hands that error on, without writing.
  EXPECT_EQ(refresh_managed_marker(data(), "qoedit", "1.0.0").error(), "Unsupported managed marker");
  EXPECT_EQ(testing::read_file(marker("qoedit")), invalid);
  // A write replaces it all the same.
  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.0.0", 9));
  EXPECT_TRUE(read_managed_marker(data(), "qoedit"));
}

TEST_F(MarkerTest, RegistrationFollowsWriteAndRemove) {
  constexpr const char* kIncomplete =
      "The app is installed, but managed-update registration is incomplete. Retry adoption before handing updates "
      "to the launcher.";
  // Removing a missing marker counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_managed_marker(data(), "qoedit"));  // nothing there yet
  EXPECT_EQ(check_managed_registration(data(), "qoedit", "1.0.0").error(), kIncomplete);

  ASSERT_TRUE(write_managed_marker(data(), "qoedit", "1.0.0"));
  EXPECT_TRUE(check_managed_registration(data(), "qoedit", "1.0.0"));
  // A marker for another version counts as incomplete registration, the same as no marker at all.
  EXPECT_EQ(check_managed_registration(data(), "qoedit", "1.0.1").error(), kIncomplete);

  ASSERT_TRUE(remove_managed_marker(data(), "qoedit"));
  EXPECT_FALSE(fs::exists(marker("qoedit")));
  EXPECT_EQ(check_managed_registration(data(), "qoedit", "1.0.0").error(), kIncomplete);

  // A marker that is there but does not parse gets a different text, with the read's own error at
  // its end.
  testing::write_file(marker("qoedit"), "{}");
  EXPECT_EQ(check_managed_registration(data(), "qoedit", "1.0.0").error(),
            "The app is installed, but managed-update registration failed: Invalid managed marker");
}

TEST_F(MarkerTest, AFolderInTheWayIsNotAMarker) {
  fs::create_directories(marker("qoedit"));
  EXPECT_EQ(read_managed_marker(data(), "qoedit").error(), kNotOrdinary);
  // The removal must not take an empty folder away either.
  EXPECT_EQ(remove_managed_marker(data(), "qoedit").error(), kNotOrdinary);
  EXPECT_TRUE(fs::is_directory(marker("qoedit")));
}

}  // namespace
}  // namespace qo::native::install

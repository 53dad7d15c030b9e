#include "native/install/history.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnsafeId = "Unsafe product identifier";
constexpr const char* kUnsafeMetadata = "Unsafe rollback metadata";
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

auto text(std::string s) {
  return [s = std::move(s)]() -> Expected<std::string, std::string> { return s; };
}

class HistoryTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path() / "data"; }
  fs::path folder(std::string_view id) const { return base() / "rollback" / std::string(id); }
  fs::path document(std::string_view id) const { return folder(id) / "history.json"; }

  testing::TempDir dir_;
};

TEST_F(HistoryTest, RollbackDirChecksTheIdBeforeCreatingAnything) {
  for (const std::string& id : {std::string(), std::string("a.b"), std::string("a/b"), std::string(".."),
                               std::string("a b"), std::string("caf\xc3\xa9"), std::string(65, 'a')}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(rollback_dir(id, base()).error(), kUnsafeId);
    EXPECT_EQ(read_history_document(id, base()).error(), kUnsafeId);
    EXPECT_EQ(write_history_document(id, base(), text("{}")).error(), kUnsafeId);
    EXPECT_EQ(saved_artifact_path(id, base(), "a.deb", std::string(kDigest)).error(), kUnsafeId);
  }
  EXPECT_FALSE(fs::exists(base()));

  const std::string longest(64, 'a');
  auto dir = rollback_dir(longest, base());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, folder(longest));
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(HistoryTest, RollbackDirRefusesALinkOnTheWay) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directories(base());
  fs::create_directory_symlink(dir_.path() / "elsewhere", base() / "rollback");
  EXPECT_EQ(rollback_dir("qoedit", base()).error(), "The download cache must be a real directory, not a link.");
  EXPECT_EQ(read_history_document("qoedit", base()).error(),
            "The download cache must be a real directory, not a link.");
  EXPECT_EQ(entries_in(dir_.path() / "elsewhere"), 0u);
}

TEST_F(HistoryTest, KeptInstallerExtensions) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"App-1.2.AppImage", "AppImage"},
      {"tool.TAR.GZ", "tar.gz"},
      {"x.tar.gz", "tar.gz"},
      {"archive.gz", "gz"},
      {"qoedit_1.0_amd64.deb", "deb"},
      {"dir/setup.rpm", "rpm"},
      {"setup.rpm/", "rpm"},
      {"setup.rpm/.", "rpm"},
      {"..hidden", "hidden"},
      {"a.abcdefghijkl", "abcdefghijkl"},
      {"a.abcdefghijklm", std::nullopt},
      {".bashrc", std::nullopt},
      {"README", std::nullopt},
      {"name.with-dash", std::nullopt},
      {"name.", std::nullopt},
      {"caf.\xc3\xa9", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a.deb/..", std::nullopt},
      {"dir.d/README", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept_installer_extension(c.name), c.extension);
  }
}

TEST_F(HistoryTest, SavedArtifactPathNamesTheFileByItsLowerCaseDigest) {
  std::string upper(kDigest);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto path = saved_artifact_path("qoedit", base(), "tool.TAR.GZ", upper);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder("qoedit") / (std::string(kDigest) + ".tar.gz"));
  EXPECT_TRUE(fs::is_directory(folder("qoedit")));
  EXPECT_FALSE(fs::exists(*path));

  struct Case {
    std::optional<std::string> sha256;
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "a.deb", "Missing valid SHA-256"},
      {std::string(kDigest).substr(1), "a.deb", "Missing valid SHA-256"},
      {std::string(kDigest) + "0", "a.deb", "Missing valid SHA-256"},
      {"g" + std::string(kDigest).substr(1), "a.deb", "Missing valid SHA-256"},
      {std::string(kDigest), "README", "Unsupported artifact filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saved_artifact_path("qoedit", base(), c.name, c.sha256).error(), c.error);
  }
  // The asset is judged before the id.
  EXPECT_EQ(saved_artifact_path("a/b", base(), "a.deb", std::nullopt).error(), "Missing valid SHA-256");
}

TEST_F(HistoryTest, ReadingANeverInstalledProductFindsNothingAndLeavesAnEmptyFolder) {
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(fs::is_directory(folder("qoedit")));
  EXPECT_EQ(entries_in(folder("qoedit")), 0u);
}

TEST_F(HistoryTest, ReadsUpToTheLimitAndRefusesAnythingElse) {
  const std::string full(kRollbackHistoryLimit, ' ');
  spill(document("qoedit"), full);
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, full);

  spill(document("qoedit"), full + " ");
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);

  spill(dir_.path() / "valid.json", R"({"current":null,"previous":null})");
  fs::remove(document("qoedit"));
  fs::create_symlink(dir_.path() / "valid.json", document("qoedit"));
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);

  fs::remove(document("qoedit"));
  fs::create_directory(document("qoedit"));
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);
}

TEST_F(HistoryTest, WritesPrivatelyAndReadsBack) {
  const std::string doc = "{\n  \"current\": null,\n  \"previous\": null\n}";
  ASSERT_TRUE(write_history_document("qoedit", base(), text(doc)));
  EXPECT_EQ(slurp(document("qoedit")), doc);
  struct stat st {};
  ASSERT_EQ(::stat(document("qoedit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, doc);
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, WriteRefusesWhatIsNotAnOrdinaryFileBeforeRendering) {
  bool rendered = false;
  auto render = [&]() -> Expected<std::string, std::string> {
    rendered = true;
    return std::string("{}");
  };
  fs::create_directories(document("qoedit"));
  EXPECT_EQ(write_history_document("qoedit", base(), render).error(), kUnsafeMetadata);
  fs::remove(document("qoedit"));
  spill(dir_.path() / "victim", "keep");
  fs::create_symlink(dir_.path() / "victim", document("qoedit"));
  EXPECT_EQ(write_history_document("qoedit", base(), render).error(), kUnsafeMetadata);
  EXPECT_FALSE(rendered);
  EXPECT_EQ(slurp(dir_.path() / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(document("qoedit")));
}

TEST_F(HistoryTest, ARenderRefusalWritesNothing) {
  ASSERT_TRUE(write_history_document("qoedit", base(), text("old")));
  auto refused = write_history_document("qoedit", base(), []() -> Expected<std::string, std::string> {
    return fail(std::string("path contains invalid UTF-8 characters"));
  });
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(document("qoedit")), "old");
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, AFaultBeforeTheRenameKeepsTheOldDocumentWhole) {
  ASSERT_TRUE(write_history_document("qoedit", base(), text("old document")));
  fs::path seen;
  std::string staged;
  auto written = write_history_document("qoedit", base(), text("new document"), [&](const fs::path& temporary) {
    seen = temporary;
    staged = slurp(temporary);  // already complete beside the old one
    return false;
  });
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to persist temporary file: ")) << written.error();
  EXPECT_EQ(staged, "new document");
  EXPECT_EQ(seen.parent_path(), folder("qoedit"));
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(slurp(document("qoedit")), "old document");
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

}  // namespace
}  // namespace qo::native::install

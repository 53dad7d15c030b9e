/*
 * Tests the per-product rollback store: a folder under base/rollback named by the product id, with
 * history.json and the kept installers inside. Two layers work on the same file. The document
 * functions carry raw bytes and guard the id, the size, the file type and the replacement of the
 * old file; the history functions turn a ProductHistory into those bytes and back. Writers take
 * their content as a render callback, which runs after the target has been checked, and an
 * optional hook that can stop them just before the rename. Tests plant a file, folder or link,
 * compare the exact error and count the folder's entries to catch leftover temporary files.
 */
#include "native/install/history.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/qo_version.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnsafeId = "Unsafe product identifier";
constexpr const char* kUnsafeMetadata = "Unsafe rollback metadata";
// 64 lower-case hex digits, the length of a SHA-256. The failing cases drop one character, add one
// or replace one with a letter that is no hex digit.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";



// The iterator leaves out "." and "..", and it throws when the folder is missing, so a count of 0
// also proves that the folder exists.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Wraps fixed content as a render callback. The closure owns the string, so a temporary can be
// passed, and each call returns a copy.
auto text(std::string s) {
  return [s = std::move(s)]() -> Expected<std::string, std::string> { return s; };
}

// The version runs through the tag, the name and the record; the rest is fixed. Two samples of
// different versions therefore share asset name and digest. release.assets stays empty, which the
// stored form shows as an empty array.
SavedArtifact sample_artifact(std::string version) {
  SavedArtifact a;
  a.release.tag = "v" + version;
  a.release.version = core::parse_strict_version(version);
  a.release.name = "Notes " + version;
  a.release.published_at = 1700000000;
  a.release.html_url = "https://example.org/r";
  a.asset = {"notes.deb", 10, "https://example.org/notes.deb", std::string(kDigest)};
  a.kind = PackageKind::Deb;
  a.record = {version, PackageKind::Deb, "/usr/bin/notes", 1760000000, {"/usr/bin/notes"}, true};
  return a;
}

// sample_artifact("1.1.0") as a compact stored text, with `record_kind` as
// the record's members before its path.
std::string artifact_text(std::string_view record_kind = R"("kind":"Deb",)") {
  // Has to agree with sample_artifact("1.1.0") field for field, because rows below parse this text
  // and compare the result with that object. An empty record_kind removes the kind from the record
  // alone; the artifact keeps its own.
  return std::string(R"({"release":{"tag":"v1.1.0","version":"1.1.0","name":"Notes 1.1.0","published_at":1700000000,)"
                     R"("html_url":"https://example.org/r","notes":"","prerelease":false,"assets":[]},)"
                     R"("asset":{"name":"notes.deb","size":10,"url":"https://example.org/notes.deb","sha256":")") +
         kDigest + R"("},"kind":"Deb","record":{"version":"1.1.0",)" + std::string(record_kind) +
         R"("path":"/usr/bin/notes","installed_at":1760000000,"files":["/usr/bin/notes"],"needs_root":true}})";
}

// base() names a folder that doesn't exist yet, so a test can tell whether a call created
// anything. Files placed directly under dir_ lie outside the store and serve as targets for links.
class HistoryTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path() / "data"; }
  fs::path folder(std::string_view id) const { return base() / "rollback" / std::string(id); }
  fs::path document(std::string_view id) const { return folder(id) / "history.json"; }

  testing::TempDir dir_;
};

TEST_F(HistoryTest, RollbackDirChecksTheIdBeforeCreatingAnything) {
  for (const std::string& id : {std::string(), std::string("a.b"), std::string("a/b"), std::string(".."),
                               std::string("a b"), std::string("caf\xc3\xa9"), std::string(129, 'a')}) {
    SCOPED_TRACE(id);
    // Each of the four entry points has to check the id itself, since callers may start with any
    // of them. saved_artifact_path gets a good name and digest here because it judges those first,
    // and a fault in them would hide the one in the id.
    EXPECT_EQ(rollback_dir(id, base()).error(), kUnsafeId);
    EXPECT_EQ(read_history_document(id, base()).error(), kUnsafeId);
    EXPECT_EQ(write_history_document(id, base(), text("{}")).error(), kUnsafeId);
    EXPECT_EQ(saved_artifact_path(id, base(), "a.deb", std::string(kDigest)).error(), kUnsafeId);
  }
  // Seven ids through four functions, and not even the base folder was made.
  EXPECT_FALSE(fs::exists(base()));

  const std::string longest(64, 'a');
  // Asking for the path also creates the folder together with the missing base and rollback
  // folders above it.
  auto dir = rollback_dir(longest, base());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, folder(longest));
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(HistoryTest, RollbackDirRefusesALinkOnTheWay) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directories(base());
  // The link sits one level above the product's folder. Following it would create
  // elsewhere/qoedit, which the count at the end would show.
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
  // The last named part of the path decides: "setup.rpm/." still gives rpm, while "a.deb/.." and
  // "dir.d/README" give nothing. tar.gz counts as one extension and comes back in lower case, but
  // AppImage keeps its capitals. Twelve characters are accepted and thirteen are not. A dot that
  // opens the name starts no extension, so .bashrc has none, while the second dot of ..hidden
  // does. A dash or a letter beyond ASCII rules an extension out.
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
  // The cast matters because toupper is undefined for negative values other than EOF, and plain
  // char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto path = saved_artifact_path("qoedit", base(), "tool.TAR.GZ", upper);
  ASSERT_TRUE(path) << path.error();
  // Upper and lower case spell the same digest, so one spelling in the file name keeps the same
  // content from getting two names.
  EXPECT_EQ(*path, folder("qoedit") / (std::string(kDigest) + ".tar.gz"));
  EXPECT_TRUE(fs::is_directory(folder("qoedit")));
  // The call prepares the folder and names the file; putting the installer there is left to the
  // caller.
  EXPECT_FALSE(fs::exists(*path));

  struct Case {
    std::optional<std::string> sha256;
    const char* name;
    const char* error;
  };
  // The first row has no digest at all, the next two have 63 and 65 characters, and the fourth has
  // the right length but starts with a "g". In the last row the digest is good, so the name is
  // what fails.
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
  // The result has two layers: an error outside and an optional text inside. A product without a
  // document is a success with nothing inside, so callers can tell it from a file that was
  // refused.
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(fs::is_directory(folder("qoedit")));
  EXPECT_EQ(entries_in(folder("qoedit")), 0u);
}

TEST_F(HistoryTest, ReadsUpToTheLimitAndRefusesAnythingElse) {
  // Spaces are enough because this layer doesn't parse what it reads. A file of exactly the limit
  // comes back whole, and one byte more is refused.
  const std::string full(kRollbackHistoryLimit, ' ');
  testing::write_file(document("qoedit"), full);
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, full);

  testing::write_file(document("qoedit"), full + " ");
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);

  // The target holds a valid history, so the refusal below can come only from the document being a
  // link.
  testing::write_file(dir_.path() / "valid.json", R"({"current":null,"previous":null})");
  fs::remove(document("qoedit"));
  fs::create_symlink(dir_.path() / "valid.json", document("qoedit"));
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);

  // remove() takes away the link and not its target, which frees the name for the third case, a
  // folder in the document's place.
  fs::remove(document("qoedit"));
  fs::create_directory(document("qoedit"));
  EXPECT_EQ(read_history_document("qoedit", base()).error(), kUnsafeMetadata);
}

TEST_F(HistoryTest, WritesPrivatelyAndReadsBack) {
  const std::string doc = "{\n  \"current\": null,\n  \"previous\": null\n}";
  ASSERT_TRUE(write_history_document("qoedit", base(), text(doc)));
  EXPECT_EQ(testing::read_file(document("qoedit")), doc);
  struct stat st {};
  ASSERT_EQ(::stat(document("qoedit").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits with set-id and
  // sticky, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto read = read_history_document("qoedit", base());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, doc);
  // The document is alone in its folder, so no temporary file was left after the write.
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, WriteRefusesWhatIsNotAnOrdinaryFileBeforeRendering) {
  bool rendered = false;
  // Sets a flag when called. Both refused writes below share it, so a single check covers the
  // folder and the link.
  auto render = [&]() -> Expected<std::string, std::string> {
    rendered = true;
    return std::string("{}");
  };
  // Makes the document's own name a folder, along with its parents.
  fs::create_directories(document("qoedit"));
  EXPECT_EQ(write_history_document("qoedit", base(), render).error(), kUnsafeMetadata);
  fs::remove(document("qoedit"));
  testing::write_file(dir_.path() / "victim", "keep");
  fs::create_symlink(dir_.path() / "victim", document("qoedit"));
  EXPECT_EQ(write_history_document("qoedit", base(), render).error(), kUnsafeMetadata);
  EXPECT_FALSE(rendered);
  EXPECT_EQ(testing::read_file(dir_.path() / "victim"), "keep");
  // Needed besides the check on victim: a rename over the link would leave victim untouched and
  // still replace the link with a new file.
  EXPECT_TRUE(fs::is_symlink(document("qoedit")));
}

TEST_F(HistoryTest, ARenderRefusalWritesNothing) {
  ASSERT_TRUE(write_history_document("qoedit", base(), text("old")));
  auto refused = write_history_document("qoedit", base(), []() -> Expected<std::string, std::string> {
    return fail(std::string("path contains invalid UTF-8 characters"));
  });
  // The callback's error reaches the caller word for word, with nothing put in front of it.
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(testing::read_file(document("qoedit")), "old");
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, AFaultBeforeTheRenameKeepsTheOldDocumentWhole) {
  ASSERT_TRUE(write_history_document("qoedit", base(), text("old document")));
  fs::path seen;
  std::string staged;
  // The hook gets the path of the temporary file when its content is complete, and returning false
  // makes the write fail at that point. The content has to be read inside the hook, because the
  // file is gone once the call returns.
  auto written = write_history_document("qoedit", base(), text("new document"), [&](const fs::path& temporary) {
    seen = temporary;
    staged = testing::read_file(temporary);  // already complete beside the old one
    return false;
  });
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to persist temporary file: ")) << written.error();
  EXPECT_EQ(staged, "new document");
  // The temporary file has to be in the document's own folder: a rename replaces a file in one
  // step only within one file system.
  EXPECT_EQ(seen.parent_path(), folder("qoedit"));
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(testing::read_file(document("qoedit")), "old document");
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, SavedArtifactPathOfAnAsset) {
  const auto asset = sample_artifact("1.1.0").asset;
  // This overload takes name and digest from the asset, so notes.deb leads to the digest with
  // ".deb" and the rules for a bad name hold here too.
  auto path = saved_artifact_path("qoedit", base(), asset);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder("qoedit") / (std::string(kDigest) + ".deb"));
  auto unnamed = asset;
  unnamed.name = "README";
  EXPECT_EQ(saved_artifact_path("qoedit", base(), unnamed).error(), "Unsupported artifact filename");
}

TEST_F(HistoryTest, ReadsTheStoredHistory) {
  const auto artifact = sample_artifact("1.1.0");
  const std::string art = artifact_text();
  std::string padded = R"({"current":)" + art + R"(,"previous":null})";
  const std::size_t document_bytes = padded.size();
  // Newlines after the object are JSON whitespace, so the text stays valid while it grows to
  // exactly the limit. The assertion below the table makes sure that this resize added bytes and
  // didn't cut the document.
  padded.resize(kRollbackHistoryLimit, '\n');
  struct Case {
    const char* what;
    std::string bytes;
    bool as_link = false;
    Expected<ProductHistory, std::string> expected;
  };
  const Case cases[] = {
      {"good", R"({"current":)" + art + R"(,"previous":null})", false, ProductHistory{artifact, std::nullopt}},
      {"both null", R"({"current":null,"previous":null})", false, ProductHistory{}},
      {"empty object", " {}\n", false, ProductHistory{}},
      {"array form", "[null," + art + "]", false, ProductHistory{std::nullopt, artifact}},
      {"unknown member", R"({"channel":[1,{"x":null}],"previous":)" + art + R"(,"channel":2})", false,
       ProductHistory{std::nullopt, artifact}},
      {"exactly the limit", padded, false, ProductHistory{artifact, std::nullopt}},
      {"repeated member", R"({"current":null,"current":null})", false,
       fail(std::string("Could not read rollback metadata (duplicate field `current` at line 1 column 27)"))},
      {"missing kind", "{\n  \"current\": null,\n  \"previous\": " + artifact_text("") + "\n}", false,
       fail(fmt::format("Could not read rollback metadata (missing field `kind` at line 3 column {})",
                        15 + artifact_text("").size() - 1))},
      {"short array", "[null]", false,
       fail(std::string(
           "Could not read rollback metadata (invalid length 1, expected struct ProductHistory with 2 elements "
           "at line 1 column 7)"))},
      {"trailing text", R"({"current":null,"previous":null} x)", false,
       fail(std::string("Could not read rollback metadata (trailing characters at line 1 column 34)"))},
      {"over the limit", padded + " ", false, fail(std::string(kUnsafeMetadata))},
      {"link to a valid document", R"({"current":null,"previous":null})", true, fail(std::string(kUnsafeMetadata))},
  };
  ASSERT_LT(document_bytes, kRollbackHistoryLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without the folder, so neither a document nor a link from the row before can
    // affect it.
    fs::remove_all(folder("qoedit"));
    if (c.as_link) {
      testing::write_file(dir_.path() / "elsewhere.json", c.bytes);
      // The link needs its folder to exist first, as create_symlink makes no parents.
      fs::create_directories(folder("qoedit"));
      fs::create_symlink(dir_.path() / "elsewhere.json", document("qoedit"));
    } else {
      testing::write_file(document("qoedit"), c.bytes);
    }
    const auto read = read_rollback_history("qoedit", base());
    if (c.expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.expected.error());
    }
  }
}

TEST_F(HistoryTest, ANeverWrittenHistoryIsEmpty) {
  // Where the document layer reports that there is no text, this layer gives an empty history, so
  // a caller needs no separate case for a first install. A bad id is still an error.
  const auto read = read_rollback_history("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, ProductHistory{});
  EXPECT_EQ(entries_in(folder("qoedit")), 0u);
  EXPECT_EQ(read_rollback_history("a.b", base()).error(), kUnsafeId);
}

TEST_F(HistoryTest, WritesTheHistoryInItsStoredFormAndReadsItBack) {
  ASSERT_TRUE(write_rollback_history("qoedit", base(), ProductHistory{}));
  // An empty history still writes both members as null, indented by two spaces and without a
  // newline at the end.
  EXPECT_EQ(testing::read_file(document("qoedit")), "{\n  \"current\": null,\n  \"previous\": null\n}");

  const ProductHistory history{std::nullopt, sample_artifact("1.1.0")};
  ASSERT_TRUE(write_rollback_history("qoedit", base(), history));
  // Compared byte for byte, so the order of members, the indentation and the spelling of kinds are
  // part of the stored form. A change to any of them fails here even if the reader would still
  // accept the result.
  const std::string expected = std::string(R"({
  "current": null,
  "previous": {
    "release": {
      "tag": "v1.1.0",
      "version": "1.1.0",
      "name": "Notes 1.1.0",
      "published_at": 1700000000,
      "html_url": "https://example.org/r",
      "notes": "",
      "prerelease": false,
      "assets": []
    },
    "asset": {
      "name": "notes.deb",
      "size": 10,
      "url": "https://example.org/notes.deb",
      "sha256": ")") + kDigest + R"("
    },
    "kind": "Deb",
    "record": {
      "version": "1.1.0",
      "kind": "Deb",
      "path": "/usr/bin/notes",
      "installed_at": 1760000000,
      "files": [
        "/usr/bin/notes"
      ],
      "needs_root": true
    }
  }
})";
  EXPECT_EQ(testing::read_file(document("qoedit")), expected);
  struct stat st {};
  ASSERT_EQ(::stat(document("qoedit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ProductHistory both{sample_artifact("2.0.0"), sample_artifact("1.1.0")};
  // A missing digest, an empty file list and a false flag are values a writer could leave out or a
  // reader could fill in differently. The comparison after reading shows that they survive the
  // round trip.
  both.current->asset.sha256.reset();
  both.current->record.files.clear();
  both.current->record.needs_root = false;
  ASSERT_TRUE(write_rollback_history("qoedit", base(), both));
  const auto read = read_rollback_history("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, both);
  // Third write to the same product, and still one file: each write replaced the document and
  // cleared up after itself.
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

TEST_F(HistoryTest, AFailedHistoryWriteLeavesTheOldHistoryWhole) {
  const ProductHistory old{sample_artifact("1.1.0"), std::nullopt};
  ASSERT_TRUE(write_rollback_history("qoedit", base(), old));
  const std::string old_bytes = testing::read_file(document("qoedit"));

  ProductHistory unencodable{sample_artifact("2.0.0"), old.current};
  // The byte 0xff never occurs in UTF-8 and JSON text has to be Unicode, so this path can't be
  // stored. The whole write is refused; the entry is neither dropped nor altered.
  unencodable.current->record.files.emplace_back("/usr/bin/\xff");
  EXPECT_EQ(write_rollback_history("qoedit", base(), unencodable).error(), "path contains invalid UTF-8 characters");

  std::string staged;
  // The same new history without the bad path renders well, so this write gets as far as the hook
  // and fails there, at a later stage than the one before.
  auto faulted = write_rollback_history("qoedit", base(), ProductHistory{sample_artifact("2.0.0"), old.current},
                                        [&](const fs::path& temporary) {
                                          staged = testing::read_file(temporary);
                                          return false;
                                        });
  ASSERT_FALSE(faulted);
  EXPECT_TRUE(faulted.error().starts_with("failed to persist temporary file: ")) << faulted.error();
  // The new version was already in the temporary file, which places the failure between writing
  // the content and the rename.
  EXPECT_NE(staged.find("\"tag\": \"v2.0.0\""), std::string::npos) << staged;

  // Checked after both failures: the bytes are the old ones, they still parse to the old history,
  // and no temporary file is left beside them.
  EXPECT_EQ(testing::read_file(document("qoedit")), old_bytes);
  const auto read = read_rollback_history("qoedit", base());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, old);
  EXPECT_EQ(entries_in(folder("qoedit")), 1u);
}

}  // namespace
}  // namespace qo::native::install

/*
 * Fixes the stored form of install records: package kind names, the JSON reader with its exact
 * error texts, the writer's layout, and the loading and saving of installed.json. Reader and
 * writer are tested on strings first, then together through files in a temporary folder, where raw
 * bytes are put in place without the encoder when a test needs content it would not write. Loading
 * can change the disk: an unreadable file is renamed with the given time in seconds as a suffix
 * and read as no records. Tests pass that time in to know the new name beforehand, and look at the
 * folder only after the load.
 */
#include "native/install/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/net/replace_file.h"
#include "native/net/tests/net_test_support.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::TempDir;

// Binary mode keeps line endings as stored, so results can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The values stand in the order of the stored keys, which is also the order of the array form.
// Files and needs_root differ from their defaults, so a reader or writer that lost either would
// fail the comparison.
Record sample_record() {
  return Record{"2.1.0", PackageKind::Deb, "/usr/bin/notes", 1'760'000'000, {"/usr/bin/notes", "/usr/share/x"}, true};
}

// The name is the stored form and must map back to the same kind, while the label is separate text
// for people. Renaming a stored name would make existing files unreadable.
TEST(PackageKindNames, StoredNamesAndLabelsFollowTheValueOrder) {
  struct Row {
    PackageKind kind;
    std::string_view name;
    std::string_view label;
  };
  const Row rows[] = {
      {PackageKind::Msi, "Msi", "Installer (.msi)"},       {PackageKind::PortableZip, "PortableZip", "Portable (.zip)"},
      {PackageKind::Dmg, "Dmg", "Disk image (.dmg)"},      {PackageKind::AppImage, "AppImage", "AppImage"},
      {PackageKind::Deb, "Deb", "Debian package (.deb)"},  {PackageKind::Rpm, "Rpm", "RPM package (.rpm)"},
      {PackageKind::Flatpak, "Flatpak", "Flatpak bundle"}, {PackageKind::TarGz, "TarGz", "Tarball (.tar.gz)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(core::package_kind_name(row.kind), row.name);
    EXPECT_EQ(core::package_kind_from_name(row.name), row.kind);
    EXPECT_EQ(package_kind_label(row.kind), row.label);
  }
  EXPECT_EQ(core::package_kind_from_name("deb"), std::nullopt) << "names are case-sensitive";
}

// A kept installer's document read as the rollback history reads its members.
Expected<SavedArtifact, std::string> parse_saved_artifact(std::string_view text) {
  // The inner read only fills out. The document wrapper around it refuses text left after the
  // value, and the position is turned into a line and column with the help of the full text.
  json::Cursor c(text);
  SavedArtifact out;
  auto r = core::read_document(c, [&]() -> core::StoredRead<void> {
    return read_saved_artifact(c).map([&](SavedArtifact a) { out = std::move(a); });
  });
  if (!r) return fail(core::stored_error_text(r.error(), text));
  return out;
}

// The version goes in as raw JSON, so the caller supplies its quotes. The text before it is 32
// characters long, which is why a bad version is reported at column 33.
std::string artifact_with_release(std::string_view version) {
  return std::string(R"({"release":{"tag":"t","version":)") + std::string(version) +
         R"(,"name":"","html_url":"","notes":"","prerelease":false,"assets":[]},)"
         R"("asset":{"name":"a","size":1,"url":"u"},"kind":{"Deb":null},)"
         R"("record":{"version":"1","kind":"Deb","path":"/p","installed_at":1}})";
}

TEST(InstallManifestReader, RefusesWithTheReadersTextAndPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::pair<std::string, std::string_view> artifact_cases[] = {
      {artifact_with_release(R"("1.2")"), "invalid semantic version `1.2` at line 1 column 33"},
      {artifact_with_release(R"("v1.2.3")"), "invalid semantic version `v1.2.3` at line 1 column 33"},
      {artifact_with_release(R"("1.2.3")") + "\n}", "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, error] : artifact_cases) {
    const auto read = parse_saved_artifact(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
  // The same document with a strict version and the kind as {"Deb":null} reads.
  const auto readable = parse_saved_artifact(artifact_with_release(R"("1.2.3-rc.1+b")"));
  ASSERT_TRUE(readable) << readable.error();
  EXPECT_EQ(readable->kind, PackageKind::Deb);
  EXPECT_EQ(core::to_string(*readable->release.version), "1.2.3-rc.1+b");

  // A wrong value is reported where it starts, a missing field or wrong length just past the
  // closing bracket. In the first case the record's closing brace is character 58, so `path` is
  // missing at column 59. "Snap" begins at column 36, and so does the object form {"Snap":null},
  // which is reported at its brace. A repeated field is reported at its second value. In the last
  // case \xc3 opens a two-byte UTF-8 character but \x28 cannot continue it, so the error is at
  // \xc3, column 11.
  const Case cases[] = {
      {R"({"apps":{"a":{"version":"1","kind":"Deb","installed_at":1}}})", "missing field `path` at line 1 column 59"},
      {"{\"apps\": {\n  \"a\": {\"version\": \"1\", \"kind\": \"Deb\", \"kind\": \"Rpm\"}}}",
       "duplicate field `kind` at line 2 column 48"},
      {R"({"apps":{"a":{"version":"1","kind":"Snap","path":"/p","installed_at":1}}})",
       "unknown variant `Snap`, expected one of `Msi`, `PortableZip`, `Dmg`, `AppImage`, `Deb`, `Rpm`, `Flatpak`, "
       "`TarGz` at line 1 column 36"},
      {R"({"apps":{"a":{"version":"1","kind":{"Snap":null},"path":"/p","installed_at":1}}})",
       "unknown variant `Snap`, expected one of `Msi`, `PortableZip`, `Dmg`, `AppImage`, `Deb`, `Rpm`, `Flatpak`, "
       "`TarGz` at line 1 column 36"},
      {R"({"apps":{"a":["1","Deb","/p"]}})",
       "invalid length 3, expected struct Record with 6 elements at line 1 column 30"},
      {R"({"apps":{"a":["1","Deb","/p",1,[],false,0]}})",
       "invalid length 7, expected struct Record with 6 elements at line 1 column 43"},
      {R"({"apps":[]})", "invalid type: array, expected a map at line 1 column 9"},
      {"[]", "invalid length 0, expected struct Manifest with 1 element at line 1 column 3"},
      {R"({"apps":{"a":{"version":"1","kind":"Deb","path":"/p","installed_at":1,"needs_root":null}}})",
       "invalid type: null, expected a boolean at line 1 column 84"},
      {R"({"apps":{"a":{"version":"1","kind":"Deb","path":"/p","installed_at":1.5}}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 69"},
      {R"({"apps":{"a":{"version":"1","kind":{"Deb":1},"path":"/p","installed_at":1}}})",
       "invalid type: number, expected unit variant at line 1 column 43"},
      {R"({"apps":{"a":"x"}})", "invalid type: string, expected struct Record at line 1 column 14"},
      {R"({"apps":{}} x)", "trailing characters at line 1 column 13"},
      {"{}", "missing field `apps` at line 1 column 3"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 1"},
      {"", "expected value at line 1 column 1"},
      {"{\"apps\":{\"\xc3\x28\":1}}", "syntax error at line 1 column 11"},
  };
  for (const auto& c : cases) {
    const auto read = parse_install_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// Unknown keys are skipped at the top level and inside a record, whatever their value. A repeated
// id is accepted, unlike a repeated field within one record, which is an error.
TEST(InstallManifestReader, ReadsDefaultsVariantObjectsArraysAndTheLaterOfTwoIds) {
  const auto read = parse_install_manifest(R"({
  "apps": {
    "notes": {"version": "1.0.0", "kind": {"Flatpak": null}, "path": "/a", "installed_at": -5, "extra": [1, {"x": 2}]},
    "mail": ["2", "TarGz", "/m", 7],
    "maps": ["2", "Rpm", "/r", 8, ["/r/1"]],
    "notes": {"version": "3.0.0", "kind": "Deb", "path": "/b", "installed_at": 9, "files": ["/b/x"], "needs_root": true}
  },
  "other": null
} )");
  ASSERT_TRUE(read) << read.error();
  // Four entries give three records because "notes" appears twice.
  ASSERT_EQ(read->size(), 3u);
  // The later record replaces the whole earlier one, with no merging of fields.
  EXPECT_EQ(read->at("notes"), (Record{"3.0.0", PackageKind::Deb, "/b", 9, {"/b/x"}, true}))
      << "the later record of an id replaces the earlier one";
  // Four values are enough for the array form, as files and needs_root have defaults. With three,
  // installed_at is missing and the read fails.
  EXPECT_EQ(read->at("mail"), (Record{"2", PackageKind::TarGz, "/m", 7, {}, false}));
  EXPECT_EQ(read->at("maps"), (Record{"2", PackageKind::Rpm, "/r", 8, {"/r/1"}, false}))
      << "an array of five values leaves only the trailing default";

  // The object form of the kind needs its own document, since the "notes" record that used it
  // above was replaced.
  const auto flatpak =
      parse_install_manifest(R"({"apps":{"f":{"version":"1","kind":{"Flatpak":null},"path":"/f","installed_at":0}}})");
  ASSERT_TRUE(flatpak) << flatpak.error();
  EXPECT_EQ(flatpak->at("f").kind, PackageKind::Flatpak);
  EXPECT_TRUE(flatpak->at("f").files.empty());
  EXPECT_FALSE(flatpak->at("f").needs_root);
}

TEST(InstallManifestWriter, WritesThePrettyLayoutInByteOrderOfTheIds) {
  const auto empty = encode_install_manifest({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\n  \"apps\": {}\n}");
  // Two braces, two line breaks and the 12 characters of the indented "apps" line make 16, so no
  // line break follows the last brace.
  EXPECT_EQ(empty->size(), 16u);

  // Inserted in the reverse of the expected order. Ids sort by unsigned byte value: "N" is 0x4E,
  // "n" is 0x6E and the accented id starts with 0xC3. The values also cover escaping: quotes,
  // backslash and tab are escaped, while non-ASCII text is written as plain UTF-8.
  Manifest apps;
  apps["\xc3\xa9t\xc3\xa9"] = Record{"1", PackageKind::AppImage, "/h/\xd9\x85 \"q\"", -1, {}, false};
  apps["notes"] = sample_record();
  apps["Notes"] = Record{"0.1.0-rc.1+b", PackageKind::TarGz, "/t\\x", 0, {"a\tb"}, false};
  const auto text = encode_install_manifest(apps);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"apps\": {\n"
            "    \"Notes\": {\n"
            "      \"version\": \"0.1.0-rc.1+b\",\n"
            "      \"kind\": \"TarGz\",\n"
            "      \"path\": \"/t\\\\x\",\n"
            "      \"installed_at\": 0,\n"
            "      \"files\": [\n"
            "        \"a\\tb\"\n"
            "      ],\n"
            "      \"needs_root\": false\n"
            "    },\n"
            "    \"notes\": {\n"
            "      \"version\": \"2.1.0\",\n"
            "      \"kind\": \"Deb\",\n"
            "      \"path\": \"/usr/bin/notes\",\n"
            "      \"installed_at\": 1760000000,\n"
            "      \"files\": [\n"
            "        \"/usr/bin/notes\",\n"
            "        \"/usr/share/x\"\n"
            "      ],\n"
            "      \"needs_root\": true\n"
            "    },\n"
            "    \"\xc3\xa9t\xc3\xa9\": {\n"
            "      \"version\": \"1\",\n"
            "      \"kind\": \"AppImage\",\n"
            "      \"path\": \"/h/\xd9\x85 \\\"q\\\"\",\n"
            "      \"installed_at\": -1,\n"
            "      \"files\": [],\n"
            "      \"needs_root\": false\n"
            "    }\n"
            "  }\n"
            "}");
  // Exact text alone would not show that the escapes read back as the same bytes, so the result is
  // parsed again.
  const auto back = parse_install_manifest(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, apps);
}

TEST(InstallManifestFile, SavesReadsBackAndDropsUnknownKeys) {
  TempDir dir;
  const fs::path path = dir.path() / "data" / "installed.json";
  // Written as raw text because a Record has no place for "channel" and the encoder could not
  // produce it. The test makes no data folder itself, so the write has to create it.
  ASSERT_TRUE(write_file_replacing(
      path, R"({"apps":{"notes":{"version":"2.1.0","kind":"Deb","path":"/usr/bin/notes","installed_at":1760000000,)"
            R"("files":["/usr/bin/notes","/usr/share/x"],"needs_root":true,"channel":"beta"}}})"));
  const Manifest apps = load_install_manifest(path, 100);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.at("notes"), sample_record());

  ASSERT_TRUE(save_install_manifest(apps, path));
  const std::string saved = read_text(path);
  // Loading ignores the key and saving writes only what a Record holds, so one load and save loses
  // it for good.
  EXPECT_EQ(saved.find("channel"), std::string::npos) << "an unknown key is gone after the next save";
  EXPECT_EQ(load_install_manifest(path, 100), apps);
  // A file that reads well must not be set aside, even with unknown keys in it.
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "installed.json.unreadable-100"));
}

TEST(InstallManifestFile, RefusesAPathThatIsNotUtf8AndLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir.path() / "installed.json";
  Manifest apps{{"notes", sample_record()}};
  ASSERT_TRUE(save_install_manifest(apps, path));
  const std::string before = read_text(path);

  // The byte \xff never occurs in UTF-8, and \xc3 at the end lacks its second byte. One goes into
  // the path and the other into the files list, as both are written to the document and both must
  // be checked.
  Manifest bad_path = apps;
  bad_path["x"] = Record{"1", PackageKind::AppImage, "/h/\xff.AppImage", 0, {}, false};
  Manifest bad_file = apps;
  bad_file["x"] = Record{"1", PackageKind::AppImage, "/h/a", 0, {"/h/\xc3"}, false};
  for (const auto& m : {bad_path, bad_file}) {
    const auto saved = save_install_manifest(m, path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    // The text has to be complete before the file is replaced. A refused record therefore leaves
    // the old bytes, and the good "notes" record beside it is not saved alone.
    EXPECT_EQ(read_text(path), before);
  }

  // Here the records are fine and the target is the obstacle: a folder stands where the file
  // should go, so the error comes from the replacing step.
  fs::create_directories(dir.path() / "folder.json");
  const auto blocked = save_install_manifest(apps, dir.path() / "folder.json");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("couldn't replace ")) << blocked.error();
}

TEST(InstallManifestFile, AnUnreadableFileIsKeptAsideOnceAndReadAsEmpty) {
  // In the first text "notes" is good and only "mail" has an unknown kind, yet the file is refused
  // whole, with no good records picked out. An empty file, null and an object without `apps` also
  // count as unreadable, not as an empty manifest.
  const std::string unreadable[] = {
      R"({"apps":{"notes":{"version":"2.1.0","kind":"Deb","path":"/a","installed_at":1},)"
      R"("mail":{"version":"1","kind":"Snap","path":"/m","installed_at":1}}})",
      R"({"apps":{"notes":{"version":"2.1.0","kind":"Deb","path":"/a","installed_at":1}}} trailing)",
      "",
      "null",
      "{}",
  };
  for (const auto& bytes : unreadable) {
    TempDir dir;
    const fs::path path = dir.path() / "installed.json";
    ASSERT_TRUE(write_file_replacing(path, bytes));
    test::LogCapture capture;
    EXPECT_TRUE(load_install_manifest(path, 1'765'000'000).empty()) << bytes;
    const fs::path aside = dir.path() / "installed.json.unreadable-1765000000";
    // The file is moved, not copied, so the next load finds nothing in its place and does not set
    // it aside again.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_text(aside), bytes) << "the old bytes are kept";
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "kestrum_launcher_native::install");
    EXPECT_NE(lines[0].message.find(aside.string()), std::string::npos) << lines[0].message;

    // The next save writes the caller's records and leaves the kept file alone.
    ASSERT_TRUE(save_install_manifest({{"notes", sample_record()}}, path));
    // The time is one second later than before, so a second kept file would get a name of its own
    // and could not overwrite the first.
    EXPECT_EQ(load_install_manifest(path, 1'765'000'001).size(), 1u);
    EXPECT_EQ(read_text(aside), bytes);
  }
}

TEST(InstallManifestFile, OverSixteenMebibytesCountsAsUnreadable) {
  TempDir dir;
  const fs::path path = dir.path() / "installed.json";
  std::string text = *encode_install_manifest({{"notes", sample_record()}});
  // Spaces after the document are valid JSON, so the padding changes the size and nothing else.
  // The file becomes exactly 16,777,216 bytes, the largest size still read.
  text.append((16u << 20) - text.size(), ' ');
  ASSERT_TRUE(write_file_replacing(path, text));
  EXPECT_EQ(load_install_manifest(path, 7).size(), 1u) << "16 MiB exactly is still read";

  // One more space makes 16,777,217 bytes. The content would still parse, so only the size limit
  // can refuse it.
  text.push_back(' ');
  ASSERT_TRUE(write_file_replacing(path, text));
  EXPECT_TRUE(load_install_manifest(path, 7).empty());
  // The kept file has its full length, so setting it aside does not cut it at the limit.
  EXPECT_EQ(fs::file_size(dir.path() / "installed.json.unreadable-7"), text.size());
}

TEST(InstallManifestFile, NothingToKeepWhenMissingOrAFolder) {
  TempDir dir;
  EXPECT_TRUE(load_install_manifest(dir.path() / "installed.json", 3).empty());
  // A folder with the manifest's name holds no bytes worth keeping. It gives an empty result and
  // stays where it is, without being renamed.
  fs::create_directories(dir.path() / "installed.json");
  EXPECT_TRUE(load_install_manifest(dir.path() / "installed.json", 3).empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "installed.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "installed.json.unreadable-3"));
}

TEST(NewInstallRecord, StampsWholeSecondsAndNothingBefore1970) {
  using namespace std::chrono;
  // The 999 milliseconds are dropped, not rounded up, so the stamp stays at 1,760,000,123.
  const auto at = system_clock::time_point(seconds(1'760'000'123) + milliseconds(999));
  EXPECT_EQ(new_install_record("1.2.3", PackageKind::Rpm, "/opt/x", {"/opt/x/bin"}, true, at),
            (Record{"1.2.3", PackageKind::Rpm, "/opt/x", 1'760'000'123, {"/opt/x/bin"}, true}));
  // Ten seconds before 1970 would be -10 and is raised to 0. The limit applies to new stamps only,
  // as the reader and writer accept negative times.
  EXPECT_EQ(
      new_install_record("1", PackageKind::Rpm, "/x", {}, false, system_clock::time_point(seconds(-10))).installed_at,
      0);
  // Without a time argument the current clock is used. It is read here first, so the stamp cannot
  // be smaller unless the clock is set back, and five seconds allow for a slow run.
  const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const auto stamped = new_install_record("1", PackageKind::AppImage, "/x", {}, false).installed_at;
  EXPECT_GE(stamped, now);
  EXPECT_LE(stamped, now + 5);
}

TEST(InstalledLayoutText, NamesTheVariantKindAndQuotedPath) {
  const std::pair<InstalledLayout, std::string_view> cases[] = {
      {layout::Package{PackageKind::Deb, "/usr/bin/qolauncher"}, R"(Package(Deb, "/usr/bin/qolauncher"))"},
      {layout::AppImage{"/home/u/Applications/q \"x\".AppImage"},
       R"(AppImage("/home/u/Applications/q \"x\".AppImage"))"},
      {layout::Portable{"C:\\q\n\x01\xd9\x85\xff"}, R"(Portable("C:\\q\n\u{1})"
                                                    "\xd9\x85"
                                                    R"(\xff"))"},
      {layout::MacApp{"/Applications/Q.app"}, R"(MacApp("/Applications/Q.app"))"},
      {layout::Msi{"/p"}, R"(Msi("/p"))"},
  };
  for (const auto& [l, text] : cases) EXPECT_EQ(debug_text(l), text);
}

TEST(SavedArtifactRecord, RoundTripsInThePrettyLayout) {
  SavedArtifact a;
  a.release.tag = "v2.1.0";
  a.release.version = core::parse_strict_version("2.1.0-rc.1+linux");
  a.release.name = "Notes 2.1";
  a.release.html_url = "https://example.org/r";
  a.release.notes = "n";
  a.release.assets = {{"notes.deb", 10, "https://example.org/notes.deb", std::string(64, 'a')}};
  // The chosen asset is stored beside the release as a copy of its own, so it is written and
  // compared separately from the assets list.
  a.asset = a.release.assets[0];
  a.kind = PackageKind::Deb;
  a.record = sample_record();
  json::Writer w(2);
  ASSERT_TRUE(write_saved_artifact(w, a));
  const std::string text = w.take();
  EXPECT_NE(text.find("\n  \"release\": {\n    \"tag\": \"v2.1.0\",\n    \"version\": \"2.1.0-rc.1+linux\",\n"),
            std::string::npos)
      << text;
  // The publication time was never set above. It is written as null and not left out, and must
  // read back as unset.
  EXPECT_NE(text.find("\"published_at\": null"), std::string::npos) << text;

  // Read straight from the cursor, without the document wrapper, so the errors here are bare
  // messages with no line or column.
  json::Cursor c(text);
  const auto back = read_saved_artifact(c);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, a);

  // The array form has no defaults to fall back on here: all four members are needed and one is
  // given. The release inside also lacks its version and publication time, but the expected
  // refusal is about the array's length.
  json::Cursor short_form(R"([{"tag":"t","name":"","html_url":"","notes":"","prerelease":false,"assets":[]}])");
  const auto refused = read_saved_artifact(short_form);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid length 1, expected struct SavedArtifact with 4 elements");
}

}  // namespace
}  // namespace qo::native::install

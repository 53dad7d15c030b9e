/*
 * Checks how a release manifest, listing several files, is matched against one channel entry and
 * expanded into one entry per file. Most tests build a matching entry and manifest, alter one
 * member, and pass the text through a helper that first sets the entry's digest to that of the
 * text, so that the later checks are reached. The digest test calls the loader directly to control
 * that digest. The last test uses only the reader, which judges form and knows nothing of an
 * entry.
 */
#include "qo-launcher-feed/manifest.h"

#include <functional>

#include <gtest/gtest.h>

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"

namespace qo::feed {
namespace {

using namespace fixtures;
using json::Value;

// Three digests of the right length, each one repeated hex digit, so a mixed-up file is obvious in
// a failure message.
const std::string kDebDigest(64, 'd');
const std::string kImageDigest(64, 'a');
const std::string kTarDigest(64, 'b');

// The entry a manifest belongs to; its own artifact is the .deb.
ChannelEntry entry_of_manifest() {
  // Address, digest and size here must equal those of the second file in manifest(), because the
  // loader wants to find the entry's own artifact in the list. The manifest digest is left for
  // load() to set.
  ChannelEntry e;
  e.product = "atlas";
  e.platform = FeedPlatform::LinuxX64;
  e.upstream_version = "1.2.3";
  e.revision = 7;
  e.machine_version = "1.2.307";
  e.url = "pkg/atlas_1.2.3_amd64.deb";
  e.artifact_sha256 = kDebDigest;
  e.size = 3'000;
  e.manifest_url = "releases/atlas/1.2.3/linux-x64.json";
  e.release_notes = {{"en", "notes/en.md"}};
  e.requirements = Requirements{};
  e.requirements->ram_mb = 2048;
  // Together with the release notes and manifest address, a value the manifest does not carry. It
  // shows that such fields come from the entry.
  e.published = 1'769'903'999;
  return e;
}

Value file(std::string_view name, std::string_view url, std::string_view sha256, std::int64_t size) {
  return Value::object({{"name", str(name)}, {"url", str(url)}, {"sha256", str(sha256)}, {"size", num(size)}});
}

// A three-file manifest matching `entry_of_manifest`.
Value manifest() {
  // Member order matters to the array-form test, which copies the values in this order and drops
  // from the end: requirements is last and files just before it. In each file the name equals the
  // last part of the address.
  return Value::object({
      {"schema", num(1)},
      {"product", str("atlas")},
      {"platform", str("linux-x64")},
      {"version", str("1.2.307")},
      {"upstream_version", str("1.2.3")},
      {"revision", num(7)},
      {"machine_version", str("1.2.307")},
      {"files", Value::array({file("Atlas-1.2.3-x86_64.AppImage", "pkg/Atlas-1.2.3-x86_64.AppImage", kImageDigest, 5'000),
                              file("atlas_1.2.3_amd64.deb", "pkg/atlas_1.2.3_amd64.deb", kDebDigest, 3'000),
                              file("atlas-1.2.3.tar.gz", "pkg/atlas-1.2.3.tar.gz", kTarDigest, 4'000)})},
      {"requirements", Value::object({{"ram_mb", num(2048)}})},
  });
}

// Loads `body` for the entry, whose manifest digest is set to the body's.
Expected<std::vector<ChannelEntry>, FeedError> load(const std::string& body,
                                                     ChannelEntry entry = entry_of_manifest()) {
  // Works on its own copy of the entry. Without this line each altered body would stop at
  // DigestMismatch and the check a case is about would never run.
  entry.sha256 = sha256_hex(body);
  return load_platform_manifest(entry, body);
}

TEST(LoadPlatformManifest, EveryFileBecomesACopyOfTheEntryWithItsOwnArtifact) {
  auto entries = load(write(manifest()));
  ASSERT_TRUE(entries.has_value()) << static_cast<int>(entries.error());
  ASSERT_EQ(entries->size(), 3u);
  // Same order as the files in the manifest, since the loader's result is compared by position.
  const std::pair<std::string, std::string> artifacts[] = {{"pkg/Atlas-1.2.3-x86_64.AppImage", kImageDigest},
                                                           {"pkg/atlas_1.2.3_amd64.deb", kDebDigest},
                                                           {"pkg/atlas-1.2.3.tar.gz", kTarDigest}};
  const std::uint64_t sizes[] = {5'000, 3'000, 4'000};
  const std::string body = write(manifest());
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Only address, artifact digest and size differ per file. Comparing whole entries means a
    // field lost or changed in the copying fails too, for example the revision or the published
    // time.
    ChannelEntry expected = entry_of_manifest();
    expected.sha256 = sha256_hex(body);
    expected.url = artifacts[i].first;
    expected.artifact_sha256 = artifacts[i].second;
    expected.size = sizes[i];
    EXPECT_EQ((*entries)[i], expected);
  }
}

TEST(LoadPlatformManifest, TheDigestIsCheckedBeforeAnythingIsParsed) {
  const std::string body = write(manifest());
  ChannelEntry entry = entry_of_manifest();

  // An entry without a manifest digest is refused as a mismatch, even though the body itself is
  // good.
  entry.sha256 = std::nullopt;
  EXPECT_EQ(load_platform_manifest(entry, body), fail(FeedError::ManifestMismatch));
  entry.sha256 = std::string(64, '0');
  EXPECT_EQ(load_platform_manifest(entry, body), fail(FeedError::DigestMismatch));
  // With the digest of the broken text itself, the check passes and the parser gets to report
  // Unreadable. The next case keeps the broken text but gives a wrong digest, and DigestMismatch
  // wins, which proves the order.
  entry.sha256 = sha256_hex("not json");
  EXPECT_EQ(load_platform_manifest(entry, "not json"), fail(FeedError::Unreadable));
  entry.sha256 = std::string(64, '0');
  EXPECT_EQ(load_platform_manifest(entry, "not json"), fail(FeedError::DigestMismatch));

  std::string at_limit = body;
  // Newlines after the closing brace are white space to JSON, so the text stays readable at
  // exactly the limit. One more byte gives TooLarge, although load() has set a digest that fits.
  at_limit.resize(kMaxManifestBytes, '\n');
  EXPECT_TRUE(load(at_limit).has_value());
  std::string over = body;
  over.resize(kMaxManifestBytes + 1, '\n');
  EXPECT_EQ(load(over), fail(FeedError::TooLarge));
}

TEST(LoadPlatformManifest, RefusesAManifestOfAnotherReleaseOrWithBadFiles) {
  // Makes an edit that sets one top-level member. The value is captured by copy, since the edit
  // runs later, from the table loop.
  auto with = [](std::string_view name, Value v) {
    return [name, v](Value& m) { set(m, name, v); };
  };
  auto with_file = [](std::size_t i, std::string_view name, Value v) {
    return [=](Value& m) {
      for (auto& [n, files] : m.members()) {
        // The index is not checked, so it must be 0, 1 or 2 for the three-file manifest; file 1 is
        // the entry's own artifact.
        if (n == "files") set(files.items()[i], name, v);
      }
    };
  };
  auto add_file = [](Value f) {
    return [f](Value& m) {
      for (auto& [n, files] : m.members()) {
        if (n == "files") files.push_back(f);
      }
    };
  };
  // Dereferences the parse result unchecked, so it is only for literals that are valid JSON.
  auto parsed = [](std::string_view text) { return *json::parse_json(text); };
  // A value of the wrong type or an unknown platform is Unreadable; a readable value that
  // disagrees with the entry is ManifestMismatch, as is schema 2. Faults in a file's own data give
  // InvalidRelease or InvalidAddress. Two files may share a name in different folders but not an
  // address. The entry's own artifact must agree in address, digest and size, so 3,001 bytes
  // against 3,000 is refused.
  const struct {
    const char* name;
    std::function<void(Value&)> change;
    // Empty means the altered manifest must still load, as with a digest in upper case or a
    // platform written as an object with one null member.
    std::optional<FeedError> error;
  } cases[] = {
      {"schema 2", with("schema", num(2)), FeedError::ManifestMismatch},
      {"schema as text", with("schema", str("1")), FeedError::Unreadable},
      {"another product", with("product", str("beacon")), FeedError::ManifestMismatch},
      {"another platform", with("platform", str("linux-arm64")), FeedError::ManifestMismatch},
      {"platform as an object", with("platform", parsed(R"({"linux-x64":null})")), std::nullopt},
      {"unknown platform", with("platform", str("linux-x86_64")), FeedError::Unreadable},
      {"version differs", with("version", str("1.2.308")), FeedError::ManifestMismatch},
      {"machine_version differs", with("machine_version", str("1.2.308")), FeedError::ManifestMismatch},
      {"upstream_version differs", with("upstream_version", str("1.2.4")), FeedError::ManifestMismatch},
      {"revision differs", with("revision", num(8)), FeedError::ManifestMismatch},
      {"requirements differ", with("requirements", parsed(R"({"ram_mb":4096})")), FeedError::ManifestMismatch},
      {"requirements null for an entry with them", with("requirements", Value::null()), FeedError::ManifestMismatch},
      {"requirements unreadable", with("requirements", parsed(R"({"gpu":"Required"})")), FeedError::Unreadable},
      {"no files", with("files", Value::array()), FeedError::ManifestMismatch},
      {"files not an array", with("files", Value::object()), FeedError::Unreadable},
      {"unknown key with a container", with("signed_by", parsed(R"({"a":[1,{"b":null}]})")), std::nullopt},
      {"upper-case file digest", with_file(1, "sha256", str(std::string(64, 'D'))), std::nullopt},
      {"file digest of 63", with_file(0, "sha256", str(std::string(63, 'a'))), FeedError::InvalidRelease},
      {"file size 0", with_file(0, "size", num(0)), FeedError::InvalidRelease},
      {"file size negative", with_file(0, "size", num(-1)), FeedError::Unreadable},
      {"file url with dot-dot", with_file(2, "url", str("pkg/../atlas-1.2.3.tar.gz")), FeedError::InvalidAddress},
      {"file url with a leading slash", with_file(2, "url", str("/pkg/atlas-1.2.3.tar.gz")),
       FeedError::InvalidAddress},
      {"name not the url's last part", with_file(1, "url", str("pkg/atlas_1.2.3_amd64.rpm")),
       FeedError::ManifestMismatch},
      {"name without folder", with_file(2, "url", str("atlas-1.2.3.tar.gz")), std::nullopt},
      {"same url twice", add_file(file("atlas-1.2.3.tar.gz", "pkg/atlas-1.2.3.tar.gz", kTarDigest, 4'000)),
       FeedError::ManifestMismatch},
      {"same name in two folders", add_file(file("atlas-1.2.3.tar.gz", "other/atlas-1.2.3.tar.gz", kTarDigest, 1)),
       std::nullopt},
      {"own artifact with another digest", with_file(1, "sha256", str(std::string(64, 'e'))),
       FeedError::ManifestMismatch},
      {"own artifact with another size", with_file(1, "size", num(3'001)), FeedError::ManifestMismatch},
      {"own artifact at another url", with_file(1, "url", str("other/atlas_1.2.3_amd64.deb")),
       FeedError::ManifestMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so edits do not pile up.
    Value m = manifest();
    c.change(m);
    auto entries = load(write(m));
    if (c.error) {
      // Asserts before reading the error, which exists only on failure. A failed assertion leaves
      // the whole test, so later cases do not run.
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(), *c.error);
    } else {
      EXPECT_TRUE(entries.has_value()) << static_cast<int>(entries.error());
    }
  }
}

TEST(LoadPlatformManifest, RequirementsMustBeAbsentOnBothSidesOrEqual) {
  ChannelEntry bare = entry_of_manifest();
  bare.requirements = std::nullopt;
  Value absent = manifest();
  // Leaving the member out and writing null both mean no requirements, and both match an entry
  // that has none.
  remove(absent, "requirements");
  Value null = manifest();
  set(null, "requirements", Value::null());
  EXPECT_TRUE(load(write(absent), bare).has_value());
  EXPECT_TRUE(load(write(null), bare).has_value());
  // The reverse direction: the manifest states 2048 MB and the entry states nothing. Ignoring this
  // would lose a requirement that the index did not announce.
  EXPECT_EQ(load(write(manifest()), bare), fail(FeedError::ManifestMismatch));
  // An empty object is present and differs from none.
  Value empty = manifest();
  set(empty, "requirements", Value::object());
  EXPECT_EQ(load(write(empty), bare), fail(FeedError::ManifestMismatch));
}

TEST(LoadPlatformManifest, TheFixtureManifestsExpandTheFixtureIndexEntry) {
  auto index = load_channel_index(testdata("index.json"), std::nullopt, true, kNow, "", "");
  ASSERT_TRUE(index.has_value());
  // Relies on the order of entries in the fixture index. The platform assertion below catches a
  // change there before the addresses are compared.
  const ChannelEntry& atlas = index->entries[1];
  ASSERT_EQ(atlas.platform, FeedPlatform::LinuxX64);
  for (const char* name : {"manifest.json", "manifest-array-form.json"}) {
    SCOPED_TRACE(name);
    const auto body = testdata(name);
    // load() replaces the entry's manifest digest with that of the file just read, so both forms
    // can be tried against the same index entry even though their bytes differ.
    auto entries = load(body, atlas);
    ASSERT_TRUE(entries.has_value()) << static_cast<int>(entries.error());
    ASSERT_EQ(entries->size(), 3u);
    // Position 1 is the entry's own artifact and must come back unchanged; position 2 is another
    // file that takes over the entry's requirements.
    EXPECT_EQ((*entries)[1].url, atlas.url);
    EXPECT_EQ((*entries)[1].artifact_sha256, atlas.artifact_sha256);
    EXPECT_EQ((*entries)[2].url, "pkg/atlas-1.2.3.tar.gz");
    EXPECT_EQ((*entries)[2].requirements, atlas.requirements);
  }
}

TEST(ReadPlatformManifest, ObjectOrArrayFormWithEveryKeyNamedOnce) {
  const Value object = manifest();
  std::vector<Value> values;
  // The array form has no names, so a value's meaning is its position. Copying in member order
  // gives the nine values in the order the reader expects.
  for (const auto& [name, value] : object.members()) values.push_back(value);
  const auto object_form = read_platform_manifest(write(manifest()));
  ASSERT_TRUE(object_form.has_value());

  auto array_form = read_platform_manifest(write(Value::array(values)));
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->files, object_form->files);
  EXPECT_EQ(array_form->requirements, object_form->requirements);

  // Eight values leave out requirements, the one trailing value that may be missing. Seven would
  // lose files as well, and ten is one too many; both are refused.
  auto eight = values;
  eight.pop_back();
  auto without_requirements = read_platform_manifest(write(Value::array(eight)));
  ASSERT_TRUE(without_requirements.has_value());
  EXPECT_EQ(without_requirements->requirements, std::nullopt);

  eight.pop_back();
  EXPECT_FALSE(read_platform_manifest(write(Value::array(eight))).has_value());
  values.push_back(Value::null());
  EXPECT_FALSE(read_platform_manifest(write(Value::array(values))).has_value());

  // Files in array form, four values exactly.
  EXPECT_TRUE(read_platform_manifest(
                  R"([1,"a","linux-x64","1.2.307","1.2.3",7,"1.2.307",[["x","x","00",1]]])")
                  .has_value());
  EXPECT_FALSE(read_platform_manifest(
                   R"([1,"a","linux-x64","1.2.307","1.2.3",7,"1.2.307",[["x","x","00"]]])")
                   .has_value());

  std::string twice = write(manifest());
  // Position 1 is just after the opening brace, so product now appears twice. It is refused
  // although both values are the same.
  twice.insert(1, R"("product":"atlas",)");
  EXPECT_FALSE(read_platform_manifest(twice).has_value());
  // White space around the document is allowed, but other text after it is not.
  EXPECT_TRUE(read_platform_manifest(" \t\r\n" + write(manifest()) + "\r\n").has_value());
  EXPECT_FALSE(read_platform_manifest(write(manifest()) + " x").has_value());
}

}  // namespace
}  // namespace qo::feed

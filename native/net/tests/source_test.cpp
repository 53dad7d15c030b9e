/*
 * Pins down the release cache from its JSON text to the answers of the source built on it. The
 * first tests encode and parse `CacheFile` values in memory, with exact output and exact error
 * texts. The later ones hand such entries to a `CachedReleaseSource`, or write them to a temporary
 * folder and load them from there. The agents passed along come from the test helpers, and the
 * lookups are expected to be answered from the cache or refused.
 */
#include "native/net/source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/net/replace_file.h"
#include "native/net/tests/net_test_support.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

using qo::testing::TempDir;

// Filled with values that are hard to carry through JSON: quotes, a line break, a tab and
// non-ASCII letters. The version has a `+linux` part that the tag lacks, so neither can be derived
// from the other. One asset has a 64-character digest (2 + 62), the other has none and a size of
// 0.
core::Release sample_release() {
  core::Release r;
  r.tag = "v1.4.0-beta.2";
  r.version = core::parse_strict_version("1.4.0-beta.2+linux");
  r.name = "Qorvel Notes 1.4 \"beta\"";
  r.published_at = 1'760'000'000;
  r.html_url = "https://example.org/releases/1.4.0";
  r.notes = "line one\nline two\t\u00e9\u0645";
  r.prerelease = true;
  r.assets = {{"notes.AppImage", 123'456, "https://example.org/notes.AppImage", "ab" + std::string(62, '0')},
              {"notes.deb", 0, "https://example.org/notes.deb", std::nullopt}};
  return r;
}

HttpAgents agents() { return test::test_agents(); }

TEST(ReleaseCacheFile, IsWrittenCompactlyInItsFixedKeyOrder) {
  EXPECT_EQ(encode_release_cache({}), R"({"entries":{}})");

  core::Release bare;
  bare.tag = "2024.1";
  bare.name = "n";
  bare.assets = {{"a.tar.gz", 7, "u", std::nullopt}};
  CacheFile file;
  // Inserted before "B" but expected after it: keys are written in byte order, where "B" (0x42)
  // precedes "a" (0x61).
  file.entries["a"] = Entry{std::nullopt, std::nullopt, true, 5};
  file.entries["B"] = Entry{"\"etag\"", bare, false, -1};
  // Absent values are written as null rather than left out, and a negative `fetched_at` is kept as
  // it is.
  EXPECT_EQ(encode_release_cache(file),
            R"({"entries":{"B":{"etag":"\"etag\"","release":{"tag":"2024.1","version":null,"name":"n",)"
            R"("published_at":null,"html_url":"","notes":"","prerelease":false,"assets":[{"name":"a.tar.gz",)"
            R"("size":7,"url":"u","sha256":null}]},"prereleases":false,"fetched_at":-1},)"
            R"("a":{"etag":null,"release":null,"prereleases":true,"fetched_at":5}}})");
}

TEST(ReleaseCacheFile, ReadsBackWhatItWrote) {
  CacheFile file;
  file.entries["qorvel/notes"] = Entry{"W/\"x\"", sample_release(), true, 1'760'000'100};
  file.entries["qorvel/empty"] = Entry{std::nullopt, std::nullopt, false, 0};
  const std::string text = encode_release_cache(file);
  const auto back = parse_release_cache(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, file);
  // Compares the version as text as well, so a lost `+linux` would show whatever the equality
  // above takes into account.
  EXPECT_EQ(core::to_string(*back->entries.at("qorvel/notes").release->version), "1.4.0-beta.2+linux");
  EXPECT_EQ(encode_release_cache(*back), text);
}

// Puts 39 characters before `release`, so a fault at character n of it is expected at column 39 +
// n. The version value in the cases below starts at character 22, hence column 61.
std::string cache_with_release(std::string_view release) {
  return std::string(R"({"entries":{"k":{"etag":null,"release":)") + std::string(release) +
         R"(,"prereleases":false,"fetched_at":1}}})";
}

TEST(ReleaseCacheFile, RefusesWhatBreaksARecordRuleWithItsPosition) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // A wrong value is reported at its first character, a repeated key at the value that follows it,
  // and a missing field one column past the bracket that closes its record. In the first case the
  // record's brace is at column 64, so the error names column 65.
  const Case cases[] = {
      {R"({"entries":{"k":{"etag":null,"release":null,"prereleases":false}}})",
       "missing field `fetched_at` at line 1 column 65"},
      {R"({"entries":{"k":{"etag":null,"release":null,"fetched_at":1}}})",
       "missing field `prereleases` at line 1 column 60"},
      {R"({"entries":{"k":{"etag":1,"release":null,"prereleases":false,"fetched_at":1}}})",
       "invalid type: number, expected a string at line 1 column 25"},
      {R"({"entries":{"k":{"etag":null,"etag":null,"release":null,"prereleases":false,"fetched_at":1}}})",
       "duplicate field `etag` at line 1 column 37"},
      {R"({"entries":{"k":[null,null,false]}})", "invalid length 3, expected struct Entry with 4 elements at line 1 column 34"},
      {cache_with_release(R"({"tag":"t","version":"1.2","name":"","html_url":"","notes":"","prerelease":false,"assets":[]})"),
       "invalid semantic version `1.2` at line 1 column 61"},
      {cache_with_release(R"({"tag":"t","version":"v1.2.3","name":"","html_url":"","notes":"","prerelease":false,"assets":[]})"),
       "invalid semantic version `v1.2.3` at line 1 column 61"},
      {cache_with_release(R"({"version":null,"name":"","html_url":"","notes":"","prerelease":false,"assets":[]})"),
       "missing field `tag` at line 1 column 122"},
      {cache_with_release(R"({"tag":"t","name":"","html_url":"","notes":"","prerelease":false,)"
                          R"("assets":[{"name":"a","size":-1,"url":"u"}]})"),
       "invalid value: integer out of range, expected u64 at line 1 column 134"},
      {cache_with_release(R"({"tag":"t","name":"","html_url":"","notes":"","prerelease":false,)"
                          R"("assets":[{"name":"a","size":1.0,"url":"u"}]})"),
       "invalid type: floating point `1.0`, expected u64 at line 1 column 134"},
      {R"({"entries":[]})", "invalid type: array, expected a map at line 1 column 12"},
      {R"({"entries":{}} {})", "trailing characters at line 1 column 16"},
      {"", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto read = parse_release_cache(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(ReleaseCacheFile, ReadsAnyLayoutTheArrayFormAndTheLaterOfTwoKeys) {
  // The array form lists its values in the order etag, release, prereleases, fetched_at. Unknown
  // keys appear at the top level, in an entry, in a release and in an asset, because each level
  // has to skip them.
  const auto read = parse_release_cache(R"({
  "entries": {
    "k": {"etag": null, "release": null, "prereleases": false, "fetched_at": 1},
    "a": [null, null, true, 3],
    "r": {"etag": "e", "prereleases": true, "fetched_at": 4, "x": {"y": [1]},
          "release": {"tag": "t", "version": "1.0.0-rc.1+b.2", "name": "n", "html_url": "h", "notes": "",
                      "prerelease": true, "assets": [{"name": "a.deb", "size": 5, "url": "u", "more": 1}], "z": 0}},
    "k": {"etag": null, "release": null, "prereleases": true, "fetched_at": 2}
  },
  "other": 1
})");
  ASSERT_TRUE(read) << read.error();
  // Four entries are listed, but the two under "k" collapse into one.
  ASSERT_EQ(read->entries.size(), 3u);
  EXPECT_EQ(read->entries.at("k"), (Entry{std::nullopt, std::nullopt, true, 2})) << "the later entry of a key counts";
  EXPECT_EQ(read->entries.at("a"), (Entry{std::nullopt, std::nullopt, true, 3}));
  const Entry& r = read->entries.at("r");
  ASSERT_TRUE(r.release);
  EXPECT_EQ(core::to_string(*r.release->version), "1.0.0-rc.1+b.2");
  // `published_at` and the asset's `sha256` may be missing and read as absent, whereas a missing
  // `tag` is an error in the test above.
  EXPECT_EQ(r.release->published_at, std::nullopt);
  EXPECT_EQ(r.release->assets, (std::vector<core::Asset>{{"a.deb", 5, "u", std::nullopt}}));
  const std::string written = encode_release_cache(*read);
  EXPECT_EQ(written.find("\"more\""), std::string::npos) << "unknown keys are gone after the next write";
  EXPECT_NE(written.find(R"("version":"1.0.0-rc.1+b.2","name":"n","published_at":null)"), std::string::npos) << written;
}

TEST(CachedReleaseSource, AnswersFromMatchingEntriesOnly) {
  CacheFile file;
  file.entries["qorvel/notes"] = Entry{"e1", sample_release(), false, 100};
  file.entries["qorvel/none"] = Entry{std::nullopt, std::nullopt, true, 200};
  // The entries are handed in directly, so the answers below do not depend on a file at this path.
  CachedReleaseSource source(agents(), "/nonexistent/releases.json", file);

  const auto found = source.fetch_releases("qorvel/notes", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SourcedRelease{sample_release(), true}));
  // An entry answers only for the same `prereleases` flag and the same spelling of the key. This
  // one was stored with false, so asking with true falls through to the error, as does the capital
  // Q below.
  EXPECT_EQ(source.fetch_releases("qorvel/notes", true).error(),
            "GitHub release lookups are not part of this build");
  EXPECT_EQ(source.fetch_releases("Qorvel/notes", false).error(),
            "GitHub release lookups are not part of this build");
  EXPECT_EQ(source.fetch_releases("qorvel/none", true), (SourcedRelease{std::nullopt, true}))
      << "no release in the cache is an answer, not an error";

  // The outer optional tells whether an entry matches, the inner one whether that entry holds a
  // release.
  EXPECT_EQ(source.cached_release("qorvel/notes", false), std::optional<std::optional<core::Release>>(sample_release()));
  EXPECT_EQ(source.cached_release("qorvel/notes", true), std::nullopt);
  // `std::in_place` builds an outer optional that holds an empty inner one: the entry matches and
  // records that there is no release. A plain `std::nullopt` would mean that no entry matches.
  EXPECT_EQ(source.cached_release("qorvel/none", true), std::optional<std::optional<core::Release>>(std::in_place));

  // Unlike the calls above, this lookup also hands back the entry's etag, flag and fetch time.
  const auto looked = lookup_cached_release(source, "qorvel/notes", false);
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->etag, "e1");
  EXPECT_EQ(looked->fetched_at, 100);
  EXPECT_FALSE(looked->prereleases);
  EXPECT_EQ(source.rate_limit_state(), (RateLimitState{false, std::nullopt}));
}

TEST(LoadReleaseCache, StartsFromTheFileAndSavesItBack) {
  TempDir dir;
  const auto path = dir.path() / "cache" / "releases.json";
  CacheFile file;
  file.entries["qorvel/notes"] = Entry{"e1", sample_release(), true, 100};
  const std::string text = encode_release_cache(file);
  // The `cache` folder does not exist yet; the write has to create it.
  ASSERT_TRUE(write_file_replacing(path, text));

  auto source = load_release_cache(agents(), path);
  EXPECT_TRUE(source->cached_release("qorvel/notes", true));
  // With the file gone, the text read back below can only come from the save.
  std::filesystem::remove(path);
  source->save_release_cache();
  EXPECT_EQ(files::read_file_limited(path, 1 << 20).value_or(""), text);

  // Missing, malformed, too large or a link: the cache starts empty.
  auto empty_from = [&](const std::filesystem::path& p) { return !load_release_cache(agents(), p)->cached_release("qorvel/notes", true); };
  EXPECT_TRUE(empty_from(dir.path() / "missing.json"));
  // Dropping the last brace leaves the JSON unfinished.
  ASSERT_TRUE(write_file_replacing(dir.path() / "bad.json", text.substr(0, text.size() - 1)));
  EXPECT_TRUE(empty_from(dir.path() / "bad.json"));
  // The link leads to the valid file saved above, so an empty cache here is due to the link and
  // not to the content.
  std::filesystem::create_symlink(path, dir.path() / "link.json");
  EXPECT_TRUE(empty_from(dir.path() / "link.json"));
  std::string padded = text;
  // Pads the text with blanks to 16,777,217 bytes, one over the limit. Blanks after the JSON do
  // not break it, so size alone decides; `pop_back` below brings it to exactly 16,777,216.
  padded.append((16u << 20) + 1 - padded.size(), ' ');
  ASSERT_TRUE(write_file_replacing(dir.path() / "big.json", padded));
  EXPECT_TRUE(empty_from(dir.path() / "big.json"));
  padded.pop_back();
  ASSERT_TRUE(write_file_replacing(dir.path() / "big.json", padded));
  EXPECT_FALSE(empty_from(dir.path() / "big.json")) << "16 MiB exactly is still read";
}

TEST(LoadReleaseCache, ASaveThatFailsIsLoggedAndLeavesTheFileAsItWas) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "releases.json");  // a folder in the way
  auto source = load_release_cache(agents(), dir.path() / "releases.json");
  // Capturing starts after the load, so the one line expected below belongs to the save and not to
  // reading a folder as a file.
  test::LogCapture capture;
  source->save_release_cache();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::source");
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  // The message puts a prefix before the replacing error; the rest depends on the temporary path
  // and is not compared.
  EXPECT_TRUE(lines[0].message.starts_with("release cache: couldn't replace ")) << lines[0].message;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "releases.json"));
}

}  // namespace
}  // namespace qo::native

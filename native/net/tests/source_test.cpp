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
  file.entries["a"] = Entry{std::nullopt, std::nullopt, true, 5};
  file.entries["B"] = Entry{"\"etag\"", bare, false, -1};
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
  EXPECT_EQ(core::to_string(*back->entries.at("qorvel/notes").release->version), "1.4.0-beta.2+linux");
  EXPECT_EQ(encode_release_cache(*back), text);

  const std::pair<std::string_view, bool> others[] = {
      {R"({"entries":{}, "other":1})", true},
      {R"({"entries":{"k":[null,null,false,3]}})", true},  // a record's array form
      {R"({"entries":{"k":{"etag":null,"release":null,"prereleases":false}}})", false},
      {R"({"entries":{"k":{"etag":1,"release":null,"prereleases":false,"fetched_at":1}}})", false},
      {R"({"entries":{"k":{"etag":null,"etag":null,"release":null,"prereleases":false,"fetched_at":1}}})", false},
      {R"({"entries":{"k":{"etag":null,"release":null,"prereleases":false,"fetched_at":1},)"
       R"("k":{"etag":null,"release":null,"prereleases":true,"fetched_at":1}}})",
       false},
      {R"({"entries":{"k":{"etag":null,"release":{"tag":"t","version":"not a version","name":"",)"
       R"("published_at":null,"html_url":"","notes":"","prerelease":false,"assets":[]},)"
       R"("prereleases":false,"fetched_at":1}}})",
       false},
      {R"({"entries":[]})", false},
      {"", false},
  };
  for (const auto& [text_other, readable] : others) {
    EXPECT_EQ(parse_release_cache(text_other).has_value(), readable) << text_other;
  }
}

TEST(CachedReleaseSource, AnswersFromMatchingEntriesOnly) {
  CacheFile file;
  file.entries["qorvel/notes"] = Entry{"e1", sample_release(), false, 100};
  file.entries["qorvel/none"] = Entry{std::nullopt, std::nullopt, true, 200};
  CachedReleaseSource source(agents(), "/nonexistent/releases.json", file);

  const auto found = source.fetch_releases("qorvel/notes", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SourcedRelease{sample_release(), true}));
  EXPECT_EQ(source.fetch_releases("qorvel/notes", true).error(),
            "GitHub release lookups are not part of this build");
  EXPECT_EQ(source.fetch_releases("Qorvel/notes", false).error(),
            "GitHub release lookups are not part of this build");
  EXPECT_EQ(source.fetch_releases("qorvel/none", true), (SourcedRelease{std::nullopt, true}))
      << "no release in the cache is an answer, not an error";

  EXPECT_EQ(source.cached_release("qorvel/notes", false), std::optional<std::optional<core::Release>>(sample_release()));
  EXPECT_EQ(source.cached_release("qorvel/notes", true), std::nullopt);
  EXPECT_EQ(source.cached_release("qorvel/none", true), std::optional<std::optional<core::Release>>(std::in_place));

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
  ASSERT_TRUE(write_file_replacing(path, text));

  auto source = load_release_cache(agents(), path);
  EXPECT_TRUE(source->cached_release("qorvel/notes", true));
  std::filesystem::remove(path);
  source->save_release_cache();
  EXPECT_EQ(files::read_file_limited(path, 1 << 20).value_or(""), text);

  // Missing, malformed, too large or a link: the cache starts empty.
  auto empty_from = [&](const std::filesystem::path& p) { return !load_release_cache(agents(), p)->cached_release("qorvel/notes", true); };
  EXPECT_TRUE(empty_from(dir.path() / "missing.json"));
  ASSERT_TRUE(write_file_replacing(dir.path() / "bad.json", text.substr(0, text.size() - 1)));
  EXPECT_TRUE(empty_from(dir.path() / "bad.json"));
  std::filesystem::create_symlink(path, dir.path() / "link.json");
  EXPECT_TRUE(empty_from(dir.path() / "link.json"));
  std::string padded = text;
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
  test::LogCapture capture;
  source->save_release_cache();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::source");
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_TRUE(lines[0].message.starts_with("release cache: couldn't replace ")) << lines[0].message;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "releases.json"));
}

}  // namespace
}  // namespace qo::native

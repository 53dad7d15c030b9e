#include "core/release_links.h"

#include <gtest/gtest.h>

namespace qo::core {
namespace {

constexpr std::string_view kSlug = "qorvel/notes";
const std::string kUpperDigest(64, 'A');
const std::string kLowerDigest(64, 'a');

TEST(IsSafeFileName, RefusesNamesThatCouldEscapeOrConfuse) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"app-1.2.3-linux-x86_64.AppImage", true},
      {"My App 1.0.tar.gz", true},
      {"ملاحظات-1.0.deb", true},
      {"-leading-dash", true},
      {std::string(200, 'a'), true},
      {"", false},
      {std::string(201, 'a'), false},
      {".hidden", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a:b", false},
      {"a|b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\u0085b", false},
      {"a\u009fb", false},
      {"a\"b", false},
      {"a*b", false},
      {"a<b", false},
      {"a>b", false},
      {"a?b", false},
      {"a\\b", false},
      {"a\xff", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
}

TEST(ParseChecksumList, ReadsTheLinesThatFit) {
  const std::string body = kUpperDigest + "  app.AppImage\n" +
                           kUpperDigest + " *app.AppImage\r\n" +
                           kLowerDigest + "\t \t**my file.deb\n" +
                           std::string(63, 'a') + "  short.deb\n" +
                           std::string(65, 'a') + "  long.deb\n" +
                           kLowerDigest + "\n" +
                           kLowerDigest + "  dir/evil.deb\n" +
                           "# " + kLowerDigest + "  comment\n" +
                           std::string(63, 'a') + "g  nothex.deb\n" +
                           "  " + kLowerDigest + "\u3000wide-space.deb  \n" +
                           "\n" + kLowerDigest + "  last-line.tar.gz";
  const std::vector<ChecksumEntry> expected = {
      {kLowerDigest, "app.AppImage"},  {kLowerDigest, "app.AppImage"},   {kLowerDigest, "my file.deb"},
      {kLowerDigest, "wide-space.deb"}, {kLowerDigest, "last-line.tar.gz"},
  };
  EXPECT_EQ(parse_checksum_list(body), expected);
  EXPECT_TRUE(parse_checksum_list("").empty());

  std::string lf = kLowerDigest + "  a\n" + kLowerDigest + "  b\n";
  std::string crlf = kLowerDigest + "  a\r\n" + kLowerDigest + "  b\r\n";
  EXPECT_EQ(parse_checksum_list(lf), parse_checksum_list(crlf));
  EXPECT_EQ(parse_checksum_list(lf).size(), 2u);
}

TEST(TagFromReleaseUrl, TakesTheTagOfThisSlugOnly) {
  const std::string page = std::string(kCodeHostBase) + "qorvel/notes/releases/tag/";
  struct Case {
    std::string url;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {page + "1.2.3-rc.1", "1.2.3-rc.1"},
      {page + "v1.0+build_7", "v1.0+build_7"},
      {page + std::string(64, '1'), std::string(64, '1')},
      {page + std::string(65, '1'), std::nullopt},
      {page, std::nullopt},
      {page + "1.0/x", std::nullopt},
      {page + "1.0 x", std::nullopt},
      {std::string(kCodeHostBase) + "qorvel/other/releases/tag/1.0", std::nullopt},
      {std::string(kCodeHostBase) + "Qorvel/notes/releases/tag/1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_from_release_url(c.url, kSlug), c.tag) << c.url;
}

TEST(ReleaseDownloadUrls, ListsTheEntriesAndThenTheChecksumList) {
  const std::vector<ChecksumEntry> entries = {{kLowerDigest, "a.deb"}, {std::string(64, 'b'), "b.AppImage"}};
  const Release r = release_download_urls(kSlug, "1.4.0", entries);
  const std::string download = std::string(kCodeHostBase) + "qorvel/notes/releases/download/1.4.0/";
  EXPECT_EQ(r.tag, "1.4.0");
  EXPECT_EQ(r.name, "1.4.0");
  ASSERT_TRUE(r.version.has_value());
  EXPECT_EQ(to_string(*r.version), "1.4.0");
  EXPECT_EQ(r.published_at, std::nullopt);
  EXPECT_EQ(r.html_url, std::string(kCodeHostBase) + "qorvel/notes/releases/tag/1.4.0");
  EXPECT_EQ(r.notes, "");
  EXPECT_FALSE(r.prerelease);
  const std::vector<Asset> assets = {
      {"a.deb", 0, download + "a.deb", kLowerDigest},
      {"b.AppImage", 0, download + "b.AppImage", std::string(64, 'b')},
      {"SHA256SUMS.txt", 0, download + "SHA256SUMS.txt", std::nullopt},
  };
  EXPECT_EQ(r.assets, assets);
  EXPECT_FALSE(release_download_urls(kSlug, "nightly", {}).version.has_value());
}

TEST(ConvertFeedAsset, KeepsOnlyAssetsUnderTheirBases) {
  const std::string download = release_download_base(kSlug);
  const std::string mirror = "https://mirror.example";
  struct Case {
    std::string name;
    RawAsset asset;
    std::optional<std::string> second;
    bool kept;
  };
  auto raw = [](std::string name, std::string url) { return RawAsset{name, 42, url, std::nullopt}; };
  const Case cases[] = {
      {"under the download base", raw("a.deb", download + "1.0/a.deb"), std::nullopt, true},
      {"another slug", raw("a.deb", release_download_base("qorvel/other") + "1.0/a.deb"), std::nullopt, false},
      {"query", raw("a.deb", download + "1.0/a.deb?x=1"), std::nullopt, false},
      {"fragment", raw("a.deb", download + "1.0/a.deb#x"), std::nullopt, false},
      {"backslash", raw("a.deb", download + "1.0\\a.deb"), std::nullopt, false},
      {"unsafe name", raw("../a.deb", download + "1.0/a.deb"), std::nullopt, false},
      {"no name", RawAsset{std::nullopt, 1, download + "1.0/a.deb", std::nullopt}, std::nullopt, false},
      {"no address", RawAsset{"a.deb", 1, std::nullopt, std::nullopt}, std::nullopt, false},
      {"under the mirror", raw("a.deb", mirror + "/files/a.deb"), mirror, true},
      {"under the mirror with a slash", raw("a.deb", mirror + "/files/a.deb"), mirror + "/", true},
      {"mirror without a second base", raw("a.deb", mirror + "/files/a.deb"), std::nullopt, false},
      {"mirror with dots", raw("a.deb", mirror + "/files/../a.deb"), mirror, false},
      {"mirror host extended", raw("a.deb", mirror + ".evil.example/a.deb"), mirror, false},
      {"mirror host extended by a port", raw("a.deb", mirror + ":8443/a.deb"), mirror, false},
      {"the mirror itself", raw("a.deb", mirror), mirror, false},
      {"empty second base", raw("a.deb", "https://anywhere.example/a.deb"), "", false},
      {"dots allowed under the download base", raw("a.deb", download + "1.0/../a.deb"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto second = c.second ? std::optional<std::string_view>(*c.second) : std::nullopt;
    auto a = convert_feed_asset(c.asset, kSlug, second);
    EXPECT_EQ(a.has_value(), c.kept) << c.name;
    if (a) {
      EXPECT_EQ(a->name, *c.asset.name) << c.name;
      EXPECT_EQ(a->url, *c.asset.download_url) << c.name;
      EXPECT_EQ(a->size, 42u) << c.name;
    }
  }
}

TEST(ConvertFeedAsset, KeepsOnlyAWellFormedDigestInLowerCase) {
  const std::string url = release_download_base(kSlug) + "1.0/a.deb";
  struct Case {
    std::optional<std::string> digest;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {kUpperDigest, kLowerDigest},
      {std::string(63, 'a'), std::nullopt},
      {std::string(64, 'g'), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = convert_feed_asset(RawAsset{"a.deb", 7, url, c.digest}, kSlug, std::nullopt);
    ASSERT_TRUE(a.has_value()) << "the asset stays even without a usable digest";
    EXPECT_EQ(a->sha256, c.kept);
  }
}

}  // namespace
}  // namespace qo::core

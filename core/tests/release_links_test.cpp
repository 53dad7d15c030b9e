/*
 * Checks the rules that decide which file names, tags and addresses may become downloadable
 * assets. There are two routes to an asset: checksum list entries are combined with a slug and a
 * tag to build addresses, or a feed record brings its own address, which must lie under an allowed
 * base. Most tests walk a table of inputs and expected results, and print the failing input or its
 * label. The slug and digest constants are shared and never modified.
 */
#include "core/release_links.h"

#include <gtest/gtest.h>

namespace qo::core {
namespace {

constexpr std::string_view kSlug = "qorvel/notes";
// The two constants spell one digest of 64 hex digits, the length of a SHA-256, in upper and lower
// case. Getting the lower form back from the upper one shows that digests are normalised.
const std::string kUpperDigest(64, 'A');
const std::string kLowerDigest(64, 'a');

TEST(IsSafeFileName, RefusesNamesThatCouldEscapeOrConfuse) {
  struct Case {
    std::string name;
    bool safe;
  };
  // A name of 200 characters passes and one of 201 does not. Letters outside ASCII and inner
  // spaces are allowed, and so is a leading dash, but not a leading dot. U+0085 and U+009F are
  // control characters encoded as valid two-byte UTF-8, so a check for ASCII control bytes alone
  // would let them through.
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
  // Twelve lines go in and five fit. A line needs exactly 64 hex digits, white space and a usable
  // file name; lines that fail are skipped without rejecting the rest. Separators may be tabs or
  // the wide space U+3000, leading white space is ignored, and the last line needs no newline.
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
  // Entries keep their order and duplicates are not merged, so app.AppImage appears twice. All
  // leading asterisks are removed, as "**my file.deb" shows, while the space inside that name
  // stays.
  const std::vector<ChecksumEntry> expected = {
      {kLowerDigest, "app.AppImage"},  {kLowerDigest, "app.AppImage"},   {kLowerDigest, "my file.deb"},
      {kLowerDigest, "wide-space.deb"}, {kLowerDigest, "last-line.tar.gz"},
  };
  EXPECT_EQ(parse_checksum_list(body), expected);
  EXPECT_TRUE(parse_checksum_list("").empty());

  std::string lf = kLowerDigest + "  a\n" + kLowerDigest + "  b\n";
  std::string crlf = kLowerDigest + "  a\r\n" + kLowerDigest + "  b\r\n";
  EXPECT_EQ(parse_checksum_list(lf), parse_checksum_list(crlf));
  // Two empty lists would also compare equal, so the size check proves that the lines were really
  // read.
  EXPECT_EQ(parse_checksum_list(lf).size(), 2u);
}

TEST(TagFromReleaseUrl, TakesTheTagOfThisSlugOnly) {
  const std::string page = std::string(kCodeHostBase) + "qorvel/notes/releases/tag/";
  struct Case {
    std::string url;
    std::optional<std::string> tag;
  };
  // A tag may have 1 to 64 characters. The slash, space, percent sign and tilde rows are refused,
  // as are tags made only of dots, while plus, underscore and dash pass. The slug is compared with
  // case, so "Qorvel" does not match "qorvel".
  const Case cases[] = {
      {page + "1.2.3-rc.1", "1.2.3-rc.1"},
      {page + "v1.0+build_7", "v1.0+build_7"},
      {page + std::string(64, '1'), std::string(64, '1')},
      {page + std::string(65, '1'), std::nullopt},
      {page, std::nullopt},
      {page + "1.0/x", std::nullopt},
      {page + "1.0 x", std::nullopt},
      // A tag becomes a path segment of the release's addresses.
      {page + ".", std::nullopt},
      {page + "..", std::nullopt},
      {page + "%2e%2e", std::nullopt},
      {page + "1.0~rc1", std::nullopt},
      {std::string(kCodeHostBase) + "qorvel/other/releases/tag/1.0", std::nullopt},
      {std::string(kCodeHostBase) + "Qorvel/notes/releases/tag/1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_from_release_url(c.url, kSlug), c.tag) << c.url;
}

TEST(ReleaseDownloadUrls, ListsTheEntriesAndThenTheChecksumList) {
  const std::vector<ChecksumEntry> entries = {{kLowerDigest, "a.deb"}, {std::string(64, 'b'), "b.AppImage"}};
  // The tag alone supplies the name, the version and the page address. What it cannot tell, such
  // as the publication time and the notes, stays empty.
  const auto built = release_download_urls(kSlug, "1.4.0", entries);
  ASSERT_TRUE(built.has_value());
  const Release& r = *built;
  const std::string download = std::string(kCodeHostBase) + "qorvel/notes/releases/download/1.4.0/";
  EXPECT_EQ(r.tag, "1.4.0");
  EXPECT_EQ(r.name, "1.4.0");
  ASSERT_TRUE(r.version.has_value());
  EXPECT_EQ(to_string(*r.version), "1.4.0");
  EXPECT_EQ(r.published_at, std::nullopt);
  EXPECT_EQ(r.html_url, std::string(kCodeHostBase) + "qorvel/notes/releases/tag/1.4.0");
  EXPECT_EQ(r.notes, "");
  EXPECT_FALSE(r.prerelease);
  // The assets follow the order of the entries, and the checksum list comes last without a digest
  // of its own. Sizes are 0 because the entries carry none.
  const std::vector<Asset> assets = {
      {"a.deb", 0, download + "a.deb", kLowerDigest},
      {"b.AppImage", 0, download + "b.AppImage", std::string(64, 'b')},
      {"SHA256SUMS.txt", 0, download + "SHA256SUMS.txt", std::nullopt},
  };
  EXPECT_EQ(r.assets, assets);
  // A tag that does not parse as a version still gives a release, only with no version set, and an
  // empty entry list is accepted.
  ASSERT_TRUE(release_download_urls(kSlug, "nightly", {}).has_value());
  EXPECT_FALSE(release_download_urls(kSlug, "nightly", {})->version.has_value());
}

TEST(ReleaseDownloadUrls, KeepsEveryAddressInTheTagsDownloadFolder) {
  // A tag that is a dot segment would put the checksum list in another folder.
  for (const char* tag : {"..", ".", "", "1.0/../..", "1.0~rc1-/../../x", "%2e%2e", "1.0 x"}) {
    // With no entries passed in, the tag is the only thing that can cause the refusal.
    EXPECT_FALSE(release_download_urls(kSlug, tag, {}).has_value()) << tag;
  }
  EXPECT_FALSE(release_download_urls("qorvel/..", "1.0", {}).has_value()) << "a slug that leaves its folder";

  // "%2e%2e" and ".%2e" decode to two dots and "%2E" to one, so as the last path segment they
  // would name a folder instead of a file. Such an entry is dropped alone, whereas a bad tag
  // refuses the whole release. Dots inside a longer name are fine.
  const std::vector<ChecksumEntry> entries = {
      {kLowerDigest, "%2e%2e"}, {kLowerDigest, "%2E"}, {kLowerDigest, ".%2e"}, {kLowerDigest, "app..x.deb"}};
  const auto r = release_download_urls(kSlug, "1.0", entries);
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> names;
  for (const auto& a : r->assets) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app..x.deb", "SHA256SUMS.txt"}));
}

TEST(IsAddressWithin, ComparesTheParsedPathAndRefusesDotSegments) {
  const std::string base = "https://files.example/apps/notes/";
  struct Case {
    std::string url;
    std::string base;
    bool within;
  };
  // Scheme, host and port must agree once parsed: the host ignores case and :443 equals the https
  // default, but :8443 differs. A base without a final slash still means a whole folder, so
  // "notes" covers "notes/a.deb" but not "notesx/a.deb". A base also lies within itself. One
  // refused row has a tab between two dots, which parsers that strip tabs would read as a dot
  // segment.
  const Case cases[] = {
      {base + "1.0/a.deb", base, true},
      {base, base, true},
      {"https://FILES.example/apps/notes/a.deb", base, true},
      {"https://files.example:443/apps/notes/a.deb", base, true},
      {"https://files.example/apps/notes/a.deb", "https://files.example/apps/notes", true},
      {"https://files.example/apps/notes", "https://files.example/apps/notes", true},
      {"https://files.example/apps/notesx/a.deb", "https://files.example/apps/notes", false},
      {"https://files.example/apps/other/a.deb", base, false},
      {"http://files.example/apps/notes/a.deb", base, false},
      {"https://files.example:8443/apps/notes/a.deb", base, false},
      {"https://other.example/apps/notes/a.deb", base, false},
      {"https://files.example.other/apps/notes/a.deb", base, false},
      // Dot segments in any spelling, even where they resolve inside the base.
      {base + "1.0/../a.deb", base, false},
      {base + "1.0/./a.deb", base, false},
      {base + "1.0/%2e%2e/a.deb", base, false},
      {base + "1.0/%2E%2E/a.deb", base, false},
      {base + "1.0/.%2e/a.deb", base, false},
      {base + "1.0/%2e./a.deb", base, false},
      {base + "1.0/%2e/a.deb", base, false},
      {base + "1.0/..", base, false},
      {base + "1.0/.	./a.deb", base, false},
      {base + "../../../../attacker/tool/a.deb", base, false},
      {base + "a.deb", "https://files.example/apps/../apps/notes/", false},
      {base + "a.deb", "https://files.example/apps/%2e/notes/", false},
      // Dots that are not a whole segment stay.
      {base + "1.0/a..b.deb", base, true},
      {base + "1.0/..a/%2e.deb", base, true},
      {base + "a.deb", "not an address", false},
      {"", base, false},
  };
  // The base is held to the same rules as the address: one with dot segments contains nothing,
  // even if it would resolve to the right folder, and neither does one that cannot be parsed.
  for (const auto& c : cases) EXPECT_EQ(is_address_within(c.url, c.base), c.within) << c.url << " in " << c.base;
}

TEST(ConvertFeedAsset, KeepsOnlyAssetsUnderTheirBases) {
  const std::string download = release_download_base(kSlug);
  const std::string mirror = "https://mirror.example";
  struct Case {
    std::string name;
    RawAsset asset;
    // This is the optional extra base that assets may lie under besides the slug's own download
    // folder.
    std::optional<std::string> second;
    bool kept;
  };
  // The size of 42 is what the loop expects back for kept assets. The two rows that build a
  // RawAsset directly use size 1, but they are refused and never reach that check.
  auto raw = [](std::string name, std::string url) { return RawAsset{name, 42, url, std::nullopt}; };
  // A query, a fragment or a backslash refuses an address even when it begins with the right base.
  // The second base works with or without its final slash, and an empty one allows nothing instead
  // of everything. The mirror's own address is refused too, since an asset has to lie below the
  // base, although is_address_within accepts a base within itself.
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
      // The text begins with the base, the request goes elsewhere.
      {"dots under the download base",
       raw("x.AppImage", download + "v1.0.0/../../../../attacker/tool/releases/download/v1.0.0/x.AppImage"),
       std::nullopt, false},
      {"dots resolving inside the download base", raw("a.deb", download + "1.0/../a.deb"), std::nullopt, false},
      {"one dot under the download base", raw("a.deb", download + "1.0/./a.deb"), std::nullopt, false},
      {"encoded dots under the download base", raw("a.deb", download + "1.0/%2e%2e/%2E%2E/x/a.deb"), std::nullopt,
       false},
      {"encoded dots under the mirror", raw("a.deb", mirror + "/files/%2e%2e/%2e%2e/a.deb"), mirror, false},
      {"half encoded dots under the mirror", raw("a.deb", mirror + "/files/.%2E/a.deb"), mirror, false},
      {"one encoded dot under the mirror", raw("a.deb", mirror + "/files/%2e/a.deb"), mirror, false},
      {"encoded dots out of a mirror folder", raw("a.deb", mirror + "/notes/%2e%2e/other/a.deb"), mirror + "/notes",
       false},
      {"under a mirror folder", raw("a.deb", mirror + "/notes/1.0/a.deb"), mirror + "/notes/", true},
      {"dots inside a segment", raw("a..b.deb", download + "1.0/a..b.deb"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The view points into the table row, which outlives the call. An empty string stays a set
    // value here, so the empty base is tested separately from having none.
    auto second = c.second ? std::optional<std::string_view>(*c.second) : std::nullopt;
    auto a = convert_feed_asset(c.asset, kSlug, second);
    EXPECT_EQ(a.has_value(), c.kept) << c.name;
    // Refused rows have no asset to look into, so the field checks run for kept ones only.
    if (a) {
      EXPECT_EQ(a->name, *c.asset.name) << c.name;
      // The address is handed on exactly as the feed wrote it, without being rewritten in a parsed
      // form.
      EXPECT_EQ(a->url, *c.asset.download_url) << c.name;
      EXPECT_EQ(a->size, 42u) << c.name;
    }
  }
}

TEST(ConvertFeedAsset, KeepsOnlyAWellFormedDigestInLowerCase) {
  // The name and address are acceptable in every row, so only the digest varies.
  const std::string url = release_download_base(kSlug) + "1.0/a.deb";
  struct Case {
    std::optional<std::string> digest;
    std::optional<std::string> kept;
  };
  // A digest with a wrong length or a non-hex letter is treated as if none had been given, and the
  // asset is still returned. Upper case is accepted and lowered, so 64 times "A" becomes 64 times
  // "a".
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

#include "qo-launcher-feed/channel_index.h"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "qo-launcher-feed/wire_index.h"
#include "testing/test_signer.h"

namespace qo::feed {
namespace {

using namespace fixtures;
using qo::testing::TestSigner;

class ChannelIndexTest : public ::testing::Test {
 protected:
  Expected<ChannelIndex, FeedError> load(std::string_view text, std::optional<std::string_view> sig,
                                         bool allow_unsigned = false, std::int64_t now = kNow) {
    return load_channel_index(text, sig, allow_unsigned, now, signer_.key_id(), signer_.public_key_base64());
  }
  Expected<ChannelIndex, FeedError> load_signed(std::string_view text, std::int64_t now = kNow) {
    const auto sig = signer_.sign_document(text);
    return load(text, sig, false, now);
  }
  TestSigner signer_ = TestSigner::generate(TestSigner::Algorithm::P256);
};

TEST_F(ChannelIndexTest, ASignedIndexLoadsWithTrust4AndItsEntriesInOrder) {
  const auto text = sample_index().text();
  auto index = load_signed(text);
  ASSERT_TRUE(index.has_value()) << static_cast<int>(index.error());
  EXPECT_EQ(index->trust, trust_byte(SignatureTrust::Signed));
  EXPECT_TRUE(is_trusted(*index));
  EXPECT_EQ(index->created, kNow - 3'600);
  EXPECT_EQ(index->expires, kNow + 86'400);
  EXPECT_TRUE(index->skipped.empty());
  ASSERT_EQ(index->entries.size(), 3u);
  // Products in document order, platforms in byte order of their keys.
  EXPECT_EQ(index->entries[0].product, "atlas");
  EXPECT_EQ(index->entries[0].platform, FeedPlatform::LinuxArm64);
  EXPECT_EQ(index->entries[1].platform, FeedPlatform::LinuxX64);
  EXPECT_EQ(index->entries[2].product, "beacon");
  EXPECT_EQ(index->entries[2].platform, FeedPlatform::WindowsX64);

  const ChannelEntry& e = index->entries[1];
  EXPECT_EQ(e.upstream_version, "1.2.3");
  EXPECT_EQ(e.revision, 7u);
  EXPECT_EQ(e.machine_version, "1.2.307");
  EXPECT_EQ(e.url, "files/atlas_1.2.3.linux-x64.deb");
  EXPECT_EQ(e.artifact_sha256, kArtifactDigest);
  EXPECT_EQ(e.size, 123'456u);
  EXPECT_EQ(e.sha256, std::string(kManifestDigest));
  EXPECT_EQ(e.manifest_url, "releases/atlas/1.2.3/linux-x64.json");
  EXPECT_EQ(e.published, 1'769'903'999);
  EXPECT_EQ(e.release_notes, (std::map<std::string, std::string>{{"ar", "notes/1.2.3/ar.md"},
                                                                  {"en", "notes/1.2.3/en.md"}}));
  ASSERT_TRUE(e.requirements.has_value());
  EXPECT_EQ(e.requirements->ram_mb, 2048u);
  EXPECT_EQ(e.requirements->gpu, GpuRequirement::Recommended);
  EXPECT_EQ(e.min_os, std::nullopt);
}

TEST_F(ChannelIndexTest, TrustFollowsTheSignatureAndTheClock) {
  const auto expected_entries = load_signed(sample_index().text())->entries;
  auto at = [](std::int64_t created, std::int64_t expires) {
    Index i = sample_index();
    i.created = created;
    i.expires = expires;
    return i.text();
  };
  const std::string current = sample_index().text();
  std::string flipped = current;
  const auto pos = flipped.find("ignored by readers");
  flipped[pos] = 'J';  // still a valid document with the same entries

  // OfCurrent: the signature of the unchanged index, whatever the case's text.
  enum class Sig { Valid, OfCurrent, OfOtherText, None, Empty };
  const struct {
    const char* name;
    std::string text;
    Sig sig;
    bool allow_unsigned;
    SignatureTrust trust;
  } cases[] = {
      {"signed", current, Sig::Valid, false, SignatureTrust::Signed},
      {"signed, unsigned also admitted", current, Sig::Valid, true, SignatureTrust::Signed},
      {"one byte flipped", flipped, Sig::OfCurrent, false, SignatureTrust::InvalidSignature},
      {"empty signature", current, Sig::Empty, true, SignatureTrust::InvalidSignature},
      {"unsigned, not admitted", current, Sig::None, false, SignatureTrust::MissingSignature},
      {"unsigned, admitted", current, Sig::None, true, SignatureTrust::UnsignedTest},
      {"expires now", at(kNow - 10, kNow), Sig::Valid, false, SignatureTrust::Expired},
      {"expires in a second", at(kNow - 10, kNow + 1), Sig::Valid, false, SignatureTrust::Signed},
      {"created now + 300", at(kNow + 300, kNow + 900), Sig::Valid, false, SignatureTrust::Signed},
      {"created now + 301", at(kNow + 301, kNow + 900), Sig::Valid, false, SignatureTrust::FutureIndex},
      {"admitted, expired", at(kNow - 10, kNow), Sig::None, true, SignatureTrust::Expired},
      {"admitted, future", at(kNow + 301, kNow + 900), Sig::None, true, SignatureTrust::FutureIndex},
      {"invalid and expired keeps 1", at(kNow - 10, kNow), Sig::OfOtherText, false,
       SignatureTrust::InvalidSignature},
      {"missing and expired keeps 0", at(kNow - 10, kNow), Sig::None, false, SignatureTrust::MissingSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> sig;
    if (c.sig == Sig::Valid) sig = signer_.sign_document(c.text);
    if (c.sig == Sig::OfCurrent) sig = signer_.sign_document(current);
    if (c.sig == Sig::OfOtherText) sig = signer_.sign_document(current + " ");
    if (c.sig == Sig::Empty) sig = "";
    auto index = load(c.text, sig ? std::optional<std::string_view>(*sig) : std::nullopt, c.allow_unsigned);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->trust, trust_byte(c.trust));
    EXPECT_EQ(index->entries, expected_entries);
  }
  // A saturating tolerance: the largest clock reading does not wrap.
  auto late = load_signed(at(kNow, INT64_MAX), INT64_MAX - 1);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->trust, trust_byte(SignatureTrust::Signed));
}

// Pads a document with trailing whitespace to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST_F(ChannelIndexTest, LimitsAreCheckedOnTheRawBytesBeforeAnythingElse) {
  const auto doc = padded(sample_index().text(), kMaxChannelIndexBytes);
  auto at_limit = load_signed(doc);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->trust, trust_byte(SignatureTrust::Signed));
  EXPECT_EQ(at_limit->entries.size(), 3u);

  const auto over = padded(sample_index().text(), kMaxChannelIndexBytes + 1);
  const std::string not_json(kMaxChannelIndexBytes + 1, '{');
  const auto sig = signer_.sign_document(over);
  const std::string big_sig = padded(signer_.sign_document(doc), kMaxSignatureBytes + 1);
  for (const auto& [text, signature] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {over, sig}, {over, std::nullopt}, {over, big_sig}, {not_json, std::nullopt}}) {
    auto r = load(text, signature ? std::optional<std::string_view>(*signature) : std::nullopt, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), FeedError::TooLarge);
  }

  // A signature document of exactly 16 KiB is read (trailing JSON whitespace).
  const auto small = sample_index().text();
  const auto sig_at_limit = padded(signer_.sign_document(small), kMaxSignatureBytes);
  EXPECT_EQ(load(small, sig_at_limit)->trust, trust_byte(SignatureTrust::Signed));
  auto sig_over = load(small, padded(signer_.sign_document(small), kMaxSignatureBytes + 1));
  ASSERT_FALSE(sig_over.has_value());
  EXPECT_EQ(sig_over.error(), FeedError::TooLarge);
}

TEST_F(ChannelIndexTest, TheFixtureDocumentsReadAsTheyShould) {
  const auto plain = testdata("index.json");
  auto index = load_signed(plain);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->trust, trust_byte(SignatureTrust::Signed));
  ASSERT_EQ(index->entries.size(), 3u);
  EXPECT_EQ(index->entries[0].requirements, std::nullopt);
  EXPECT_EQ(index->entries[2].requirements, Requirements{});
  EXPECT_EQ(index->entries[2].published, 1'769'903'999);
  EXPECT_EQ(index->entries[2].manifest_url, "https://download.example/releases/beacon/1.2.3/windows-x64.json");

  auto array_form = load(testdata("index-array-form.json"), std::nullopt, true);
  ASSERT_TRUE(array_form.has_value());
  ASSERT_EQ(array_form->entries.size(), 2u);
  EXPECT_EQ(array_form->entries[0].platform, FeedPlatform::LinuxX64);
  EXPECT_EQ(array_form->entries[1].platform, FeedPlatform::MacosArm64);

  auto skipped = load(testdata("index-skipped-platforms.json"), std::nullopt, false);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->trust, trust_byte(SignatureTrust::MissingSignature));
  EXPECT_EQ(skipped->skipped, (std::vector<std::string>{"atlas/beos-x64", "atlas/macos-arm64", "atlas/macos-x64",
                                                         "atlas/windows-x64"}));
  ASSERT_EQ(skipped->entries.size(), 2u);
  EXPECT_EQ(skipped->entries[0].published, std::nullopt);  // 1.5e9 is no integer
  EXPECT_EQ(skipped->entries[1].size, 3'000u);             // the later linux-x64 value
  EXPECT_EQ(skipped->entries[1].published, std::nullopt);  // "yesterday"
}

// An index whose first entry went through `change`.
std::string with_entry(const std::function<void(json::Value&)>& change) {
  Index index = sample_index();
  change(index.products[0].platforms[0].second);
  return index.text();
}

TEST_F(ChannelIndexTest, StructuralFaultsFailTheLoadWithTheirCode) {
  auto nested = [](int depth) {
    // products: [ {"id":"p","platforms":{},"x": [[...]]} ]: the document, the
    // products array and the product object make three levels.
    std::string deep(static_cast<std::size_t>(depth - 3), '[');
    deep += std::string(static_cast<std::size_t>(depth - 3), ']');
    return R"({"schema":2,"created":1,"expires":2,"products":[{"id":"p","platforms":{},"x":)" + deep + "}]}";
  };
  auto index_with = [](const std::function<void(Index&)>& change) {
    Index index = sample_index();
    change(index);
    return index.text();
  };
  const struct {
    const char* name;
    std::string text;
    std::optional<FeedError> error;
  } cases[] = {
      {"array form of the index", R"([2, 1, 2, []])", std::nullopt},
      {"127 levels deep", nested(127), std::nullopt},
      {"128 levels deep", nested(128), FeedError::Unreadable},
      {"not JSON", "index", FeedError::Unreadable},
      {"empty", "", FeedError::Unreadable},
      {"byte-order mark", "\xEF\xBB\xBF" + sample_index().text(), FeedError::Unreadable},
      {"trailing text", sample_index().text() + "x", FeedError::Unreadable},
      {"array of three", R"([2, 1, 2])", FeedError::Unreadable},
      {"array of five", R"([2, 1, 2, [], 0])", FeedError::Unreadable},
      {"products missing", R"({"schema":2,"created":1,"expires":2})", FeedError::Unreadable},
      {"schema named twice", R"({"schema":2,"schema":2,"created":1,"expires":2,"products":[]})",
       FeedError::Unreadable},
      {"unknown member twice", R"({"x":1,"x":2,"schema":2,"created":1,"expires":2,"products":[]})", std::nullopt},
      {"schema as a string", index_with([](Index& i) { i.schema = str("2"); }), FeedError::Unreadable},
      {"schema 2.0", index_with([](Index& i) { i.schema = json::Value::floating(2.0, "2.0"); }),
       FeedError::Unreadable},
      {"schema beyond 32 bits", index_with([](Index& i) { i.schema = num(4'294'967'298); }), FeedError::Unreadable},
      {"schema 3", index_with([](Index& i) { i.schema = num(3); }), FeedError::UnsupportedSchema},
      {"created beyond 64 bits", R"({"schema":2,"created":9223372036854775808,"expires":2,"products":[]})",
       FeedError::Unreadable},
      {"created equals expires", index_with([](Index& i) { i.expires = i.created; }), FeedError::InvalidRelease},
      {"created -1", index_with([](Index& i) { i.created = -1; }), FeedError::InvalidRelease},
      {"products not an array", R"({"schema":2,"created":1,"expires":2,"products":{}})", FeedError::Unreadable},
      {"product id named twice", R"({"schema":2,"created":1,"expires":2,"products":[{"id":"a","id":"a","platforms":{}}]})",
       FeedError::Unreadable},
      {"platforms null", R"({"schema":2,"created":1,"expires":2,"products":[{"id":"a","platforms":null}]})",
       FeedError::Unreadable},
      {"product as an array", R"({"schema":2,"created":1,"expires":2,"products":[["a",{}]]})", std::nullopt},
      {"product array of three", R"({"schema":2,"created":1,"expires":2,"products":[["a",{},1]]})",
       FeedError::Unreadable},
      {"duplicate product id", index_with([](Index& i) { i.products.push_back({"atlas", {}}); }),
       FeedError::InvalidRelease},
      {"empty product id", index_with([](Index& i) { i.products.push_back({"", {}}); }), FeedError::InvalidRelease},
      {"upper-case product id", index_with([](Index& i) { i.products.push_back({"Atlas", {}}); }),
       FeedError::InvalidRelease},
      {"product id of 65 bytes", index_with([](Index& i) { i.products.push_back({std::string(65, 'a'), {}}); }),
       FeedError::InvalidRelease},
      {"product id of 64 bytes", index_with([](Index& i) { i.products.push_back({std::string(64, 'a'), {}}); }),
       std::nullopt},
      {"entry of another product", with_entry([](json::Value& e) { set(e, "product", str("beacon")); }),
       FeedError::InvalidRelease},
      {"entry of another platform", with_entry([](json::Value& e) { set(e, "platform", str("linux-arm64")); }),
       FeedError::InvalidRelease},
      {"version differs from machine_version", with_entry([](json::Value& e) { set(e, "version", str("1.2.3")); }),
       FeedError::InvalidRelease},
      {"upstream 1.02.3", with_entry([](json::Value& e) { set(e, "upstream_version", str("1.02.3")); }),
       FeedError::InvalidRelease},
      {"revision 0", with_entry([](json::Value& e) { set(e, "revision", num(0)); }), FeedError::InvalidRelease},
      {"size 0", with_entry([](json::Value& e) { set(e, "size", num(0)); }), FeedError::InvalidRelease},
      {"artifact digest of 63", with_entry([](json::Value& e) { set(e, "artifact_sha256", str(kArtifactDigest.substr(1))); }),
       FeedError::InvalidRelease},
      {"manifest digest not hex",
       with_entry([](json::Value& e) { set(e, "sha256", str(std::string(63, '0') + "g")); }),
       FeedError::InvalidRelease},
      {"url with a leading slash", with_entry([](json::Value& e) { set(e, "url", str("/files/app.deb")); }),
       FeedError::InvalidAddress},
      {"url with an empty segment", with_entry([](json::Value& e) { set(e, "url", str("files//app.deb")); }),
       FeedError::InvalidAddress},
      {"url with a dot-dot segment", with_entry([](json::Value& e) { set(e, "url", str("files/../app.deb")); }),
       FeedError::InvalidAddress},
      {"release notes outside the channel",
       with_entry([](json::Value& e) { set(e, "release_notes", json::Value::object({{"en", str("../en.md")}})); }),
       FeedError::InvalidAddress},
      {"manifest address with a query",
       with_entry([](json::Value& e) { set(e, "manifest_url", str("https://h.example/m.json?x")); }),
       FeedError::InvalidAddress},
      {"absolute manifest address",
       with_entry([](json::Value& e) { set(e, "manifest_url", str("https://h.example/releases/m.json")); }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = load(c.text, std::nullopt, true);
    if (c.error) {
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(index.error(), *c.error);
    } else {
      EXPECT_TRUE(index.has_value()) << static_cast<int>(index.error());
    }
  }
}

// Mapping a right-to-left host costs the square of its labels; an address
// too long to be one is refused before its host is read, signed or not.
TEST_F(ChannelIndexTest, AManifestAddressOfAHostWithManyLabelsIsRefusedQuickly) {
  std::string host;
  for (int i = 0; i < 349'000; ++i) host += i % 2 == 0 ? "\u05d0." : "a.";
  const std::string text =
      with_entry([&](json::Value& e) { set(e, "manifest_url", str("https://" + host + "example/m.json")); });
  ASSERT_LE(text.size(), kMaxChannelIndexBytes);
  for (const bool signed_index : {true, false}) {
    SCOPED_TRACE(signed_index ? "signed" : "unsigned admitted");
    const auto start = std::chrono::steady_clock::now();
    auto index = signed_index ? load_signed(text) : load(text, std::nullopt, true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Milliseconds when refused before the host is read; seconds otherwise.
    EXPECT_LT(took.count(), 2'000);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error(), FeedError::InvalidAddress);
  }
}

TEST_F(ChannelIndexTest, AnUnreadablePlatformValueCostsOnlyThatPlatform) {
  Index index = sample_index();
  auto& platforms = index.products[0].platforms;
  platforms.emplace_back("beos-x64", entry("atlas", "linux-x64"));
  platforms.emplace_back("macos-x64", json::Value::null());
  platforms.emplace_back("macos-arm64", str("entry"));
  platforms.emplace_back("windows-x64", json::Value::object());
  platforms.emplace_back("windows-arm64", json::Value::array({entry("atlas", "windows-arm64"),
                                                              entry("atlas", "windows-arm64")}));
  index.products.push_back({"empty", {}});
  auto loaded = load(index.text(), std::nullopt, true);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->entries.size(), 3u);
  EXPECT_EQ(loaded->skipped, (std::vector<std::string>{"atlas/beos-x64", "atlas/macos-arm64", "atlas/macos-x64",
                                                        "atlas/windows-arm64", "atlas/windows-x64"}));
}

TEST_F(ChannelIndexTest, ARepeatedPlatformOrEntryMemberKeepsTheLaterValue) {
  Index index = sample_index();
  auto later = entry("atlas", "linux-x64");
  set(later, "size", num(10));
  later.add_member("size", num(20));
  index.products[0].platforms.emplace_back("linux-x64", later);
  auto loaded = load(index.text(), std::nullopt, true);
  ASSERT_TRUE(loaded.has_value());
  // atlas keeps two platforms, the second linux-x64 value replacing the first.
  ASSERT_EQ(loaded->entries.size(), 3u);
  EXPECT_EQ(loaded->entries[1].platform, FeedPlatform::LinuxX64);
  EXPECT_EQ(loaded->entries[1].size, 20u);
}

TEST_F(ChannelIndexTest, PlatformMembersAreVisitedInTheByteOrderOfTheirNames) {
  Index index = sample_index();
  auto& platforms = index.products[0].platforms;  // linux-x64 and linux-arm64 already
  platforms.emplace_back("windows-x64", entry("atlas", "windows-x64"));
  platforms.emplace_back("zeta", num(1));
  platforms.emplace_back("macos-x64", json::Value::null());
  platforms.emplace_back("linux-x64a", entry("atlas", "linux-x64"));
  platforms.emplace_back("Linux-x64", entry("atlas", "linux-x64"));
  platforms.emplace_back("beos-x64", str("x"));
  platforms.emplace_back("zeta", num(2));
  platforms.emplace_back("beos-x64", str("y"));
  platforms.emplace_back("", json::Value::array());
  auto loaded = load(index.text(), std::nullopt, true);
  ASSERT_TRUE(loaded.has_value()) << static_cast<int>(loaded.error());
  // Each name once, "" and capitals first, a platform's name before its longer neighbour.
  EXPECT_EQ(loaded->skipped, (std::vector<std::string>{"atlas/", "atlas/Linux-x64", "atlas/beos-x64",
                                                        "atlas/linux-x64a", "atlas/macos-x64", "atlas/zeta"}));
  ASSERT_EQ(loaded->entries.size(), 4u);
  EXPECT_EQ(loaded->entries[0].platform, FeedPlatform::LinuxArm64);
  EXPECT_EQ(loaded->entries[1].platform, FeedPlatform::LinuxX64);
  EXPECT_EQ(loaded->entries[2].platform, FeedPlatform::WindowsX64);
  EXPECT_EQ(loaded->entries[3].product, "beacon");

  // The first fault in that order decides the code: a bad address under
  // windows-x64 (8) comes after a bad version under linux-x64 (7).
  Index faults = sample_index();
  auto bad_url = entry("atlas", "windows-x64");
  set(bad_url, "url", str("/abs/path.deb"));
  auto bad_version = entry("atlas", "linux-x64");
  set(bad_version, "machine_version", str("1.2.308"));
  set(bad_version, "version", str("1.2.308"));
  faults.products[0].platforms = {{"windows-x64", bad_url}, {"linux-x64", bad_version}};
  auto first = load(faults.text(), std::nullopt, true);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), FeedError::InvalidRelease);
  faults.products[0].platforms = {{"windows-x64", bad_url}, {"linux-x64", entry("atlas", "linux-x64")}};
  auto second = load(faults.text(), std::nullopt, true);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), FeedError::InvalidAddress);
}

TEST_F(ChannelIndexTest, EveryNumberInAPlatformValueCountsAsRead) {
  // The sample with `member` put right after `marker`.
  auto with_member = [](std::string_view marker, std::string_view member) {
    std::string text = sample_index().text();
    text.insert(text.find(marker) + marker.size(), member);
    return text;
  };
  // In an entry's unknown member, or in the value of a name that is no
  // platform's, a number beyond a double's range makes the document unreadable,
  // as a parsed value of the entry would; an ignored member of the index does not.
  const struct {
    const char* name;
    std::string text;
    std::optional<FeedError> error;
  } cases[] = {
      {"an entry's unknown member", with_member(R"("linux-x64":{)", R"("x":[1e999],)"), FeedError::Unreadable},
      {"an entry's published", with_member(R"("linux-x64":{)", R"("published":-1e999,)"), FeedError::Unreadable},
      {"an entry's unknown member within range", with_member(R"("linux-x64":{)", R"("x":[1e300],)"), std::nullopt},
      {"a value under another name",
       with_member(R"("linux-x64":{)", R"("product":"atlas"},"beos":{"x":1e999},"linux-x64":{)"),
       FeedError::Unreadable},
      {"an ignored member of a product", with_member(R"({"id":"atlas")", R"(,"x":1e999)"), std::nullopt},
      {"an ignored member of the index", with_member("{", R"("x":1e999,)"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto loaded = load(c.text, std::nullopt, true);
    if (c.error) {
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_EQ(loaded.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(loaded.has_value()) << c.name << ": " << static_cast<int>(loaded.error());
    }
  }
}

TEST(ReadWireEntry, ConsumesTheWholeValueOfAnUnreadableEntry) {
  const std::string cases[] = {
      R"({"product":5,"x":[{"y":[]}],"requirements":{"gpu":"no","min_os":[1,2,3,4]}})",
      R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16])",
      R"("entry")",
      fixtures::write(entry("atlas", "linux-x64")),
  };
  for (const auto& value : cases) {
    const std::string text = "[" + value + R"(,"after"])";
    json::Cursor cursor(text);
    ASSERT_TRUE(cursor.begin_array() && cursor.next_item()) << value;
    (void)read_wire_entry(cursor);
    ASSERT_TRUE(cursor.next_item()) << value;
    EXPECT_EQ(cursor.read_string(), std::optional<std::string_view>("after")) << value;
    EXPECT_FALSE(cursor.next_item()) << value;
    EXPECT_TRUE(cursor.finish()) << value;
  }
}

TEST_F(ChannelIndexTest, UpperCaseDigestsAreKeptInLowerCase) {
  auto text = with_entry([](json::Value& e) {
    set(e, "artifact_sha256", str("A3F1C2D4E5B6978812345678901234567890ABCDEFABCDEFABCDEFABCDEF0123"));
    set(e, "sha256", str(std::string(64, 'F')));
  });
  auto loaded = load(text, std::nullopt, true);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->entries[1].artifact_sha256, kArtifactDigest);
  EXPECT_EQ(loaded->entries[1].sha256, std::string(64, 'f'));
}

// Reads an entry built from the sample with one member changed; nothing when
// unreadable.
std::optional<WireEntry> read_changed(const std::function<void(json::Value&)>& change) {
  auto e = entry("atlas", "linux-x64");
  change(e);
  auto read = read_wire_entry(e);
  return read ? std::optional<WireEntry>(*read) : std::nullopt;
}

TEST(ReadWireEntry, ReadsMembersByTheirOwnRules) {
  auto with = [](std::string_view name, json::Value v) {
    return [name, v](json::Value& e) { set(e, name, v); };
  };
  auto parsed = [](std::string_view text) { return *json::parse_json(text); };
  const struct {
    const char* name;
    std::function<void(json::Value&)> change;
    bool readable;
  } cases[] = {
      {"revision 4294967295", with("revision", num(4'294'967'295)), true},
      {"revision 4294967296", with("revision", num(4'294'967'296)), false},
      {"revision -1", with("revision", num(-1)), false},
      {"revision 7.0", with("revision", parsed("7.0")), false},
      {"size 0", with("size", num(0)), true},
      {"size -1", with("size", num(-1)), false},
      {"size 1.5", with("size", parsed("1.5")), false},
      {"size beyond 64 bits", with("size", parsed("18446744073709551616")), false},
      {"platform object", with("platform", parsed(R"({"linux-x64":null})")), true},
      {"platform Linux-x64", with("platform", str("Linux-x64")), false},
      {"platform linux-x86_64", with("platform", str("linux-x86_64")), false},
      {"platform object with 1", with("platform", parsed(R"({"linux-x64":1})")), false},
      {"min_os string", with("min_os", str("glibc 2.31")), true},
      {"min_os number", with("min_os", num(1)), false},
      {"requirements null", with("requirements", json::Value::null()), true},
      {"cpu_features null", with("requirements", parsed(R"({"cpu_features":null})")), false},
      {"gpu Required", with("requirements", parsed(R"({"gpu":"Required"})")), false},
      {"release notes null", with("release_notes", json::Value::null()), false},
      {"release notes array", with("release_notes", parsed(R"(["en.md"])")), false},
      {"release notes with a number", with("release_notes", parsed(R"({"en":"en.md","ar":3})")), false},
      {"release notes repeat: the later string counts", with("release_notes", parsed(R"({"en":3,"en":"en.md"})")), true},
      {"release notes repeat: the later number counts", with("release_notes", parsed(R"({"en":"en.md","en":3})")), false},
      {"url null", with("url", json::Value::null()), false},
      {"sha256 missing", [](json::Value& e) { remove(e, "sha256"); }, false},
      {"manifest_url missing", [](json::Value& e) { remove(e, "manifest_url"); }, false},
      {"optional members missing",
       [](json::Value& e) {
         for (auto n : {"min_os", "requirements", "published", "release_notes"}) remove(e, n);
       },
       true},
      {"unknown member", with("channel", parsed(R"([{"x":[1,2]}])")), true},
      {"empty string members", with("product", str("")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_changed(c.change).has_value(), c.readable);
  }

  auto bare = read_changed([](json::Value& e) {
    for (auto n : {"min_os", "requirements", "published", "release_notes"}) remove(e, n);
  });
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->requirements, std::nullopt);
  EXPECT_TRUE(bare->release_notes.empty());
  EXPECT_EQ(bare->published, std::nullopt);
  EXPECT_EQ(read_changed(with("requirements", json::Value::object()))->requirements, Requirements{});
  auto repeated = read_changed(with("release_notes", parsed(R"({"en":3,"ar":"ar.md","en":"notes/en.md"})")));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->release_notes,
            (std::map<std::string, std::string>{{"ar", "ar.md"}, {"en", "notes/en.md"}}));
}

TEST(ReadWireEntry, PublishedIsReadLeniently) {
  auto parsed = [](std::string_view text) { return *json::parse_json(text); };
  const struct {
    const char* text;
    std::optional<std::int64_t> published;
  } cases[] = {
      {R"("2026-01-31T23:59:59Z")", 1'769'903'999}, {"1769903999", 1'769'903'999}, {"-5", -5},
      {R"("yesterday")", std::nullopt},               {"1.5e9", std::nullopt},        {"true", std::nullopt},
      {"9223372036854775808", std::nullopt},          {"[]", std::nullopt},           {"{}", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = read_changed([&](json::Value& v) { set(v, "published", parsed(c.text)); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->published, c.published);
  }
}

TEST(ReadWireEntry, TheArrayFormHasExactlyFifteenValues) {
  const auto object = entry("atlas", "linux-x64");
  std::vector<json::Value> values;
  for (const auto& [name, value] : object.members()) values.push_back(value);
  ASSERT_EQ(values.size(), 15u);
  auto from_array = read_wire_entry(json::Value::array(values));
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(*from_array, *read_wire_entry(object));

  auto fewer = values;
  fewer.pop_back();
  EXPECT_FALSE(read_wire_entry(json::Value::array(fewer)).has_value());
  auto more = values;
  more.push_back(json::Value::null());
  EXPECT_FALSE(read_wire_entry(json::Value::array(more)).has_value());
}

ChannelEntry valid_entry() {
  ChannelEntry e;
  e.product = "atlas";
  e.platform = FeedPlatform::LinuxX64;
  e.upstream_version = "1.2.3";
  e.revision = 7;
  e.machine_version = "1.2.307";
  e.url = "files/a.deb";
  e.artifact_sha256 = std::string(kArtifactDigest);
  e.size = 1;
  return e;
}

TEST(ValidateChannelEntry, ChecksVersionsSizesDigestsAndAddressesInOrder) {
  auto changed = [](const std::function<void(ChannelEntry&)>& change) {
    auto e = valid_entry();
    change(e);
    return e;
  };
  auto versions = [&](const char* upstream, std::uint32_t revision, const char* machine) {
    return changed([=](ChannelEntry& e) {
      e.upstream_version = upstream;
      e.revision = revision;
      e.machine_version = machine;
    });
  };
  constexpr std::uint8_t k7 = 7, k8 = 8;
  const struct {
    const char* name;
    ChannelEntry entry;
    std::uint8_t check;
  } cases[] = {
      {"valid", valid_entry(), kCheckPassed},
      {"2.10.3 r7", versions("2.10.3", 7, "2.10.307"), kCheckPassed},
      {"largest build", versions("255.255.654", 99, "255.255.65499"), kCheckPassed},
      {"zeros", versions("0.0.0", 1, "0.0.1"), kCheckPassed},
      {"1.02.3", versions("1.02.3", 7, "1.2.307"), k7},
      {"1.2", versions("1.2", 7, "1.2.7"), k7},
      {"1.2.3.4", versions("1.2.3.4", 7, "1.2.307"), k7},
      {"1..3", versions("1..3", 7, "1.0.307"), k7},
      {"1.2.x", versions("1.2.x", 7, "1.2.7"), k7},
      {"+1.2.3", versions("+1.2.3", 7, "1.2.307"), k7},
      {"beyond 32 bits", versions("4294967296.0.0", 1, "0.0.1"), k7},
      {"major 256", versions("256.0.0", 1, "256.0.1"), k7},
      {"minor 256", versions("0.256.0", 1, "0.256.1"), k7},
      {"patch 655", versions("1.2.655", 1, "1.2.65501"), k7},
      {"revision 0", versions("1.2.3", 0, "1.2.300"), k7},
      {"revision 100", versions("1.2.3", 100, "1.2.400"), k7},
      {"machine version differs", versions("1.2.3", 7, "1.2.37"), k7},
      {"machine version padded", versions("1.2.0", 7, "1.2.07"), k7},
      {"size 0", changed([](ChannelEntry& e) { e.size = 0; }), k7},
      {"artifact digest 65", changed([](ChannelEntry& e) { e.artifact_sha256 += "0"; }), k7},
      {"manifest digest short", changed([](ChannelEntry& e) { e.sha256 = "abc"; }), k7},
      {"url empty", changed([](ChannelEntry& e) { e.url = ""; }), k8},
      {"release note bad", changed([](ChannelEntry& e) { e.release_notes["en"] = "a b"; }), k8},
      {"manifest address bad", changed([](ChannelEntry& e) { e.manifest_url = "http://h.example/m.json"; }), k8},
      // The first broken rule decides.
      {"size 0 before a bad url", changed([](ChannelEntry& e) {
         e.size = 0;
         e.url = "";
       }),
       k7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_channel_entry(c.entry), c.check);
  }
}

TEST(RecheckIndexTimes, AppliesTheTimeRulesAgainToAStoredIndex) {
  ChannelIndex index;
  index.created = 1'000;
  index.expires = 2'000;
  const struct {
    std::uint8_t trust;
    std::int64_t now;
    std::uint8_t check;
  } cases[] = {
      {4, 1'500, kCheckPassed}, {5, 1'500, kCheckPassed}, {4, 2'000, 2}, {5, 2'500, 2},
      {4, 700, kCheckPassed},   {4, 699, 3},              {1, 1'500, 1}, {1, 9'999, 1},
      {0, 1'500, 0},            {2, 1'500, 2},            {3, 1'500, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.trust) << " at " << c.now);
    index.trust = c.trust;
    EXPECT_EQ(recheck_index_times(index, c.now), c.check);
  }
  // Against the system clock: an index of 1970 is long expired.
  index.trust = 4;
  EXPECT_EQ(recheck_index_times(index), 2);
  EXPECT_GT(unix_now(), 1'700'000'000);
}

TEST(ParseFeedTime, AcceptsExactlyTheTwoStrictForms) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2026-01-31T23:59:59Z", 1'769'903'999},
      {"2026-01-31t23:59:59z", 1'769'903'999},
      {"2026-01-31T23:59:60Z", 1'769'904'000},
      {"2026-01-31 23:59:59+14:00", 1'769'903'999 - 14 * 3'600},
      {"2026-01-31T23:59:59-01:30", 1'769'903'999 + 5'400},
      {"2026-01-31T23:59:59+99:99", 1'769'903'999 - 99 * 3'600 - 99 * 60},
      {"2026-02-31T00:00:00Z", 1'772'496'000},  // rolls into 3 March
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2026-01-31T23:59:59.5Z", std::nullopt},
      {"2026-01-31T23:59:59", std::nullopt},
      {"2026-1-31T23:59:59Z", std::nullopt},
      {"2026-01-31T23:59:59+0100", std::nullopt},
      {"2026-01-31T23:59:59Z ", std::nullopt},
      {"2026-01-31X23:59:59Z", std::nullopt},
      {"2026/01/31T23:59:59Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-01T00:00:00Z", std::nullopt},
      {"2026-01-32T00:00:00Z", std::nullopt},
      {"2026-01-00T00:00:00Z", std::nullopt},
      {"2026-01-31T24:00:00Z", std::nullopt},
      {"2026-01-31T23:60:00Z", std::nullopt},
      {"2026-01-31T23:59:61Z", std::nullopt},
      {"2026-01-31T23:59:59*01:00", std::nullopt},
      {"2026-01-31T23:59:59+01-00", std::nullopt},
      {"2026-01-31T23:59:59+0a:00", std::nullopt},
      {"+026-01-31T23:59:59Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_feed_time(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace qo::feed

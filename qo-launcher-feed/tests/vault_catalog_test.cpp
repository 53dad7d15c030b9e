#include "qo-launcher-feed/vault_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "testing/test_signer.h"

namespace qo::feed {
namespace {

using fixtures::kNow;
using fixtures::num;
using fixtures::str;
using json::Value;
using qo::testing::TestSigner;

constexpr std::string_view kSha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

Value platforms(std::vector<std::pair<std::string, std::string>> versions) {
  std::vector<Value::Member> members;
  for (auto& [key, version] : versions) members.emplace_back(key, Value::object({{"version", str(version)}}));
  return Value::object(std::move(members));
}

Value product(std::string id, Value platform_map) {
  return Value::object({{"id", str(id)}, {"platforms", std::move(platform_map)}});
}

Value index_doc(std::vector<Value> products, std::int64_t created = kNow - 100, std::int64_t expires = kNow + 3600) {
  return Value::object({{"schema", num(2)},
                        {"created", num(created)},
                        {"expires", num(expires)},
                        {"products", Value::array(std::move(products))}});
}

Value entry(std::string platform, std::string version, std::string kind, std::string url,
            std::string product = "qovault", std::int64_t size = 52'428'800, std::string sha = std::string(kSha)) {
  return Value::object({{"product", str(product)},
                        {"platform", str(platform)},
                        {"version", str(version)},
                        {"kind", str(kind)},
                        {"url", str(url)},
                        {"size", num(size)},
                        {"sha256", str(sha)},
                        {"published", num(kNow - 86'400)}});
}

Value catalog_doc(std::vector<Value> entries) {
  return Value::object({{"schema", num(1)}, {"entries", Value::array(std::move(entries))}});
}

const std::string kHost = "https://download.qorvel.com/vault/";

// The example of the vault catalogue: index version 1.2.3 on Linux x64.
Value example_index() {
  return index_doc({product("qonote", platforms({{"linux-x86_64", "9.9.9"}})),
                    product("qovault", platforms({{"linux-x86_64", "1.2.3"},
                                                  {"linux-aarch64", "1.2.0"},
                                                  {"windows-x86_64", "2.0.0"}}))});
}

Value example_catalog() {
  return catalog_doc({
      entry("linux-x86_64", "1.2.2", "tar.gz", kHost + "QorvelVault-1.2.2.tar.gz"),
      entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "QorvelVault-1.2.3.tar.gz"),
      entry("linux-x86_64", "1.2.3", "AppImage", kHost + "QorvelVault-1.2.3-x86_64.AppImage"),
      entry("linux-x86_64", "1.3.0", "AppImage", kHost + "QorvelVault-1.3.0-x86_64.AppImage"),
      entry("linux-x86_64", "9.9.9", "tar.gz", kHost + "qonote.tar.gz", "qonote"),
      entry("linux-aarch64", "1.2.0", "appimage", kHost + "QorvelVault-1.2.0-aarch64.appimage"),
  });
}

// The four files as the channel layer hands them over.
struct Docs {
  std::string index, catalog;
  std::optional<std::string> index_sig, catalog_sig;
  std::string key = "linux-x64";
  std::int64_t now = kNow;
};

class VaultCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    signer_ = TestSigner::builtin();
    ASSERT_TRUE(signer_) << "a development build signs with its own key";
  }

  Docs sign(const std::string& index, const std::string& catalog) const {
    Docs d;
    d.index = index;
    d.catalog = catalog;
    d.index_sig = signer_->sign_document(index);
    d.catalog_sig = signer_->sign_document(catalog);
    return d;
  }
  Docs sign(const Value& index, const Value& catalog) const {
    return sign(fixtures::write(index), fixtures::write(catalog));
  }
  static Expected<std::optional<CheckedInstallerCatalog>, FeedError> verify(const Docs& d) {
    auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    return verify_installer_catalog(d.index, opt(d.index_sig), d.catalog, opt(d.catalog_sig), d.key, d.now);
  }

  std::unique_ptr<TestSigner> signer_;
};

TEST_F(VaultCatalog, VerifiesWithTheBuildsKeyAndChoosesTheNewestBestKindUpToTheIndexVersion) {
  Docs d = sign(example_index(), example_catalog());
  auto checked = verify(d);
  ASSERT_TRUE(checked) << static_cast<int>(checked.error());
  ASSERT_TRUE(checked->has_value());
  const CheckedInstallerCatalog& c = **checked;
  ASSERT_TRUE(c.entry);
  EXPECT_EQ(c.entry->version, "1.2.3");
  EXPECT_EQ(c.entry->kind, "AppImage");
  EXPECT_EQ(c.entry->url, kHost + "QorvelVault-1.2.3-x86_64.AppImage");
  EXPECT_EQ(c.entry->sha256, kSha);  // kept as written, mixed case and all
  EXPECT_EQ(c.entry->published, kNow - 86'400);
  EXPECT_EQ(c.version, "1.2.3");
  EXPECT_EQ(c.created, kNow - 100);
  EXPECT_EQ(c.expires, kNow + 3600);
  EXPECT_EQ(c.trust, 4);
  EXPECT_TRUE(c.catalog_signed);

  // A catalogue without a signature is still read; the caller sees it was unsigned.
  d.catalog_sig.reset();
  checked = verify(d);
  ASSERT_TRUE(checked && checked->has_value());
  EXPECT_FALSE((*checked)->catalog_signed);
  EXPECT_EQ((*checked)->entry->kind, "AppImage");

  // Both spellings of the arm64 key look up the canonical index key.
  for (std::string key : {"linux-arm64", "linux-aarch64"}) {
    d.key = key;
    checked = verify(d);
    ASSERT_TRUE(checked && checked->has_value()) << key;
    EXPECT_EQ((*checked)->entry->kind, "appimage") << key;
  }
}

TEST_F(VaultCatalog, RefusesInTheOrderTheChecksRun) {
  const auto other = TestSigner::generate(TestSigner::Algorithm::P256);
  const auto with_index = [&](Value index) { return sign(index, example_catalog()); };
  const auto with_catalog = [&](Value catalog) { return sign(example_index(), catalog); };
  const auto padded = [](std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
  };
  const std::string index_text = fixtures::write(example_index());
  const std::string catalog_text = fixtures::write(example_catalog());

  const struct {
    std::string name;
    std::function<Docs()> docs;
    std::optional<FeedError> error;  // none: the check passes
  } cases[] = {
      {"catalogue one byte over 4 MiB, index unsigned",
       [&] {
         Docs d;
         d.index = index_text;
         d.catalog = padded(catalog_text, kMaxInstallerCatalogBytes + 1);
         return d;
       }, FeedError::TooLarge},
      {"catalogue of exactly 4 MiB", [&] { return sign(index_text, padded(catalog_text, kMaxInstallerCatalogBytes)); },
       std::nullopt},
      {"catalogue signature over 16 KiB",
       [&] {
         Docs d = with_catalog(example_catalog());
         d.catalog_sig = padded(*d.catalog_sig, kMaxInstallerSignatureBytes + 1);
         return d;
       },
       FeedError::TooLarge},
      {"catalogue signature of exactly 16 KiB",
       [&] {
         Docs d = with_catalog(example_catalog());
         d.catalog_sig = padded(*d.catalog_sig, kMaxInstallerSignatureBytes);
         return d;
       },
       std::nullopt},
      {"catalogue signed by another key",
       [&] {
         Docs d = with_catalog(example_catalog());
         d.catalog_sig = other.sign_document(d.catalog);
         return d;
       },
       FeedError::BadSignature},
      {"index one byte over 1 MiB", [&] { return sign(padded(index_text, kMaxInstallerIndexBytes + 1), catalog_text); },
       FeedError::TooLarge},
      {"index of exactly 1 MiB", [&] { return sign(padded(index_text, kMaxInstallerIndexBytes), catalog_text); },
       std::nullopt},
      {"index without signature",
       [&] {
         Docs d = with_index(example_index());
         d.index_sig.reset();
         return d;
       },
       FeedError::Unsigned},
      {"index signature over 16 KiB",
       [&] {
         Docs d = with_index(example_index());
         d.index_sig = padded(*d.index_sig, kMaxInstallerSignatureBytes + 1);
         return d;
       },
       FeedError::TooLarge},
      {"index signed by another key under the build's key id",
       [&] {
         Docs d = with_index(example_index());
         d.index_sig = other.sign_document_as(d.index, signer_->key_id());
         return d;
       },
       FeedError::BadSignature},
      {"index changed after signing",
       [&] {
         Docs d = with_index(example_index());
         d.index.back() = ' ';
         return d;
       },
       FeedError::BadSignature},
      {"index not JSON", [&] { return sign("{\"schema\":2", catalog_text); }, FeedError::Unreadable},
      {"index member named twice",
       [&] { return sign(R"({"schema":2,"schema":2,"created":1,"expires":2,"products":[]})", catalog_text); },
       FeedError::Unreadable},
      {"index without products",
       [&] {
         Value i = example_index();
         fixtures::remove(i, "products");
         return with_index(i);
       },
       FeedError::Unreadable},
      {"index schema 3",
       [&] {
         Value i = example_index();
         fixtures::set(i, "schema", num(3));
         return with_index(i);
       },
       FeedError::UnsupportedSchema},
      {"created below 0", [&] { return with_index(index_doc({}, -1, kNow + 10)); }, FeedError::InvalidRelease},
      {"created equal to expires", [&] { return with_index(index_doc({}, kNow + 10, kNow + 10)); },
       FeedError::InvalidRelease},
      {"expires now", [&] { return with_index(index_doc({}, kNow - 10, kNow)); }, FeedError::Expired},
      {"created 301 s ahead", [&] { return with_index(index_doc({}, kNow + 301, kNow + 9000)); },
       FeedError::FutureDated},
      {"created exactly 300 s ahead",
       [&] { return with_index(index_doc({product("qovault", platforms({{"linux-x86_64", "1.2.3"}}))}, kNow + 300, kNow + 9000)); },
       std::nullopt},
      {"two vault products, one without the platform",
       [&] {
         return with_index(index_doc({product("qovault", platforms({{"linux-x86_64", "1.2.3"}})),
                                      product("qovault", platforms({{"macos-x86_64", "1.0.0"}}))}));
       },
       FeedError::InvalidRelease},
      {"a product id differing only in case does not count",
       [&] {
         return with_index(index_doc({product("QoVault", platforms({{"linux-x86_64", "1.0.0"}})),
                                      product("qovault", platforms({{"linux-x86_64", "1.2.3"}}))}));
       },
       std::nullopt},
      {"platform key without canonical id",
       [&] {
         Docs d = with_index(example_index());
         d.key = "linux_x64";
         return d;
       },
       FeedError::InvalidRelease},
      {"index version of two numbers",
       [&] { return with_index(index_doc({product("qovault", platforms({{"linux-x86_64", "1.2"}}))})); },
       FeedError::InvalidRelease},
      {"index version of four numbers",
       [&] { return with_index(index_doc({product("qovault", platforms({{"linux-x86_64", "1.2.3.4"}}))})); },
       FeedError::InvalidRelease},
      {"catalogue not JSON", [&] { return sign(index_text, "[1,"); }, FeedError::Unreadable},
      {"catalogue schema 2",
       [&] {
         Value c = example_catalog();
         fixtures::set(c, "schema", num(2));
         return with_catalog(c);
       },
       FeedError::UnsupportedSchema},
      {"fitting entry over http",
       [&] { return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3", "tar.gz", "http://download.qorvel.com/v.tar.gz")})); },
       FeedError::InvalidRelease},
      {"fitting entry of size 0",
       [&] { return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "v.tar.gz", "qovault", 0)})); },
       FeedError::InvalidRelease},
      {"fitting entry over 16 GiB",
       [&] {
         return with_catalog(catalog_doc(
             {entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "v.tar.gz", "qovault", 17'179'869'185)}));
       },
       FeedError::InvalidRelease},
      {"fitting entry of exactly 16 GiB",
       [&] {
         return with_catalog(catalog_doc(
             {entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "v.tar.gz", "qovault", 17'179'869'184)}));
       },
       std::nullopt},
      {"fitting entry with a 63-digit digest",
       [&] {
         return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "v.tar.gz", "qovault",
                                                1, std::string(63, 'a'))}));
       },
       FeedError::InvalidRelease},
      {"fitting entry whose path ends with another kind",
       [&] { return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3", "tar.gz", kHost + "v.AppImage")})); },
       FeedError::InvalidRelease},
      {"fitting entry beside a good one still fails the catalogue",
       [&] {
         return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3", "AppImage", kHost + "good.AppImage"),
                                          entry("linux-x86_64", "1.2.0", "tar.gz", "ftp://x/v.tar.gz")}));
       },
       FeedError::InvalidRelease},
      {"fitting entry with an unreadable version",
       [&] { return with_catalog(catalog_doc({entry("linux-x86_64", "1.2.3-beta", "tar.gz", "not even a url")})); },
       FeedError::InvalidRelease},
      {"newer, foreign and disallowed entries are skipped however malformed",
       [&] {
         return with_catalog(catalog_doc({entry("linux-x86_64", "1.3.0", "tar.gz", "http://x/v.tar.gz"),
                                          entry("linux-x86_64", "1.2.3", "deb", "nonsense", "qovault", 0),
                                          entry("linux-x86_64", "bad", "tar.gz", "bad", "qonote"),
                                          entry("macos-x86_64", "bad", "dmg", "bad")}));
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(c.docs());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << static_cast<int>(result.error());
    }
  }
}

TEST_F(VaultCatalog, NothingOfferedIsNoneOrAResultWithoutEntry) {
  const struct {
    std::string name;
    Value index;
    bool none;
  } cases[] = {
      {"no vault product", index_doc({product("qonote", platforms({{"linux-x86_64", "1.0.0"}}))}), true},
      {"no such platform", index_doc({product("qovault", platforms({{"windows-x86_64", "1.0.0"}}))}), true},
      {"index key in wire spelling", index_doc({product("qovault", platforms({{"linux-x64", "1.2.3"}}))}), true},
      {"listed, but no fitting entry", index_doc({product("qovault", platforms({{"linux-x86_64", "1.0.0"}}))}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(sign(c.index, example_catalog()));
    ASSERT_TRUE(result);
    EXPECT_EQ(!result->has_value(), c.none);
    if (result->has_value()) {
      EXPECT_FALSE((*result)->entry);
      EXPECT_EQ((*result)->version, "1.0.0");
    }
  }
}

TEST_F(VaultCatalog, ReadsArrayFormsRepeatedPlatformKeysAndOptionalPublication) {
  const std::string index =
      R"([2, )" + std::to_string(kNow - 5) + ", " + std::to_string(kNow + 60) +
      R"(, [["qovault", {"linux-x86_64": {"version": "1.0.0"}, "linux-x86_64": ["1.1.0"]}]]])";
  const std::string catalog = R"({"schema": 1, "unknown": [1, {"x": 2}], "entries": [)"
                              R"(["qovault", "linux-x86_64", "1.1.0", "tar.gz", ")" + kHost + R"(a.tar.gz", 10, ")" +
                              std::string(kSha) + R"("],)"
                              R"({"product": "qovault", "platform": "linux-x86_64", "version": "1.1.0",)"
                              R"( "kind": "appimage", "url": ")" + kHost + R"(b.AppImage", "size": 10,)"
                              R"( "sha256": ")" + std::string(kSha) + R"(", "published": null}]})";
  const auto result = verify(sign(index, catalog));
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "1.1.0");  // the later of the repeated key
  ASSERT_TRUE((*result)->entry);
  EXPECT_EQ((*result)->entry->url, kHost + "b.AppImage");  // rank 0 beats the earlier tar.gz
  EXPECT_FALSE((*result)->entry->published);

  // A known member twice inside an entry makes the catalogue unreadable.
  const std::string twice = R"({"schema":1,"entries":[{"product":"qovault","product":"qovault"}]})";
  EXPECT_EQ(verify(sign(index, twice)).error(), FeedError::Unreadable);
}

TEST(SelectCatalogEntry, PrefersTheBetterKindOfTheSameVersion) {
  const struct {
    std::string name;
    std::string key;
    std::vector<Value> entries;
    std::optional<std::string> url;  // of the chosen entry
  } cases[] = {
      {"msi before exe, whatever the order", "windows-x64",
       {entry("windows-x86_64", "2.0.0", "exe", kHost + "setup.exe"),
        entry("windows-x86_64", "2.0.0", "msi", kHost + "Setup.MSI")},
       kHost + "Setup.MSI"},
      {"a kind in capitals is skipped", "windows-x64",
       {entry("windows-x86_64", "2.0.0", "MSI", kHost + "a.msi"), entry("windows-x86_64", "1.0.0", "exe", kHost + "b.exe")},
       kHost + "b.exe"},
      {"a newer version beats a better kind", "windows-x64",
       {entry("windows-x86_64", "1.9.9", "msi", kHost + "old.msi"),
        entry("windows-x86_64", "2.0.0", "exe", kHost + "new.exe")},
       kHost + "new.exe"},
      {"dmg before pkg", "macos-arm64",
       {entry("macos-aarch64", "2.0.0", "pkg", kHost + "a.pkg"), entry("macos-aarch64", "2.0.0", "dmg", kHost + "a.dmg")},
       kHost + "a.dmg"},
      {"the earlier of equal rank stays", "linux-x64",
       {entry("linux-x86_64", "2.0.0", "AppImage", kHost + "first.AppImage"),
        entry("linux-x86_64", "2.0.0", "appimage", kHost + "second.appimage")},
       kHost + "first.AppImage"},
      {"platforms compare byte for byte", "linux-x64", {entry("linux-x64", "2.0.0", "tar.gz", kHost + "a.tar.gz")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = select_catalog_entry(fixtures::write(catalog_doc(c.entries)), c.key, "2.0.0");
    ASSERT_TRUE(chosen) << static_cast<int>(chosen.error());
    EXPECT_EQ(chosen->has_value() ? std::optional((*chosen)->url) : std::nullopt, c.url);
  }
  EXPECT_EQ(select_catalog_entry(fixtures::write(catalog_doc({entry("windows-x86_64", "2.0.0", "exe", kHost + "a.msi")})),
                                 "windows-x64", "2.0.0")
                .error(),
            FeedError::InvalidRelease);
  EXPECT_EQ(select_catalog_entry("{}", "windows-x64", "2.0").error(), FeedError::InvalidRelease);
  EXPECT_EQ(select_catalog_entry("{}", "windows", "2.0.0").error(), FeedError::InvalidRelease);
}

TEST(VaultRules, VersionsAreExactlyThreeNumbersAndSuffixesIgnoreQueries) {
  using V = vault::VersionTriple;
  const struct {
    std::string text;
    std::optional<V> version;
  } cases[] = {
      {"1.2.3", V{1, 2, 3}}, {"01.2.3", V{1, 2, 3}}, {"18446744073709551615.0.0", V{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt}, {"1.2", std::nullopt}, {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt}, {"+1.2.3", std::nullopt}, {" 1.2.3", std::nullopt}, {"1..3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vault::parse_numeric_version(c.text), c.version) << c.text;

  EXPECT_EQ(vault::installer_kind_rank("dmg"), 0);
  EXPECT_EQ(vault::installer_kind_rank("appimage"), 0);
  EXPECT_EQ(vault::installer_kind_rank("exe"), 1);
  EXPECT_EQ(vault::installer_kind_rank("tar.gz"), 1);
  EXPECT_EQ(vault::installer_kind_rank("pkg"), 2);
  EXPECT_EQ(vault::installer_kind_rank("Msi"), 2);

  EXPECT_TRUE(vault::url_path_has_kind_suffix("https://x.example/a/Setup.MSI?x=1#y", "msi"));
  EXPECT_TRUE(vault::url_path_has_kind_suffix("https://x.example/a.TAR.GZ", "tar.gz"));
  EXPECT_FALSE(vault::url_path_has_kind_suffix("https://x.example/download?file=a.msi", "msi"));
  EXPECT_FALSE(vault::url_path_has_kind_suffix("https://x.example/amsi", "msi"));
  EXPECT_FALSE(vault::url_path_has_kind_suffix("not an address.msi", "msi"));
}

}  // namespace
}  // namespace qo::feed

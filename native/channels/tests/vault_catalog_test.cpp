/*
 * Exercises the vault installer channel from fetched documents to a checked file on disk. The
 * first tests cover the pure helpers for names, kinds and platform keys. The fixture then serves
 * an index, a catalogue and their signatures from a map, and its tests erase entries or move the
 * clock to reach the failure paths. Those tests call build_platform_key first, since it stores the
 * state that the verdict, the offer and the download checks read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/channels/vault_catalog.h"
#include "testing/channel_fixtures.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace qo::native {
namespace {

using feed::fixtures::num;
using feed::fixtures::str;
using json::Value;

// Document times are offsets from this fixed moment, so expiry is reached by moving the test clock
// instead of waiting.
constexpr std::int64_t kNow = 1'770'000'000;
const std::string kIndexUrl = "https://vault.example.test/channel/stable/index.json";
const std::string kCatalogUrl = "https://vault.example.test/catalog.json";
const std::string kInstallerUrl = "https://vault.example.test/files/QorvelVault-1.2.3.tar.gz";
// One byte over 1 MiB, so it needs 2 MiB of free space.
const std::string kInstaller(1'048'577, 'v');

// The cast to unsigned char keeps std::toupper defined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only the entry is filled in, because vault_asset reads nothing else. The digest is in capitals
// so that the lower-casing shows.
InstallerCatalogState state_with_url(std::string url) {
  InstallerCatalogState s;
  s.entry = feed::InstallerCatalogEntry{"qovault", "linux-x86_64", "1.2.3", "tar.gz", std::move(url), 10,
                                        std::string(64, 'A'), std::nullopt};
  return s;
}

// The name is whatever follows the last slash, so a trailing slash gives an empty one. Space and
// percent sign are not permitted characters, which means `vault%2F..tar.gz` is refused as written
// and never decoded into a path.
TEST(VaultCatalog, TheInstallerNameMustBeOnePlainFileName) {
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"https://vault.example.test/files/QorvelVault-1.2.3.tar.gz", "QorvelVault-1.2.3.tar.gz"},
      {"https://vault.example.test/files/", std::nullopt},
      {"https://vault.example.test/files/.", std::nullopt},   // would name the download folder itself
      {"https://vault.example.test/files/..", std::nullopt},  // would name its parent
      {"https://vault.example.test/files/Qorvel Vault.tar.gz", std::nullopt},
      {"https://vault.example.test/files/vault%2F..tar.gz", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto asset = vault_asset(state_with_url(c.url));
    if (!c.name) {
      EXPECT_EQ(asset, std::nullopt) << c.url;
      continue;
    }
    ASSERT_TRUE(asset.has_value()) << c.url;
    EXPECT_EQ(asset->name, *c.name);
    EXPECT_EQ(asset->url, c.url) << "the catalogue's own absolute address";
    EXPECT_EQ(asset->sha256, std::string(64, 'a')) << "digests are kept in lower case";
  }
  // A state without an entry is legal, and it gives no asset.
  InstallerCatalogState none;
  EXPECT_EQ(vault_asset(none), std::nullopt);
}

// Two spellings of AppImage are accepted, not every mix of case. Platform keys say `x64` while the
// fixture's documents say `linux-x86_64`, so the two forms must not be compared directly.
TEST(VaultCatalog, KindsAndPlatformKeysAreExact) {
  EXPECT_EQ(vault_kind_from_text("tar.gz"), core::PackageKind::TarGz);
  EXPECT_EQ(vault_kind_from_text("AppImage"), core::PackageKind::AppImage);
  EXPECT_EQ(vault_kind_from_text("appimage"), core::PackageKind::AppImage);
  EXPECT_EQ(vault_kind_from_text("APPIMAGE"), std::nullopt);
  EXPECT_EQ(vault_kind_from_text("msi"), std::nullopt);

  using machine::CpuArch;
  using machine::OsFamily;
  struct Case {
    OsFamily os;
    CpuArch arch;
    std::optional<std::string> key;
  };
  const Case cases[] = {{OsFamily::Linux, CpuArch::X64, "linux-x64"},     {OsFamily::Linux, CpuArch::Arm64, "linux-arm64"},
                        {OsFamily::Macos, CpuArch::Arm64, "macos-arm64"}, {OsFamily::Windows, CpuArch::X64, "windows-x64"},
                        {OsFamily::Linux, CpuArch::X86, std::nullopt},    {OsFamily::Other, CpuArch::X64, std::nullopt}};
  for (const auto& c : cases) {
    machine::Profile p;
    p.os = c.os;
    p.native_arch = c.arch;
    EXPECT_EQ(vault_platform_key(p), c.key);
  }
}

// The vault's own site, in memory: the fetcher never leaves the process.
class VaultSite : public ::testing::Test {
 protected:
  // Each document is stored with a detached signature under its own address plus `.sig`, which is
  // where the code under test looks. The index carries the update version and the validity window,
  // the catalogue the installer entry. The signature covers the exact text served, so a test that
  // changes a document must sign it again.
  void SetUp() override {
    signer_ = qo::testing::TestSigner::builtin();
    // A fatal failure here leaves SetUp and GoogleTest skips the test body, so nothing goes on to
    // sign through a null pointer.
    ASSERT_NE(signer_, nullptr);
    const std::string index = feed::fixtures::write(Value::object(
        {{"schema", num(2)},
         {"created", num(kNow - 100)},
         {"expires", num(kNow + 3'600)},
         {"products", Value::array({Value::object(
                          {{"id", str("qovault")},
                           {"platforms", Value::object({{"linux-x86_64", Value::object({{"version", str("1.2.3")}})}})}})})}}));
    // Size and digest are computed from kInstaller, so a file with those bytes passes both checks.
    // The digest is written in capitals on purpose.
    const std::string catalog = feed::fixtures::write(Value::object(
        {{"schema", num(1)},
         {"entries", Value::array({Value::object({{"product", str("qovault")},
                                                  {"platform", str("linux-x86_64")},
                                                  {"version", str("1.2.3")},
                                                  {"kind", str("tar.gz")},
                                                  {"url", str(kInstallerUrl)},
                                                  {"size", num(static_cast<std::int64_t>(kInstaller.size()))},
                                                  {"sha256", str(upper(sha256_hex_of(kInstaller)))},
                                                  {"published", num(kNow - 86'400)}})})}}));
    files_[kIndexUrl] = index;
    files_[kIndexUrl + ".sig"] = signer_->sign_document(index);
    files_[kCatalogUrl] = catalog;
    files_[kCatalogUrl + ".sig"] = signer_->sign_document(catalog);
  }

  // An absent address is a success holding an empty optional, so the caller decides whether the
  // document was required; a body over the limit is an error. The map is searched at call time, so
  // earlier erasures count. The callback captures `this` and must not outlive the fixture.
  DocumentFetcher fetcher() {
    return {[this](std::string_view url, std::uint64_t limit) -> FetchResult {
              auto it = files_.find(std::string(url));
              if (it == files_.end()) return std::optional<std::string>();
              if (it->second.size() > limit) return fail(std::string("too large"));
              return std::optional<std::string>(it->second);
            },
            [](const feed::ChannelEndpoints&) -> CatalogResult { return std::vector<std::string>{}; }};
  }

  // Throws when the profile lacks the product, which GoogleTest reports as a failure, so callers
  // can use the reference unchecked.
  const core::ProfileProduct& vault_product() {
    for (const auto& p : core::active_brand_profile().products) {
      if (p.id == "qovault") return p;
    }
    throw std::logic_error("no vault product");
  }

  std::unique_ptr<qo::testing::TestSigner> signer_;
  std::map<std::string, std::string> files_;
  // A member, so it is built with kNow before SetUp runs and before any document is fetched.
  test::ChannelWorld world_{kNow};
};

TEST_F(VaultSite, ASignedCatalogueAuthorisesItsInstallerAndNothingElse) {
  // nullopt means no error here. A machine without a platform key would give it too, so the
  // Offered check below is what proves that a state was stored.
  ASSERT_EQ(build_platform_key(fetcher(), kIndexUrl, kCatalogUrl), std::nullopt);
  const ChannelVerdict verdict = authorize_vault(vault_product());
  ASSERT_TRUE(std::holds_alternative<Offered>(verdict));
  const core::Release& release = std::get<Offered>(verdict).release;
  EXPECT_EQ(release.tag, "1.2.3");
  EXPECT_EQ(release.name, "Qorvel Vault 1.2.3");
  EXPECT_EQ(release.html_url, "https://doruzoz.com/products/qovault/");
  // Compared as exact text, so the order of the keys matters. Both versions are 1.2.3 because the
  // index and the catalogue agree.
  EXPECT_EQ(release.notes,
            R"({"ar":"للمثبّت إصدار موثّق مستقل. ويتحقق Qorvel Vault أيضًا من تحديثات مكوّناته الموقّعة.",)"
            R"("en":"The installer has its own authenticated version. Qorvel Vault also checks its signed component updates.",)"
            R"("installer_version":"1.2.3","signed_update_version":"1.2.3"})");
  ASSERT_EQ(release.assets.size(), 1u);
  const core::Asset asset = release.assets[0];
  EXPECT_TRUE(is_vault_asset(asset));
  // The kind comes from the catalogue's `kind` field, not from the ending of the file name.
  EXPECT_EQ(resolve_vault_offer(release), (OfferedAsset{asset, core::PackageKind::TarGz}));
  EXPECT_EQ(vault_build_check(), BuildCheck{});

  qo::testing::TempDir dir;
  // Selection runs before the file exists; only check_vault_download needs it on disk.
  EXPECT_EQ(select_vault_artifact(asset, dir.path()), std::nullopt);
  const auto file = dir.path() / asset.name;
  // The temporary stream closes at the end of the statement, so all bytes are written before the
  // check reads the file.
  std::ofstream(file, std::ios::binary) << kInstaller;
  EXPECT_EQ(check_vault_download(asset, file), std::nullopt) << "a digest in capitals still matches";
  // One more byte makes 1,048,578 against the listed 1,048,577, so the size comparison refuses the
  // file before its digest matters.
  std::ofstream(file, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(check_vault_download(asset, file), "Qorvel Vault installer size mismatch");

  core::Asset other = asset;
  // Only the address changes. Name, size and digest still match, yet this is no longer the
  // catalogue's own asset.
  other.url = "https://vault.example.test/files/Other.tar.gz";
  EXPECT_EQ(select_vault_artifact(other, dir.path()), "Qorvel Vault download not authorized");
}

TEST_F(VaultSite, AnUnsignedCatalogueIsOfferedButNeverInstalled) {
  // A missing signature is not a failed fetch: the state is stored with `catalog_signed` false.
  // The release is still shown with its asset, while the offer, the build check and the selection
  // each hold it back.
  files_.erase(kCatalogUrl + ".sig");
  ASSERT_EQ(build_platform_key(fetcher(), kIndexUrl, kCatalogUrl), std::nullopt);
  const ChannelVerdict verdict = authorize_vault(vault_product());
  ASSERT_TRUE(std::holds_alternative<Offered>(verdict));
  const core::Release& release = std::get<Offered>(verdict).release;
  ASSERT_EQ(release.assets.size(), 1u);
  EXPECT_EQ(resolve_vault_offer(release), std::nullopt);
  const BuildCheck check = vault_build_check();
  EXPECT_TRUE(check.blocked);
  ASSERT_EQ(check.messages.size(), 1u);
  EXPECT_EQ(check.messages[0].en,
            "Qorvel Vault installer catalog signature is missing. Its signed update version does not authenticate the "
            "installer.");
  qo::testing::TempDir dir;
  EXPECT_EQ(select_vault_artifact(release.assets[0], dir.path()),
            "Qorvel Vault installer catalog signature is missing; installation and rollback authorization require "
            "authenticated installer bytes.");
}

TEST_F(VaultSite, TheHeldCatalogueAgesAndTheDiskMustHoldTheInstaller) {
  ASSERT_EQ(build_platform_key(fetcher(), kIndexUrl, kCatalogUrl), std::nullopt);
  const core::Asset asset = std::get<Offered>(authorize_vault(vault_product())).release.assets.at(0);
  qo::testing::TempDir dir;

  machine::Profile small = test::linux_x64_profile();
  // 1,048,577 bytes round up to 2 MiB, so 1 MiB free is too little and exactly 2 is enough.
  small.disk_free_mb = 1;
  set_system_profile_source([] { return test::linux_x64_profile(); }, [small](std::string_view) { return small; });
  EXPECT_EQ(select_vault_artifact(asset, dir.path()), "Not enough disk space / مساحة القرص غير كافية");
  small.disk_free_mb = 2;
  // The earlier callback holds its own copy of `small`, so the new figure counts only once the
  // source is set again.
  set_system_profile_source([] { return test::linux_x64_profile(); }, [small](std::string_view) { return small; });
  EXPECT_EQ(select_vault_artifact(asset, dir.path()), std::nullopt);

  world_.set_now(kNow + 3'600);  // the index expires
  const std::string expired = feed::fmt_feed_error(feed::FeedError::Expired);
  // Validity is judged at each call, not just at the fetch, and the moment of `expires` itself
  // already counts as expired.
  EXPECT_EQ(authorize_vault(vault_product()), ChannelVerdict(Unavailable{expired}));
  EXPECT_EQ(vault_build_check(),
            (BuildCheck{true,
                        {{std::string(feed::feed_error_message(feed::FeedError::Expired, "en")),
                          std::string(feed::feed_error_message(feed::FeedError::Expired, "ar"))}}}));
  EXPECT_EQ(select_vault_artifact(asset, dir.path()), expired);

  // The signature stays in the map; the missing catalogue body alone makes the fetch fail.
  files_.erase(kCatalogUrl);
  EXPECT_EQ(build_platform_key(fetcher(), kIndexUrl, kCatalogUrl), "Qorvel Vault catalog unavailable");
  EXPECT_EQ(vault_catalog_snapshot(), std::nullopt) << "a failed fetch leaves no state";
  // The expired state was dropped before the new fetch began, so the verdict moves from
  // Unavailable to NotListed.
  EXPECT_EQ(authorize_vault(vault_product()), ChannelVerdict(NotListed{}));
  // The plain http address is refused before any document is requested, so the missing catalogue
  // is not what gets reported.
  EXPECT_EQ(build_platform_key(fetcher(), "http://vault.example.test/index.json", kCatalogUrl),
            "Invalid Qorvel Vault source URL");
}

}  // namespace
}  // namespace qo::native

/*
 * Runs adding and refreshing a repository from end to end against a site on the loopback address.
 * The fixture publishes a signed document with two products and their icons; the tests then look
 * at the returned result, the shared settings and snapshot, and the files in the cache. Adding
 * returns an entry and fills the cache but leaves the settings alone, while a refresh also commits
 * its result if the settings have not changed meanwhile. Tests create their failures by changing
 * the site, the clock, the environment or the fetcher between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "core/catalog.h"
#include "native/channels/repositories.h"
#include "native/channels/repository_icons.h"
#include "native/channels/repository_refresh.h"
#include "testing/channel_fixtures.h"
#include "testing/temp_home.h"
#include "qo_build_config.h"
#include "testing/test_signer.h"

namespace qo::native {
namespace {

namespace fs = std::filesystem;
using feed::RepositoryStatus;
using qo::testing::TestSigner;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr std::string_view kSignedRequired = "A signed repository is required / يلزم مستودع موقّع";

// The id in the title gives each icon its own bytes and so its own digest. The site's content and
// the expected values both come from here.
std::string icon_svg(std::string_view id) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>" + std::string(id) + "</title></svg>";
}

// The fixture has the same name as the refresh result type, so code inside it has to write
// native::RepositoryRefresh for the result.
class RepositoryRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.put("/icons/alpha.svg", icon_svg("alpha"));
    site_.put("/icons/beta.svg", icon_svg("beta"));
    publish(true);
  }

  core::RepositoryProduct product(std::string id) {
    core::RepositoryProduct p;
    p.id = id;
    p.name = "Acme " + id;
    p.app_id = "com.acme." + id;
    p.category = {"Tools", "أدوات"};
    p.tagline = {"Does things", "يفعل أشياء"};
    const std::string icon = icon_svg(id);
    // Size and digest are those of the bytes the site serves. The digest is put in upper case on
    // purpose, to show that the cache still names its file in lower case.
    p.icon = {site_.url("/icons/" + id + ".svg"), upper(sha256_hex_of(icon)), icon.size()};
    p.page = {"https://acme.example/" + id, "https://acme.example/ar/" + id};
    p.status = "released";
    p.stage = "beta";
    p.order = 1;
    p.source = core::QorvelChannel{site_.url("/acme/channel/beta/index.json")};
    return p;
  }

  static std::string upper(std::string s) {
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // Serves the repository document, with its signature when `signed_document`.
  void publish(bool signed_document) {
    json::Writer w;
    w.begin_object();
    w.key("schema").value(1);
    w.key("id").value("acme");
    w.key("name").begin_object().key("en").value("Acme apps").key("ar").value("تطبيقات أكمي").end_object();
    w.key("publisher").value("Acme Ltd");
    // Valid from 60 seconds before kNow to one day after it, so a test can move the clock by 100
    // seconds without the document expiring.
    w.key("created").value(kNow - 60);
    w.key("expires").value(kNow + 86'400);
    w.key("products").begin_array();
    core::write_repository_product(w, product("alpha"));
    core::write_repository_product(w, product("beta"));
    w.end_array();
    w.end_object();
    // The exact bytes are kept because the signature covers them and the cache is later compared
    // with them.
    document_ = w.take();
    site_.put("/acme.json", document_);
    if (signed_document) {
      site_.put("/acme.json.sig", signer_.sign_document(document_));
    } else {
      // SetUp has already published a signature, which would still be served if it were not
      // removed.
      site_.remove("/acme.json.sig");
    }
  }

  // An entry as it stands before its first refresh, with no name, count or refresh time. Address
  // and key decide the cache path, so it leads to the same file as the entry that add_repository
  // returns.
  RepositoryConfig configured() {
    RepositoryConfig c;
    c.id = "acme";
    c.url = site_.url("/acme.json");
    c.public_key = signer_.public_key_base64();
    c.enabled = true;
    return c;
  }

  // Returns a reference into r, so the result must outlive it. A missing repository throws and
  // fails the test, whereas product_in returns null because a missing product is an outcome some
  // tests expect.
  static const RepositoryConfig& find(const native::RepositoryRefresh& r, std::string_view id) {
    for (const auto& c : r.repositories) {
      if (c.id == id) return c;
    }
    throw std::logic_error("no such repository");
  }
  static const core::RepositoryProduct* product_in(const native::RepositoryRefresh& r, std::string_view id) {
    for (const auto& p : r.products) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  qo::testing::TempHome home_;
  // Members are initialised in the order of their declaration: data_ needs home_ before it, and
  // fetch_ needs agents_.
  fs::path data_ = home_.data_home() / "qolauncher";
  test::LoopbackSite site_;
  test::ChannelWorld world_{kNow};
  HttpAgents agents_ = test::test_agents();
  DocumentFetcher fetch_ = test::loopback_only(agents_);
  TestSigner signer_ = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  std::string document_;
};

TEST_F(RepositoryRefresh, AddingASignedRepositoryCachesItsDocumentAndIcons) {
  auto added = add_repository(fetch_, data_, site_.url("/acme.json"), signer_.public_key_base64());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->id, "acme");
  EXPECT_EQ(added->name.en, "Acme apps");
  EXPECT_EQ(added->status, RepositoryStatus::Ok);
  EXPECT_EQ(added->product_count, 2u);
  EXPECT_EQ(added->last_refresh, kNow);
  EXPECT_FALSE(added->core);

  auto cached = files::read_file_limited(repository_cache_path(data_, *added), kRepositoryCacheLimit);
  ASSERT_TRUE(cached);
  // Read back from the site, not signed again, so the cache is compared with what was really
  // served.
  const std::string signature = site_.get("/acme.json.sig");
  EXPECT_EQ(*cached, encode_signed_envelope(document_, signature).value()) << "compact, body then signature";
  for (const auto* id : {"alpha", "beta"}) {
    const auto icon = product(id).icon;
    const fs::path path = repository_icon_path(data_, icon);
    EXPECT_EQ(path.filename(), sha256_hex_of(icon_svg(id)) + ".svg") << "the lower-case digest names the file";
    EXPECT_EQ(files::read_file_limited(path, kIconLimit).value_or(""), icon_svg(id));
  }
  EXPECT_TRUE(copy_repository_settings().repositories.size() == 1) << "the window stores the new entry, not this";

  // Storing the entry is the caller's step; only after it does a second attempt count as a
  // duplicate.
  set_repository_settings({feed::official_repository(), *added});
  EXPECT_EQ(add_repository(fetch_, data_, site_.url("/acme.json"), signer_.public_key_base64()).error(),
            "Repository already configured");
}

TEST_F(RepositoryRefresh, AddingRefusesWhatItCannotVerify) {
  const std::string key = signer_.public_key_base64();
  struct Case {
    std::string name;
    std::string url;
    std::string key;
    std::string expected;
  };
  // The site stays the same throughout; only the address or the key varies, so the error tells
  // which check refused. A key of the wrong algorithm is reported differently from a well-formed
  // key that did not sign the document.
  const std::vector<Case> cases = {
      {"plain http", "http://repo.example.test/acme.json", key, feed::fmt_feed_error(feed::FeedError::InvalidAddress)},
      {"a P-256 key", site_.url("/acme.json"), std::string(build::kBuiltinVerifyKey),
       feed::fmt_feed_error(feed::FeedError::InvalidRelease)},
      {"nothing there", site_.url("/missing.json"), key, "Repository unavailable"},
      {"another key", site_.url("/acme.json"), TestSigner::generate(TestSigner::Algorithm::Ed25519).public_key_base64(),
       feed::fmt_feed_error(feed::FeedError::BadSignature)},
  };
  for (const auto& c : cases) {
    auto added = add_repository(fetch_, data_, c.url, c.key);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error(), c.expected) << c.name;
  }

  publish(false);
  EXPECT_EQ(add_repository(fetch_, data_, site_.url("/acme.json"), key).error(),
            feed::fmt_feed_error(feed::FeedError::Unsigned));
  // The variable lets the unsigned document through the fetch, so the refusal now comes from the
  // separate rule for adding, with another message. It stays set for the rest of this test.
  world_.set_env("QOLAUNCHER_ALLOW_UNSIGNED", "1");
  EXPECT_EQ(add_repository(fetch_, data_, site_.url("/acme.json"), key).error(), kSignedRequired)
      << "admitted for tests, but never added";
  // configured() has the address and key used in the two unsigned attempts, so this is the file
  // they would have written.
  EXPECT_FALSE(fs::exists(repository_cache_path(data_, configured())));

  publish(true);
  site_.remove("/icons/beta.svg");
  EXPECT_EQ(add_repository(fetch_, data_, site_.url("/acme.json"), key).error(), "Repository icon unavailable");
  EXPECT_TRUE(fs::exists(repository_icon_path(data_, product("alpha").icon))) << "the other icon stays cached";
  // The added space makes the icon one byte longer than the document declares, so it fails on
  // size.
  site_.put("/icons/beta.svg", icon_svg("beta") + " ");
  EXPECT_EQ(add_repository(fetch_, data_, site_.url("/acme.json"), key).error(),
            feed::fmt_feed_error(feed::FeedError::SizeMismatch));
}

TEST_F(RepositoryRefresh, AnUnreachableRepositoryKeepsItsCachedProducts) {
  set_repository_settings({feed::official_repository(), configured()});
  // The last argument holds the ids of installed products; with none, nothing is kept for being
  // installed.
  const auto fresh = refresh_repositories(fetch_, data_, {});
  EXPECT_EQ(find(fresh, "acme").status, RepositoryStatus::Ok);
  EXPECT_EQ(find(fresh, "acme").last_refresh, kNow);
  EXPECT_EQ(find(fresh, "qorvel").status, RepositoryStatus::Offline) << "the maker's site is out of reach here";
  // With no answer from its site, the core repository counts the products of the built-in
  // catalogue.
  EXPECT_EQ(find(fresh, "qorvel").product_count, core::load_builtin_catalogue().size());
  ASSERT_NE(product_in(fresh, "alpha"), nullptr);
  EXPECT_EQ(product_in(fresh, "alpha")->icon_file, repository_icon_path(data_, product("alpha").icon).string());
  EXPECT_EQ(product_in(fresh, "alpha")->repo_id, "acme");
  EXPECT_NE(product_in(fresh, "qostudio"), nullptr) << "the core repository falls back to the built-in catalogue";
  EXPECT_EQ(snapshot_repository_documents(), fresh);
  EXPECT_TRUE(fs::exists(repository_cache_path(data_, configured())));

  site_.stop();
  // A later time makes a wrongly updated last_refresh visible, and the cached document is still
  // valid then.
  world_.set_now(kNow + 100);
  const auto offline = refresh_repositories(fetch_, data_, {});
  EXPECT_EQ(find(offline, "acme").status, RepositoryStatus::OfflineCached);
  EXPECT_EQ(find(offline, "acme").last_refresh, kNow) << "only a fresh fetch moves the refresh time";
  ASSERT_NE(product_in(offline, "alpha"), nullptr);
  EXPECT_FALSE(product_in(offline, "alpha")->no_longer_listed);
  EXPECT_EQ(check_repository_settings("alpha"), std::nullopt);

  // With the site stopped this icon cannot be fetched again, and the cached document alone is not
  // enough: the status drops from OfflineCached to Offline. Of its two products only alpha is
  // passed as installed, so it stays, marked as no longer listed, and beta goes.
  fs::remove(repository_icon_path(data_, product("beta").icon));
  const auto missing_icon = refresh_repositories(fetch_, data_, {"alpha"});
  EXPECT_EQ(find(missing_icon, "acme").status, RepositoryStatus::Offline);
  ASSERT_NE(product_in(missing_icon, "alpha"), nullptr) << "an installed product stays";
  EXPECT_TRUE(product_in(missing_icon, "alpha")->no_longer_listed);
  EXPECT_EQ(product_in(missing_icon, "beta"), nullptr);
}

TEST_F(RepositoryRefresh, EditingTheSettingsDuringARefreshStoresNothing) {
  set_repository_settings({feed::official_repository(), configured()});
  auto edited = configured();
  edited.enabled = false;
  DocumentFetcher editing = fetch_;
  // The wrapper changes the settings while the refresh is waiting for the document, then passes
  // the request on, so the fetch itself succeeds. The original function is captured by copy, which
  // keeps the wrapper from calling itself.
  editing.get = [this, edited, real = fetch_.get](std::string_view url, std::uint64_t limit) {
    if (url == site_.url("/acme.json")) set_repository_settings({feed::official_repository(), edited});
    return real(url, limit);
  };
  const auto result = refresh_repositories(editing, data_, {});
  EXPECT_EQ(find(result, "acme").status, RepositoryStatus::Ok) << "the result is still returned";
  // No earlier refresh was stored in this test, so a refused commit leaves no snapshot at all.
  EXPECT_EQ(snapshot_repository_documents(), std::nullopt);
  // The result still has acme enabled while the settings have it disabled; a caller can use this
  // comparison to notice that its result is out of date.
  EXPECT_FALSE(repositories_unchanged(result.repositories));
  EXPECT_FALSE(copy_repository_settings().repositories[1].enabled) << "the user's edit stays";
}

TEST_F(RepositoryRefresh, TheCoreAddressOverrideNeedsTheUnsignedGateAndKeepsTheConfiguredCache) {
  // The core document is signed with the built-in signer; signer_ only belongs to the acme entry.
  auto builtin = TestSigner::builtin();
  ASSERT_NE(builtin, nullptr);
  json::Writer w;
  w.begin_object().key("schema").value(1).key("id").value("qorvel");
  w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
  w.key("publisher").value("Qorvel").key("created").value(kNow - 60).key("expires").value(kNow + 86'400);
  w.key("products").begin_array();
  // A single product, so a count of 1 proves that this document was used and not the built-in
  // catalogue.
  core::write_repository_product(w, product("alpha"));
  w.end_array().end_object();
  const std::string core_document = w.take();
  site_.put("/qorvel.json", core_document);
  site_.put("/qorvel.json.sig", builtin->sign_document(core_document));
  world_.set_env("QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json"));

  // Without the second variable the override is ignored and the configured address is tried, which
  // cannot be reached here.
  const auto gated = refresh_repositories(fetch_, data_, {});
  EXPECT_EQ(find(gated, "qorvel").status, RepositoryStatus::Offline) << "the override alone changes nothing";

  world_.set_env("QOLAUNCHER_ALLOW_UNSIGNED", "1");
  const auto overridden = refresh_repositories(fetch_, data_, {});
  EXPECT_EQ(find(overridden, "qorvel").status, RepositoryStatus::Ok);
  EXPECT_EQ(find(overridden, "qorvel").product_count, 1u);
  // The flag tells whether an unsigned document was accepted, not whether the variable that
  // permits one is set.
  EXPECT_FALSE(overridden.unsigned_admitted) << "the document itself was signed";
  ASSERT_NE(product_in(overridden, "alpha"), nullptr);
  // The product is the same one acme publishes; its repository id comes from the repository that
  // was fetched.
  EXPECT_EQ(product_in(overridden, "alpha")->repo_id, "qorvel");
  EXPECT_TRUE(fs::exists(repository_cache_path(data_, feed::official_repository())))
      << "cached under the configured address, not the override";
}

}  // namespace
}  // namespace qo::native

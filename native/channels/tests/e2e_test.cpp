// The road from the maker's signed index to "this product may be installed
// with this artifact", over a loopback HTTPS site signed with the build's key.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog.h"
#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/notes.h"
#include "native/channels/refresh.h"
#include "testing/channel_documents.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

using qo::testing::TestSigner;
using test::ChannelDocuments;
using test::ChannelRelease;

// The fixture's clock and the published documents share this fixed time, so validity checks do not
// depend on the real date.
constexpr std::int64_t kNow = 1'770'000'000;
// The verdict text for a product whose index entry was verified but whose manifest could not be
// used.
constexpr std::string_view kManifestUnavailable = "Release manifest unavailable / بيانات الإصدار غير متاحة";

// The product name is part of the content, so two products' tarballs have different digests.
std::string tarball(std::string_view product) { return "tarball of " + std::string(product) + std::string(4000, 'x'); }

// The update check's order around the refresh, with a recording channel answer.
struct UpdateCheck {
  std::vector<core::ProfileProduct> products;
  // The refresh receives this very set by reference, so an id added by either side keeps the other
  // from answering it again.
  ProductIds answered;
  // A list rather than a map, so a product answered twice shows up as two records.
  std::vector<std::pair<std::string, ChannelVerdict>> answers;
  bool in_refresh = false;
  std::set<std::string> answered_during_refresh;
  // Runs after each answer the refresh itself gives.
  std::function<void(std::string_view id)> after_refresh_answer;

  // The launcher itself is checked too, ahead of the brand's other products.
  UpdateCheck() {
    const auto& profile = core::active_brand_profile();
    products.push_back(*profile.launcher_product);
    products.insert(products.end(), profile.products.begin(), profile.products.end());
  }
  // The verdict is taken from the stores at this moment, so each record shows what the refresh had
  // applied when it gave the answer.
  void report(const core::ProfileProduct& p) {
    answers.emplace_back(std::string(p.id), authorize_product(p));
    if (!in_refresh) return;
    answered_during_refresh.insert(std::string(p.id));
    if (after_refresh_answer) after_refresh_answer(p.id);
  }
  // Three passes cover the products: those not pending are answered at once, the refresh answers
  // the pending ones as their groups settle, and the last pass picks up what is left, such as a
  // group that failed to complete or had gone stale.
  Expected<void, std::string> run(const DocumentFetcher& fetch) {
    for (const auto& p : products) {
      // The pending test comes first, so a pending product is not marked as answered before the
      // refresh gets to it.
      if (!is_catalog_listed(p.id) && answered.insert(std::string(p.id)).second) report(p);
    }
    RefreshRequest request{products, answered, [this](const core::ProfileProduct& p) { report(p); }};
    in_refresh = true;
    auto outcome = refresh_download_channels(fetch, request);
    in_refresh = false;
    for (const auto& p : products) {
      if (answered.insert(std::string(p.id)).second) report(p);
    }
    return outcome;
  }
  // The reference points into `answers` and stays valid until another answer is appended. A
  // product without an answer throws, which fails the test instead of giving a default verdict.
  const ChannelVerdict& verdict(std::string_view id) const {
    for (const auto& [answered_id, v] : answers) {
      if (answered_id == id) return v;
    }
    throw std::logic_error("not answered: " + std::string(id));
  }
};

// Searches the brand's product list only; the launcher product is kept apart and is not found
// here.
const core::ProfileProduct& profile_product(std::string_view id) {
  const auto& profile = core::active_brand_profile();
  for (const auto& p : profile.products) {
    if (p.id == id) return p;
  }
  throw std::logic_error("no such product");
}

class ChannelEndToEnd : public ::testing::Test {
 protected:
  // Publishes the maker's site for the tests: products with good manifests, one with a bad
  // manifest, one for another system and one that the brand profile does not know. The index is
  // signed last, after the releases have been added.
  void SetUp() override {
    ASSERT_NE(builtin_, nullptr) << "this build must carry its development key";
    // Two formats suit a per-user install and one is a system package, so the choice and the
    // preference both matter for this product.
    official_.add({"qostudio",
                   "linux-x64",
                   {{"files/qostudio-1.2.3.tar.gz", tarball("qostudio")},
                    {"files/qostudio-1.2.3-x86_64.AppImage", "appimage of qostudio"},
                    {"files/qostudio_1.2.3_amd64.deb", "deb of qostudio"}},
                   {{"en", {"notes/qostudio/en.txt", "Studio notes"}}, {"ar", {"notes/qostudio/ar.txt", "ملاحظات"}}}});
    official_.add({"qostudio", "windows-x64", {{"files/qostudio-1.2.3.msi", "msi of qostudio"}}, {}});
    // The trailing false makes the manifest unusable, so this product is verified in the index yet
    // ends as unavailable after the refresh.
    official_.add({"qocanvas", "linux-x64", {{"files/qocanvas-1.2.3.tar.gz", tarball("qocanvas")}}, {}, false});
    official_.add({"qonotes", "linux-x64", {{"files/qonotes-1.2.3.tar.gz", tarball("qonotes")}}, {}});
    // Listed for Windows only, so on the Linux test computer it never becomes pending.
    official_.add({"qoframe", "windows-x64", {{"files/qoframe-1.2.3.msi", "msi of qoframe"}}, {}});
    official_.add({"qovault", "linux-x64", {{"files/qovault-1.2.3.tar.gz", tarball("qovault")}}, {}});
    official_.add({"qonew", "linux-x64", {{"files/qonew-1.2.3.tar.gz", tarball("qonew")}}, {}});
    // The catalogue names qolisted, which has no index entry; discovery must report it without
    // allowing an install.
    official_.publish_catalog({"qostudio", "qolisted"});
    official_.publish(*builtin_);
  }

  // The user adds the repository "acme", whose document lists one product,
  // "acmeapp", published in the channel `acme`.
  void add_third_party_repository(const ChannelDocuments& acme, const TestSigner& acme_key) {
    RepositoryConfig config;
    config.id = "acme";
    config.url = site_.url("/acme/repository.json");
    config.public_key = acme_key.public_key_base64();
    config.enabled = true;
    set_repository_settings({feed::official_repository(), config});
    RepositoryRefresh refresh;
    refresh.repositories = copy_repository_settings().repositories;
    // The official products are kept and the new one is appended, as a refresh replaces the whole
    // list.
    refresh.products = core::load_builtin_catalogue();
    // Copying an existing product fills the fields the test does not care about; everything that
    // identifies the product is then overwritten.
    core::RepositoryProduct acmeapp = refresh.products[1];
    acmeapp.id = "acmeapp";
    acmeapp.name = "acmeapp";
    acmeapp.display_name = "Acme App";
    acmeapp.app_id = "com.acme.app";
    acmeapp.page = {"https://acme.example/app/", "https://acme.example/ar/app/"};
    acmeapp.repo_id = "acme";
    acmeapp.source = core::QorvelChannel{acme.index_url()};
    refresh.products.push_back(acmeapp);
    // The generation is read after the settings were replaced, so the result is stored against the
    // new settings. A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(store_repository_refresh(copy_repository_settings().generation, refresh));
  }

  // Index 0 is the chosen file. The asset is returned as a copy, so it may be kept after a
  // temporary verdict is gone.
  core::Asset asset_of(const ChannelVerdict& v, std::size_t i = 0) {
    const auto* offered = std::get_if<Offered>(&v);
    if (offered == nullptr || offered->release.assets.size() <= i) throw std::logic_error("no asset offered");
    return offered->release.assets[i];
  }

  // The order of these members matters: the world and the documents use the site, and the fetcher
  // uses the agents, so each must be built after what it needs and is destroyed before it.
  qo::testing::TempHome home_;
  test::LoopbackSite site_;
  test::ChannelWorld world_{kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  HttpAgents agents_ = test::test_agents();
  DocumentFetcher fetch_ = test::loopback_only(agents_);
  std::unique_ptr<TestSigner> builtin_ = TestSigner::builtin();
  ChannelDocuments official_{site_, "", kNow};
};

// Follows one product through the whole sequence: discovery, refresh, notes, the check before the
// download and the check before the install. Each stage works on what the previous one left in the
// stores, so the steps cannot be reordered.
TEST_F(ChannelEndToEnd, DiscoveryRefreshAndAuthorizationOfferTheChosenAsset) {
  const auto found = discover_channels(fetch_);

  // Discovery published the verified built-in channel and met two new products.
  const ChannelList channels = channel_states();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_TRUE(channels[0]->builtin);
  EXPECT_EQ(channels[0]->base_url, site_.base_url());
  EXPECT_EQ(channels[0]->trust, feed::SignatureTrust::Signed);
  EXPECT_TRUE(channels[0]->serves("qostudio"));
  EXPECT_TRUE(channels[0]->serves("qonew"));
  EXPECT_TRUE(channels[0]->serves("qovault")) << "the vault product comes from the built-in channel here";
  EXPECT_EQ(channel_generation(), 1u);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "qonew");
  EXPECT_EQ(found[0].app_id, "com.qorvel.qonew");
  EXPECT_EQ(found[0].display_name, "Qorvel New");
  EXPECT_EQ(found[0].order, 2'147'483'647);
  // The product keeps the public index address as its source although the documents were fetched
  // from the loopback site.
  EXPECT_EQ(found[0].source, core::ProductSource(core::QorvelChannel{"https://download.qorvel.com/channel/beta/index.json"}));
  EXPECT_EQ(found[1].id, "qolisted");
  EXPECT_EQ(found[1].status, "catalog-only");
  EXPECT_EQ(product_refusal("qolisted"),
            "Listed in download catalog, but no authenticated channel entry authorizes an installer. / "
            "مُدرج في فهرس التنزيلات، لكن لا يوجد إدراج موثّق في القناة يجيز تثبيته.");
  // Pending means that the index entry is verified but the manifest has not been read yet.
  EXPECT_TRUE(is_catalog_listed("qostudio"));
  EXPECT_TRUE(is_catalog_listed("qocanvas"));
  EXPECT_FALSE(is_catalog_listed("qoframe")) << "it has no entry for this computer";

  UpdateCheck check;
  ASSERT_TRUE(check.run(fetch_));
  // Every product answered exactly once, the refreshed ones while the refresh ran.
  std::map<std::string, int> times;
  for (const auto& [id, v] : check.answers) ++times[id];
  EXPECT_EQ(times.size(), check.products.size());
  for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id;
  // qonew is pending as well, but it is not among the products this check asks about, so it gets
  // no answer here.
  EXPECT_EQ(check.answered_during_refresh, (std::set<std::string>{"qostudio", "qocanvas", "qonotes", "qovault"}));

  // The manifest's files replaced the entry; the tarball fits a per-user install.
  const auto& studio = std::get<Offered>(check.verdict("qostudio")).release;
  EXPECT_EQ(studio.tag, "1.2.307");
  EXPECT_EQ(studio.name, "Qorvel Studio 1.2.3 r7");
  ASSERT_EQ(studio.assets.size(), 3u) << "the chosen file first, then the other formats of the release";
  // Compared as a set because only the first position has a meaning.
  const std::set<std::string> names = {studio.assets[0].name, studio.assets[1].name, studio.assets[2].name};
  EXPECT_EQ(names, (std::set<std::string>{"qostudio-1.2.3.tar.gz", "qostudio-1.2.3-x86_64.AppImage",
                                         "qostudio_1.2.3_amd64.deb"}));
  const core::Asset chosen = studio.assets[0];
  EXPECT_NE(chosen.name, "qostudio_1.2.3_amd64.deb") << "a system package needs an explicit preference";
  EXPECT_EQ(chosen.url, official_.artifact_url("files/" + chosen.name));
  EXPECT_EQ(check.verdict("qocanvas"), ChannelVerdict(Unavailable{std::string(kManifestUnavailable)}));
  EXPECT_TRUE(std::holds_alternative<Offered>(check.verdict("qonotes")));
  EXPECT_EQ(check.verdict("qoplanner"), ChannelVerdict(NotListed{})) << "served, but not in the index";
  EXPECT_FALSE(is_catalog_listed("qostudio"));

  // Release notes: fetched once, attached to the verdict, kept per product.
  const auto noted = build_channel_catalog(fetch_);
  // qonew gets notes although no profile product exists for it; qocanvas gets none because its
  // manifest failed.
  EXPECT_EQ(std::set<std::string>(noted.begin(), noted.end()),
            (std::set<std::string>{"qostudio", "qonotes", "qovault", "qonew"}));
  const ChannelVerdict with_notes = authorize_product(profile_product("qostudio"));
  EXPECT_EQ(std::get<Offered>(with_notes).release.notes, R"({"ar":"ملاحظات","en":"Studio notes"})");
  // A release without notes stores a fixed text in both languages, so it too counts as done on the
  // next run.
  EXPECT_EQ(std::get<Offered>(authorize_product(profile_product("qonotes"))).release.notes,
            R"({"ar":"لا تتوفر ملاحظات لهذا الإصدار.","en":"No release notes are available for this build."})");
  const int requests = site_.requests();
  EXPECT_TRUE(build_channel_catalog(fetch_).empty());
  EXPECT_EQ(site_.requests(), requests) << "stored notes are never fetched again";

  // Before and after the download.
  qo::testing::TempDir dir;
  // An empty result means no objection; otherwise the text is the reason for the refusal.
  EXPECT_EQ(select_install_artifact(chosen, dir.path()), std::nullopt);
  const auto file = dir.path() / chosen.name;
  std::string bytes = site_.get("/files/" + chosen.name);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(check_install_authorization(chosen, file), std::nullopt);
  // Flipping one bit keeps the size, so the refusal must come from the digest.
  bytes[10] ^= 1;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(check_install_authorization(chosen, file), feed::fmt_feed_error(feed::FeedError::DigestMismatch));

  // Name, digest and size still match; the address alone makes this an unlisted download.
  core::Asset foreign = chosen;
  foreign.url = "https://elsewhere.example/" + chosen.name;
  EXPECT_EQ(select_install_artifact(foreign, dir.path()), "Download channel unavailable / قناة التنزيل غير متاحة");
  // The asset is unchanged and still listed, but the channel would now pick the .deb, so the
  // earlier choice no longer holds. The user must refresh, after which the .deb is offered.
  record_refreshed_product_value("qostudio", {core::PackageKind::Deb});
  EXPECT_EQ(select_install_artifact(chosen, dir.path()),
            "Package preference changed; refresh before installing / تغيّرت صيغة الحزمة؛ حدّث قبل التثبيت");
  EXPECT_EQ(asset_of(authorize_product(profile_product("qostudio"))).name, "qostudio_1.2.3_amd64.deb");
}

TEST_F(ChannelEndToEnd, AnIndexThatFailsItsCheckRefusesEveryProductOfTheChannel) {
  std::string index = site_.get("/channel/beta/index.json");
  // The flip turns the "i" into "I" inside a text that readers ignore, so parsing would still
  // succeed and the signature is what rejects it.
  index[index.find("ignored by readers")] ^= 0x20;  // still a readable index, no longer the signed one
  site_.put("/channel/beta/index.json", index);
  discover_channels(fetch_);
  EXPECT_TRUE(channel_states().empty());
  const std::string bad_signature = feed::fmt_feed_error(feed::FeedError::BadSignature);
  EXPECT_EQ(bad_signature,
            "The download index signature is invalid. Installing and updating are disabled. / "
            "توقيع فهرس التنزيلات غير صالح. التثبيت والتحديث معطّلان.")
      << "the bilingual text of code 1";
  // The refusal covers products without an index entry too, since an unverified index cannot tell
  // which products it lists.
  for (const auto* id : {"qolauncher", "qostudio", "qocanvas", "qoframe", "qoplanner"}) {
    EXPECT_EQ(product_refusal(id), bad_signature) << id;
  }
  EXPECT_EQ(authorize_product(profile_product("qostudio")), ChannelVerdict(Unavailable{bad_signature}));
  // The bilingual text is placed in both language fields, so either language shows the full
  // message.
  EXPECT_EQ(resolve_product_release("qostudio"), (BuildCheck{true, {{bad_signature, bad_signature}}}));

  // The second discovery replaces the refusals as a whole, so the signature text gives way to the
  // new reason.
  site_.remove("/channel/beta/index.json");
  discover_channels(fetch_);
  EXPECT_EQ(product_refusal("qostudio"), "Download index unavailable / فهرس التنزيلات غير متاح");
  EXPECT_EQ(channel_generation(), 2u);
}

TEST_F(ChannelEndToEnd, AThirdPartyChannelCannotChangeAnOfficialProductsVerdict) {
  // A user-added repository whose channel also lists an official product, with a broken manifest.
  const TestSigner acme_key = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  ChannelDocuments acme(site_, "/acme", kNow);
  acme.add({"acmeapp", "linux-x64", {{"files/acmeapp-1.2.3.tar.gz", tarball("acmeapp")}}, {}});
  // Without the rule that a channel acts only for its own products, this broken manifest would
  // mark the official qostudio as unavailable.
  acme.add({"qostudio", "linux-x64", {{"files/qostudio-1.2.3.tar.gz", "another tarball"}}, {}, false});
  acme.publish(acme_key);

  ASSERT_NO_FATAL_FAILURE(add_third_party_repository(acme, acme_key));

  discover_channels(fetch_);
  ASSERT_EQ(channel_states().size(), 2u);
  EXPECT_EQ(channel_states()[0]->index_url, acme.index_url()) << "key order puts the loopback address first";
  // The repository document lists only acmeapp for this channel, so its entry for qostudio is
  // ignored even though its signature is good.
  EXPECT_FALSE(channel_states()[0]->serves("qostudio"));

  UpdateCheck check;
  ASSERT_TRUE(check.run(fetch_));
  EXPECT_EQ(product_refusal("qostudio"), std::nullopt);
  const core::Asset studio = asset_of(check.verdict("qostudio"));
  EXPECT_EQ(studio.url, official_.artifact_url("files/" + studio.name));
  qo::testing::TempDir dir;
  EXPECT_EQ(select_install_artifact(studio, dir.path()), std::nullopt);

  // The third party's own listing of the official file is never an authorisation.
  core::Asset lookalike = studio;
  lookalike.name = "qostudio-1.2.3.tar.gz";
  lookalike.url = acme.artifact_url("files/qostudio-1.2.3.tar.gz");
  lookalike.sha256 = sha256_hex_of("another tarball");
  lookalike.size = std::string("another tarball").size();
  EXPECT_EQ(select_install_artifact(lookalike, dir.path()), "Download channel unavailable / قناة التنزيل غير متاحة");
}

TEST_F(ChannelEndToEnd, AThirdPartyChannelIntroducesNoProductItsRepositoryDoesNotList) {
  // The third party's index, which sorts first, also lists the maker's new
  // product and one its own repository document does not list.
  const TestSigner acme_key = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  ChannelDocuments acme(site_, "/acme", kNow);
  acme.add({"acmeapp", "linux-x64", {{"files/acmeapp-1.2.3.tar.gz", tarball("acmeapp")}}, {}});
  acme.add({"qonew", "linux-x64", {{"files/qonew-1.2.3.tar.gz", "acme's tarball"}}, {}});
  acme.add({"acmeextra", "linux-x64", {{"files/acmeextra-1.2.3.tar.gz", tarball("acmeextra")}}, {}});
  acme.publish(acme_key);
  ASSERT_NO_FATAL_FAILURE(add_third_party_repository(acme, acme_key));

  const auto found = discover_channels(fetch_);
  ASSERT_EQ(channel_states().size(), 2u);
  const ChannelSnapshot third_party = channel_states()[0];
  const ChannelSnapshot maker = channel_states()[1];
  ASSERT_EQ(third_party->index_url, acme.index_url()) << "key order puts the loopback address first";
  ASSERT_TRUE(maker->builtin);
  // Both extra entries are dropped: acmeextra and qonew are missing from the repository's own
  // document.
  EXPECT_EQ(third_party->product_ids, (ProductIds{"acmeapp"}));
  EXPECT_TRUE(maker->serves("qonew")) << "the maker's channel introduces what it lists";

  std::map<std::string, core::RepositoryProduct> by_id;
  // On a repeated id, emplace would keep the first product found.
  for (const auto& p : found) by_id.emplace(p.id, p);
  EXPECT_FALSE(by_id.contains("acmeextra"));
  ASSERT_TRUE(by_id.contains("qonew"));
  EXPECT_EQ(by_id.at("qonew").repo_id, "qorvel");
  EXPECT_EQ(by_id.at("qonew").source,
            core::ProductSource(core::QorvelChannel{"https://download.qorvel.com/channel/beta/index.json"}));

  UpdateCheck check;
  ASSERT_TRUE(check.run(fetch_));
  // Built by hand because qonew is not in the brand profile, so profile_product would throw for
  // it.
  core::ProfileProduct qonew;
  qonew.id = "qonew";
  qonew.name = "Qorvel New";
  const core::Asset offered = asset_of(authorize_product(qonew));
  EXPECT_EQ(offered.url, official_.artifact_url("files/qonew-1.2.3.tar.gz"));
  // Matches the third party's qonew in address, digest and size, which shows that a valid listing
  // in the wrong channel does not help.
  core::Asset acmes = offered;
  acmes.url = acme.artifact_url("files/qonew-1.2.3.tar.gz");
  acmes.sha256 = sha256_hex_of("acme's tarball");
  acmes.size = std::string("acme's tarball").size();
  qo::testing::TempDir dir;
  EXPECT_EQ(select_install_artifact(acmes, dir.path()), "Download channel unavailable / قناة التنزيل غير متاحة");
  EXPECT_EQ(select_install_artifact(offered, dir.path()), std::nullopt);
}

TEST(ProductLinks, OnlyTheMakersTemplateGivesTheMakersNameAppIdAndPage) {
  // A built-in product serves as the template; its repository decides whether the maker's naming
  // rules apply to the new id.
  core::RepositoryProduct templ = core::load_builtin_catalogue().at(1);
  const auto maker = product_links("qonew", templ, "https://download.qorvel.com/channel/beta/index.json");
  EXPECT_EQ(maker.display_name, "Qorvel New");
  EXPECT_EQ(maker.app_id, "com.qorvel.qonew");
  EXPECT_EQ(maker.page.en, "https://qorvel.com/products/qonew/");
  EXPECT_EQ(maker.page.ar, "https://qorvel.com/ar/products/qonew/");

  // With another repository the name falls back to the bare id, while the app id and page stay
  // empty. Taking them from the template would tie the new product to a different app.
  templ.repo_id = "acme";
  templ.display_name = "Acme App";
  templ.app_id = "com.acme.app";
  templ.page = {"https://acme.example/app/", "https://acme.example/ar/app/"};
  const auto other = product_links("qonew", templ, "https://acme.example/channel/beta/index.json");
  EXPECT_EQ(other.id, "qonew");
  EXPECT_EQ(other.repo_id, "acme");
  EXPECT_EQ(other.display_name, "qonew");
  EXPECT_EQ(other.app_id, "");
  EXPECT_EQ(other.page, core::Localized{}) << "neither the maker's page nor the template product's";
  EXPECT_EQ(other.source, core::ProductSource(core::QorvelChannel{"https://acme.example/channel/beta/index.json"}));
}

TEST_F(ChannelEndToEnd, AManifestWorkerThatThrowsEndsTheRefreshWithAFault) {
  discover_channels(fetch_);
  DocumentFetcher faulty = fetch_;
  // The real fetch function is captured by value, so the wrapper does not depend on the fixture's
  // copy. Only addresses of qostudio releases throw; the other manifests are read as usual.
  faulty.get = [real = fetch_.get](std::string_view url, std::uint64_t limit) -> FetchResult {
    if (url.find("releases/qostudio") != std::string_view::npos) throw std::runtime_error("worker bug");
    return real(url, limit);
  };
  UpdateCheck check;
  auto outcome = check.run(faulty);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "a scoped thread panicked");
  EXPECT_TRUE(check.answered_during_refresh.contains("qonotes")) << "settled groups were still applied";
  EXPECT_FALSE(check.answered_during_refresh.contains("qostudio"));
  // Staying pending leaves the product for a later refresh, while the last pass of this check
  // still gives it an answer.
  EXPECT_TRUE(is_catalog_listed("qostudio")) << "its group never completed";
  EXPECT_EQ(check.answers.size(), check.products.size()) << "the final pass answers the rest";
}

TEST_F(ChannelEndToEnd, ANewerDiscoveryDuringTheRefreshWinsOverItsResults) {
  discover_channels(fetch_);
  const ChannelList published = channel_states();
  // All five index entries for this computer, including qonew, which no answer will cover.
  const ProductIds pending = {"qocanvas", "qonew", "qonotes", "qostudio", "qovault"};
  for (const auto& id : pending) ASSERT_TRUE(is_catalog_listed(id)) << id;

  // Once the refresh has applied and answered its first group, a concurrent
  // check publishes the same channels again: every later group is stale.
  UpdateCheck check;
  // Publishing takes the channel lock, so this can only finish because the refresh gives its
  // answers after releasing that lock.
  check.after_refresh_answer = [&](std::string_view) {
    // The generation is 1 until the first publication and 2 afterwards, so the publication happens
    // once.
    if (channel_generation() == 1) publish_channel_discovery(pending, published, {});
  };
  ASSERT_TRUE(check.run(fetch_));
  EXPECT_EQ(channel_generation(), 2u);
  // The first group was applied under generation 1; the later ones still carry 1 while the store
  // holds 2, so they are dropped without an answer.
  ASSERT_EQ(check.answered_during_refresh.size(), 1u) << "only the group settled before the newer discovery";
  for (const auto& id : pending) {
    EXPECT_TRUE(is_catalog_listed(id)) << id << ": the newer discovery's pending set is left alone";
  }
  EXPECT_EQ(product_refusal("qocanvas"), std::nullopt) << "its failed group settled after the newer discovery";
  ASSERT_EQ(channel_states().size(), 1u);
  // Comparing addresses is stricter than comparing contents: even an equal copy put in its place
  // would be noticed.
  EXPECT_EQ(channel_states()[0].get(), published[0].get()) << "no stale group rewrote the newer channels";
}

TEST_F(ChannelEndToEnd, TheRefreshChangesOneCopyOfTheChannelAndNeverAHeldSnapshot) {
  discover_channels(fetch_);
  // Kept as a plain pointer for comparing identity only. A shared pointer would count as a reader
  // and force the copy this test is measuring.
  const ChannelState* discovered = channel_states().at(0).get();
  // The record the store holds after each answer of the refresh; a reader
  // keeps the one it sees at the second answer.
  std::vector<const ChannelState*> records;
  ChannelSnapshot held;
  ChannelState held_copy;
  UpdateCheck check;
  check.after_refresh_answer = [&](std::string_view) {
    // This snapshot ends with the callback, so it does not count as a reader when the next group
    // is applied, unless it is saved in `held`.
    const ChannelSnapshot now = channel_states().at(0);
    records.push_back(now.get());
    // Answers 1 and 2 see the refresh's first copy. Holding that copy at answer 2 makes the third
    // group create another one, which the fourth group then changes in place.
    if (records.size() == 2) {
      held = now;
      held_copy = *now;
    }
  };
  ASSERT_TRUE(check.run(fetch_));
  // qocanvas counts too: a failed manifest is also a settled group with an answer.
  ASSERT_EQ(records.size(), 4u) << "qostudio, qocanvas, qonotes and qovault";
  EXPECT_NE(records[0], discovered) << "the discovery's snapshot is never changed";
  EXPECT_EQ(records[1], records[0]) << "a record nobody else holds is changed in place, not copied per product";
  EXPECT_NE(records[2], records[1]) << "a record a reader holds is copied before it changes";
  EXPECT_EQ(records[3], records[2]);
  EXPECT_EQ(*held, held_copy) << "the reader's snapshot stayed as it was";
  EXPECT_EQ(channel_states().at(0).get(), records[3]);
  EXPECT_TRUE(std::holds_alternative<Offered>(check.verdict("qostudio")));
  EXPECT_EQ(check.verdict("qocanvas"), ChannelVerdict(Unavailable{std::string(kManifestUnavailable)}));
}

TEST_F(ChannelEndToEnd, ADiscoveryPublishedWhileARefreshSettlesKeepsItsOwnState) {
  discover_channels(fetch_);
  const ChannelList published = channel_states();

  // The first refresh finds no manifest for qonotes; while its failed group
  // settles, another thread publishes a newer discovery of the same channels.
  DocumentFetcher without_notes = fetch_;
  // An empty optional reports that the document was not found, so the group fails in the normal
  // way rather than through an exception.
  without_notes.get = [real = fetch_.get](std::string_view url, std::uint64_t limit) -> FetchResult {
    if (url.find("releases/qonotes/") != std::string_view::npos) return std::optional<std::string>();
    return real(url, limit);
  };
  std::mutex mutex;
  std::condition_variable changed;
  bool publisher_done = false;
  // Declared after the mutex, the condition and the flag, so on an early return the thread is
  // joined before the objects it uses are destroyed.
  std::optional<std::jthread> publisher;
  set_group_settle_hook([&](std::string_view product) {
    // Acts on the first settling of qonotes only; the check on `publisher` prevents a second
    // thread.
    if (product != "qonotes" || publisher) return;
    // A separate thread is needed because the publication has to wait for the channel lock; made
    // from the hook itself, it would wait for the thread that is holding that lock.
    publisher.emplace([&] {
      publish_channel_discovery({"qonotes"}, published, {});
      // The flag is set under the mutex, so the waiting side cannot miss the change between its
      // test and its sleep.
      std::lock_guard lock(mutex);
      publisher_done = true;
      changed.notify_all();
    });
    // Give the publication every chance to land inside the window; a sound
    // refresh holds it off until the group is applied.
    std::unique_lock lock(mutex);
    // The wait is limited because the publication is expected to be held off: it normally runs the
    // full second, and the refresh then goes on.
    changed.wait_for(lock, std::chrono::seconds(1), [&] { return publisher_done; });
  });
  // The hook refers to local variables, so it must be removed on every way out, including a failed
  // ASSERT.
  struct Unhook {
    ~Unhook() { set_group_settle_hook({}); }
  } unhook;
  UpdateCheck first;
  ASSERT_TRUE(first.run(without_notes));
  ASSERT_TRUE(publisher.has_value());
  // Joins the thread, so the second publication is complete before the stores are examined.
  publisher.reset();
  set_group_settle_hook({});

  EXPECT_EQ(channel_generation(), 2u);
  // The failed group was applied whole to generation 1, then the publication replaced the refusals
  // and the pending set together. A mix would show as a leftover refusal or a missing pending
  // product.
  EXPECT_EQ(product_refusal("qonotes"), std::nullopt) << "the stale refusal reached the newer discovery";
  EXPECT_TRUE(is_catalog_listed("qonotes")) << "the newer discovery lost a pending product";

  // A good refresh on the newer discovery settles the product for real.
  UpdateCheck second;
  ASSERT_TRUE(second.run(fetch_));
  EXPECT_FALSE(is_catalog_listed("qonotes"));
  EXPECT_EQ(product_refusal("qonotes"), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Offered>(second.verdict("qonotes")));
}

TEST(RefreshRequest, CannotBeMadeWithoutTheAnsweredSet) {
  // Checked at compile time, so leaving out the answered set is a build error rather than a
  // product answered twice.
  static_assert(!std::is_default_constructible_v<RefreshRequest>);
  static_assert(!std::is_constructible_v<RefreshRequest, std::span<const core::ProfileProduct>>);
  static_assert(std::is_constructible_v<RefreshRequest, std::span<const core::ProfileProduct>, ProductIds&>);
  ProductIds answered = {"qostudio"};
  const std::vector<core::ProfileProduct> none;
  RefreshRequest request{none, answered, {}};
  // Comparing addresses proves the reference; an equal copy would pass a comparison of contents
  // but lose the ids the refresh adds.
  EXPECT_EQ(&request.answered, &answered) << "the caller's set itself, not a copy";
}

}  // namespace
}  // namespace qo::native

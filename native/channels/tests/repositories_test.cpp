/*
 * Tests the shared repository state and its helper functions without any network. Settings go in
 * through set_repository_settings, a refresh result is committed against the generation of those
 * settings, and the install check then answers from both. The fixture resets this state around
 * each test and puts now_ in place of the clock, so validity limits can be tested to the second. A
 * refresh is accepted only with the generation current at that moment, so a test stores its
 * settings first. The last tests need none of that state: they cover filtering, cache paths, cache
 * writes and signed envelopes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "native/channels/seams.h"
#include "native/channels/repositories.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

namespace fs = std::filesystem;
using feed::RepositoryStatus;

// Fixed clock value; the validity cases are offsets from it, so their limits do not depend on the
// machine's time.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::string_view kAcmeKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Each call with the same status gives an equal entry, so a test can edit one copy and compare it
// with, or go back to, an untouched one.
RepositoryConfig acme(RepositoryStatus status = RepositoryStatus::Ok) {
  RepositoryConfig c;
  c.id = "acme";
  c.name = {"Acme", "أكمي"};
  c.url = "https://repo.acme.example/acme.json";
  c.public_key = std::string(kAcmeKey);
  c.enabled = true;
  c.status = status;
  return c;
}

// The source is a channel, the kind the install check accepts; a test that wants the unsupported
// answer has to overwrite it.
RepositoryProduct product(std::string id, std::string repo, bool listed = true) {
  RepositoryProduct p;
  p.id = std::move(id);
  p.repo_id = std::move(repo);
  p.listed = listed;
  p.source = core::QorvelChannel{"https://dl.acme.example/channel/beta/index.json"};
  return p;
}


class RepositoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state is reached through free functions and outlives a fixture object, so whatever an
    // earlier test left has to go before this one starts.
    reset_repository_state();
    // The lambda reads now_ on each call, so a test moves the clock just by assigning the member.
    set_channel_seams({[this] { return now_; }, {}});
  }
  void TearDown() override {
    // The clock lambda holds a pointer to this fixture, so it has to be removed before the fixture
    // is destroyed.
    set_channel_seams({});
    reset_repository_state();
  }

  // Stores settings with acme and a refresh that lists its products.
  void store_refresh(std::vector<RepositoryConfig> refreshed, std::vector<RepositoryProduct> products) {
    // The generation is read at the moment of storing, so the caller must have set its settings
    // already. A failed ASSERT_TRUE in here ends only this helper; the calling test runs on.
    RepositoryRefresh r;
    r.repositories = std::move(refreshed);
    r.products = std::move(products);
    ASSERT_TRUE(store_repository_refresh(copy_repository_settings().generation, r));
  }

  std::int64_t now_ = kNow;
};

TEST_F(RepositoriesTest, ListsCompareByIdentityFieldsAndOrderOnly) {
  const std::vector<RepositoryConfig> base = {feed::official_repository(), acme()};
  // What changes here is display text or the outcome of a refresh. If these fields counted as a
  // difference, storing a refresh would look like an edit by the user.
  auto cosmetic = base;
  cosmetic[1].name = {"Other", "آخر"};
  cosmetic[1].status = RepositoryStatus::Expired;
  cosmetic[1].product_count = 7;
  cosmetic[1].last_refresh = 5;
  cosmetic[1].conflicts = {"x (y)"};
  EXPECT_TRUE(repository_lists_equal(base, cosmetic));

  // Each edit is applied to a new copy of the base list, so one field alone decides the answer and
  // the printed index names the edit that failed.
  const std::vector<std::function<void(RepositoryConfig&)>> identity_changes = {
      [](RepositoryConfig& c) { c.id = "acme2"; },
      [](RepositoryConfig& c) { c.url += "x"; },
      [](RepositoryConfig& c) { c.public_key = "k"; },
      [](RepositoryConfig& c) { c.enabled = false; },
      [](RepositoryConfig& c) { c.core = true; },
  };
  for (std::size_t i = 0; i < identity_changes.size(); ++i) {
    auto changed = base;
    identity_changes[i](changed[1]);
    EXPECT_FALSE(repository_lists_equal(base, changed)) << "change " << i;
  }
  // The same two entries in reverse order are a different list, and so is a list that is one entry
  // shorter.
  EXPECT_FALSE(repository_lists_equal(base, {base[1], base[0]}));
  EXPECT_FALSE(repository_lists_equal(base, {base[0]}));
}

TEST_F(RepositoriesTest, SettingsGenerationAdvancesOncePerRealChange) {
  // Expected generations are relative to this value, so the test does not depend on where the
  // counter starts. Of the four stores below two advance it: adding acme and disabling it.
  const auto start = copy_repository_settings().generation;
  set_repository_settings({feed::official_repository()});
  EXPECT_EQ(copy_repository_settings().generation, start) << "equal to the initial list";

  set_repository_settings({feed::official_repository(), acme()});
  EXPECT_EQ(copy_repository_settings().generation, start + 1);
  auto renamed = acme();
  renamed.name = {"Renamed", "معاد"};
  set_repository_settings({feed::official_repository(), renamed});
  EXPECT_EQ(copy_repository_settings().generation, start + 1) << "a name is no change";
  EXPECT_EQ(copy_repository_settings().repositories[1].name.en, "Renamed") << "but it is stored";

  auto disabled = acme();
  disabled.enabled = false;
  set_repository_settings({feed::official_repository(), disabled});
  EXPECT_EQ(copy_repository_settings().generation, start + 2);
  // The comparison is with the stored settings, where acme is now disabled, so a list with acme
  // enabled no longer matches.
  EXPECT_FALSE(repositories_unchanged({feed::official_repository(), acme()}));
  EXPECT_TRUE(repositories_unchanged({feed::official_repository(), disabled}));
}

TEST_F(RepositoriesTest, RefreshIsStoredOnlyWhileTheGenerationHolds) {
  set_repository_settings({feed::official_repository(), acme()});
  // Taken before the edit below, as a refresh does that starts now and finishes later.
  const auto generation = copy_repository_settings().generation;
  RepositoryRefresh r;
  r.repositories = {feed::official_repository(), acme()};
  // A status that differs from the one in the settings, so the last check can tell that the
  // refresh reached them.
  r.repositories[1].status = RepositoryStatus::Offline;
  r.products = {product("alpha", "acme")};

  auto edited = acme();
  edited.url = "https://repo.acme.example/other.json";
  set_repository_settings({feed::official_repository(), edited});  // the user edits mid-refresh
  // The new address moved the generation on, so the late result is dropped whole: no snapshot
  // appears and the edited address stays.
  EXPECT_FALSE(store_repository_refresh(generation, r));
  EXPECT_FALSE(snapshot_repository_documents().has_value());
  EXPECT_EQ(copy_repository_settings().repositories[1].url, edited.url);

  // The result still carries the old address for acme and is accepted all the same: the generation
  // decides, not a comparison of the two lists.
  EXPECT_TRUE(store_repository_refresh(copy_repository_settings().generation, r));
  EXPECT_EQ(snapshot_repository_documents(), r);
  EXPECT_EQ(copy_repository_settings().repositories[1].status, RepositoryStatus::Offline);
}

TEST_F(RepositoriesTest, InstallCheckFollowsTheFirstRuleThatApplies) {
  // An empty optional means there is no objection to installing; any text is the reason for
  // refusing.
  EXPECT_EQ(check_repository_settings("alpha"), std::nullopt) << "no refresh yet";

  auto unlisted = product("gone", "acme");
  unlisted.no_longer_listed = true;
  auto unsupported = product("odd", "acme");
  unsupported.source = core::Unsupported{};
  // One product for each product-level answer, plus one from the core repository for the offline
  // check at the end.
  const std::vector<RepositoryProduct> products = {product("alpha", "acme"), unlisted, unsupported,
                                                   product("core-app", "qorvel")};
  set_repository_settings({feed::official_repository(), acme()});
  store_refresh({feed::official_repository(), acme()}, products);

  EXPECT_EQ(check_repository_settings("alpha"), std::nullopt);
  // An id that the refresh does not know gets no objection, the same answer as an installable
  // product.
  EXPECT_EQ(check_repository_settings("unknown"), std::nullopt);
  EXPECT_EQ(check_repository_settings("gone"), "No longer listed / لم يعد مدرجًا");
  EXPECT_EQ(check_repository_settings("odd"), "Not supported by this Qorvel Launcher version");

  struct Case {
    std::string name;
    std::function<void(RepositoryConfig&)> edit;
    std::optional<std::string> expected;
  };
  // Each edit touches only the current settings, while the stored refresh keeps acme as it was.
  // The address and key cases therefore differ from what was refreshed and ask for a new refresh.
  // Offline blocks an install, but OfflineCached does not.
  const std::vector<Case> cases = {
      {"disabled", [](RepositoryConfig& c) { c.enabled = false; }, "Repository disabled"},
      {"address edited", [](RepositoryConfig& c) { c.url += "?v=2"; },
       "Repository settings changed; refresh before installing / تغيّرت إعدادات المستودع؛ حدّثه قبل التثبيت"},
      {"key edited", [](RepositoryConfig& c) { c.public_key = "other"; },
       "Repository settings changed; refresh before installing / تغيّرت إعدادات المستودع؛ حدّثه قبل التثبيت"},
      {"offline", [](RepositoryConfig& c) { c.status = RepositoryStatus::Offline; }, "Offline"},
      {"bad signature", [](RepositoryConfig& c) { c.status = RepositoryStatus::SignatureInvalid; },
       "Signature not valid"},
      {"offline but cached", [](RepositoryConfig& c) { c.status = RepositoryStatus::OfflineCached; }, std::nullopt},
  };
  for (const auto& c : cases) {
    auto current = acme();
    c.edit(current);
    // Every case starts from a new acme entry and replaces the whole list, so no edit carries over
    // into the next case.
    set_repository_settings({feed::official_repository(), current});
    EXPECT_EQ(check_repository_settings("alpha"), c.expected) << c.name;
  }

  auto offline_core = feed::official_repository();
  offline_core.status = RepositoryStatus::Offline;
  set_repository_settings({offline_core, acme()});
  EXPECT_EQ(check_repository_settings("core-app"), std::nullopt) << "the core repository allows installs offline";
  // The refresh still lists alpha under acme, but the settings have no such entry any more; that
  // gives the same answer as a disabled one.
  set_repository_settings({feed::official_repository()});
  EXPECT_EQ(check_repository_settings("alpha"), "Repository disabled") << "a removed repository";
}

TEST_F(RepositoriesTest, InstallCheckRefusesOutsideTheDocumentsValidity) {
  set_repository_settings({feed::official_repository(), acme()});
  store_refresh({feed::official_repository(), acme()}, {product("alpha", "acme")});
  struct Case {
    RepositoryValidity validity;
    bool allowed;
  };
  // A document is valid while created <= now + 300 and now < expires. A creation time of kNow +
  // 300 equals the limit and passes, kNow + 301 is past it; an expiry of kNow is already too late,
  // kNow + 1 is not.
  const Case cases[] = {
      {{kNow - 10, kNow + 1}, true},
      {{kNow - 10, kNow}, false},         // expires exactly now
      {{kNow + 300, kNow + 900}, true},   // created 300 s ahead
      {{kNow + 301, kNow + 900}, false},  // one second more
  };
  for (const auto& c : cases) {
    // The validity is recorded by repository id and replaces the previous one, so the refresh need
    // not be stored again for each case.
    record_repository_validity("acme", c.validity);
    const auto answer = check_repository_settings("alpha");
    if (c.allowed) {
      EXPECT_EQ(answer, std::nullopt) << c.validity.created << ".." << c.validity.expires;
    } else {
      EXPECT_EQ(answer, "Repository expired / انتهت صلاحية المستودع") << c.validity.created << ".." << c.validity.expires;
    }
  }
  now_ = INT64_MAX;  // now + 300 saturates instead of overflowing
  // With the sum held at INT64_MAX the creation time passes, and the refusal comes from the expiry
  // being equal to now.
  record_repository_validity("acme", {INT64_MAX - 1, INT64_MAX});
  EXPECT_EQ(check_repository_settings("alpha"), "Repository expired / انتهت صلاحية المستودع");
}

TEST_F(RepositoriesTest, CollectingChannelProductsHonoursTheLimitAndTheSettings) {
  set_repository_settings({feed::official_repository(), acme()});
  RepositoryRefresh refresh;
  refresh.repositories = {feed::official_repository(), acme()};
  // These take indexes 0 to 509, so the product added after them sits at index 510 and one place
  // is left below the limit of 512.
  for (int i = 0; i < 510; ++i) refresh.products.push_back(product("p" + std::to_string(i), "acme"));
  auto kept = product("kept", "acme");
  kept.no_longer_listed = true;
  refresh.products.push_back(kept);  // 511 products

  // Same id and same repository as the unlisted entry, so it takes over that entry's place and
  // clears the flag.
  auto replacement = product("kept", "acme");
  replacement.name = "from the channel";
  auto foreign = product("p1", "other");  // an id another repository already gives
  // Of the three products one replaces, one is dropped because acme already gives p1, and one is
  // appended: 511 + 1 = 512, exactly the limit.
  ASSERT_TRUE(collect_repository_products(refresh, {replacement, foreign, product("fresh-one", "acme")}));
  ASSERT_EQ(refresh.products.size(), 512u);
  EXPECT_EQ(refresh.products[510].name, "from the channel");
  EXPECT_FALSE(refresh.products[510].no_longer_listed);
  EXPECT_EQ(refresh.products[1].repo_id, "acme");
  EXPECT_EQ(refresh.products[511].id, "fresh-one");
  // Only an id that was not there before counts as new; the replaced product does not.
  EXPECT_EQ(refresh.new_product_ids, std::vector<std::string>{"fresh-one"});
  EXPECT_EQ(snapshot_repository_documents(), refresh);

  // A copy to compare with, since the next call is handed refresh itself and would make it the
  // 513th product.
  const RepositoryRefresh before = refresh;
  auto limited = collect_repository_products(refresh, {product("one-too-many", "acme")});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "Repository product limit reached / تم بلوغ الحد الأقصى للتطبيقات");
  EXPECT_EQ(snapshot_repository_documents(), before);

  // Removing acme makes the settings differ from the list inside the refresh, so even an empty set
  // of products is refused.
  set_repository_settings({feed::official_repository()});
  auto changed = collect_repository_products(refresh, {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Repository settings changed; refresh again / تغيّرت إعدادات المستودع؛ حدّثه مجددًا");
  EXPECT_EQ(snapshot_repository_documents(), before);
}

TEST_F(RepositoriesTest, FilteringKeepsTheLauncherAndInstalledUnlistedProducts) {
  // Three products are unlisted: the first stays for its id, the second because it is passed as
  // installed, and the third goes.
  RepositoryRefresh r;
  r.products = {product("qolauncher", "qorvel", false), product("installed", "acme", false),
                product("hidden", "acme", false), product("shown", "acme")};
  r.new_product_ids = {"hidden", "shown", "installed"};
  filter_repository_products(r, {"installed"});
  std::vector<std::string> ids;
  for (const auto& p : r.products) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"qolauncher", "installed", "shown"}));
  // The list of new ids loses the dropped product too, and the rest keep their order.
  EXPECT_EQ(r.new_product_ids, (std::vector<std::string>{"shown", "installed"}));
}

TEST_F(RepositoriesTest, CachePathIsTheDigestOfAddressAndKey) {
  const fs::path data = "/data";
  const auto config = acme();
  // The line feed keeps address and key apart: without it "ab" with "c" and "a" with "bc" would
  // give the same digest.
  EXPECT_EQ(repository_cache_path(data, config),
            data / "repositories" / sha256_hex_of(config.url + "\n" + config.public_key) / "repository.json");
  auto rekeyed = config;
  rekeyed.public_key = "another key";
  // The file name is the same for every repository, so the folders are compared. A changed key
  // leads to another folder, away from what was cached under the old one.
  EXPECT_NE(repository_cache_path(data, config).parent_path(), repository_cache_path(data, rekeyed).parent_path());
}

TEST_F(RepositoriesTest, CacheWriteReplacesInOneStepAndSurvivesAnInterruptedWrite) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "repositories" / "abc" / "repository.json";
  ASSERT_TRUE(save_repository_cache(target, "first")) << "creates the missing folders";
  ASSERT_TRUE(save_repository_cache(target, "second"));
  EXPECT_EQ(qo::testing::read_file(target), "second");

  // A crash between writing the sibling and the rename: the old cache stays whole.
  fs::path seen_temporary;
  files::AtomicWriteOptions crash;
  // Returning false from this hook stops the write just before the rename, which stands in for the
  // crash.
  crash.before_rename = [&](const fs::path& temporary) {
    seen_temporary = temporary;
    EXPECT_EQ(qo::testing::read_file(target), "second") << "the target is never removed before the rename";
    return false;
  };
  auto interrupted = save_repository_cache(target, "third", crash);
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), "Cannot commit repository cache");
  EXPECT_EQ(qo::testing::read_file(target), "second");
  EXPECT_EQ(seen_temporary.parent_path(), target.parent_path()) << "a sibling, so the rename is atomic";
  EXPECT_NE(seen_temporary.filename(), "repository.new") << "never a fixed name two writers share";
  // The single entry is the target itself, so the temporary file was removed when the commit
  // failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1)
      << "no staging file is left behind";

  // A bare file name has no folder part and is refused as invalid.
  EXPECT_EQ(save_repository_cache("repository.json", "x").error(), "Invalid repository cache");
  // The unnamed stream closes at the end of this statement, so the file exists on the next line. A
  // regular file where a folder is needed makes creating the folders fail.
  std::ofstream(dir.path() / "blocker") << "a file";
  EXPECT_EQ(save_repository_cache(dir.path() / "blocker" / "x" / "repository.json", "x").error(),
            "Cannot create repository cache");
}

TEST_F(RepositoriesTest, SignedEnvelopeKeepsItsExactFormAndReadsBothRecordForms) {
  // The body is carried as a JSON string, so its quotes and line feed come back byte for byte,
  // which a signature over it depends on. A missing signature is written as null, not left out.
  EXPECT_EQ(encode_signed_envelope("{\"id\":\"acme\"}\n", std::nullopt).value(),
            R"({"body":"{\"id\":\"acme\"}\n","signature":null})");
  EXPECT_EQ(encode_signed_envelope("doc", "sig").value(), R"({"body":"doc","signature":"sig"})");
  // The byte 0xff never occurs in UTF-8, so JSON cannot carry this body.
  EXPECT_FALSE(encode_signed_envelope("\xff", std::nullopt));

  struct Case {
    std::string text;
    std::optional<SignedEnvelope> expected;
  };
  // An object may have its keys in any order, hold unknown ones and leave the signature out; an
  // array needs exactly two elements. A repeated body is refused, since it would be unclear which
  // one the signature covers.
  const std::vector<Case> cases = {
      {R"({"body":"doc","signature":"sig"})", SignedEnvelope{"doc", "sig"}},
      {R"({"signature":null,"body":"doc","extra":1})", SignedEnvelope{"doc", std::nullopt}},
      {R"({"body":"doc"})", SignedEnvelope{"doc", std::nullopt}},
      {R"(["doc","sig"])", SignedEnvelope{"doc", "sig"}},
      {R"(["doc",null])", SignedEnvelope{"doc", std::nullopt}},
      {R"({"body":"doc","body":"other"})", std::nullopt},
      {R"({"body":1})", std::nullopt},
      {R"({"body":"doc","signature":5})", std::nullopt},
      {R"({"signature":"sig"})", std::nullopt},
      {R"("doc")", std::nullopt},
      {R"(["doc","sig","more"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_signed_envelope(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qo::native

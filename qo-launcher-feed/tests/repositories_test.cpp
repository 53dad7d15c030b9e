/*
 * Covers the list of repositories and the merging of their products. The first tests fix what the
 * official entry is and how normalisation puts it in front, drops entries that break the rules and
 * caps the rest. The merge tests then follow products from several repositories into one sorted
 * list, with conflicts recorded per repository and dropped products kept on request. Small
 * builders create entries and products, and most comparisons are made on lists of ids, where order
 * counts.
 */
#include "qo-launcher-feed/repositories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo_build_config.h"

namespace qo::feed {
namespace {

RepositoryConfig user_repo(std::string id, std::string url = {}) {
  RepositoryConfig r;
  // Must come before the id is moved from on the next line. The default address contains the id,
  // so entries with different ids do not collide by address.
  if (url.empty()) url = "https://repo.example/" + id + ".json";
  r.id = std::move(id);
  r.name = {"User " + r.id, "مستخدم"};
  r.url = std::move(url);
  r.public_key = "key-of-" + r.id;
  r.enabled = true;
  return r;
}

std::vector<std::string> ids_of(const std::vector<RepositoryConfig>& list) {
  std::vector<std::string> ids;
  for (const auto& r : list) ids.push_back(r.id);
  return ids;
}

TEST(OfficialRepository, IsTheSignedCoreEntry) {
  const RepositoryConfig r = official_repository();
  EXPECT_EQ(r.id, "qorvel");
  EXPECT_EQ(r.name, (Localized{"Qorvel repository", "مستودع Qorvel"}));
  EXPECT_TRUE(r.url.starts_with("https://"));
  EXPECT_TRUE(r.url.ends_with("/repo/qorvel.json"));
  EXPECT_EQ(r.public_key, build::kBuiltinVerifyKey);
  // 88 Base64 characters hold 64 to 66 bytes, so this is not a 32-byte Ed25519 key, which takes
  // 44.
  EXPECT_EQ(r.public_key.size(), 88u);
  EXPECT_TRUE(r.enabled);
  EXPECT_TRUE(r.core);
  EXPECT_EQ(r.product_count, 0u);
  EXPECT_EQ(r.last_refresh, std::nullopt);
  // Offline with no refresh time is the state before a first refresh.
  EXPECT_EQ(r.status, RepositoryStatus::Offline);
  EXPECT_TRUE(r.conflicts.empty());
}

TEST(NormalizeRepositories, PutsTheOfficialEntryFirstAndDropsWhatBreaksTheRules) {
  struct Case {
    std::string name;
    std::vector<RepositoryConfig> list;
    std::vector<std::string> ids;
  };
  RepositoryConfig moved_official = official_repository();
  // Keeps the official id but changes the address. The result shows that the official entry is
  // recognised by address: this one is dropped and a new one is put in front.
  moved_official.url = "https://elsewhere.example/repo/qorvel.json";
  moved_official.name = {"Moved", "Moved"};
  RepositoryConfig marked_core = user_repo("sneaky");
  // Only the official entry may be core. A user entry that claims it is dropped, not merely
  // cleared of the mark.
  marked_core.core = true;

  // Ids take lower-case letters, digits and hyphens, up to 64 bytes: 64 is kept, 65 is dropped.
  // Where an id or address repeats, the first entry wins. An entry at the official address under
  // another id becomes the official one and gets its id back.
  const Case cases[] = {
      {"empty list", {}, {"qorvel"}},
      {"official address under another id", {user_repo("mirror", std::string(kOfficialRepositoryUrl))}, {"qorvel"}},
      {"changed official address", {moved_official, user_repo("a")}, {"qorvel", "a"}},
      {"user entry marked core", {marked_core, user_repo("b")}, {"qorvel", "b"}},
      {"invalid ids",
       {user_repo(""), user_repo("Upper"), user_repo("has space"), user_repo("under_score"), user_repo(std::string(65, 'a')),
        user_repo(std::string(64, 'a')), user_repo("ok-1")},
       {"qorvel", std::string(64, 'a'), "ok-1"}},
      {"repeated id", {user_repo("a"), user_repo("a", "https://other.example/a.json")}, {"qorvel", "a"}},
      {"repeated address", {user_repo("a", "https://x.example/r.json"), user_repo("b", "https://x.example/r.json")},
       {"qorvel", "a"}},
      // An entry dropped for its address has already claimed its id.
      {"address drop claims the id",
       {user_repo("a", "https://x.example/r.json"), user_repo("b", "https://x.example/r.json"),
        user_repo("b", "https://y.example/r.json")},
       {"qorvel", "a"}},
  };
  for (const auto& c : cases) {
    auto list = c.list;
    normalize_repositories(list);
    EXPECT_EQ(ids_of(list), c.ids) << c.name;
    // Guards the calls to front() below, which are undefined on an empty list.
    ASSERT_FALSE(list.empty()) << c.name;
    EXPECT_EQ(list.front().url, kOfficialRepositoryUrl) << c.name;
    EXPECT_TRUE(list.front().core) << c.name;
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].core) << c.name;
  }

  // The moved entry was not taken for the official one: a fresh one was.
  std::vector<RepositoryConfig> list = {moved_official};
  normalize_repositories(list);
  // Equality with a new official entry shows that nothing of the moved one came through, its name
  // included.
  EXPECT_EQ(list.front(), official_repository());
}

TEST(NormalizeRepositories, KeepsTheStoredOfficialStateButNotItsIdentity) {
  RepositoryConfig stored = official_repository();
  // The name and the refresh results (product count, time, status, conflicts) are state and
  // survive. Key, enabled and core belong to the identity and are set again from the build, so
  // editing the stored list cannot change or switch them off.
  stored.name = {"My Qorvel", "قرفل"};
  stored.public_key = "tampered";
  stored.enabled = false;
  stored.core = false;
  stored.product_count = 16;
  stored.last_refresh = 1'700'000'000;
  stored.status = RepositoryStatus::Ok;
  stored.conflicts = {"p (x)"};
  // Placed second on purpose, so the test also sees it moved to the front while the user entries
  // keep their order.
  std::vector<RepositoryConfig> list = {user_repo("a"), stored, user_repo("b")};
  normalize_repositories(list);
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"qorvel", "a", "b"}));
  const auto& official = list.front();
  EXPECT_EQ(official.name, stored.name);
  EXPECT_EQ(official.public_key, build::kBuiltinVerifyKey);
  EXPECT_TRUE(official.enabled);
  EXPECT_TRUE(official.core);
  EXPECT_EQ(official.product_count, 16u);
  EXPECT_EQ(official.last_refresh, 1'700'000'000);
  EXPECT_EQ(official.status, RepositoryStatus::Ok);
  EXPECT_EQ(official.conflicts, stored.conflicts);
  EXPECT_EQ(list[1], user_repo("a")) << "user entries are kept as they are";
}

TEST(NormalizeRepositories, KeepsAtMostFifteenUserEntries) {
  std::vector<RepositoryConfig> list;
  for (int i = 0; i < 20; ++i) list.push_back(user_repo("r" + std::to_string(i)));
  normalize_repositories(list);
  // One official entry plus 15 user entries makes 16. Of the 20 given, r0 to r14 stay and r15 to
  // r19 are cut from the end.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[1].id, "r0");
  EXPECT_EQ(list[15].id, "r14");
  // Normalising is idempotent.
  auto again = list;
  normalize_repositories(again);
  EXPECT_EQ(again, list);
}

TEST(RepositoryStatusLabel, GivesBothLanguages) {
  struct Case {
    RepositoryStatus status;
    std::string en;
    std::string ar;
  };
  const Case cases[] = {
      {RepositoryStatus::Ok, "OK", "محدّث"},
      {RepositoryStatus::OfflineCached, "Offline (cached)", "غير متصل (نسخة محفوظة)"},
      {RepositoryStatus::SignatureInvalid, "Signature not valid", "التوقيع غير صالح"},
      {RepositoryStatus::Expired, "Expired", "منتهي الصلاحية"},
      {RepositoryStatus::Unsupported, "Not supported by this Qorvel Launcher version",
       "غير مدعوم في هذا الإصدار من Qorvel Launcher"},
      {RepositoryStatus::Offline, "Offline", "غير متصل"},
      {RepositoryStatus::Disabled, "Disabled", "معطّل"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repository_status_label(c.status, "en"), c.en);
    EXPECT_EQ(repository_status_label(c.status, "ar"), c.ar);
    // Language choice works as for error messages: a tag starting with "ar" gives Arabic, and
    // everything else tried here gives English, including "AR" and an empty tag.
    EXPECT_EQ(repository_status_label(c.status, "ar-EG"), c.ar);
    EXPECT_EQ(repository_status_label(c.status, "a"), c.en);
    EXPECT_EQ(repository_status_label(c.status, "AR"), c.en);
    EXPECT_EQ(repository_status_label(c.status, ""), c.en);
  }
}

RepositoryProduct product(std::string id, std::int32_t order = 0, std::string repo = {}) {
  RepositoryProduct p;
  p.id = std::move(id);
  // Copies the id from the product, since the parameter has already been moved from.
  p.name = p.id;
  p.order = order;
  p.repo_id = std::move(repo);
  return p;
}

std::vector<std::string> product_ids(const std::vector<RepositoryProduct>& list) {
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p.id);
  return ids;
}

TEST(MergeRepositoryProducts, FirstRepositoryKeepsAnIdAndLaterOnesRecordTheConflict) {
  // p is in both repositories. The copy in repo-b has order 0 and would sort first, so its place
  // at the end with order 2 proves that the first repository's copy was kept.
  const std::vector<RepositoryProduct> a = {product("p", 2), product("q", 1)};
  const std::vector<RepositoryProduct> b = {product("p", 0), product("r", 1), product("r", 5)};
  const std::vector<RepositoryProducts> repos = {{"repo-a", a}, {"repo-b", b}};
  const MergeResult result = merge_repository_products(repos, {}, {});

  // Sorted by order, equal orders by id.
  ASSERT_EQ(product_ids(result.products), (std::vector<std::string>{"q", "r", "p"}));
  EXPECT_EQ(result.products[0].repo_id, "repo-a");
  EXPECT_EQ(result.products[1].repo_id, "repo-b");
  EXPECT_EQ(result.products[2].repo_id, "repo-a");
  EXPECT_EQ(result.products[2].order, 2) << "the first repository's copy is kept";
  ASSERT_EQ(result.conflicts.size(), 1u);
  // The brackets name the repository that already holds the id. A repeat inside one repository is
  // recorded against that repository itself, as with the second r.
  EXPECT_EQ(result.conflicts.at("repo-b"), (std::vector<std::string>{"p (repo-a)", "r (repo-b)"}));
}

TEST(MergeRepositoryProducts, KeepsDroppedProductsOnlyWhenAskedTo) {
  std::vector<RepositoryProduct> fresh = {product("live", 1)};
  fresh[0].no_longer_listed = true;  // a stale mark is cleared
  // Four situations: an id no longer listed, one still listed, one that is not asked for, and a
  // second copy of the first under another repository, which must lose to the earlier one.
  const std::vector<RepositoryProduct> previous = {product("gone", 0, "repo-old"), product("live", 9, "repo-a"),
                                                   product("forgotten", 0, "repo-old"),
                                                   product("gone", 3, "repo-other")};
  const std::vector<RepositoryProducts> repos = {{"repo-a", fresh}};

  const MergeResult kept = merge_repository_products(repos, previous, {"gone", "live"});
  // gone has order 0 and live has order 1, so the kept product is sorted in with the others and
  // not appended.
  ASSERT_EQ(product_ids(kept.products), (std::vector<std::string>{"gone", "live"}));
  EXPECT_TRUE(kept.products[0].no_longer_listed);
  EXPECT_EQ(kept.products[0].repo_id, "repo-old");
  EXPECT_FALSE(kept.products[1].no_longer_listed);
  EXPECT_EQ(kept.products[1].order, 1) << "the listed copy wins over the previous one";
  EXPECT_TRUE(kept.conflicts.empty()) << "previous products never make conflicts";

  const MergeResult none = merge_repository_products(repos, previous, {});
  EXPECT_EQ(product_ids(none.products), (std::vector<std::string>{"live"}));
}

TEST(MergeRepositoryProducts, StopsAtFiveHundredAndTwelve) {
  std::vector<RepositoryProduct> a;
  // 511 products leave room for one more. b0 takes place 512, b1 finds the list full, and a0 after
  // it is no longer looked at, so rb records no conflict.
  for (int i = 0; i < 511; ++i) a.push_back(product("a" + std::to_string(i), 0));
  // After the list is full the rest of this repository is passed over, its
  // conflicts included; a later repository still records its own.
  const std::vector<RepositoryProduct> b = {product("b0"), product("b1"), product("a0")};
  const std::vector<RepositoryProduct> c = {product("a1"), product("c0")};
  const std::vector<RepositoryProducts> repos = {{"ra", a}, {"rb", b}, {"rc", c}};
  const std::vector<RepositoryProduct> previous = {product("old", 0, "ro")};
  const MergeResult result = merge_repository_products(repos, previous, {"old"});
  EXPECT_EQ(result.products.size(), 512u);
  const auto ids = product_ids(result.products);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "b0"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "b1"), ids.end());
  // The limit covers kept products too: old was asked for but finds no place.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "old"), ids.end());
  EXPECT_FALSE(result.conflicts.contains("rb"));
  EXPECT_EQ(result.conflicts.at("rc"), (std::vector<std::string>{"a1 (ra)"}));
}

TEST(FilterListedProducts, KeepsListedOnesAndTheGivenIds) {
  std::vector<RepositoryProduct> list = {product("a"), product("b"), product("c")};
  list[1].listed = false;
  list[2].listed = false;
  EXPECT_EQ(product_ids(filter_listed_products(list, {})), (std::vector<std::string>{"a"}));
  // An unlisted product stays when its id is given. The unknown id zz adds nothing.
  EXPECT_EQ(product_ids(filter_listed_products(list, {"c", "zz"})), (std::vector<std::string>{"a", "c"}));
}

TEST(ProductDisplayName, NamesAProductWithoutABuiltInEntry) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The name is trimmed, a leading "Qo" or "qo" is dropped, the first character is raised and the
  // prefix is put in front: "  qovault " becomes "vault", "Vault" and then the full name. A name
  // that already has the prefix and a space is left alone. "Qorvelnotes" has no such space, so it
  // loses only two letters and yields "Rvelnotes".
  const Case cases[] = {
      {"  qovault ", "Qorvel Vault"},
      {"Qorvel Vault", "Qorvel Vault"},
      {"\u3000Qorvel Vault\n", "Qorvel Vault"},
      {"QOvault", "Qorvel QOvault"},     // only "Qo" and "qo" are dropped
      {"QORVEL VAULT", "Qorvel QORVEL VAULT"},
      {"Qorvelnotes", "Qorvel Rvelnotes"},
      {"notes", "Qorvel Notes"},
      {"qo", "Qorvel "},
      {"", "Qorvel "},
      {"qoßtudio", "Qorvel SStudio"},    // full upper case of the first character
      {"qoépure", "Qorvel Épure"},
      {"مكتب", "Qorvel مكتب"},
  };
  for (const auto& c : cases) EXPECT_EQ(product_display_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qo::feed

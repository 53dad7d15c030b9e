/*
 * Feeds JSON text to read_release_response and compares the returned records with expected values.
 * Three outcomes are pinned down: a document refused as a whole, an unusable part that falls back
 * to a default or is left out, and lists thinned by ReleaseReadLimits. Most tests go through
 * read_ok, while those that expect a refusal or pass limits call the reader directly. No test
 * changes shared state, so they can run in any order.
 */
#include "core/release_info.h"

#include <gtest/gtest.h>

#include <string>

namespace qo::core {
namespace {

// A refused document also comes back as a default RawResponse, so EXPECT_TRUE is what tells a
// refusal from a valid empty response. The failure is not fatal and the caller carries on with the
// default value.
RawResponse read_ok(std::string_view doc) {
  auto r = read_release_response(doc);
  EXPECT_TRUE(r.has_value()) << doc;
  return r.value_or(RawResponse{});
}

TEST(ReadReleaseResponse, RefusesWhatIsBrokenAtTheTop) {
  // One bad spot refuses the whole document, even inside a member that is otherwise ignored. In
  // the UTF-8 row, C3 opens a two-byte sequence but 28 cannot continue it. 1e999 exceeds the
  // largest double, about 1.8e308. The last row has one outer bracket plus 127 inner ones, 128
  // levels in all.
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"white space only", " \n\t"},
      {"a string at the top", R"("x")"},
      {"a number at the top", "1"},
      {"null at the top", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", "{} x"},
      {"second document", "{}{}"},
      {"repeated release_info", R"({"release_info":{},"release_info":{}})"},
      {"repeated key even when one value is unusable", R"({"app_renames":1,"app_renames":[]})"},
      {"five top-level elements", "[{},[],[],{},1]"},
      {"trailing comma in the top array", "[{},]"},
      {"unclosed string in an ignored member", R"({"other":"abc})"},
      {"trailing comma in an ignored member", R"({"other":[1,2,]})"},
      {"invalid UTF-8 in a read string", "{\"release_info\":{\"last_fetched\":\"\xC3\x28\"}}"},
      {"number beyond a double", R"({"release_info":{"apps":{"a":{"repo":1e999}}}})"},
      {"nested 128 levels", "[" + std::string(127, '[') + std::string(127, ']') + "]"},
  };
  for (const auto& [name, doc] : cases) EXPECT_FALSE(read_release_response(doc).has_value()) << name;
}

TEST(ReadReleaseResponse, EmptyFormsAndUnusableBlocksGiveTheEmptyResponse) {
  // A known block of the wrong kind becomes its default instead of causing a refusal. The
  // top-level array may be shorter than its four fields, as [] shows. Repeating "other" is
  // accepted, whereas repeating a known top-level key is refused.
  const std::string cases[] = {
      "{}",
      "[]",
      "[{},[],[],{}]",
      " {} \r\n",
      R"({"release_info":5,"app_renames":{},"repo_renames":"x","important_notices":null})",
      R"({"release_info":[{},null,1]})",        // three elements: more than the record has
      R"({"Release_Info":{"apps":{"a":{}}}})",  // keys are case-sensitive
      R"({"other":{"deep":[1,{"x":null}]},"other":2})",
  };
  for (const auto& doc : cases) EXPECT_EQ(read_ok(doc), RawResponse{}) << doc;
  // 127 levels is the most that is read.
  const std::string deepest = "[" + std::string(126, '[') + std::string(126, ']') + "]";
  // One outer bracket plus 126 inner ones makes 127. With the 128-level row among the refused
  // documents, this fixes the boundary from both sides.
  EXPECT_TRUE(read_release_response(deepest).has_value());
}

TEST(ReadReleaseResponse, SizeLimitIsCheckedBeforeParsing) {
  std::string at_limit = "{}";
  // Trailing spaces are valid JSON white space, so padding changes only the size. The limit is
  // inclusive.
  at_limit.resize(MAX_RELEASE_RESPONSE_BYTES, ' ');
  EXPECT_TRUE(read_release_response(at_limit).has_value());
  // The text is still valid JSON with one more space, so only its size can cause the refusal.
  at_limit.push_back(' ');
  EXPECT_FALSE(read_release_response(at_limit).has_value());
}

TEST(ReadReleaseResponse, ReadsAppsAsAnOrderedMapAndLeavesUnreadableOnesOut) {
  const auto r = read_ok(R"({"release_info":{"apps":{
      "beta":{"repo":"org/beta","repo":"org/beta2","latest_release":{"tag":"1.0.0"}},
      "Alpha":[],
      "gamma":null, "delta":"x", "eps":3,
      "zeta":{}, "zeta":7,
      "eta":{"latest_release":"1.0"},
      "theta":{"latest_release":null,"app_last_fetched":"2024-01-01T00:00:00Z"},
      "iota":{"latest_release":{}}
    },"last_fetched":"now"}})");
  const auto& apps = r.release_info.apps;
  std::vector<std::string> names;
  for (const auto& [name, app] : apps) names.push_back(name);
  // The order is by byte value, so the capital in "Alpha" sorts before "beta". Null, string and
  // number values give no app. "zeta" is missing because its later value, 7, replaces the readable
  // {} before it.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "eta", "iota", "theta"}));
  EXPECT_EQ(apps.at("beta").repo, "org/beta2") << "the later of two equal names";
  EXPECT_EQ(apps.at("beta").latest_release->tag, "1.0.0");
  // An empty array is the positional form with no fields given, so the app exists with its
  // defaults.
  EXPECT_EQ(apps.at("Alpha"), RawApp{});
  // An unreadable release is dropped on its own and the app around it stays.
  EXPECT_FALSE(apps.at("eta").latest_release.has_value());
  EXPECT_FALSE(apps.at("theta").latest_release.has_value());
  EXPECT_EQ(apps.at("theta").app_last_fetched, "2024-01-01T00:00:00Z");
  // An empty object counts as a release that is present with default fields, unlike null or a
  // string. The assertion also guards the dereference that follows.
  ASSERT_TRUE(apps.at("iota").latest_release.has_value());
  EXPECT_EQ(*apps.at("iota").latest_release, RawRelease{});
  EXPECT_EQ(r.release_info.last_fetched, "now");

  EXPECT_TRUE(read_ok(R"({"release_info":{"apps":[{"a":{}}]}})").release_info.apps.empty())
      << "an apps array gives no apps";
  // In array form, the first element of release_info is the apps map and the second is
  // last_fetched, which stays unset here.
  const auto one = read_ok(R"({"release_info":[{"solo":{"repo":"org/solo"}}]})");
  ASSERT_EQ(one.release_info.apps.size(), 1u);
  EXPECT_EQ(one.release_info.apps.at("solo").repo, "org/solo");
  EXPECT_FALSE(one.release_info.last_fetched.has_value());
}

TEST(ReadReleaseResponse, AssetsAndCountsTakeDefaultsOfTheirKind) {
  const auto r = read_ok(R"({"release_info":{"apps":{"a":{"latest_release":{
      "tag":"v1","prerelease":"true",
      "assets":[3, {"name":"only-name"}, null, ["file.deb", 10], ["a","b","c","d","e"],
                {"name":"max","size_bytes":18446744073709551615},
                {"name":"over","size_bytes":18446744073709551616},
                {"name":"fraction","size_bytes":10.0},
                {"name":"exponent","size_bytes":1e2},
                {"name":"negative","size_bytes":-1},
                {"name":"digits","size_bytes":"10"},
                {"name":5,"download_url":"https://x/y","sha256":null}]}}}}})");
  const auto& rel = *r.release_info.apps.at("a").latest_release;
  // The string "true" is not converted to a boolean, and neither is the number 1 below.
  EXPECT_FALSE(rel.prerelease);
  // Twelve elements go in and three are dropped: 3, null, and the array of five, which has more
  // elements than an asset has fields.
  ASSERT_EQ(rel.assets.size(), 9u);
  EXPECT_EQ(rel.assets[0], (RawAsset{"only-name", 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(rel.assets[1], (RawAsset{"file.deb", 10, std::nullopt, std::nullopt}));
  EXPECT_EQ(rel.assets[2].size_bytes, UINT64_MAX);
  // Indexes 3 to 7 are "over" to "digits". Even 10.0 and 1e2, which are whole numbers in value,
  // give 0, because only a plain unsigned integer that fits 64 bits is taken.
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(rel.assets[i].size_bytes, 0u) << *rel.assets[i].name;
  // A name of the wrong kind is unset, but the asset itself is kept.
  EXPECT_EQ(rel.assets[8], (RawAsset{std::nullopt, 0, "https://x/y", std::nullopt}));

  EXPECT_FALSE(read_ok(R"({"release_info":{"apps":{"a":{"latest_release":{"prerelease":1}}}}})")
                   .release_info.apps.at("a")
                   .latest_release->prerelease);
  EXPECT_TRUE(read_ok(R"({"release_info":{"apps":{"a":{"latest_release":{"prerelease":true}}}}})")
                  .release_info.apps.at("a")
                  .latest_release->prerelease);
}

TEST(ReadReleaseResponse, RenamesAndNoticesKeepOrderAndDropUnreadableElements) {
  const auto r = read_ok(R"({
    "app_renames":[{"old_name":null,"old_name_lower":"atlas","new_name":"Beacon","new_name_lower":"beacon",
                    "description":"d","renamed_at":5},
                   "not a rename",
                   ["Old","old","New","new","why","2024-01-01"]],
    "repo_renames":[{"old_name":"org/a","new_name":"org/b"}, 1, {"Old_Name":"x"}],
    "important_notices":{"announcements":[{"title":"T","body":"B","maybe_web_link":"https://l","created_at":"c"},
                                          [], "x"],
                         "alerts":[["t","b",null,"when"]]}})");
  ASSERT_EQ(r.app_renames.size(), 2u);
  // The null old_name becomes an empty string because that field is not optional, while the
  // unusable renamed_at becomes nullopt.
  EXPECT_EQ(r.app_renames[0], (RawAppRename{"", "atlas", "Beacon", "beacon", "d", std::nullopt}));
  EXPECT_EQ(r.app_renames[1], (RawAppRename{"Old", "old", "New", "new", "why", "2024-01-01"}));
  ASSERT_EQ(r.repo_renames.size(), 2u);
  EXPECT_EQ(r.repo_renames[0], (RawRepoRename{"org/a", "org/b", std::nullopt}));
  EXPECT_EQ(r.repo_renames[1], RawRepoRename{}) << "an unknown key is ignored, not an error";
  ASSERT_EQ(r.important_notices.announcements.size(), 2u);
  EXPECT_EQ(r.important_notices.announcements[0], (RawNotice{"T", "B", "https://l", "c"}));
  EXPECT_EQ(r.important_notices.announcements[1], RawNotice{});
  ASSERT_EQ(r.important_notices.alerts.size(), 1u);
  EXPECT_EQ(r.important_notices.alerts[0], (RawNotice{"t", "b", std::nullopt, "when"}));
}

TEST(ReadReleaseResponse, TopLevelArrayFillsFieldsInOrder) {
  // The positions are release_info, app_renames, repo_renames and important_notices. With three
  // elements given, the notices keep their default.
  const auto r = read_ok(R"([{"apps":{"a":{}}}, [{"old_name_lower":"x"}], [{"old_name":"org/a"}]])");
  EXPECT_EQ(r.release_info.apps.size(), 1u);
  ASSERT_EQ(r.app_renames.size(), 1u);
  EXPECT_EQ(r.app_renames[0].old_name_lower, "x");
  ASSERT_EQ(r.repo_renames.size(), 1u);
  EXPECT_EQ(r.important_notices, RawNotices{});
}

}  // namespace
}  // namespace qo::core

namespace qo::core {
namespace {

// These four predicates are passed as the keep_ members of the limits. An element that fails its
// predicate is left out and does not use up the list's maximum.
bool named(const RawAsset& a) { return a.name.has_value(); }
bool titled(const RawNotice& n) { return !n.title.empty(); }
bool lowered(const RawAppRename& r) { return !r.old_name_lower.empty(); }
bool to_b(const RawRepoRename& r) { return r.new_name == "b"; }

TEST(ReadReleaseResponse, CollectsNoMoreListElementsThanItsLimitsKeep) {
  std::string assets;
  // Each round adds an unnamed asset and then a named one, giving 20 readable elements. The
  // closing 1e300 is a valid number but not an asset, and it also saves the list from ending in a
  // comma.
  for (int i = 0; i < 10; ++i) assets += R"([],{"name":"a)" + std::to_string(i) + R"("},)";
  const std::string doc = R"({"release_info":{"apps":{"x":{"latest_release":{"assets":[)" + assets +
                          R"(1e300]}}}},"important_notices":{"announcements":[{},{"title":"1"},{"title":"2"},{"title":"3"}],)"
                          R"("alerts":[{"title":"a"},{}]},"app_renames":[{},{"old_name_lower":"o"}],)"
                          R"("repo_renames":[["a","b"],["a","c"]]})";
  const ReleaseReadLimits limits{.max_assets = 3,
                                 .max_announcements = 2,
                                 .max_alerts = 5,
                                 .keep_asset = named,
                                 .keep_notice = titled,
                                 .keep_app_rename = lowered,
                                 .keep_repo_rename = to_b};
  auto r = read_release_response(doc, limits);
  ASSERT_TRUE(r.has_value());
  const auto& kept = r->release_info.apps.at("x").latest_release->assets;
  ASSERT_EQ(kept.size(), 3u);
  // The kept assets are a0, a1 and a2. Had the limit been applied before the predicate, the first
  // three elements would be [], a0 and [], leaving one asset.
  EXPECT_EQ(kept[2].name, "a2");
  ASSERT_EQ(r->important_notices.announcements.size(), 2u);
  EXPECT_EQ(r->important_notices.announcements[1].title, "2");
  EXPECT_EQ(r->important_notices.alerts.size(), 1u);
  ASSERT_EQ(r->app_renames.size(), 1u);
  EXPECT_EQ(r->app_renames[0].old_name_lower, "o");
  ASSERT_EQ(r->repo_renames.size(), 1u);
  // Without limits every readable element is kept.
  auto all = read_release_response(doc);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->release_info.apps.at("x").latest_release->assets.size(), 20u);
  EXPECT_EQ(all->important_notices.announcements.size(), 4u);
  // Past the limit the list is still read for syntax and range.
  std::string broken = doc;
  // The replaced number stands far behind the third kept asset, so the refusal shows that reading
  // goes on after the list is full.
  broken.replace(broken.find("1e300"), 5, "1e999");
  EXPECT_FALSE(read_release_response(broken, limits).has_value());
}

TEST(ReadReleaseResponse, AnIgnoredTopLevelMemberIsCheckedForSyntaxOnly) {
  // The same number is accepted in an ignored top-level member but refused inside release_info,
  // where unknown members are range-checked too.
  EXPECT_TRUE(read_release_response(R"({"other":[1e999],"release_info":{}})").has_value());
  EXPECT_FALSE(read_release_response(R"({"release_info":{"other":[1e999]}})").has_value());
  using namespace std::string_literals;
  // The s suffix keeps the NUL byte in the string. As a plain literal the text would end at "{}"
  // and be accepted.
  EXPECT_FALSE(read_release_response("{}\0"s).has_value());
  EXPECT_FALSE(read_release_response("{\"other\":\"\0\"}"s).has_value());
}

}  // namespace
}  // namespace qo::core

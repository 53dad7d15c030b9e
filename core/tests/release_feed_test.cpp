/*
 * Checks the path from a release feed document to the release offered for one product. Conversion
 * turns JSON into a ReleaseFeed, dropping unusable entries and applying limits; the lookup then
 * matches a product to its entry, follows repository renames, checks the entry's age and filters
 * page and asset addresses. Most tests feed JSON through the conversion, so they exercise both
 * stages together, while some build or alter a feed directly to reach the second stage alone. Two
 * outcomes of the lookup must be kept apart: an empty optional means the feed cannot answer, and
 * NoRelease means it knows the app but has nothing to offer.
 */
#include "core/release_feed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "core/release_links.h"

namespace qo::core {
namespace {

// Must name the same instant as kStampText, since tests write the text into a document and expect
// this number back.
constexpr std::int64_t kStamp = 1709634030;  // 2024-03-05T10:20:30Z
constexpr const char* kStampText = "2024-03-05T10:20:30Z";

// A failed conversion is reported here but does not stop the test; the caller goes on with an
// empty feed instead of dereferencing an empty optional.
ReleaseFeed convert_ok(std::string_view doc) {
  auto feed = convert_release_feed(doc);
  EXPECT_TRUE(feed.has_value()) << doc;
  return feed.value_or(ReleaseFeed{});
}

// Returns the text as a complete JSON string, so place it in a document without adding quotes. It
// lets tests use line breaks and other characters that need escaping.
std::string json_text(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

// Each argument must be a complete JSON array. The renames come last in the parameter list but
// first in the document.
std::string notices_doc(std::string_view announcements, std::string_view alerts = "[]",
                        std::string_view app_renames = "[]") {
  return fmt::format(R"({{"app_renames":{},"important_notices":{{"announcements":{},"alerts":{}}}}})", app_renames,
                     announcements, alerts);
}

TEST(ConvertReleaseFeed, UnreadableDocumentGivesNoFeed) {
  EXPECT_FALSE(convert_release_feed("").has_value());
  // A repeated "release_info" makes the whole document unreadable. Repeated app names inside
  // "apps" are accepted, which the test of the 512 name limit depends on.
  EXPECT_FALSE(convert_release_feed(R"({"release_info":{},"release_info":{}})").has_value());
  EXPECT_FALSE(convert_release_feed("\xEF\xBB\xBF{}").has_value());
  // An empty object is still a readable document and gives a feed equal to a default one.
  const auto empty = convert_ok("{}");
  EXPECT_EQ(empty, ReleaseFeed{});
}

TEST(ConvertReleaseFeed, KeysAppsInLowerCaseAndKeepsTheLastOfEqualKeys) {
  const auto feed = convert_ok(fmt::format(R"({{"release_info":{{"last_fetched":"{0}","apps":{{
      "App":{{"repo":"org/upper","app_last_fetched":"{0}"}},
      "app":{{"repo":"org/lower","latest_release":{{"tag":"1.0.0","name":"One","published_at":"{0}",
              "html_url":"https://h/","notes_markdown":"n","prerelease":true}}}},
      "ÉCLAIR":{{"repo":"/x"}},
      "empty-tag":{{"repo":"a/b/c","latest_release":{{"tag":""}}}},
      "long-tag":{{"repo":"nodash","latest_release":{{"tag":"{1}"}}}},
      "no-tag":{{"latest_release":{{"name":"x"}}}},
      "max-tag":{{"latest_release":{{"tag":"{2}"}}}}
    }}}}}})",
                                           kStampText, std::string(65, '1'), std::string(64, '1')));
  EXPECT_EQ(feed.last_fetched, kStamp);
  std::vector<std::string> keys;
  for (const auto& [k, v] : feed.apps) keys.push_back(k);
  // The map sorts by bytes, so "éclair" comes last: its first UTF-8 byte is above all ASCII
  // letters. The key also shows that lower-casing reaches beyond ASCII.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "empty-tag", "long-tag", "max-tag", "no-tag", "éclair"}));

  const FeedApp& app = feed.apps.at("app");
  EXPECT_EQ(app.repo, "org/lower") << "the data of app, which sorts after App";
  // Only "App" carried a fetch time. Its absence shows that the later entry replaces the earlier
  // one as a whole and that the two are not merged.
  EXPECT_FALSE(app.fetched_at.has_value());
  ASSERT_TRUE(app.latest.has_value());
  EXPECT_EQ(*app.latest, (FeedRelease{kStamp, "1.0.0", "One", "https://h/", "n", {}, true}));

  EXPECT_EQ(feed.apps.at("éclair").repo, "/x") << "one slash, even first";
  // A repository needs exactly one slash: "a/b/c" has two and "nodash" has none. Only the
  // repository field is dropped, and the app itself stays in the feed.
  EXPECT_FALSE(feed.apps.at("empty-tag").repo.has_value());
  EXPECT_FALSE(feed.apps.at("long-tag").repo.has_value());
  for (const char* k : {"empty-tag", "long-tag", "no-tag"}) EXPECT_FALSE(feed.apps.at(k).latest.has_value()) << k;
  // 64 bytes is the longest tag kept. The conversion does not ask whether a tag reads as a
  // version, as 64 digits without a dot do not; that is decided in the lookup.
  EXPECT_TRUE(feed.apps.at("max-tag").latest.has_value());
}

TEST(ConvertReleaseFeed, KeepsAtMost300AssetsWithANameAndAnAddress) {
  // These two assets lack an address or a name. They come first to show that dropped assets use up
  // no places: of a0 to a300, the first 300 are kept and a300 is left out.
  std::string assets = R"({"name":"no-url"},{"download_url":"https://no-name"})";
  for (int i = 0; i < 301; ++i) assets += fmt::format(R"(,{{"name":"a{}","download_url":"https://d/{}"}})", i, i);
  const auto feed = convert_ok(
      fmt::format(R"({{"release_info":{{"apps":{{"a":{{"latest_release":{{"tag":"1","assets":[{}]}}}}}}}}}})", assets));
  const auto& kept = feed.apps.at("a").latest->assets;
  ASSERT_EQ(kept.size(), MAX_FEED_ASSETS);
  EXPECT_EQ(*kept.front().name, "a0");
  EXPECT_EQ(*kept.back().name, "a299");
}

TEST(ConvertReleaseFeed, KeepsTheFirst512AppNamesInDocumentOrder) {
  // Written from app-599 down, so document order is not the map's order.
  std::string apps;
  // Each entry ends with a comma, so the text appended after the loop must supply the last entry.
  for (int i = 599; i >= 0; --i) apps += fmt::format(R"("app-{:03}":{{"repo":"org/first"}},)", i);
  // A kept name may still change or go, and a place it leaves is taken by
  // the next new name; the names after it stay out.
  apps += R"("app-599":{"repo":"org/later"},"app-598":5,"app-000":{"repo":"org/later"},"app-001":{})";
  const auto feed = convert_ok(fmt::format(R"({{"release_info":{{"apps":{{{}}}}}}})", apps));
  ASSERT_EQ(MAX_FEED_APPS, 512u);
  EXPECT_EQ(feed.apps.size(), MAX_FEED_APPS);
  EXPECT_EQ(feed.apps.at("app-599").repo, "org/later");
  EXPECT_FALSE(feed.apps.contains("app-598"));
  // Counting down from 599, the 512th name is 599 - 511 = 88, so app-088 just gets in and app-087
  // finds the map full.
  EXPECT_TRUE(feed.apps.contains("app-088"));
  EXPECT_FALSE(feed.apps.contains("app-087"));
  EXPECT_EQ(feed.apps.at("app-000").repo, "org/later");
  // The value 5 is not an object, so app-598 leaves and the count falls to 511. The app-000 at the
  // end takes that place, and app-001 then meets a full map again.
  EXPECT_FALSE(feed.apps.contains("app-001"));
}

TEST(ConvertReleaseFeed, KeepsTheFirst512AppRenamesAndTheirNotices) {
  // Has no old key, so it is dropped before counting. The 520 valid renames that follow fill the
  // 512 places with o0 to o511.
  std::string renames = R"({"old_name_lower":"","new_name_lower":"dropped"})";
  for (int i = 0; i < 520; ++i) renames += fmt::format(R"(,{{"old_name_lower":"o{0}","new_name_lower":"n{0}"}})", i);
  const auto feed = convert_ok(notices_doc(R"([{"title":"A"}])", "[]", "[" + renames + "]"));
  ASSERT_EQ(MAX_FEED_APP_RENAMES, 512u);
  ASSERT_EQ(feed.app_renames.size(), MAX_FEED_APP_RENAMES) << "the dropped rename does not count";
  EXPECT_EQ(feed.app_renames.front().old_key, "o0");
  EXPECT_EQ(feed.app_renames.back().old_key, "o511");
  // One announcement plus a notice for each kept rename gives 513. Rename notices are therefore
  // not held to MAX_FEED_NOTICES.
  ASSERT_EQ(feed.announcements.size(), 1 + MAX_FEED_APP_RENAMES);
  EXPECT_EQ(feed.announcements.back().key, "rename:o511:n511");
}

TEST(ConvertReleaseFeed, LimitsNoticesAndAppendsOneNoticePerAppRename) {
  std::string announcements, alerts;
  for (int i = 1; i <= 25; ++i) {
    // Notices 2 and 3 have only white space in both title and body and are dropped without using a
    // place. The other announcements have an empty body, so a title alone is enough.
    const bool blank = i == 2 || i == 3;
    announcements += fmt::format(R"({}{{"title":{},"body":{}}})", i > 1 ? "," : "",
                                 json_text(blank ? " \n" : fmt::format("A{}", i)), json_text(blank ? "\u3000" : ""));
    alerts += fmt::format(R"({}{{"title":"L{}"}})", i > 1 ? "," : "", i);
  }
  const auto feed = convert_ok(
      notices_doc("[" + announcements + "]", "[" + alerts + "]",
                  R"([{"old_name":"Atlas","old_name_lower":"atlas","new_name":"Beacon","new_name_lower":"beacon",
           "description":"moved","renamed_at":"2024-03-05T10:20:30Z"},
          {"old_name_lower":"x","new_name_lower":"y"}])"));
  // 20 announcements are kept, A1 and A4 to A22, and the two rename notices follow them, making
  // 22.
  ASSERT_EQ(feed.announcements.size(), 22u);
  EXPECT_EQ(feed.announcements[0].title, "A1");
  EXPECT_EQ(feed.announcements[1].title, "A4");
  EXPECT_EQ(feed.announcements[19].title, "A22");
  // The key is built from the lower-case forms and the title from the display names. The rename's
  // description becomes the body and its date the creation time.
  EXPECT_EQ(feed.announcements[20],
            (FeedNotice{kStamp, "rename:atlas:beacon", "Atlas is now Beacon", "moved", std::nullopt}));
  // With no display names given, the title falls back to the lower-case forms.
  EXPECT_EQ(feed.announcements[21].title, "x is now y");
  ASSERT_EQ(feed.alerts.size(), MAX_FEED_NOTICES);
  EXPECT_EQ(feed.alerts.back().title, "L20");
}

TEST(ConvertReleaseFeed, AppRenamesShowShortenedNamesAndLowerCaseKeys) {
  const std::string long_name(100, 'n');
  const auto feed = convert_ok(fmt::format(
      R"({{"app_renames":[
        {{"old_name":"","old_name_lower":"atlas-app","new_name":"","new_name_lower":"Beacon-App"}},
        {{"old_name":"{0}","old_name_lower":"old","new_name":"New","new_name_lower":"{0}","description":"{1}"}},
        {{"old_name":"Gone","old_name_lower":"gone","new_name":"Nothing","new_name_lower":""}},
        {{"old_name":"Gone","old_name_lower":"","new_name":"Nothing","new_name_lower":"n"}},
        {{"old_name":"ÀB","old_name_lower":"ÀB","new_name":"C","new_name_lower":"c","renamed_at":"bad"}}
      ]}})",
      long_name, std::string(4001, 'd')));
  // The two "Gone" entries are dropped because each lacks one lower-case form. A display name does
  // not stand in for a missing key, though a key does stand in for a missing display name.
  ASSERT_EQ(feed.app_renames.size(), 3u);
  EXPECT_EQ(feed.app_renames[0].old_name, "atlas-app");
  EXPECT_EQ(feed.app_renames[0].new_name, "Beacon-App");
  EXPECT_EQ(feed.app_renames[0].new_key, "beacon-app");
  // Shortening keeps 80 characters and adds an ellipsis, so the result is longer than the limit by
  // that one character. The description does the same at 4000.
  EXPECT_EQ(feed.app_renames[1].old_name, std::string(80, 'n') + "\u2026");
  EXPECT_EQ(feed.app_renames[1].new_name, "New");
  EXPECT_EQ(feed.app_renames[1].new_key, long_name) << "a lower form is never shortened";
  EXPECT_EQ(feed.app_renames[1].description, std::string(4000, 'd') + "\u2026");
  // Keys are lower-cased again during conversion, even when the document calls them lower-case
  // already.
  EXPECT_EQ(feed.app_renames[2].old_key, "àb");
  // An unreadable date costs the rename only its date.
  EXPECT_FALSE(feed.app_renames[2].renamed_at.has_value());
  EXPECT_EQ(feed.announcements.size(), 3u) << "dropped renames add no notice";
  EXPECT_EQ(feed.announcements[0].title, "atlas-app is now Beacon-App");
}

TEST(ConvertReleaseFeed, KeepsOnlyRepositoryRenamesWithinTheOrganisation) {
  const std::string org(CODE_HOST_ORGANISATION);
  const auto feed = convert_ok(fmt::format(R"({{"repo_renames":[
      {{"old_name":"{0}/a","new_name":"{0}/b","renamed_at":"{1}"}},
      {{"old_name":"{0}/a/x","new_name":"{0}/b"}},
      {{"old_name":"other/a","new_name":"{0}/b"}},
      {{"old_name":"{0}/","new_name":"{0}/b"}},
      {{"old_name":"{0}/a","new_name":"{0}/b c"}}]}})",
                                           org, kStampText));
  // Only the first rename survives. The others fail on, in turn, an extra path segment, another
  // organisation, an empty repository name and a blank in the new name.
  ASSERT_EQ(feed.repo_renames.size(), 1u);
  EXPECT_EQ(feed.repo_renames[0], (RepoRename{kStamp, org + "/a", org + "/b"}));
}

TEST(ConvertNotice, TrimsKeysAndFiltersLinks) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> kept;
  };
  const std::string long_link = "https://" + std::string(1992, 'x');  // 2000 bytes
  const Case cases[] = {
      {"https://qorvel.com/n", "https://qorvel.com/n"},
      {"http://", "http://"},
      {long_link, long_link},
      {long_link + "x", std::nullopt},
      {"ftp://qorvel.com/", std::nullopt},
      {"HTTPS://qorvel.com/", std::nullopt},
      {"https://qorvel.com/a b", std::nullopt},
      {"https://qorvel.com/a\u2003b", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto n = convert_notice(RawNotice{"Title", "", c.link, std::nullopt}, "alert");
    // A refused link is removed from the notice, but the notice itself stays.
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->link, c.kept) << c.link.value_or("(none)");
  }

  const auto plain = convert_notice(RawNotice{"  Title\n", "", std::nullopt, std::nullopt}, "alert");
  // The key joins the kind, the date text and the trimmed title with colons. A missing date leaves
  // its place empty, hence the two colons in a row.
  EXPECT_EQ(plain->key, "alert::Title");
  const std::string long_title(250, 't');
  const auto full = convert_notice(RawNotice{long_title, " body ", std::nullopt, kStampText}, "announcement");
  // The key uses the full 250 characters while the shown title is cut to 200. Two notices whose
  // titles differ only after the cut thus keep different keys.
  EXPECT_EQ(full->key, fmt::format("announcement:{}:{}", kStampText, long_title)) << "the whole title";
  EXPECT_EQ(full->title, std::string(200, 't') + "\u2026");
  EXPECT_EQ(full->body, "body");
  EXPECT_EQ(full->created_at, kStamp);
  // Either a title or a body is enough. Only a notice where both are blank is refused.
  EXPECT_TRUE(convert_notice(RawNotice{"", "b", std::nullopt, std::nullopt}, "alert").has_value());
  EXPECT_FALSE(convert_notice(RawNotice{" \t", "\u00a0", std::nullopt, std::nullopt}, "alert").has_value());
}

TEST(IsOwnRepositoryName, NeedsTheOrganisationAndOneRepository) {
  const std::string org(CODE_HOST_ORGANISATION);
  std::string upper = org;
  // The cast to unsigned char is required, because std::toupper is undefined for negative char
  // values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The organisation compares without ASCII case and must be followed directly by the slash, so a
  // longer name that merely starts with it fails. Dots are refused only when they make up the
  // whole segment, "." or "..", so ".app" and "a..b" pass.
  const std::pair<std::string, bool> cases[] = {
      {org + "/app", true},     {upper + "/App_1.x-y", true}, {org + "/", false},     {org, false},
      {org + "/a/b", false},    {"other/app", false},         {org + "x/app", false}, {org + "/a b", false},
      {org + "/\u00e9", false}, {"/" + org, false},
      // The repository part is a path segment of every release address.
      {org + "/..", false},     {org + "/.", false},          {org + "/.app", true},  {org + "/a..b", true},
  };
  for (const auto& [name, own] : cases) EXPECT_EQ(is_own_repository_name(name), own) << name;
}

// The product refers to the caller's characters, so both arguments must outlive it; a temporary
// string passed as slug would dangle. The remaining fields are value-initialised.
ProfileProduct product_with_slug(std::string_view id, std::string_view slug) {
  ProfileProduct p{};
  p.id = id;
  p.repo_slug = slug;
  return p;
}

TEST(ResolveRepoRename, FollowsAtMostEightRenames) {
  const std::string org(CODE_HOST_ORGANISATION);
  // Fills the renames directly, without the conversion and its filter. The organisation is added
  // to both names, so the callers give only repository names.
  auto feed_with = [&](std::vector<std::pair<std::string, std::string>> renames) {
    ReleaseFeed feed;
    for (auto& [from, to] : renames) feed.repo_renames.push_back({std::nullopt, org + "/" + from, org + "/" + to});
    return feed;
  };
  const std::string a_slug = org + "/a";  // the product only views its texts
  const auto a = product_with_slug("p", a_slug);
  EXPECT_EQ(resolve_repo_rename(feed_with({{"a", "b"}, {"b", "a"}}), a), org + "/a") << "a loop stops after 8";
  // Eight steps in a cycle of three end at 8 mod 3 = 2, which is c. The loop of two above would
  // end on a after any even number of steps, so this case pins the limit down further.
  EXPECT_EQ(resolve_repo_rename(feed_with({{"a", "b"}, {"b", "c"}, {"c", "a"}}), a), org + "/c");
  std::vector<std::pair<std::string, std::string>> chain;
  // Ten renames, a to b up to j to k. Eight steps from a lead to i.
  for (char c = 'a'; c < 'k'; ++c) chain.push_back({std::string(1, c), std::string(1, static_cast<char>(c + 1))});
  EXPECT_EQ(resolve_repo_rename(feed_with(chain), a), org + "/i") << "ten renames, eight followed";
  // Differs from org/a only in case, both in the organisation's first letter and in the repository
  // name.
  std::string upper_a = org + "/A";
  upper_a[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_a[0])));
  ReleaseFeed onto_itself;
  onto_itself.repo_renames.push_back({std::nullopt, org + "/a", upper_a});
  // Would match org/a without case, so reaching org/z would mean that the chain had gone on past
  // the rename onto itself.
  onto_itself.repo_renames.push_back({std::nullopt, org + "/A", org + "/z"});
  EXPECT_EQ(resolve_repo_rename(onto_itself, a), org + "/a") << "a rename onto the same name ends the chain";
  EXPECT_EQ(resolve_repo_rename(feed_with({{"x", "y"}}), a), org + "/a");
  // The first matching rename wins, compared without ASCII case.
  EXPECT_EQ(resolve_repo_rename(feed_with({{"A", "first"}, {"a", "second"}}), a), org + "/first");
}

// Shared set-up for the lookup tests: one product inside the organisation, and helpers that wrap
// an app entry in a feed document. Tests vary the entry and the time, and they keep the product
// unless its id or slug is the point of the test.
class LatestReleaseForApp : public ::testing::Test {
 protected:
  std::string org = std::string(CODE_HOST_ORGANISATION);
  std::string slug = org + "/app";
  // Refers to the characters of slug, so slug must be declared before it and must not be changed
  // while the product is in use.
  ProfileProduct product = product_with_slug("app", slug);

  // Stores the entry as "App" while the product id is "app", so every lookup through this helper
  // also relies on the lower-cased keys.
  ReleaseFeed feed_of(std::string_view app_json) {
    return convert_ok(fmt::format(R"({{"release_info":{{"apps":{{"App":{}}}}}}})", app_json));
  }
  // extra is inserted as it is and must start with its own comma. An empty release leaves out the
  // whole "latest_release" key. The fetch time is always kStamp, so tests choose the age through
  // the time they pass to the lookup.
  std::string app_json(std::string_view extra, std::string_view release) {
    return fmt::format(R"({{"app_last_fetched":"{}"{}{}{}}})", kStampText, extra,
                       release.empty() ? "" : ",\"latest_release\":", release);
  }
};

TEST_F(LatestReleaseForApp, AcceptsEntriesUpToADayOldUnlessAMirrorServedThem) {
  auto feed = feed_of(app_json("", R"({"tag":"v1.2"})"));
  // 86400 seconds is one day. The limit itself is still accepted, and one second more is refused.
  EXPECT_TRUE(latest_release_for_app(feed, product, kStamp + 86400).has_value());
  EXPECT_FALSE(latest_release_for_app(feed, product, kStamp + 86401).has_value());
  // Subtracting kStamp from INT64_MIN would overflow a signed integer. With a saturated result the
  // age is far below zero, and an entry fetched later than the given time counts as fresh.
  EXPECT_TRUE(latest_release_for_app(feed, product, INT64_MIN).has_value()) << "the age saturates";
  // Setting a mirror lifts the age limit altogether, up to the largest possible time.
  feed.mirror_base = "https://mirror.example/";
  EXPECT_TRUE(latest_release_for_app(feed, product, kStamp + 86401).has_value());
  EXPECT_TRUE(latest_release_for_app(feed, product, INT64_MAX).has_value());
}

TEST_F(LatestReleaseForApp, RefusesUnknownStaleForeignOrUnversionedEntries) {
  // Ten seconds after the fetch, so a refusal below cannot come from an entry that is too old.
  const auto at = kStamp + 10;
  EXPECT_FALSE(
      latest_release_for_app(feed_of(app_json("", R"({"tag":"1.0.0"})")), product_with_slug("other", slug), at));
  // Written without app_json, because that helper always adds a fetch time.
  EXPECT_FALSE(latest_release_for_app(feed_of(R"({"latest_release":{"tag":"1.0.0"}})"), product, at))
      << "no fetch time";
  EXPECT_FALSE(latest_release_for_app(feed_of(app_json(R"(,"repo":"other/app")", R"({"tag":"1.0.0"})")), product, at));
  // This tag has permitted characters and survives the conversion, but it does not read as a
  // version. The lookup then gives an empty optional and not NoRelease.
  EXPECT_FALSE(latest_release_for_app(feed_of(app_json("", R"({"tag":"release-7"})")), product, at));
  // Replaces the first letter with a capital Q, which works only while the organisation's name
  // starts with q.
  const auto repo_upper = fmt::format(R"(,"repo":"{}")", std::string("Q") + slug.substr(1));
  EXPECT_TRUE(latest_release_for_app(feed_of(app_json(repo_upper, R"({"tag":"1.0.0"})")), product, at))
      << "the repository compares without ASCII case";
}

TEST_F(LatestReleaseForApp, AnswersNoReleaseForAKnownAppWithoutOne) {
  const auto at = kStamp;
  // Three ways to have no release: no "latest_release" at all, an empty tag and a missing tag.
  // Each one still counts as an answer about a known app.
  for (const char* release : {"", R"({"tag":""})", R"({"name":"x"})"}) {
    const auto answer = latest_release_for_app(feed_of(app_json("", release)), product, at);
    ASSERT_TRUE(answer.has_value()) << release;
    EXPECT_TRUE(std::holds_alternative<NoRelease>(*answer)) << release;
  }
}

TEST_F(LatestReleaseForApp, RefusesTagsThatAreNotOneSegmentOfTheRightAlphabet) {
  // Each of these would become a path in the page link and the asset folder;
  // the first reads as the version 1.0.0-rc1.
  for (const char* tag : {"1.0.0~rc1-/../../../x", "..", ".", "1.0/x", "1.0 x", "1.0%2f", "1.0?x", "1.0#x"}) {
    SCOPED_TRACE(tag);
    const auto feed = feed_of(app_json("", fmt::format(R"({{"tag":{}}})", json_text(tag))));
    // The tag is already refused during conversion, so the lookup sees an app without a release
    // and answers NoRelease.
    EXPECT_FALSE(feed.apps.at("app").latest.has_value());
    const auto answer = latest_release_for_app(feed, product, kStamp);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<NoRelease>(*answer));
  }
  const auto answer = latest_release_for_app(feed_of(app_json("", R"({"tag":"v1.2.3-rc.1+b.7"})")), product, kStamp);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<Release>(*answer));
  // The tag goes into the address unchanged, with its "v" and its plus sign.
  EXPECT_EQ(std::get<Release>(*answer).html_url, fmt::format("{}{}/releases/tag/v1.2.3-rc.1+b.7", kCodeHostBase, slug));
}

TEST_F(LatestReleaseForApp, KeepsOnlyAPageAddressThatStaysUnderTheReleasePages) {
  const std::string pages = fmt::format("{}{}/releases/", kCodeHostBase, slug);
  // The fallback address uses the tag as written, 1.0, and not the completed version 1.0.0.
  const std::string built = pages + "tag/1.0";
  // All but the last of these addresses start with the release pages, so comparing the prefix is
  // not enough. Dot segments lead back out of that folder, and %2e counts as a dot in either case,
  // even when mixed with a plain one as in ".%2e".
  const std::pair<std::string, std::string> cases[] = {
      {pages + "tag/custom", pages + "tag/custom"},
      {pages + "tag/../../../../attacker/tool/releases/tag/1.0", built},
      {pages + "tag/%2e%2e/%2e%2e/%2E%2E/%2e%2e/attacker/tool", built},
      {pages + "./tag/1.0", built},
      {pages + ".%2e/other/releases/tag/1.0", built},
      {"https://elsewhere.example/", built},
  };
  for (const auto& [given, expected] : cases) {
    const auto answer = latest_release_for_app(
        feed_of(app_json("", fmt::format(R"({{"tag":"1.0","html_url":{}}})", json_text(given)))), product, kStamp);
    ASSERT_TRUE(answer.has_value()) << given;
    EXPECT_EQ(std::get<Release>(*answer).html_url, expected) << given;
  }
}

TEST_F(LatestReleaseForApp, BuildsTheReleaseForTheInstallPipeline) {
  const std::string download = release_download_base(slug);
  // Given in capitals; the asset is expected to carry the digest in lower case.
  const std::string digest(64, 'A');
  // Of the four assets only the first is kept. "../evil" has an acceptable address but a name that
  // contains a path, other.deb lies on another host, and the address of query.deb carries a query.
  const auto feed = feed_of(app_json(
      fmt::format(R"(,"repo":"{}")", slug),
      fmt::format(R"({{
      "tag":"v2.1","name":"{}","published_at":"{}","html_url":"https://elsewhere/","prerelease":true,
      "notes_markdown":"{}",
      "assets":[{{"name":"app-2.1.0-linux-x86_64.deb","download_url":"{}v2.1/app.deb","size_bytes":5,"sha256":"{}"}},
                {{"name":"../evil","download_url":"{}v2.1/evil"}},
                {{"name":"other.deb","download_url":"https://other.example/other.deb"}},
                {{"name":"query.deb","download_url":"{}v2.1/q.deb?x=1"}}]}})",
                  std::string(130, 'r'), kStampText, std::string(70000, 'm'), download, digest, download, download)));
  const auto answer = latest_release_for_app(feed, product, kStamp);
  ASSERT_TRUE(answer.has_value());
  const Release& r = std::get<Release>(*answer);
  EXPECT_EQ(r.tag, "v2.1");
  // The missing third number is filled in for the version, while the tag above stays "v2.1"
  // because the addresses are built from it.
  EXPECT_EQ(r.version, parse_strict_version("2.1.0"));
  EXPECT_EQ(r.published_at, kStamp);
  EXPECT_TRUE(r.prerelease);
  EXPECT_EQ(r.name, std::string(120, 'r') + "\u2026");
  EXPECT_EQ(r.html_url, fmt::format("{}{}/releases/tag/v2.1", kCodeHostBase, slug));
  // Notes are cut at 65536 characters, and the ellipsis comes on top of that.
  EXPECT_EQ(r.notes, std::string(65536, 'm') + "\u2026");
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_EQ(r.assets[0], (Asset{"app-2.1.0-linux-x86_64.deb", 5, download + "v2.1/app.deb", std::string(64, 'a')}));

  // A page under the slug's release pages is kept; an empty name shows the tag.
  const std::string page = fmt::format("{}{}/releases/tag/custom", kCodeHostBase, slug);
  const auto kept = latest_release_for_app(
      feed_of(app_json("", fmt::format(R"({{"tag":"1.0","html_url":"{}"}})", page))), product, kStamp);
  EXPECT_EQ(std::get<Release>(*kept).html_url, page);
  EXPECT_EQ(std::get<Release>(*kept).name, "1.0");
}

TEST_F(LatestReleaseForApp, FollowsRenamesAndTheMirror) {
  const std::string renamed = org + "/app-next";
  // The product still has the old slug, while the entry names the new one. The lookup succeeds
  // only if the rename is applied before the repositories are compared.
  auto feed = convert_ok(fmt::format(R"({{"repo_renames":[{{"old_name":"{}","new_name":"{}"}}],
      "release_info":{{"apps":{{"app":{{"repo":"{}","app_last_fetched":"{}","latest_release":{{"tag":"1.0.0","assets":[
        {{"name":"a.deb","download_url":"{}1.0.0/a.deb"}},
        {{"name":"b.deb","download_url":"{}1.0.0/b.deb"}},
        {{"name":"c.deb","download_url":"https://mirror.example/files/c.deb"}},
        {{"name":"d.deb","download_url":"https://mirror.example/files/../d.deb"}},
        {{"name":"e.deb","download_url":"https://mirror.example.evil/e.deb"}},
        {{"name":"f.deb","download_url":"https://mirror.example/files/%2e%2e/%2e%2e/f.deb"}},
        {{"name":"g.deb","download_url":"{}1.0.0/../../../../other/tool/releases/download/1.0.0/g.deb"}}]}}}}}}}}}})",
                                     slug, renamed, renamed, kStampText, release_download_base(slug),
                                     release_download_base(renamed), release_download_base(renamed)));
  feed.mirror_base = "https://mirror.example";
  const auto answer = latest_release_for_app(feed, product, kStamp);
  ASSERT_TRUE(answer.has_value());
  std::vector<std::string> names;
  for (const auto& a : std::get<Release>(*answer).assets) names.push_back(a.name);
  // a.deb lies under the old slug, which no longer counts after the rename. d.deb, f.deb and g.deb
  // start with a permitted base but contain dot segments, plain or encoded.
  EXPECT_EQ(names, (std::vector<std::string>{"b.deb", "c.deb"}));
}

TEST_F(LatestReleaseForApp, ARenameOntoADotSegmentIsNotFollowed) {
  // Followed, the slug org/.. would put the page and the assets outside the org.
  const auto feed = convert_ok(fmt::format(R"({{"repo_renames":[{{"old_name":"{}","new_name":"{}/.."}}],
      "release_info":{{"apps":{{"app":{{"app_last_fetched":"{}","latest_release":{{"tag":"1.0.0"}}}}}}}}}})",
                                           slug, org, kStampText));
  // The conversion drops the rename, so the lookup below keeps the original slug. The entry names
  // no repository and therefore cannot conflict with it.
  EXPECT_TRUE(feed.repo_renames.empty());
  const auto answer = latest_release_for_app(feed, product, kStamp);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::get<Release>(*answer).html_url, fmt::format("{}{}/releases/tag/1.0.0", kCodeHostBase, slug));
}

TEST_F(LatestReleaseForApp, EmptySlugMatchesOnlyAnEntryWithoutRepository) {
  const auto no_slug = product_with_slug("app", "");
  // An empty slug does not act as a wildcard: an entry that names any repository is refused.
  EXPECT_FALSE(
      latest_release_for_app(feed_of(app_json(R"(,"repo":"org/app")", R"({"tag":"1.0.0"})")), no_slug, kStamp));
  const auto answer = latest_release_for_app(
      feed_of(app_json("", fmt::format(R"({{"tag":"1.0.0","assets":[{{"name":"a.deb","download_url":"{}1/a.deb"}},
          {{"name":"b.deb","download_url":"{}1/b.deb"}}]}})",
                                       release_download_base(""), release_download_base(slug)))),
      no_slug, kStamp);
  ASSERT_TRUE(answer.has_value());
  const auto& assets = std::get<Release>(*answer).assets;
  // Assets are measured against the base built from the empty slug. a.deb lies under it and stays,
  // while b.deb lies under the fixture's slug and is dropped.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].name, "a.deb");
}

}  // namespace
}  // namespace qo::core

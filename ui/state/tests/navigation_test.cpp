/*
 * Checks the navigation pane of the product list: which entries it has, which products belong to
 * each, how the selection moves, and when a new product stops counting as new. Most tests share
 * one catalogue whose rows, hits and display order all differ, so a result in the wrong order is
 * noticed. The search supplies the hits, and entries and product lists are computed from them
 * together with the settings for hidden and seen apps. Seen apps are stored as "repository:id",
 * and both the dwell timer and the opening of a product's details add to that set. Several tests
 * switch the process-wide language and rely on a guard to restore it.
 */
#include "ui/state/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::StateRig;
using Ids = std::vector<std::string_view>;

// Restores the first language of the table when it goes out of scope, so a failing assertion
// cannot leave later tests in Arabic.
struct EnglishAfterwards {
  ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
};

// The name equals the id, which lets tests search by id. The category's first text is the English
// one, and it also serves as the slug.
core::RepositoryProduct record(std::string id, core::Localized category, std::int32_t order,
                               std::string repository = "qorvel") {
  core::RepositoryProduct p = test::repository_product(id, id);
  p.category = std::move(category);
  p.order = order;
  p.repo_id = std::move(repository);
  return p;
}

// A published catalogue whose rows stand out of `order`: zeta (order 5), foo
// (no catalogue entry: the base profile's, category "Tools"), alpha and beta
// (order 1), gamma (order 3, from the repository "acme", never seen). foo
// has an update, beta is installed and current. The launcher's own entry
// brings the category "Platform".
class NavigationRig {
 public:
  // The rig member is initialized before this body runs, although it is declared further down. The
  // catalogue is published first because the rows hold pointers to the products that the catalogue
  // state owns.
  NavigationRig() {
    feed::RepositoryConfig acme;
    acme.id = "acme";
    acme.name = {"Acme Apps", "تطبيقات أكمي"};
    acme.url = "https://acme.example/r.json";
    rig.app.settings.qorvel.repositories.push_back(std::move(acme));
    const std::vector<core::RepositoryProduct> records = {
        record("qolauncher", {"Platform", "منصة"}, 0), record("zeta", {"audio", "صوت"}, 5),
        record("alpha", {"Audio", "صوتيات"}, 1), record("beta", {"Tools", "عدة"}, 1),
        record("gamma", {"Audio", "سمعي"}, 3, "acme")};
    // Publishing returns an error value, so false means success.
    EXPECT_FALSE(rig.catalogue.state().publish_catalogue(records));
    core::CatalogueState& state = rig.catalogue.state();
    rig.app.products = {ProductRow{state.find_profile_product("zeta")}, ProductRow{&test::test_products()[0]},
                        ProductRow{state.find_profile_product("alpha")}, ProductRow{state.find_profile_product("beta")},
                        ProductRow{state.find_profile_product("gamma")}};
    for (ProductRow& row : rig.app.products) {
      EXPECT_NE(row.product, nullptr);
      row.local_state_known = true;
    }
    rig.row("foo").installed = test::installed_copy("1.0.0");
    rig.row("foo").latest = LatestRelease{test::release("Foo", "2.0.0", {test::asset("foo-2.0.0-linux-x64.AppImage")})};
    // The update of foo counts only with a channel answer, an installed copy and a newer release
    // together: 1.0.0 installed against 2.0.0 offered. beta has all three as well, but both its
    // versions are 2.0.0.
    rig.row("foo").channel_answer = ChannelAnswer{};  // a build for this computer
    rig.row("beta").channel_answer = ChannelAnswer{};
    rig.row("beta").installed = test::installed_copy("2.0.0");
    rig.row("beta").latest =
        LatestRelease{test::release("beta", "2.0.0", {test::asset("beta-2.0.0-linux-x64.AppImage")})};
    QoSettings& qorvel = rig.app.settings.qorvel;
    qorvel.seen_initialized = true;
    // acme:gamma is left out, which makes gamma the one new product. foo has no catalogue entry
    // and is still stored under the "qorvel" key.
    qorvel.seen_apps = {"qorvel:zeta", "qorvel:foo", "qorvel:alpha", "qorvel:beta"};
  }

  // The exact reverse of the row order. Code that took over the order of the hits would fail the
  // tests of product lists and iteration.
  std::vector<std::string> all_hits() const { return {"gamma", "beta", "alpha", "foo", "zeta"}; }

  StateRig rig{test::small_profile(true)};
};

struct EntryCase {
  std::string_view id;
  std::string_view label;
  std::uint32_t count;
  bool attention;
  NavigationIcon icon;
};

void expect_entries(const std::vector<NavigationEntry>& got, std::span<const EntryCase> want, std::string_view what) {
  // A fatal failure ends only this helper, which is enough to keep the loop below from indexing
  // past the shorter list.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << what << " #" << i;
    EXPECT_EQ(got[i].label, want[i].label) << what << " " << want[i].id;
    EXPECT_EQ(got[i].count, want[i].count) << what << " " << want[i].id;
    EXPECT_EQ(got[i].attention, want[i].attention) << what << " " << want[i].id;
    EXPECT_EQ(got[i].icon, want[i].icon) << what << " " << want[i].id;
  }
}

// Byte order puts capitals before small letters, so "category:audio" comes after "category:Tools"
// and is a different entry from "category:Audio". Platform is listed with 0 products because the
// launcher has an entry in the catalogue but no row here. Home, New and Audio call for attention
// through gamma alone, Updates through the count of foo.
TEST(NavigationEntries, ListsTheFixedEntriesThenCategoriesInByteOrderOfTheirSlugs) {
  NavigationRig n;
  const EntryCase want[] = {
      {"all", "Home", 5, true, NavigationIcon::Home},
      {"installed", "Installed", 2, false, NavigationIcon::Installed},
      {"updates", "Updates", 1, true, NavigationIcon::Updates},
      {"new", "New", 1, true, NavigationIcon::New},
      {"category:Audio", "Audio", 2, true, NavigationIcon::Category},
      {"category:Platform", "Platform", 0, false, NavigationIcon::Category},
      {"category:Tools", "Tools", 2, false, NavigationIcon::Category},
      {"category:audio", "audio", 1, false, NavigationIcon::Category},
  };
  expect_entries(navigation_entries(n.rig.app, n.all_hits()), want, "every row a hit");
}

// Only labels change with the language; ids keep the English slug, so a stored selection survives
// a change of language. Where products of one slug disagree on the translation, the row order
// decides: alpha is row 2 and gamma row 4, foo is row 1 and beta row 3.
TEST(NavigationEntries, ArabicLabelsComeFromTheFirstRowOfEachSlug) {
  NavigationRig n;
  EnglishAfterwards english;
  set_current_language(*find_language("ar"));
  const std::vector<NavigationEntry> entries = navigation_entries(n.rig.app, n.all_hits());
  const std::pair<std::string_view, std::string_view> want[] = {
      {"all", "الرئيسية"},           {"category:Audio", "صوتيات"},  // alpha's, not gamma's "سمعي"
      {"category:Platform", "منصة"}, {"category:Tools", "أدوات"},   // foo's translated fallback, before beta's "عدة"
      {"category:audio", "صوت"},
  };
  for (const auto& [id, label] : want) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const NavigationEntry& e) { return e.id == id; });
    ASSERT_NE(it, entries.end()) << id;
    EXPECT_EQ(it->label, label) << id;
  }
}

// Hiding zeta takes it out of Home, which drops from 5 to 4, and out of its category, which stays
// listed with 0. It is counted under Hidden instead.
TEST(NavigationEntries, HiddenIsListedOnlyWhileAnAppIsHiddenWhateverTheSearch) {
  NavigationRig n;
  n.rig.app.settings.hidden = {"zeta"};
  const EntryCase want[] = {
      {"all", "Home", 4, true, NavigationIcon::Home},
      {"installed", "Installed", 2, false, NavigationIcon::Installed},
      {"updates", "Updates", 1, true, NavigationIcon::Updates},
      {"new", "New", 1, true, NavigationIcon::New},
      {"category:Audio", "Audio", 2, true, NavigationIcon::Category},
      {"category:Platform", "Platform", 0, false, NavigationIcon::Category},
      {"category:Tools", "Tools", 2, false, NavigationIcon::Category},
      {"category:audio", "audio", 0, false, NavigationIcon::Category},
      {"hidden", "Hidden", 1, false, NavigationIcon::Hidden},
  };
  expect_entries(navigation_entries(n.rig.app, n.all_hits()), want, "zeta hidden");

  // A search that matches nothing empties every entry but keeps Hidden.
  const std::vector<NavigationEntry> none = navigation_entries(n.rig.app, {});
  ASSERT_EQ(none.size(), std::size(want));
  EXPECT_EQ(none.back().id, "hidden");
  for (const NavigationEntry& e : none) {
    EXPECT_EQ(e.count, 0u) << e.id;
    EXPECT_FALSE(e.attention) << e.id;
  }

  n.rig.app.settings.hidden.clear();
  const std::vector<NavigationEntry> shown = navigation_entries(n.rig.app, n.all_hits());
  EXPECT_NE(shown.back().id, "hidden");
}

// Attention means that an entry contains a product missing from the seen set. Updates is the
// exception: it calls for attention whenever its count is above 0, even with tracking off. In the
// last case "qorvel:gamma" is stored, but gamma comes from "acme", so it is still unseen.
TEST(NavigationEntries, AttentionFollowsTheSeenSetAndUpdatesFollowsItsCount) {
  NavigationRig n;
  QoSettings& qorvel = n.rig.app.settings.qorvel;
  struct Case {
    std::string_view what;
    bool initialized;
    std::set<std::string> seen;
    std::vector<std::pair<std::string_view, bool>> attention;
  } cases[] = {
      {"tracking off: only Updates",
       false,
       {},
       {{"all", false}, {"installed", false}, {"updates", true}, {"new", false}, {"category:Audio", false}}},
      {"empty seen set: every entry with products",
       true,
       {},
       {{"all", true},
        {"installed", true},
        {"updates", true},
        {"new", true},
        {"category:Platform", false},
        {"category:audio", true}}},
      {"everything seen",
       true,
       {"qorvel:zeta", "qorvel:foo", "qorvel:alpha", "qorvel:beta", "acme:gamma"},
       {{"all", false}, {"updates", true}, {"new", false}, {"category:Audio", false}}},
      {"seen under another repository's key",
       true,
       {"qorvel:zeta", "qorvel:foo", "qorvel:alpha", "qorvel:beta", "qorvel:gamma"},
       {{"all", true}, {"new", true}, {"category:Audio", true}, {"category:Tools", false}}},
  };
  for (const Case& c : cases) {
    qorvel.seen_initialized = c.initialized;
    qorvel.seen_apps = c.seen;
    const std::vector<NavigationEntry> entries = navigation_entries(n.rig.app, n.all_hits());
    for (const auto& [id, attention] : c.attention) {
      const auto it =
          std::find_if(entries.begin(), entries.end(), [&](const NavigationEntry& e) { return e.id == id; });
      ASSERT_NE(it, entries.end()) << c.what << ": " << id;
      EXPECT_EQ(it->attention, attention) << c.what << ": " << id;
    }
    if (!c.initialized) {
      // Index 3 is New, because the fixed entries Home, Installed, Updates and New come first.
      EXPECT_EQ(entries[3].count, 0u) << "the New entry is empty while tracking is off";
    }
  }
}

// The sort key is the catalogue's order, then the row. That gives alpha and beta with 1, gamma
// with 3 and zeta with 5; foo has no order and follows them. Hits that match no row are ignored,
// and a repeated hit lists its product once. An unknown entry behaves like Home, but an unknown
// category is empty, and "category:Aud" shows that slugs must match in full.
TEST(ProductsForEntry, ListsOnlyHitsByCatalogueOrderThenRowPosition) {
  NavigationRig n;
  const std::vector<std::string> all = n.all_hits();
  const struct {
    std::string_view entry;
    std::vector<std::string> hits;
    Ids want;
  } cases[] = {
      // Order 1 twice keeps row order; foo has no catalogue entry and comes last.
      {"all", all, {"alpha", "beta", "gamma", "zeta", "foo"}},
      {"all", {"foo", "zeta", "nothing-like-it"}, {"zeta", "foo"}},
      {"all", {}, {}},
      {"all", {"zeta", "zeta"}, {"zeta"}},
      {"not-an-entry", all, {"alpha", "beta", "gamma", "zeta", "foo"}},
      {"installed", all, {"beta", "foo"}},
      {"updates", all, {"foo"}},
      {"new", all, {"gamma"}},
      {"hidden", all, {}},
      {"category:Audio", all, {"alpha", "gamma"}},
      {"category:audio", all, {"zeta"}},
      {"category:Tools", all, {"beta", "foo"}},
      {"category:Tools", {"foo"}, {"foo"}},
      {"category:", all, {}},
      {"category:Aud", all, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(products_for_entry(n.rig.app, c.entry, c.hits), c.want) << c.entry << " over " << c.hits.size();
  }
}

// Uses the variants that take no hits and run the search from the state's own query. With "gamma"
// only Home, New and Audio keep a product, and the other entries stay listed with 0.
TEST(ProductsForEntry, VisibleProductsAndTheEntriesFollowTheQueryOfTheWindow) {
  NavigationRig n;
  EXPECT_EQ(visible_products(n.rig.app, "category:Audio"), (Ids{"alpha", "gamma"}));
  n.rig.app.search_query = "gamma";
  EXPECT_EQ(visible_products(n.rig.app, "all"), (Ids{"gamma"}));
  EXPECT_EQ(visible_products(n.rig.app, "installed"), Ids{});
  // The entries count what the window's search finds.
  std::vector<std::pair<std::string, std::uint32_t>> counts;
  for (const NavigationEntry& e : navigation_entries(n.rig.app)) counts.emplace_back(e.id, e.count);
  const std::vector<std::pair<std::string, std::uint32_t>> want = {{"all", 1},
                                                                   {"installed", 0},
                                                                   {"updates", 0},
                                                                   {"new", 1},
                                                                   {"category:Audio", 1},
                                                                   {"category:Platform", 0},
                                                                   {"category:Tools", 0},
                                                                   {"category:audio", 0}};
  EXPECT_EQ(counts, want);
}

// The function judges the row it is given, so these two rows need not be in the state's list.
// Slugs are compared with their case, and "category:" alone means the empty category, not every
// category.
TEST(MatchesNavigationEntry, HiddenAppsBelongOnlyToHiddenAndAnEmptySlugOnlyToEmptyCategories) {
  // Static because the rows below store pointers to these products.
  static const std::array<core::ProfileProduct, 2> products = [] {
    std::array<core::ProfileProduct, 2> p{};
    p[0].id = "plain";
    p[0].name = "Plain";
    p[0].category = "";
    p[1].id = "other";
    p[1].name = "Other";
    p[1].category = "Media";
    return p;
  }();
  StateRig rig(test::small_profile(true));
  const ProductRow plain{&products[0]};
  const ProductRow other{&products[1]};
  const struct {
    std::string_view entry;
    bool plain, other;
  } cases[] = {
      {"category:", true, false},
      {"category:Media", false, true},
      {"category:media", false, false},
      {"all", true, true},
      {"", true, true},
      {"hidden", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_navigation_entry(rig.app, plain, c.entry), c.plain) << c.entry;
    EXPECT_EQ(matches_navigation_entry(rig.app, other, c.entry), c.other) << c.entry;
  }
  rig.app.settings.hidden = {"other"};
  // Includes "bogus", which otherwise falls back to Home: being hidden is decided before that
  // fallback.
  for (std::string_view entry : {"all", "category:Media", "new", "installed", "bogus"}) {
    EXPECT_FALSE(matches_navigation_entry(rig.app, other, entry)) << entry;
  }
  EXPECT_TRUE(matches_navigation_entry(rig.app, other, "hidden"));
}

// The catalogue's category wins and the fallback is then ignored. Without a catalogue entry the
// fallback is the slug and its translation the label. The slug is the same in each language. For
// German, alpha has no text of its own and shows the English one.
TEST(ProductCategorySlug, CatalogueCategoryOrTranslatedFallback) {
  NavigationRig n;
  EnglishAfterwards english;
  const struct {
    std::string_view language;
    std::string_view id;
    std::string_view fallback;
    CategorySlug want;
  } cases[] = {
      {"en", "alpha", "ignored", {"Audio", "Audio"}},
      {"ar", "alpha", "ignored", {"Audio", "صوتيات"}},
      {"en", "foo", "Tools", {"Tools", "Tools"}},
      {"ar", "foo", "Tools", {"Tools", "أدوات"}},
      {"ar", "foo", "Untranslated", {"Untranslated", "Untranslated"}},
      // Only the product's own entries translate this word.
      {"ar", "qosync", "Platform", {"Platform", "\u0627\u0644\u0645\u0646\u0635\u0629"}},
      {"ar", "foo", "Platform", {"Platform", "Platform"}},
      {"de", "alpha", "ignored", {"Audio", "Audio"}},
  };
  for (const auto& c : cases) {
    set_current_language(*find_language(c.language));
    EXPECT_EQ(product_category_slug(c.id, c.fallback), c.want) << c.language << " " << c.id;
  }
}

// The iterator walks the rows in their own order, not in the display order: foo comes before beta
// here, while the product list of the same entry puts beta first. The number in each step is the
// position in the state's row list, so it skips the products that do not match.
TEST(NextVisibleProduct, NewerDesignWalksTheSelectedEntrysHitsWithRowPositions) {
  NavigationRig n;
  using Step = std::pair<std::size_t, std::string_view>;
  const struct {
    std::string_view selected;
    std::vector<std::string> hits;
    std::vector<Step> want;
  } cases[] = {
      {"category:Audio", n.all_hits(), {{2, "alpha"}, {4, "gamma"}}},
      {"all", {"foo", "beta"}, {{1, "foo"}, {3, "beta"}}},
      {"installed", n.all_hits(), {{1, "foo"}, {3, "beta"}}},
      {"all", {}, {}},
  };
  // The third argument differs from all names and categories on purpose: if this design used it as
  // a query, every list would be empty.
  for (const auto& c : cases) {
    n.rig.app.settings.qorvel.selected_navigation = std::string(c.selected);
    VisibleProductIterator it(n.rig.app, c.hits, "ignored in this design");
    std::vector<Step> got;
    while (auto next = next_visible_product(it)) got.emplace_back(next->first, next->second->id());
    EXPECT_EQ(got, c.want) << c.selected;
    // Asking again after the end must not start over or read past the rows.
    EXPECT_FALSE(next_visible_product(it)) << "stays at the end";
  }
}

// The classic design searches by itself: the product's name and category are lower-cased, letters
// outside ASCII included, and the query must occur in one of them. Filter and query must both
// hold, so "graph" with the installed filter leaves only draw although eclair is in the same
// category.
TEST(NextVisibleProduct, ClassicDesignMatchesTheLowerCaseQueryInNameOrCategory) {
  // Products and profile are static so that they outlive the rig, whose rows point at the
  // products.
  static const std::array<core::ProfileProduct, 3> products = [] {
    std::array<core::ProfileProduct, 3> p{};
    p[0].id = "eclair";
    p[0].name = "ÉCLAIR Studio";
    p[0].category = "Graphics";
    p[1].id = "tone";
    p[1].name = "Tone";
    p[1].category = "AUDIO";
    p[2].id = "draw";
    p[2].name = "Draw";
    p[2].category = "Graphics";
    return p;
  }();
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    p.products = products;
    p.publishable = false;
    return p;
  }();
  StateRig rig(profile);
  ASSERT_EQ(rig.app.products.size(), 3u);
  rig.row("draw").installed = test::installed_copy("1.0.0");
  rig.row("draw").local_state_known = true;
  const std::vector<std::string> no_hits;  // unused by the classic design
  using Step = std::pair<std::size_t, std::string_view>;
  const struct {
    Filter filter;
    std::string_view query;
    std::vector<Step> want;
  } cases[] = {
      {Filter::All, "", {{0, "eclair"}, {1, "tone"}, {2, "draw"}}},
      {Filter::All, "éclair", {{0, "eclair"}}},
      {Filter::All, "audio", {{1, "tone"}}},
      {Filter::All, "graph", {{0, "eclair"}, {2, "draw"}}},
      {Filter::All, "Tone", {}},  // the caller lower-cases the query
      {Filter::Installed, "graph", {{2, "draw"}}},
      {Filter::NotInstalled, "", {{0, "eclair"}, {1, "tone"}}},
  };
  for (const auto& c : cases) {
    rig.app.settings.filter = c.filter;
    VisibleProductIterator it(rig.app, no_hits, c.query);
    std::vector<Step> got;
    while (auto next = next_visible_product(it)) got.emplace_back(next->first, next->second->id());
    EXPECT_EQ(got, c.want) << c.query << " / " << static_cast<int>(c.filter);
  }
}

// Publishes a smaller catalogue that includes a product carrying all three marks: no longer
// listed, not listed and an unsupported source. Its repository "elsewhere" is not configured, so
// the badge shows the bare id, while "acme" shows its configured and translated name. alpha comes
// from the official repository and gets no repository badge.
TEST(ProductBadges, NewThenRepositoryThenTheCatalogueMarks) {
  NavigationRig n;
  EnglishAfterwards english;
  core::CatalogueState& state = n.rig.catalogue.state();
  core::RepositoryProduct dropped = record("dropped", {"Tools", "أدوات"}, 7, "elsewhere");
  dropped.no_longer_listed = true;
  dropped.listed = false;
  dropped.source = core::Unsupported{};
  const std::vector<core::RepositoryProduct> records = {record("gamma", {"Audio", "سمعي"}, 3, "acme"),
                                                        record("alpha", {"Audio", "صوتيات"}, 1), dropped};
  ASSERT_FALSE(state.publish_catalogue(records));
  // Looked up only after the new catalogue is published, so that the pointers belong to the
  // current one.
  const ProductRow gamma{state.find_profile_product("gamma")};
  const ProductRow alpha{state.find_profile_product("alpha")};
  const ProductRow gone{state.find_profile_product("dropped")};
  const ProductRow foo{&test::test_products()[0]};
  // Marks the product as seen, so its badges do not begin with New and only the repository and the
  // marks are tested.
  n.rig.app.settings.qorvel.seen_apps.insert("elsewhere:dropped");

  using B = ProductBadge;
  const struct {
    std::string_view language;
    const ProductRow* row;
    std::vector<ProductBadge> want;
  } cases[] = {
      {"en",
       &gamma,
       {B{"New", BadgeStyle::Small, BadgeTone::Strong}, B{"Acme Apps", BadgeStyle::Small, BadgeTone::Weak}}},
      {"ar",
       &gamma,
       {B{"جديد", BadgeStyle::Small, BadgeTone::Strong}, B{"تطبيقات أكمي", BadgeStyle::Small, BadgeTone::Weak}}},
      {"en", &alpha, {}},
      {"en",
       &gone,
       {B{"elsewhere", BadgeStyle::Small, BadgeTone::Weak}, B{"No longer listed", BadgeStyle::Body, BadgeTone::Normal},
        B{"Not offered for new installs", BadgeStyle::Body, BadgeTone::Normal},
        B{"Not supported by this Qorvel Launcher version", BadgeStyle::Body, BadgeTone::Normal}}},
      {"en", &foo, {}},
  };
  for (const auto& c : cases) {
    set_current_language(*find_language(c.language));
    EXPECT_EQ(product_badge_list(n.rig.app, *c.row), c.want) << c.language << " " << c.row->id();
  }

  set_current_language(LANGUAGES[0]);
  n.rig.app.settings.qorvel.seen_apps.erase("qorvel:foo");
  EXPECT_EQ(product_badge_list(n.rig.app, foo), (std::vector{B{"New", BadgeStyle::Small, BadgeTone::Strong}}))
      << "an uncatalogued product is new under the official repository's key";
  n.rig.app.settings.qorvel.seen_initialized = false;
  EXPECT_EQ(product_badge_list(n.rig.app, foo), std::vector<ProductBadge>{}) << "no New badge while tracking is off";
}

// One frame of a product's badges: its time and whether they are on screen.
struct Frame {
  double at;
  // Visible unless said otherwise, so that {0.25} in the tables below is a frame on screen.
  bool visible = true;
};

// A timer starts at the first visible frame and marks the product once it has run for 1 second,
// provided that no gap is too long. Gaps of 0.25 s are accepted and 0.375 s starts again: in the
// fifth case the frame at 0.875 follows 0.5, so the second is counted from 0.875 and ends at
// 1.875. In the last case the return at 1.25 restarts it and 2.25 marks it.
TEST(SeenDwell, AProductOnScreenForASecondBecomesSeenAndAGapStartsAgain) {
  const struct {
    std::string_view what;
    std::vector<Frame> frames;
    std::optional<double> seen_at;  // the frame that marks it; none: still new after the last
  } cases[] = {
      // Times are binary fractions so that the sums are exact.
      {"four frames a second", {{0.0}, {0.25}, {0.5}, {0.75}, {1.0}}, 1.0},
      {"eight frames a second", {{0.0}, {0.125}, {0.25}, {0.375}, {0.5}, {0.625}, {0.75}, {0.875}, {1.0}}, 1.0},
      {"less than a second", {{0.0}, {0.25}, {0.5}, {0.75}, {0.875}}, std::nullopt},
      {"one frame only", {{5.0}}, std::nullopt},
      {"frames stopped for 0.375 s",
       {{0.0}, {0.25}, {0.5}, {0.875}, {1.125}, {1.375}, {1.625}, {1.75}, {1.875}},
       1.875},
      {"0.875 s on screen, 0.375 s out of view, back",
       {{0.0},
        {0.25},
        {0.5},
        {0.75},
        {0.875},
        {1.0, false},
        {1.125, false},
        {1.25},
        {1.5},
        {1.75},
        {2.0},
        {2.125},
        {2.25}},
       2.25},
  };
  for (const auto& c : cases) {
    NavigationRig n;
    const ProductRow& gamma = n.rig.row("gamma");
    SeenDwell dwell;
    std::optional<double> seen_at;
    for (const Frame& f : c.frames) {
      // The result is true while the product is visible and still new after this step, so the
      // frame that marks it already returns false.
      const bool again = dwell.step(n.rig.app, gamma, DwellView{.badges_visible = f.visible}, f.at);
      const bool unseen = is_unseen_app(n.rig.app, "gamma");
      // Keeps the first frame after which the product counts as seen; later frames must not
      // overwrite it.
      if (!unseen && !seen_at) seen_at = f.at;
      EXPECT_EQ(again, f.visible && unseen) << c.what << " at " << f.at;
    }
    EXPECT_EQ(seen_at, c.seen_at) << c.what;
    if (c.seen_at) {
      EXPECT_TRUE(n.rig.app.settings.qorvel.seen_apps.contains("acme:gamma")) << c.what;
      EXPECT_EQ(product_badge_list(n.rig.app, gamma),
                (std::vector{ProductBadge{"Acme Apps", BadgeStyle::Small, BadgeTone::Weak}}))
          << c.what << ": the next frame has no New badge";
    }
  }
}

// A product can only be seen where it is really being looked at. A dialog, a modal or open details
// of another product covers the list, and then not even a timer is kept, so that time does not
// count once the cover is gone.
TEST(SeenDwell, OnlyHomeNewAndCategoriesWithNothingOpenLetAProductBeSeen) {
  const struct {
    std::string_view selected;
    bool dialog_flag = false;
    bool modal = false;
    bool details = false;
    bool seen;
  } cases[] = {
      {.selected = "all", .seen = true},
      {.selected = "new", .seen = true},
      {.selected = "category:Audio", .seen = true},
      {.selected = "installed", .seen = false},
      {.selected = "updates", .seen = false},
      {.selected = "hidden", .seen = false},
      {.selected = "all", .dialog_flag = true, .seen = false},
      {.selected = "all", .modal = true, .seen = false},
      {.selected = "new", .details = true, .seen = false},
  };
  for (const auto& c : cases) {
    NavigationRig n;
    UiApp& app = n.rig.app;
    app.settings.qorvel.selected_navigation = std::string(c.selected);
    if (c.modal) app.modal = modal::Settings{};
    if (c.details) app.selected_product = "alpha";
    SeenDwell dwell;
    // 0.1 has no exact binary form, so the sums drift a little. Running to about 1.5 s leaves
    // enough room past the required second for that not to matter.
    for (double t = 0.0; t <= 1.5; t += 0.1) {
      dwell.step(app, n.rig.row("gamma"), DwellView{.dialog_open = c.dialog_flag, .badges_visible = true}, t);
    }
    EXPECT_EQ(!is_unseen_app(app, "gamma"), c.seen) << c.selected << c.dialog_flag << c.modal << c.details;
    if (!c.seen) {
      EXPECT_EQ(dwell.size(), 0u) << c.selected << ": no timer is kept";
    }
  }
}

// A timer is dropped once its last visible frame is more than 0.25 s ago, since the next step
// would restart it anyway. At 10.25 the age is exactly 0.25 and it stays; at 10.76, after a step
// at 10.5, the age is 0.26 and it goes.
TEST(SeenDwell, PruneDropsOnlyTimersThatWouldStartAgain) {
  NavigationRig n;
  SeenDwell dwell;
  const DwellView on{.badges_visible = true};
  EXPECT_TRUE(dwell.step(n.rig.app, n.rig.row("gamma"), on, 10.0));
  dwell.prune(10.25);
  EXPECT_EQ(dwell.size(), 1u);
  EXPECT_TRUE(dwell.step(n.rig.app, n.rig.row("gamma"), on, 10.5));
  dwell.prune(10.76);
  EXPECT_EQ(dwell.size(), 0u);
  // Seen apps leave their timer when they are next drawn.
  EXPECT_TRUE(dwell.step(n.rig.app, n.rig.row("gamma"), on, 11.0));
  ASSERT_EQ(dwell.size(), 1u);
  n.rig.app.settings.qorvel.seen_apps.insert("acme:gamma");
  // The app was marked seen by other means in the meantime. The step then removes its timer and
  // returns false, even though the product is on screen.
  EXPECT_FALSE(dwell.step(n.rig.app, n.rig.row("gamma"), on, 11.125));
  EXPECT_EQ(dwell.size(), 0u);
}

// The selection stops at both ends. When both arrows are pressed, down wins. An unknown selection
// counts as the first entry, so down leads from it to Installed. A focused search field, an open
// dialog, a modal or open details keep the arrows from moving the selection.
TEST(NavigationKeys, ArrowsStepThroughTheEntriesWithoutWrapping) {
  NavigationRig n;
  const std::vector<NavigationEntry> entries = navigation_entries(n.rig.app, n.all_hits());
  ASSERT_EQ(entries.back().id, "category:audio");
  const struct {
    std::string_view from;
    NavigationKeys keys;
    bool modal = false;
    bool details = false;
    std::string_view to;
  } cases[] = {
      {"all", {.down = true}, false, false, "installed"},
      {"installed", {.up = true}, false, false, "all"},
      {"all", {.up = true}, false, false, "all"},
      {"category:audio", {.down = true}, false, false, "category:audio"},
      {"new", {.down = true, .up = true}, false, false, "category:Audio"},
      {"not-there", {.down = true}, false, false, "installed"},
      {"new", {}, false, false, "new"},
      {"new", {.down = true, .search_focused = true}, false, false, "new"},
      {"new", {.down = true, .dialog_open = true}, false, false, "new"},
      {"new", {.down = true}, true, false, "new"},
      {"new", {.up = true}, false, true, "new"},
  };
  for (const auto& c : cases) {
    n.rig.app.settings.qorvel.selected_navigation = std::string(c.from);
    // Both fields are set in every case, also to empty, because the cases share one state and an
    // earlier modal would block the later ones.
    n.rig.app.modal = c.modal ? std::optional<Modal>(modal::About{}) : std::nullopt;
    n.rig.app.selected_product = c.details ? std::optional<std::string>("alpha") : std::nullopt;
    step_navigation_selection(n.rig.app, entries, c.keys);
    EXPECT_EQ(n.rig.app.settings.qorvel.selected_navigation, c.to) << c.from;
  }
}

// A selection is valid when the pane lists that entry, even with no products: Platform has 0 and
// is kept. One that is not listed is replaced by "all" in the settings themselves, so everything
// that reads the selection later agrees with the pane.
TEST(HostNavigation, AnUnknownSelectionReadsAsHomeAndOpenDetailsMarkTheProductSeen) {
  NavigationRig n;
  QoSettings& qorvel = n.rig.app.settings.qorvel;
  const struct {
    std::string_view selected;
    std::string_view after;
  } cases[] = {
      {"category:Audio", "category:Audio"},
      {"category:Platform", "category:Platform"},
      {"bogus", "all"},
      {"hidden", "all"},  // no app is hidden
      {"", "all"},
      {"category:", "all"},
  };
  for (const auto& c : cases) {
    qorvel.selected_navigation = std::string(c.selected);
    host_navigation(n.rig.app, n.all_hits());
    EXPECT_EQ(qorvel.selected_navigation, c.after) << c.selected;
  }

  // gamma is the only new product. Opening its details stores it as seen before the entries are
  // built, so New is already empty in the same frame.
  n.rig.app.selected_product = "gamma";
  const std::vector<NavigationEntry> entries = host_navigation(n.rig.app, n.all_hits());
  EXPECT_TRUE(qorvel.seen_apps.contains("acme:gamma"));
  EXPECT_EQ(entries[3].id, "new");
  EXPECT_EQ(entries[3].count, 0u) << "the entries are counted after the drawer's product is seen";
}

TEST(NavigationWidth, OpensWithin232To360AndStoresWithin180To360) {
  const std::pair<std::uint16_t, float> opens[] = {{0, 232.0f},   {230, 232.0f}, {232, 232.0f},  {300, 300.0f},
                                                   {360, 360.0f}, {400, 360.0f}, {65535, 360.0f}};
  for (const auto& [stored, width] : opens) EXPECT_EQ(initial_navigation_width(stored), width) << stored;
  // NaN and infinity are covered because converting a float that does not fit the integer type is
  // undefined in C++. They have to be brought into the range before the conversion: NaN to 180,
  // infinity to 360.
  const std::pair<float, std::uint16_t> stores[] = {{200.0f, 200},
                                                    {199.6f, 200},
                                                    {250.4f, 250},
                                                    {120.0f, 180},
                                                    {900.0f, 360},
                                                    {std::numeric_limits<float>::quiet_NaN(), 180},
                                                    {std::numeric_limits<float>::infinity(), 360}};
  for (const auto& [drawn, stored] : stores) EXPECT_EQ(stored_navigation_width(drawn), stored) << drawn;
}

}  // namespace
}  // namespace qo::ui

/*
 * Tests how the product list, its side bar, its filter segments and its tile texts follow from the
 * state in UiApp. A StateRig holds the app, a catalogue and a frame context; a test changes
 * settings or rows directly, or sends backend events through apply, and then compares positions in
 * app.products with the expected order. Plain functions such as classic_product_list and
 * navigation_product_list compute from what they are given, while the frame_ functions keep their
 * last result in the context. Those are checked both for the right answer and for when they build
 * again, through the builds counter. Several tests change one shared app step by step, so the
 * order of their steps matters.
 */
#include "ui/state/catalogue_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/allocation_count.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/state/frame_cache.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using core::ProductStatus;
using qo::testing::allocations_during;
using test::StateRig;
using Positions = std::vector<std::size_t>;

struct EnglishAfterwards {
  // The current language outlives a test, and other tests here compare English texts. A destructor
  // puts the first language back even when an ASSERT leaves the test early.
  ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
};

// Works the statuses out afresh from the rows and the three platform fields, without the frame
// context, so it can serve as the reference for kept lists. The result has one status per row in
// the order of app.products, so a row's position is also the index of its status.
std::vector<ProductStatus> statuses_of(const UiApp& app) {
  std::vector<ProductStatus> out;
  for (const ProductRow& row : app.products) {
    out.push_back(product_status(row, app.platform_os, app.platform_arch, app.local_state_supported));
  }
  return out;
}

// Builds a release with a single asset whose name carries the id, the version and a Linux x86_64
// suffix, for example foo-2.0.0-linux-x86_64.AppImage. Statuses made from it depend on the rig's
// platform matching that suffix.
core::Release linux_release(std::string_view id, std::string_view version) {
  return test::release(id, version, {test::asset(fmt::format("{}-{}-linux-x86_64.AppImage", id, version))});
}

// Only the pair of the Hidden filter and an empty hidden set is rewritten. With one hidden product
// the filter stays, and the other filters stay even when nothing is hidden.
TEST(CatalogueList, AnEmptyHiddenFilterFallsBackToAll) {
  const struct {
    Filter filter;
    std::set<std::string, std::less<>> hidden;
    Filter after;
  } cases[] = {
      {Filter::Hidden, {}, Filter::All},
      {Filter::Hidden, {"foo"}, Filter::Hidden},
      {Filter::Installed, {}, Filter::Installed},
      {Filter::All, {}, Filter::All},
  };
  for (const auto& c : cases) {
    Settings settings = test::test_settings();
    settings.filter = c.filter;
    settings.hidden = c.hidden;
    fall_back_from_empty_hidden(settings);
    // The filter is printed as a number, next to the size of the hidden set, so that a failure
    // tells which case it was.
    EXPECT_EQ(settings.filter, c.after) << static_cast<int>(c.filter) << " " << c.hidden.size();
  }
}

// The limit of three applies after the dismissed notices are taken out, not before. With n2
// dismissed, n4 moves up and the result is n1, n3, n4; limiting first would leave just n1 and n3.
// A dismissed key that belongs to no notice changes nothing.
TEST(CatalogueList, ShowsTheFirstThreeNoticesNotDismissed) {
  StateRig rig(test::small_profile(false));
  rig.app.feed_notices = {test::feed_alert("n1"), test::feed_alert("n2"), test::feed_alert("n3"),
                          test::feed_alert("n4")};
  // Reads the app again on each call, so the loop below only has to replace the dismissed set. The
  // keys are copied out because comparing pointers would not show which notice is wrong.
  const auto keys = [&] {
    std::vector<std::string> out;
    for (const core::FeedNotice* notice : notices_to_show(rig.app)) out.push_back(notice->key);
    return out;
  };
  const struct {
    std::set<std::string> dismissed;
    std::vector<std::string> shown;
  } cases[] = {
      {{}, {"n1", "n2", "n3"}},
      {{"n2"}, {"n1", "n3", "n4"}},
      {{"elsewhere"}, {"n1", "n2", "n3"}},
      {{"n1", "n4"}, {"n2", "n3"}},
      {{"n1", "n2", "n3", "n4"}, {}},
  };
  for (const auto& c : cases) {
    rig.app.settings.dismissed_notices = c.dismissed;
    EXPECT_EQ(keys(), c.shown) << c.dismissed.size();
  }
  // The pointers view the state's own notices.
  rig.app.settings.dismissed_notices.clear();
  // Compares addresses, not contents: a copy with an equal key would fail. Callers may therefore
  // use the returned pointers only as long as feed_notices keeps its elements in place.
  EXPECT_EQ(notices_to_show(rig.app).front(), &rig.app.feed_notices.front());
  rig.app.feed_notices.clear();
  EXPECT_TRUE(notices_to_show(rig.app).empty());
}

TEST(CatalogueList, TheLoweredQueryIsTrimmedAndFullyLowerCased) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   \t\n", ""},
      {"  FoO Bar\t", "foo bar"},
      {"\u00A0\u3000ÄÖÜ\u2003", "äöü"},
      {"ΟΔΟΣ", "οδος"},  // the root locale's final sigma
      {"İ", "i\u0307"},  // full mapping: a dotted capital I keeps its dot
      {"STRASSE", "strasse"},
  };
  for (const auto& [search, lowered] : cases) EXPECT_EQ(lowered_query(search), lowered) << search;
}

// The wanted values are positions in app.products: 0 is foo, 1 is bar, 2 is baz. By name the order
// is bar, baz, foo, hence 1, 2, 0. The query "  bA " keeps bar and baz, and descending order turns
// them into 2, 1. "TOOLS" is in no product name but matches the category of foo and bar, which
// gives 1, 0 by name.
TEST(CatalogueClassicList, FiltersSearchesAndSortsTheRows) {
  StateRig rig(test::small_profile(false));
  UiApp& app = rig.app;
  ASSERT_EQ(app.products.size(), 3u);  // foo and bar (Tools), baz (Media)
  struct Case {
    std::string_view what;
    std::string search;
    Filter filter;
    std::set<std::string, std::less<>> hidden;
    SortKey sort;
    bool descending;
    Positions want;
  } cases[] = {
      {"everything in suite order", "", Filter::All, {}, SortKey::Suite, false, {0, 1, 2}},
      {"suite order reversed", "", Filter::All, {}, SortKey::Suite, true, {2, 1, 0}},
      {"by name", "", Filter::All, {}, SortKey::Name, false, {1, 2, 0}},
      {"a query with surrounding spaces and capitals", "  bA ", Filter::All, {}, SortKey::Name, true, {2, 1}},
      {"the category matches too", "\tTOOLS ", Filter::All, {}, SortKey::Name, false, {1, 0}},
      {"a query matching nothing", "qux", Filter::All, {}, SortKey::Suite, false, {}},
      {"a hidden row leaves", "", Filter::All, {"bar"}, SortKey::Suite, false, {0, 2}},
      {"the hidden filter", "", Filter::Hidden, {"bar", "baz"}, SortKey::Name, true, {2, 1}},
      {"the hidden filter and a query", "FOO", Filter::Hidden, {"bar", "baz"}, SortKey::Name, true, {}},
      {"nothing installed yet", "", Filter::Installed, {}, SortKey::Suite, false, {}},
  };
  for (const Case& c : cases) {
    app.search_query = c.search;
    app.settings.filter = c.filter;
    app.settings.hidden = c.hidden;
    app.settings.sort = c.sort;
    app.settings.sort_descending = c.descending;
    // Made after the settings are in place and passed in, since the list function takes its
    // statuses from the caller and needs them to line up with app.products.
    const std::vector<ProductStatus> statuses = statuses_of(app);
    EXPECT_EQ(classic_product_list(app, {}, statuses), c.want) << c.what;
  }
}

// The statuses passed here were not worked out from the rows, so the order can come only from the
// argument. UpdateAvailable sorts before Available and Available before ComingSoon, which puts
// position 1 first, then 2, then 0.
TEST(CatalogueClassicList, SortsByTheStatusesItIsGiven) {
  StateRig rig(test::small_profile(false));
  rig.app.settings.sort = SortKey::Status;
  const std::vector<ProductStatus> statuses = {ProductStatus::ComingSoon, ProductStatus::UpdateAvailable,
                                               ProductStatus::Available};
  EXPECT_EQ(classic_product_list(rig.app, {}, statuses), (Positions{1, 2, 0}));
}

// The id doubles as the name, so the order field is what tells these records apart when the list
// is sorted.
core::RepositoryProduct ordered(std::string id, std::int32_t order) {
  core::RepositoryProduct p = test::repository_product(id, id);
  p.order = order;
  return p;
}

// The rows are zeta, alpha, beta and alpha again, at positions 0 to 3. Alpha and beta share order
// 1, so their rows come first by position as 1, 2, 3, and zeta with order 5 comes last. The hits
// only select: "zeta", "beta" still gives 2, 0, and the one hit "alpha" brings in both of its
// rows.
TEST(CatalogueNavigationList, MapsTheEntrysProductsToTheirPositions) {
  StateRig rig(test::small_profile(true));
  core::CatalogueState& state = rig.catalogue.state();
  const std::vector<core::RepositoryProduct> records = {ordered("zeta", 5), ordered("alpha", 1), ordered("beta", 1)};
  // The rows below point at products looked up in this state, so the publication has to succeed
  // before any lookup is made.
  ASSERT_FALSE(state.publish_catalogue(records));
  UiApp& app = rig.app;
  // A row of alpha twice: each keeps its own position.
  app.products = {ProductRow{state.find_profile_product("zeta")}, ProductRow{state.find_profile_product("alpha")},
                  ProductRow{state.find_profile_product("beta")}, ProductRow{state.find_profile_product("alpha")}};
  // A lookup that found nothing would leave a null product in a row, so the test stops here before
  // the list function reads it.
  for (const ProductRow& row : app.products) ASSERT_NE(row.product, nullptr);
  app.settings.qorvel.seen_initialized = false;
  app.local_state_supported = false;
  // Deliberately in neither the order of the rows nor that of the catalogue, so a list that merely
  // followed the hits would fail.
  const std::vector<std::string> every = {"beta", "zeta", "alpha"};
  struct Case {
    std::string_view what;
    std::string entry;
    std::vector<std::string> hits;
    Positions want;
  } cases[] = {
      {"home: by the catalogue's order, then position", "all", every, {1, 2, 3, 0}},
      {"an id of no entry reads as home", "nothing-like-this", every, {1, 2, 3, 0}},
      {"only the hits", "all", {"zeta", "beta"}, {2, 0}},
      {"no hits", "all", {}, {}},
      {"installed: none", "installed", every, {}},
      {"a category", "category:Tools", every, {1, 2, 3, 0}},
      {"another category", "category:Audio", every, {}},
  };
  for (const Case& c : cases) {
    app.settings.qorvel.selected_navigation = c.entry;
    EXPECT_EQ(navigation_product_list(app, c.hits), c.want) << c.what;
  }
}

// Two calls in a row: the second must return the first one's list as it is.
void expect_at_rest(StateRig& rig, std::uint64_t builds, std::string_view what) {
  // The first call is already expected to find nothing to do: its counter must equal the number
  // the caller passes in, so the helper may only be used after the list was made for the present
  // state.
  const CatalogueList& first = frame_catalogue_list(rig.context, rig.app);
  EXPECT_EQ(first.builds, builds) << what;
  // Remembered before the second call because both references lead to the same object. Reading the
  // address from each of them afterwards would compare it with itself and miss a list that was
  // filled anew.
  const std::size_t* rows = first.rows.data();
  // A pointer set inside the counted lambda brings the result out, so that the comparisons run
  // outside the part whose allocations are counted.
  const CatalogueList* again = nullptr;
  EXPECT_EQ(allocations_during([&] { again = &frame_catalogue_list(rig.context, rig.app); }), 0) << what;
  EXPECT_EQ(again, &first) << what;
  EXPECT_EQ(again->builds, builds) << what;
  EXPECT_EQ(again->rows.data(), rows) << what;
}

// Each step changes one input and expects exactly one new build, followed by two calls at rest.
// The changes add up: once name order is descending and the search is cleared, the list reads foo,
// baz, bar, that is 0, 2, 1, and later steps start from there.
TEST(CatalogueFrameList, IsMadeAgainOnlyWhenAnInputChanged) {
  StateRig rig(test::small_profile(false));
  UiApp& app = rig.app;
  ASSERT_TRUE(app.local_state_supported);
  const CatalogueList& list = frame_catalogue_list(rig.context, app);
  EXPECT_EQ(list.builds, 1u);
  EXPECT_EQ(list.rows, (Positions{0, 1, 2}));
  // No backend event has been applied yet while local states are supported, so the three rows are
  // still being checked.
  EXPECT_EQ(list.statuses, std::vector<ProductStatus>(3, ProductStatus::Checking));
  expect_at_rest(rig, 1, "nothing changed");

  struct Step {
    std::string_view what;
    std::function<void(StateRig&)> change;
    Positions want;
  };
  // Many steps leave the order as it was and still need a new build. The list is compared by its
  // inputs, not by its outcome, and skipping an input here would let a stale list pass unnoticed
  // in another state.
  const std::vector<Step> steps = {
      {"the rows changed", [](StateRig& r) { ++r.app.rows_version; }, {0, 1, 2}},
      {"a search", [](StateRig& r) { r.app.search_query = " BA "; }, {1, 2}},
      {"the sort", [](StateRig& r) { r.app.settings.sort = SortKey::Name; }, {1, 2}},
      {"the direction", [](StateRig& r) { r.app.settings.sort_descending = true; }, {2, 1}},
      {"the search cleared", [](StateRig& r) { r.app.search_query.clear(); }, {0, 2, 1}},
      {"a product hidden", [](StateRig& r) { r.app.settings.hidden = {"baz"}; }, {0, 1}},
      {"the filter", [](StateRig& r) { r.app.settings.filter = Filter::Hidden; }, {2}},
      {"the filter back", [](StateRig& r) { r.app.settings.filter = Filter::All; }, {0, 1}},
      {"nothing hidden", [](StateRig& r) { r.app.settings.hidden.clear(); }, {0, 2, 1}},
      {"local states", [](StateRig& r) { r.app.local_state_supported = false; }, {0, 2, 1}},
      {"the system", [](StateRig& r) { r.app.platform_os = 0; }, {0, 2, 1}},
      {"the processor", [](StateRig& r) { r.app.platform_arch = 2; }, {0, 2, 1}},
      {"the navigation entry", [](StateRig& r) { r.app.settings.qorvel.selected_navigation = "new"; }, {0, 2, 1}},
      {"a product seen", [](StateRig& r) { r.app.settings.qorvel.seen_apps.insert("qorvel:foo"); }, {0, 2, 1}},
      {"seen tracking", [](StateRig& r) { r.app.settings.qorvel.seen_initialized = true; }, {0, 2, 1}},
      {"a publication",
       [](StateRig& r) {
         // The published product is in none of the rows, so the order cannot change. The
         // publication by itself has to cause the build.
         const core::RepositoryProduct record = test::repository_product("other", "Other");
         EXPECT_FALSE(r.catalogue.state().publish_catalogue({&record, 1}));
       },
       {0, 2, 1}},
      {"the rows moved", [](StateRig& r) { r.app.products = std::vector<ProductRow>(r.app.products); }, {0, 2, 1}},
      {"a row fewer", [](StateRig& r) { r.app.products.pop_back(); }, {0, 1}},
  };
  // Counts the build made before the loop. The loop raises it by one per step, so a missing build
  // and a needless second one both fail.
  std::uint64_t builds = 1;
  for (const Step& step : steps) {
    step.change(rig);
    const CatalogueList& changed = frame_catalogue_list(rig.context, app);
    EXPECT_EQ(changed.builds, ++builds) << step.what;
    EXPECT_EQ(changed.rows, step.want) << step.what;
    // The kept statuses are compared with fresh ones too, because steps such as the system, the
    // processor and local states change what product_status is given without changing the order.
    EXPECT_EQ(changed.statuses, statuses_of(app)) << step.what;
    expect_at_rest(rig, builds, step.what);
  }
}

// The kept entries must be what counting again would give after any change
// the side bar shows: labels in the new language, a hidden product's entry,
// a selected product's seen mark.
TEST(CatalogueFrameNavigation, GivesWhatCountingAgainGivesAfterEachChange) {
  StateRig rig(test::small_profile(true));
  UiApp& app = rig.app;
  // With tracking on and nothing marked as seen, products count as new. The last part of the test
  // needs that count to be above zero.
  app.settings.qorvel.seen_initialized = true;
  app.settings.qorvel.seen_apps.clear();
  std::vector<std::string> hits;
  for (const ProductRow& row : app.products) hits.emplace_back(row.id());
  // An optional tells an entry that is not there from one with an empty label.
  const auto label_of = [](const std::vector<NavigationEntry>& entries, std::string_view id) {
    for (const NavigationEntry& e : entries) {
      if (e.id == id) return std::optional<std::string>(e.label);
    }
    return std::optional<std::string>();
  };
  // Returns zero both for a missing entry and for one that counts nothing, so only an expected
  // count above zero proves that the entry exists.
  const auto count_of = [](const std::vector<NavigationEntry>& entries, std::string_view id) {
    for (const NavigationEntry& e : entries) {
      if (e.id == id) return e.count;
    }
    return std::uint32_t{0};
  };
  // host_navigation gives the expected entries throughout. This first call also fills the kept
  // result, which the changes below then have to replace.
  ASSERT_EQ(frame_navigation(rig.context, app, hits), host_navigation(app, hits));

  app.settings.hidden = {std::string(hits.front())};
  std::vector<NavigationEntry> entries = frame_navigation(rig.context, app, hits);
  EXPECT_EQ(entries, host_navigation(app, hits));
  EXPECT_EQ(count_of(entries, "hidden"), 1u) << "the hidden product's entry came";

  {
    // Nothing in the app changes in this block, only the language, so old labels would stay if the
    // language were not among the compared inputs. When the block ends English returns, which the
    // "Home" check after it confirms.
    ui::test::InterfaceLanguage arabic("ar");
    entries = frame_navigation(rig.context, app, hits);
    EXPECT_EQ(entries, host_navigation(app, hits));
    EXPECT_NE(label_of(entries, "all"), std::optional<std::string>("Home")) << "the labels are Arabic";
  }
  entries = frame_navigation(rig.context, app, hits);
  EXPECT_EQ(label_of(entries, "all"), std::optional<std::string>("Home"));

  app.settings.sort = SortKey::Name;
  app.settings.qorvel.selected_navigation = "gone";
  // This call has to come before the comparison below: it also writes the selection back to "all",
  // and host_navigation should then see the corrected setting.
  entries = frame_navigation(rig.context, app, hits);
  EXPECT_EQ(app.settings.qorvel.selected_navigation, "all") << "an entry that is not there goes back home";
  EXPECT_EQ(entries, host_navigation(app, hits));

  const std::uint32_t unseen_before = count_of(entries, "new");
  // The count is unsigned, so taking one from zero further down would wrap around to a huge
  // number.
  ASSERT_GT(unseen_before, 0u);
  // The last hit is chosen because the first one was hidden above and might not be part of the
  // "new" count.
  app.selected_product = hits.back();
  entries = frame_navigation(rig.context, app, hits);
  EXPECT_EQ(entries, host_navigation(app, hits));
  EXPECT_EQ(count_of(entries, "new"), unseen_before - 1) << "the selected product counts as seen";
}

// Sorting by status makes the order depend on backend events alone, as no setting changes after
// the start. The wanted orders show the ranking: UpdateAvailable, Installed, UpToDate, Available,
// with equal statuses kept in row order.
TEST(CatalogueFrameList, ABackendEventThatChangesAStatusChangesTheStatusOrder) {
  StateRig rig(test::small_profile(false));
  UiApp& app = rig.app;
  app.settings.sort = SortKey::Status;
  // An offered 2.0.0 together with the answer that no copy is installed makes each row Available,
  // so the list starts in row order.
  for (const std::string_view id : {"foo", "bar", "baz"}) {
    rig.apply(test::offered(std::string(id), linux_release(id, "2.0.0")));
    rig.apply(test::event::AppState{std::string(id), std::nullopt});
  }
  const CatalogueList& list = frame_catalogue_list(rig.context, app);
  EXPECT_EQ(list.statuses, std::vector<ProductStatus>(3, ProductStatus::Available));
  EXPECT_EQ(list.rows, (Positions{0, 1, 2}));
  // Copied as a number, since list refers to the kept object and its counter moves on with later
  // builds.
  const std::uint64_t builds = list.builds;
  expect_at_rest(rig, builds, "the events applied");

  struct Step {
    std::string_view id;
    // Three cases in one field: no value means no installed copy, an empty text means a copy whose
    // version is unknown, and other text is the installed version.
    std::optional<std::string_view> installed;
    ProductStatus status;
    Positions want;
  } steps[] = {
      {"baz", "1.0.0", ProductStatus::UpdateAvailable, {2, 0, 1}},
      {"bar", std::nullopt, ProductStatus::Available, {2, 0, 1}},  // no change of status, same order
      {"foo", "2.0.0", ProductStatus::UpToDate, {2, 0, 1}},
      {"bar", "", ProductStatus::Installed, {2, 1, 0}},  // installed without a version
      {"baz", "3.0.0", ProductStatus::UpToDate, {1, 0, 2}},
  };
  // Each event costs one build, even the one for bar that repeats what was known. In the last step
  // baz has 3.0.0, newer than the offered 2.0.0, so it becomes UpToDate, ties with foo and follows
  // it: 1, 0, 2.
  std::uint64_t expected_builds = builds;
  for (const Step& step : steps) {
    std::optional<native::install::InstalledCopy> copy;
    // The empty text is turned into a copy without a version here; leaving copy unset instead
    // would say that the product is not installed.
    if (step.installed) copy = test::installed_copy(step.installed->empty() ? std::nullopt : step.installed);
    rig.apply(test::event::AppState{std::string(step.id), std::move(copy)});
    const CatalogueList& changed = frame_catalogue_list(rig.context, app);
    EXPECT_EQ(changed.builds, ++expected_builds) << step.id;
    // The position is the distance from the start of the vector, which works only because row
    // returns a reference to an element of app.products.
    const std::size_t position = static_cast<std::size_t>(&rig.row(step.id) - app.products.data());
    EXPECT_EQ(changed.statuses[position], step.status) << step.id;
    EXPECT_EQ(changed.rows, step.want) << step.id;
  }
}

TEST(CatalogueFrameList, TheNewerDesignListsTheSelectedEntry) {
  StateRig rig(test::small_profile(true));
  UiApp& app = rig.app;
  const struct {
    std::string_view what;
    std::string entry;
    std::string search;
    Positions want;
  } steps[] = {
      {"home", "all", "", {0, 1, 2}},
      {"a category", "category:Media", "", {2}},
      {"a category and a search", "category:Tools", "bar", {1}},
      {"home and a search", "all", "baz", {2}},
      {"a search without hits", "all", "zzzzzz", {}},
  };
  // Starts at zero because the list has not been asked for yet; the first step makes build 1.
  std::uint64_t builds = 0;
  for (const auto& step : steps) {
    app.settings.qorvel.selected_navigation = step.entry;
    app.search_query = step.search;
    const CatalogueList& list = frame_catalogue_list(rig.context, app);
    EXPECT_EQ(list.builds, ++builds) << step.what;
    // The kept list must equal what the plain function gives for the same entry and the current
    // search hits. The fixed positions checked next keep both from being wrong in the same way.
    EXPECT_EQ(list.rows, navigation_product_list(app, frame_search_hits(rig.context, app))) << step.what;
    EXPECT_EQ(list.rows, step.want) << step.what;
    expect_at_rest(rig, builds, step.what);
  }
}

// foo has an update, bar is not installed, baz is installed and current.
class SegmentsRig {
 public:
  // Gives one product for each of three statuses, so the segment counts differ: two installed, one
  // with an update, one not installed. The rig member is built before this body runs, so the
  // events have rows to land on.
  SegmentsRig() {
    rig.apply(test::offered("foo", linux_release("foo", "2.0.0")));
    rig.apply(test::event::AppState{"foo", test::installed_copy("1.0.0")});
    rig.apply(test::offered("bar", linux_release("bar", "2.0.0")));
    rig.apply(test::event::AppState{"bar", std::nullopt});
    rig.apply(test::offered("baz", linux_release("baz", "2.0.0")));
    rig.apply(test::event::AppState{"baz", test::installed_copy("2.0.0")});
  }
  StateRig rig{test::small_profile(false)};
};

struct SegmentWant {
  std::string_view label;
  std::string_view tooltip;
  Filter filter;
  bool highlight;
  std::uint32_t count;
};

void expect_segments(const std::vector<FilterSegment>& got, const std::vector<SegmentWant>& want,
                     std::string_view what) {
  // Stops the helper before the loop would index past the end of got. The calling test itself goes
  // on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << what << " #" << i;
    EXPECT_EQ(got[i].tooltip, want[i].tooltip) << what << " #" << i;
    EXPECT_EQ(got[i].filter, want[i].filter) << what << " #" << i;
    EXPECT_EQ(got[i].highlight, want[i].highlight) << what << " #" << i;
    EXPECT_EQ(got[i].count, want[i].count) << what << " #" << i;
  }
}

// Hiding foo lowers All to 2, Installed to 1 and Updates to 0, and adds a Hidden segment with 1.
// Updates stays in the row with its highlight even at zero. Without local states the segments that
// depend on installed copies go away, and right to left reverses whatever is left.
TEST(CatalogueFilterSegments, CountsEachFilterAndMirrorsForRightToLeft) {
  SegmentsRig s;
  UiApp& app = s.rig.app;
  const SegmentWant all{"All", "Every Tollen app", Filter::All, false, 3};
  const SegmentWant installed{"Installed", "Apps on this computer", Filter::Installed, false, 2};
  const SegmentWant updates{"Updates", "Installed apps with a newer version", Filter::Updates, true, 1};
  const SegmentWant not_installed{"Not installed", "Apps you can install", Filter::NotInstalled, false, 1};
  expect_segments(filter_segments_model(app, statuses_of(app), false), {all, installed, updates, not_installed},
                  "local states");
  expect_segments(filter_segments_model(app, statuses_of(app), true), {not_installed, updates, installed, all},
                  "right to left");

  app.settings.hidden = {"foo"};
  SegmentWant fewer = all;
  fewer.count = 2;
  SegmentWant one_installed = installed;
  one_installed.count = 1;
  SegmentWant no_updates = updates;
  no_updates.count = 0;
  const SegmentWant hidden{"Hidden Apps", "Apps you hid", Filter::Hidden, false, 1};
  expect_segments(filter_segments_model(app, statuses_of(app), false),
                  {fewer, one_installed, no_updates, not_installed, hidden}, "foo hidden");

  app.local_state_supported = false;
  expect_segments(filter_segments_model(app, statuses_of(app), false), {fewer, hidden}, "no local states");
  expect_segments(filter_segments_model(app, statuses_of(app), true), {hidden, fewer}, "no local states, mirrored");
  app.settings.hidden.clear();
  expect_segments(filter_segments_model(app, statuses_of(app), true), {all}, "only All");
}

// The segments count with the statuses passed in, while count_matching takes only the app. With
// the app's own statuses the two agree; with three made-up updates the segments say 3, 3, 0 while
// count_matching still says 2, 1, 1.
TEST(CatalogueFilterSegments, CountsWithTheStatusesItIsGivenAndMatchesCountMatching) {
  SegmentsRig s;
  UiApp& app = s.rig.app;
  const std::vector<FilterSegment> segments = filter_segments_model(app, statuses_of(app), false);
  for (const FilterSegment& segment : segments) {
    EXPECT_EQ(segment.count, count_matching(app, segment.filter)) << segment.label;
  }
  const std::vector<ProductStatus> updatable(3, ProductStatus::UpdateAvailable);
  const std::vector<FilterSegment> given = filter_segments_model(app, updatable, false);
  ASSERT_EQ(given.size(), 4u);
  EXPECT_EQ(given[1].count, 3u);  // Installed
  EXPECT_EQ(given[2].count, 3u);  // Updates
  EXPECT_EQ(given[3].count, 0u);  // Not installed
  const std::pair<Filter, std::uint32_t> counts[] = {
      {Filter::All, 3}, {Filter::Installed, 2}, {Filter::Updates, 1}, {Filter::NotInstalled, 1}, {Filter::Hidden, 0}};
  for (const auto& [filter, count] : counts) EXPECT_EQ(count_matching(app, filter), count) << static_cast<int>(filter);
}

TEST(CatalogueFilterSegments, TheInstalledLabelIsTranslatedAsAFilter) {
  SegmentsRig s;
  // Has to exist before the language changes, so that German cannot leak into later tests if the
  // size check below fails.
  EnglishAfterwards english;
  set_current_language(*find_language("de"));
  const std::vector<FilterSegment> segments = filter_segments_model(s.rig.app, statuses_of(s.rig.app), false);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[1].label, translate_in_context(current_language(), "filter", "Installed"));
  EXPECT_EQ(segments[1].label, "Installiert");
  EXPECT_EQ(segments[2].label, "Updates");
  EXPECT_EQ(segments[3].label, "Nicht installiert");
}

// The status is handed in beside the row, and the text depends on both. Available gives an empty
// line, "Download paused" or "Reconnecting…" depending on what the row holds.
TEST(CatalogueTileTexts, TheAvailabilityLineLeavesTheOrdinaryStatesToTheButtons) {
  StateRig rig(test::small_profile(true));
  UiApp& app = rig.app;
  const core::Release current = linux_release("foo", "2.0.0");
  core::Release without_assets = current;
  // With no asset there is nothing for this platform, which gets a text of its own. The blocked
  // build has the same status but an empty line.
  without_assets.assets.clear();
  struct Case {
    std::string_view what;
    std::function<void(ProductRow&, UiApp&)> set;
    ProductStatus status;
    std::string_view line;
  };
  const std::vector<Case> cases = {
      {"not installed",
       [&](ProductRow& r, UiApp&) {
         r.latest = LatestRelease{current};
         r.channel_answer = ChannelAnswer{};
       },
       ProductStatus::Available, ""},
      {"coming soon", [](ProductRow& r, UiApp&) { r.latest = LatestRelease{LatestRelease::NoRelease{}}; },
       ProductStatus::ComingSoon, ""},
      {"installed", [](ProductRow& r, UiApp&) { r.installed = test::installed_copy(std::nullopt); },
       ProductStatus::Installed, ""},
      {"up to date",
       [&](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("2.0.0");
         r.latest = LatestRelease{current};
       },
       ProductStatus::UpToDate, ""},
      {"available to install", {}, ProductStatus::Available, ""},
      {"checking", {}, ProductStatus::Checking, ""},
      {"updating",
       [&](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("1.0.0");
         r.latest = LatestRelease{current};
         // The same row without progress reads "Update available"; a running download silences
         // that line.
         r.progress = native::InstallProgress{native::Downloading{1, 2}};
       },
       ProductStatus::UpdateAvailable, ""},
      {"downloading", [](ProductRow& r, UiApp&) { r.progress = native::InstallProgress{native::Downloading{1, 2}}; },
       ProductStatus::Available, ""},
      {"a blocked build",
       [&](ProductRow& r, UiApp&) {
         r.latest = LatestRelease{current};
         r.channel_answer = ChannelAnswer{{}, true};
       },
       ProductStatus::NotAvailableHere, ""},
      {"an update",
       [&](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("1.0.0");
         r.latest = LatestRelease{current};
       },
       ProductStatus::UpdateAvailable, "Update available"},
      {"a paused download",
       [&](ProductRow& r, UiApp&) {
         r.latest = LatestRelease{current};
         r.kept_download = test::event::PartialBytes{10, 20};
       },
       ProductStatus::Available, "Download paused"},
      {"a paused update",
       [&](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("1.0.0");
         r.latest = LatestRelease{current};
         r.kept_download = test::event::PartialBytes{10, 20};
       },
       ProductStatus::UpdateAvailable, "Update paused"},
      {"a release without assets", [&](ProductRow& r, UiApp&) { r.latest = LatestRelease{without_assets}; },
       ProductStatus::NotAvailableHere, "Not available for this platform"},
      {"a check that failed", [](ProductRow& r, UiApp&) { r.latest = LatestRelease{LatestRelease::Failed{"x"}}; },
       ProductStatus::NotAvailableHere, "Couldn't verify"},
      {"reconnecting",
       [](ProductRow& r, UiApp&) { r.progress = native::InstallProgress{native::Reconnecting{1, 2}}; },
       ProductStatus::Available, "Reconnecting…"},
      {"available without local states", [](ProductRow&, UiApp& a) { a.local_state_supported = false; },
       ProductStatus::Available, "Available"},
  };
  for (const Case& c : cases) {
    // The last case turns local states off in the shared app, so the flag is set again before each
    // case and the cases do not depend on their order.
    app.local_state_supported = true;
    ProductRow row{&test::test_products()[0]};
    // Some cases have no setup, and calling an empty std::function would throw.
    if (c.set) c.set(row, app);
    EXPECT_EQ(tile_availability_text(app, row, c.status), c.line) << c.what;
  }
}

// "Coming soon" and the separator after it are dropped, and the rest stays word for word. A row
// with no answer yet and one with NoRelease both say coming soon, but a failed check does not.
TEST(CatalogueTileTexts, TheVersionLineDropsComingSoon) {
  StateRig rig(test::small_profile(true));
  const core::Release current = linux_release("Foo", "2.0.0");
  struct Case {
    std::string_view what;
    std::function<void(ProductRow&)> set;
    std::string_view full;  // describe_installed_version's
    std::string_view line;
  };
  const std::vector<Case> cases = {
      {"coming soon alone", {}, "Coming soon", ""},
      {"coming soon and installed", [](ProductRow& r) { r.installed = test::installed_copy("1.0.0"); },
       "Coming soon · Installed 1.0.0", "Installed 1.0.0"},
      {"no release yet, installed without a version",
       [](ProductRow& r) {
         r.latest = LatestRelease{LatestRelease::NoRelease{}};
         r.installed = test::installed_copy(std::nullopt);
       },
       "Coming soon · Installed", "Installed"},
      {"a failed check says no coming soon",
       [](ProductRow& r) {
         r.latest = LatestRelease{LatestRelease::Failed{"x"}};
         r.installed = test::installed_copy("1.0.0");
       },
       "Installed 1.0.0", "Installed 1.0.0"},
      {"a release", [&](ProductRow& r) { r.latest = LatestRelease{current}; }, "2.0.0 · 48.3 MB", "2.0.0 · 48.3 MB"},
      {"the installed release in the release's own words",
       [&](ProductRow& r) {
         // The version 2.0.1 and the name "Foo 2.0.0 r1" differ on purpose. The line shows the
         // name without the product, and because the installed version equals the release's, the
         // installed part uses the same words instead of 2.0.1.
         core::Release revision = linux_release("Foo", "2.0.1");
         revision.name = "Foo 2.0.0 r1";
         r.latest = LatestRelease{revision};
         r.installed = test::installed_copy("2.0.1");
       },
       "2.0.0 r1 · 48.3 MB · Installed 2.0.0 r1", "2.0.0 r1 · 48.3 MB · Installed 2.0.0 r1"},
  };
  for (const Case& c : cases) {
    ProductRow row{&test::test_products()[0]};
    if (c.set) c.set(row);
    // Both texts are checked on one row, so a change in the full description shows up separately
    // from a change in how the tile shortens it.
    EXPECT_EQ(describe_installed_version(row), c.full) << c.what;
    EXPECT_EQ(tile_version_line(row), c.line) << c.what;
  }
}

}  // namespace
}  // namespace qo::ui

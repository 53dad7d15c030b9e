/*
 * Checks how the catalogue's sort orders rows, and which direction a header click or a choice in
 * the sort menu leaves in the settings. Most cases run through Table, which turns a list of
 * RowSpec into product rows and, for each call of sorted(), into fresh entries that it sorts and
 * reads back as positions. An expected list therefore names the rows' original indices in their
 * new order. The later tests call the comparator, the sort and the settings functions directly,
 * for rules that a sorted list alone would not show.
 */
#include "ui/state/catalogue_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using core::ProductStatus;
using Positions = std::vector<std::size_t>;

// One row of a sort table: the product's name, what the row knows and the
// status the frame gave it. The rows' positions are their indices.
struct RowSpec {
  // Rows that leave the name out share this one, so their names cannot account for the order a
  // case expects.
  std::string_view name = "P";
  std::optional<LatestRelease> latest = {};
  std::optional<native::install::InstalledCopy> installed = {};
  ProductStatus status = ProductStatus::Checking;
};

LatestRelease known(std::string_view version, std::optional<std::int64_t> published_at = std::nullopt) {
  core::Release r = test::release("P", version);
  // Overwrites whatever the fixture set, so a call without a date gives an undated release.
  r.published_at = published_at;
  return LatestRelease{std::move(r)};
}

// An answer that there is no release, unlike an empty RowSpec::latest, where no answer is in yet.
// A sort by Latest counts both as missing, and they tie by position.
LatestRelease no_release() { return LatestRelease{LatestRelease::NoRelease{}}; }

// The rows and their entries, the products they point to kept alive.
class Table {
 public:
  explicit Table(const std::vector<RowSpec>& specs) {
    for (const RowSpec& spec : specs) {
      // The row below keeps a pointer to this product. Growing a deque at its end leaves
      // references to its elements valid, where a vector could move the products and leave the
      // earlier rows dangling.
      core::ProfileProduct& product = products_.emplace_back();
      // One id for all the rows, so an order by id cannot pass for the order by position that ties
      // must keep.
      product.id = "p";
      product.name = spec.name;
      ProductRow row{&product};
      row.latest = spec.latest;
      row.installed = spec.installed;
      rows_.push_back(std::move(row));
      statuses_.push_back(spec.status);
    }
  }

  // Builds the entries anew in catalogue order, so the result of an earlier call cannot leak into
  // the next one. The entries point into rows_, which does not change after the constructor. For
  // the names beta and Beta, entries 0 and 1 come back ascending as 1, 0.
  Positions sorted(SortKey key, bool descending) const {
    std::vector<SortEntry> entries;
    for (std::size_t i = 0; i < rows_.size(); ++i) entries.push_back({i, &rows_[i], statuses_[i]});
    sort_catalogue(entries, {key, descending});
    Positions out;
    for (const SortEntry& e : entries) out.push_back(e.position);
    return out;
  }

 private:
  std::deque<core::ProfileProduct> products_;  // stable addresses
  std::vector<ProductRow> rows_;
  std::vector<ProductStatus> statuses_;
};

// Both directions are written out because descending is in general not the reverse of ascending:
// ties keep catalogue order and missing values stay at the end either way.
struct SortCase {
  std::string_view what;
  std::vector<RowSpec> rows;
  SortKey key;
  Positions ascending;
  Positions descending;
};

// Descending swaps only values that are present and differ. In the released case the dates are
// 100, none, 200, 100, none and -5. Ascending gives row 5, then 0 and 3 with the equal 100s, then
// 2; descending gives 2, 0, 3, 5. Rows 1 and 4 close both lists. The -5 shows that a negative date
// is a real value and not a missing one. Suite is the exception: the position itself is its key,
// so descending reverses it.
TEST(CatalogueSort, OrdersEachKeyWithMissingValuesLastAndTiesByPosition) {
  // The values are picked so that a simpler comparison fails: as text 1.10.0 would go before 1.2.0
  // and beta.11 before beta.2, and with signed characters the byte C3 would be negative and go
  // before the z of zeta.
  const SortCase cases[] = {
      {"names differing only in case: upper case first ascending, last descending",
       {{.name = "beta"}, {.name = "Beta"}},
       SortKey::Name,
       {1, 0},
       {0, 1}},
      {"a proper prefix goes first",
       {{.name = "Foo Bar"}, {.name = "Foo"}},
       SortKey::Name,
       {1, 0},
       {0, 1}},
      {"names compare as unsigned bytes: a lead byte of UTF-8 after ASCII",
       {{.name = "\xC3\x89tude"}, {.name = "zeta"}},
       SortKey::Name,
       {1, 0},
       {0, 1}},
      {"equal names keep catalogue order both ways",
       {{.name = "Same"}, {.name = "Same"}, {.name = "Same"}},
       SortKey::Name,
       {0, 1, 2},
       {0, 1, 2}},
      {"installed: the two without a version close the list in catalogue order",
       {{.name = "none"}, {.name = "unversioned", .installed = test::installed_copy(std::nullopt)},
        {.name = "1.2.0", .installed = test::installed_copy("1.2.0")}},
       SortKey::Installed,
       {2, 0, 1},
       {2, 0, 1}},
      {"installed: present versions by precedence, reversed descending, missing ones still last",
       {{.name = "none"}, {.name = "1.10.0", .installed = test::installed_copy("1.10.0")},
        {.name = "unversioned", .installed = test::installed_copy(std::nullopt)},
        {.name = "1.2.0", .installed = test::installed_copy("1.2.0")}},
       SortKey::Installed,
       {3, 1, 0, 2},
       {1, 3, 0, 2}},
      {"latest: pre-releases by precedence, numeric identifiers as numbers; no release last",
       {{.latest = known("2.0.0")}, {.latest = no_release()}, {.latest = known("2.0.0-beta.11")},
        {.latest = known("2.0.0-beta.2")}, {}},
       SortKey::Latest,
       {3, 2, 0, 1, 4},
       {0, 2, 3, 1, 4}},
      {"latest: build metadata is not compared",
       {{.latest = known("2.0.0+b")}, {.latest = known("2.0.0+a")}},
       SortKey::Latest,
       {0, 1},
       {0, 1}},
      {"latest: an unparsed version counts as missing",
       {{.latest = known("nightly")}, {.latest = known("0.1.0")}},
       SortKey::Latest,
       {1, 0},
       {1, 0}},
      {"released: equal dates keep catalogue order; pending and undated close the list",
       {{.latest = known("1.0.0", 100)}, {}, {.latest = known("1.0.0", 200)}, {.latest = known("1.1.0", 100)},
        {.latest = known("1.2.0")}, {.latest = known("1.3.0", -5)}},
       SortKey::Released,
       {5, 0, 3, 2, 1, 4},
       {2, 0, 3, 5, 1, 4}},
      {"status: the updatables first in catalogue order; descending coming soon first",
       {{.status = ProductStatus::Available}, {.status = ProductStatus::UpdateAvailable},
        {.status = ProductStatus::ComingSoon}, {.status = ProductStatus::UpdateAvailable},
        {.status = ProductStatus::Installed}},
       SortKey::Status,
       {1, 3, 4, 0, 2},
       {2, 0, 4, 1, 3}},
      {"status: the whole rank table",
       {{.status = ProductStatus::ComingSoon}, {.status = ProductStatus::NotAvailableHere},
        {.status = ProductStatus::Checking}, {.status = ProductStatus::Available},
        {.status = ProductStatus::UpToDate}, {.status = ProductStatus::Installed},
        {.status = ProductStatus::UpdateAvailable}},
       SortKey::Status,
       {6, 5, 4, 3, 2, 1, 0},
       {0, 1, 2, 3, 4, 5, 6}},
      {"suite: descending is the exact reverse",
       {{.name = "c"}, {.name = "a"}, {.name = "b"}, {.name = "a"}},
       SortKey::Suite,
       {0, 1, 2, 3},
       {3, 2, 1, 0}},
  };
  for (const SortCase& c : cases) {
    const Table table(c.rows);
    EXPECT_EQ(table.sorted(c.key, false), c.ascending) << c.what << " (ascending)";
    EXPECT_EQ(table.sorted(c.key, true), c.descending) << c.what << " (descending)";
  }
}

TEST(CatalogueSort, CompareProductsDecidesMissingValuesWhateverTheDirection) {
  core::ProfileProduct product;
  product.name = "P";
  ProductRow with{&product};
  with.installed = test::installed_copy("1.0.0");
  const ProductRow without{&product};
  // The row with a version has the larger position, 5 against 1, so it can go first only if the
  // missing value is decided before the position.
  const SortEntry a{5, &with, ProductStatus::Installed};
  const SortEntry b{1, &without, ProductStatus::Available};
  // A sort needs a strict order: when a goes before b, b must not go before a, and no entry goes
  // before itself. A comparator that breaks this makes std::sort undefined.
  for (const bool descending : {false, true}) {
    const SortContext context{SortKey::Installed, descending};
    EXPECT_TRUE(compare_products(context, a, b)) << descending;
    EXPECT_FALSE(compare_products(context, b, a)) << descending;
    // Neither before itself.
    EXPECT_FALSE(compare_products(context, a, a)) << descending;
  }
  // Equal keys: the smaller position first in both directions.
  const SortEntry c{7, &without, ProductStatus::Available};
  for (const bool descending : {false, true}) {
    EXPECT_TRUE(compare_products({SortKey::Installed, descending}, b, c)) << descending;
    EXPECT_FALSE(compare_products({SortKey::Installed, descending}, c, b)) << descending;
  }
}

// The rows have no copy and no release, so Installed, Latest and Released tie on missing values,
// while Name and Status tie on equal ones. Suite is left out because its descending order reverses
// the positions.
TEST(CatalogueSort, AStableSortOfEqualEntriesKeepsRowOrder) {
  for (const std::size_t count : {std::size_t{20}, std::size_t{21}}) {
    for (const SortKey key : {SortKey::Name, SortKey::Status, SortKey::Installed, SortKey::Latest,
                              SortKey::Released}) {
      const Table table(std::vector<RowSpec>(count, RowSpec{.name = "Same", .status = ProductStatus::Available}));
      Positions want(count);
      for (std::size_t i = 0; i < count; ++i) want[i] = i;
      EXPECT_EQ(table.sorted(key, false), want) << count << " key " << static_cast<int>(key);
      EXPECT_EQ(table.sorted(key, true), want) << count << " key " << static_cast<int>(key);
    }
  }
}

TEST(CatalogueSort, FewerThanTwoEntriesAreLeftAlone) {
  std::vector<SortEntry> none;
  sort_catalogue(none, {SortKey::Name, true});
  EXPECT_TRUE(none.empty());
  // The null row makes this case depend on a lone entry being left alone without its row being
  // read.
  std::vector<SortEntry> one{{3, nullptr, ProductStatus::Checking}};
  sort_catalogue(one, {SortKey::Name, true});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].position, 3u);
}

// Versions and dates start with the highest or newest on top, the other keys ascending. The header
// and menu tests below expect these same first directions.
TEST(CatalogueSort, StartsDescendingForVersionsAndDatesOnly) {
  const std::pair<SortKey, bool> cases[] = {
      {SortKey::Suite, false},    {SortKey::Name, false},  {SortKey::Status, false},
      {SortKey::Installed, true}, {SortKey::Latest, true}, {SortKey::Released, true},
  };
  for (const auto& [key, descending] : cases) {
    EXPECT_EQ(sorts_descending_first(key), descending) << static_cast<int>(key);
  }
}

// One settings object runs through all the steps, so their order matters. From Name ascending, the
// first click on Installed takes that key's first direction, descending, and the second flips it.
// The click on Status then starts afresh with ascending instead of flipping again.
TEST(CatalogueSort, HeaderClicksToggleTheKeyOrTakeItsFirstDirection) {
  Settings settings = test::test_settings();
  settings.sort = SortKey::Name;
  settings.sort_descending = false;
  struct Step {
    SortKey clicked;
    SortKey sort;
    bool descending;
  } steps[] = {
      {SortKey::Installed, SortKey::Installed, true},
      {SortKey::Installed, SortKey::Installed, false},
      {SortKey::Status, SortKey::Status, false},
      {SortKey::Status, SortKey::Status, true},
      {SortKey::Released, SortKey::Released, true},
  };
  for (const Step& step : steps) {
    apply_header_click(settings, step.clicked);
    EXPECT_EQ(settings.sort, step.sort) << static_cast<int>(step.clicked);
    EXPECT_EQ(settings.sort_descending, step.descending) << static_cast<int>(step.clicked);
  }
}

// Choosing the same key twice keeps its direction, where a second header click would flip it. Name
// after Released returns to ascending, so the direction follows from the key and not from what the
// settings held before.
TEST(CatalogueSort, TheSortMenuNeverReverses) {
  Settings settings = test::test_settings();
  struct Step {
    SortKey chosen;
    bool descending;
  } steps[] = {
      {SortKey::Released, true},  // "Newest release"
      {SortKey::Released, true},  // again: still descending
      {SortKey::Name, false},
      {SortKey::Name, false},
      {SortKey::Latest, true},
  };
  for (const Step& step : steps) {
    apply_sort_menu_choice(settings, step.chosen);
    EXPECT_EQ(settings.sort, step.chosen);
    EXPECT_EQ(settings.sort_descending, step.descending) << static_cast<int>(step.chosen);
  }
}

}  // namespace
}  // namespace qo::ui

/*
 * Checks the catalogue's layout arithmetic: how many columns fit a width, how tall cards and tiles
 * become, which product is featured and how a tile's shadow follows the hover. Most tests run a
 * table of inputs and expected numbers through one layout function, streaming the input into the
 * failure message so that the failing row can be told. The tile tests build on each other: a
 * height is estimated from the product's state, a height held by TileHeights replaces that
 * estimate, and the grid layout takes the tallest result of each row. Where cases share one app,
 * its fields are set again before each case, since a case may leave them changed.
 */
#include "ui/state/catalogue_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::StateRig;
using Positions = std::vector<std::size_t>;

// The column count is the width divided by 320, rounded down and at least 1. Neighbours share a
// border one point wide, so a card gets (width + columns - 1) / columns: for 1000 that is 1002 / 3
// = 334, for 640 it is 641 / 2 = 320.5.
TEST(CatalogueClassicGrid, ColumnsOfAtLeast320PointsWhoseBordersCoincide) {
  struct Case {
    float width;
    std::size_t count;
    std::size_t columns;
    float card_width;
    std::size_t rows;
    // Each row adds 279 and the last bottom border adds 1, so three rows make 3 * 279 + 1 = 838.
    // Without products the height is 0, not that lone 1.
    float height;
  } cases[] = {
      {300, 2, 1, 300, 2, 2 * 279 + 1},
      {1000, 3, 3, 334, 1, 280},
      {1000, 7, 3, 334, 3, 838},
      {640, 4, 2, 320.5f, 2, 559},
      {639, 1, 1, 639, 1, 280},
      {0, 1, 1, 0, 1, 280},
      {-50, 2, 1, -50, 2, 559},                                        // a negative quotient counts as 0
      {std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, 0, 0},       // no columns from NaN
      {1000, 0, 3, 334, 0, 0},
  };
  for (const Case& c : cases) {
    const ClassicGridLayout layout = classic_grid_layout(c.width, c.count);
    EXPECT_EQ(layout.columns, c.columns) << c.width;
    // NaN compares unequal to everything, so a card width derived from it could not be matched;
    // the 0 in that case's card_width is a filler.
    if (!std::isnan(c.width)) {
      EXPECT_FLOAT_EQ(layout.card_width, c.card_width) << c.width;
    }
    EXPECT_EQ(layout.rows, c.rows) << c.width << " " << c.count;
    EXPECT_FLOAT_EQ(layout.height, c.height) << c.width << " " << c.count;
  }
}

// Cards step by their width less the shared border, 334 - 1 = 333 across, and by 279 down. Index 5
// is column 2 of row 1, hence 666 and 279.
TEST(CatalogueClassicGrid, ThreeColumnsOf1000CoverItExactlyAndTheSeventhCardStartsTheThirdRow) {
  const ClassicGridLayout layout = classic_grid_layout(1000, 7);
  ASSERT_EQ(layout.columns, 3u);
  const struct {
    std::size_t index;
    float x;
    float y;
  } cards[] = {{0, 0, 0}, {1, 333, 0}, {2, 666, 0}, {3, 0, 279}, {5, 666, 279}, {6, 0, 558}};
  for (const auto& card : cards) {
    EXPECT_FLOAT_EQ(layout.card_x(card.index), card.x) << card.index;
    EXPECT_FLOAT_EQ(layout.card_y(card.index), card.y) << card.index;
  }
  // The last column's right border is the width's.
  EXPECT_FLOAT_EQ(layout.card_x(2) + layout.card_width, 1000);
  EXPECT_FLOAT_EQ(layout.height, 838);
}

// The pitch is a tile of at least 296 plus a gap of 16. As the last column needs no gap, the count
// is (width + 16) / 312 rounded down: 608 gives 624 / 312 = 2 columns, while 607 falls just short
// and keeps one. Tiles then share what the gaps leave, as in (900 - 16) / 2 = 442. A negative or
// NaN width ends as one column of width 0.
TEST(CatalogueTileColumns, ColumnsAtAPitchOf312) {
  struct Case {
    float width;
    std::size_t columns;
    float tile_width;
  } cases[] = {
      {600, 1, 600}, {900, 2, 442}, {280, 1, 280},  {608, 2, 296}, {607, 1, 607},
      {0, 1, 0},     {-20, 1, 0},   {1232, 4, 296}, {std::numeric_limits<float>::quiet_NaN(), 1, 0},
  };
  for (const Case& c : cases) {
    const TileColumns columns = tile_columns(c.width);
    EXPECT_EQ(columns.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(columns.tile_width, c.tile_width) << c.width;
  }
}

TEST(CatalogueFeaturedTile, StandsOutOnlyOnTheHomeGridWithoutASearch) {
  StateRig rig(test::small_profile(true));
  // The positions below reach up to 2, so the test stops here if the profile has fewer products.
  ASSERT_EQ(rig.app.products.size(), 3u);  // foo, bar, baz
  const Positions rows = {0, 1, 0, 2};     // ids [foo, bar, foo, baz]
  struct Case {
    std::string_view what;
    std::string navigation;
    std::string search;
    ViewMode view;
    bool featured;
  } cases[] = {
      {"home grid", "all", "", ViewMode::Grid, true},
      {"a search of white space only", "all", "  \t \n", ViewMode::Grid, true},
      {"a search of Unicode white space", "all", "\u00A0\u2003 ", ViewMode::Grid, true},
      {"a search", "all", " foo ", ViewMode::Grid, false},
      {"the table", "all", "", ViewMode::Table, false},
      {"another entry", "installed", "", ViewMode::Grid, false},
      {"a category", "category:Tools", "", ViewMode::Grid, false},
  };
  for (const Case& c : cases) {
    // Navigation, search and view are set together on each pass, so no case inherits a value from
    // the one before.
    rig.app.settings.qorvel.selected_navigation = c.navigation;
    rig.app.search_query = c.search;
    rig.app.settings.view = c.view;
    EXPECT_EQ(shows_featured_tile(rig.app), c.featured) << c.what;
    const FeaturedSplit split = split_featured(rig.app, rows);
    if (c.featured) {
      EXPECT_EQ(split.featured, std::optional<std::size_t>(0)) << c.what;
      // The grid holds positions in app.products, not indices into rows. From {0, 1, 0, 2} the
      // first 0 becomes the featured tile and the second 0 goes too, which leaves {1, 2}.
      EXPECT_EQ(split.grid, (Positions{1, 2})) << c.what << ": the repeated featured product is dropped";
    } else {
      // Without a featured tile the rows pass through untouched, including the repeated 0.
      EXPECT_EQ(split.featured, std::nullopt) << c.what;
      EXPECT_EQ(split.grid, rows) << c.what;
    }
  }
  // The last case left a category selected. Restoring the home grid makes the empty row list the
  // sole reason that nothing is featured.
  rig.app.settings.qorvel.selected_navigation = "all";
  rig.app.search_query.clear();
  rig.app.settings.view = ViewMode::Grid;
  const FeaturedSplit empty = split_featured(rig.app, {});
  EXPECT_EQ(empty.featured, std::nullopt);
  EXPECT_TRUE(empty.grid.empty());
}

// A published catalogue with one plain official product, one of another
// repository, one its repository dropped and one not offered for new installs.
class EstimateRig {
 public:
  // Local states are on and the seen list is off, so an untouched row of the plain product
  // estimates to 0 and each case adds just what it sets.
  EstimateRig() {
    core::RepositoryProduct acme = test::repository_product("acme", "Acme");
    acme.repo_id = "acme";
    core::RepositoryProduct dropped = test::repository_product("dropped", "Dropped");
    dropped.no_longer_listed = true;
    const std::vector<core::RepositoryProduct> records = {test::repository_product("plain", "Plain"), acme, dropped,
                                                          test::repository_product("unlisted", "Unlisted", false, false)};
    EXPECT_FALSE(rig.catalogue.state().publish_catalogue(records));
    rig.app.local_state_supported = true;
    rig.app.settings.qorvel.seen_initialized = false;
  }
  // The row is built from a pointer into the rig's state, so use it while the rig is alive. The
  // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value.
  ProductRow row(std::string_view id) {
    const core::ProfileProduct* product = rig.catalogue.state().find_profile_product(id);
    EXPECT_NE(product, nullptr) << id;
    return ProductRow{product};
  }
  StateRig rig{test::small_profile(true)};
};

// The estimate is a sum of independent parts: 32 for an installed product with local states, 26
// when that product is open, 78 for the open detail, 62 for a failed check or blocked build, 22
// for a product not seen yet and 44 for a repository or listing badge.
TEST(CatalogueTileHeights, TheEstimateAddsWhatTheTileWillShow) {
  EstimateRig e;
  UiApp& app = e.rig.app;
  const core::Release with_asset = test::release("Plain", "1.0.0", {test::asset("plain-1.0.0-linux-x86_64.AppImage")});
  struct Case {
    std::string_view what;
    std::string_view id;
    // Changes the fresh row, the shared app or both before the estimate; an empty function leaves
    // them as they are.
    std::function<void(ProductRow&, UiApp&)> set;
    float estimate;
  };
  const std::vector<Case> cases = {
      {"a plain official product", "plain", {}, 0},
      {"installed with local states", "plain", [](ProductRow& r, UiApp&) { r.installed = test::installed_copy("1"); },
       32},
      {"installed without local states", "plain",
       [](ProductRow& r, UiApp& a) {
         r.installed = test::installed_copy("1.0.0");
         a.local_state_supported = false;
       },
       0},
      {"installed and open", "plain",
       [](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("1.0.0");
         r.open_state = kOpenSwitchable;
       },
       32 + 26},
      {"installed, open and its update waits", "plain",
       [](ProductRow& r, UiApp&) {
         r.installed = test::installed_copy("1.0.0");
         r.open_state = kOpenNotSwitchable;
         r.open_detail = true;
       },
       32 + 26 + 78},
      {"open but not installed", "plain",
       [](ProductRow& r, UiApp&) {
         // Both open parts depend on the product being installed, so neither the 26 nor the 78 is
         // added here.
         r.open_state = kOpenSwitchable;
         r.open_detail = true;
       },
       0},
      {"a failed check", "plain", [](ProductRow& r, UiApp&) { r.latest = LatestRelease{LatestRelease::Failed{"x"}}; },
       62},
      {"a blocked build", "plain",
       [&](ProductRow& r, UiApp&) {
         r.latest = LatestRelease{with_asset};
         r.channel_answer = ChannelAnswer{{}, true};
       },
       62},
      {"failed and blocked count once", "plain",
       [](ProductRow& r, UiApp&) {
         // Both conditions share one 62, so the result is not 124.
         r.latest = LatestRelease{LatestRelease::Failed{"x"}};
         r.channel_answer = ChannelAnswer{{}, true};
       },
       62},
      {"a build that is not blocked", "plain",
       [&](ProductRow& r, UiApp&) {
         r.latest = LatestRelease{with_asset};
         r.channel_answer = ChannelAnswer{{}, false};
       },
       0},
      {"not seen yet", "plain",
       [](ProductRow&, UiApp& a) {
         a.settings.qorvel.seen_initialized = true;
         // The list names another product, so this one still counts as not seen. Entries carry the
         // "qorvel:" prefix before the product id.
         a.settings.qorvel.seen_apps = {"qorvel:other"};
       },
       22},
      {"seen", "plain",
       [](ProductRow&, UiApp& a) {
         a.settings.qorvel.seen_initialized = true;
         a.settings.qorvel.seen_apps = {"qorvel:plain"};
       },
       0},
      {"another repository's product", "acme", {}, 44},
      {"a product its repository dropped", "dropped", {}, 44},
      {"a product not offered for new installs", "unlisted", {}, 44},
      {"everything at once", "acme",
       [](ProductRow& r, UiApp& a) {
         r.installed = test::installed_copy("1.0.0");
         r.open_state = kOpenSwitchable;
         r.open_detail = true;
         r.latest = LatestRelease{LatestRelease::Failed{"x"}};
         a.settings.qorvel.seen_initialized = true;
         // An empty list together with seen_initialized set means that nothing has been seen, so
         // the 22 applies. With the flag off, as in the other cases, the list plays no part.
         a.settings.qorvel.seen_apps.clear();
       },
       32 + 26 + 78 + 62 + 22 + 44},
  };
  for (const Case& c : cases) {
    // These three fields live in the app that the cases share. Without the reset, the case that
    // turns local states off would take the 32 from later installed cases.
    app.local_state_supported = true;
    app.settings.qorvel.seen_initialized = false;
    app.settings.qorvel.seen_apps.clear();
    ProductRow row = e.row(c.id);
    // Calling an empty std::function throws, so cases without a change skip the call.
    if (c.set) c.set(row, app);
    EXPECT_FLOAT_EQ(tile_height_estimate(app, row), c.estimate) << c.what;
  }
  // A product without a catalogue entry adds nothing for badges.
  app.local_state_supported = true;
  app.settings.qorvel.seen_initialized = false;
  EXPECT_FLOAT_EQ(tile_height_estimate(app, ProductRow{&test::test_products()[0]}), 0);
}

// Without a measurement a grid tile is 176 and a featured tile 208, each plus the estimate. A
// measured height m replaces that by max(176, m + 88) in the grid and max(208, m + 56) when
// featured: 160 gives 248 and 216, while 80 falls back to both minimums.
TEST(CatalogueTileHeights, MeasuredHeightsWinOverTheEstimate) {
  EstimateRig e;
  UiApp& app = e.rig.app;
  const ProductRow acme = e.row("acme");  // estimate 44
  const ProductRow plain = e.row("plain");
  TileHeights heights;
  // A missing row is accepted and gets the bare minimum, which the grid relies on for positions
  // that have no product.
  EXPECT_FLOAT_EQ(grid_tile_height(app, heights, nullptr), 176);
  EXPECT_FLOAT_EQ(grid_tile_height(app, heights, &plain), 176);
  EXPECT_FLOAT_EQ(grid_tile_height(app, heights, &acme), 176 + 44);
  EXPECT_FLOAT_EQ(featured_tile_height(app, heights, plain), 208);
  EXPECT_FLOAT_EQ(featured_tile_height(app, heights, acme), 208 + 44);

  const struct {
    float measured;
    float grid;
    float featured;
  } cases[] = {{100, 188, 208}, {80, 176, 208}, {0, 176, 208}, {160, 248, 216}, {300, 388, 356}};
  for (const auto& c : cases) {
    // Each height differs from the previous one by more than half a point, so it must be stored.
    // Even a measured 0 counts as a measurement: the grid tile drops to 176 and loses the
    // estimated 44.
    ASSERT_TRUE(heights.remember("acme", c.measured)) << c.measured;
    EXPECT_FLOAT_EQ(grid_tile_height(app, heights, &acme), c.grid) << c.measured;
    EXPECT_FLOAT_EQ(featured_tile_height(app, heights, acme), c.featured) << c.measured;
  }
}

TEST(CatalogueTileHeights, RemembersOnlyAChangeOfMoreThanHalfAPoint) {
  TileHeights heights;
  const struct {
    float height;
    bool stored;
    float recalled;
  } steps[] = {{150.0f, true, 150.0f},  {150.3f, false, 150.0f}, {149.6f, false, 150.0f},
               {150.6f, true, 150.6f},  {150.6f, false, 150.6f}, {140.0f, true, 140.0f}};
  for (const auto& step : steps) {
    EXPECT_EQ(heights.remember("foo", step.height), step.stored) << step.height;
    EXPECT_EQ(heights.recall("foo"), std::optional<float>(step.recalled)) << step.height;
  }
  // A height that is not a number is never stored.
  EXPECT_FALSE(heights.remember("foo", std::numeric_limits<float>::quiet_NaN()));
  // Infinity is refused even for a product with no height yet, and the refusal leaves no entry
  // behind, as the size of 1 below shows.
  EXPECT_FALSE(heights.remember("bar", std::numeric_limits<float>::infinity()));
  EXPECT_EQ(heights.recall("foo"), std::optional<float>(140.0f));
  EXPECT_EQ(heights.recall("bar"), std::nullopt);
  EXPECT_EQ(heights.size(), 1u);
}

TEST(CatalogueTileHeights, RetainRowsForgetsProductsWithoutARow) {
  StateRig rig(test::small_profile(true));
  TileHeights heights;
  // Retaining on an empty store is allowed and leaves it empty.
  heights.retain_rows(rig.app);
  EXPECT_EQ(heights.size(), 0u);
  ASSERT_TRUE(heights.remember("foo", 120));
  ASSERT_TRUE(heights.remember("gone", 130));
  ASSERT_TRUE(heights.remember("baz", 140));
  heights.retain_rows(rig.app);
  EXPECT_EQ(heights.size(), 2u);
  EXPECT_EQ(heights.recall("foo"), std::optional<float>(120));
  EXPECT_EQ(heights.recall("baz"), std::optional<float>(140));
  EXPECT_EQ(heights.recall("gone"), std::nullopt);
}

// Row heights come from the same rule as single tiles: bar measures 150 and gets 150 + 88 = 238,
// while baz with 40 + 88 = 128 is raised to the minimum of 176.
TEST(CatalogueTileGrid, RowsAsTallAsTheirTallestTileWithMirroredColumns) {
  StateRig rig(test::small_profile(true));
  UiApp& app = rig.app;
  app.settings.qorvel.seen_initialized = false;
  ASSERT_EQ(app.products.size(), 3u);  // foo, bar, baz; no catalogue entries
  TileHeights heights;
  ASSERT_TRUE(heights.remember("bar", 150));  // 238
  ASSERT_TRUE(heights.remember("baz", 40));   // 176
  // Width 968: three columns of 312 at a pitch of 328.
  const Positions grid = {0, 1, 2, 0, 2, 99, 2};
  const TileGridLayout layout = tile_grid_layout(app, heights, 968, grid);
  ASSERT_EQ(layout.columns.columns, 3u);
  EXPECT_FLOAT_EQ(layout.columns.tile_width, 312);
  const struct {
    // Index into the grid list at which the row starts, not a position in app.products.
    std::size_t first;
    std::size_t count;
    float top;
    float height;
  } want[] = {{0, 3, 0, 238}, {3, 3, 238 + 16, 176}, {6, 1, 238 + 16 + 176 + 16, 176}};
  ASSERT_EQ(layout.rows.size(), std::size(want));
  for (std::size_t r = 0; r < std::size(want); ++r) {
    EXPECT_EQ(layout.rows[r].first, want[r].first) << r;
    EXPECT_EQ(layout.rows[r].count, want[r].count) << r;
    EXPECT_FLOAT_EQ(layout.rows[r].top, want[r].top) << r;
    EXPECT_FLOAT_EQ(layout.rows[r].height, want[r].height) << r;
  }
  // Gaps lie between rows and not after the last one: 590 for the tiles plus 32 makes 622.
  EXPECT_FLOAT_EQ(layout.height, 238 + 176 + 176 + 2 * 16);
  // The last row's single tile: the left column, or the right one mirrored.
  EXPECT_FLOAT_EQ(layout.tile_x(0, false), 0);
  // Mirroring puts column c at (columns - 1 - c) * 328, so the outer columns swap and the middle
  // one stays at 328.
  EXPECT_FLOAT_EQ(layout.tile_x(0, true), 2 * 328);
  EXPECT_FLOAT_EQ(layout.tile_x(1, false), 328);
  EXPECT_FLOAT_EQ(layout.tile_x(1, true), 328);
  EXPECT_FLOAT_EQ(layout.tile_x(2, false), 656);
  EXPECT_FLOAT_EQ(layout.tile_x(2, true), 0);

  // An installed product with local states gets the switch's estimate.
  app.local_state_supported = true;
  app.products[0].installed = test::installed_copy("1.0.0");
  const TileGridLayout grown = tile_grid_layout(app, heights, 968, grid);
  // The second row holds product 0, which has no measured height and so grows by its estimate of
  // 32. The third row holds only baz, whose measured height is unaffected.
  EXPECT_FLOAT_EQ(grown.rows[1].height, 176 + 32);
  EXPECT_FLOAT_EQ(grown.rows[2].height, 176);
}

// With no tiles there are no rows and no height at any width, and the zero capacity shows that the
// row vector has not allocated memory.
TEST(CatalogueTileGrid, NothingToLayOut) {
  StateRig rig(test::small_profile(true));
  const TileHeights heights;
  for (const float width : {900.0f, 0.0f, -10.0f}) {
    const TileGridLayout layout = tile_grid_layout(rig.app, heights, width, {});
    EXPECT_TRUE(layout.rows.empty()) << width;
    EXPECT_EQ(layout.rows.capacity(), 0u) << width;
    EXPECT_FLOAT_EQ(layout.height, 0) << width;
  }
  const Positions one = {1};
  // A width of 0 still yields one column, so a single tile gets a row of the minimum height and
  // mirroring leaves it at 0.
  const TileGridLayout narrow = tile_grid_layout(rig.app, heights, 0, one);
  ASSERT_EQ(narrow.rows.size(), 1u);
  EXPECT_FLOAT_EQ(narrow.height, 176);
  EXPECT_FLOAT_EQ(narrow.tile_x(0, true), 0);
}

// The offset is 3 + 5t, the blur 10 + 10t and the alpha 34 + 40t, or 90 + 40t when dark, with
// fractions cut off: at 0.5 the offset 5.5 becomes 5. A t outside 0 to 1 is not limited itself;
// the results are, so 100 stops at 127 for the offset and 255 for alpha and blur, and -1 gives an
// offset of -2 with alpha 0. NaN behaves like 0.
TEST(CatalogueTileShadow, GrowsWithTheHover) {
  const struct {
    float t;
    bool dark;
    float offset;
    int alpha;
    float blur;
    // The stroke is already on at 0.05, where offset and blur still equal their resting values,
    // and is off at 0 and below.
    bool stroke;
  } cases[] = {
      {1, false, 8, 74, 20, true},    {0, false, 3, 34, 10, false},  {0, true, 3, 90, 10, false},
      {1, true, 8, 130, 20, true},    {0.5f, false, 5, 54, 15, true}, {0.05f, false, 3, 36, 10, true},
      {-1, false, -2, 0, 0, false},   {100, true, 127, 255, 255, true},
      {std::numeric_limits<float>::quiet_NaN(), false, 3, 34, 10, false},
  };
  for (const auto& c : cases) {
    const TileShadow shadow = tile_shadow(c.t, c.dark);
    EXPECT_FLOAT_EQ(shadow.offset, c.offset) << c.t << " " << c.dark;
    EXPECT_EQ(shadow.alpha, c.alpha) << c.t << " " << c.dark;
    EXPECT_FLOAT_EQ(shadow.blur, c.blur) << c.t << " " << c.dark;
    EXPECT_EQ(shadow.hover_stroke, c.stroke) << c.t << " " << c.dark;
  }
}

}  // namespace
}  // namespace qo::ui

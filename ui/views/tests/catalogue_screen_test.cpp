// The catalogue's views as they reach the screen in English, Arabic and
// Japanese, light and dark, over the built-in products and their icons: the
// home view's featured tile over a grid of tiles in their states, the framed
// list rows, the classic card grid with a hovered card, the classic table
// sorted by the latest version, the classic filter row with its toolbar, and
// the body with two feed notices over a short list. Compared pixel for pixel
// with reviewed pictures; the layouts the pictures rely on are checked too.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Before the widget rigs, whose testing namespace would hide the backend's.
#include "testing/scoped_env.h"
#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/images/cache.h"
#include "ui/images/textures.h"
#include "ui/state/catalogue_layout.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/navigation.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/views/card_grid.h"
#include "ui/views/catalog_body.h"
#include "ui/views/classic_views.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;
using qo::testing::SheetCase;

constexpr float kMargin = 24;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86'400;

// The built-in profile over the products `ids` names, in that order, their
// icons kept; the classic design's copy has the publishable flag clear.
const core::BrandProfile& built_in_profile(std::vector<std::string_view> ids, bool publishable) {
  struct Made {
    std::vector<core::ProfileProduct> products;
    core::BrandProfile profile;
  };
  static std::map<std::pair<std::vector<std::string_view>, bool>, Made> made;
  const auto [it, inserted] = made.try_emplace({ids, publishable});
  Made& m = it->second;
  if (inserted) {
    for (const std::string_view id : ids) {
      for (const core::ProfileProduct& p : core::BUILTIN_BRAND_PROFILE.products) {
        if (p.id == id) m.products.push_back(p);
      }
    }
    EXPECT_EQ(m.products.size(), ids.size());
    m.profile = core::BUILTIN_BRAND_PROFILE;
    m.profile.products = m.products;
    m.profile.publishable = publishable;
  }
  return m.profile;
}

// Products the built-in catalogue lists, which the newer design shows
// uninstalled too.
const std::vector<std::string_view> kListed = {"qostudio", "qonotes", "qoforge", "qoterminal", "qovault", "qosync"};

// The rows' states, each a line of a case table.
enum class RowState {
  Offered,            // not installed, a build for this computer
  UpToDate,           // installed at the latest version
  UpToDateAutomatic,  // the same with automatic updates on
  Updatable,          // installed, a newer build offered
  Blocked,            // the channel's build is not for this computer
  Failed,             // the check could not reach the channel
  NoAnswer,           // not installed, the channel has no release
};

struct RowCase {
  RowState state;
  const char* latest = "2.1.0";
  const char* installed = nullptr;
};

// A release of `version` with a build for this computer, published `age`
// days before the rig's clock.
core::Release build_for_here(const ProductRow& row, std::string_view version, int age) {
  const std::string id(row.id());
  core::Release r = test::release(row.product->name, version,
                                  {test::asset(id + "-" + std::string(version) + "-linux-x86_64.AppImage")});
  r.published_at = kNow - age * kDay;
  return r;
}

void set_row(UiApp& app, ProductRow& row, const RowCase& c, int age) {
  row.local_state_known = true;
  row.latest = LatestRelease{build_for_here(row, c.latest, age)};
  if (c.installed != nullptr) row.installed = test::installed_copy(c.installed);
  switch (c.state) {
    case RowState::Offered:
    case RowState::UpToDate:
    case RowState::Updatable:
      break;
    case RowState::UpToDateAutomatic:
      app.settings.qorvel.auto_update_apps[std::string(row.id())] = true;
      break;
    case RowState::Blocked:
      row.channel_answer = ChannelAnswer{{{"Needs a processor with AVX2.", "يحتاج إلى معالج يدعم AVX2."},
                                          {"Needs a newer system library.", "يحتاج إلى مكتبة نظام أحدث."}},
                                         true};
      break;
    case RowState::Failed:
      row.latest = LatestRelease{LatestRelease::Failed{"Couldn't reach the channel / تعذّر الوصول إلى القناة"}};
      break;
    case RowState::NoAnswer:
      row.latest = LatestRelease{LatestRelease::NoRelease{}};
      break;
  }
}

// The rows in profile order take the cases' states; a newer release is an
// older one's age minus a week, so dates differ from row to row.
void set_rows(test::StateRig& state, std::span<const RowCase> cases) {
  UiApp& app = state.app;
  ASSERT_GE(app.products.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) set_row(app, app.products[i], cases[i], 40 - 7 * static_cast<int>(i));
  ++app.rows_version;
}

void prepare_state(test::StateRig& state, const SheetCase& c) {
  state.backend->now = kNow;
  state.app.settings.language = c.language;
  state.app.local_state_supported = true;
  // Hover amounts jump to their end, so a hovered picture is final at once.
  state.app.reduce_motion_active = true;
  state.app.settings.qorvel.selected_navigation = "all";
}

std::string icon_label(const ProductRow& row) {
  return fill_placeholders(translate("{name} icon"), {{"name", row.product->name}});
}

// One sheet over a window state: the widget stack with the window's images,
// a column over the sheet less its margins from the reading side; dates read
// in UTC while it lives.
class CatalogueStage {
 public:
  CatalogueStage(const SheetCase& c, test::StateRig& state, int width, int height)
      : state_(state), rig_(width, height), stack_(c.language, c.dark), images_(make_gl_image_uploader(), [] {}) {
    stack_.context.set_images(&images_);
  }

  // `frames` frames of `draw` with the pointer resting at `pointer`, if any.
  qo::testing::Screen render(const std::function<void(Ui&)>& draw, int frames = 3,
                             std::optional<ImVec2> pointer = std::nullopt) {
    const float width = static_cast<float>(rig_.width());
    const float height = static_cast<float>(rig_.height());
    const qo::testing::Sheet sheet{
        .prepare =
            [&] {
              images_.upload();
              stack_.prepare();
            },
        .draw =
            [&] {
              stack_.begin_window(width, height);
              state_.context.begin_frame(state_.input);
              const Rect area{{kMargin, kMargin}, {width - kMargin, height - kMargin}};
              Ui column(stack_.context, area, interface_reads_right_to_left() ? ColumnAlign::Right : ColumnAlign::Left,
                        "catalogue");
              draw(column);
              ImGui::End();
            },
        .after_render = [&] { stack_.after_render(); }};
    return pointer ? rig_.render(sheet, frames, stack_.background(), *pointer)
                   : rig_.render(sheet, frames, stack_.background());
  }

  // Lays `draw` out until the tiles measured themselves and the icons asked
  // for decoded; false when the decodes did not finish.
  bool settle(const std::function<void(Ui&)>& draw) {
    render(draw);
    if (!images_.wait_until_idle(20s)) return false;
    render(draw);
    return true;
  }

  // Every icon of the rows' products was drawn from a decoded picture.
  void expect_icons_ready(std::span<const std::size_t> rows) const {
    for (const std::size_t position : rows) {
      const std::string_view id = state_.app.products.at(position).id();
      const std::optional<core::ProfileIcon> icon = core::product_icon(core::BUILTIN_BRAND_PROFILE, id);
      ASSERT_TRUE(icon) << id;
      EXPECT_EQ(images_.find(icon->uri).state, ImageState::Ready) << id;
    }
  }

  std::vector<WidgetRecord> records() const {
    const auto& all = stack_.context.widget_log().records();
    return {all.begin(), all.end()};
  }
  std::vector<WidgetRecord> widgets(std::string_view label) const {
    std::vector<WidgetRecord> out;
    for (const WidgetRecord& r : stack_.context.widget_log().records()) {
      if (r.info.label == label) out.push_back(r);
    }
    return out;
  }
  // The one widget so labelled; a failure when there is none or more.
  std::optional<Rect> widget(std::string_view label) const {
    const std::vector<WidgetRecord> found = widgets(label);
    EXPECT_EQ(found.size(), 1U) << label << " among " << labels();
    if (found.empty()) return std::nullopt;
    return found.front().rect;
  }

  // Every label described in the last frame, for a failure's message.
  std::string labels() const {
    std::string out;
    for (const WidgetRecord& r : stack_.context.widget_log().records()) out += "[" + r.info.label + "] ";
    return out;
  }

 private:
  const qo::testing::UtcClock utc_;
  test::StateRig& state_;
  // In this order: the images' textures go before the stack and the GL context.
  qo::testing::ScreenRig rig_;
  testing::SheetStack stack_;
  ImageCache images_;
};

ImVec2 centre(const Rect& r) { return {r.center().x, r.center().y}; }

// Channels within two levels, as the comparison allows on edges.
bool near_colour(std::uint32_t rgba, Color32 c) {
  const auto close = [](std::uint32_t a, std::uint8_t b) { return (a > b ? a - b : b - a) <= 2; };
  return close(rgba >> 24, c.r) && close((rgba >> 16) & 0xFF, c.g) && close((rgba >> 8) & 0xFF, c.b);
}

// The frame's list and the view `card_grid` picks for it.
void draw_card_grid(Ui& column, test::StateRig& state) {
  const CatalogueList& list = frame_catalogue_list(state.context, state.app);
  card_grid(column, state.app, state.context, list.rows, list.statuses, palette_in_force(column).muted_text,
            column.max_rect().height());
}

// --- The home view's tiles -------------------------------------------------

// The featured product, then two grid rows: at rest, hovered, installed with
// automatic updates; blocked, failed.
constexpr RowCase kTileRows[] = {
    {RowState::Offered, "3.0.0"}, {RowState::Offered, "2.4.1"},
    {RowState::Offered, "1.8.0"}, {RowState::UpToDateAutomatic, "2.1.0", "2.1.0"},
    {RowState::Blocked, "1.2.0"}, {RowState::Failed},
};
constexpr std::size_t kHoveredTile = 2;

class TileSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(TileSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  test::StateRig state(built_in_profile(kListed, true));
  prepare_state(state, c);
  state.app.settings.view = ViewMode::Grid;
  set_rows(state, kTileRows);
  UiApp& app = state.app;

  CatalogueStage stage(c, state, 1000, 900);
  const auto draw = [&](Ui& column) { draw_card_grid(column, state); };
  ASSERT_TRUE(stage.settle(draw));
  const std::optional<Rect> hovered = stage.widget(icon_label(app.products[kHoveredTile]));
  ASSERT_TRUE(hovered);
  const qo::testing::Screen screen = stage.render(draw, 3, centre(*hovered));

  const CatalogueList& list = frame_catalogue_list(state.context, app);
  ASSERT_EQ(list.rows.size(), std::size(kTileRows));
  stage.expect_icons_ready(list.rows);
  // Three columns: the first of each row on the reading side, the rows' first
  // tiles in one column, all under the featured tile (whose icon is a picture
  // only).
  std::vector<Rect> icons(app.products.size());
  for (std::size_t i = 1; i < app.products.size(); ++i) {
    const std::optional<Rect> icon = stage.widget(icon_label(app.products[i]));
    ASSERT_TRUE(icon) << app.products[i].id();
    icons[i] = *icon;
  }
  const auto before = [&](std::size_t a, std::size_t b) {
    return rtl ? icons[a].min.x > icons[b].max.x : icons[a].max.x < icons[b].min.x;
  };
  EXPECT_TRUE(before(1, 2) && before(2, 3)) << "the first grid row reads from its side";
  EXPECT_TRUE(before(4, 5)) << "the second grid row reads from its side";
  EXPECT_FLOAT_EQ(icons[1].min.x, icons[4].min.x);
  EXPECT_LT(icons[3].max.y, icons[4].min.y);
  const std::optional<Rect> featured = stage.widget(translate("Featured"));
  ASSERT_TRUE(featured);
  EXPECT_LT(featured->max.y, icons[1].min.y) << "the featured tile heads the view";
  // The switch shows, on, for the installed product only.
  const std::vector<WidgetRecord> switches = stage.widgets(translate("Update automatically"));
  ASSERT_EQ(switches.size(), 1U) << stage.labels();
  EXPECT_EQ(switches[0].info.selected, std::optional<bool>(true));
  qo::testing::expect_screen("catalogue-tiles-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, TileSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// --- The newer design's list rows -------------------------------------------

constexpr RowCase kListRows[] = {
    {RowState::Offered, "2.4.1"},
    {RowState::Updatable, "1.1.0", "1.0.0"},
    {RowState::UpToDate, "3.2.0", "3.2.0"},
    {RowState::Failed},
};

class ListRowSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ListRowSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  // Canvas, installed, is one the catalogue no longer offers for new installs.
  test::StateRig state(built_in_profile({"qostudio", "qocanvas", "qonotes", "qoforge"}, true));
  prepare_state(state, c);
  state.app.settings.view = ViewMode::Table;
  set_rows(state, kListRows);
  UiApp& app = state.app;

  constexpr int kWidth = 940;
  CatalogueStage stage(c, state, kWidth, 800);
  const auto draw = [&](Ui& column) { draw_card_grid(column, state); };
  ASSERT_TRUE(stage.settle(draw));
  const qo::testing::Screen screen = stage.render(draw);

  const CatalogueList& list = frame_catalogue_list(state.context, app);
  stage.expect_icons_ready(list.rows);
  // One row under the other in list order, each name on the reading side,
  // the first one inside the list's area, where its frame begins.
  float last_bottom = kMargin;
  for (const ProductRow& row : app.products) {
    const std::vector<WidgetRecord> names = stage.widgets(row.product->name);
    ASSERT_FALSE(names.empty()) << row.id() << " among " << stage.labels();
    const Rect& name = names.front().rect;
    EXPECT_GE(name.min.y, last_bottom) << row.id();
    last_bottom = name.max.y;
    EXPECT_EQ(name.center().x > kWidth / 2.0F, rtl) << row.id() << " reads from its side";
  }
  // The installed products offer the switch, off.
  const std::vector<WidgetRecord> switches = stage.widgets(translate("Update automatically"));
  ASSERT_EQ(switches.size(), 2U) << stage.labels();
  for (const WidgetRecord& s : switches) EXPECT_EQ(s.info.selected, std::optional<bool>(false));
  qo::testing::expect_screen("catalogue-list-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ListRowSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// --- The classic card grid ---------------------------------------------------

constexpr RowCase kClassicRows[] = {
    {RowState::Offered, "2.4.1"},
    {RowState::Updatable, "1.2.0", "1.0.0"},
    {RowState::UpToDate, "2.1.0", "2.1.0"},
    {RowState::Offered, "3.0.0"},
    {RowState::Failed},
    {RowState::NoAnswer},
};
constexpr std::size_t kHoveredCard = 1;

class ClassicGridSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ClassicGridSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  test::StateRig state(built_in_profile({"qostudio", "qocanvas", "qoframe", "qonotes", "qoplanner", "qomail"}, false));
  prepare_state(state, c);
  state.app.settings.view = ViewMode::Grid;
  set_rows(state, kClassicRows);
  UiApp& app = state.app;

  constexpr int kWidth = 1040;
  CatalogueStage stage(c, state, kWidth, 640);
  const auto draw = [&](Ui& column) { draw_card_grid(column, state); };
  ASSERT_TRUE(stage.settle(draw));
  const std::optional<Rect> hovered = stage.widget(icon_label(app.products[kHoveredCard]));
  ASSERT_TRUE(hovered);
  const qo::testing::Screen screen = stage.render(draw, 3, centre(*hovered));

  const CatalogueList& list = frame_catalogue_list(state.context, app);
  ASSERT_EQ(list.rows.size(), std::size(kClassicRows));
  stage.expect_icons_ready(list.rows);
  // The hovered card's accent bar runs the card's whole width; a card at
  // rest has none.
  const ClassicGridLayout layout = classic_grid_layout(kWidth - 2 * kMargin, list.rows.size());
  ASSERT_EQ(layout.columns, 3U);
  const auto bar_pixel = [&](std::size_t index) {
    const float right = kMargin + layout.card_x(index) + layout.card_width - 4;
    const float top = kMargin + layout.card_y(index) + 1;
    return screen.pixel(static_cast<int>(right), static_cast<int>(top));
  };
  std::size_t hovered_index = 0;
  while (list.rows[hovered_index] != kHoveredCard) ++hovered_index;
  const std::size_t rest_index = hovered_index == 0 ? 1 : 0;
  const Color32 accent{app.products[kHoveredCard].product->accent_color.r,
                       app.products[kHoveredCard].product->accent_color.g,
                       app.products[kHoveredCard].product->accent_color.b, 255};
  EXPECT_TRUE(near_colour(bar_pixel(hovered_index), accent)) << std::hex << bar_pixel(hovered_index);
  EXPECT_FALSE(near_colour(bar_pixel(rest_index), accent)) << std::hex << bar_pixel(rest_index);
  // Each card's lines end above its action row, which keeps to the bottom.
  const std::vector<WidgetRecord> records = stage.records();
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const Rect card = Rect::from_min_size({kMargin + layout.card_x(i), kMargin + layout.card_y(i)},
                                          {layout.card_width, ClassicGridLayout::kCardHeight});
    const auto in_card = [&](const WidgetRecord& r) { return card.contains(r.rect.center()); };
    const auto more = std::find_if(records.begin(), records.end(),
                                   [&](const WidgetRecord& r) { return in_card(r) && r.info.label == "\u2026"; });
    ASSERT_NE(more, records.end()) << "card " << i;
    for (const WidgetRecord& r : records) {
      // The card's own click area holds the action row, whose buttons share
      // their middle.
      const bool around = r.rect.contains(more->rect.min) && r.rect.contains(more->rect.max);
      const bool in_row = std::abs(r.rect.center().y - more->rect.center().y) <= 2;
      if (!in_card(r) || around || in_row) continue;
      EXPECT_LE(r.rect.max.y, more->rect.min.y)
          << "card " << i << ": \"" << r.info.label << "\" runs into the action row";
    }
  }
  qo::testing::expect_screen("catalogue-classic-grid-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ClassicGridSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// --- The classic table -------------------------------------------------------

// Sorted by the latest version, newest first, the row without one last.
constexpr RowCase kTableRows[] = {
    {RowState::UpToDate, "2.1.0", "2.1.0"},
    {RowState::NoAnswer},
    {RowState::Updatable, "1.2.0", "1.0.0"},
    {RowState::Offered, "3.0.0"},
};
constexpr std::size_t kTableOrder[] = {3, 0, 2, 1};

class ClassicTableSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ClassicTableSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  test::StateRig state(built_in_profile({"qostudio", "qocanvas", "qoframe", "qonotes"}, false));
  prepare_state(state, c);
  state.app.settings.view = ViewMode::Table;
  state.app.settings.sort = SortKey::Latest;
  state.app.settings.sort_descending = true;
  set_rows(state, kTableRows);
  UiApp& app = state.app;

  CatalogueStage stage(c, state, 1040, 420);
  const auto draw = [&](Ui& column) { draw_card_grid(column, state); };
  ASSERT_TRUE(stage.settle(draw));
  const qo::testing::Screen screen = stage.render(draw);

  const CatalogueList& list = frame_catalogue_list(state.context, app);
  ASSERT_EQ(list.rows, std::vector<std::size_t>(std::begin(kTableOrder), std::end(kTableOrder)));
  stage.expect_icons_ready(list.rows);
  // The rows stand in the sorted order on the screen.
  float last_top = 0;
  for (const std::size_t position : kTableOrder) {
    const std::optional<Rect> name = stage.widget(app.products[position].product->name);
    ASSERT_TRUE(name) << position;
    EXPECT_GT(name->min.y, last_top) << app.products[position].id();
    last_top = name->min.y;
  }
  // "—": the two missing installs, and the latest and the date of the row
  // without a release.
  EXPECT_EQ(stage.widgets("\u2014").size(), 4U);
  qo::testing::expect_screen("catalogue-classic-table-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ClassicTableSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// --- The classic filter row ----------------------------------------------------

constexpr RowCase kFilterRows[] = {
    {RowState::Updatable, "1.2.0", "1.0.0"},
    {RowState::Updatable, "2.2.0", "2.0.0"},
    {RowState::UpToDate, "2.1.0", "2.1.0"},
    {RowState::Offered, "3.0.0"},
    {RowState::Offered, "1.0.0"},
};

class FilterRowSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(FilterRowSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  test::StateRig state(built_in_profile({"qostudio", "qocanvas", "qoframe", "qonotes", "qoplanner"}, false));
  prepare_state(state, c);
  set_rows(state, kFilterRows);
  UiApp& app = state.app;
  app.settings.hidden.insert(std::string(app.products.back().id()));

  // The grid's row with nothing chosen, then the table's with "Updates"
  // chosen and a search typed; each row's settings while it draws.
  constexpr float kRowHeight = 36;
  constexpr float kRowGap = 20;
  CatalogueStage stage(c, state, 1060, static_cast<int>(2 * kMargin + 2 * kRowHeight + kRowGap));
  const auto draw = [&](Ui& column) {
    const float left = column.max_rect().min.x;
    const float right = column.max_rect().max.x;
    const float top = column.max_rect().min.y;
    const auto line = [&](float y, ViewMode view, Filter filter, std::string_view search, std::string_view id) {
      app.settings.view = view;
      app.settings.filter = filter;
      app.search_query = std::string(search);
      const CatalogueList& list = frame_catalogue_list(state.context, app);
      Ui row(column.context(), {{left, y}, {right, y + kRowHeight}},
             rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, id, CrossAlign::Center);
      filter_row(row, app, state.context, list.statuses);
    };
    line(top, ViewMode::Grid, Filter::All, "", "grid-filters");
    line(top + kRowHeight + kRowGap, ViewMode::Table, Filter::Updates, "Qorvel", "table-filters");
  };
  ASSERT_TRUE(stage.settle(draw));
  const qo::testing::Screen screen = stage.render(draw);

  // Each row's segments with their counts, "All" first to read.
  const std::string all = std::string(translate("All")) + " 4";
  const std::string updates = std::string(translate("Updates")) + " 2";
  const std::string hidden = std::string(translate("Hidden Apps")) + " 1";
  const std::vector<WidgetRecord> alls = stage.widgets(all);
  const std::vector<WidgetRecord> hiddens = stage.widgets(hidden);
  ASSERT_EQ(alls.size(), 2U) << stage.labels();
  ASSERT_EQ(hiddens.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(alls[i].rect.center().x > hiddens[i].rect.center().x, rtl) << "row " << i;
  }
  const std::vector<WidgetRecord> chosen = stage.widgets(updates);
  ASSERT_EQ(chosen.size(), 2U);
  EXPECT_EQ(chosen[0].info.selected, std::optional<bool>(false));
  EXPECT_EQ(chosen[1].info.selected, std::optional<bool>(true));
  // "Update all" in both rows, the sort menu in the grid's only; the toolbar
  // keeps clear of the segments (which alone are selectable buttons).
  EXPECT_EQ(stage.widgets(fill_placeholders(translate("Update all ({count})"), {{"count", "2"}})).size(), 2U);
  std::vector<WidgetRecord> segments;
  std::vector<WidgetRecord> tools;
  for (const WidgetRecord& r : stage.records()) {
    (r.info.kind == WidgetKind::Button && r.info.selected ? segments : tools).push_back(r);
  }
  EXPECT_EQ(std::count_if(tools.begin(), tools.end(),
                          [](const WidgetRecord& r) { return r.info.kind == WidgetKind::ComboBox; }),
            1);
  for (const WidgetRecord& tool : tools) {
    for (const WidgetRecord& segment : segments) {
      EXPECT_FALSE(tool.rect.intersects(segment.rect))
          << "\"" << tool.info.label << "\" covers \"" << segment.info.label << "\"";
    }
  }
  qo::testing::expect_screen("catalogue-filter-row-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FilterRowSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// --- The body with the feed's notices -----------------------------------------

struct FeedTexts {
  const char* title;
  const char* body;
  const char* body_only;
};

FeedTexts feed_texts(std::string_view language) {
  if (language == "ar") {
    return {"عنوان جديد لقناة التنزيل",
            "تنتقل قناة التنزيل إلى عنوان جديد في الأول من مارس. يتبعها المشغّل من تلقاء نفسه، فلا حاجة إلى أي "
            "إجراء منك.",
            "أصبح Qorvel Canvas 4 متاحًا الآن."};
  }
  if (language == "ja") {
    return {"ダウンロードチャンネルの新しいアドレス",
            "3月1日にダウンロードチャンネルは新しいアドレスへ移ります。ランチャーは自動で追従するため、"
            "操作は必要ありません。",
            "Qorvel Canvas 4 が公開されました。"};
  }
  return {"A new address for the download channel",
          "On 1 March the download channel moves to a new address. The launcher follows on its own, so there is "
          "nothing for you to do.",
          "Qorvel Canvas 4 is out now."};
}

constexpr RowCase kBodyRows[] = {
    {RowState::Offered, "2.4.1"},
    {RowState::UpToDate, "1.6.0", "1.6.0"},
};

class FeedBannerSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(FeedBannerSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  test::StateRig state(built_in_profile({"qostudio", "qonotes"}, true));
  prepare_state(state, c);
  state.app.settings.view = ViewMode::Table;
  set_rows(state, kBodyRows);
  UiApp& app = state.app;
  const FeedTexts texts = feed_texts(c.language);
  app.feed_notices = {test::feed_alert("channel-address", texts.title, texts.body, "https://example.com/channel"),
                      test::feed_alert("canvas-4", "", texts.body_only)};

  CatalogueStage stage(c, state, 900, 740);
  const std::vector<NavigationEntry> entries = navigation_entries(app);
  const auto draw = [&](Ui& column) { catalog_body(column, app, state.context, entries); };
  ASSERT_TRUE(stage.settle(draw));
  const qo::testing::Screen screen = stage.render(draw);

  stage.expect_icons_ready(frame_catalogue_list(state.context, app).rows);
  // The notices in feed order above the view's title, which is above the list.
  const std::optional<Rect> first = stage.widget(texts.title);
  const std::optional<Rect> second = stage.widget(texts.body_only);
  const std::optional<Rect> heading = stage.widget(translate("Home"));
  const std::optional<Rect> row = stage.widget(app.products[0].product->name);
  ASSERT_TRUE(first && second && heading && row);
  EXPECT_LT(first->max.y, second->min.y);
  EXPECT_LT(second->max.y, heading->min.y);
  EXPECT_LT(heading->max.y, row->min.y);
  qo::testing::expect_screen("catalogue-feed-banners-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FeedBannerSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui

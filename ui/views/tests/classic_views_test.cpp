/*
 * Runs the card grid, the table, the filter row and the segmented selector through ImGui frames
 * and checks what they record, draw and change. The fixture draws one chosen view a frame over a
 * shared state of three products; a test prepares that state, calls show, then looks widgets up by
 * label and points at or clicks their rectangles. Outcomes are read from the widget log, from the
 * colours and sizes of drawn quads, and from the settings, selection or backend commands. Records
 * and draw lists describe the last frame drawn, so a change of state needs new frames before they
 * are read again.
 */
#include "ui/views/classic_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/shell/tests/bar_frames.h"
#include "ui/shell/tests/shell_frames.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

using ::testing::ElementsAre;

const ImVec2 kDisplay{1280, 800};
// 1240 wide: three cards of 414, or a table whose columns all fit.
constexpr Rect kArea{{20, 20}, {1260, 780}};
// Enough for the header and three rows at a pitch of 68, so all the products are on show without
// scrolling.
constexpr float kTableHeight = 600;
constexpr Rect kFilterRow{{20, 20}, {1260, 56}};
constexpr Rect kSegmentRow{{100, 100}, {900, 136}};
// The hover bar is 2 narrower than the card of 414 it lies in.
constexpr float kCardBarWidth = 414 - 2;
constexpr std::int64_t kDay = 86'400;
constexpr float kRowPitch = 62 + 6;  // a row and the item spacing

// The test products with accents of their own; Foo alone has a note.
const core::BrandProfile& noted_profile() {
  // Static, like the notes below, so both arrays live as long as the profile built from them.
  // Static locals need no capture, which lets the profile's lambda name them.
  static const std::array<core::ProfileProduct, 3> products = [] {
    std::array<core::ProfileProduct, 3> p = test::test_products();
    // Three different accents let a test tell by colour alone whose card drew a shape; the hover
    // bar test looks for Bar's 40, 160, 60.
    p[0].accent_color = {200, 40, 40};
    p[1].accent_color = {40, 160, 60};
    p[2].accent_color = {40, 60, 200};
    return p;
  }();
  static const std::array<core::ProductNote, 1> notes = {{{.id = "foo",
                                                           .category = "Tools",
                                                           .description = "Foo.",
                                                           .extra_list = {},
                                                           .screenshot_list = {},
                                                           .availability = {}}}};
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = test::small_profile(false);
    p.products = products;
    p.notes = notes;
    return p;
  }();
  return profile;
}

// Picks the branch that ClassicViews::draw takes.
enum class View { Grid, Table, FilterRow, Segments };

// One of the views each frame over a classic state in which the backend
// reports local states; the frame's statuses are derived as the window's.
class ClassicViews : public ::testing::Test, protected ui::testing::KeyedFrames {
 public:
  // The base is built before rig and the other members, so the callback may touch them only in
  // frames run after construction. The body can already use ImGui's IO, which needs a current
  // context.
  ClassicViews() : KeyedFrames([this](UiContext& context) { draw(context); }) {
    ImGui::GetIO().DisplaySize = kDisplay;
    // With local states reported, an installed version counts towards a status. The update button
    // test turns this off again to see the button go.
    rig.app.local_state_supported = true;
    for (ProductRow& row : rig.app.products) row.local_state_known = true;
  }

  // Called once a frame. A pending reference tooltip takes the whole frame, so the only tooltip
  // glyphs in it are those of that text.
  void draw(UiContext& context) {
    rig.context.begin_frame(rig.input);
    if (!reference_tooltip_.empty()) {
      // tooltip_of points at (110, 120), which lies inside this row.
      Ui tip(context, {{100, 100}, {700, 140}}, LayoutDirection::LeftToRight, "tip");
      show_tooltip(tip, reference_tooltip_, false);
      return;
    }
    // Rebuilt each frame because tests change the rows between frames. The order is that of the
    // products, so one index from rows_ fits both lists.
    statuses_.clear();
    for (const ProductRow& row : rig.app.products) {
      statuses_.push_back(product_status(row, rig.app.platform_os, rig.app.platform_arch, true));
    }
    switch (view_) {
      case View::Grid: {
        Ui column(context, kArea, ColumnAlign::Left, "grid");
        classic_card_grid(column, rig.app, rig.context, rows_, statuses_);
        break;
      }
      case View::Table: {
        Ui column(context, kArea, ColumnAlign::Left, "table");
        classic_table(column, rig.app, rig.context, rows_, statuses_, kTableHeight);
        break;
      }
      case View::FilterRow: {
        // The rectangle is a member because the toolbar test narrows it from 1240 down to 520.
        Ui row(context, filter_row_, LayoutDirection::LeftToRight, "filters", CrossAlign::Center);
        filter_row(row, rig.app, rig.context, statuses_);
        break;
      }
      case View::Segments: {
        Ui row(context, kSegmentRow, LayoutDirection::LeftToRight, "segments", CrossAlign::Center);
        // Starts false in each frame, so changes_ counts the frames in which the choice changed,
        // not the frames drawn.
        bool changed = false;
        // Emptied first, so the list describes one frame: after the two frames of show, three
        // segments must give 3 rectangles, not 6.
        segment_rects_.clear();
        segmented_selector(row, segments_, current_, colours_, changed, segment_rects_);
        if (changed) ++changes_;
        break;
      }
    }
  }

  // Draws twice because ImGui works out some sizes and what is hovered from the frame before; the
  // second frame is the one tests read.
  void show(View view) {
    view_ = view;
    frame();
    frame();
  }
  // The place comes from the label's rectangle, so the view has to be drawn before this is called.
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(label))); }
  // The first frame brings the pointer to its place, the second draws with the hover in effect.
  void hover(ImVec2 at) {
    frame({at, false});
    frame({at, false});
  }
  // The glyphs `show_tooltip` draws for `text`, to match against a view's.
  std::vector<std::pair<float, float>> tooltip_of(std::string text) {
    reference_tooltip_ = std::move(text);
    const ui::testing::Pointer before = pointer();
    hover({110, 120});
    // Clearing the text changes nothing yet: the glyphs of the last frame stay readable until the
    // next one is drawn.
    reference_tooltip_.clear();
    const auto sizes = ui::testing::quad_sizes(ui::testing::tooltip_glyphs());
    // Puts the pointer back and redraws the view, so labels can be looked up again after the call.
    frame(before);
    return sizes;
  }
  std::vector<std::pair<float, float>> tooltip_shown() const {
    return ui::testing::quad_sizes(ui::testing::tooltip_glyphs());
  }
  // The table scrolls in a window of its own.
  const ImDrawList& table_draw_list() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      // ImGui keeps windows that are no longer drawn, hence the test for Active. A child window's
      // name also carries its parent's name and an id, so the name is searched, not compared.
      if (window->Active && std::string_view(window->Name).find("classic-table") != std::string_view::npos) {
        return *window->DrawList;
      }
    }
    ADD_FAILURE() << "no table window";
    // The return type is a reference, so a failed search still has to hand back some list.
    return draw_list();
  }
  // A glyph belongs to the area when its centre does, so a quad reaching slightly over the edge
  // still counts. The set folds repeats: a cell written in one colour gives one element, however
  // long its text.
  static std::set<ImU32> glyph_colours(const ImDrawList& list, const Rect& within) {
    std::set<ImU32> out;
    for (const ui::testing::Quad& q : ui::testing::glyph_quads(list)) {
      const Vec2 centre{(q.min.x + q.max.x) / 2, (q.min.y + q.max.y) / 2};
      if (within.contains(centre)) out.insert(q.colour);
    }
    return out;
  }
  // Keeps the order of the log, on which the tests that compare column titles in English or index
  // the headers rely.
  std::vector<WidgetRecord> records(WidgetKind kind) {
    std::vector<WidgetRecord> out;
    for (const WidgetRecord& r : frames().widget_log().records()) {
      if (r.info.kind == kind) out.push_back(r);
    }
    return out;
  }
  // The label `text` in the table row of the product named `name`, under
  // the header titled `column`.
  std::optional<WidgetRecord> table_cell(std::string_view name, std::string_view column, std::string_view text) {
    const Rect header = rect_of(column);
    const Rect product = rect_of(name);
    for (const WidgetRecord& r : records(WidgetKind::Label)) {
      const Vec2 c = r.rect.center();
      if (r.info.label == text && c.x >= header.min.x && c.x <= header.max.x &&
          std::abs(c.y - product.center().y) < 31) {
        return r;
      }
    }
    return std::nullopt;
  }
  ImU32 straight(Color32 c) const { return to_straight_u32(c); }
  const Palette& palette() { return frames().palette(); }
  // Without a count the segment shows its label alone; without a count colour it falls back to the
  // colours of the selector.
  static Segment segment(std::uint8_t value, std::string label, std::optional<std::uint32_t> count,
                         std::optional<Color32> count_colour = std::nullopt) {
    return {.value = value, .label = std::move(label), .tooltip = {}, .count = count, .count_colour = count_colour};
  }

  test::StateRig rig{noted_profile()};
  View view_ = View::Grid;
  // Indices into the products and statuses_, in the order in which the views show them.
  std::vector<std::size_t> rows_{0, 1, 2};
  Rect filter_row_ = kFilterRow;
  std::vector<core::ProductStatus> statuses_;
  // While this holds text, draw shows its tooltip in place of the view.
  std::string reference_tooltip_;

  std::vector<Segment> segments_;
  // The value of the selected segment, not its index.
  std::uint8_t current_ = 0;
  SegmentColours colours_ = segment_colours(DARK_PALETTE);
  std::vector<Rect> segment_rects_;
  // How many frames reported a changed selection since the fixture was built.
  int changes_ = 0;
};

TEST_F(ClassicViews, TableHeadersSortByTheirColumnAndTheActionsHeaderStaysDeaf) {
  const test::InterfaceLanguage language("en");
  // Starting from the name, ascending, makes the first click below a change of column and not a
  // reversal.
  rig.app.settings.sort = SortKey::Name;
  rig.app.settings.sort_descending = false;
  show(View::Table);
  const std::vector<WidgetRecord> headers = records(WidgetKind::ColumnHeader);
  std::vector<std::string> titles;
  for (const WidgetRecord& r : headers) titles.push_back(r.info.label);
  EXPECT_THAT(titles, ElementsAre("App", "Status", "Installed", "Latest", "Released")) << "the actions have none";
  EXPECT_EQ(widget("App")->info.selected, std::optional<bool>(true));

  // Another column starts with its own first direction; the same one reverses.
  struct Step {
    const char* header;
    SortKey key;
    bool descending;
  };
  // Each step starts from the sort the previous one left. Installed starts descending and a second
  // click turns it to ascending; Status starts ascending and then reverses. App follows a
  // descending Status yet must come out ascending, which shows that the direction is not carried
  // over.
  const Step steps[] = {{"Installed", SortKey::Installed, true},
                        {"Installed", SortKey::Installed, false},
                        {"Status", SortKey::Status, false},
                        {"Status", SortKey::Status, true},
                        {"App", SortKey::Name, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.header);
    click_on(step.header);
    EXPECT_EQ(rig.app.settings.sort, step.key);
    EXPECT_EQ(rig.app.settings.sort_descending, step.descending);
    EXPECT_EQ(widget(step.header)->info.selected, std::optional<bool>(true));
  }

  // The steps end with App as the sorted column, so App must offer to reverse and Released must
  // offer to sort.
  const auto reverse = tooltip_of("Click to reverse the order");
  const auto sort_by = tooltip_of("Click to sort by this column");
  // The texts are told apart by glyph sizes only; were these equal, the checks below would prove
  // nothing.
  ASSERT_NE(reverse, sort_by);
  const Rect app_header = rect_of("App");
  const Rect released = rect_of("Released");
  hover(ui::testing::centre_of(app_header));
  EXPECT_EQ(tooltip_shown(), reverse) << "over the sorted column";
  hover(ui::testing::centre_of(released));
  EXPECT_EQ(tooltip_shown(), sort_by);

  // Past "Released" lies the actions header.
  const ImVec2 actions{released.max.x + 8 + 100, released.center().y};
  // This header leaves no record to look up, so the point is measured from its neighbour: 108 to
  // the right of the edge of Released, at the same height.
  hover(actions);
  EXPECT_TRUE(ui::testing::tooltip_glyphs().empty());
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  // Comparing the whole settings catches any change by the click, not just one of the sort.
  const Settings before = rig.app.settings;
  click(actions);
  EXPECT_EQ(rig.app.settings, before);
}

TEST_F(ClassicViews, TableCellsShowADashForWhatIsUnknownAndAnUpdateInTheWarningColour) {
  const test::InterfaceLanguage language("en");
  // Has to come first: the release below is written through latest, which must hold a value by
  // then.
  test::make_updatable(rig.row("foo"));
  rig.row("foo").latest->value = [] {
    core::Release r = test::release("Foo", "2.0.0", {test::asset("foo-2.0.0-linux-x86_64.AppImage")});
    // Three days before 08:00 UTC on 15 January 2027, which gives the "Jan 12, 2027" and the "3
    // days ago" expected below.
    r.published_at = 1'800'000'000 - 3 * kDay;
    return r;
  }();
  // Bar has a newer release but nothing installed, so its 1.5.0 is no update and keeps the plain
  // text colour. Its release gets no date here, hence the dash under Released.
  rig.row("bar").latest = LatestRelease{test::release("Bar", "1.5.0")};
  show(View::Table);
  // Taken once for the whole loop, which draws no frame in between.
  const ImDrawList& list = table_draw_list();

  struct Case {
    const char* product;
    const char* column;
    std::string text;
    Color32 colour;
  };
  // The same dash differs by column: subtle under Installed and Latest, muted under Released,
  // where a real date is muted too.
  const Case cases[] = {
      {"Foo", "Installed", "1.0.0", palette().text},
      {"Foo", "Latest", "2.0.0", palette().warning},
      {"Foo", "Released", "Jan 12, 2027", palette().muted_text},
      {"Bar", "Installed", "\u2014", palette().subtle_text},
      {"Bar", "Latest", "1.5.0", palette().text},
      {"Bar", "Released", "\u2014", palette().muted_text},
      {"Baz", "Installed", "\u2014", palette().subtle_text},
      {"Baz", "Latest", "\u2014", palette().subtle_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.column);
    const auto cell = table_cell(c.product, c.column, c.text);
    ASSERT_TRUE(cell);
    // Equality with a set of one means that every glyph in the cell has this colour.
    EXPECT_EQ(glyph_colours(list, cell->rect), std::set<ImU32>{straight(c.colour)});
  }

  // The date tells how long ago under the pointer; a dash tells nothing.
  const auto three_days = tooltip_of("3 days ago");
  // The cells are looked up afresh, because tooltip_of drew other frames in the meantime.
  hover(ui::testing::centre_of(table_cell("Foo", "Released", "Jan 12, 2027")->rect));
  EXPECT_EQ(tooltip_shown(), three_days);
  hover(ui::testing::centre_of(table_cell("Bar", "Released", "\u2014")->rect));
  EXPECT_TRUE(ui::testing::tooltip_glyphs().empty());
}

TEST_F(ClassicViews, TableRulesRunAcrossTheFrameBetweenRowsAndTheRowUnderThePointerIsFilled) {
  const test::InterfaceLanguage language("en");
  show(View::Table);
  const ImDrawList& list = table_draw_list();
  // Half the item spacing (6) below each cell; the last row has none.
  const float first = rect_of("App").max.y + 3;
  // The header and three rows make four lines with three rules between them: below the header,
  // below Foo and below Bar, each 68 under the one before.
  const std::vector<float> wanted = {first, first + kRowPitch, first + 2 * kRowPitch};
  const std::vector<Rect> rules = ui::testing::shapes_of_colour(list, straight(palette().hairline));
  ASSERT_EQ(rules.size(), wanted.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_NEAR(rules[i].center().y, wanted[i], 0.5F);
    EXPECT_NEAR(rules[i].min.x, kArea.min.x, 0.5F) << "through the frame's margin";
    EXPECT_NEAR(rules[i].max.x, kArea.max.x, 0.5F);
  }

  const ImU32 fill = straight(frames().style().visuals.widgets.hovered.bg_fill);
  // Checked before the pointer moves, so the single fill found later is due to the hover.
  EXPECT_TRUE(ui::testing::shapes_of_colour(list, fill).empty());
  hover(ui::testing::centre_of(rect_of("Bar")));
  // Bar is the second row, so its fill must span from the second rule to the third, a full pitch
  // of 68 with the spacing included.
  const std::vector<Rect> filled = ui::testing::shapes_of_colour(table_draw_list(), fill);
  ASSERT_EQ(filled.size(), 1U);
  EXPECT_NEAR(filled[0].min.y, wanted[1], 1.0F);
  EXPECT_NEAR(filled[0].max.y, wanted[2], 1.0F);
}

TEST_F(ClassicViews, OnlyAProductWithANoteOpensItsDetailsFromACardOrARow) {
  const test::InterfaceLanguage language("en");
  for (const View view : {View::Grid, View::Table}) {
    SCOPED_TRACE(view == View::Grid ? "grid" : "table");
    // Without this the "foo" chosen in the grid would still be set in the table's turn, and the
    // check after the click on Bar would fail.
    rig.app.selected_product.reset();
    show(view);
    // The button exists for Foo alone, as only Foo has a note in the profile.
    EXPECT_TRUE(widget("Foo details", WidgetKind::Button));
    EXPECT_FALSE(widget("Bar details"));
    EXPECT_FALSE(widget("Baz details"));
    // The icon in a card, the name in a row: both lie in the clickable area.
    const std::string_view bar = view == View::Grid ? "Bar icon" : "Bar";
    const std::string_view foo = view == View::Grid ? "Foo icon" : "Foo";
    hover(ui::testing::centre_of(rect_of(bar)));
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    // Bar is clicked while nothing is selected, so an empty selection afterwards shows that the
    // click did nothing.
    click_on(bar);
    EXPECT_EQ(rig.app.selected_product, std::nullopt);
    hover(ui::testing::centre_of(rect_of(foo)));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    click_on(foo);
    EXPECT_EQ(rig.app.selected_product, std::optional<std::string>("foo"));
  }
}

TEST_F(ClassicViews, ACardWithoutANoteStillShowsItsHoverBar) {
  const test::InterfaceLanguage language("en");
  rig.app.reduce_motion_active = true;  // the whole bar at once
  show(View::Grid);
  const ImU32 accent = straight(Color32{40, 160, 60, 255});
  // The accent may colour other parts of a card too, so only shapes lower than 3 count as bars.
  const auto bars = [&] {
    std::vector<Rect> out;
    for (const Rect& r : ui::testing::shapes_of_colour(draw_list(), accent)) {
      if (r.height() < 3) out.push_back(r);
    }
    return out;
  };
  EXPECT_TRUE(bars().empty());
  const Rect icon = rect_of("Bar icon");
  hover(ui::testing::centre_of(icon));
  const std::vector<Rect> shown = bars();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_NEAR(shown[0].width(), kCardBarWidth, 1.5F);
  // The icon starts 58 below the card's top and the bar 1 below it.
  EXPECT_NEAR(shown[0].min.y, icon.min.y - 58 + 1, 1.0F) << "along the card's top";
  // Left of 20 and below 780, so outside the area of the grid and over no card.
  hover({5, 790});
  EXPECT_TRUE(bars().empty());
}

TEST_F(ClassicViews, UpdateAllCountsWhatCanBeUpdatedAndSendsOnlyWhatIsNotRunning) {
  const test::InterfaceLanguage language("en");
  struct Case {
    const char* name;
    std::function<void(test::StateRig&)> setup;
    std::optional<std::string> button;
    std::vector<std::string> sent;
  };
  // The last case separates the two rules: the label counts all three products, while the click
  // leaves out Bar, whose download is under way. An absent button means that neither form of the
  // label may appear.
  const Case cases[] = {
      {"nothing to update", [](test::StateRig&) {}, std::nullopt, {}},
      {"local states unknown",
       [](test::StateRig& r) {
         test::make_updatable(r.row("foo"));
         r.app.local_state_supported = false;
       },
       std::nullopt,
       {}},
      {"one", [](test::StateRig& r) { test::make_updatable(r.row("bar")); }, "Update 1 app", {"InstallOrUpdate bar"}},
      {"three, one downloading",
       [](test::StateRig& r) {
         for (const char* id : {"foo", "bar", "baz"}) test::make_updatable(r.row(id));
         r.row("bar").progress = native::Downloading{1, 2};
       },
       "Update all (3)",
       {"InstallOrUpdate foo", "InstallOrUpdate baz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is shared by all cases, so what one of them set is taken back before the next setup.
    for (ProductRow& row : rig.app.products) {
      row.installed.reset();
      row.latest.reset();
      row.progress.reset();
    }
    rig.app.local_state_supported = true;
    c.setup(rig);
    show(View::FilterRow);
    bool any = false;
    for (const WidgetRecord& r : records(WidgetKind::Button)) {
      any = any || r.info.label == "Update 1 app" || r.info.label.starts_with("Update all");
    }
    ASSERT_EQ(any, c.button.has_value());
    // Drops what was sent before, so the lines compared come from this click alone; without a
    // button the list must stay empty.
    rig.backend->commands.clear();
    if (c.button) click_on(*c.button);
    EXPECT_EQ(rig.backend->take_lines(), c.sent);
  }
}

TEST_F(ClassicViews, TheSortMenuShowsInTheGridOnlyAndChoosesTheKeysFirstDirection) {
  const test::InterfaceLanguage language("en");
  rig.app.settings.view = ViewMode::Grid;
  show(View::FilterRow);
  // The menu is recorded under the name of the current sort, so its label changes with the choice
  // made below.
  const auto menu = widget("Suite order", WidgetKind::ComboBox);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(widget("Sort", WidgetKind::Label));
  click_on("Suite order");
  EXPECT_THAT(menu_entries(),
              ElementsAre("Suite order", "Name", "Status", "Installed version", "Latest version", "Newest release"));
  click_on("Newest release");
  EXPECT_EQ(rig.app.settings.sort, SortKey::Released);
  // A release date starts descending, newest first, although only the key was chosen.
  EXPECT_TRUE(rig.app.settings.sort_descending);
  EXPECT_TRUE(widget("Newest release", WidgetKind::ComboBox));

  // In the table the column headers do the sorting, so both the menu and its "Sort" label go.
  rig.app.settings.view = ViewMode::Table;
  show(View::FilterRow);
  EXPECT_TRUE(records(WidgetKind::ComboBox).empty());
  EXPECT_FALSE(widget("Sort"));
  EXPECT_TRUE(widget(translate("Search apps"), WidgetKind::TextEdit)) << "the toolbar ends with the search field";
}

TEST_F(ClassicViews, ASegmentTakesAClickOnlyWhileNotSelectedAndAnnouncesItsCount) {
  // The values 0, 2 and 4 differ from the indices 0, 1 and 2. After the click on Updates current_
  // must be 2, which proves that the value is stored and not the position.
  segments_ = {segment(0, "All", 3), segment(2, "Updates", 1), segment(4, "Hidden", std::nullopt)};
  show(View::Segments);
  ASSERT_EQ(segment_rects_.size(), 3U);
  for (std::size_t i = 1; i < segment_rects_.size(); ++i) {
    // Compared almost exactly: a gap or an overlap between neighbours would fail.
    EXPECT_FLOAT_EQ(segment_rects_[i].min.x, segment_rects_[i - 1].max.x) << "segments touch";
    // The full height of the row, 136 - 100.
    EXPECT_FLOAT_EQ(segment_rects_[i].height(), 36);
  }
  EXPECT_EQ(widget("All 3")->info.selected, std::optional<bool>(true));
  EXPECT_EQ(widget("Updates 1")->info.selected, std::optional<bool>(false));
  EXPECT_TRUE(widget("Hidden", WidgetKind::Button)) << "no count, no digits";

  // All is selected from the start, so this click must neither change the value nor report a
  // change.
  click_on("All 3");
  EXPECT_EQ(current_, 0);
  EXPECT_EQ(changes_, 0);
  click_on("Updates 1");
  EXPECT_EQ(current_, 2);
  EXPECT_EQ(changes_, 1);
  click_on("Updates 1");
  EXPECT_EQ(changes_, 1) << "the selected one does nothing";
  EXPECT_EQ(widget("Updates 1")->info.selected, std::optional<bool>(true));
}

TEST_F(ClassicViews, SegmentCountsTakeTheirColourBySelectionAndCount) {
  const Color32 warning = Color32::from_rgba(0xFFC14DFF);
  // The colours differ from each other, so a glyph's colour names the role it was drawn in.
  colours_ = SegmentColours{.hover_fill = Color32::from_rgba(0x202020FF),
                            .hover_text = Color32::from_rgba(0xEEEEEEFF),
                            .normal_text = Color32::from_rgba(0x8080A0FF),
                            .count_text = Color32::from_rgba(0x507050FF),
                            .selected_fill = Color32::from_rgba(0xF0F0F0FF),
                            .selected_text = Color32{200, 100, 50, 255}};
  // All and Updates carry a warning colour that must not show: selection overrides it for the
  // first, a count of 0 for the second. Blocked, not selected and with a count of 5, is the one to
  // use it.
  segments_ = {segment(0, "All", 3, warning), segment(1, "Installed", 2), segment(2, "Updates", 0, warning),
               segment(3, "Blocked", 5, warning)};
  current_ = 0;
  show(View::Segments);
  struct Case {
    const char* segment;
    Color32 count;
  };
  // The selected count is the selected text at 60 %: each channel x 0.6 + 0.5, truncated.
  const Case cases[] = {{"All 3", Color32{120, 60, 30, 153}},
                        {"Installed 2", colours_.count_text},
                        {"Updates 0", colours_.count_text},
                        {"Blocked 5", warning}};
  // For the selected count, 200 x 0.6 + 0.5 is 120.5 and becomes 120, and the alpha of 255 gives
  // 153.5 and becomes 153.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const bool selected = std::string_view(c.segment) == "All 3";
    const Color32 label = selected ? colours_.selected_text : colours_.normal_text;
    // Label and digits share one rectangle, so the set must hold exactly these two colours.
    EXPECT_EQ(glyph_colours(draw_list(), rect_of(c.segment)), (std::set<ImU32>{straight(label), straight(c.count)}));
  }
}

TEST_F(ClassicViews, FilterSegmentsReadFromTheRightInArabicWithAllFirst) {
  struct Case {
    const char* code;
    bool all_rightmost;
  };
  for (const Case& c : {Case{"en", false}, Case{"ar", true}}) {
    SCOPED_TRACE(c.code);
    // Set before the frames and before translate, so the labels drawn and the labels looked up are
    // in the same language.
    const test::InterfaceLanguage language(c.code);
    // The first round ends on Updates, so the second has to start over.
    rig.app.settings.filter = Filter::All;
    show(View::FilterRow);
    const std::string all = std::string(translate("All")) + " 3";
    const auto all_segment = widget(all, WidgetKind::Button);
    ASSERT_TRUE(all_segment);
    ASSERT_EQ(all_segment->info.selected, std::optional<bool>(true));
    // Starting values beyond any coordinate, so the first segment replaces both.
    float left = 1e9F;
    float right = -1e9F;
    int segments = 0;
    for (const WidgetRecord& r : records(WidgetKind::Button)) {
      // Segments are the buttons that state whether they are selected, true or false; a plain
      // button leaves it empty and is passed over.
      if (!r.info.selected) continue;
      ++segments;
      left = std::min(left, r.rect.min.x);
      right = std::max(right, r.rect.max.x);
    }
    EXPECT_EQ(segments, 4) << "All, Installed, Updates, Not installed";
    EXPECT_FLOAT_EQ(c.all_rightmost ? all_segment->rect.max.x : all_segment->rect.min.x,
                    c.all_rightmost ? right : left);

    const std::string updates = std::string(translate("Updates")) + " 0";
    // A segment with a count of 0 still takes the click.
    click_on(updates);
    EXPECT_EQ(rig.app.settings.filter, Filter::Updates);
  }
}

TEST_F(ClassicViews, TheToolbarKeepsToTheRoomTheSegmentsLeaveAndShowsTheMagnifier) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    const test::InterfaceLanguage language(code);
    const bool rtl = std::string_view(code) == "ar";
    // Products to update bring the update button into the row, which makes the competition for
    // room harder.
    for (const char* id : {"foo", "bar"}) test::make_updatable(rig.row(id));
    rig.app.settings.view = ViewMode::Grid;
    // Collected over all widths: one must show menu and search field together and one must drop
    // the menu. Otherwise the checks inside the loop could pass without the row ever being tight.
    bool all_shown = false;
    bool combo_left_out = false;
    // Narrower and narrower: the pieces that no longer fit go.
    for (const float width : {1240.0F, 760.0F, 640.0F, 520.0F}) {
      SCOPED_TRACE(width);
      filter_row_ = Rect{kFilterRow.min, {kFilterRow.min.x + width, kFilterRow.max.y}};
      show(View::FilterRow);
      // Inverted on purpose: the first segment sets both sides, and with no segment min stays
      // above max and the assertion below stops the test.
      Rect segments{{1e9F, 1e9F}, {-1e9F, -1e9F}};
      std::vector<WidgetRecord> tools;
      for (const WidgetRecord& r : frames().widget_log().records()) {
        // Asks whether a selected state is present, not whether it is true, so unselected segments
        // count as well.
        if (r.info.kind == WidgetKind::Button && r.info.selected) {
          segments = {{std::min(segments.min.x, r.rect.min.x), r.rect.min.y},
                      {std::max(segments.max.x, r.rect.max.x), r.rect.max.y}};
        } else {
          tools.push_back(r);
        }
      }
      ASSERT_LT(segments.min.x, segments.max.x);
      EXPECT_NEAR(rtl ? segments.max.x : segments.min.x, rtl ? filter_row_.max.x : filter_row_.min.x, 0.5F)
          << "the segments start at the reading edge";
      // No tool may overlap the segments or leave the row. In Arabic the tools lie to the left of
      // the segments, so both comparisons swap sides.
      for (const WidgetRecord& tool : tools) {
        EXPECT_TRUE(rtl ? tool.rect.max.x <= segments.min.x && tool.rect.min.x >= filter_row_.min.x
                        : tool.rect.min.x >= segments.max.x && tool.rect.max.x <= filter_row_.max.x)
            << "\"" << tool.info.label << "\" leaves the toolbar's room";
      }
      const bool combo = !records(WidgetKind::ComboBox).empty();
      all_shown = all_shown || (combo && widget(translate("Search apps"), WidgetKind::TextEdit));
      combo_left_out = combo_left_out || !combo;

      // The field keeps its leading margin for the magnifier, which is drawn there.
      if (const auto field = widget(translate("Search apps"), WidgetKind::TextEdit)) {
        // The margin is the 38 at the reading edge: the left end of the field in English, the
        // right end in Arabic.
        const Rect& f = field->rect;
        const Rect margin = rtl ? Rect{{f.max.x - 38, f.min.y}, f.max} : Rect{f.min, {f.min.x + 38, f.max.y}};
        const std::vector<Rect> strokes = ui::testing::shapes_of_colour(draw_list(), straight(palette().muted_text));
        // One muted shape wholly inside the margin is enough; the width above 8 rules out small
        // marks of the same colour.
        EXPECT_TRUE(std::any_of(strokes.begin(), strokes.end(), [&](const Rect& r) {
          return margin.contains(r.min) && margin.contains(r.max) && r.width() > 8;
        }));
      }
    }
    EXPECT_TRUE(all_shown);
    EXPECT_TRUE(combo_left_out);
  }
}

TEST_F(ClassicViews, ArabicMirrorsTheCardsAndTheTableColumns) {
  const test::InterfaceLanguage language("ar");
  show(View::Grid);
  // An icon's label is translated with the product's name put in, so it cannot be searched for in
  // English.
  const auto icon = [](const char* name) { return fill_placeholders(translate("{name} icon"), {{"name", name}}); };
  const Rect foo_icon = rect_of(icon("Foo"));
  const Rect bar_icon = rect_of(icon("Bar"));
  EXPECT_GT(foo_icon.min.x, bar_icon.max.x) << "the first card stands at the right";
  EXPECT_GT(foo_icon.min.x, rect_of("Foo").max.x) << "the icon before the name, from the right";
  const std::vector<WidgetRecord> more = records(WidgetKind::Button);
  // Menu buttons share one label, so Foo's is found by place: below its icon and less than 400 to
  // the side, within the reach of a card 414 wide.
  const auto menu = std::find_if(more.begin(), more.end(), [&](const WidgetRecord& r) {
    return r.info.label == "\u2026" && r.rect.max.y > foo_icon.max.y && std::abs(r.rect.center().x - foo_icon.center().x) < 400;
  });
  ASSERT_NE(menu, more.end());
  EXPECT_LT(menu->rect.max.x, foo_icon.min.x) << "the menu button ends the action row, at the left";

  show(View::Table);
  // Sorted by the left edge from right to left, so the titles come in Arabic reading order
  // whatever the order of the log.
  std::vector<WidgetRecord> headers = records(WidgetKind::ColumnHeader);
  std::sort(headers.begin(), headers.end(),
            [](const WidgetRecord& a, const WidgetRecord& b) { return a.rect.min.x > b.rect.min.x; });
  std::vector<std::string> titles;
  for (const WidgetRecord& r : headers) titles.push_back(r.info.label);
  const Language& ar = current_language();
  // Three titles are translated in the context "column", so the plain translation of the same word
  // need not match them.
  EXPECT_THAT(titles, ElementsAre(std::string(translate("App")), std::string(translate("Status")),
                                  std::string(translate_in_context(ar, "column", "Installed")),
                                  std::string(translate_in_context(ar, "column", "Latest")),
                                  std::string(translate_in_context(ar, "column", "Released"))))
      << "from the right";
  // The name must start in the right half of its header, which a name aligned left would not.
  EXPECT_GT(rect_of("Foo").min.x, headers.front().rect.center().x) << "against the App cell's right edge";
  // After the sort the last header is the leftmost, so each menu button has to end before it
  // starts.
  for (const WidgetRecord& r : records(WidgetKind::Button)) {
    if (r.info.label == "\u2026") EXPECT_LT(r.rect.max.x, headers.back().rect.min.x) << "the actions at the left";
  }
}

TEST_F(ClassicViews, JapaneseHeadersKeepToTheirColumnsAndDatesToOneLine) {
  const test::InterfaceLanguage language("ja");
  test::make_updatable(rig.row("foo"));
  rig.row("foo").latest->value = [] {
    core::Release r = test::release("Foo", "2.0.0", {test::asset("foo-2.0.0-linux-x86_64.AppImage")});
    // Twenty days before 15 January 2027 is 26 December 2026.
    r.published_at = 1'800'000'000 - 20 * kDay;  // in December, the longest dates
    return r;
  }();
  show(View::Table);
  const std::vector<WidgetRecord> headers = records(WidgetKind::ColumnHeader);
  ASSERT_EQ(headers.size(), 5U);
  const float top = headers.front().rect.min.y;
  const float bottom = headers.front().rect.max.y;
  std::vector<ui::testing::Quad> glyphs;
  // Only glyphs wholly between the header's top and bottom count, which leaves out the text of the
  // rows.
  for (const ui::testing::Quad& q : ui::testing::glyph_quads(table_draw_list())) {
    if (q.min.y >= top && q.max.y <= bottom) glyphs.push_back(q);
  }
  ASSERT_FALSE(glyphs.empty());
  for (const ui::testing::Quad& q : glyphs) {
    // Each glyph must fit in one header entirely, give or take 0.5; a title running into the next
    // column has a glyph across the edge or in the gap.
    const bool inside = std::any_of(headers.begin(), headers.end(), [&](const WidgetRecord& h) {
      return q.min.x >= h.rect.min.x - 0.5F && q.max.x <= h.rect.max.x + 0.5F;
    });
    EXPECT_TRUE(inside) << "a title glyph at x " << q.min.x << " leaves its column";
  }

  // The date is one line, as high as the version beside it.
  const Rect released = headers[4].rect;
  const Rect product = rect_of("Foo");
  // The installed version serves as the measure of one line, so the check needs no font size.
  const auto version = table_cell("Foo", headers[2].info.label, "1.0.0");
  ASSERT_TRUE(version);
  bool found = false;
  for (const WidgetRecord& r : records(WidgetKind::Label)) {
    const Vec2 c = r.rect.center();
    // The date is found by its place, under Released and at most 31 from the row's centre, so its
    // Japanese text need not be spelled out.
    if (c.x < released.min.x || c.x > released.max.x || std::abs(c.y - product.center().y) > 31) continue;
    found = true;
    // A wrapped date would be about twice as high as the version and fail.
    EXPECT_LE(r.rect.height(), version->rect.height() + 1) << r.info.label;
  }
  // Guards against a loop that met no label and so checked nothing.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qo::ui

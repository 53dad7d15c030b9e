/*
 * Draws the side bar, single rows of it and a product's badges in headless frames, and measures
 * what reaches ImGui's draw lists as well as the log of widgets. The first fixture runs the whole
 * bar from entries and state that the tests change between frames. The second draws one row at a
 * known place to measure its parts. The third sets the clock frame by frame to test when a product
 * counts as seen. Where the layout or content has just changed, the tests draw twice and measure
 * the second frame.
 */
#include "ui/shell/navigation_pane.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::centre_of;
using testing::KeyedFrames;

// The right edge at 260 and the bottom at 560 are what the tests measure the Settings row against.
constexpr Rect kPane{{0, 0}, {260, 560}};

// Puts the icon ahead of the count and the dot, so that both can be left out; the struct itself
// has them in another order.
NavigationEntry entry(std::string id, std::string label, NavigationIcon icon, std::uint32_t count = 0,
                      bool attention = false) {
  return {std::move(id), std::move(label), count, attention, icon};
}

// The four entries that stand before any heading. Tests reach Updates and New by their positions,
// 2 and 3, so the order matters.
std::vector<NavigationEntry> fixed_entries() {
  return {entry("all", "Home", NavigationIcon::Home, 3), entry("installed", "Installed", NavigationIcon::Installed),
          entry("updates", "Updates", NavigationIcon::Updates), entry("new", "New", NavigationIcon::New)};
}

// Works on copies and returns the joined list, so the fixed entries come first and a fifth entry
// is always the first of `more`.
std::vector<NavigationEntry> with(std::vector<NavigationEntry> entries, std::vector<NavigationEntry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// Gives the packed form that vertices in a draw list hold, so colours can be compared by equality.
ImU32 straight(std::uint32_t rgba) { return to_straight_u32(Color32::from_rgba(rgba)); }

// Shapes of `colour` in every draw list of the last frame: the entries sit
// in a scroll area, which is a window of its own.
std::vector<Rect> drawn_shapes(ImU32 colour) {
  // Gathers the shapes list by list, so their order follows the windows and not the position on
  // screen. Callers count them or search them.
  std::vector<Rect> out;
  // ImGui returns null here until a frame has been rendered; the loop's condition turns that into
  // an empty result.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    const std::vector<Rect> shapes = testing::shapes_of_colour(*data->CmdLists[i], colour);
    out.insert(out.end(), shapes.begin(), shapes.end());
  }
  return out;
}

// The side bar over `kPane` with the state of a small catalogue.
class NavigationPaneTest : public ::testing::Test {
 protected:
  // The closure reads the members on every frame, so a test that assigns `entries_` or opens the
  // card's menu sees the change in the next frame.
  NavigationPaneTest()
      : frames_([this](UiContext& context) {
          Ui ui(context, kPane, ColumnAlign::Left, "pane");
          navigation_pane(ui, rig_.app, rig_.context, entries_, left_to_right_);
          // A card's menu is drawn after the side bar, as the catalogue does.
          constexpr const char* kCardMenu = "card menu";
          // Popups can be opened and closed only inside a frame, so the flag is carried out here.
          // The test for an open popup keeps `OpenPopup` from running again on each frame.
          if (card_menu_open_ && !ImGui::IsPopupOpen(kCardMenu)) ImGui::OpenPopup(kCardMenu);
          // Level 0 closes every open popup, and false leaves the focus where it is instead of
          // handing it to the window beneath.
          if (!card_menu_open_ && ImGui::IsPopupOpen(kCardMenu)) ImGui::ClosePopupToLevel(0, false);
          // ImGui wants `EndPopup` only when `BeginPopup` returned true.
          if (ImGui::BeginPopup(kCardMenu)) ImGui::EndPopup();
        }) {}

  // Labels of the rows and the heading, top to bottom, the Settings row
  // (drawn first, at the bottom) left out.
  std::vector<std::string> list_labels() {
    std::vector<std::string> out;
    for (const WidgetRecord& r : frames_.frames().widget_log().records()) {
      if (r.info.label != "Settings") out.push_back(r.info.label);
    }
    return out;
  }
  // A reference into the settings, so tests can set the selection as well as read it.
  std::string& selection() { return rig_.app.settings.qorvel.selected_navigation; }
  // Sets both keys before one frame, which two separate presses could not do.
  void press_both_arrows() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[ImGuiKey_DownArrow] = io.KeysDown[ImGuiKey_UpArrow] = true;
    frames_.frame();
    // The frame with both keys up lets later presses count as new ones and not as keys still held.
    io.KeysDown[ImGuiKey_DownArrow] = io.KeysDown[ImGuiKey_UpArrow] = false;
    frames_.frame();
  }

  test::StateRig rig_{test::small_profile(true)};
  std::vector<NavigationEntry> entries_ = fixed_entries();
  bool left_to_right_ = true;
  bool card_menu_open_ = false;
  // Declared last, so that it is destroyed first: its closure uses the members above.
  KeyedFrames frames_;
};

// Three lists show the rules: four entries have no heading, a fifth brings the heading whatever
// its kind, and Hidden brings a second separator.
TEST_F(NavigationPaneTest, DrawsEntriesInOrderWithTheHeadingBeforeTheFifthAndASeparatorBeforeHidden) {
  // Taken from the style in use, so the lines can be told from other shapes by their colour.
  const ImU32 separator = to_straight_u32(frames_.frames().style().visuals.widgets.noninteractive.bg_stroke.color);
  struct Case {
    std::string_view what;
    std::vector<NavigationEntry> entries;
    std::vector<std::string> labels;
    std::size_t separators;  // the one above Settings included
  };
  const Case cases[] = {
      {"four entries", fixed_entries(), {"Home", "Installed", "Updates", "New"}, 1},
      {"hidden fifth",
       with(fixed_entries(), {entry("hidden", "Hidden", NavigationIcon::Hidden)}),
       {"Home", "Installed", "Updates", "New", "Categories", "Hidden"},
       2},
      {"categories then hidden",
       with(fixed_entries(), {entry("category:Audio", "Audio", NavigationIcon::Category),
                              entry("category:Tools", "Tools", NavigationIcon::Category),
                              entry("hidden", "Hidden", NavigationIcon::Hidden)}),
       {"Home", "Installed", "Updates", "New", "Categories", "Audio", "Tools", "Hidden"},
       2},
  };
  for (const Case& c : cases) {
    entries_ = c.entries;
    // The scroll area learns the size of its new content in the first frame; the second is
    // measured.
    frames_.frame();
    frames_.frame();
    EXPECT_EQ(list_labels(), c.labels) << c.what;
    const std::vector<Rect> lines = drawn_shapes(separator);
    EXPECT_EQ(lines.size(), c.separators) << c.what;

    // Settings sits against the bottom, under the separator that closes the list.
    const Rect settings = frames_.rect_of("Settings");
    // With a height of 40 the row covers y 520 to 560.
    EXPECT_FLOAT_EQ(settings.max.y, kPane.max.y) << c.what;
    EXPECT_FLOAT_EQ(settings.height(), 40) << c.what;
    // One of the lines must lie within the 14 points above Settings, which tells the closing
    // separator from the one before Hidden.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Rect& l) {
      return l.max.y < settings.min.y && l.min.y > settings.min.y - 14;
    })) << c.what;
    // Rows follow each other 2 points apart.
    EXPECT_FLOAT_EQ(frames_.rect_of("Installed").min.y, frames_.rect_of("Home").max.y + 2) << c.what;

    if (c.separators == 2) {
      // The label just before Hidden: Tools when there are categories, otherwise the heading
      // itself.
      const Rect before = frames_.rect_of(c.labels[c.labels.size() - 2]);
      const Rect hidden = frames_.rect_of("Hidden");
      // 6 of space and a separator of 6, each with its gap of 2; with no
      // category the heading comes first, above the separator.
      if (c.labels[c.labels.size() - 2] != "Categories") {
        EXPECT_FLOAT_EQ(hidden.min.y - before.max.y, 16) << c.what;
      }
      // Wherever the heading falls, a line must stand between the row before Hidden and Hidden.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const Rect& l) { return l.min.y > before.max.y && l.max.y < hidden.min.y; }))
          << c.what;
      const Rect heading = frames_.rect_of("Categories");
      // More than the usual 2 points between rows: the heading has space of its own above it.
      EXPECT_GT(heading.min.y, frames_.rect_of("New").max.y + 10) << c.what;
      EXPECT_NEAR(heading.min.x, kPane.min.x + 24, 0.5) << c.what;
    }
  }
}

TEST_F(NavigationPaneTest, AClickSelectsTheRowAndClickingTheSelectedOneKeepsIt) {
  entries_ = with(fixed_entries(), {entry("category:Tools", "Tools", NavigationIcon::Category)});
  frames_.frame();
  frames_.frame();
  ASSERT_EQ(selection(), "all");
  EXPECT_EQ(frames_.widget("Home")->info.selected, std::optional<bool>(true));

  // The second click lands on the row already selected and must keep it, which a toggle would not.
  for (int i = 0; i < 2; ++i) {
    frames_.click(centre_of(frames_.rect_of("Tools")));
    EXPECT_EQ(selection(), "category:Tools") << "click " << i;
    // Compares with a filled optional, so a row that reports no selected state at all fails too.
    EXPECT_EQ(frames_.widget("Tools")->info.selected, std::optional<bool>(true));
    EXPECT_EQ(frames_.widget("Home")->info.selected, std::optional<bool>(false));
    // The Settings row is never shown selected.
    EXPECT_EQ(frames_.widget("Settings")->info.selected, std::optional<bool>(false));
  }
  EXPECT_FALSE(rig_.app.modal);
}

// Starts from no dialog and from two others. Settings must replace what is open, and it is not an
// entry, so the selection stays where it was.
TEST_F(NavigationPaneTest, SettingsOpensTheSettingsDialogInPlaceOfAnyOther) {
  const std::optional<Modal> before[] = {std::nullopt, Modal{modal::About{}}, Modal{modal::Notes{"foo"}}};
  for (const std::optional<Modal>& open : before) {
    rig_.app.modal = open;
    frames_.frame();
    frames_.frame();
    frames_.click(centre_of(frames_.rect_of("Settings")));
    ASSERT_TRUE(rig_.app.modal);
    EXPECT_TRUE(std::holds_alternative<modal::Settings>(*rig_.app.modal)) << rig_.app.modal->index();
    EXPECT_EQ(selection(), "all");
  }
}

// Positions 0 to 4 are Home, Installed, Updates, New and Hidden; one press moves by one.
TEST_F(NavigationPaneTest, ArrowsMoveTheSelectionAndStopAtTheEnds) {
  entries_ = with(fixed_entries(), {entry("hidden", "Hidden", NavigationIcon::Hidden)});
  frames_.frame();
  frames_.press(ImGuiKey_UpArrow);
  EXPECT_EQ(selection(), "all") << "Up on the first";
  frames_.press(ImGuiKey_DownArrow);
  EXPECT_EQ(selection(), "installed");
  frames_.press(ImGuiKey_DownArrow);
  frames_.press(ImGuiKey_UpArrow);
  EXPECT_EQ(selection(), "installed");
  // From position 1 three presses reach the last entry at 4. The two left over show that the
  // selection stops there and does not wrap to Home.
  for (int i = 0; i < 5; ++i) frames_.press(ImGuiKey_DownArrow);
  EXPECT_EQ(selection(), "hidden") << "Down on the last";
  // In the middle of the list, so that either arrow could move it: Down to New, Up to Installed.
  selection() = "updates";
  press_both_arrows();
  EXPECT_EQ(selection(), "new") << "Down wins over Up in one frame";
  // The id is in no entry and counts as position 0, so Down goes to 1, Installed.
  selection() = "no-such-entry";
  frames_.press(ImGuiKey_DownArrow);
  EXPECT_EQ(selection(), "installed") << "an unknown selection counts from the first";
}

// Each case sets one thing that takes the keys away from the side bar, then tries both arrows.
TEST_F(NavigationPaneTest, ArrowsDoNothingWhileTheSearchHasTheKeysOrADialogTheDrawerOrAMenuIsOpen) {
  struct Case {
    std::string_view what;
    std::function<void(UiApp&, FrameContext&)> arrange;
  };
  const Case cases[] = {
      {"search focused", [](UiApp&, FrameContext& f) { f.store().put(kSearchFocusKey, true); }},
      {"dialog", [](UiApp& app, FrameContext&) { app.modal = modal::About{}; }},
      {"review of updates", [](UiApp&, FrameContext& f) { f.store().put(kReviewRequestKey, ReviewRequest{}); }},
      {"add repository",
       [](UiApp&, FrameContext& f) { f.store().put(kAddRepositoryKey, test::add_repository_dialog(true)); }},
      {"details drawer", [](UiApp& app, FrameContext&) { app.selected_product = "foo"; }},
      {"a card's menu", [this](UiApp&, FrameContext&) { card_menu_open_ = true; }},
  };
  for (const Case& c : cases) {
    test::StateRig& rig = rig_;
    // Removes what the case before put into the store, so that a single cause is tested at a time.
    rig.context.store() = HandOverStore{};
    rig.app.modal.reset();
    rig.app.selected_product.reset();
    card_menu_open_ = false;
    // Has a neighbour on both sides, so a wrongly accepted arrow would change the selection
    // whichever it was.
    selection() = "installed";
    c.arrange(rig.app, rig.context);
    // The card's menu is drawn after the side bar, so it needs a frame to open before the arrow is
    // pressed.
    frames_.frame();
    frames_.press(ImGuiKey_DownArrow);
    EXPECT_EQ(selection(), "installed") << c.what;
    frames_.press(ImGuiKey_UpArrow);
    EXPECT_EQ(selection(), "installed") << c.what;
  }
  // With the search field no longer focused and the menu closed the keys work again.
  card_menu_open_ = false;
  // Carries out the closing of the card's menu, which the last case left open.
  frames_.frame();
  // A stored false counts the same as no entry: the search does not have the keys.
  rig_.context.store().put(kSearchFocusKey, false);
  rig_.app.selected_product.reset();
  frames_.press(ImGuiKey_DownArrow);
  EXPECT_EQ(selection(), "updates");
}

// Counts pills and dots by their fill colours, then measures where they sit and how wide they are.
TEST_F(NavigationPaneTest, OnlyUpdatesShowsItsCountAndOthersShowTheirAttentionDot) {
  const ImU32 pill = straight(0x2B6BDCFF);  // the frames draw dark
  const ImU32 dot = straight(0x7DB2FFFF);
  struct Case {
    std::string_view what;
    std::uint32_t updates;
    bool updates_attention;
    bool new_attention;
    std::size_t pills;
    std::size_t dots;
  };
  // Updates never shows a dot: with a count the pill stands for it, and without one its attention
  // flag is ignored.
  const Case cases[] = {
      {"nothing to show", 0, false, false, 0, 0},
      {"updates empty, its flag ignored", 0, true, false, 0, 0},
      {"one update", 1, true, false, 1, 0},
      {"new apps", 0, false, true, 0, 1},
      {"both", 7, true, true, 1, 1},
      {"two digits", 12, true, false, 1, 0},
  };
  for (const Case& c : cases) {
    entries_ = fixed_entries();
    entries_[0].count = 40;  // counts of other rows never show
    entries_[2].count = c.updates;
    entries_[2].attention = c.updates_attention;
    entries_[3].attention = c.new_attention;
    frames_.frame();
    frames_.frame();
    const std::vector<Rect> pills = drawn_shapes(pill);
    const std::vector<Rect> dots = drawn_shapes(dot);
    ASSERT_EQ(pills.size(), c.pills) << c.what;
    ASSERT_EQ(dots.size(), c.dots) << c.what;
    if (c.pills == 1) {
      const Rect row = frames_.rect_of("Updates");
      // The pill is centred on its row and its right edge stays 20 from the row's, whatever the
      // number of digits.
      EXPECT_NEAR(pills[0].center().y, row.center().y, 0.5) << c.what;
      // Shapes measure up to a point inside their edge: the fill's soft rim.
      EXPECT_NEAR(pills[0].max.x, row.max.x - 20, 1.5) << c.what;
      EXPECT_NEAR(pills[0].height(), 22, 1.2) << c.what;
      // The digits sit in the middle of a pill 14 wider than they are, at least 24.
      float left = 1e9F;
      // The bounds start reversed, so if no digit is found `left` stays above `right` and the
      // assertion after the loop fails.
      float right = -1e9F;
      const ImDrawData* data = ImGui::GetDrawData();
      for (int i = 0; i < data->CmdListsCount; ++i) {
        // Keeps white glyphs that lie within the height of the Updates row, which leaves the
        // digits of the pill.
        for (const testing::Quad& q : testing::glyph_quads(*data->CmdLists[i])) {
          // White is the selected Home's label too.
          if (q.colour != straight(0xFFFFFFFF) || q.min.y < row.min.y || q.max.y > row.max.y) continue;
          left = std::min(left, q.min.x);
          right = std::max(right, q.max.x);
        }
      }
      ASSERT_LT(left, right) << c.what;
      EXPECT_GT(left, pills[0].min.x) << c.what;
      EXPECT_LT(right, pills[0].max.x) << c.what;
      EXPECT_NEAR((left + right) / 2, pills[0].center().x, 1) << c.what;
      // One digit is under 10 wide, so with 14 added it stays below the minimum and the pill is
      // 24. Two digits are wider than 10, so the pill grows with them.
      if (c.updates < 10) {
        EXPECT_NEAR(pills[0].width(), 24, 2.2) << c.what;
      } else {
        EXPECT_GT(right - left, 10) << c.what;
        EXPECT_NEAR(pills[0].width(), right - left + 14, 3) << c.what;
      }
    }
    if (c.dots == 1) {
      const Rect row = frames_.rect_of("New");
      // The dot is placed by its centre, 26 from the right edge, and so does not line up with the
      // pill's outer side.
      EXPECT_NEAR(dots[0].center().x, row.max.x - 26, 0.5) << c.what;
      EXPECT_NEAR(dots[0].center().y, row.center().y, 0.5) << c.what;
    }
  }
}

// One row drawn on its own across x 0..300, in the main window.
class NavigationItemTest : public ::testing::Test {
 protected:
  // Returns the list of the last frame drawn, so callers must take their shapes or glyphs from it
  // before they draw again.
  const ImDrawList& draw(NavigationIcon icon, std::string_view label, bool show_count, std::uint32_t count,
                         bool attention) {
    const auto paint = [&](UiContext& context) {
      Ui column(context, {{0, 100}, {300, 400}}, ColumnAlign::Left, "item");
      show_navigation_item(column, icon, label, show_count, count, false, attention);
    };
    frames_.frame({}, paint);
    return frames_.frame({}, paint);
  }
  testing::WidgetFrames frames_;
};

// Draws each part on its own, so that a colour or a glyph found can belong to nothing else, and
// measures it in both directions.
TEST_F(NavigationItemTest, ArabicMirrorsTheIconLabelPillAndDot) {
  const ImU32 item = straight(0xF3F4F6FF);
  struct Case {
    std::string_view language;
    std::string_view label;
    float icon_centre;
    float label_edge;  // the label's start-side edge
    float pill_outer;  // the pill's outer side
    float dot_centre;
  };
  // The Arabic numbers are the English ones mirrored in a row 300 wide: 30 becomes 270, 54 becomes
  // 246, 280 becomes 20 and 274 becomes 26.
  const Case cases[] = {
      {"en", "Home", 30, 54, 280, 274},
      {"ar", "\u0627\u0644\u0631\u0626\u064A\u0633\u064A\u0629", 270, 246, 20, 26},
  };
  for (const Case& c : cases) {
    test::InterfaceLanguage language(c.language);
    const bool rtl = c.language == "ar";

    // An empty label and no count leave the icon as the one thing drawn in this colour.
    const std::vector<Rect> icon = testing::shapes_of_colour(draw(NavigationIcon::Home, "", false, 0, false), item);
    ASSERT_FALSE(icon.empty()) << c.language;
    // An icon may consist of several shapes, so its centre is that of the box around them.
    Rect bounds = icon[0];
    for (const Rect& r : icon) {
      bounds = {{std::min(bounds.min.x, r.min.x), std::min(bounds.min.y, r.min.y)},
                {std::max(bounds.max.x, r.max.x), std::max(bounds.max.y, r.max.y)}};
    }
    EXPECT_NEAR(bounds.center().x, c.icon_centre, 1) << c.language;
    // The row begins at y 100 and is 40 high.
    EXPECT_NEAR(bounds.center().y, 120, 1.5) << c.language;

    const std::vector<testing::Quad> glyphs =
        testing::glyph_quads(draw(NavigationIcon::Category, c.label, false, 0, false));
    ASSERT_FALSE(glyphs.empty()) << c.language;
    float left = 1e9F;
    float right = -1e9F;
    for (const testing::Quad& q : glyphs) {
      left = std::min(left, q.min.x);
      right = std::max(right, q.max.x);
    }
    // The label begins at its right edge in Arabic and at its left edge in English, so a different
    // side is measured.
    EXPECT_NEAR(rtl ? right : left, c.label_edge, 2) << c.language;
    // The far edge must stay in the starting half of the row, which a label stretched or centred
    // over the row would not do.
    EXPECT_TRUE(rtl ? left > 150 : right < 150) << c.language;

    // Attention is set as well, to show that the pill stands in the same place when both are asked
    // for.
    const std::vector<Rect> pill =
        testing::shapes_of_colour(draw(NavigationIcon::Updates, "", true, 3, true), straight(0x2B6BDCFF));
    ASSERT_EQ(pill.size(), 1U) << c.language;
    EXPECT_NEAR(rtl ? pill[0].min.x : pill[0].max.x, c.pill_outer, 1.5) << c.language;

    const std::vector<Rect> dot =
        testing::shapes_of_colour(draw(NavigationIcon::New, "", false, 0, true), straight(0x7DB2FFFF));
    ASSERT_EQ(dot.size(), 1U) << c.language;
    EXPECT_NEAR(dot[0].center().x, c.dot_centre, 0.5) << c.language;
  }
}

TEST_F(NavigationItemTest, SelectedAndAttentionLabelsAreSemiboldOthersMedium) {
  // The same text is wider in the heavier family.
  const auto width_of = [&](bool selected, bool attention) {
    const auto paint = [&](UiContext& context) {
      Ui column(context, {{0, 100}, {300, 400}}, ColumnAlign::Left, "item");
      show_navigation_item(column, NavigationIcon::Category, "Installed apps", false, 0, selected, attention);
    };
    frames_.frame({}, paint);
    const std::vector<testing::Quad> glyphs = testing::glyph_quads(frames_.frame({}, paint));
    float right = 0;
    for (const testing::Quad& q : glyphs) right = std::max(right, q.max.x);
    return right;
  };
  const float medium = width_of(false, false);
  EXPECT_GT(width_of(true, false), medium);
  EXPECT_GT(width_of(false, true), medium);
  // Equal to the point, which shows that selection and attention use the same family and not two
  // different heavier ones.
  EXPECT_FLOAT_EQ(width_of(true, false), width_of(false, true));
}

// A product's badges drawn every frame at `top` with the window state's
// clock set to the frame's time.
class ProductBadgesTest : public ::testing::Test {
 protected:
  // The fixture's profile counts the product as seen, so its key is removed first; otherwise no
  // badge would be drawn to time.
  ProductBadgesTest() {
    rig_.app.settings.qorvel.seen_apps.erase(seen_app_key("baz"));
    EXPECT_TRUE(is_unseen_app(rig_.app, "baz"));
  }

  void frame_at(double time, float top = 100) {
    // The badges take their time from this context and not from the frames that draw them, so it
    // must be set before drawing.
    rig_.context.begin_frame(FrameInput{.time = time});
    frames_.frame({}, [&](UiContext& context) {
      Ui column(context, {{0, top}, {300, top + 200}}, ColumnAlign::Left, "badges");
      product_badges(column, rig_.app, rig_.context, rig_.row("baz"));
    });
  }
  // Frames every 0.1 s over [from, to].
  void dwell(double from, double to, float top = 100) {
    // Counted in whole steps, so the last frame falls exactly on `to`.
    const long steps = std::lround((to - from) / 0.1);
    // Both ends are drawn: from 10.0 to 10.9 makes ten frames, 0.9 s apart from first to last.
    for (long i = 0; i <= steps; ++i) frame_at(from + static_cast<double>(i) * 0.1, top);
  }
  bool seen() const { return !is_unseen_app(rig_.app, "baz"); }
  // Looks at the last frame's log, so it tells what is on screen now and not what was shown
  // earlier.
  bool shows_new() const {
    const auto records = frames_.widget_log().records();
    return std::any_of(records.begin(), records.end(), [](const WidgetRecord& r) { return r.info.label == "New"; });
  }

  test::StateRig rig_{test::small_profile(true)};
  testing::WidgetFrames frames_;
};

// The dwell begins at 10.0. At 10.9 it is 0.9 s, too short; the frame at 11.0 completes the
// second.
TEST_F(ProductBadgesTest, ASecondOnScreenMarksTheProductSeenAndTheBadgeGoes) {
  dwell(10.0, 10.9);
  EXPECT_FALSE(seen());
  EXPECT_TRUE(shows_new());
  // While a product is being timed, a repaint is asked for every 0.1 s, so the second can run out
  // without any input.
  EXPECT_EQ(frames_.requests().repaint_after(), std::optional<double>(0.1));
  frame_at(11.0);
  EXPECT_TRUE(seen());
  EXPECT_FALSE(frames_.requests().repaint_after()) << "no timer runs for a seen product";
  // The badge is looked for one frame after the product was marked, when the row is drawn from the
  // new state.
  frame_at(11.1);
  EXPECT_FALSE(shows_new());
}

TEST_F(ProductBadgesTest, AGapLongerThanAQuarterSecondStartsTheSecondAgain) {
  dwell(10.0, 10.9);
  // The gap from 10.9 to 11.2 is longer than 0.25 s, so timing starts again at 11.2. At 12.1 that
  // makes 0.9 s, although 2.1 s have passed since the first frame; 12.2 completes the second.
  dwell(11.2, 12.1);  // 0.3 s without a frame, then 0.9 s more
  EXPECT_FALSE(seen());
  frame_at(12.2);
  EXPECT_TRUE(seen());
}

// Each case holds for 1.5 s, more than enough to mark the product if the time counted. No timer
// may run either, or the window would repaint for nothing.
TEST_F(ProductBadgesTest, NoDwellOffScreenWithADialogOpenOrOutsideHomeNewAndCategories) {
  struct Case {
    std::string_view what;
    std::function<void(UiApp&, FrameContext&)> arrange;
    float top;
  };
  // `top` is where the badges are drawn: 2000 lies below the window, the others are in view so
  // that the state alone stops the timing.
  const Case cases[] = {
      {"scrolled out of the window", [](UiApp&, FrameContext&) {}, 2000},
      {"dialog", [](UiApp& app, FrameContext&) { app.modal = modal::About{}; }, 100},
      {"review of updates", [](UiApp&, FrameContext& f) { f.store().put(kReviewRequestKey, ReviewRequest{}); }, 100},
      {"details drawer", [](UiApp& app, FrameContext&) { app.selected_product = "foo"; }, 100},
      {"installed selected", [](UiApp& app, FrameContext&) { app.settings.qorvel.selected_navigation = "installed"; },
       100},
      {"hidden selected", [](UiApp& app, FrameContext&) { app.settings.qorvel.selected_navigation = "hidden"; }, 100},
  };
  for (const Case& c : cases) {
    c.arrange(rig_.app, rig_.context);
    dwell(10.0, 11.5, c.top);
    EXPECT_FALSE(seen()) << c.what;
    EXPECT_FALSE(frames_.requests().repaint_after()) << c.what;
    // Puts back whatever a case may have changed, so that the next one is stopped by its own
    // cause.
    rig_.app.modal.reset();
    rig_.app.selected_product.reset();
    rig_.context.store().remove(kReviewRequestKey);
    rig_.app.settings.qorvel.selected_navigation = "all";
  }
  // The same frames in a category count.
  rig_.app.settings.qorvel.selected_navigation = "category:Media";
  // Starts long after the last case, with exactly one second in view, and shows that the product
  // could still be marked all along.
  dwell(20.0, 21.0);
  EXPECT_TRUE(seen());
}

}  // namespace
}  // namespace qo::ui

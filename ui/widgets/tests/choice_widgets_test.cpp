/*
 * Drives choice widgets, table headers, modal titles and tooltips through simulated frames, then
 * checks state, logged widgets and drawn shapes. A test stores its drawing in `draw_`, which each
 * frame calls; `frame`, `click` and `press` feed it input, and the queries read what the last
 * frame logged or drew. The drawings hold references to test locals and fixture members, so a
 * value changed between frames shows in the next one. A frame must run before anything is looked
 * up.
 */
#include "ui/widgets/choice_widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::centre_of;

const std::string kArabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
const std::string kJapanese = "\u65E5\u672C\u8A9E";

// Frames of one drawing with the pointer and keys a test gives.
class ChoiceWidgetsTest : public ::testing::Test, protected testing::KeyedFrames {
 protected:
  // The lambda reads `draw_` only when a frame runs, so it can be handed to the base before that
  // member is built, and a test may replace the drawing between frames. An empty `draw_` would
  // throw at the first frame.
  ChoiceWidgetsTest() : KeyedFrames([this](UiContext& context) { draw_(context); }) {}

  // Each frame draws one combo box 160 wide of `choices` (kept by the
  // caller), counting in `changes_` the frames that change `current_`.
  void draw_combo(std::span<const std::string_view> choices) {
    // The span is copied but not the strings it views, so the caller's array must outlive the
    // frames. `current_` is reached through `this`, so a test can set it without a new drawing.
    draw_ = [this, choices](UiContext& context) {
      Ui ui(context, {{100, 100}, {500, 140}}, LayoutDirection::LeftToRight, "combo");
      if (show_combo_box(ui, "language", choices, current_, false, 160)) ++changes_;
    };
  }

  // What each frame draws; a test sets it before its first frame.
  std::function<void(UiContext&)> draw_;
  std::size_t current_ = 0;
  int changes_ = 0;
  bool menu_ = false;  // a context menu opens in the next frame
};

TEST_F(ChoiceWidgetsTest, ACheckBoxFlipsOnAClickOnBoxOrLabelAndOnSpaceOnceFocused) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    const std::string label = rtl ? kArabic : "Reduce motion";
    bool checked = false;
    int flips = 0;
    draw_ = [&](UiContext& context) {
      // Each direction has an id of its own: both passes run in the same frames, and the second
      // again expects that nothing has the focus at its start.
      Ui ui(context, {{100, 100}, {500, 140}}, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
            rtl ? "rtl boxes" : "ltr boxes");
      if (show_check_box(ui, label, rtl, checked)) ++flips;
      if (menu_) open_context_menu("menu");
      // Cleared in the frame that used it, so the menu is asked for once. Left set, it would be
      // asked for again after Escape.
      menu_ = false;
      show_context_menu(context, "menu", rtl, 100, [](Menu& m) { m.item("Hide App"); });
    };
    frame({});
    // Space before any click: it has no focus, nothing happens.
    press(ImGuiKey_Space);
    EXPECT_FALSE(checked);
    auto record = widget(label);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->info.kind, WidgetKind::CheckBox);
    EXPECT_EQ(record->info.selected, std::optional<bool>(false));
    const Rect r = record->rect;

    // The box stands on the reading side: it is filled once checked.
    const Rect box_side = rtl ? Rect{{r.max.x - 18, r.min.y}, r.max} : Rect{r.min, {r.min.x + 18, r.max.y}};
    // The 12 between 18 and 30 belongs to neither side, so a click lands clearly on the box or on
    // the label. With `r` from 100 to 250, the box side is 100 to 118 and the label side 130 to
    // 250, or mirrored 232 to 250 and 100 to 220.
    const Rect label_side = rtl ? Rect{r.min, {r.max.x - 30, r.max.y}} : Rect{{r.min.x + 30, r.min.y}, r.max};
    click(centre_of(box_side));
    EXPECT_TRUE(checked);
    EXPECT_EQ(widget(label)->info.selected, std::optional<bool>(true));
    frame();
    const auto fills =
        testing::shapes_of_colour(draw_list(), to_straight_u32(frames().style().visuals.selection.bg_fill));
    // One shape in the selection colour is the checked box's fill; its centre tells at which end
    // of the widget the box was drawn.
    ASSERT_EQ(fills.size(), 1U);
    EXPECT_NEAR(fills[0].center().x, box_side.center().x, 1.0F);

    click(centre_of(label_side));
    EXPECT_FALSE(checked);
    // The click gave it the focus: Space flips it now.
    press(ImGuiKey_Space);
    EXPECT_TRUE(checked);
    // The box, the label and the second Space make three flips; the Space sent before any click
    // added none.
    EXPECT_EQ(flips, 3);
    // Not while a menu is open above it: the keys are the menu's.
    menu_ = true;
    // This frame opens the menu, with the pointer well away from the check box.
    frame({{700, 500}, false});
    ASSERT_EQ(menu_entries().size(), 1U);
    press(ImGuiKey_Space);
    EXPECT_TRUE(checked);
    press(ImGuiKey_Escape);
    ASSERT_TRUE(menu_entries().empty());
    press(ImGuiKey_Space);
    // The focus outlived the menu, so Space works again without another click.
    EXPECT_FALSE(checked);
  }
}

TEST_F(ChoiceWidgetsTest, AComboBoxChoosesByClickAndByKeysAndEscapeLeavesItUnchanged) {
  const std::array<std::string_view, 3> choices = {"English", kArabic, kJapanese};
  draw_combo(choices);
  frame({});
  // The face is logged under the text of the current choice, so its label changes whenever
  // `current_` does.
  const auto face = widget("English");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->info.kind, WidgetKind::ComboBox);
  EXPECT_FLOAT_EQ(face->rect.width(), 160);
  EXPECT_TRUE(menu_entries().empty());

  // A click opens the list, under the face, the current choice checked.
  click(centre_of(face->rect));
  ASSERT_EQ(menu_entries(), (std::vector<std::string>{"English", kArabic, kJapanese}));
  // With the list open, the face and its entry both carry the label "English". The kind picks the
  // entry; without it the first record logged would be returned.
  EXPECT_EQ(widget("English", WidgetKind::MenuItem).value().info.selected, std::optional<bool>(true));
  EXPECT_EQ(widget(kJapanese, WidgetKind::MenuItem).value().info.selected, std::optional<bool>(false));
  EXPECT_GT(widget(kJapanese, WidgetKind::MenuItem)->rect.min.y, face->rect.max.y);
  click(centre_of(widget(kJapanese, WidgetKind::MenuItem)->rect));
  EXPECT_EQ(current_, 2U);
  EXPECT_TRUE(menu_entries().empty());
  EXPECT_TRUE(widget(kJapanese).has_value()) << "the face shows the choice";

  // Keys: the list opens with the current choice highlighted; Up, Enter.
  frame({{700, 500}, false});
  // `face` is a copy from the first frame. Its rect still serves, though the text is now the
  // Japanese one, because the face is 160 wide whatever it shows.
  click(centre_of(face->rect));
  // The pointer leaves the list, so that hovering cannot move the highlight and only the keys do.
  // Up then goes from choice 2 to choice 1.
  frame({{700, 500}, false});
  press(ImGuiKey_UpArrow);
  press(ImGuiKey_Enter);
  EXPECT_EQ(current_, 1U);
  EXPECT_TRUE(menu_entries().empty());

  // Down from the face (it has the focus since the click) opens it; Escape
  // closes it with the choice as it was.
  press(ImGuiKey_DownArrow);
  ASSERT_EQ(menu_entries().size(), 3U);
  press(ImGuiKey_DownArrow);
  press(ImGuiKey_Escape);
  EXPECT_TRUE(menu_entries().empty());
  EXPECT_EQ(current_, 1U);
  // One change came from the click (0 to 2) and one from Enter (2 to 1). The list closed by Escape
  // added none, although Down had moved its highlight.
  EXPECT_EQ(changes_, 2);
}

TEST_F(ChoiceWidgetsTest, AComboBoxOpensOnItsKeyWithTheCurrentChoiceHighlightedAndKeepsTheFocus) {
  const std::array<std::string_view, 3> choices = {"English", kArabic, kJapanese};
  // Each key on its own list, so one failing leaves the others to run.
  const auto run = [&](ImGuiKey opening) {
    // All three keys share one fixture, so the state starts afresh here. A failed ASSERT returns
    // from this lambda only, and the loop below goes on to the next key.
    current_ = 0;
    changes_ = 0;
    draw_combo(choices);
    frame({});
    // A click gives the face the focus; Escape closes the list it opened.
    click(centre_of(rect_of("English")));
    frame({{700, 500}, false});
    press(ImGuiKey_Escape);
    ASSERT_TRUE(menu_entries().empty());

    // The opening press only opens: Enter then takes the current choice.
    press(opening);
    EXPECT_EQ(menu_entries().size(), 3U);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(menu_entries().empty());
    EXPECT_EQ(current_, 0U);
    // The face kept the focus: its key opens it again, Down moves on.
    press(opening);
    ASSERT_EQ(menu_entries().size(), 3U);
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(menu_entries().empty());
    EXPECT_EQ(current_, 1U);
    // And after Escape too.
    press(opening);
    ASSERT_EQ(menu_entries().size(), 3U);
    press(ImGuiKey_Escape);
    EXPECT_TRUE(menu_entries().empty());
    press(opening);
    EXPECT_EQ(menu_entries().size(), 3U);
    // The next key runs in the same frames, so the list must not stay open.
    press(ImGuiKey_Escape);
    EXPECT_EQ(current_, 1U);
    // Only the step from 0 to 1 counts. Taking choice 0 while it was current, and leaving by
    // Escape, report no change.
    EXPECT_EQ(changes_, 1);
  };
  for (const ImGuiKey opening : {ImGuiKey_Enter, ImGuiKey_Space, ImGuiKey_DownArrow}) {
    SCOPED_TRACE(opening == ImGuiKey_Enter ? "Enter" : opening == ImGuiKey_Space ? "Space" : "Down");
    run(opening);
  }
}

TEST_F(ChoiceWidgetsTest, TheKeysReachEveryChoiceOfALongList) {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("Choice " + std::to_string(i));
  // The views point into the strings of `names`, so they are taken once it is full: a later
  // push_back could move the strings and leave the views dangling.
  const std::vector<std::string_view> choices(names.begin(), names.end());
  struct Case {
    std::size_t from;
    std::vector<ImGuiKey> keys;
    std::size_t chosen;
  };
  // One Up from 66 gives 65, and two Downs from 63 pass 64 to reach 65. At the ends the highlight
  // wraps: Down from 69 gives 0, Up from 0 gives 69.
  const Case cases[] = {
      {66, {ImGuiKey_UpArrow}, 65},
      {63, {ImGuiKey_DownArrow, ImGuiKey_DownArrow}, 65},
      {69, {ImGuiKey_DownArrow}, 0},
      {0, {ImGuiKey_UpArrow}, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    current_ = c.from;
    draw_combo(choices);
    frame({});
    // The list is still closed, so the only widget with this label is the face, showing the choice
    // set above.
    click(centre_of(rect_of(names[c.from])));
    frame({{700, 500}, false});
    ASSERT_EQ(menu_entries().size(), 70U);
    for (const ImGuiKey key : c.keys) press(key);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(menu_entries().empty());
    EXPECT_EQ(current_, c.chosen);
  }
}

TEST_F(ChoiceWidgetsTest, AnArabicComboShowsItsTextAtTheRightAndItsListFromTheRightEdge) {
  const std::array<std::string_view, 2> choices = {"English", kArabic};
  std::size_t current = 1;
  draw_ = [&](UiContext& context) {
    Ui ui(context, {{100, 100}, {500, 140}}, LayoutDirection::RightToLeft, "combo");
    show_combo_box(ui, "language", choices, current, true, 160);
  };
  frame({});
  const Rect face = widget(kArabic)->rect;
  // The region ends at x = 500, so a face 160 wide runs from 340 to 500; read left to right it
  // would start at 100.
  EXPECT_FLOAT_EQ(face.max.x, 500);
  click(centre_of(face));
  const auto english = widget("English", WidgetKind::MenuItem);
  ASSERT_TRUE(english);
  // Entries stand inside the popup's padding, so an entry's right edge plus that padding gives the
  // list's right edge, which should meet the face's.
  EXPECT_NEAR(english->rect.max.x, face.max.x - ImGui::GetStyle().WindowPadding.x, 1.0F);
  // The list is at least as wide as the face.
  EXPECT_GE(english->rect.width() + 2 * ImGui::GetStyle().WindowPadding.x, face.width() - 1);
}

// A two-column sortable table with our header row.
class TableHeaderTest : public ChoiceWidgetsTest {
 protected:
  // The sort as the last frame that had one reported it; None and -1 mean that no frame has yet.
  ImGuiSortDirection direction_ = ImGuiSortDirection_None;
  int sorted_column_ = -1;

  void use_table(bool rtl) {
    draw_ = [this, rtl](UiContext& context) {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      // The columns take 200 + 120 + 80 = 400 of the 420. EndTable may be called only when
      // BeginTable returned true, hence the early return.
      if (!ImGui::BeginTable("##products", 3, ImGuiTableFlags_Sortable, ImVec2(420, 0))) return;
      ImGui::TableSetupColumn("##app", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort, 200);
      ImGui::TableSetupColumn("##released", ImGuiTableColumnFlags_WidthFixed, 120);
      ImGui::TableSetupColumn("##actions", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort, 80);
      // The explicit string_view matters: mixing `kArabic` with a literal would make a temporary
      // std::string, and the view in the array would dangle after this statement.
      const std::string_view titles[] = {"App", rtl ? std::string_view(kArabic) : "Released", ""};
      show_table_headers_row(context, titles, rtl, 42);
      // Read after the header row, which takes the clicks, and copied at once, as ImGui's pointer
      // is not to be kept across frames. It is null for a table that does not sort.
      if (const ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs != nullptr && specs->SpecsCount > 0) {
        direction_ = specs->Specs[0].SortDirection;
        sorted_column_ = specs->Specs[0].ColumnIndex;
      }
      ImGui::EndTable();
    };
  }
};

TEST_F(TableHeaderTest, AClickSortsByTheColumnAndAgainReversesIt) {
  use_table(false);
  frame({});
  frame({});
  EXPECT_EQ(sorted_column_, 0);
  EXPECT_EQ(direction_, ImGuiSortDirection_Ascending);
  const auto app = widget("App");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->info.kind, WidgetKind::ColumnHeader);
  EXPECT_EQ(app->info.selected, std::optional<bool>(true));
  EXPECT_FLOAT_EQ(app->rect.height(), 42);

  click(centre_of(app->rect));
  EXPECT_EQ(direction_, ImGuiSortDirection_Descending);
  click(centre_of(app->rect));
  EXPECT_EQ(direction_, ImGuiSortDirection_Ascending);

  const Rect released = widget("Released")->rect;
  click(centre_of(released));
  EXPECT_EQ(sorted_column_, 1);
  // A column that does not hold the sort has no selected state at all, which is not the same as
  // false.
  EXPECT_EQ(widget("App")->info.selected, std::nullopt);
  EXPECT_EQ(widget("Released")->info.selected, std::optional<bool>(true));
  // The column that cannot sort takes the click and changes nothing.
  click({released.max.x + 40, released.center().y});
  EXPECT_EQ(sorted_column_, 1);
}

TEST_F(TableHeaderTest, TheSortArrowFollowsTheTitleOnItsReadingSideAndPointsTheSortsWay) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    use_table(rtl);
    frame({});
    frame({});
    const Rect cell = widget("App")->rect;
    for (const ImGuiSortDirection want : {ImGuiSortDirection_Ascending, ImGuiSortDirection_Descending}) {
      // ImGui keeps the sort between passes, as the table's id is the same. The first pass starts
      // ascending and ends descending, so the mirrored one needs a click for ascending too.
      if (direction_ != want) click(centre_of(cell));
      frame({{700, 500}, false});
      ASSERT_EQ(direction_, want);
      frame();
      const ImDrawList& list = draw_list();
      const auto arrows = testing::shapes_of_colour(list, to_straight_u32(frames().style().visuals.selection.bg_fill));
      ASSERT_EQ(arrows.size(), 1U);
      const Rect& arrow = arrows[0];
      // 7 by 5, and ImGui's anti-aliased fringe.
      EXPECT_NEAR(arrow.width(), 7, 2.0F);
      EXPECT_NEAR(arrow.height(), 5, 1.5F);
      // Past the title's end: right of it, or left of it when mirrored.
      float title_left = 1e9F;
      float title_right = -1e9F;
      for (const testing::Quad& q : testing::glyph_quads(list)) {
        // Keeps the glyphs that lie within the cell's height and touch its width, leaving out
        // other columns and rows.
        if (q.min.y < cell.min.y || q.max.y > cell.max.y || q.min.x > cell.max.x || q.max.x < cell.min.x) continue;
        title_left = std::min(title_left, q.min.x);
        title_right = std::max(title_right, q.max.x);
      }
      if (rtl) {
        EXPECT_NEAR(title_right, cell.max.x, 2.0F);
        EXPECT_NEAR(arrow.center().x, title_left - 8, 1.5F);
      } else {
        EXPECT_NEAR(title_left, cell.min.x, 2.0F);
        // The 8 runs from the title's end to the arrow's centre, so an arrow 7 wide leaves a gap
        // of 4.5.
        EXPECT_NEAR(arrow.center().x, title_right + 8, 1.5F);
      }
      // Up ascending: the tip reaches 3 from the cell's middle, the base 2.
      const bool up = want == ImGuiSortDirection_Ascending;
      const float cy = cell.center().y;
      const float above = cy - arrow.min.y;
      const float below = arrow.max.y - cy;
      // Ascending gives about 3 - 2 = 1 and descending the same with the sides swapped. The fringe
      // adds equally above and below, so it cancels out.
      EXPECT_GT(up ? above - below : below - above, 0.5F);
    }
  }
}

TEST_F(ChoiceWidgetsTest, AModalTitleStandsAgainstTheReadingEdgeWithItsSubtitleBelow) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    const Color32 title_colour{200, 10, 10, 255};
    const Color32 subtitle_colour{10, 200, 10, 255};
    // Holds references to this pass's locals, so it must not run after the pass ends; the next
    // pass replaces it before drawing a frame.
    draw_ = [&](UiContext& context) {
      Ui ui(context, {{100, 100}, {500, 200}}, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
            "title");
      show_modal_title(ui, rtl ? kArabic : "Settings", "v2.4.1", title_colour, subtitle_colour, rtl);
    };
    frame({});
    frame({});
    const ImDrawList& list = draw_list();
    // An inside-out box, which the first glyph replaces whatever its position.
    Rect title{{1e9F, 1e9F}, {-1e9F, -1e9F}};
    Rect subtitle = title;
    for (const testing::Quad& q : testing::glyph_quads(list)) {
      // Any glyph not in the title's colour counts as subtitle, so the drawing must hold no other
      // text.
      Rect& r = q.colour == to_straight_u32(title_colour) ? title : subtitle;
      r = {{std::min(r.min.x, q.min.x), std::min(r.min.y, q.min.y)},
           {std::max(r.max.x, q.max.x), std::max(r.max.y, q.max.y)}};
    }
    // Fails if no glyph of that colour was drawn, as the box is then still inside out.
    ASSERT_LT(title.min.x, title.max.x);
    ASSERT_LT(subtitle.min.x, subtitle.max.x);
    EXPECT_GT(subtitle.min.y, title.max.y);
    if (rtl) {
      EXPECT_NEAR(title.max.x, 500, 3.0F);
      EXPECT_NEAR(subtitle.max.x, 500, 3.0F);
    } else {
      EXPECT_NEAR(title.min.x, 100, 3.0F);
      EXPECT_NEAR(subtitle.min.x, 100, 3.0F);
    }
    EXPECT_GT(title.height(), subtitle.height());
    // The logged rect spans the whole region, 500 - 100 = 400, and not just the text.
    EXPECT_EQ(widget(rtl ? kArabic : "Settings").value().rect.width(), 400);
  }
}

TEST_F(ChoiceWidgetsTest, ATooltipWrapsAtTheWidthItIsGiven) {
  const std::string text = "Downloads are active; cache clearing is unavailable until they finish.";
  // The 70 characters cannot fit in one row of 120 but do in 640, so the two widths cover both
  // outcomes.
  for (const float width : {120.0F, 640.0F}) {
    SCOPED_TRACE(width);
    draw_ = [&](UiContext& context) {
      Ui ui(context, {{100, 100}, {500, 140}}, LayoutDirection::LeftToRight, "tip");
      show_tooltip(ui, text, false, width);
    };
    frame({{200, 120}, false});
    frame({{200, 120}, false});
    Rect bounds{{1e9F, 1e9F}, {-1e9F, -1e9F}};
    std::set<int> rows;
    // A tooltip is an ImGui window with its own draw list, so the glyphs are gathered from every
    // list of the frame and not from `draw_list()`.
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i) {
      for (const testing::Quad& q : testing::glyph_quads(*data.CmdLists[i])) {
        bounds = {{std::min(bounds.min.x, q.min.x), std::min(bounds.min.y, q.min.y)},
                  {std::max(bounds.max.x, q.max.x), std::max(bounds.max.y, q.max.y)}};
        rows.insert(static_cast<int>(q.max.y / 4));
      }
    }
    ASSERT_LT(bounds.min.x, bounds.max.x);
    EXPECT_LE(bounds.width(), width);
    if (width < 200) {
      EXPECT_GT(bounds.height(), 40) << "several rows";
    } else {
      EXPECT_LT(bounds.height(), 30) << "one row";
    }
  }
}

}  // namespace
}  // namespace qo::ui

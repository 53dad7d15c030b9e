#include "ui/widgets/menus.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/key_presses.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::centre_of;

const std::string kArabicName = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
const std::string kArabicRefresh = "\u062A\u062D\u062F\u064A\u062B \u0627\u0644\u0641\u0647\u0631\u0633";

// A bar of three menus over the top of the screen; what was chosen is kept
// in `chosen_`.
class MenusTest : public ::testing::Test, protected testing::KeyedFrames {
 protected:
  MenusTest() : KeyedFrames([this](UiContext& context) { draw_bar(context); }) {}

  void draw_bar(UiContext& context) {
    Ui bar(context, {{0, 0}, {800, 28}}, rtl_ ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "bar");
    const MenuSpec menus[] = {
        {"File",
         [&](Menu& m) {
           if (m.item(refresh_text_, "Ctrl+R")) chosen_.push_back("refresh");
           if (m.item("Open downloads folder", {}, false)) chosen_.push_back("downloads");
           m.separator();
           if (m.item("Quit")) chosen_.push_back("quit");
         }},
        {"View",
         [&](Menu& m) {
           if (m.check_item("Navigation pane", navigation_)) {
             navigation_ = !navigation_;
             chosen_.push_back("navigation");
           }
           m.submenu("Language", [&](Menu& language) {
             if (language.item("English")) chosen_.push_back("en");
             if (language.item(kArabicName)) chosen_.push_back("ar");
           });
           if (m.item("Reset")) chosen_.push_back("reset");
         }},
        {"Help",
         [&](Menu& m) {
           if (m.item("About")) chosen_.push_back("about");
         }},
    };
    show_menu_bar(bar, "menubar", menus, 28);
    // What a widget drawn after the bar (the side bar) could still take.
    for (const ImGuiKey key : kWatchedKeys) {
      if (take_key_press(key)) left_over_.push_back(key);
    }
  }

  static constexpr ImGuiKey kWatchedKeys[] = {ImGuiKey_DownArrow,  ImGuiKey_UpArrow, ImGuiKey_LeftArrow,
                                              ImGuiKey_RightArrow, ImGuiKey_Enter,   ImGuiKey_Escape};

  // The glyphs of every window but the bar's in the last frame.
  static std::vector<testing::Quad> popup_glyphs() {
    std::vector<testing::Quad> out;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i) {
      const ImDrawList& list = *data.CmdLists[i];
      if (std::string_view(list._OwnerName) == "widgets") continue;
      for (const testing::Quad& q : testing::glyph_quads(list)) out.push_back(q);
    }
    return out;
  }

  // The menu whose entries show this frame: the label of its first entry.
  std::string open_menu() const {
    const std::vector<std::string> entries = menu_entries();
    return entries.empty() ? "" : entries[0];
  }

  bool rtl_ = false;
  bool navigation_ = true;
  std::string refresh_text_ = "Refresh catalog";
  std::vector<std::string> chosen_;
  std::vector<ImGuiKey> left_over_;
};

TEST_F(MenusTest, AnOpenMenuTakesTheKeysItAnswersAndAClosedOneNone) {
  struct Case {
    const char* name;
    const char* title;  // the menu open, or none
    ImGuiKey key;
    bool left_over;
  };
  const Case cases[] = {
      {"down in a menu", "File", ImGuiKey_DownArrow, false},
      {"up in a menu", "File", ImGuiKey_UpArrow, false},
      {"right goes to the next menu", "File", ImGuiKey_RightArrow, false},
      {"left goes to the menu before", "File", ImGuiKey_LeftArrow, false},
      {"escape closes it", "File", ImGuiKey_Escape, false},
      {"down with no menu open", nullptr, ImGuiKey_DownArrow, true},
      {"escape with no menu open", nullptr, ImGuiKey_Escape, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame({});
    if (c.title != nullptr) click(centre_of(rect_of(c.title)));
    frame({{700, 500}, false});
    ASSERT_EQ(open_menu().empty(), c.title == nullptr);
    left_over_.clear();
    press(c.key);
    EXPECT_EQ(left_over_, c.left_over ? std::vector<ImGuiKey>{c.key} : std::vector<ImGuiKey>{});
    press(ImGuiKey_Escape);
    press(ImGuiKey_Escape);
    ASSERT_EQ(open_menu(), "");
  }
  // Enter on a highlighted entry chooses it and is taken too.
  frame({});
  click(centre_of(rect_of("File")));
  frame({{700, 500}, false});
  press(ImGuiKey_DownArrow);
  left_over_.clear();
  press(ImGuiKey_Enter);
  EXPECT_EQ(chosen_, std::vector<std::string>{"refresh"});
  EXPECT_TRUE(left_over_.empty());
}

TEST_F(MenusTest, AClickOpensAMenuAndHoveringAnotherTitleSwitchesToIt) {
  frame({});
  frame({});
  EXPECT_EQ(open_menu(), "");
  // Resting on a title with no menu open opens nothing.
  frame({centre_of(rect_of("View")), false});
  frame();
  EXPECT_EQ(open_menu(), "");

  click(centre_of(rect_of("File")));
  EXPECT_EQ(open_menu(), "Refresh catalog");
  EXPECT_EQ(widget("File")->info.selected, std::optional<bool>(true));
  EXPECT_EQ(widget("View")->info.selected, std::optional<bool>(false));

  frame({centre_of(rect_of("View")), false});
  frame();
  EXPECT_EQ(open_menu(), "Navigation pane");
  EXPECT_EQ(widget("View")->info.selected, std::optional<bool>(true));
  frame({centre_of(rect_of("Help")), false});
  frame();
  EXPECT_EQ(open_menu(), "About");
  // The arrow keys move on from there though the pointer rests on "Help".
  press(ImGuiKey_LeftArrow);
  frame();
  frame();
  EXPECT_EQ(open_menu(), "Navigation pane");
  const Rect help = rect_of("Help");
  frame({{help.center().x + 3, help.center().y}, false});
  frame();
  EXPECT_EQ(open_menu(), "About");

  // A click on the open menu's title closes it; nothing was chosen.
  click(centre_of(rect_of("Help")));
  EXPECT_EQ(open_menu(), "");
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(MenusTest, ArrowsSkipDisabledEntriesEnterChoosesAndEscapeCloses) {
  struct Case {
    const char* name;
    std::vector<ImGuiKey> keys;
    std::vector<std::string> chosen;
    bool still_open;
  };
  const Case cases[] = {
      {"down enter", {ImGuiKey_DownArrow, ImGuiKey_Enter}, {"refresh"}, false},
      {"down down enter skips the disabled one",
       {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_Enter},
       {"quit"},
       false},
      {"down wraps round",
       {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_Enter},
       {"refresh"},
       false},
      {"up from none takes the last", {ImGuiKey_UpArrow, ImGuiKey_KeyPadEnter}, {"quit"}, false},
      {"enter with nothing highlighted", {ImGuiKey_Enter}, {}, true},
      {"escape", {ImGuiKey_DownArrow, ImGuiKey_Escape}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chosen_.clear();
    frame({});
    click(centre_of(rect_of("File")));
    // The pointer leaves the menu alone: only the keys move the highlight.
    frame({{700, 500}, false});
    ASSERT_EQ(open_menu(), "Refresh catalog");
    for (ImGuiKey key : c.keys) press(key);
    frame();
    EXPECT_EQ(chosen_, c.chosen);
    EXPECT_EQ(open_menu() == "Refresh catalog", c.still_open);
    if (c.still_open) press(ImGuiKey_Escape);
    frame();
    ASSERT_EQ(open_menu(), "");
  }
}

TEST_F(MenusTest, ADisabledEntryIsNeverChosenByClickOrHover) {
  frame({});
  click(centre_of(rect_of("File")));
  const Rect disabled = rect_of("Open downloads folder");
  EXPECT_FALSE(widget("Open downloads folder")->info.enabled);
  click(centre_of(disabled));
  // Resting on it highlights nothing, so Enter chooses nothing either.
  press(ImGuiKey_Enter);
  frame();
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(open_menu(), "Refresh catalog");

  // An enabled entry is chosen by a click, which closes the menu.
  click(centre_of(rect_of("Quit")));
  EXPECT_EQ(chosen_, std::vector<std::string>{"quit"});
  EXPECT_EQ(open_menu(), "");
}

TEST_F(MenusTest, LeftAndRightGoToTheMenuBesideItOnTheScreen) {
  struct Case {
    bool rtl;
    ImGuiKey key;
    const char* opens;
  };
  const Case cases[] = {
      {false, ImGuiKey_RightArrow, "Navigation pane"},  // View, right of File
      {false, ImGuiKey_LeftArrow, "About"},             // wraps round to Help
      {true, ImGuiKey_LeftArrow, "Navigation pane"},    // mirrored: View stands left of File
      {true, ImGuiKey_RightArrow, "About"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rtl ? "rtl " : "ltr ") + c.opens);
    rtl_ = c.rtl;
    frame({});
    click(centre_of(rect_of("File")));
    frame({{700, 500}, false});
    ASSERT_EQ(open_menu(), "Refresh catalog");
    press(c.key);
    frame();
    frame();
    EXPECT_EQ(open_menu(), c.opens);
    // Opened by the keyboard, its first entry is highlighted.
    press(ImGuiKey_Enter);
    frame();
    EXPECT_EQ(chosen_.size(), 1U);
    chosen_.clear();
    frame();
  }
}

TEST_F(MenusTest, AnArabicBarStartsAtTheRightAndItsMenusHangFromTheTitlesRightEdge) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    rtl_ = rtl;
    refresh_text_ = rtl ? kArabicRefresh : "Refresh catalog";
    frame({});
    frame({});
    // The popup's padding in the window's style.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const Rect file = rect_of("File");
    const Rect view = rect_of("View");
    if (rtl) {
      EXPECT_FLOAT_EQ(file.max.x, 800);
      EXPECT_LT(view.max.x, file.min.x);
    } else {
      EXPECT_FLOAT_EQ(file.min.x, 0);
      EXPECT_GT(view.min.x, file.max.x);
    }
    click(centre_of(file));
    frame({{700, 500}, false});
    const auto entry = widget(refresh_text_);
    ASSERT_TRUE(entry);
    // The entry is logged with its text as typed.
    EXPECT_EQ(entry->info.kind, WidgetKind::MenuItem);
    const Rect& r = entry->rect;
    EXPECT_NEAR(r.min.y, file.max.y + padding.y, 1.0F);
    if (rtl) {
      EXPECT_NEAR(r.max.x, file.max.x - padding.x, 1.0F);
    } else {
      EXPECT_NEAR(r.min.x, file.min.x + padding.x, 1.0F);
    }
    // The text stands at the reading edge, the shortcut at the far one.
    frame();
    float text_near_reading_edge = 1e9F;
    float far_glyph = 1e9F;
    for (const testing::Quad& q : popup_glyphs()) {
      if (q.min.y < r.min.y || q.max.y > r.max.y + 2) continue;  // the titles
      const float from_reading_edge = rtl ? r.max.x - q.max.x : q.min.x - r.min.x;
      const float from_far_edge = rtl ? q.min.x - r.min.x : r.max.x - q.max.x;
      text_near_reading_edge = std::min(text_near_reading_edge, from_reading_edge);
      far_glyph = std::min(far_glyph, from_far_edge);
    }
    EXPECT_NEAR(text_near_reading_edge, 10, 3);
    EXPECT_NEAR(far_glyph, 10, 3);
    press(ImGuiKey_Escape);
    frame();
  }
}

TEST_F(MenusTest, ACheckEntryLogsItsStateAndChoosingItClosesTheMenu) {
  frame({});
  click(centre_of(rect_of("View")));
  ASSERT_TRUE(widget("Navigation pane"));
  EXPECT_EQ(widget("Navigation pane")->info.selected, std::optional<bool>(true));
  click(centre_of(rect_of("Navigation pane")));
  EXPECT_FALSE(navigation_);
  EXPECT_EQ(open_menu(), "");
  click(centre_of(rect_of("View")));
  EXPECT_EQ(widget("Navigation pane")->info.selected, std::optional<bool>(false));
}

TEST_F(MenusTest, ASubmenuOpensBesideItsEntryAndClosesAsTheyDo) {
  const std::vector<std::string> view = {"Navigation pane", "Language", "Reset"};
  // A submenu's entries are logged where it is drawn, after its own entry.
  const std::vector<std::string> with_language = {"Navigation pane", "Language", "English", kArabicName, "Reset"};
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    rtl_ = rtl;
    chosen_.clear();
    frame({});
    click(centre_of(rect_of("View")));
    ASSERT_EQ(menu_entries(), view);

    // The pointer resting on the entry opens its menu on the far side, its
    // first entry level with it.
    const Rect language = rect_of("Language");
    frame({centre_of(language), false});
    frame();
    frame();
    ASSERT_EQ(menu_entries(), with_language);
    const Rect english = rect_of("English");
    EXPECT_NEAR(english.min.y, language.min.y, 1.0F);
    if (rtl) {
      EXPECT_LT(english.max.x, language.min.x);
    } else {
      EXPECT_GT(english.min.x, language.max.x);
    }
    // Moving to another entry of the first menu closes it.
    frame({centre_of(rect_of("Reset")), false});
    frame();
    EXPECT_EQ(menu_entries(), view);

    // Open again and choose in it: every menu closes.
    frame({centre_of(language), false});
    frame();
    frame();
    const ImVec2 on_arabic = centre_of(rect_of(kArabicName));
    frame({on_arabic, false});
    click(on_arabic);
    EXPECT_EQ(chosen_, std::vector<std::string>{"ar"});
    EXPECT_TRUE(menu_entries().empty());
  }
}

TEST_F(MenusTest, KeysOpenASubmenuTowardsTheReadingEndAndBackOutOfIt) {
  const std::vector<std::string> view = {"Navigation pane", "Language", "Reset"};
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    rtl_ = rtl;
    const ImGuiKey forward = rtl ? ImGuiKey_LeftArrow : ImGuiKey_RightArrow;
    const ImGuiKey back = rtl ? ImGuiKey_RightArrow : ImGuiKey_LeftArrow;
    chosen_.clear();
    frame({});
    click(centre_of(rect_of("View")));
    frame({{700, 500}, false});
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_DownArrow);
    press(forward);
    frame();
    ASSERT_EQ(menu_entries().size(), 5U);
    // The arrow back closes only the submenu; Escape there does the same.
    press(back);
    frame();
    EXPECT_EQ(menu_entries(), view);
    press(ImGuiKey_Enter);
    frame();
    ASSERT_EQ(menu_entries().size(), 5U);
    press(ImGuiKey_Escape);
    frame();
    EXPECT_EQ(menu_entries(), view);
    // Opened by a key its first entry is highlighted: Down, Enter takes the second.
    press(forward);
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_Enter);
    frame();
    EXPECT_EQ(chosen_, std::vector<std::string>{"ar"});
    EXPECT_TRUE(menu_entries().empty());
  }
}

// A context menu opened at the pointer on the frame a test asks.
class ContextMenuTest : public ::testing::Test, protected testing::KeyedFrames {
 protected:
  ContextMenuTest()
      : KeyedFrames([this](UiContext& context) {
          if (open_) open_context_menu("product");
          open_ = false;
          show_context_menu(context, "product", rtl_, 200, [&](Menu& m) {
            if (m.item("Release notes")) chosen_.push_back("notes");
            if (m.item("Hide App")) chosen_.push_back("hide");
            if (with_submenu_) {
              m.submenu("Open with", [&](Menu& apps) {
                if (apps.item("Files")) chosen_.push_back("files");
                if (apps.item("Terminal")) chosen_.push_back("terminal");
              });
            }
          });
          for (const ImGuiKey key : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_DownArrow, ImGuiKey_UpArrow}) {
            if (take_key_press(key)) left_over_.push_back(key);
          }
        }) {}

  bool rtl_ = false;
  bool open_ = false;
  bool with_submenu_ = false;
  std::vector<ImGuiKey> left_over_;
  std::vector<std::string> chosen_;
};

TEST_F(ContextMenuTest, NearAnEdgeItFlipsToTheOtherSideAndItsSubmenuToo) {
  with_submenu_ = true;
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  struct Case {
    const char* name;
    ImVec2 at;
    bool rtl;
  };
  const Case cases[] = {
      {"bottom right", {795, 595}, false}, {"bottom left, Arabic", {5, 595}, true},
      {"top right", {795, 5}, false},      {"top left, Arabic", {5, 5}, true},
      {"middle", {400, 300}, false},       {"middle, Arabic", {400, 300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl_ = c.rtl;
    open_ = true;
    frame({c.at, false});
    frame();
    frame();
    // The pointer rests on the submenu's entry until it opens.
    const Rect entry = rect_of("Open with");
    frame({centre_of(entry), false});
    frame();
    frame();
    frame();
    ASSERT_EQ(menu_entries().size(), 5U);
    const Rect first = rect_of("Release notes");
    const Rect sub = rect_of("Files");
    for (const Rect& r : {first, entry, sub, rect_of("Terminal")}) {
      EXPECT_GE(r.min.x - padding.x, 0);
      EXPECT_GE(r.min.y - padding.y, 0);
      EXPECT_LE(r.max.x + padding.x, 800);
      EXPECT_LE(r.max.y + padding.y, 600);
    }
    // The menu hangs to the side it reads from where there is room, else
    // to the other; the submenu stands clear of it, on the far side when it fits.
    const bool room_after =
        c.rtl ? c.at.x - first.width() - 2 * padding.x >= 0 : c.at.x + first.width() + 2 * padding.x <= 800;
    if (room_after == c.rtl) {
      EXPECT_LE(first.max.x, c.at.x);
    } else {
      EXPECT_GE(first.min.x, c.at.x);
    }
    const bool sub_left = sub.max.x <= entry.min.x;
    EXPECT_TRUE(sub_left || sub.min.x >= entry.max.x) << "the submenu covers its entry";
    const bool far_side_fits = c.rtl ? entry.min.x - padding.x - sub.width() - 2 * padding.x >= 0
                                     : entry.max.x + padding.x + sub.width() + 2 * padding.x <= 800;
    EXPECT_EQ(sub_left, c.rtl == far_side_fits);
    const bool below = first.min.y >= c.at.y;
    EXPECT_EQ(below, c.at.y < 500) << "under the pointer unless that runs off the bottom";
    // Another entry closes the submenu, then Escape the menu.
    frame({centre_of(first), false});
    frame();
    press(ImGuiKey_Escape);
    ASSERT_TRUE(menu_entries().empty());
  }
}

TEST_F(ContextMenuTest, LeavesTheKeysItDoesNotAnswer) {
  // A context menu stands in no bar, so Left and Right are not its keys.
  open_ = true;
  frame({{400, 200}, false});
  frame();
  for (const ImGuiKey key : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_DownArrow, ImGuiKey_UpArrow}) {
    left_over_.clear();
    press(key);
    const bool arrow_across = key == ImGuiKey_LeftArrow || key == ImGuiKey_RightArrow;
    EXPECT_EQ(left_over_, arrow_across ? std::vector<ImGuiKey>{key} : std::vector<ImGuiKey>{}) << key;
  }
  ASSERT_EQ(menu_entries().size(), 2U);
}

TEST_F(ContextMenuTest, OpensAtThePointerMirroredInArabicAndAtLeastItsWidth) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    rtl_ = rtl;
    open_ = true;
    const ImVec2 at(400, 200);
    frame({at, false});
    frame();
    frame();
    const float padding = ImGui::GetStyle().WindowPadding.x;
    const auto records = frames().widget_log().records();
    ASSERT_EQ(records.size(), 2U);
    const Rect& first = records[0].rect;
    EXPECT_EQ(records[0].info.label, "Release notes");
    EXPECT_NEAR(first.min.y, at.y + ImGui::GetStyle().WindowPadding.y, 1.0F);
    if (rtl) {
      EXPECT_NEAR(first.max.x, at.x - padding, 1.0F);
    } else {
      EXPECT_NEAR(first.min.x, at.x + padding, 1.0F);
    }
    EXPECT_GE(first.width(), 200);
    // A click on an entry chooses it and closes the menu.
    click(centre_of(records[1].rect));
    EXPECT_EQ(chosen_, std::vector<std::string>{"hide"});
    EXPECT_TRUE(menu_entries().empty());
    chosen_.clear();
  }
}

TEST_F(ContextMenuTest, TheKeyPressThatOpensItIsNotTakenByIt) {
  // Opened on the frame Down goes down: nothing is highlighted yet, so Enter
  // chooses nothing; the next Down takes the first entry.
  open_ = true;
  frame({{400, 200}, false}, ImGuiKey_DownArrow);
  frame();
  ASSERT_EQ(menu_entries().size(), 2U);
  press(ImGuiKey_Enter);
  EXPECT_TRUE(chosen_.empty());
  ASSERT_EQ(menu_entries().size(), 2U);
  press(ImGuiKey_DownArrow);
  press(ImGuiKey_Enter);
  EXPECT_EQ(chosen_, std::vector<std::string>{"notes"});
  EXPECT_TRUE(menu_entries().empty());
}

}  // namespace
}  // namespace qo::ui

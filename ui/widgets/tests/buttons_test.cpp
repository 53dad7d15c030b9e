/*
 * Drives the button, link, progress bar and menu entry widgets through simulated frames and checks
 * four outputs: the returned response, the colours and shapes in the draw list, the widget log,
 * and the repaint or cursor request. A click takes several frames here: one to find where the
 * widget lands, one or more with the pointer resting on it, one with the button down and one with
 * it up again. The widget's id and place must stay the same across those frames. Log and request
 * checks describe the latest frame, so they have to come before another frame is run.
 */
#include "ui/widgets/buttons.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "ui/design/imgui_style.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/tests/recording_browser.h"
#include "ui/widgets/tests/widget_test_frame.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

// Used in two roles: as a minimum width it stands for no minimum, and as a progress fraction it is
// an input that must leave the bar empty.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Right-to-left letters followed by a number in brackets, so the order on screen differs from the
// order in memory. A width taken from the wrong order or from unturned brackets can then show up
// in the tests.
const std::string kArabicLabel = "\u062A\u062D\u062F\u064A\u062B \u0627\u0644\u0643\u0644 (3)";

ImVec2 centre_of(const Rect& r) { return ImVec2(r.center().x, r.center().y); }

class ButtonsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within
  // one test, the clock, the theme and the pointer history carry over from one loop round to the
  // next.
  WidgetFrames frames_;
  const Rect area_{{100, 100}, {700, 300}};

  // Frames with the pointer resting on the middle of the first widget
  // `draw` places (found in a frame with the pointer away), then the frame
  // `pointer` describes there.
  const ImDrawList& hovered_frame(const std::function<void(Ui&)>& draw, bool down = false) {
    Rect placed;
    auto in_area = [&](UiContext& context) {
      // The id "buttons" is repeated by the tests that add their own rest or release frame. ImGui
      // matches a release to its press by id, so a different id there would lose the click.
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    };
    frames_.frame({}, in_area);
    // `draw` must place at least one widget, or there is no first record to read. It also runs in
    // every frame made here, which is why callers that collect responses look at the last one.
    placed = frames_.widget_log().records()[0].rect;
    frames_.settled_frame({centre_of(placed), false}, in_area);
    // The pointer has already settled with the button up, so `down` makes a fresh press on a
    // hovered widget. The button is still held on return; a caller that wants a click must run one
    // more frame at the same point with it released.
    return frames_.frame({centre_of(placed), down}, in_area);
  }

  // Lays the label out inside a frame, because the layout needs that frame's context, and copies
  // the width out before the frame ends. The size of 14 and the semibold family have to match the
  // button's own label for the expected widths to hold.
  float label_width(std::string_view label) {
    float w = 0;
    frames_.frame({}, [&](UiContext& context) {
      w = layout_text(context, to_display_order(label), kSemiboldFamily, kWhite, 14)->width;
    });
    return w;
  }
};

TEST_F(ButtonsTest, AnActionButtonIsItsLabelPlus40OrItsMinimumAndMeasuresTheSame) {
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    // In Arabic both measure the label in display order, brackets turned.
    test::InterfaceLanguage in_language(language);
    const float install = label_width("Install");
    const float arabic = label_width(kArabicLabel);
    // Guards the table below: if the text came out with no width, label plus 40 would be 40 on
    // both sides and the cases would pass without measuring anything.
    ASSERT_GT(install, 20);
    ASSERT_GT(arabic, 20);
    struct Case {
      std::string label;
      float min_width;
      float width;
    };
    // The expected width is the larger of label plus 40 and the minimum. If "Install" were 50
    // wide, no minimum, 0 and 10 would all give 90, while a minimum of 50 + 40 + 30 = 120 would
    // give 120. The last case relies on the Arabic label plus 40 staying within 300.
    const Case cases[] = {
        {"Install", kNaN, install + 40},
        {"Install", 0, install + 40},
        {"Install", install + 40 + 30, install + 70},  // a short label centred on the minimum
        {"Install", 10, install + 40},
        {"", kNaN, 40},
        {kArabicLabel, kNaN, arabic + 40},
        {kArabicLabel, 300, 300},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + " / " + std::to_string(c.min_width));
      Response response;
      float measured = 0;
      const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
        Ui ui(context, area_, LayoutDirection::LeftToRight);
        response = show_action_button(ui, c.label, ButtonKind::Primary, c.min_width);
        measured = measure_button_width(context, c.label, c.min_width);
      });
      EXPECT_FLOAT_EQ(response.rect.width(), c.width);
      EXPECT_FLOAT_EQ(response.rect.height(), 36);
      EXPECT_FLOAT_EQ(measured, c.width);
      // The label sits in the middle of the button.
      const auto quads = testing::glyph_quads(list);
      if (!c.label.empty()) {
        ASSERT_FALSE(quads.empty());
        // The bounds start inverted, so the first glyph sets both of them. An empty label is
        // skipped because without glyphs the middle would work out as 0.
        float left = 1e9F;
        float right = -1e9F;
        for (const auto& q : quads) {
          left = std::min(left, q.min.x);
          right = std::max(right, q.max.x);
        }
        EXPECT_NEAR((left + right) / 2, response.rect.center().x, 2.0F);
      }
    }
  }
}

TEST_F(ButtonsTest, HoverMixesTheFillAsTheTableSays) {
  struct Case {
    ThemeChoice theme;
    ButtonKind kind;
    ImU32 fill;
    ImU32 hovered;
  };
  // The hovered colours are the fill moved 12% towards black in the light theme and towards white
  // in the dark one, rounded per channel. Light primary red: 0x0B is 11, 11 × 0.88 = 9.68, giving
  // 10 or 0x0A. Dark primary red: 0x2B is 43, 43 + 0.12 × 212 = 68.4, giving 68 or 0x44.
  const Case cases[] = {
      {ThemeChoice::Light, ButtonKind::Primary, IM_COL32(0x0B, 0x5F, 0xD9, 255), IM_COL32(0x0A, 0x54, 0xBF, 255)},
      {ThemeChoice::Light, ButtonKind::Secondary, IM_COL32(0xE4, 0xE7, 0xEC, 255), IM_COL32(0xC9, 0xCB, 0xD0, 255)},
      {ThemeChoice::Light, ButtonKind::Danger, IM_COL32(0xB3, 0x26, 0x1E, 255), IM_COL32(0x9E, 0x21, 0x1A, 255)},
      {ThemeChoice::Dark, ButtonKind::Primary, IM_COL32(0x2B, 0x6B, 0xDC, 255), IM_COL32(0x44, 0x7D, 0xE0, 255)},
      {ThemeChoice::Dark, ButtonKind::Secondary, IM_COL32(0x2A, 0x2E, 0x36, 255), IM_COL32(0x44, 0x47, 0x4E, 255)},
      {ThemeChoice::Dark, ButtonKind::Danger, IM_COL32(0xFF, 0x7B, 0x73, 255), IM_COL32(0xFF, 0x8B, 0x84, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "theme " << static_cast<int>(c.theme) << " kind " << static_cast<int>(c.kind));
    frames_.use_theme(c.theme);
    const Palette& palette = frames_.palette();
    auto draw = [&](Ui& ui) { show_action_button(ui, "Update", c.kind, kNaN); };
    // The draw list is reduced to its colours at once, since ImGui rebuilds its lists every frame
    // and the hovered frames follow.
    const auto at_rest = testing::vertex_colours(frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    }));
    const auto hovered = testing::vertex_colours(hovered_frame(draw));
    EXPECT_TRUE(at_rest.contains(c.fill));
    // Checking that the other colour is absent, at rest and hovered, shows that the hover colour
    // replaces the fill instead of being painted over it.
    EXPECT_FALSE(at_rest.contains(c.hovered));
    EXPECT_TRUE(hovered.contains(c.hovered));
    EXPECT_FALSE(hovered.contains(c.fill));
    // Only the secondary kind has an outline, hovered or not.
    const ImU32 hairline = to_straight_u32(palette.hairline);
    EXPECT_EQ(at_rest.contains(hairline), c.kind == ButtonKind::Secondary);
    EXPECT_EQ(hovered.contains(hairline), c.kind == ButtonKind::Secondary);
    // No pressed look.
    EXPECT_TRUE(testing::vertex_colours(hovered_frame(draw, true)).contains(c.hovered));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  }
}

TEST_F(ButtonsTest, ADisabledActionButtonLooksTheSameUnderThePointerAndTakesNoClick) {
  for (const ButtonKind kind : {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Danger}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<Response> responses;
    auto draw = [&](Ui& ui) {
      ui.disable();
      responses.push_back(show_action_button(ui, "Remove", kind, kNaN));
    };
    // Takes a copy of the painter from a disabled Ui so the expected colours go through the same
    // dimming as the widget's. The palette's plain colours would not match what a disabled button
    // paints.
    Painter dimmed = [&] {
      std::optional<Painter> p;
      frames_.frame({}, [&](UiContext& context) {
        Ui ui(context, area_, LayoutDirection::LeftToRight);
        ui.disable();
        p = ui.painter();
      });
      return *p;
    }();
    const Palette& palette = frames_.palette();
    const auto at_rest = testing::vertex_colours(frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    }));
    const auto hovered = testing::vertex_colours(hovered_frame(draw));
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    hovered_frame(draw, true);
    const Rect placed = responses.back().rect;
    // Releases at the point where the button was pressed, which completes the gesture that would
    // be a click on an enabled button. Without this frame, the check for no click would prove
    // nothing.
    frames_.frame({centre_of(placed), false}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    });
    EXPECT_FALSE(responses.back().clicked);
    EXPECT_FALSE(responses.back().enabled);
    // All three kinds share one disabled look: the divider colour as fill, with no accent and no
    // outline. That includes the secondary kind, which has a hairline when enabled.
    for (const auto* colours : {&at_rest, &hovered}) {
      EXPECT_TRUE(colours->contains(to_straight_u32(dimmed.tint(palette.divider))));
      EXPECT_FALSE(colours->contains(to_straight_u32(dimmed.tint(palette.accent))));
      EXPECT_FALSE(colours->contains(to_straight_u32(dimmed.tint(palette.hairline))));
    }
    EXPECT_EQ(at_rest, hovered);
    // The label in the icon colour, dimmed with the rest.
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    });
    for (const auto& q : testing::glyph_quads(list)) EXPECT_EQ(q.colour, to_straight_u32(dimmed.tint(palette.icon)));
    const auto& records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 1U);
    // A disabled button still appears in the widget log under its label, with the third field
    // false.
    EXPECT_EQ(records[0].info, (WidgetInfo{WidgetKind::Button, "Remove", false, std::nullopt}));
  }
}

TEST_F(ButtonsTest, AMovingBarAtNinetenthsPaintsTwoPiecesAndAsksForARepaintEveryFrame) {
  const Color32 fill = Color32::from_rgba(0x3FD6B8FF);
  const float width = 400;
  // 0.8 sweeps a second: at 1.125 s the sweep is 0.9 of the way.
  for (const double time : {1.125, 1.125 + 1.25, 1.125 + 12.5}) {
    SCOPED_TRACE(time);
    frames_.set_time(time);
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      // Passing 0 where the filled bar passes kDeterminateProgress gives the moving bar. Its
      // pieces follow the clock alone; the fraction of 0.5 has no part in the expected positions.
      show_progress_bar(ui, 0, "Downloading", fill, 0.5F, width);
    });
    const auto pieces = testing::shapes_of_colour(list, to_straight_u32(fill));
    ASSERT_EQ(pieces.size(), 2U);
    const float left = area_.min.x;
    // The piece from 0.9 of the width to the right end, then the one from
    // the left end to 0.2 of it; their inner edges lie under a half-point
    // soft edge.
    EXPECT_NEAR(pieces[0].min.x, left + 0.9F * width, 1);
    // The piece is 0.3 of the width long and wraps at the right end: 0.9 to 1.2 becomes 0.9 to 1
    // and 0 to 0.2. With the left edge at 100 and a width of 400, that is 460 to 500 and 100 to
    // 180.
    EXPECT_NEAR(pieces[0].max.x, left + width, 1);
    EXPECT_NEAR(pieces[1].min.x, left, 1);
    EXPECT_NEAR(pieces[1].max.x, left + 0.2F * width, 1);
    for (const Rect& piece : pieces) {
      // The bar fills the bottom 6 points of the widget's 36, here from 130 to 136.
      EXPECT_NEAR(piece.min.y, area_.min.y + 30, 1);
      EXPECT_NEAR(piece.max.y, area_.min.y + 36, 1);
    }
    EXPECT_EQ(frames_.requests().repaint_after(), 0.0);
  }
  // A filled bar asks nothing of the window.
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight);
    show_progress_bar(ui, kDeterminateProgress, "Downloading", fill, 0.5F, width);
  });
  EXPECT_EQ(frames_.requests().repaint_after(), std::nullopt);
}

TEST_F(ButtonsTest, AFilledBarClampsItsFraction) {
  const Color32 fill = Color32::from_rgba(0x3FD6B8FF);
  struct Case {
    float fraction;
    std::optional<float> right;  // none: no fill at all
  };
  // NaN has its own case because it fails every comparison, so an ordinary clamp lets it through.
  // For the others, 0.25 of 200 ends the fill at 100 + 50 = 150, and 7 is held to 1 and ends it at
  // 300.
  const Case cases[] = {{-0.5F, std::nullopt}, {0, std::nullopt}, {kNaN, std::nullopt}, {0.25F, 0.25F}, {1, 1}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_progress_bar(ui, kDeterminateProgress, "Installing", fill, c.fraction, 200);
    });
    const auto pieces = testing::shapes_of_colour(list, to_straight_u32(fill));
    if (!c.right) {
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_NEAR(pieces[0].min.x, area_.min.x, 1);
    EXPECT_NEAR(pieces[0].max.x, area_.min.x + *c.right * 200, 1);
  }
  // Read after the loop, so this is the frame with fraction 7: the logged rectangle keeps its full
  // 200 by 36 whatever the fill does.
  const auto& records = frames_.widget_log().records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].info, (WidgetInfo{WidgetKind::ProgressIndicator, "Installing", true, std::nullopt}));
  EXPECT_EQ(records[0].rect, Rect::from_min_size(area_.min, {200, 36}));
}

TEST_F(ButtonsTest, ABusyIconButtonShowsItsSpinnerButTakesNoClick) {
  // The idle round is the control: the same press and release must click there, which shows that
  // it is the busy state that blocks the click in the second round.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    std::vector<Response> responses;
    auto draw = [&](Ui& ui) { responses.push_back(show_icon_button(ui, "\u27F3", "Check for updates", busy, 36)); };
    hovered_frame(draw, true);
    const Rect placed = responses.back().rect;
    const ImDrawList& released = frames_.frame({centre_of(placed), false}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    });
    EXPECT_EQ(responses.back().clicked, !busy);
    EXPECT_EQ(ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand, !busy);
    // Not busy: the hovered square is filled with the inverse colour and
    // the glyph drawn; busy: the spinner turns and keeps the window painting.
    const auto colours = testing::vertex_colours(released);
    EXPECT_EQ(colours.contains(to_straight_u32(frames_.palette().inverse)), !busy);
    // The spinner is drawn as shapes and not as text, so a busy button has no glyph quads at all.
    EXPECT_EQ(testing::glyph_quads(released).empty(), busy);
    EXPECT_EQ(frames_.requests().repaint_after().has_value(), busy);
    const auto& records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].info, (WidgetInfo{WidgetKind::Button, "Check for updates", !busy, std::nullopt}));
  }
}

TEST_F(ButtonsTest, ALinkWhoseAddressIsRefusedIsPlainText) {
  struct Case {
    std::string address;
    WidgetKind kind;
  };
  // An https address makes a link; a file address, or an https one with a user name before the
  // host, leaves a label with the same text.
  const Case cases[] = {{"https://example.org/notes", WidgetKind::Link},
                        {"file:///etc/passwd", WidgetKind::Label},
                        {"https://user@example.org/", WidgetKind::Label}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_link_button(ui, "Release notes", c.address);
    });
    const auto& records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].info, (WidgetInfo{c.kind, "Release notes", true, std::nullopt}));
    // The arrow follows the label of a link only.
    const std::size_t label_glyphs = std::string("Releasenotes").size();
    // The space in "Release notes" yields no quad, so the label counts 7 + 5 = 12 glyphs and a
    // link, with its arrow, 13.
    EXPECT_EQ(testing::glyph_quads(list).size(), label_glyphs + (c.kind == WidgetKind::Link ? 1 : 0));
  }
}

// A click on a link opens its address through the real xdg-open, which hands
// it to the stand-in browser.
class LinkButtonThreads : public ButtonsTest {
 protected:
  testing::RecordingBrowser browser_;
};

TEST_F(LinkButtonThreads, APrimaryClickOpensTheAddressAndHoveringOrASecondaryClickOpensNothing) {
  const std::string address = "https://example.org/releases/2.4?from=launcher";
  Response response;
  auto draw = [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight, "link");
    response = show_link_button(ui, "Release notes", address);
  };
  frames_.frame({}, draw);
  const ImVec2 on = centre_of(response.rect);
  frames_.settled_frame({on, false}, draw);
  ASSERT_TRUE(response.hovered);
  // The 1 selects ImGui's secondary mouse button. This frame and the next make a full press and
  // release with it, which must not count as a click.
  frames_.frame({on, true, 1}, draw);
  frames_.frame({on, false}, draw);
  EXPECT_FALSE(response.clicked);
  frames_.advance_time(1);
  frames_.frame({on, true}, draw);
  EXPECT_FALSE(response.clicked) << "a press alone is no click";
  EXPECT_EQ(browser_.record(), "") << "hovering, a secondary click or a press opened something";
  frames_.frame({on, false}, draw);
  ASSERT_TRUE(response.clicked);
  // Comparing the whole record checks the number of calls as well as the argument: the address,
  // query string included, must arrive unchanged as a single argument.
  EXPECT_EQ(browser_.recorded(1), "call 1\narg " + address + "\n");
  // Nothing but the click reached the browser, however late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser_.record(), "call 1\narg " + address + "\n");
}

TEST_F(ButtonsTest, AMenuEntryShowsItsTranslationAndAClickClosesItsMenu) {
  struct Case {
    const char* language;
    std::string source;
    std::string shown;
  };
  // The last case keeps Arabic in force with a text that has no translation; the source text
  // itself must then be shown, not an empty entry.
  const Case cases[] = {
      {"en", "Refresh catalog", "Refresh catalog"},
      {"ar", "Refresh catalog", "تحديث قائمة التطبيقات"},
      {"ar", "A text no catalogue has", "A text no catalogue has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " / " + c.language);
    test::InterfaceLanguage language(c.language);
    bool clicked = false;
    bool reopen = true;
    // A popup holding the entry, opened again while `reopen` holds.
    auto draw = [&](UiContext& context) {
      if (reopen && !ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
      // A fixed position keeps the entry where it was recorded, so the pointer frames further down
      // still hit it.
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      if (ImGui::BeginPopup("menu")) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        Ui ui(context, Rect::from_min_size({at.x, at.y}, {300, 40}), LayoutDirection::LeftToRight, "entries");
        clicked = show_menu_item(ui, c.source);
        // Gives the popup a content area of the same 300 by 40 as the Ui's rectangle.
        ImGui::Dummy(ImVec2(300, 40));
        ImGui::EndPopup();
      }
    };
    frames_.advance_time(1);
    frames_.settled_frame({}, draw);
    const auto records = frames_.widget_log().records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].info.label, c.shown);
    EXPECT_GE(records[0].rect.height(), 36);  // the style's interaction height over the entry's 28
    const ImVec2 at(records[0].rect.center().x, records[0].rect.center().y);
    frames_.settled_frame({at, false}, draw);
    frames_.frame({at, true}, draw);
    EXPECT_FALSE(clicked);
    // Cleared before the release so that nothing can open the popup again and hide that the click
    // closed it.
    reopen = false;
    bool open_after = true;
    frames_.frame({at, false}, [&](UiContext& context) {
      draw(context);
      // Asked inside the frame and after the popup has ended, because ImGui derives a popup's id
      // from the current window, which must be the one that opened it.
      open_after = ImGui::IsPopupOpen("menu");
    });
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(open_after) << "the click closed the menu";
  }
}

TEST_F(ButtonsTest, AMenuEntryOutsideAnyMenuStillReportsItsClickWithAWarning) {
  qo::testing::LogCapture logs;
  std::vector<bool> clicked;
  auto draw = [&](Ui& ui) { clicked.push_back(show_menu_item(ui, "Quit")); };
  hovered_frame(draw, true);
  const Rect placed = frames_.widget_log().records()[0].rect;
  frames_.frame({centre_of(placed), false}, [&](UiContext& context) {
    Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
    draw(ui);
  });
  EXPECT_TRUE(clicked.back());
  // The list is compared as a whole, so the hover and press frames must log no warning and the
  // click exactly one.
  EXPECT_EQ(logs.messages("kestrum_launcher_ui::qo_shell", log::Level::Warn),
            std::vector<std::string>{"a menu entry was clicked outside any menu or popup"});
}

TEST_F(ButtonsTest, GhostAndToggleButtonsLightUpUnderThePointer) {
  const Palette& palette = frames_.palette();
  const ImU32 inverse = to_straight_u32(palette.inverse);
  const ImU32 border = to_straight_u32(palette.border);
  // At rest, a ghost button shows the border and muted text colours; under the pointer, the
  // inverse and canvas colours appear. Both glyphs must give the same 36 by 36 square.
  for (const GhostGlyph glyph : {GhostGlyph::Close, GhostGlyph::Pause}) {
    auto draw = [&](Ui& ui) { show_ghost_button(ui, glyph, "Dismiss"); };
    const auto rest = testing::vertex_colours(frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight, "buttons");
      draw(ui);
    }));
    EXPECT_TRUE(rest.contains(border));
    EXPECT_TRUE(rest.contains(to_straight_u32(palette.muted_text)));
    const auto hovered = testing::vertex_colours(hovered_frame(draw));
    EXPECT_TRUE(hovered.contains(inverse));
    EXPECT_TRUE(hovered.contains(to_straight_u32(palette.canvas)));
    EXPECT_EQ(frames_.widget_log().records()[0].rect.size(), (Vec2{36, 36}));
  }
  // A selected toggle stands on the inverse pill without the pointer.
  for (const bool selected : {false, true}) {
    const ImDrawList& list = frames_.frame({}, [&](UiContext& context) {
      Ui ui(context, area_, LayoutDirection::LeftToRight);
      show_toggle_button(ui, "Grid", "Show as a grid", 28, selected);
    });
    EXPECT_EQ(testing::vertex_colours(list).contains(inverse), selected);
    // The logged value is optional, and an empty one equals neither true nor false. An unselected
    // toggle must therefore report false outright, unlike the plain buttons above, which log no
    // selection.
    EXPECT_EQ(frames_.widget_log().records()[0].info.selected, selected);
  }
}

}  // namespace
}  // namespace qo::ui

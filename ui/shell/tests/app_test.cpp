// The window frame drawn headless over a window state on a recording
// backend: what a frame asks of the window (repaints, the edges), where the
// panels stand in either reading direction, the side bar's width, the
// notices and the frame's own shortcuts.
#include "ui/app.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using test::small_profile;
using test::StateRig;
using testing::Pointer;
using testing::WidgetFrames;

constexpr float kWidth = 800;  // the headless display: hovering needs the pointer inside it
constexpr float kHeight = 600;

// A platform whose reduced-motion answer the test sets and counts.
class MotionPlatform final : public PlatformServices {
 public:
  bool wants_drawer_scrim() const override { return true; }
  void show_notification(std::string_view, std::string_view) override {}
  bool has_tray() const override { return false; }
  bool can_show_on_current_desktop() const override { return false; }
  std::optional<bool> query_start_at_login() const override { return std::nullopt; }
  Expected<void, std::string> set_start_at_login(bool) override { return {}; }
  bool prefers_reduced_motion() override {
    ++asked;
    return reduced;
  }
  void request_quit() override {}
  bool uses_own_window_frame() const override { return own_frame; }

  bool reduced = false;
  bool own_frame = true;
  int asked = 0;
};

// Frames of the whole window; the state's clock moves a 60th of a second a frame.
struct Window {
  explicit Window(const core::BrandProfile& profile = small_profile(true)) : rig(profile) {}

  const ImDrawList& frame(Pointer pointer = {}) {
    rig.input.time += 1.0 / 60;
    frames.set_time(rig.input.time);
    rig.context.begin_frame(rig.input);
    return frames.frame(pointer, [&](UiContext& context) {
      // The rig's own window takes no pointer: in the shell nothing lies
      // around the window's frame.
      ImGui::GetCurrentWindow()->Flags |= ImGuiWindowFlags_NoMouseInputs;
      draw_window(rig.app, rig.context, context, platform, Rect{{0, 0}, {kWidth, kHeight}});
    });
  }
  // The first frame only installs what the window needs.
  void settle() {
    frame();
    frame();
  }
  std::optional<Rect> widget(std::string_view label) const {
    for (const WidgetRecord& r : frames.widget_log().records()) {
      if (r.info.label == label) return r.rect;
    }
    return std::nullopt;
  }
  std::optional<double> repaint() const { return frames.requests().repaint_after(); }
  // What the shell carries out: the widgets' requests and the state's together.
  std::optional<double> window_repaint() const {
    FrameRequests all = frames.requests();
    all.append(rig.context.requests());
    return all.repaint_after();
  }

  StateRig rig;
  MotionPlatform platform;
  WidgetFrames frames;
};

TEST(DrawWindow, TheFirstFrameDrawsNothingAndAsksForTheNext) {
  Window w;
  w.frame();
  EXPECT_TRUE(w.frames.widget_log().records().empty());
  EXPECT_EQ(w.repaint(), 0.0);
  w.frame();
  EXPECT_TRUE(w.widget(translate("File"))) << "the second frame draws the window";
}

TEST(DrawWindow, AsksForTimedRepaintsOnlyWhileSomethingMoves) {
  struct Case {
    const char* name;
    std::function<void(UiApp&)> set;
    std::optional<double> repaint;  // none: no repaint at all; else at most this soon
  };
  const Case cases[] = {
      {"at rest", [](UiApp&) {}, std::nullopt},
      {"a download", [](UiApp& app) { app.products[0].progress = native::Downloading{10, 100}; }, 0.05},
      // The toolbar's spinner turns, so it asks sooner than that.
      {"a check", [](UiApp& app) { app.check_running = true; }, 0.05},
      {"a notice", [](UiApp& app) { app.notices.push_back({.message = "Done", .expires_at = 1e9}); }, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.settle();
    c.set(w.rig.app);
    w.frame();
    if (!c.repaint) {
      EXPECT_EQ(w.repaint(), std::nullopt);
    } else {
      ASSERT_TRUE(w.repaint());
      EXPECT_LE(*w.repaint(), *c.repaint);
    }
  }
}

TEST(DrawWindow, ANoticeGoesWhenItExpiresOrIsClicked) {
  Window w;
  w.settle();
  const double now = w.rig.input.time;
  w.rig.app.notices.push_back({.message = "Soon gone", .expires_at = now + 0.05});
  w.rig.app.notices.push_back({.message = "Clicked away", .expires_at = now + 100});
  w.frame();
  EXPECT_EQ(w.rig.app.notices.size(), 2u);
  for (int i = 0; i < 4; ++i) w.frame();  // past the first one's expiry
  ASSERT_EQ(w.rig.app.notices.size(), 1u);
  EXPECT_EQ(w.rig.app.notices[0].message, "Clicked away");
  // Its box stands in the bottom right corner, above the status bar.
  const Vec2 at{kWidth - 20 - 190, kHeight - 52 - 10};
  const ImVec2 p(at.x, at.y);
  w.frame({p, false});
  w.frame({p, true});
  w.frame({p, false});
  EXPECT_TRUE(w.rig.app.notices.empty());
}

TEST(DrawWindow, TheSideBarStandsOnTheReadingSideAndFileComesFirst) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    const test::InterfaceLanguage language(code);
    Window w;
    w.rig.app.settings.language = code;
    w.settle();
    const std::optional<Rect> home = w.widget(translate("Home"));
    const std::optional<Rect> file = w.widget(translate("File"));
    const std::optional<Rect> help = w.widget(translate("Help"));
    ASSERT_TRUE(home && file && help);
    const bool rtl = std::string_view(code) == "ar";
    EXPECT_EQ(home->center().x > kWidth / 2, rtl) << "the side bar";
    EXPECT_EQ(file->center().x > help->center().x, rtl) << "File is the first title in reading order";
  }
}

TEST(DrawWindow, TheSideBarOpensWithinItsWidthsAndStoresWhatItShows) {
  struct Case {
    std::uint16_t stored;
    std::uint16_t shown;
  };
  for (const Case c : {Case{0, 232}, Case{230, 232}, Case{300, 300}, Case{400, 360}}) {
    SCOPED_TRACE(c.stored);
    Window w;
    w.rig.app.settings.qorvel.navigation_width = c.stored;
    w.settle();
    EXPECT_EQ(w.rig.app.settings.qorvel.navigation_width, c.shown);
  }
  // Dragged from its edge, it keeps between 200 and 360 points.
  Window w;
  w.settle();
  const float edge = 234;  // on the grip, just outside the side bar's edge
  w.frame({ImVec2(edge, 400), false});
  w.frame({ImVec2(edge, 400), true});
  for (float x = edge; x >= 100; x -= 20) w.frame({ImVec2(x, 400), true});
  EXPECT_EQ(w.rig.app.settings.qorvel.navigation_width, 200);
  for (float x = 100; x <= 600; x += 25) w.frame({ImVec2(x, 400), true});
  EXPECT_EQ(w.rig.app.settings.qorvel.navigation_width, 360);
  w.frame({ImVec2(600, 400), false});
}

TEST(DrawWindow, AnUnknownSelectionFallsBackToHomeBeforeTheSideBarIsDrawn) {
  Window w;
  w.rig.app.settings.qorvel.selected_navigation = "category:Gone";
  w.settle();
  EXPECT_EQ(w.rig.app.settings.qorvel.selected_navigation, "all");
}

TEST(DrawWindow, ACategoryNamedLikeAFormatIsShownAsWritten) {
  Window w;
  core::RepositoryProduct tricky = test::repository_product("foo", "Foo");
  tricky.category = {"%s ##x", "%s ##x"};
  ASSERT_FALSE(w.rig.catalogue.state().publish_catalogue({&tricky, 1}));
  w.settle();
  // The side bar's row carries the text whole; ImGui got only our ids.
  EXPECT_TRUE(w.widget("%s ##x"));
}

TEST(DrawWindow, CtrlRStartsTheCheckTheUserAsksFor) {
  Window w;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_A] = 4;  // SDL's scancodes
  w.settle();
  w.rig.backend->take_lines();
  io.KeyCtrl = true;
  io.KeysDown[4 + ('r' - 'a')] = true;
  w.frame();
  io.KeysDown[4 + ('r' - 'a')] = false;
  io.KeyCtrl = false;
  w.frame();
  const std::vector<std::string> lines = w.rig.backend->take_lines();
  EXPECT_EQ(std::ranges::count(lines, std::string("CheckForUpdates user")), 1) << ::testing::PrintToString(lines);
}

TEST(DrawWindow, OnlyAWindowThatDrawsItsOwnFrameAndIsNotMaximisedOffersItsEdges) {
  struct Case {
    bool own_frame;
    std::optional<bool> maximized;
    bool offered;
  };
  for (const Case c : {Case{true, false, true}, Case{true, std::nullopt, true}, Case{true, true, false},
                       Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.own_frame << " " << c.maximized.value_or(false));
    Window w;
    w.platform.own_frame = c.own_frame;
    w.frames.set_viewport({c.maximized});
    w.settle();
    EXPECT_EQ(w.frames.requests().edge_resizing(), c.offered);
  }
}

TEST(DrawWindow, MotionIsReducedWhenTheSettingOrTheDesktopAsksAndTheDesktopIsAskedOnceASecond) {
  Window w;
  w.settle();
  EXPECT_FALSE(w.rig.app.reduce_motion_active);
  const int asked = w.platform.asked;
  for (int i = 0; i < 30; ++i) w.frame();  // half a second
  EXPECT_LE(w.platform.asked - asked, 1);
  w.platform.reduced = true;
  for (int i = 0; i < 70; ++i) w.frame();
  EXPECT_TRUE(w.rig.app.reduce_motion_active);
  w.platform.reduced = false;
  w.rig.app.settings.qorvel.reduce_motion = true;
  for (int i = 0; i < 70; ++i) w.frame();
  EXPECT_TRUE(w.rig.app.reduce_motion_active) << "the setting alone";
  w.rig.app.settings.qorvel.reduce_motion = false;
  w.frame();
  EXPECT_FALSE(w.rig.app.reduce_motion_active);
}

TEST(DrawWindow, AboutAloneKeepsFramesComingWithin16MsAndNotUnderReducedMotionOrAnotherDialog) {
  const test::InterfaceLanguage language("en");
  Window w;
  w.settle();
  open_about_modal(w.rig.app, w.rig.context);
  for (int i = 0; i < 10; ++i) {
    w.frame();
    ASSERT_TRUE(w.widget("Open-source licences")) << "About is drawn, frame " << i;
    const std::optional<double> after = w.window_repaint();
    ASSERT_TRUE(after.has_value()) << "frame " << i;
    EXPECT_LE(*after, 0.016) << "frame " << i;
  }

  // The first frame of a newly shown card measures it and asks for one more.
  const auto no_fast_repaint = [&](const char* what) {
    w.frame();
    for (int i = 0; i < 10; ++i) {
      w.frame();
      const std::optional<double> after = w.window_repaint();
      if (after) {
        EXPECT_GT(*after, 0.016) << what << ", frame " << i;
      }
    }
  };
  w.rig.app.settings.qorvel.reduce_motion = true;
  no_fast_repaint("the setting reduces motion");
  EXPECT_TRUE(w.widget("Open-source licences")) << "About stays open, still";

  w.rig.app.settings.qorvel.reduce_motion = false;
  w.frame();
  ASSERT_TRUE(w.window_repaint().has_value()) << "motion is back";

  // The About record stays in the store after another dialog replaces it.
  w.rig.app.modal = modal::Settings{};
  no_fast_repaint("Settings replaced About");
  EXPECT_TRUE(w.widget("Done")) << "Settings is drawn";
  EXPECT_FALSE(w.widget("Open-source licences"));

  w.rig.app.modal = modal::Uninstall{std::string(w.rig.app.products[0].id())};
  no_fast_repaint("Uninstall replaced About");
  EXPECT_TRUE(w.widget("Uninstall")) << "the confirmation is drawn";
  EXPECT_TRUE(any_dialog_open(w.rig.app, w.rig.context));
}

}  // namespace
}  // namespace qo::ui

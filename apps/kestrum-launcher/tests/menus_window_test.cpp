// The window's menus in the real window on a private X display with
// openbox, driven with xdotool as a hand drives them: an arrow key in an
// open menu stays with the menu, and a menu opened for the first time
// is on the screen whole once the window comes to rest after the click (no frame for 100 ms), as
// the X server's own picture of the window shows. Widgets are found through
// the frames' widget log, not at fixed pixels.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "core/catalog.h"
#include "testing/child_processes.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_capture.h"
#include "testing/x_display.h"
#include "ui/state/settings.h"

#include <X11/Xutil.h>

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::Geometry;
using window_test::geometry;
using window_test::run_tool;

constexpr std::string_view kCardMenuLabel = "\u2026";

struct Widget {
  std::string label;
  ui::WidgetKind kind;
  ui::Rect rect;
};

// What the test thread reads of the frames the window drew.
struct Seen {
  std::mutex mutex;
  int frames = 0;
  ImVec2 pointer{-1, -1};
  int frames_at_pointer = 0;
  std::string selected_navigation;
  ImVec2 padding;  // of a popup
  std::vector<Widget> widgets;
};

class ObservedUi final : public window_test::ClosableUi {
 public:
  ObservedUi(ui::Settings settings, Seen& seen)
      : ClosableUi(std::move(settings), std::make_unique<qo::testing::RecordingBackend>()), seen_(seen) {}

  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override {
    WindowUi::draw_window(context, area, platform, style);
    std::lock_guard lock(seen_.mutex);
    ++seen_.frames;
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (pointer.x != seen_.pointer.x || pointer.y != seen_.pointer.y) {
      seen_.pointer = pointer;
      seen_.frames_at_pointer = 0;
    }
    ++seen_.frames_at_pointer;
    seen_.selected_navigation = app().settings.qorvel.selected_navigation;
    seen_.padding = ImGui::GetStyle().WindowPadding;
    seen_.widgets.clear();
    if (const ui::UiContext* drawn = widgets()) {
      for (const ui::WidgetRecord& r : drawn->widget_log().records()) {
        seen_.widgets.push_back({r.info.label, r.info.kind, r.rect});
      }
    }
  }
 private:
  Seen& seen_;
};

using Picture = qo::testing::Screen;

std::optional<Picture> take_picture(const Geometry& g) {
  return qo::testing::XScreen().capture({g.x, g.y, g.width, g.height});
}

// How many pixels of `area` (window points, one pixel each) differ between
// the two pictures.
int pixels_changed(const Picture& before, const Picture& after, const ui::Rect& area) {
  int changed = 0;
  for (int y = std::max(0, static_cast<int>(area.min.y)); y < std::min(before.height, static_cast<int>(area.max.y));
       ++y) {
    for (int x = std::max(0, static_cast<int>(area.min.x)); x < std::min(before.width, static_cast<int>(area.max.x));
         ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
    }
  }
  return changed;
}

class MenusWindowThreads : public ::testing::Test {
 protected:
  MenusWindowThreads() {
    env_.set("SDL_VIDEODRIVER", "x11").set("LIBGL_ALWAYS_SOFTWARE", "1").set("TZ", "UTC");
    window_test::prepare_windows();
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  }

  // Runs a window of `width`×`height` in `language` while `drive` runs on a
  // thread of its own with the window's place on the screen; the window ends
  // when `drive` returns.
  void run_with(std::string_view language, const std::function<void(const Geometry&)>& drive, int width = 800,
                int height = 600) {
    std::mt19937 random(std::random_device{}());
    const std::string title = "menus " + std::to_string(random() % 1000000);
    {
      std::lock_guard lock(seen_.mutex);
      seen_.frames = 0;
      seen_.widgets.clear();
    }
    ui::Settings settings = ui::default_settings();
    settings.language = std::string(language);
    settings.close_to_tray = false;
    auto owned = std::make_unique<ObservedUi>(std::move(settings), seen_);
    ObservedUi* ui = owned.get();
    LauncherState state;
    WakeChannel wake = new_ui_context_cell();
    state.ui_app = std::move(owned);
    state.tray_cell = wake.cell;
    state.tray_attempted = true;  // no tray: a close ends the window

    WindowOptions options;
    options.application_name = title;
    options.title = title;
    options.application_id = window_test::kTestWindowClass;
    options.decorations = false;
    options.inner_width = width;
    options.inner_height = height;
    std::thread helper([&] {
      std::optional<Geometry> g;
      if (testing::eventually([&] { return (g = geometry(title)).has_value(); }, 20s) &&
          (xdotool({"search", "--name", title, "windowactivate", "--sync"}), true) &&
          testing::eventually([&] { return widget(kCardMenuLabel).has_value(); }, 20s)) {
        drive(*g);
      } else {
        ADD_FAILURE() << "the window did not come up";
      }
      ui->closing = true;
      wake_window(*wake.cell);
    });
    const auto ran = run_window(
        options, [&](CreationContext& creation) { return create_window_app(creation, state, wake.cell, false); });
    helper.join();
    ASSERT_TRUE(ran) << ran.error();
  }

  void xdotool(std::vector<std::string> args) { run_tool("xdotool", std::move(args)); }

  int frames() {
    std::lock_guard lock(seen_.mutex);
    return seen_.frames;
  }
  // Moves the pointer to (`x`, `y`) in the window and waits for two frames
  // drawn with it there.
  bool point_at(const Geometry& g, float x, float y) {
    const int to_x = static_cast<int>(x);
    const int to_y = static_cast<int>(y);
    xdotool({"mousemove", std::to_string(g.x + to_x), std::to_string(g.y + to_y)});
    return testing::eventually(
        [&] {
          std::lock_guard lock(seen_.mutex);
          return static_cast<int>(seen_.pointer.x) == to_x && static_cast<int>(seen_.pointer.y) == to_y &&
                 seen_.frames_at_pointer >= 2;
        },
        10s);
  }
  // ImGui 1.86 reads keys as down or up at each frame, so a press and its
  // release in one frame's events would go unseen: held as a hand holds it.
  void press_key(const std::string& key) {
    xdotool({"keydown", key});
    std::this_thread::sleep_for(80ms);
    xdotool({"keyup", key});
  }
  void click() {
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(80ms);
    xdotool({"mouseup", "1"});
  }
  // Frames after the ones drawn so far, so a key sent has been seen.
  bool frames_pass(int count) {
    const int from = frames();
    return testing::eventually([&] { return frames() >= from + count; }, 10s);
  }
  std::optional<Widget> widget(std::string_view label) {
    std::lock_guard lock(seen_.mutex);
    for (const Widget& w : seen_.widgets) {
      if (w.label == label) return w;
    }
    return std::nullopt;
  }
  std::vector<Widget> all(std::string_view label) {
    std::lock_guard lock(seen_.mutex);
    std::vector<Widget> out;
    for (const Widget& w : seen_.widgets) {
      if (w.label == label) out.push_back(w);
    }
    return out;
  }
  std::vector<Widget> menu_entries() {
    std::lock_guard lock(seen_.mutex);
    std::vector<Widget> out;
    for (const Widget& w : seen_.widgets) {
      if (w.kind == ui::WidgetKind::MenuItem) out.push_back(w);
    }
    return out;
  }
  std::string selected_navigation() {
    std::lock_guard lock(seen_.mutex);
    return seen_.selected_navigation;
  }
  ImVec2 padding() {
    std::lock_guard lock(seen_.mutex);
    return seen_.padding;
  }

  qo::testing::XDisplay display_;
  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
  Seen seen_;
};

TEST_F(MenusWindowThreads, DownInAnOpenFileMenuMovesInTheMenuAndLeavesThePage) {
  std::string before;
  std::string with_menu;
  std::string after_close;
  bool menu_stayed_open = false;
  run_with("en", [&](const Geometry& g) {
    std::optional<Widget> file;
    if (!testing::eventually([&] { return (file = widget("File")).has_value(); }, 10s) ||
        !point_at(g, file->rect.center().x, file->rect.center().y)) {
      return;
    }
    before = selected_navigation();
    click();
    if (!testing::eventually([&] { return widget("Refresh catalog").has_value(); }, 10s)) return;
    press_key("Down");
    frames_pass(3);
    with_menu = selected_navigation();
    menu_stayed_open = widget("Refresh catalog").has_value();
    // With the menu closed the same key reaches the side bar.
    press_key("Escape");
    if (!testing::eventually([&] { return !widget("Refresh catalog").has_value(); }, 10s)) return;
    press_key("Down");
    testing::eventually([&] { return selected_navigation() != before; }, 10s);
    after_close = selected_navigation();
  });
  EXPECT_EQ(before, "all");
  EXPECT_EQ(with_menu, before) << "the side bar took the menu's key";
  EXPECT_TRUE(menu_stayed_open);
  EXPECT_EQ(after_close, "installed") << "the key never reached the window";
}

TEST_F(MenusWindowThreads, AMenuOpenedForTheFirstTimeIsOnTheScreenWholeWithThePointerStill) {
  std::optional<Picture> before;
  std::optional<Picture> after;
  std::vector<Widget> entries;
  run_with("en", [&](const Geometry& g) {
    std::optional<Widget> file;
    if (!testing::eventually([&] { return (file = widget("File")).has_value(); }, 10s) ||
        !point_at(g, file->rect.center().x, file->rect.center().y)) {
      return;
    }
    // Nothing else moves the window to draw: it is at rest before the click.
    std::this_thread::sleep_for(500ms);
    before = take_picture(g);
    click();
    // Once a frame laid the menu out (a loaded machine may take a while to
    // deliver the click), the picture of the window at rest: no frame came
    // while two pictures 300 ms apart were taken, and they agree. A shell
    // that stops drawing after the menu's first frame rests on a sliver.
    if (!testing::eventually([&] { return widget("Refresh catalog").has_value(); }, 20s)) return;
    std::optional<Picture> last;
    testing::eventually(
        [&] {
          const int drawn = frames();
          std::this_thread::sleep_for(300ms);
          std::optional<Picture> now = take_picture(g);
          const bool rest = frames() == drawn && now.has_value() && now == last;
          last = std::move(now);
          if (rest) after = last;
          return rest;
        },
        20s);
    entries = menu_entries();
  });
  ASSERT_TRUE(before && after);
  ASSERT_GE(entries.size(), 3U);
  for (const Widget& e : entries) {
    SCOPED_TRACE(e.label);
    // The text stands at the reading edge; a popup not yet at its size
    // leaves the window under it there.
    const ui::Rect text{{e.rect.min.x + 8, e.rect.min.y}, {e.rect.min.x + 60, e.rect.max.y}};
    EXPECT_GT(pixels_changed(*before, *after, text), 20);
    if (e.label == "Refresh catalog") {
      // Its shortcut, at the far edge.
      const ui::Rect shortcut{{e.rect.max.x - 60, e.rect.min.y}, {e.rect.max.x - 8, e.rect.max.y}};
      EXPECT_GT(pixels_changed(*before, *after, shortcut), 20);
    }
  }
}

}  // namespace
}  // namespace qo::launcher

// The window's own frame on a private X display with openbox, drawn whole by
// the window state over a recording backend: a drag at the right edge
// resizes the window and one on the header's empty stretch moves it, as
// xwininfo reports, a maximised window offers no resize zone, and "Copy
// machine report" in the Tools menu leaves the report for another program.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "base/child_process.h"
#include "core/catalog.h"
#include "qorvel-machine/profile.h"
#include "testing/child_processes.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::run_tool;
using window_test::Geometry;
using window_test::geometry;

// What the test thread reads of the frames the window drew.
struct Seen {
  std::mutex mutex;
  bool edges_offered = false;
  bool maximized = false;
  // Where the frames saw the pointer, and how many frames in a row saw it there.
  ImVec2 pointer{-1, -1};
  int frames_at_pointer = 0;
  std::vector<std::pair<std::string, ui::Rect>> widgets;
};

// The window's state as the launcher runs it, telling the test what each
// frame drew.
class ObservedUi final : public window_test::ClosableUi {
 public:
  ObservedUi(ui::Settings settings, std::unique_ptr<native::backend::BackendHandle> backend, Seen& seen)
      : ClosableUi(std::move(settings), std::move(backend)), seen_(seen) {}

  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override {
    WindowUi::draw_window(context, area, platform, style);
    const ui::UiContext* drawn = widgets();
    std::lock_guard lock(seen_.mutex);
    seen_.edges_offered = context.frame_requests().edge_resizing();
    seen_.maximized = context.input().maximized.value_or(false);
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (pointer.x != seen_.pointer.x || pointer.y != seen_.pointer.y) {
      seen_.pointer = pointer;
      seen_.frames_at_pointer = 0;
    }
    ++seen_.frames_at_pointer;
    seen_.widgets.clear();
    if (drawn == nullptr) return;
    for (const ui::WidgetRecord& r : drawn->widget_log().records()) seen_.widgets.emplace_back(r.info.label, r.rect);
  }
 private:
  Seen& seen_;
};

class WindowFrameThreads : public ::testing::Test {
 protected:
  WindowFrameThreads() {
    env_.set("SDL_VIDEODRIVER", "x11").set("LIBGL_ALWAYS_SOFTWARE", "1").set("TZ", "UTC");
    window_test::prepare_windows();
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    std::mt19937 random(std::random_device{}());
    title_ = "window frame " + std::to_string(random() % 1000000);

    ui::Settings settings = ui::default_settings();
    settings.language = "en";
    settings.close_to_tray = false;
    auto ui_owned = std::make_unique<ObservedUi>(std::move(settings), std::make_unique<qo::testing::RecordingBackend>(),
                                                 seen_);
    ui_ = ui_owned.get();
    state_.ui_app = std::move(ui_owned);
    state_.tray_cell = wake_.cell;
    state_.tray_attempted = true;  // no tray: a close ends the window
  }

  WindowOptions options() const {
    WindowOptions out;
    out.application_name = title_;
    out.title = title_;
    out.application_id = window_test::kTestWindowClass;
    out.decorations = false;
    out.inner_width = 640;
    out.inner_height = 420;
    out.min_inner_width = 400;
    out.min_inner_height = 300;
    return out;
  }

  AppCreator creator() {
    return [this](CreationContext& creation) { return create_window_app(creation, state_, wake_.cell, false); };
  }

  void xdotool(std::vector<std::string> args) { run_tool("xdotool", std::move(args)); }

  // Moves the pointer to (`x`, `y`) on the screen and waits for two frames
  // drawn with it there: what lay under the pointer before hands it on only
  // in the frame after, and the window system asks the last frame's areas
  // where a press goes.
  bool point_at(int x, int y) {
    const ImVec2 before = pointer();
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    return testing::eventually(
        [&] {
          std::lock_guard lock(seen_.mutex);
          const bool moved = seen_.pointer.x != before.x || seen_.pointer.y != before.y;
          return moved && seen_.frames_at_pointer >= 2;
        },
        10s);
  }
  ImVec2 pointer() {
    std::lock_guard lock(seen_.mutex);
    return seen_.pointer;
  }
  // A drag with the primary button from where the pointer is, by (`dx`,
  // `dy`) in ten steps, held first until the window manager took it.
  void drag_by(int x, int y, int dx, int dy) {
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    for (int step = 1; step <= 10; ++step) {
      xdotool({"mousemove", std::to_string(x + dx * step / 10), std::to_string(y + dy * step / 10)});
      std::this_thread::sleep_for(30ms);
    }
    xdotool({"mouseup", "1"});
  }
  void click() {
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(80ms);
    xdotool({"mouseup", "1"});
  }
  std::optional<ui::Rect> widget(std::string_view label) {
    std::lock_guard lock(seen_.mutex);
    for (const auto& [name, rect] : seen_.widgets) {
      if (name == label) return rect;
    }
    return std::nullopt;
  }
  void end_window() {
    ui_->closing = true;
    wake_window(*wake_.cell);
  }

  qo::testing::XDisplay display_;
  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
  std::string title_;
  Seen seen_;
  LauncherState state_;
  WakeChannel wake_ = new_ui_context_cell();
  ObservedUi* ui_ = nullptr;
};

TEST_F(WindowFrameThreads, TheRightEdgeResizesTheHeaderMovesAndAMaximisedWindowOffersNoEdge) {
  std::optional<Geometry> start;
  std::optional<Geometry> resized;
  std::optional<Geometry> moved;
  std::optional<Geometry> maximised;
  std::optional<Geometry> after_edge_drag;
  bool edges_at_rest = false;
  bool edges_when_maximised = true;
  std::thread helper([&] {
    const auto finish = [&] { end_window(); };
    if (!testing::eventually([&] { return (start = geometry(title_)).has_value(); }, 20s)) return finish();
    // The right edge, half way down.
    const int edge_x = start->x + start->width - 2;
    const int edge_y = start->y + start->height / 2;
    if (!point_at(edge_x, edge_y)) return finish();
    {
      std::lock_guard lock(seen_.mutex);
      edges_at_rest = seen_.edges_offered;
    }
    drag_by(edge_x, edge_y, 80, 0);
    if (!testing::eventually(
            [&] { return (resized = geometry(title_)) && resized->width == start->width + 80; }, 10s)) {
      return finish();
    }
    // The header between the launcher's name and the window buttons.
    const int header_x = resized->x + resized->width / 2;
    const int header_y = resized->y + 20;
    if (!point_at(header_x, header_y)) return finish();
    drag_by(header_x, header_y, 60, 50);
    if (!testing::eventually(
            [&] { return (moved = geometry(title_)) && moved->x == resized->x + 60 && moved->y == resized->y + 50; },
            10s)) {
      return finish();
    }
    // The window's own Maximize button.
    const std::optional<ui::Rect> button = widget("Maximize");
    if (!button) return finish();
    if (!point_at(moved->x + static_cast<int>(button->center().x), moved->y + static_cast<int>(button->center().y))) {
      return finish();
    }
    click();
    if (!testing::eventually([&] { return (maximised = geometry(title_)) && maximised->width == 800; }, 10s)) {
      return finish();
    }
    const int right = maximised->x + maximised->width - 2;
    const int middle = maximised->y + maximised->height / 2;
    if (!point_at(right, middle) || !point_at(right, middle + 4)) return finish();
    {
      std::lock_guard lock(seen_.mutex);
      edges_when_maximised = seen_.edges_offered || !seen_.maximized;
    }
    drag_by(right, middle + 4, -80, 0);
    std::this_thread::sleep_for(500ms);
    after_edge_drag = geometry(title_);
    finish();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(start);
  EXPECT_TRUE(edges_at_rest);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, start->width + 80);
  EXPECT_EQ(resized->height, start->height);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x - resized->x, 60);
  EXPECT_EQ(moved->y - resized->y, 50);
  EXPECT_EQ(moved->width, resized->width);
  ASSERT_TRUE(maximised && after_edge_drag);
  EXPECT_FALSE(edges_when_maximised) << "a maximised window offers no resize zone";
  EXPECT_EQ(after_edge_drag->width, maximised->width);
}

TEST_F(WindowFrameThreads, CopyMachineReportLeavesTheIndentedReportOnTheClipboard) {
  machine::Profile report;
  report.distro_id = "debian";
  report.cpu.logical_cores = 8;
  ui_->app().machine_report = report;
  const std::string want = machine::write_machine_report(report, 2);

  std::string copied;
  std::thread helper([&] {
    std::optional<Geometry> g;
    std::optional<ui::Rect> tools;
    if (!testing::eventually([&] { return (g = geometry(title_)).has_value(); }, 20s) ||
        !point_at(g->x + 100, g->y + 200) ||
        !testing::eventually([&] { return (tools = widget("Tools")).has_value(); }, 10s) ||
        !point_at(g->x + static_cast<int>(tools->center().x), g->y + static_cast<int>(tools->center().y))) {
      return end_window();
    }
    click();
    std::optional<ui::Rect> entry;
    if (!testing::eventually([&] { return (entry = widget("Copy machine report")).has_value(); }, 10s) ||
        !point_at(g->x + static_cast<int>(entry->center().x), g->y + static_cast<int>(entry->center().y))) {
      return end_window();
    }
    click();
    testing::eventually(
        [&] {
          copied = run_tool("xclip", {"-o", "-selection", "clipboard"});
          return copied == want;
        },
        10s);
    end_window();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(copied, want);
}

}  // namespace
}  // namespace qo::launcher

// The title-bar stretch of a real launcher window on a private X display with
// openbox: a drag with the pointer (xdotool) moves the window, a double
// click maximises it and another restores it, as xwininfo reports.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/launcher_app_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "base/child_process.h"
#include "core/catalog.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/x_display.h"
#include "ui/draw/glyph_textures.h"
#include "ui/widgets/ui.h"
#include "ui/widgets/window_buttons.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::run_tool;
using window_test::Geometry;
using window_test::geometry;

constexpr float kHeaderHeight = 48;
constexpr float kDoubleClickSeconds = 1.5F;

// Page textures the header never needs: it draws no text.
class NoPages final : public ui::PageUploader {
 public:
  ImTextureID create_page(int) override { return nullptr; }
  void update_page(ImTextureID, const ui::GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}
};

class TitleBarThreads : public ::testing::Test {
 protected:
  TitleBarThreads() {
    env_.set("SDL_VIDEODRIVER", "x11");
    env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    window_test::prepare_windows();
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    std::mt19937 random(std::random_device{}());
    title_ = "title bar " + std::to_string(random() % 1000000);
    launcher_.ui->during_draw = [this](const DrawArea& area) { draw_header(area); };
    launcher_.ui->during_update = [this](DrawingContext& context, ui::PlatformServices&) {
      if (closing_) context.send_viewport_command(ViewportCommand::Close);
    };
    // No tray: a close ends the window.
    launcher_.settings.close_to_tray = false;
  }

  // The header of the window: a drag stretch over its whole width.
  void draw_header(const DrawArea& area) {
    DrawingContext& context = *context_;
    if (!ui_context_) {
      textures_.emplace(context.text(), std::make_unique<NoPages>());
      ui_context_.emplace(context.text(), *textures_, &context.frame_requests());
    }
    // A slow double click: the presses are far enough apart for the window
    // manager to have taken the pointer for the first one's move before its
    // release, however slow a frame under the sanitizers.
    ImGui::GetIO().MouseDoubleClickTime = kDoubleClickSeconds;
    ImGui::SetNextWindowPos(area.origin);
    ImGui::SetNextWindowSize(area.size);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    ui_context_->begin_frame(styles_.style(), ui::ViewportInfo{context.input().maximized});
    ui::Ui header(*ui_context_, {{area.origin.x, area.origin.y}, {area.origin.x + area.size.x, kHeaderHeight}},
                  ui::LayoutDirection::LeftToRight, "header");
    ui::drag_window_area(header);
    stretch_handed_on_ = !context.frame_requests().drag_areas().empty();
    ImGui::End();
  }

  WindowOptions options() {
    WindowOptions out;
    out.application_name = title_;
    out.title = title_;
    out.application_id = window_test::kTestWindowClass;
    out.inner_width = 400;
    out.inner_height = 300;
    out.min_inner_width = 200;
    out.min_inner_height = 150;
    return out;
  }

  AppCreator creator() {
    return [this](CreationContext& creation) {
      context_ = creation.drawing_context;
      return create_window_app(creation, launcher_.state, launcher_.wake.cell, false);
    };
  }

  void xdotool(std::vector<std::string> args) { run_tool("xdotool", std::move(args)); }

  // Two presses of the primary button within the window's double-click
  // time. The first is held until the window manager has surely taken the
  // pointer for the move it starts (a move it took up only after the
  // release would wait for another one); the second starts no move.
  void double_click() {
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(500ms);
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(100ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(50ms);
    xdotool({"mouseup", "1"});
  }

  // Puts the pointer on the header at `dx` from the window's left and waits
  // until a frame handed the stretch on. SDL drops a motion to the place in
  // the window it last saw the pointer at, so every call takes another `dx`.
  bool point_at_header(const Geometry& g, int dx) {
    stretch_handed_on_ = false;
    xdotool({"mousemove", std::to_string(g.x + dx), std::to_string(g.y + 20)});
    return testing::eventually([&] { return stretch_handed_on_.load(); }, 10s);
  }

  void end_window() {
    closing_ = true;
    wake_window(*launcher_.wake.cell);
  }

  qo::testing::XDisplay display_;
  qo::testing::ScopedEnv env_;
  test::RecordedLauncher launcher_;
  std::string title_;
  std::shared_ptr<DrawingContext> context_;
  std::optional<ui::GlyphTextures> textures_;
  std::optional<ui::UiContext> ui_context_;
  ui::StyleContext styles_;
  std::atomic<bool> stretch_handed_on_{false};
  std::atomic<bool> closing_{false};
};

TEST_F(TitleBarThreads, ADragMovesTheWindowAndADoubleClickMaximisesAndRestoresIt) {
  std::optional<Geometry> start;
  std::optional<Geometry> moved;
  std::optional<Geometry> maximised;
  std::optional<Geometry> restored;
  std::thread helper([&] {
    // The window always ends, so the loop returns whatever fails.
    if (!testing::eventually([&] { return (start = geometry(title_)).has_value(); }, 20s) ||
        !point_at_header(*start, 200)) {
      end_window();
      return;
    }
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(300ms);  // the window manager takes the pointer
    for (int step = 1; step <= 10; ++step) {
      xdotool({"mousemove", std::to_string(start->x + 200 + 12 * step), std::to_string(start->y + 20 + 9 * step)});
      std::this_thread::sleep_for(30ms);
    }
    xdotool({"mouseup", "1"});
    const bool did_move = testing::eventually(
        [&] {
          moved = geometry(title_);
          return moved && moved->x == start->x + 120 && moved->y == start->y + 90;
        },
        10s);

    const bool did_maximise = did_move && point_at_header(*moved, 150) && [&] {
      double_click();
      return testing::eventually(
          [&] {
            maximised = geometry(title_);
            return maximised && maximised->width == 800 && maximised->height == 600;
          },
          10s);
    }();

    if (did_maximise) {
      std::this_thread::sleep_for(std::chrono::duration<float>(kDoubleClickSeconds));  // no press pairs across
      if (point_at_header(*maximised, 250)) {
        double_click();
        testing::eventually(
            [&] {
              restored = geometry(title_);
              return restored && restored->width == 400 && restored->height == 300;
            },
            10s);
      }
    }
    end_window();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ui_context_.reset();
  textures_.reset();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(start && moved && maximised && restored);
  EXPECT_EQ(moved->x - start->x, 120);
  EXPECT_EQ(moved->y - start->y, 90);
  EXPECT_EQ(moved->width, 400);
  EXPECT_EQ(maximised->width, 800);
  EXPECT_EQ(maximised->height, 600);
  EXPECT_EQ(restored->width, 400);
  EXPECT_EQ(restored->height, 300);
}

}  // namespace
}  // namespace qo::launcher

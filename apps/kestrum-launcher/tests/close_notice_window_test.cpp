// The first-close notice in the real window on a private X display, with the
// tray registered on a private session bus: the desktop's close button
// (wmctrl) brings the notice up, a click on "OK" puts the window in the
// tray, and "Don't keep running in the tray" quits and stores the choice.
// Buttons are found through the frames' widget log, not at fixed pixels.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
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
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "core/catalog.h"
#include "testing/fake_tray_watcher.h"
#include "testing/log_capture.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"
#include "ui/state/hand_over.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::geometry;
using window_test::Geometry;
using window_test::run_tool;
namespace fs = std::filesystem;

// What the test thread reads of the frames: the widgets of the window and
// of the notice drawn over it, and whether a dialog counted as open.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, ui::Rect>> widgets;
  std::vector<std::pair<std::string, ui::Rect>> previous_widgets;  // of the frame before
  bool dialog_open = false;
  int notice_frames = 0;
  std::string typed;  // the typed text every frame was given
  std::string search_query;
  bool search_focused = false;
  bool key_down = false;  // the last frame saw a key held
};

class ObservedUi final : public WindowUi {
 public:
  ObservedUi(ui::Settings settings, Seen& seen)
      : WindowUi(std::move(settings), std::make_unique<qo::testing::RecordingBackend>()), seen_(seen) {}

  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override {
    // Before the frame: a field that has the keyboard takes the text.
    const std::string typed = context.input().text.typed;
    WindowUi::draw_window(context, area, platform, style);
    std::lock_guard lock(seen_.mutex);
    seen_.previous_widgets = std::move(seen_.widgets);
    seen_.widgets.clear();
    seen_.dialog_open = ui::any_dialog_open(app(), frame_context());
    seen_.typed += typed;
    seen_.search_query = app().search_query;
    seen_.key_down = std::ranges::any_of(ImGui::GetIO().KeysDown, [](bool down) { return down; });
    const bool* focused = frame_context().store().find(ui::kSearchFocusKey);
    seen_.search_focused = focused != nullptr && *focused;
  }
  CloseNoticeAnswer close_to_tray_notice(DrawingContext& context) override {
    const CloseNoticeAnswer answer = WindowUi::close_to_tray_notice(context);
    std::lock_guard lock(seen_.mutex);
    ++seen_.notice_frames;
    if (widgets() != nullptr) {
      for (const ui::WidgetRecord& r : widgets()->widget_log().records()) seen_.widgets.emplace_back(r.info.label, r.rect);
    }
    return answer;
  }
  // Ends the window on the main thread through a close that goes ahead.
  void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) override {
    WindowUi::update_ui_state(context, platform);
    if (!closing) return;
    settings().close_to_tray = false;
    context.send_viewport_command(ViewportCommand::Close);
  }

  std::atomic<bool> closing{false};

 private:
  Seen& seen_;
};

class CloseNoticeWindowThreads : public ::testing::Test {
 protected:
  CloseNoticeWindowThreads() {
    env_.set("SDL_VIDEODRIVER", "x11").set("LIBGL_ALWAYS_SOFTWARE", "1");
    window_test::prepare_windows();
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    std::mt19937 random(std::random_device{}());
    title_ = "close notice " + std::to_string(random() % 1000000);

    ui::Settings settings = ui::default_settings();
    settings.language = "en";
    settings.notify = false;
    settings.close_to_tray = true;
    auto owned = std::make_unique<ObservedUi>(std::move(settings), seen_);
    ui_ = owned.get();
    state_.ui_app = std::move(owned);
    state_.tray_cell = wake_.cell;
    build_tray(state_, std::nullopt, wake_.cell);
  }
  ~CloseNoticeWindowThreads() override { state_.tray.reset(); }  // before the bus goes

  WindowOptions options() {
    WindowOptions out;
    out.application_name = title_;
    out.title = title_;
    out.application_id = window_test::kTestWindowClass;
    out.inner_width = 720;
    out.inner_height = 520;
    out.storage_file = home_.path() / "storage" / "app.settings";
    out.read_storage = [](const fs::path& path) { return read_settings_map(path); };
    out.write_storage = [](const fs::path& path, const StorageMap& map) { return write_settings_text(path, map); };
    return out;
  }

  AppCreator creator() {
    return [this](CreationContext& creation) {
      auto app = create_window_app(creation, state_, wake_.cell, false);
      // The test process must not end 3 s after a quit.
      dynamic_cast<LauncherWindow&>(*app).set_quit_watchdog_starter(
          [](std::string_view, std::function<void()>) -> Expected<void, std::string> { return {}; });
      return app;
    };
  }

  // Where `label` was drawn in the last frame, when it was drawn there in
  // the frame before too.
  std::optional<ui::Rect> steady_widget(std::string_view label) {
    std::lock_guard lock(seen_.mutex);
    const auto find = [&](const auto& widgets) -> std::optional<ui::Rect> {
      for (const auto& [name, rect] : widgets) {
        if (name == label) return rect;
      }
      return std::nullopt;
    };
    const std::optional<ui::Rect> now = find(seen_.widgets);
    return now && now == find(seen_.previous_widgets) ? now : std::nullopt;
  }
  int notice_frames() {
    std::lock_guard lock(seen_.mutex);
    return seen_.notice_frames;
  }
  // Waits until `count` more notice frames than `since` were drawn.
  bool frames_after(int since, int count) {
    return testing::eventually(
        [&] {
          wake_window(*wake_.cell);
          return notice_frames() >= since + count;
        },
        10s);
  }
  // Waits until `done` holds for what the frames saw.
  bool seen_eventually(const std::function<bool(const Seen&)>& done) {
    return testing::eventually(
        [&] {
          wake_window(*wake_.cell);
          std::lock_guard lock(seen_.mutex);
          return done(seen_);
        },
        10s);
  }
  std::string search_query() {
    std::lock_guard lock(seen_.mutex);
    return seen_.search_query;
  }
  // A key held down over a frame of its own, so the toolkit sees it down
  // before it sees it up.
  bool press_key(const std::string& keys) {
    xdotool({"keydown", keys});
    const bool held = seen_eventually([](const Seen& s) { return s.key_down; });
    xdotool({"keyup", keys});
    return held && seen_eventually([](const Seen& s) { return !s.key_down; });
  }
  bool dialog_open() {
    std::lock_guard lock(seen_.mutex);
    return seen_.dialog_open;
  }
  std::size_t info_count(const std::string& message) {
    std::size_t n = 0;
    for (const auto& line : logs_.messages("QorvelLauncher", log::Level::Info)) n += line == message ? 1 : 0;
    return n;
  }
  void xdotool(std::vector<std::string> args) { run_tool("xdotool", std::move(args)); }

  // Closes the window from the desktop, waits for the notice's button
  // `label` to stand still over two frames and clicks its middle.
  bool close_and_click(const std::string& label) {
    std::optional<Geometry> at;
    if (!testing::eventually([&] { return (at = geometry(title_)).has_value(); }, 20s)) return false;
    run_tool("wmctrl", {"-c", title_});
    std::optional<ui::Rect> button;
    const bool steady = testing::eventually(
        [&] {
          wake_window(*wake_.cell);
          return (button = steady_widget(label)).has_value();
        },
        20s);
    if (!steady) return false;
    const int before = notice_frames();
    const ui::Vec2 middle = button->center();
    xdotool({"mousemove", std::to_string(at->x + static_cast<int>(middle.x)),
             std::to_string(at->y + static_cast<int>(middle.y))});
    // Two frames drawn with the pointer there, so the press lands on the
    // button: the window system asks the last frame where a press goes.
    if (!frames_after(before, 2)) return false;
    // The press is held over a frame of its own, so the toolkit sees it
    // down before it sees it up.
    xdotool({"mousedown", "1"});
    const bool held = frames_after(notice_frames(), 1);
    xdotool({"mouseup", "1"});
    return held;
  }

  qo::testing::SessionBus bus_;
  qo::testing::FakeTrayWatcher watcher_;
  qo::testing::XDisplay display_;
  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
  testing::LogCapture logs_;
  std::string title_;
  Seen seen_;
  LauncherState state_;
  WakeChannel wake_ = new_ui_context_cell();
  ObservedUi* ui_ = nullptr;
};

TEST_F(CloseNoticeWindowThreads, OkPutsTheWindowInTheTrayAndTheNoticeCountsAsAnOpenDialog) {
  ASSERT_TRUE(state_.platform.has_tray()) << "the tray must register with the stand-in watcher";
  bool clicked = false;
  bool open_while_shown = false;
  bool hidden = false;
  std::thread helper([&] {
    clicked = close_and_click("OK");
    if (!clicked) {
      ui_->closing = true;
      wake_window(*wake_.cell);
      return;
    }
    open_while_shown = dialog_open();
    hidden = testing::eventually(
        [&] { return run_tool("xwininfo", {"-name", title_}).find("IsUnMapped") != std::string::npos; }, 20s);
    ui_->closing = true;
    wake_window(*wake_.cell);
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(open_while_shown) << "the notice is a dialog for the window's rules";
  EXPECT_EQ(info_count("first close to the tray: showing the notice"), 1U);
  EXPECT_EQ(info_count("closed to the tray (notice acknowledged)"), 1U);
  EXPECT_TRUE(hidden) << "the window went to the tray";
  EXPECT_TRUE(ui_->settings().qorvel.tray_notice_shown);
  EXPECT_FALSE(ui_->app().close_notice_showing);
}

TEST_F(CloseNoticeWindowThreads, WhileTheNoticeShowsTypingAndEscapeReachOnlyIt) {
  ASSERT_TRUE(state_.platform.has_tray());
  bool focused = false;
  bool typed_before = false;
  std::string query_before;
  bool notice_steady = false;
  bool typed_under = false;
  std::string query_under;
  bool hidden = false;
  std::string query_after;
  std::thread helper([&] {
    const auto finish = [&] {
      ui_->closing = true;
      wake_window(*wake_.cell);
    };
    if (!testing::eventually([&] { return geometry(title_).has_value(); }, 20s)) return finish();
    run_tool("wmctrl", {"-a", title_});
    const bool has_focus = testing::eventually(
        [&] { return run_tool("xdotool", {"getwindowfocus", "getwindowname"}) == title_ + "\n"; }, 10s);
    if (!has_focus) return finish();
    focused = press_key("ctrl+f") && seen_eventually([](const Seen& s) { return s.search_focused; });
    if (!focused) return finish();
    xdotool({"type", "ab"});
    // The frame that was given the text records the query after it.
    typed_before = seen_eventually([](const Seen& s) { return s.typed.ends_with("ab"); });
    query_before = search_query();

    run_tool("wmctrl", {"-c", title_});
    notice_steady = testing::eventually(
        [&] {
          wake_window(*wake_.cell);
          return steady_widget("OK").has_value();
        },
        20s);
    if (!notice_steady) return finish();
    xdotool({"type", "o"});
    typed_under = seen_eventually([](const Seen& s) { return s.typed.ends_with("abo"); });
    query_under = search_query();

    press_key("Escape");
    hidden = testing::eventually(
        [&] { return run_tool("xwininfo", {"-name", title_}).find("IsUnMapped") != std::string::npos; }, 20s);
    query_after = search_query();
    finish();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(focused) << "Ctrl+F gave the search field the keyboard";
  ASSERT_TRUE(typed_before) << "the typed text reached the frames";
  // What the field held before the notice is what it holds under it and
  // after it; under a heavy load the "f" of Ctrl+F once reached it too.
  EXPECT_TRUE(query_before.ends_with("ab")) << "with no dialog open typing fills the search: " << query_before;
  ASSERT_TRUE(notice_steady) << "the notice came up";
  ASSERT_TRUE(typed_under) << "the text typed under the notice reached the frames";
  EXPECT_EQ(query_under, query_before) << "typing under the notice went into the search behind it";
  EXPECT_TRUE(hidden) << "Escape acknowledged the notice: the window went to the tray";
  EXPECT_EQ(info_count("closed to the tray (notice acknowledged)"), 1U);
  EXPECT_EQ(query_after, query_before) << "the Escape that closed the notice also cleared the search";
}

TEST_F(CloseNoticeWindowThreads, DontKeepRunningQuitsAndStoresCloseToTrayOff) {
  ASSERT_TRUE(state_.platform.has_tray());
  bool clicked = false;
  std::thread helper([&] {
    clicked = close_and_click("Don't keep running in the tray");
    if (!clicked) ui_->closing = true;  // ends the window all the same
    wake_window(*wake_.cell);
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(info_count("keep running in the tray turned off from the notice; quitting"), 1U);
  const auto stored = load_settings_before_window(home_.path() / "storage" / "app.settings");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->close_to_tray);
  EXPECT_TRUE(stored->qorvel.tray_notice_shown);
}

}  // namespace
}  // namespace qo::launcher

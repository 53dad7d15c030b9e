// The launcher's window object in a real window on a private X display, with
// the desktop's close button pressed through wmctrl.
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "apps/kestrum-launcher/launcher_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/launcher_app_support.h"
#include "apps/kestrum-launcher/tray_only_loop.h"
#include "base/child_process.h"
#include "core/catalog.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using window_test::run_tool;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string window_state(const std::string& title) { return run_tool("xwininfo", {"-name", title}); }
bool mapped(const std::string& title) { return window_state(title).find("IsViewable") != std::string::npos; }
// Not the opposite of `mapped`: when no window has the title, both are false, so waiting for this
// one also proves that the window still exists.
bool unmapped(const std::string& title) { return window_state(title).find("IsUnMapped") != std::string::npos; }

// Runs a real launcher window on the test's main thread, while a helper thread plays the user. The
// helper acts through the desktop's tools or through tasks queued for the next frame, and looks at
// window state, log lines and pass counts. Each helper has to end the window, since `run_window`
// returns only then and the join comes after it.
class LauncherWindowThreads : public ::testing::Test {
 protected:
  LauncherWindowThreads() {
    // Set before the windows are prepared, so SDL picks the X display and drawing needs no
    // graphics hardware.
    env_.set("SDL_VIDEODRIVER", "x11");
    env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    window_test::prepare_windows();
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    std::mt19937 random(std::random_device{}());
    // The tools find the window by its title, so a random number keeps windows of other runs from
    // matching.
    title_ = "launcher window " + std::to_string(random() % 1000000);
    launcher_.ui->during_update = [this](DrawingContext& context, ui::PlatformServices&) {
      std::vector<std::function<void(DrawingContext&)>> tasks;
      {
        // The tasks are swapped out under the lock and run after it is released. A task may
        // therefore call `in_frame` itself, which would otherwise lock the same mutex twice.
        std::lock_guard lock(mutex_);
        ++passes_;
        last_pass_ = Clock::now();
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task(context);
    };
  }

  // Only sets the state that says a tray was tried and is there; no tray service is started.
  void with_tray() {
    launcher_.state.tray_attempted = true;
    launcher_.state.platform.set_has_tray(true);
  }

  WindowOptions options() {
    WindowOptions out;
    out.application_name = title_;
    out.title = title_;
    out.application_id = window_test::kTestWindowClass;
    return out;
  }

  AppCreator creator(bool hidden = false, WindowKind kind = WindowKind::Other) {
    return [this, hidden, kind](CreationContext& creation) {
      // Overrides the detected kind, so a window on the X display can be treated as one that
      // cannot hide.
      creation.window_kind = kind;
      ++creations_;
      auto app = create_window_app(creation, launcher_.state, launcher_.wake.cell, hidden);
      // The test process must not end 3 s after a quit.
      dynamic_cast<LauncherWindow&>(*app).set_quit_watchdog_starter(
          [this](std::string_view, std::function<void()>) -> Expected<void, std::string> {
            ++watchdogs_;
            return {};
          });
      return app;
    };
  }

  // Runs `task` in the next frame, on the main thread.
  void in_frame(std::function<void(DrawingContext&)> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // The task is queued before the wake-up. The other way round, the frame could run before the
    // task is there, and an idle window would draw no further one for it.
    wake_window(*launcher_.wake.cell);
  }

  // Ends the window through a close that goes ahead.
  void end_window() {
    // The setting is changed inside a frame because the main thread uses it too. With it off, the
    // close is neither cancelled for the notice nor turned into a hide.
    in_frame([this](DrawingContext& context) {
      launcher_.settings.close_to_tray = false;
      context.send_viewport_command(ViewportCommand::Close);
    });
  }

  // Asks for a close as the title bar's button does, so the launcher can still refuse it.
  void close_button() { run_tool("wmctrl", {"-c", title_}); }

  std::size_t info_count(const std::string& message) {
    std::size_t n = 0;
    for (const auto& line : logs_.messages("QorvelLauncher", log::Level::Info)) n += line == message ? 1 : 0;
    return n;
  }

  // Members are built in this order and destroyed in reverse: the display is there before anything
  // else, and goes only after the launcher's state.
  qo::testing::XDisplay display_;
  qo::testing::ScopedEnv env_;
  testing::LogCapture logs_;
  test::RecordedLauncher launcher_;
  std::string title_;
  // Guards `tasks_`, `passes_` and `last_pass_`, which the main thread's frames and the helper
  // thread share.
  std::mutex mutex_;
  std::vector<std::function<void(DrawingContext&)>> tasks_;
  int passes_ = 0;
  Clock::time_point last_pass_;
  std::atomic<int> creations_{0};
  std::atomic<int> watchdogs_{0};
};

TEST_F(LauncherWindowThreads, TheCloseButtonShowsTheNoticeFirstAndASecondCloseHides) {
  with_tray();
  std::thread helper([this] {
    ASSERT_TRUE(testing::eventually([&] { return mapped(title_); }, 20s));
    close_button();
    EXPECT_TRUE(testing::eventually(
        [&] { return info_count("first close to the tray: showing the notice") == 1; }, 30s));
    // A cancelled close leaves nothing to wait for, so this gives a wrong one time to show.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(mapped(title_)) << "the first close is cancelled";
    close_button();
    EXPECT_TRUE(testing::eventually([&] { return info_count("closed to the tray (notice acknowledged)") == 1; }, 30s));
    EXPECT_TRUE(testing::eventually([&] { return unmapped(title_); }, 30s)) << "acknowledged: hidden";
    // The window is hidden but still running, so it can be ended through a frame.
    end_window();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(launcher_.settings.qorvel.tray_notice_shown);
  // This window could hide, so it was never closed in order to stay in the tray.
  EXPECT_FALSE(launcher_.state.stay_in_tray);
  EXPECT_EQ(info_count("first close to the tray: showing the notice"), 1U);
  // This one line comes from `end_window`; the two presses of the close button must not add to it.
  EXPECT_EQ(info_count("window closed: quitting (no tray, or keep running in the tray is off)"), 1U);
}

TEST_F(LauncherWindowThreads, WithoutATrayTheCloseButtonQuits) {
  launcher_.state.tray_attempted = true;  // tried and failed
  std::thread helper([this] {
    if (testing::eventually([&] { return mapped(title_); }, 20s)) close_button();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(info_count("window closed: quitting (no tray, or keep running in the tray is off)"), 1U);
  // Without a tray there is nothing to explain, so the first close already goes through.
  EXPECT_EQ(info_count("first close to the tray: showing the notice"), 0U);
  EXPECT_FALSE(launcher_.state.stay_in_tray);
}

TEST_F(LauncherWindowThreads, AWindowThatCannotHideGoesToTheTrayAndShowMakesANewOne) {
  with_tray();
  // With the notice already acknowledged, a single close is enough to go to the tray.
  launcher_.settings.qorvel.tray_notice_shown = true;
  std::thread helper([this] {
    if (testing::eventually([&] { return mapped(title_); }, 20s)) close_button();
  });
  // A window of this kind cannot hide, so going to the tray closes it and `run_window` returns
  // with the process still wanted.
  auto ran = run_window(options(), creator(false, WindowKind::Wayland));
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(launcher_.state.stay_in_tray) << "closed, and the process goes on in the tray";
  launcher_.state.stay_in_tray = false;
  // The first window is gone, so its context leaves the cell; the loop below gets its wake-ups
  // from the channel's receiver.
  store_ui_context(*launcher_.wake.cell, nullptr);

  // The tray-only stretch; its pass asks for the window.
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  launcher_.state.repaint_delays.emplace(std::move(receiver));
  launcher_.state.headless_context = DrawingContext::create_headless(std::move(sender));
  ASSERT_TRUE(launcher_.show_channel.sender.send(native::backend::ShowRequest::Show));
  // Leftovers from the time without a window, so the zero checked at the end proves that the new
  // window cleared them. The show request is already queued, so the loop can return without a
  // second thread.
  launcher_.ui->notices = 3;
  ASSERT_EQ(run_tray_only_loop(launcher_.state, launcher_.wake.wake_receiver), TrayOnlyOutcome::Show);

  // Drops the calls recorded so far, so those found at the end belong to the second window.
  launcher_.ui->take_calls();
  std::thread second([this] {
    if (testing::eventually([&] { return mapped(title_); }, 20s)) end_window();
  });
  ran = run_window(options(), creator(false, WindowKind::Wayland));
  second.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(creations_.load(), 2);
  EXPECT_EQ(launcher_.ui->notices, 0U) << "a new window starts with no notices";
  const auto& calls = launcher_.ui->calls;
  EXPECT_NE(std::ranges::find(calls, std::string("reset_window_state")), calls.end());
  EXPECT_NE(std::ranges::find(calls, std::string("install_fonts")), calls.end());
  EXPECT_NE(std::ranges::find(calls, std::string("drive_account_ui 0.4.1")), calls.end());
}

TEST_F(LauncherWindowThreads, AnIdleWindowRunsNoPassUntilWokenAndThenOneComesAtOnce) {
  with_tray();
  std::thread helper([this] {
    ASSERT_TRUE(testing::eventually([&] { return mapped(title_); }, 20s));
    // Let the first frames settle: at least one ran and none came for 1.5 s.
    // The display server's late events after mapping (focus, exposure) are
    // reasons for a frame, and on a loaded machine they come late.
    int before = -1;
    // Counts half-second checks in a row without a new pass. Pass counts of 4, 6, 6, 6, 6 give 0,
    // 0, 1, 2, 3 and end the loop; 90 tries bound it at 45 s.
    int quiet = 0;
    for (int tries = 0; tries < 90 && quiet < 3; ++tries) {
      std::this_thread::sleep_for(500ms);
      std::lock_guard lock(mutex_);
      // Requiring a pass keeps a window that has not drawn yet from counting as settled.
      quiet = passes_ > 0 && passes_ == before ? quiet + 1 : 0;
      before = passes_;
    }
    int at_rest = 0;
    {
      std::lock_guard lock(mutex_);
      at_rest = passes_;
    }
    std::this_thread::sleep_for(1s);
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(passes_, at_rest) << "no frame without a reason";
    }
    // Taken before the wake-up, so the measured time covers the whole way to the frame.
    const auto woken = Clock::now();
    wake_window(*launcher_.wake.cell);
    EXPECT_TRUE(testing::eventually(
        [&] {
          std::lock_guard lock(mutex_);
          return passes_ > at_rest;
        },
        2s));
    {
      std::lock_guard lock(mutex_);
      // Compares the time noted by the pass itself, because the polling above adds a delay of its
      // own.
      EXPECT_LT(last_pass_ - woken, 100ms);
    }
    end_window();
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(LauncherWindowThreads, DontKeepRunningLeavesCloseToTrayOffOnDisk) {
  qo::testing::TempHome home;
  with_tray();
  // The notice is answered as soon as it appears, so one press of the close button leads to the
  // quit.
  launcher_.ui->notice_answer = CloseNoticeAnswer::DontKeepRunning;
  WindowOptions opts = options();
  const fs::path file = home.path() / "storage" / "app.settings";
  // The real settings functions are plugged in, so the check at the end reads what the window run
  // wrote.
  opts.storage_file = file;
  opts.read_storage = [](const fs::path& path) { return read_settings_map(path); };
  opts.write_storage = [](const fs::path& path, const StorageMap& map) { return write_settings_text(path, map); };
  std::thread helper([this] {
    if (testing::eventually([&] { return mapped(title_); }, 20s)) close_button();
  });
  const auto ran = run_window(opts, creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(info_count("keep running in the tray turned off from the notice; quitting"), 1U);
  EXPECT_EQ(watchdogs_.load(), 1) << "the quit started its close watchdog";
  // On disk before run_window returned.
  const auto stored = load_settings_before_window(file);
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->close_to_tray);
  EXPECT_TRUE(stored->qorvel.tray_notice_shown);
}

TEST_F(LauncherWindowThreads, AHiddenStartWithATrayStaysHiddenUntilAToggle) {
  with_tray();
  std::thread helper([this] {
    // That nothing gets mapped can only be seen by waiting a while.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(mapped(title_)) << "a hidden start with a tray maps nothing";
    // A show request brings the window forward.
    ASSERT_TRUE(launcher_.show_channel.sender.send(native::backend::ShowRequest::Show));
    // A hidden window at rest draws no frames, so the request is sent first and the wake-up then
    // brings the frame that reads it.
    wake_window(*launcher_.wake.cell);
    EXPECT_TRUE(testing::eventually([&] { return mapped(title_); }, 30s));
    end_window();
  });
  WindowOptions opts = options();
  // Hidden in both places: here for the window itself, and in the creator's argument for the
  // launcher's logic.
  opts.visible = false;
  const auto ran = run_window(opts, creator(true));
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace qo::launcher

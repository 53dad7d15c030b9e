/*
 * Runs the tray-only loop on the test's own thread and checks when it starts another pass and
 * which outcome ends it. A headless drawing context sends its repaint requests as delays into the
 * channel that the launcher state holds the other end of, so a script called in each pass steers
 * the loop by asking for repaints, sending a show request, quitting or changing settings. The
 * start of each pass is recorded, and the gaps tell what the loop waited for. The later tests
 * watch the settings file and the log to see which passes store the settings.
 */
#include "apps/kestrum-launcher/tray_only_loop.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/launcher_app_support.h"
#include "core/catalog.h"
#include "testing/temp_home.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using native::backend::ShowRequest;
namespace fs = std::filesystem;

// A tray-only launcher whose interface runs `script` with the number of each
// pass (from 1); a helper thread wakes the loop after a long time, so a loop
// that waits for ever still ends the test.
class TrayOnlyLoopThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    auto [sender, receiver] = make_channel<DrawingContext::Delay>();
    launcher_.state.repaint_delays.emplace(std::move(receiver));
    launcher_.state.headless_context = DrawingContext::create_headless(std::move(sender));
    launcher_.state.tray_attempted = true;
    // The time is pushed before the script runs, so the size of the list is the number of the
    // current pass, counted from 1.
    launcher_.ui->during_update = [this](DrawingContext& context, ui::PlatformServices&) {
      pass_times_.push_back(Clock::now());
      if (script_) script_(static_cast<int>(pass_times_.size()), context);
    };
  }

  // The helper uses members of the fixture, and destroying a thread that is still joinable ends
  // the process, so it is joined first.
  void TearDown() override {
    if (rescue_.joinable()) rescue_.join();
  }

  // A helper of an earlier run is joined before the flags are reset, since it reads and writes
  // them too.
  TrayOnlyOutcome run(std::chrono::milliseconds rescue_after = 8000ms) {
    if (rescue_.joinable()) rescue_.join();
    finished_ = false;
    rescued_ = false;
    std::shared_ptr<UiContextCell> cell = launcher_.wake.cell;
    rescue_ = std::thread([cell, rescue_after, this] {
      std::unique_lock lock(rescue_mutex_);
      // False comes back only when the time ran out with the loop still going. The predicate also
      // covers a loop that ended before the helper began to wait.
      if (!rescue_done_.wait_for(lock, rescue_after, [this] { return finished_; })) {
        rescued_ = true;
        wake_window(*cell);
      }
    });
    const TrayOnlyOutcome outcome = run_tray_only_loop(launcher_.state, launcher_.wake.wake_receiver);
    {
      // Set under the mutex, so the change can't fall between the helper's check of the flag and
      // its sleep, where the notification would be lost.
      std::lock_guard lock(rescue_mutex_);
      finished_ = true;
    }
    rescue_done_.notify_all();
    return outcome;
  }

  // Ends the loop at the pass it is called in.
  void show() { ASSERT_TRUE(launcher_.show_channel.sender.send(ShowRequest::Show)); }

  // The list counts from 0, so gap(1) is the time between the first and second pass. at() throws
  // if that pass never came, which is why the tests assert the size first.
  std::chrono::milliseconds gap(int pass) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(pass_times_.at(pass) - pass_times_.at(pass - 1));
  }

  test::RecordedLauncher launcher_;
  std::function<void(int pass, DrawingContext&)> script_;
  std::vector<Clock::time_point> pass_times_;
  std::thread rescue_;
  std::mutex rescue_mutex_;
  std::condition_variable rescue_done_;
  bool finished_ = false;
  std::atomic<bool> rescued_{false};
};

TEST_F(TrayOnlyLoopThreads, ARepaintNowStartsTheNextPassAtOnce) {
  script_ = [this](int pass, DrawingContext& context) {
    if (pass == 1) context.request_repaint();
    if (pass == 2) show();
  };
  EXPECT_EQ(run(), TrayOnlyOutcome::Show);
  ASSERT_EQ(pass_times_.size(), 2U);
  // Far below the 8 s of the helper, so only the repaint request can have started the second pass.
  EXPECT_LT(gap(1), 500ms);
  EXPECT_FALSE(rescued_);
}

TEST_F(TrayOnlyLoopThreads, TheSmallestDelayOfAPassDecidesAndEarlierOnesAreStale) {
  // Asked before the loop: stale, so it must not cut the wait short.
  launcher_.state.headless_context->request_repaint();
  script_ = [this](int pass, DrawingContext& context) {
    if (pass == 1) {
      context.request_repaint_after(30s);
      context.request_repaint_after(1s);
    }
    if (pass == 2) show();
  };
  EXPECT_EQ(run(), TrayOnlyOutcome::Show);
  ASSERT_EQ(pass_times_.size(), 2U);
  // A stale request that still counted would bring the gap near zero, and a wait for the 30 s
  // delay would last until the helper's wake-up at 8 s.
  EXPECT_GE(gap(1), 950ms);
  EXPECT_LT(gap(1), 5000ms) << "the 1 s delay wins over 30 s";
  EXPECT_FALSE(rescued_);
}

TEST_F(TrayOnlyLoopThreads, WithoutADelayTheLoopSleepsUntilWoken) {
  script_ = [this](int pass, DrawingContext&) {
    if (pass == 2) show();
  };
  EXPECT_EQ(run(1500ms), TrayOnlyOutcome::Show);
  ASSERT_EQ(pass_times_.size(), 2U);
  EXPECT_TRUE(rescued_) << "only the wake-up ended the wait";
  // The helper starts counting before the first pass is timed, so the gap may be a little under
  // 1500 ms.
  EXPECT_GE(gap(1), 1400ms);
}

TEST_F(TrayOnlyLoopThreads, AQuitEndsTheLoopAtItsPass) {
  script_ = [this](int, DrawingContext&) { launcher_.state.platform.request_quit(); };
  EXPECT_EQ(run(), TrayOnlyOutcome::Quit);
  EXPECT_EQ(pass_times_.size(), 1U);
}

TEST(TrayOnlyLoop, AWakeChannelWithoutSendersAndNoDelayQuits) {
  test::RecordedLauncher launcher;
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  launcher.state.repaint_delays.emplace(std::move(receiver));
  launcher.state.headless_context = DrawingContext::create_headless(std::move(sender));
  WakeChannel orphan = new_ui_context_cell();
  // With no sender left and no delay pending nothing could ever wake the loop, so it has to quit
  // after its one pass instead of waiting.
  orphan.cell.reset();
  EXPECT_EQ(run_tray_only_loop(launcher.state, orphan.wake_receiver), TrayOnlyOutcome::Quit);
  EXPECT_EQ(std::ranges::count(launcher.ui->calls, std::string("update_ui_state")), 1);
}

TEST_F(TrayOnlyLoopThreads, AChangedRecordIsWrittenOnceAndUnchangedPassesNeverRewrite) {
  qo::testing::TempHome home;
  const fs::path file = home.path() / "share" / "com.qorvel.qolauncher" / "app.settings";
  launcher_.state.settings_file_path = file;
  bool written_after_first = false;
  script_ = [&](int pass, DrawingContext& context) {
    if (pass == 1) launcher_.settings.close_to_tray = false;
    if (pass == 2) {
      written_after_first = fs::exists(file);
      fs::remove(file);  // a rewrite would bring it back
    }
    // Passes 1 to 3 ask for the next one at once, so the file removed in pass 2 has two more
    // passes in which a rewrite would show.
    if (pass < 4) context.request_repaint();
    if (pass == 4) show();
  };
  EXPECT_EQ(run(), TrayOnlyOutcome::Show);
  EXPECT_TRUE(written_after_first);
  EXPECT_FALSE(fs::exists(file)) << "passes that changed nothing rewrote the file";

  // What was written is the changed record.
  launcher_.settings.close_to_tray = true;
  // The recorded times are kept between runs, so the passes of this second run are numbered 5 and
  // 6.
  script_ = [&](int pass, DrawingContext& context) {
    if (pass == 5) launcher_.settings.close_to_tray = false;
    if (pass == 5) context.request_repaint();
    if (pass == 6) show();
  };
  run();
  auto stored = load_settings_before_window(file);
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->close_to_tray);
}

TEST_F(TrayOnlyLoopThreads, AStoreThatFailsWarnsOncePerChange) {
  qo::testing::TempHome home;
  // A file where the folder should be: no store can succeed, even as root.
  const fs::path blocker = home.path() / "blocked";
  std::ofstream(blocker) << "x";
  launcher_.state.settings_file_path = blocker / "app.settings";
  testing::LogCapture logs;
  // The record changes in passes 1 and 3 only. A warning for every pass with an unsaved record
  // would give more than the two expected.
  script_ = [&](int pass, DrawingContext& context) {
    if (pass == 1) launcher_.settings.notify = false;
    if (pass == 3) launcher_.settings.notify = true;
    if (pass < 5) context.request_repaint();
    if (pass == 5) show();
  };
  EXPECT_EQ(run(), TrayOnlyOutcome::Show);
  std::vector<std::string> warnings;
  for (const auto& line : logs.lines()) {
    if (line.level == log::Level::Warn && line.message.starts_with("couldn't save the settings: ")) {
      warnings.push_back(line.message);
    }
  }
  EXPECT_EQ(warnings.size(), 2U) << "one warning for each of the two changes";
}

}  // namespace
}  // namespace qo::launcher

// The action row over the real backend: a download channel signed with the
// build's key on a loopback HTTPS site, a private home, every job on its own
// thread, and headless frames that run the per-frame logic and draw the row,
// clicked as a hand clicks it. What the row says is read from the widget log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/event_queue.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/backend/update_check.h"
#include "testing/channel_documents.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/action_row.h"
#include "ui/state/frame_logic.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

namespace backend = native::backend;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr std::size_t kInstallerSize = 5 * 1'048'576;
constexpr std::size_t kStallAt = 2 * 1'048'576;  // 40 %
constexpr float kRowWidth = 400;
constexpr Rect kRowRect{{20, 100}, {20 + kRowWidth, 136}};
constexpr std::string_view kProduct = "qoforge";
const std::string kInstallerPath = "/files/qoforge-1.2.3-x86_64.AppImage";

class ActionRowEndToEndThreads : public ::testing::Test, protected ui::testing::KeyedFrames {
 protected:
  ActionRowEndToEndThreads() : KeyedFrames([this](UiContext& context) { draw(context); }) {}

  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable);
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    native::test::serve_builtin_repository(site_, *signer_, kNow);
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
    // Every byte report reaches the row: a clock a second on at each look.
    backend::set_progress_clock([ticks = std::make_shared<std::atomic<int>>(0)] {
      return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks->fetch_add(1) + 1);
    });

    native::test::ChannelRelease release{std::string(kProduct),
                                         "linux-x64",
                                         {{kInstallerPath.substr(1), std::string(kInstallerSize, 'x')}},
                                         {},
                                         true};
    release.upstream_version = "1.2.3";
    release.revision = 7;
    channel_.add(release);
    channel_.publish_catalog({std::string(kProduct)});
    channel_.publish(*signer_);

    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    real->shared = std::make_shared<backend::BackendShared>(
        [wakes = wakes_] {
          {
            std::lock_guard lock(wakes->mutex);
            ++wakes->count;
          }
          wakes->changed.notify_all();
        },
        native::install::Manifest{}, native::ApiBackoff{});
    real_ = real.get();
    app_ = std::make_unique<UiApp>(create_ui_app(test::test_settings(), context_, std::move(real)));
  }

  void TearDown() override {
    if (stall_) stall_->release();
    if (app_) {
      wait_for([&] { return real_->shared->job_controls.with([](const auto& c) { return c.empty(); }); });
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      while (real_->shared->scan_running.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the local scan did not end";
        std::this_thread::sleep_for(5ms);
      }
    }
    stall_.reset();
    app_.reset();
    backend::set_update_check_fetcher({});
    backend::set_progress_clock({});
  }

  // One frame: the per-frame logic, then the row as the catalogue draws it.
  void draw(UiContext& context) {
    input_.time += 0.1;
    context_.begin_frame(input_);
    update_ui_state(*app_, context_, platform_);
    const ProductRow* row = find_row(*app_, kProduct);
    ASSERT_NE(row, nullptr);
    const core::ProductStatus status = product_status(*row, app_->platform_os, app_->platform_arch, true);
    Ui line(context, kRowRect, LayoutDirection::LeftToRight, "row", CrossAlign::Center);
    action_row(line, *app_, context_, *row, status, true, kRowWidth);
  }

  // Frames on every wake-up until `done` holds.
  template <class Done>
  void wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(wakes_->mutex);
        seen = wakes_->count;
      }
      frame();
      if (done()) return;
      std::unique_lock lock(wakes_->mutex);
      if (!wakes_->changed.wait_until(lock, deadline, [&] { return wakes_->count != seen; })) {
        FAIL() << "the awaited state never came";
      }
    }
  }
  bool shows(std::string_view label, WidgetKind kind) { return widget(label, kind).has_value(); }
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(label))); }
  const ProductRow& forge() { return *find_row(*app_, kProduct); }

  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  std::unique_ptr<backend::test::StalledDownload> stall_;

  FrameContext context_;
  FrameInput input_{
      .time = 1, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 1120, 760}};
  test::RecordingPlatform platform_;
  backend::NativeBackend* real_ = nullptr;
  struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
  };
  std::shared_ptr<Wakes> wakes_ = std::make_shared<Wakes>();
  std::unique_ptr<UiApp> app_;
};

TEST_F(ActionRowEndToEndThreads, InstallPausesAtFortyPercentResumesAndEndsWithOpen) {
  const test::InterfaceLanguage language("en");
  stall_ = std::make_unique<backend::test::StalledDownload>(site_, kInstallerPath, kStallAt);
  wait_for([&] { return app_->checked_once && shows("Install", WidgetKind::Button); });

  click_on("Install");
  const std::string downloading = "Downloading 2 MB of 5 MB · 40%";
  wait_for([&] { return shows(downloading, WidgetKind::ProgressIndicator); });
  ASSERT_TRUE(shows("Pause download", WidgetKind::Button));
  EXPECT_TRUE(shows("Cancel download", WidgetKind::Button));
  EXPECT_FALSE(shows("\u2026", WidgetKind::Button));

  click_on("Pause download");
  const std::string resume = "Resume download · 40%";
  wait_for([&] { return !forge().progress && shows(resume, WidgetKind::Button); });
  ASSERT_TRUE(forge().kept_download.has_value());
  EXPECT_EQ(forge().kept_download->partial_bytes, kStallAt);
  stall_->release();  // the held answer's connection is gone already
  EXPECT_TRUE(shows("Discard download", WidgetKind::Button));
  const ImVec2 over = ui::testing::centre_of(rect_of(resume));
  frame({over, false});
  frame({over, false});
  EXPECT_TRUE(shows("2 MB of 5 MB downloaded", WidgetKind::Label)) << "the hint under the pointer";

  click_on(resume);
  wait_for([&] { return forge().installed && !forge().progress && shows("Open", WidgetKind::Button); });
  EXPECT_THAT(stall_->ranges(), ::testing::ElementsAre(fmt::format("bytes={}-", kStallAt)))
      << "the resume asked only for the rest";
  EXPECT_FALSE(forge().kept_download.has_value());
  EXPECT_TRUE(shows("\u2026", WidgetKind::Button));
}

}  // namespace
}  // namespace qo::ui

// The dialogs over the real backend, in headless frames: the launcher's
// offer of itself from a signed loopback channel with the real self-update
// (an AppImage copy named by APPIMAGE, a dry run), and the feed's alerts
// from the stored "feed.json" the backend reads at start, acknowledged once
// and for good through the settings file.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/settings_file.h"
#include "core/catalog.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/native_backend.h"
#include "native/backend/release_feed_job.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/update_check.h"
#include "testing/channel_documents.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/wake_counter.h"
#include "testing/test_signer.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/translate.h"
#include "ui/shell/dialogs.h"
#include "ui/state/frame_logic.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::launcher {
namespace {

namespace backend = native::backend;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::testing::centre_of;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr ui::Rect kScreen{{0, 0}, {800, 600}};

// The window's state over a real backend, each frame the per-frame logic
// and `show_modal` in a headless ImGui frame.
class DialogsOverTheBackend : public ::testing::Test, protected ui::testing::KeyedFrames {
 protected:
  DialogsOverTheBackend() : KeyedFrames([this](ui::UiContext& context) { draw(context); }) {}

  void TearDown() override { stop(); }

  void draw(ui::UiContext& context) {
    if (!app_) return;
    input_.time += 0.1;
    context_.begin_frame(input_);
    ui::update_ui_state(*app_, context_, platform_);
    ui::show_modal(*app_, context_, context, platform_, kScreen);
  }

  // The state over `real` with `settings`.
  void start(std::unique_ptr<backend::NativeBackend> real, ui::Settings settings) {
    real->shared = std::make_shared<backend::BackendShared>(
        qo::testing::WakeCounter::waker(wakes_),
        native::install::Manifest{}, native::ApiBackoff{});
    auto recorded = std::make_unique<qo::testing::RecordedBackend>(std::move(real));
    backend_ = recorded.get();
    context_.begin_frame(input_);
    app_ = std::make_unique<ui::UiApp>(ui::create_ui_app(std::move(settings), context_, std::move(recorded)));
  }

  // Waits for the backend's jobs, then drops the state and its backend.
  void stop() {
    if (!app_) return;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (backend::test::background_work_running(*backend_->real().shared)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backend's jobs did not end";
      frame();
      std::this_thread::sleep_for(5ms);
    }
    app_.reset();
    backend_ = nullptr;
  }

  // Frames on every wake-up until `done` holds.
  bool frames_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      const std::uint64_t seen = wakes_->count();
      frame();
      if (done()) return true;
      if (!wakes_->wait_past(seen, std::min(deadline, std::chrono::steady_clock::now() + 50ms)) &&
          std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
    }
  }
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  bool shows(std::string_view label) const { return widget(label).has_value(); }
  void click_on(std::string_view label) { click(centre_of(rect_of(label))); }

  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
  ui::FrameContext context_;
  ui::FrameInput input_{
      .time = 1, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 800, 600}};
  ui::test::RecordingPlatform platform_;
  qo::testing::RecordedBackend* backend_ = nullptr;
  std::shared_ptr<qo::testing::WakeCounter> wakes_ = std::make_shared<qo::testing::WakeCounter>();
  std::unique_ptr<ui::UiApp> app_;
};

class DialogsEndToEndThreads : public DialogsOverTheBackend {
 protected:
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable);
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    native::test::serve_builtin_repository(site_, *signer_, kNow);
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
  }
  void TearDown() override {
    stop();
    backend::set_update_check_fetcher({});
  }

  std::unique_ptr<backend::NativeBackend> channel_backend() {
    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    real->own_layout = backend::probe_self_update_support();
    return real;
  }

  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
};

TEST_F(DialogsEndToEndThreads, TheLaunchersOfferOpensTheDialogLaterSendsNothingUpdateAndRestartUpdates) {
  const ui::test::InterfaceLanguage language("en");
  // This copy is an AppImage; the update stops before its installer.
  const fs::path appimage = home_.path() / "Launcher.AppImage";
  qo::testing::write_file(appimage, "the running launcher");
  env_.set("APPIMAGE", appimage.string()).set("QOLAUNCHER_INSTALL_DRY_RUN", "1");
  native::test::ChannelRelease launcher{
      "qolauncher", "linux-x64", {{"files/qolauncher-0.6.0-x86_64.AppImage", std::string(40'000, 'l')}}, {}, true};
  launcher.upstream_version = "0.6.0";
  launcher.revision = 1;  // 0.6.1, newer than the build's 0.5.3
  channel_.add(launcher);
  channel_.publish_catalog({"qolauncher"});
  channel_.publish(*signer_);

  ui::Settings settings = ui::test::test_settings();
  settings.auto_update = false;
  start(channel_backend(), std::move(settings));
  ASSERT_TRUE(app_->can_self_update) << "the AppImage copy replaces itself";

  ASSERT_TRUE(frames_until([&] { return app_->modal.has_value(); })) << "the offer opens the dialog";
  ASSERT_TRUE(std::holds_alternative<ui::modal::LauncherUpdate>(*app_->modal));
  settle();
  // The channel's tag, without the launcher's tag prefix.
  EXPECT_TRUE(shows(ui::fill_placeholders(
      ui::translate("Qorvel Launcher {version} is available."),
      {{"version",
        ui::format_release_version(*core::active_brand_profile().launcher_product, *app_->launcher_offer)}})))
      << app_->launcher_offer->tag;
  ASSERT_TRUE(shows("Update and restart"));
  (void)backend_->take_lines();

  click_on("Later");
  EXPECT_FALSE(app_->modal.has_value());
  for (const std::string& line : backend_->take_lines()) EXPECT_NE(line, "UpdateLauncher") << "Later sends nothing";
  ASSERT_TRUE(app_->launcher_offer.has_value()) << "the strip keeps the offer";

  // The dialog again, as the offer made it.
  app_->modal = ui::modal::LauncherUpdate{*app_->launcher_offer};
  settle();
  click_on("Update and restart");
  EXPECT_FALSE(app_->modal.has_value());
  const std::vector<std::string> lines = backend_->take_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "UpdateLauncher"), 1);
  // The dry run downloads and verifies, replaces nothing and says so.
  ASSERT_TRUE(frames_until([&] {
    return std::ranges::any_of(app_->notices, [](const ui::Notice& n) { return n.message.starts_with("Dry run"); });
  }));
  EXPECT_EQ(qo::testing::read_file(appimage), "the running launcher");
}

// Plain mode (the profile's publishable flag clear), where the backend
// reads the stored "feed.json" at start; no check runs.
class FeedAlertsEndToEndThreads : public DialogsOverTheBackend {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::install_brand_profile(ui::test::small_profile(false)))
        << "an earlier case of this process installed another brand profile; each case runs in its own process";
    ASSERT_FALSE(core::active_brand_profile().publishable);
    // Nothing answers there: a check that ran anyway would fail at once.
    env_.set("QOLAUNCHER_FEED", "http://127.0.0.1:9");
    const std::string feed =
        R"({"release_info":{"last_fetched":"2026-01-01T00:00:00Z","apps":{}},)"
        R"("important_notices":{"announcements":[],"alerts":[)"
        R"({"title":"Channel maintenance","body":"Downloads pause tonight.","created_at":"2026-01-01T00:00:00Z"},)"
        R"({"title":"Security fix","body":"Update Qorvel Studio.","maybe_web_link":"https://example.com/fix",)"
        R"("created_at":"2026-01-02T00:00:00Z"}]}})";
    fs::create_directories(home_.cache_home() / "qolauncher");
    qo::testing::write_file(home_.cache_home() / "qolauncher" / "feed.json", feed);
  }

  // The backend as the launcher makes it at start: it reads the stored feed.
  void start_launcher(ui::Settings settings) {
    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    settings.check_every = ui::CheckEvery::Never;
    start(std::move(real), std::move(settings));
    backend::load_cached_release_feed(backend_->real());
  }
};

TEST_F(FeedAlertsEndToEndThreads, AnAlertClosesOnlyOnOkAndStaysAcknowledgedAfterARestart) {
  const ui::test::InterfaceLanguage language("en");
  start_launcher(ui::test::test_settings());
  ASSERT_TRUE(frames_until([&] { return app_->feed_notices_extra.size() == 2; }));
  settle();
  ASSERT_TRUE(shows("Channel maintenance"));
  EXPECT_TRUE(ui::any_dialog_open(*app_, context_));

  // Neither Escape nor the backdrop closes it.
  press(ImGuiKey_Escape);
  click({5, 5});
  frame();
  EXPECT_TRUE(shows("Channel maintenance"));
  EXPECT_TRUE(app_->settings.dismissed_notices.empty());

  click_on("OK");
  settle();
  EXPECT_FALSE(shows("Channel maintenance"));
  ASSERT_TRUE(shows("Security fix")) << "the next alert follows";
  EXPECT_TRUE(shows("Open link"));
  click_on("OK");
  settle();
  EXPECT_FALSE(shows("Security fix"));
  EXPECT_EQ(app_->settings.dismissed_notices.size(), 2u);
  EXPECT_FALSE(ui::any_dialog_open(*app_, context_));

  // The launcher saves its settings; the next run reads them back.
  const std::optional<fs::path> path = settings_file_path();
  ASSERT_TRUE(path.has_value());
  save_settings_file(*path, app_->settings);
  stop();
  std::optional<ui::Settings> stored = load_settings_before_window(*path);
  ASSERT_TRUE(stored.has_value());
  start_launcher(std::move(*stored));
  ASSERT_TRUE(frames_until([&] { return app_->feed_notices_extra.size() == 2; }));
  settle();
  EXPECT_FALSE(shows("Channel maintenance"));
  EXPECT_FALSE(shows("Security fix"));
  EXPECT_FALSE(shows("OK"));
  EXPECT_FALSE(ui::any_dialog_open(*app_, context_));
}

}  // namespace
}  // namespace qo::launcher

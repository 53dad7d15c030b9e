// The window's state over the real backend: the maker's repository and a
// download channel signed with the build's key on a loopback HTTPS site, a
// private home, every job on its own thread, and the frames driven by the
// backend's wake-ups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/update_check.h"
#include "qorvel-machine/profile.h"
#include "testing/channel_documents.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/wake_counter.h"
#include "testing/test_signer.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/state/notices.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

namespace backend = native::backend;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'770'000'000;

class UiEndToEndThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable);
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    serve_repository();
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
  }
  void TearDown() override {
    // The backend's job threads are detached and read the environment and
    // the home folder, which the fixture puts back and removes: wait for
    // them to end first.
    if (app_) {
      frames_until([&] {
        return backend_->real().shared->job_controls.with([](const auto& controls) { return controls.empty(); });
      });
      // A scan or a look for open apps is no job of its own and may end
      // without an event.
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      while (backend::test::background_work_running(*backend_->real().shared)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backend's work did not end";
        std::this_thread::sleep_for(5ms);
      }
    }
    app_.reset();  // the backend goes with the state
    backend::set_update_check_fetcher({});
  }

  // The maker's repository: the built-in catalogue, every product listed and
  // served by the channel.
  void serve_repository() { native::test::serve_builtin_repository(site_, *signer_, kNow); }

  void add_release(std::string product, std::string upstream, int revision, std::size_t size, bool manifest = true) {
    native::test::ChannelRelease release{
        product,
        "linux-x64",
        {{"files/" + product + "-" + upstream + "-x86_64.AppImage", std::string(size, 'x')}},
        {},
        manifest};
    release.upstream_version = std::move(upstream);
    release.revision = revision;
    channel_.add(release);
    listed_.push_back(std::move(product));
  }

  // The state over the backend, with Qorvel Studio installed at 2.0.0.
  void start() {
    channel_.publish_catalog(listed_);
    channel_.publish(*signer_);
    const fs::path program = home_.path() / "Applications" / "qostudio.AppImage";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    native::install::Manifest installed;
    installed["qostudio"] =
        native::install::Record{"2.0.0", core::PackageKind::AppImage, program, kNow - 3600, {program}, false};

    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    real->shared = std::make_shared<backend::BackendShared>(
        qo::testing::WakeCounter::waker(wakes_),
        std::move(installed), native::ApiBackoff{});
    auto recorded = std::make_unique<qo::testing::RecordedBackend>(std::move(real));
    backend_ = recorded.get();
    Settings settings = test::test_settings();
    app_ = std::make_unique<UiApp>(create_ui_app(std::move(settings), context_, std::move(recorded)));
  }

  void frame() {
    input_.time += 0.1;
    context_.begin_frame(input_);
    update_ui_state(*app_, context_, platform_);
  }

  // Frames on every wake-up until `done` holds.
  template <class Done>
  void frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      const std::uint64_t seen = wakes_->count();
      frame();
      if (done()) return;
      if (!wakes_->wait_past(seen, deadline)) {
        FAIL() << "the awaited state never came";
      }
    }
  }

  testing::TempHome home_;
  testing::ScopedEnv env_;
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<testing::TestSigner> signer_ = testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  std::vector<std::string> listed_;

  FrameContext context_;
  FrameInput input_{
      .time = 1, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 1120, 760}};
  test::RecordingPlatform platform_;
  qo::testing::RecordedBackend* backend_ = nullptr;
  // Shared with the backend: a job thread may still wake it after the test.
  std::shared_ptr<qo::testing::WakeCounter> wakes_ = std::make_shared<qo::testing::WakeCounter>();
  std::unique_ptr<UiApp> app_;
};

TEST_F(UiEndToEndThreads, TheFirstFramesCheckOnceAndTheEventsFillTheRows) {
  add_release("qostudio", "2.1.0", 1, 48'300'000);
  add_release("qoforge", "1.2.3", 7, 4000, false);  // its manifest is missing: the channel blocks the build
  start();

  frame();
  EXPECT_THAT(backend_->take_lines(), ElementsAre("SetRepositories 1", "ApplySettings 0", "EnableAutomaticUpdates true",
                                                  "CheckForUpdates timed"));
  frames_until([&] { return app_->checked_once; });
  // What the check and the frames after it sent: no second check.
  for (const std::string& line : backend_->take_lines()) EXPECT_FALSE(line.starts_with("CheckForUpdates")) << line;

  const ProductRow* studio = find_row(*app_, "qostudio");
  ASSERT_NE(studio, nullptr);
  ASSERT_TRUE(studio->latest && studio->latest->release());
  EXPECT_TRUE(studio->local_state_known);
  // The channel names every release with its revision, and the catalogue
  // shows what follows the product's name.
  EXPECT_EQ(studio->latest->release()->name, "Qorvel Studio 2.1.0 r1");
  EXPECT_EQ(describe_installed_version(*studio), "2.1.0 r1 · 48.3 MB · Installed 2.0.0");
  EXPECT_EQ(product_status(*studio, app_->platform_os, app_->platform_arch, true),
            core::ProductStatus::UpdateAvailable);
  EXPECT_EQ(collect_updatable_ids(*app_), std::vector<std::string>{"qostudio"});
  EXPECT_THAT(platform_.notifications, ElementsAre(std::pair<std::string, std::string>(
                                           "Qorvel Studio 2.1.0 r1 is available", "Open Qorvel Launcher to update.")));
  EXPECT_EQ(app_->settings.qorvel.repositories[0].status, feed::RepositoryStatus::Ok);

  const ProductRow* forge = find_row(*app_, "qoforge");
  ASSERT_NE(forge, nullptr);
  ASSERT_TRUE(forge->channel_answer.has_value());
  EXPECT_TRUE(is_build_blocked(*forge));
  EXPECT_EQ(describe_availability(*forge, translate("Available to install")), "Build blocked");
  send_backend_command(*app_, backend::command::InstallOrUpdate{"qoforge"});
  EXPECT_TRUE(backend_->take_lines().empty()) << "a blocked build's install never reaches the backend";

  // The computer's report comes with a scan of the local state, which this
  // backend record, made without its start-up scan, only runs when asked.
  EXPECT_FALSE(app_->machine_report.has_value());
  send_backend_command(*app_, backend::command::ScanLocalState{});
  frames_until([&] { return app_->machine_report.has_value(); });
  ASSERT_TRUE(app_->machine_report.has_value());
  EXPECT_EQ(app_->machine_report->os, machine::OsFamily::Linux);
}

TEST_F(UiEndToEndThreads, AnArabicWindowShowsAnInstallsOutcomeThroughTheCataloguesTemplate) {
  add_release("qoforge", "1.2.3", 7, 4000);  // the channel's version 1.2.307
  start();
  frames_until([&] { return app_->checked_once; });
  const ProductRow* forge = find_row(*app_, "qoforge");
  ASSERT_NE(forge, nullptr);
  ASSERT_TRUE(forge->latest && forge->latest->release());
  ASSERT_FALSE(forge->installed) << "an install, not an update";

  struct EnglishAfterwards {
    UiApp& app;
    ~EnglishAfterwards() {
      app.settings.language = "en";
      set_current_language(LANGUAGES[0]);
    }
  } english{*app_};
  app_->settings.language = "ar";
  // The start-up's own work may hold the operation lock for a moment, and an
  // install meanwhile is refused as busy: that is the design, so it is tried
  // again.
  const auto busy = [&] {
    return app_->notices.size() == 1 && app_->notices[0].is_error &&
           app_->notices[0].message.starts_with("Another Qorvel app operation is active");
  };
  for (int attempt = 0;; ++attempt) {
    send_backend_command(*app_, backend::command::InstallOrUpdate{"qoforge"});
    frames_until([&] { return !app_->notices.empty() && !find_row(*app_, "qoforge")->progress; });
    if (!busy() || attempt == 20) break;
    app_->notices.clear();
  }
  EXPECT_EQ(current_language().code, "ar");

  // The backend writes 1.2.307; the notice spells it as the card does.
  const std::string written = "Qorvel Forge installed: 1.2.3 r7";
  const std::string arabic = fill_placeholders(
      find_language("ar")->parsed_catalog().messages.at("{name} installed: {version}"),
      {{"name", "Qorvel Forge"}, {"version", "1.2.3 r7"}});
  std::vector<std::string> messages;
  for (const Notice& notice : app_->notices) messages.push_back(notice.message);
  ASSERT_THAT(messages, ElementsAre(written));
  EXPECT_FALSE(app_->notices[0].is_error);
  EXPECT_EQ(notice_text(app_->notices[0]), arabic);
  EXPECT_NE(arabic, written);
  EXPECT_TRUE(find_row(*app_, "qoforge")->installed);
}

}  // namespace
}  // namespace qo::ui

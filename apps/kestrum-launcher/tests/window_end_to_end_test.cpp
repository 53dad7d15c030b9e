// The window's state and the tray together over the real backend: a signed
// download channel on a loopback HTTPS site, a private home with one
// AppImage installed, the tray on a private session bus read and clicked
// through gdbus as a tray host does, and the tray-only passes driven by the
// wake-ups of the backend and of the tray.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_state.h"
#include "apps/kestrum-launcher/tests/launcher_app_support.h"
#include "apps/kestrum-launcher/tray_service.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/update_check.h"
#include "testing/channel_documents.h"
#include "testing/fake_tray_watcher.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"
#include "core/qo_version.h"
#include "ui/i18n/formatting.h"
#include "ui/state/command_bridge.h"
#include "ui/state/navigation.h"
#include "ui/state/notices.h"
#include "ui/state/product_status.h"
#include "ui/state/status_bar_texts.h"
#include "ui/state/updates_strip.h"

namespace qo::launcher {
namespace {

namespace backend = native::backend;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr std::string_view kProduct = "qostudio";
constexpr auto kWaitLimit = 60s;

// "HH:MM" of `unix_seconds` in UTC, worked out here rather than by the
// window's own formatter.
std::string utc_hours_and_minutes(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &parts);
  return text;
}

class WindowEndToEndThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable)
        << "an earlier case of this process installed another brand profile; each case runs in its own process";
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    env_.set("TZ", "UTC");
    serve_repository();
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
  }

  void TearDown() override {
    // The backend's job threads are detached and read the environment and
    // the home folder, which the fixture puts back and removes: wait for
    // them to end first.
    if (native_ != nullptr) {
      const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
      while (native::backend::test::background_work_running(*native_->shared)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backend's jobs did not end";
        pass();
        (void)wake_.wake_receiver.receive_until(std::chrono::steady_clock::now() + 20ms);
      }
    }
    state_.tray.reset();   // before the bus goes
    state_.ui_app.reset();  // the backend goes with the state
    backend::set_update_check_fetcher({});
  }

  // The maker's repository: the built-in catalogue, every product served by
  // the channel.
  void serve_repository() { native::test::serve_builtin_repository(site_, *signer_, kNow); }

  // Publishes the studio's release (replacing the earlier one) and signs the index.
  void publish_studio(std::string upstream, int revision) {
    native::test::ChannelRelease release{
        std::string(kProduct),
        "linux-x64",
        {{"files/qostudio-" + upstream + "-x86_64.AppImage", std::string(64'000, 's')}},
        {},
        true};
    release.upstream_version = std::move(upstream);
    release.revision = revision;
    channel_.add(release);
    channel_.publish_catalog({std::string(kProduct)});
    channel_.publish(*signer_);
  }

  // The launcher over the backend with the studio installed from the
  // channel's 1.0.0 r1 (its own version 1.0.1: the patch times 100 plus the
  // revision), and its tray.
  void start() {
    const fs::path program = home_.path() / "Applications" / "qostudio.AppImage";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    native::install::Manifest installed;
    installed[std::string(kProduct)] =
        native::install::Record{"1.0.1", core::PackageKind::AppImage, program, kNow - 3600, {program}, false};

    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    // The backend wakes the main thread as the launcher's does.
    real->shared = std::make_shared<backend::BackendShared>([cell = wake_.cell] { wake_window(*cell); },
                                                            std::move(installed), native::ApiBackoff{});
    native_ = real.get();

    ui::Settings settings = ui::default_settings();
    settings.language = "en";
    settings.preferred_kinds = {};
    // A notification would go out on a detached thread that outlives the bus.
    settings.notify = false;
    auto headless = std::make_unique<WindowUi>(std::move(settings), std::move(real));
    ui_ = headless.get();
    state_.ui_app = std::move(headless);
    state_.tray_cell = wake_.cell;

    build_tray(state_, std::nullopt, wake_.cell);
    ASSERT_TRUE(state_.tray.has_value()) << "the tray must register with the stand-in watcher";
  }

  // One tray-only pass: the frame logic, the tray's commands and its menu.
  void pass() {
    ASSERT_TRUE(context_->begin_pass(RawInput{}));
    const std::vector<WindowAction> actions = sync_tray(state_, *context_);
    context_->end_pass();
    EXPECT_TRUE(actions.empty()) << "nothing here asks to show, hide or quit the window";
  }

  // Passes on every wake-up until `done` holds after one. A few conditions
  // (the backend's own flags) change without a wake-up, so the wait is cut
  // into short slices.
  bool passes_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      pass();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      (void)wake_.wake_receiver.receive_until(std::chrono::steady_clock::now() + 50ms);
    }
  }

  // Asks for a check as the user does and passes until `done` holds once the
  // window has taken in a check's end. A check that runs already (the
  // start-up one, or its last phase) turns the request away; it is asked
  // again once none runs.
  bool check_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    bool asked = false;
    for (;;) {
      // Read before the pass: a check that ended had sent all its events,
      // and the pass applies them.
      const bool backend_idle = !native_->shared->check_running.load();
      pass();
      const bool window_idle = backend_idle && !app().check_running;
      if (asked && window_idle && done()) return true;
      if (window_idle) {
        ui_->check_now();
        asked = true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      (void)wake_.wake_receiver.receive_until(std::chrono::steady_clock::now() + 50ms);
    }
  }

  ui::UiApp& app() { return ui_->app(); }
  // For a failure's message: where the check stands and what was logged.
  std::string dump() {
    std::string out = fmt::format("\nchecked_once {}, check_running {}\n", app().checked_once, app().check_running);
    for (const auto& line : logs_.lines())
      if (line.level >= log::Level::Info) out += line.target + " " + line.message + "\n";
    return out;
  }

  const ui::ProductRow& studio() {
    const ui::ProductRow* row = ui::find_row(app(), kProduct);
    EXPECT_NE(row, nullptr);
    return *row;
  }

  std::optional<std::string> installed_version() {
    const ui::ProductRow& row = studio();
    if (!row.installed || !row.installed->version) return std::nullopt;
    return core::to_string(*row.installed->version);
  }

  std::optional<std::string> latest_version() {
    const ui::ProductRow& row = studio();
    if (!row.latest || row.latest->release() == nullptr) return std::nullopt;
    return core::version_text(*row.latest->release());
  }

  std::uint32_t updates_count() {
    for (const ui::NavigationEntry& entry : ui::navigation_entries(app()))
      if (entry.id == "updates") return entry.count;
    ADD_FAILURE() << "no Updates entry";
    return 0;
  }

  // The strip's line and the status bar's check text as they stand, and
  // the time of day of the stored last check they are expected to name.
  std::string strip_text() {
    const std::optional<ui::StripMessage> message = ui::updates_strip_message(app());
    return message ? message->text : "(no message)";
  }
  std::string status_text() { return ui::status_check_text(app(), native_->now_unix()); }
  std::string last_check_time() {
    EXPECT_TRUE(app().settings.last_check.has_value()) << "a finished check is stored";
    return utc_hours_and_minutes(app().settings.last_check.value_or(0));
  }

  const std::string& tray_bus_name() const { return state_.tray->icon->bus_name(); }

  // The exported menu once it satisfies `done`; the tray's loop thread
  // applies a new menu after the pass that built it.
  std::vector<test::ShownEntry> menu_when(const std::function<bool(const std::vector<test::ShownEntry>&)>& done) {
    std::vector<test::ShownEntry> menu;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      menu = test::shown_menu(tray_bus_name());
      if (done(menu) || std::chrono::steady_clock::now() >= deadline) return menu;
      std::this_thread::sleep_for(10ms);
    }
  }

  static bool has_label(const std::vector<test::ShownEntry>& menu, const std::string& label) {
    return test::find_entry(menu, label) != nullptr;
  }

  static std::vector<std::string> update_entries(const std::vector<test::ShownEntry>& menu) {
    std::vector<std::string> out;
    for (const test::ShownEntry& entry : menu)
      if (entry.label.starts_with("Update to ")) out.push_back(entry.label);
    return out;
  }

  // A host's click on a menu entry.
  void click(int id) {
    const std::string answer = test::gdbus_call(tray_bus_name(), TrayService::kMenuPath, "com.canonical.dbusmenu.Event",
                                                {std::to_string(id), "clicked", "<0>", "0"});
    EXPECT_EQ(answer, "()\n");
  }

  // Clicks the menu entry `label` as a host does and passes until the studio
  // is installed at `version`. The backend may answer that the app is busy
  // (a job of its own still holds it); the click is then repeated. Returns
  // the number of clicks, 0 when the update never came.
  int update_from_tray(const std::string& label, const std::string& version) {
    for (int clicks = 1; clicks <= 3; ++clicks) {
      const std::vector<test::ShownEntry> menu = menu_when([&](const auto& m) { return has_label(m, label); });
      const test::ShownEntry* entry = test::find_entry(menu, label);
      if (entry == nullptr || !entry->enabled) return 0;
      app().notices.clear();  // only this click's answers are read
      click(entry->id);
      bool busy = false;
      const bool ended = passes_until([&] {
        for (const ui::Notice& notice : app().notices)
          busy = busy || notice.message.find(" is busy; try again shortly") != std::string::npos;
        return busy || (installed_version() == version && !studio().progress);
      });
      if (!ended) return 0;
      if (!busy) return clicks;
    }
    return 0;
  }

  std::vector<std::string> tray_state_lines() const {
    std::vector<std::string> out;
    for (const auto& line : logs_.lines())
      if (line.target == "kestrum_launcher_ui::qo_shell::tray_state") out.push_back(line.message);
    return out;
  }

  testing::TempHome home_;
  testing::ScopedEnv env_;
  testing::LogCapture logs_;
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<testing::TestSigner> signer_ = testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};

  // The bus and the host's watcher outlive the tray; the cell outlives the
  // backend's detached threads through their copies.
  qo::testing::SessionBus bus_;
  qo::testing::FakeTrayWatcher watcher_;
  WakeChannel wake_ = new_ui_context_cell();
  std::shared_ptr<DrawingContext> context_ = [] {
    auto [sender, receiver] = make_channel<DrawingContext::Delay>();
    return DrawingContext::create_headless(std::move(sender));
  }();
  LauncherState state_;
  WindowUi* ui_ = nullptr;
  backend::NativeBackend* native_ = nullptr;
};

TEST_F(WindowEndToEndThreads, AnUpdateFoundByACheckIsInstalledFromTheTray) {
  publish_studio("1.0.0", 1);
  start();

  // The start-up check: the installed build is the published one.
  ASSERT_TRUE(passes_until([&] { return app().checked_once && !app().check_running; }))
      << "the start-up check never ended" << dump();
  ASSERT_EQ(latest_version(), "1.0.1") << dump();
  EXPECT_EQ(installed_version(), "1.0.1");
  EXPECT_EQ(ui::product_status(studio(), app().platform_os, app().platform_arch, true), core::ProductStatus::UpToDate);
  EXPECT_TRUE(ui::collect_updatable_ids(app()).empty());
  EXPECT_EQ(updates_count(), 0U);
  EXPECT_EQ(strip_text(), "Everything is up to date · checked " + last_check_time());
  EXPECT_EQ(status_text(), "Last check " + last_check_time());
  auto menu = menu_when([](const auto& m) { return has_label(m, "Update all (0)"); });
  EXPECT_TRUE(has_label(menu, "Update all (0)"));
  EXPECT_TRUE(update_entries(menu).empty());
  EXPECT_TRUE(has_label(menu, "Qorvel Studio 1.0.0 r1")) << "the app's submenu names the installed release";

  // The user keeps this app's updates in hand, so the backend's automatic
  // pass leaves the new release to the tray.
  ui::send_backend_command(app(), backend::command::SetAutomaticUpdate{std::string(kProduct), false});
  ASSERT_TRUE(passes_until([&] {
    const auto& choices = app().settings.qorvel.auto_update_apps;
    const auto found = choices.find(std::string(kProduct));
    return found != choices.end() && !found->second;
  })) << "the automatic-update choice was never confirmed";

  // 1.1.0 r1 comes out and a check finds it.
  publish_studio("1.1.0", 1);
  ASSERT_TRUE(check_until([&] { return latest_version() != "1.0.1"; })) << "no check saw the new release" << dump();
  const core::Release* release = studio().latest->release();
  ASSERT_NE(release, nullptr);
  ASSERT_NE(studio().product, nullptr);
  EXPECT_EQ(ui::format_release_version(*studio().product, *release), "1.1.0 r1");
  EXPECT_EQ(latest_version(), "1.1.1");
  EXPECT_EQ(installed_version(), "1.0.1");
  EXPECT_EQ(ui::collect_updatable_ids(app()), std::vector<std::string>{std::string(kProduct)});
  EXPECT_EQ(updates_count(), 1U);
  const std::optional<ui::StripMessage> offer = ui::updates_strip_message(app());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->text, "1 update available");
  EXPECT_EQ(offer->button, ui::StripMessage::Button::UpdateAll);
  EXPECT_EQ(status_text(), "Last check " + last_check_time());

  menu = menu_when([](const auto& m) { return has_label(m, "Update to 1.1.0 r1"); });
  ASSERT_EQ(update_entries(menu), std::vector<std::string>{"Update to 1.1.0 r1"});
  const test::ShownEntry* update = test::find_entry(menu, "Update to 1.1.0 r1");
  EXPECT_TRUE(update->enabled);
  EXPECT_TRUE(has_label(menu, "Update all (1)"));

  // The host's click goes through the tray's thread to the frame, which
  // hands it to the backend; the install runs for real.
  const std::string version_before_click = *latest_version();
  const int clicks = update_from_tray("Update to 1.1.0 r1", version_before_click);
  ASSERT_GT(clicks, 0) << "the update from the tray never finished; installed: "
                       << installed_version().value_or("none") << dump();
  const std::vector<std::string> lines = tray_state_lines();
  EXPECT_EQ(std::ranges::count(lines, "tray: update qostudio"), clicks) << "one update per click" << dump();
  for (const auto& line : logs_.lines()) EXPECT_FALSE(line.message.starts_with("auto-update:")) << line.message;
  EXPECT_EQ(ui::product_status(studio(), app().platform_os, app().platform_arch, true), core::ProductStatus::UpToDate);
  EXPECT_TRUE(ui::collect_updatable_ids(app()).empty());
  EXPECT_EQ(updates_count(), 0U);
  EXPECT_EQ(strip_text(), "Everything is up to date · checked " + last_check_time());
  EXPECT_EQ(status_text(), "Last check " + last_check_time());

  menu = menu_when([](const auto& m) { return has_label(m, "Update all (0)"); });
  EXPECT_TRUE(has_label(menu, "Update all (0)"));
  EXPECT_TRUE(update_entries(menu).empty()) << "nothing left to update";
  EXPECT_TRUE(has_label(menu, "Qorvel Studio 1.1.0 r1")) << "the app's submenu names the installed release";
}

}  // namespace
}  // namespace qo::launcher

// The catalogue as the window draws it, in whole headless frames of
// `draw_window`: over the real backend (a loopback HTTPS channel signed with
// the build's key, a private home with the records an earlier run left, every
// job on its own thread), and over profiles of the test's own for the classic
// design, icons that never decode, names too long for a tile and what an idle
// window asks of the window around it. What shows is read from the widget log
// and clicked as a hand clicks it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/catalog.h"
#include "native/backend/event_queue.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/native_backend.h"
#include "native/backend/self_update_records.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/backend/update_check.h"
#include "native/backend/update_policy.h"
#include "testing/channel_documents.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"
#include "testing/wake_counter.h"
#include "ui/app.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/images/cache.h"
#include "ui/state/catalogue_layout.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/state/launcher_update_texts.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/app_tile.h"
#include "ui/images/tests/image_fixtures.h"
#include "ui/shell/tests/shell_frames.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

namespace backend = native::backend;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ui::testing::centre_of;
using ui::testing::Pointer;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr Rect kScreen{{0, 0}, {1280, 900}};
// Far longer than the slowest sanitized build needs, and inside ctest's limit.
constexpr auto kPatience = 50s;

// What the window is drawn from.
struct Window {
  UiApp* app = nullptr;
  FrameContext* frame = nullptr;
  FrameInput* input = nullptr;
  PlatformServices* platform = nullptr;
};

// Whole frames of the window: the per-frame logic, then `draw_window` over
// the screen; both clocks, the state's and ImGui's, move by `step` a frame.
class WindowFrames : protected ui::testing::KeyedFrames {
 protected:
  explicit WindowFrames(double step) : KeyedFrames([this](UiContext& context) { draw(context); }) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kScreen.width(), kScreen.height());
    io.DeltaTime = static_cast<float>(step);
    step_ = step;
  }

  void show(const Window& window) { window_ = window; }

  // What the shell carries out after the last frame: the widgets' requests
  // and the state's together.
  std::optional<double> repaint_after() {
    FrameRequests all = frames().requests();
    all.append(window_.frame->requests());
    return all.repaint_after();
  }

  bool shows(std::string_view label, std::optional<WidgetKind> kind = std::nullopt) const {
    return widget(label, kind).has_value();
  }
  void click_on(std::string_view label, std::optional<WidgetKind> kind = std::nullopt) {
    const auto found = widget(label, kind);
    ASSERT_TRUE(found) << label;
    click(centre_of(found->rect));
  }
  std::vector<WidgetRecord> records(WidgetKind kind) {
    std::vector<WidgetRecord> out;
    for (const WidgetRecord& r : frames().widget_log().records()) {
      if (r.info.kind == kind) out.push_back(r);
    }
    return out;
  }
  // The labels of the last frame's buttons that end with " details", in
  // the order drawn: one for each tile or list row of a product with a note.
  std::vector<std::string> details_buttons() {
    std::vector<std::string> out;
    for (const WidgetRecord& r : records(WidgetKind::Button)) {
      if (r.info.label.ends_with(" details")) out.push_back(r.info.label);
    }
    return out;
  }
  void settle(int frames = 3) {
    for (int i = 0; i < frames; ++i) frame();
  }

 private:
  void draw(UiContext& context) {
    if (window_.app == nullptr) return;
    window_.input->time += step_;
    window_.frame->begin_frame(*window_.input);
    update_ui_state(*window_.app, *window_.frame, *window_.platform);
    // The rig's own window takes no pointer: nothing lies around the window.
    ImGui::GetCurrentWindow()->Flags |= ImGuiWindowFlags_NoMouseInputs;
    draw_window(*window_.app, *window_.frame, context, *window_.platform, kScreen);
  }

  Window window_;
  double step_ = 0.1;
};

std::string details_of(std::string_view name) { return fmt::format("{} details", name); }

// ---- Over the real backend ----

// Products the channel brings in beside the maker's repository, with names
// the channel gives them ("qoapp007" shows as "Qorvel App007").
std::string channel_product(int n) { return fmt::format("qoapp{:03}", n); }

class CatalogueEndToEndThreads : public ::testing::Test, protected WindowFrames {
 protected:
  CatalogueEndToEndThreads() : WindowFrames(0.1) {}

  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable);
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    native::test::serve_builtin_repository(site_, *signer_, kNow);
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
    // Every byte report reaches the window: a clock a second on at each look.
    backend::set_progress_clock([ticks = std::make_shared<std::atomic<int>>(0)] {
      return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks->fetch_add(1) + 1);
    });
  }

  void TearDown() override {
    if (stall_) stall_->release();
    if (app_) {
      // The job threads read the home and the site, which go with the fixture.
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (backend::test::background_work_running(*real_->shared)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backend's jobs did not end";
        frame();
        std::this_thread::sleep_for(5ms);
      }
    }
    stall_.reset();
    show({});
    app_.reset();
    backend::set_update_check_fetcher({});
    backend::set_progress_clock({});
  }

  // A small AppImage release of `product`, listed in the channel's catalogue.
  void add_release(const std::string& product, const std::string& version, int revision, std::size_t size = 2048) {
    native::test::ChannelRelease release{
        product,
        "linux-x64",
        {{"files/" + product + "-" + version + "-x86_64.AppImage", std::string(size, 'x')}},
        {},
        true};
    release.upstream_version = version;
    release.revision = revision;
    channel_.add(release);
    listed_.push_back(product);
  }
  // The launcher at a version older than this build (no offer), every app
  // of the maker's repository, and `extra` products only the channel names.
  void add_catalogue(int extra) {
    add_release(std::string(core::BUILTIN_BRAND_PROFILE.launcher_id), "0.1.0", 1);
    for (const core::RepositoryProduct& p : core::load_builtin_catalogue()) {
      if (p.id != core::BUILTIN_BRAND_PROFILE.launcher_id) add_release(p.id, "1.2.3", 7);
    }
    for (int n = 1; n <= extra; ++n) add_release(channel_product(n), "1.2.3", 7);
  }
  void publish() {
    channel_.publish_catalog(listed_);
    channel_.publish(*signer_);
  }

  // What an earlier run left: `ids` installed at 1.0.0 as AppImages, with
  // their records in "installed.json" and automatic updates refused for
  // each in "update-policy.json".
  void leave_installed(const std::vector<std::string>& ids) {
    std::string apps;
    std::string consents;
    for (const std::string& id : ids) {
      const fs::path program = home_.path() / "Applications" / (id + ".AppImage");
      qo::testing::write_file(program, "#!/bin/sh\n");
      if (!apps.empty()) apps += ",";
      apps += fmt::format(
          R"("{}":{{"version":"1.0.0","kind":"AppImage","path":"{}","installed_at":{},"files":["{}"],"needs_root":false}})",
          id, program.string(), kNow - 3600, program.string());
      if (!consents.empty()) consents += ",";
      consents += fmt::format(R"("{}":false)", id);
    }
    qo::testing::write_file(data_dir() / "installed.json", fmt::format(R"({{"apps":{{{}}}}})", apps));
    qo::testing::write_file(data_dir() / "update-policy.json", fmt::format(R"({{"automatic":{{{}}}}})", consents));
  }

  fs::path data_dir() const { return home_.data_home() / "qolauncher"; }

  // The backend as the launcher makes it at start (the records of
  // "installed.json", the report of an unfinished self-update), then the
  // window's state over it. Automatic updates are off: only the test's
  // clicks start jobs.
  void start(Settings settings = test::test_settings()) {
    settings.auto_update = false;
    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = data_dir();
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    real->own_layout = backend::probe_self_update_support();
    real->shared = std::make_shared<backend::BackendShared>(
        qo::testing::WakeCounter::waker(wakes_),
        native::install::load_install_manifest(real->data_dir / "installed.json"), native::ApiBackoff{});
    backend::report_unfinished_self_update(*real);
    real_ = real.get();
    auto recorded = std::make_unique<qo::testing::RecordedBackend>(std::move(real));
    recorded_ = recorded.get();
    context_.begin_frame(input_);
    app_ = std::make_unique<UiApp>(create_ui_app(std::move(settings), context_, std::move(recorded)));
    show({app_.get(), &context_, &input_, &platform_});
  }

  // Frames on every wake-up of the backend until `done` holds.
  template <class Done>
  void wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const std::uint64_t seen = wakes_->count();
      frame();
      if (done()) return;
      if (!wakes_->wait_past(seen, deadline)) FAIL() << "the awaited state never came";
    }
  }
  bool checked() { return app_->checked_once && !app_->check_running; }
  const ProductRow& row_of(std::string_view id) {
    const ProductRow* row = find_row(*app_, id);
    EXPECT_NE(row, nullptr) << id;
    static const ProductRow none{};
    return row != nullptr ? *row : none;
  }
  bool installed_known(std::string_view id) {
    const ProductRow* row = find_row(*app_, id);
    return row != nullptr && row->local_state_known && row->installed.has_value();
  }
  std::size_t sent(std::string_view line) {
    const std::vector<std::string> lines = recorded_->take_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The names of the products in the order the catalogue shows them.
  std::vector<std::string> names_in_order(std::span<const std::size_t> positions) {
    std::vector<std::string> out;
    for (std::size_t p : positions) out.emplace_back(app_->products.at(p).product->name);
    return out;
  }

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
  std::vector<std::string> listed_;
  std::unique_ptr<backend::test::StalledDownload> stall_;

  FrameContext context_;
  FrameInput input_{
      .time = 1, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 1280, 900}};
  test::RecordingPlatform platform_;
  backend::NativeBackend* real_ = nullptr;
  qo::testing::RecordedBackend* recorded_ = nullptr;
  // Shared with the backend: a job thread may still wake it after the test.
  std::shared_ptr<qo::testing::WakeCounter> wakes_ = std::make_shared<qo::testing::WakeCounter>();
  std::unique_ptr<UiApp> app_;
};

// The channel at the catalogue's limit: 512 records, the launcher's own and
// 511 apps, 496 of them named only by the channel.
constexpr int kChannelOnly = 496;

TEST_F(CatalogueEndToEndThreads, AFullChannelShowsTheFeaturedTileTheTilesInOrderAndTheListRows) {
  const test::InterfaceLanguage language("en");
  add_catalogue(kChannelOnly);
  ASSERT_EQ(listed_.size(), core::MAX_PUBLISHED_PRODUCTS);
  publish();
  leave_installed({channel_product(2), channel_product(3)});
  start();
  wait_for([&] { return checked() && installed_known(channel_product(2)) && installed_known(channel_product(3)); });
  ASSERT_EQ(app_->products.size(), core::MAX_PUBLISHED_PRODUCTS - 1) << "every app has its row";
  EXPECT_TRUE(row_of(channel_product(kChannelOnly)).latest.has_value()) << "the last one was answered too";
  settle();

  const CatalogueList& list = frame_catalogue_list(context_, *app_);
  ASSERT_EQ(list.rows.size(), app_->products.size());
  const FeaturedSplit split = split_featured(*app_, list.rows);
  ASSERT_TRUE(split.featured.has_value());
  const std::string featured(app_->products[*split.featured].product->name);
  EXPECT_TRUE(shows("Featured", WidgetKind::Label));
  EXPECT_TRUE(shows(featured, WidgetKind::Label));

  // The featured tile, then the grid's tiles in the catalogue's order, and
  // only those in sight: the other five hundred are laid out, not drawn.
  const std::vector<std::string> drawn = details_buttons();
  ASSERT_GE(drawn.size(), 4u);
  EXPECT_LT(drawn.size(), 40u);
  std::vector<std::string> expected{details_of(featured)};
  for (const std::string& name : names_in_order(split.grid)) {
    if (expected.size() == drawn.size()) break;
    expected.push_back(details_of(name));
  }
  EXPECT_THAT(drawn, ElementsAreArray(expected));
  for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
    const std::string name(app_->products[split.grid[i]].product->name);
    EXPECT_TRUE(shows(name, WidgetKind::Label)) << "the tile shows its name: " << name;
  }

  // Scrolled to the end, the last tiles are drawn and the first are not.
  // Over the first grid tile: the notices stack over the bottom of the area.
  const ImVec2 over = centre_of(widget(drawn[1], WidgetKind::Button)->rect);
  ImGui::GetIO().MouseWheel = -10'000;
  frame({over, false});
  settle();
  const std::string last(app_->products[split.grid.back()].product->name);
  EXPECT_TRUE(shows(details_of(last), WidgetKind::Button)) << ::testing::PrintToString(details_buttons());
  EXPECT_TRUE(shows(last, WidgetKind::Label));
  EXPECT_FALSE(shows("Featured", WidgetKind::Label));
  EXPECT_FALSE(shows(drawn[1], WidgetKind::Button));
  EXPECT_LT(details_buttons().size(), 40u);

  // The list view: framed rows in the same order, no featured tile; a row
  // out of sight keeps its height and is not drawn again.
  app_->settings.view = ViewMode::Table;
  ImGui::GetIO().MouseWheel = 10'000;
  frame({over, false});
  settle();
  EXPECT_FALSE(shows("Featured", WidgetKind::Label));
  const std::vector<std::string> rows = details_buttons();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_LT(rows.size(), 40u);
  std::vector<std::string> in_order;
  for (const std::string& name : names_in_order(list.rows)) {
    if (in_order.size() == rows.size()) break;
    in_order.push_back(details_of(name));
  }
  EXPECT_THAT(rows, ElementsAreArray(in_order));
  EXPECT_TRUE(shows(featured, WidgetKind::Button)) << "a list row's name is its details button";
}

TEST_F(CatalogueEndToEndThreads, UpdateAutomaticallyRecordsTheConsentAndATileClickMarksItsProductSeen) {
  const test::InterfaceLanguage language("en");
  const std::string id = channel_product(2);
  add_catalogue(3);
  publish();
  leave_installed({id});
  // The installed list: no dwell there makes a product seen by itself.
  Settings settings = test::test_settings();
  settings.qorvel.selected_navigation = "installed";
  start(std::move(settings));
  wait_for([&] { return checked() && installed_known(id); });
  settle();
  const std::string name(row_of(id).product->name);
  ASSERT_TRUE(shows(name, WidgetKind::Label)) << "the installed app's tile";

  const auto check_box = [&] { return widget("Update automatically", WidgetKind::CheckBox); };
  ASSERT_TRUE(check_box());
  EXPECT_EQ(check_box()->info.selected, std::optional<bool>(false)) << "refused in update-policy.json";
  (void)recorded_->take_lines();
  click(centre_of(check_box()->rect));
  const auto& choices = app_->settings.qorvel.auto_update_apps;
  ASSERT_TRUE(choices.contains(id));
  EXPECT_TRUE(choices.at(id));
  EXPECT_EQ(sent("SetAutomaticUpdate " + id), 1u) << "one click, one command";
  const auto policy = backend::read_update_policy(data_dir());
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(policy->automatic, (backend::ConsentMap{{id, true}}))
      << qo::testing::read_file(data_dir() / "update-policy.json");
  // The backend's answer keeps what was clicked.
  wait_for([&] { return check_box() && check_box()->info.selected == std::optional<bool>(true); });
  EXPECT_TRUE(app_->settings.qorvel.auto_update_apps.at(id));

  // A click on the tile away from its controls: the details, then the seen mark.
  const std::string key = seen_app_key(id);
  ASSERT_FALSE(app_->settings.qorvel.seen_apps.contains(key)) << "a product only the channel names is new";
  const auto tile = widget(details_of(name), WidgetKind::Button);
  ASSERT_TRUE(tile);
  const ImVec2 margin{tile->rect.max.x - kTileMargin / 2, tile->rect.center().y};
  frame({margin, false});
  frame({margin, true});
  frame({margin, false});
  EXPECT_EQ(app_->selected_product, std::optional<std::string>(id));
  frame({margin, false});
  EXPECT_TRUE(app_->settings.qorvel.seen_apps.contains(key));
}

TEST_F(CatalogueEndToEndThreads, TheLaunchersUpdateWaitsBehindAnotherDownloadAndCancelUpdateDiscardsOnlyIt) {
  const test::InterfaceLanguage language("en");
  // This copy is an AppImage; the update stops before its installer.
  const fs::path appimage = home_.path() / "Launcher.AppImage";
  qo::testing::write_file(appimage, "the running launcher");
  env_.set("APPIMAGE", appimage.string()).set("QOLAUNCHER_INSTALL_DRY_RUN", "1");
  const std::string launcher(core::BUILTIN_BRAND_PROFILE.launcher_id);
  const std::string forge = "qoforge";
  add_release(launcher, "0.6.0", 1, 40'000);  // 0.6.1, newer than this build
  add_release(forge, "1.2.3", 7, 5 * 1'048'576);
  publish();
  start();
  ASSERT_TRUE(app_->can_self_update);
  wait_for([&] { return checked() && app_->launcher_offer.has_value() && app_->modal.has_value(); });
  settle();
  click_on("Later", WidgetKind::Button);
  ASSERT_FALSE(app_->modal.has_value());
  settle();
  ASSERT_TRUE(shows("Update and restart", WidgetKind::Button)) << "the strip keeps the offer";

  // Another app's download-only job, held at 2 MB of 5.
  stall_ =
      std::make_unique<backend::test::StalledDownload>(site_, "/files/qoforge-1.2.3-x86_64.AppImage", 2 * 1'048'576);
  send_backend_command(*app_, backend::command::DownloadOnly{forge});
  wait_for([&] {
    const auto& progress = row_of(forge).progress;
    const auto* downloading = progress ? std::get_if<native::Downloading>(&*progress) : nullptr;
    return downloading != nullptr && downloading->done > 0;
  });
  (void)recorded_->take_lines();

  click_on("Update and restart", WidgetKind::Button);
  EXPECT_EQ(sent("UpdateLauncher"), 1u);
  wait_for([&] {
    return app_->self_update_progress && std::holds_alternative<native::Waiting>(*app_->self_update_progress) &&
           shows("Cancel update", WidgetKind::Button);
  });
  EXPECT_TRUE(shows("Waiting for other installs\u2026")) << "the panel's bar says why";
  settle(5);
  ASSERT_TRUE(app_->self_update_progress);
  EXPECT_TRUE(std::holds_alternative<native::Waiting>(*app_->self_update_progress)) << "held while the other runs";
  EXPECT_FALSE(shows("Update and restart", WidgetKind::Button));

  click_on("Cancel update", WidgetKind::Button);
  const std::vector<std::string> lines = recorded_->take_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DiscardDownload " + launcher), 1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DiscardDownload " + forge), 0);
  // The backend drops the waiting request; the offer is there to take again.
  wait_for([&] { return !app_->self_update_progress && shows("Update and restart", WidgetKind::Button); });
  EXPECT_FALSE(shows("Cancel update", WidgetKind::Button));
  EXPECT_TRUE(app_->launcher_offer.has_value());
  EXPECT_TRUE(row_of(forge).progress.has_value()) << "the other app's download goes on";
  EXPECT_TRUE(real_->shared->job_controls.with([&](const auto& controls) { return controls.contains(forge); }));
  EXPECT_EQ(qo::testing::read_file(appimage), "the running launcher");
}

TEST_F(CatalogueEndToEndThreads, AnUpdateThatDidNotFinishShowsItsStripWithInstallManuallyOnce) {
  const test::InterfaceLanguage language("en");
  const fs::path record = data_dir() / "self-update-failed.txt";
  qo::testing::write_file(record, "Installer stopped\ntag=0.5.305\nsee the log\n");
  add_catalogue(0);
  publish();
  start();
  EXPECT_FALSE(fs::exists(record)) << "read once at start and removed";
  wait_for([&] { return checked() && app_->self_update_failure.has_value(); });
  settle();
  const std::string title = self_update_failure_title(*app_->self_update_failure);
  EXPECT_TRUE(shows(title, WidgetKind::Label)) << title;
  ASSERT_TRUE(shows("Install manually", WidgetKind::Button));
  ASSERT_TRUE(shows("Dismiss", WidgetKind::Button));
  // Above the catalogue: the strip comes before the view's title (the side
  // bar's entry of the same text is the one that can be selected).
  const auto heading = std::find_if(frames().widget_log().records().begin(), frames().widget_log().records().end(),
                                    [](const WidgetRecord& r) { return r.info.label == "Home" && !r.info.selected; });
  ASSERT_NE(heading, frames().widget_log().records().end());
  EXPECT_LT(widget("Install manually")->rect.max.y, heading->rect.min.y);

  (void)recorded_->take_lines();
  click_on("Dismiss", WidgetKind::Button);
  EXPECT_FALSE(app_->self_update_failure.has_value());
  EXPECT_FALSE(shows("Install manually", WidgetKind::Button));
  EXPECT_FALSE(shows(title, WidgetKind::Label));
  EXPECT_EQ(sent("InstallLauncherManually"), 0u) << "Dismiss hands nothing over";
}

// ---- Over profiles of the test's own ----

// The window over the state of a recording backend that reports local
// states; the frames move both clocks by a sixtieth of a second.
class CatalogueWindow : public ::testing::Test, protected WindowFrames {
 protected:
  CatalogueWindow() : WindowFrames(1.0 / 60) {}
  ~CatalogueWindow() override { show({}); }

  // `profile` in force for the window; with `everywhere`, for the process
  // too, as the program has it (once per process: ctest runs each case alone).
  void use(const core::BrandProfile& profile, bool everywhere = false) {
    if (everywhere) {
      ASSERT_TRUE(core::install_brand_profile(profile))
          << "an earlier case of this process installed another brand profile; each case runs in its own process";
    }
    rig_ = std::make_unique<test::StateRig>(profile);
    rig_->app.local_state_supported = true;
    for (ProductRow& row : rig_->app.products) row.local_state_known = true;
    show({&rig_->app, &rig_->context, &rig_->input, &rig_->platform});
  }
  UiApp& app() { return rig_->app; }

  std::unique_ptr<test::StateRig> rig_;
};

TEST_F(CatalogueWindow, TheClassicDesignShowsCardsATableAndSegmentsThatCountAndFilter) {
  const test::InterfaceLanguage language("en");
  use(test::small_profile(false));
  rig_->row("foo").installed = test::installed_copy("1.0.0");
  settle();
  // The segments say their counts as they draw them: label, space, count.
  const auto segments = [&] {
    std::vector<std::string> out;
    for (const WidgetRecord& r : records(WidgetKind::Button)) {
      if (r.info.selected && r.info.label.find_first_of("0123456789") != std::string::npos) out.push_back(r.info.label);
    }
    return out;
  };
  EXPECT_THAT(segments(), ElementsAreArray({"All 3", "Installed 1", "Updates 0", "Not installed 2"}));
  EXPECT_EQ(widget("All 3")->info.selected, std::optional<bool>(true));
  // A card for each product, numbered in the profile's order.
  for (const auto& [pill, name] : {std::pair{"01", "Foo"}, std::pair{"02", "Bar"}, std::pair{"03", "Baz"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(shows(pill, WidgetKind::Label));
    ASSERT_TRUE(shows(name, WidgetKind::Label));
    EXPECT_LT(widget(pill)->rect.max.y, widget(name)->rect.min.y) << "the number heads its card";
  }
  EXPECT_FALSE(shows("App", WidgetKind::ColumnHeader));

  click_on("Installed 1");
  EXPECT_EQ(app().settings.filter, Filter::Installed);
  EXPECT_EQ(widget("Installed 1")->info.selected, std::optional<bool>(true));
  EXPECT_TRUE(shows("Foo", WidgetKind::Label));
  EXPECT_FALSE(shows("Bar", WidgetKind::Label));
  EXPECT_FALSE(shows("Baz", WidgetKind::Label));

  // The counts follow the backend's word.
  rig_->backend->queued.push_back(backend::event::AppState{"bar", test::installed_copy("2.0.0")});
  frame();
  EXPECT_THAT(segments(), ElementsAreArray({"All 3", "Installed 2", "Updates 0", "Not installed 1"}));
  EXPECT_TRUE(shows("Bar", WidgetKind::Label));
  click_on("All 3");
  EXPECT_EQ(app().settings.filter, Filter::All);

  // The header's view switch: the table with its column headers.
  click_on("Table", WidgetKind::Button);
  EXPECT_EQ(app().settings.view, ViewMode::Table);
  std::vector<std::string> headers;
  for (const WidgetRecord& r : records(WidgetKind::ColumnHeader)) headers.push_back(r.info.label);
  EXPECT_THAT(headers, ElementsAreArray({"App", "Status", "Installed", "Latest", "Released"}));
  EXPECT_FALSE(shows("01", WidgetKind::Label)) << "no cards";
  for (const char* name : {"Foo", "Bar", "Baz"}) EXPECT_TRUE(shows(name, WidgetKind::Label)) << name;
  EXPECT_LT(widget("Foo")->rect.max.y, widget("Bar")->rect.min.y);
  EXPECT_TRUE(shows("1.0.0", WidgetKind::Label)) << "Foo's installed version";
  EXPECT_THAT(segments(), ElementsAreArray({"All 3", "Installed 2", "Updates 0", "Not installed 1"}))
      << "the filter row stays above the table";
}

// A name no tile has room for.
std::string long_name(std::string_view start) {
  std::string name(start);
  while (name.size() < 200) name += " Workbench";
  name.resize(200);
  return name;
}

// Products whose icons decode (`good`), are damaged, declare a picture over
// the icons' side cap, or carry more bytes than any image may; and two of
// 200-character names, the first one featured. Every product has a note.
const core::BrandProfile& picture_profile() {
  static const std::string good =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#3a7"/></svg>)";
  static const std::string damaged = std::string("\x89PNG\r\n\x1A\n", 8) + "the rest is no picture";
  static const std::string huge = ui::testing::png_header_only(5000, 5000);
  static const std::string heavy = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(kMaxImageBytes, '\0');
  static const std::string lead = long_name("Featured");
  static const std::string tiled = long_name("Tiled");
  static const std::array<core::ProfileProduct, 6> products = [] {
    std::array<core::ProfileProduct, 6> p{};
    const std::array<std::pair<std::string_view, std::string_view>, 6> named{{{"lead", lead},
                                                                              {"good", "Good"},
                                                                              {"damaged", "Damaged"},
                                                                              {"huge", "Huge"},
                                                                              {"heavy", "Heavy"},
                                                                              {"tiled", tiled}}};
    for (std::size_t i = 0; i < p.size(); ++i) {
      p[i].id = named[i].first;
      p[i].name = named[i].second;
      p[i].category = "Tools";
    }
    return p;
  }();
  static const std::array<core::ProductNote, 6> notes = [] {
    std::array<core::ProductNote, 6> n{};
    for (std::size_t i = 0; i < n.size(); ++i) {
      n[i].id = products[i].id;
      n[i].category = "Tools";
      n[i].description = "A tool.";
    }
    return n;
  }();
  static const std::array<core::ProfileIcon, 4> icons{{{"good", "bytes://test/good.svg", good, 1.0F},
                                                       {"damaged", "bytes://test/damaged.png", damaged, 1.0F},
                                                       {"huge", "bytes://test/huge.png", huge, 1.0F},
                                                       {"heavy", "bytes://test/heavy.png", heavy, 1.0F}}};
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = test::small_profile(true);
    p.products = products;
    p.notes = notes;
    p.icons = icons;
    return p;
  }();
  return profile;
}

// Textures numbered from 5000, so they stand apart from the glyph pages.
class NumberedTextures final : public ImageUploader {
 public:
  explicit NumberedTextures(std::set<ImTextureID>& alive) : alive_(alive) {}
  ImTextureID create_texture(int, int, const std::uint8_t*) override {
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(5000 + next_++));
    alive_.insert(id);
    return id;
  }
  void destroy_texture(ImTextureID texture) override { alive_.erase(texture); }

 private:
  std::set<ImTextureID>& alive_;
  int next_ = 0;
};

// The bounds of what the last frame drew with `texture`, over every window.
std::optional<Rect> drawn_with(ImTextureID texture) {
  std::optional<Rect> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.TextureId != texture || cmd.UserCallback != nullptr) continue;
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const ImVec2 v =
            list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)])].pos;
        Rect r = out.value_or(Rect{{v.x, v.y}, {v.x, v.y}});
        r.min = {std::min(r.min.x, v.x), std::min(r.min.y, v.y)};
        r.max = {std::max(r.max.x, v.x), std::max(r.max.y, v.y)};
        out = r;
      }
    }
  }
  return out;
}

TEST_F(CatalogueWindow, IconsThatCannotBeShownLeaveTheirTilesWithoutAPictureAndLongNamesAreCut) {
  const test::InterfaceLanguage language("en");
  use(picture_profile(), true);
  std::set<ImTextureID> textures;
  ImageCache images(
      std::make_unique<NumberedTextures>(textures), [] {}, ImageCache::kDefaultMaxBytes, QO_SVG_RENDERER);
  frames().context().set_images(&images);
  settle();
  ASSERT_TRUE(images.wait_until_idle(20s)) << "the decodes never ended";
  // Between frames, as the window turns finished decodes into textures.
  for (int i = 0; i < 3; ++i) {
    images.upload();
    frame();
  }

  struct Case {
    const char* id;
    const char* name;
    ImageState state;
  };
  const Case cases[] = {{"good", "Good", ImageState::Ready},
                        {"damaged", "Damaged", ImageState::Failed},
                        {"huge", "Huge", ImageState::Failed},
                        {"heavy", "Heavy", ImageState::Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(shows(c.name, WidgetKind::Label)) << "the tile is drawn";
    EXPECT_TRUE(shows(details_of(c.name), WidgetKind::Button));
    ASSERT_TRUE(shows(std::string(c.name) + " icon", WidgetKind::Image)) << "its icon's place is kept";
    const auto icon = core::product_icon(picture_profile(), c.id);
    ASSERT_TRUE(icon);
    const ImageLookup found = images.find(icon->uri);
    EXPECT_EQ(found.state, c.state);
    if (c.state == ImageState::Failed) {
      EXPECT_FALSE(found.error.empty());
    }
  }
  // The one picture that decoded is the one texture, drawn in its place.
  ASSERT_EQ(textures.size(), 1u) << "nothing of the others reached a texture";
  const std::optional<Rect> painted = drawn_with(*textures.begin());
  ASSERT_TRUE(painted) << "the good icon is drawn";
  const Rect place = widget("Good icon", WidgetKind::Image)->rect;
  EXPECT_GE(painted->min.x, place.min.x - 1);
  EXPECT_LE(painted->max.x, place.max.x + 1);
  EXPECT_GE(painted->min.y, place.min.y - 4) << "lifted a little while hovered, at most";
  EXPECT_LE(painted->max.y, place.max.y + 1);

  // Both long names: logged whole, painted cut to the room their tile gives.
  struct Name {
    const char* id;
    float size;  // the name's font size in its tile
    float room;  // how far the name may reach short of the tile's far edge
  };
  const Name names[] = {{"lead", 28, 0}, {"tiled", 20, kTileMargin}};
  for (const Name& n : names) {
    SCOPED_TRACE(n.id);
    const std::string name(rig_->row(n.id).product->name);
    ASSERT_EQ(name.size(), 200u);
    const auto label = widget(name, WidgetKind::Label);
    ASSERT_TRUE(label) << "the label holds the whole name";
    const auto tile = widget(details_of(name), WidgetKind::Button);
    ASSERT_TRUE(tile);
    const float whole = frames().engine().measure(name, FontId{n.size, std::string(kSemiboldFamily)});
    EXPECT_GT(whole, tile->rect.width()) << "the name needs cutting";
    EXPECT_GT(label->rect.width(), 0);
    EXPECT_LT(label->rect.width(), whole);
    EXPECT_GE(label->rect.min.x, tile->rect.min.x);
    EXPECT_LE(label->rect.max.x, tile->rect.max.x - n.room + 0.5F);
  }
  EXPECT_TRUE(shows("Featured", WidgetKind::Label));
  // Under the pointer the featured tile's cut name shows whole in a tooltip.
  const ImVec2 over = centre_of(widget(long_name("Featured"), WidgetKind::Label)->rect);
  frame({over, false});
  frame({over, false});
  EXPECT_FALSE(ui::testing::tooltip_glyphs().empty());
  frames().context().set_images(nullptr);
}

// The test products, Baz alone with a note.
const core::BrandProfile& one_note_profile() {
  static const std::array<core::ProductNote, 1> notes = [] {
    std::array<core::ProductNote, 1> n{};
    n[0].id = "baz";
    n[0].category = "Media";
    n[0].description = "Baz.";
    return n;
  }();
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = test::small_profile(true);
    p.notes = notes;
    return p;
  }();
  return profile;
}

// A point of a grid tile outside its content: the margin left of its icon.
ImVec2 tile_margin_of(const Rect& icon) { return {icon.min.x - kTileMargin / 2, icon.center().y}; }

TEST_F(CatalogueWindow, OnlyTheTileOfAProductWithANoteOpensItsDetails) {
  const test::InterfaceLanguage language("en");
  use(one_note_profile(), true);
  settle();
  ASSERT_TRUE(shows("Bar icon", WidgetKind::Image));
  ASSERT_TRUE(shows("Baz icon", WidgetKind::Image));
  EXPECT_EQ(details_buttons(), std::vector<std::string>{"Baz details"});

  click(tile_margin_of(widget("Bar icon")->rect));
  EXPECT_EQ(app().selected_product, std::nullopt) << "no details to open";
  click(tile_margin_of(widget("Baz icon")->rect));
  EXPECT_EQ(app().selected_product, std::optional<std::string>("baz"));
}

TEST_F(CatalogueWindow, AnIdleCatalogueAsksForNoFrameAndAHoverOrAHeightChangeOnlyForWhatTheyNeed) {
  const test::InterfaceLanguage language("en");
  use(test::small_profile(true));
  settle(10);  // the language, the tiles' first measures
  constexpr double kQuiet = 2.0;
  constexpr int kFramesPerSecond = 60;
  // Frames at rest for longer than the quiet span, each asking for nothing sooner.
  const auto quiet_for = [&](int frames, Pointer pointer, const char* what) {
    for (int i = 0; i < frames; ++i) {
      frame(pointer);
      const std::optional<double> after = repaint_after();
      if (after && *after < kQuiet) {
        ADD_FAILURE() << what << ": frame " << i << " asked for a repaint after " << *after << " s";
        return;
      }
    }
  };
  quiet_for(static_cast<int>(2.5 * kFramesPerSecond), {}, "at rest");

  // Over a tile: frames while its hover look moves, none once it settled.
  const Rect icon = widget("Bar icon", WidgetKind::Image)->rect;
  const Pointer over{tile_margin_of(icon), false};
  const int motion = static_cast<int>(kTileHoverSeconds * kFramesPerSecond);  // 10 frames and a bit
  const auto frames_asking = [&](Pointer pointer) {
    int last = -1;
    for (int i = 0; i < 4 * motion; ++i) {
      frame(pointer);
      if (repaint_after() == std::optional<double>(0)) last = i;
    }
    return last + 1;
  };
  const int hovering = frames_asking(over);
  EXPECT_GE(hovering, motion - 2) << "the hover look moves over 0.18 s";
  EXPECT_LE(hovering, motion + 3) << "and then stops asking";
  quiet_for(static_cast<int>(2.5 * kFramesPerSecond), over, "hovered");
  const int leaving = frames_asking({});
  EXPECT_GE(leaving, motion - 2);
  EXPECT_LE(leaving, motion + 3);
  quiet_for(kFramesPerSecond, {}, "left");

  // Installed, a tile grows by its automatic-update switch. The frame that
  // measured the new height asks for one more, which lays the grid out with
  // it; when that makes the grid's row taller, the scroll area asks once
  // more to take the taller content.
  struct Change {
    const char* what;
    const char* product;
    int frames_asking;
  };
  const Change changes[] = {{"Bar's tile makes its row taller", "bar", 2},
                            {"Baz's tile grows within its row", "baz", 1}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const auto measured = [&] { return rig_->context.store().find(kTileHeightsKey)->recall(c.product).value_or(0); };
    const float before = measured();
    rig_->backend->queued.push_back(backend::event::AppState{c.product, test::installed_copy("1.0.0")});
    int asking = 0;
    for (int i = 0; i < 10; ++i) {
      frame();
      if (repaint_after() != std::optional<double>(0)) break;
      ++asking;
    }
    EXPECT_GT(measured(), before) << "the tile measured itself anew";
    EXPECT_EQ(asking, c.frames_asking);
    quiet_for(static_cast<int>(2.5 * kFramesPerSecond), {}, c.what);
  }
  EXPECT_EQ(records(WidgetKind::CheckBox).size(), 2u) << "both tiles show the switch";
}

}  // namespace
}  // namespace qo::ui

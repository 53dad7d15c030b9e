// The action row over the real backend: a download channel signed with the
// build's key on a loopback HTTPS site, a private home, every job on its own
// thread, and headless frames that run the per-frame logic and draw the row,
// clicked as a hand clicks it, with the open dialog and the review of
// updates drawn over them as the window frame draws them. What the row and
// the dialogs say is read from the widget log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/event_queue.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/backend/update_check.h"
#include "testing/channel_documents.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/wake_counter.h"
#include "testing/test_signer.h"
#include "ui/app.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/action_row.h"
#include "ui/shell/dialogs.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/state/hand_over.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/state/tray_state.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

namespace backend = native::backend;
using namespace std::chrono_literals;

// One instant handed to the repository, the channel world and the channel documents, so that all
// three agree on the time.
constexpr std::int64_t kNow = 1'770'000'000;
constexpr std::size_t kInstallerSize = 5 * 1'048'576;
// 2,097,152 of 5,242,880 bytes is 40 %. The labels of the first test, the size of the kept part
// and the start of the resumed range all follow from this value and kInstallerSize, so the texts
// there must change with them.
constexpr std::size_t kStallAt = 2 * 1'048'576;  // 40 %
constexpr float kRowWidth = 400;
// draw moves this rectangle down by 50 for each further row: the first spans 100 to 136, the
// second 150 to 186, so they do not overlap.
constexpr Rect kRowRect{{20, 100}, {20 + kRowWidth, 136}};
constexpr Rect kScreen{{0, 0}, {800, 600}};
constexpr std::string_view kProduct = "qoforge";
// The path as the site serves it, with its leading slash. The release names the same file without
// the slash, which is why SetUp takes substr(1).
const std::string kInstallerPath = "/files/qoforge-1.2.3-x86_64.AppImage";

// Each test changes the channel or clicks, then calls wait_for, which draws frames until the
// backend's threads have brought the app to the awaited state. The app owns the recorder, which
// was given the real backend; the fixture keeps plain pointers to both. KeyedFrames is built
// before the members below, so its callback may run only once the fixture is complete.
class ActionRowEndToEndThreads : public ::testing::Test, protected ui::testing::KeyedFrames {
 protected:
  ActionRowEndToEndThreads() : KeyedFrames([this](UiContext& context) { draw(context); }) {}

  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, so TearDown has to cope with an
    // app_ that was not built.
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    (void)core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    ASSERT_TRUE(core::active_brand_profile().publishable);
    env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    native::test::serve_builtin_repository(site_, *signer_, kNow);
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
    // Every byte report reaches the row: a clock a second on at each look.
    backend::set_progress_clock([ticks = std::make_shared<std::atomic<int>>(0)] {
      // fetch_add returns the old count, so the first look reads 1 s and the second 2 s. The
      // counter is atomic because jobs look at it from their own threads, and shared so that
      // copies of the callback keep counting together.
      return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks->fetch_add(1) + 1);
    });

    native::test::ChannelRelease release{
        std::string(kProduct), "linux-x64", {{kInstallerPath.substr(1), std::string(kInstallerSize, 'x')}}, {}, true};
    release.upstream_version = "1.2.3";
    release.revision = 7;
    // The release and the catalogue are put in place before publish signs the channel, and all of
    // it before the app exists, so the first check already finds 1.2.3.
    channel_.add(release);
    channel_.publish_catalog({std::string(kProduct)});
    channel_.publish(*signer_);

    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    // The waker counts into wakes_, which wait_for sleeps on. Without it a finished job would not
    // bring on the next frame.
    real->shared = std::make_shared<backend::BackendShared>(
        qo::testing::WakeCounter::waker(wakes_),
        native::install::Manifest{}, native::ApiBackoff{});
    // Taken before ownership moves on to the recorder and then to the app. Both plain pointers are
    // good only until app_.reset().
    real_ = real.get();
    auto recorded = std::make_unique<qo::testing::RecordedBackend>(std::move(real));
    recorded_ = recorded.get();
    ui::Settings settings = test::test_settings();
    settings.auto_update = false;  // only the test's clicks start updates
    app_ = std::make_unique<UiApp>(create_ui_app(std::move(settings), context_, std::move(recorded)));
  }

  void TearDown() override {
    // A download still held by the stall could not finish, and the wait for the jobs below would
    // run into its deadline, so the stall is let go first.
    if (stall_) stall_->release();
    if (app_) {
      // No job control left means that no job is running. The wait draws frames, so the app has to
      // be alive here.
      wait_for([&] { return real_->shared->job_controls.with([](const auto& c) { return c.empty(); }); });
      // A scan or a look for open apps may end without an event.
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      // Polled with short sleeps instead of wait_for, which looks again only after a wake-up and
      // would sleep on if the work ended without one.
      while (backend::test::background_work_running(*real_->shared)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backend's work did not end";
        std::this_thread::sleep_for(5ms);
      }
    }
    stall_.reset();
    app_.reset();
    // The two hooks are set outside the fixture's own objects, so they are put back for the next
    // test, and only after the app that used them is gone.
    backend::set_update_check_fetcher({});
    backend::set_progress_clock({});
  }

  // One frame: the per-frame logic, the rows as the catalogue draws them,
  // then the open dialog (step 15) and the review of updates (step 17).
  void draw(UiContext& context) {
    input_.time += 0.1;
    context_.begin_frame(input_);
    // The logic runs before the rows are looked up and drawn, so a row shows the state of this
    // very frame.
    update_ui_state(*app_, context_, platform_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const ProductRow* row = find_row(*app_, rows_[i]);
      // Each id in rows_ has to be known to the app by the time a frame is drawn. The assertion
      // leaves draw alone; the test itself goes on.
      ASSERT_NE(row, nullptr) << rows_[i];
      const core::ProductStatus status = product_status(*row, app_->platform_os, app_->platform_arch, true);
      const float down = 50.0F * static_cast<float>(i);
      const Rect rect{{kRowRect.min.x, kRowRect.min.y + down}, {kRowRect.max.x, kRowRect.max.y + down}};
      // The product id in the name keeps the widgets of two rows apart, though their labels may be
      // the same.
      Ui line(context, rect, LayoutDirection::LeftToRight, "row-" + rows_[i], CrossAlign::Center);
      action_row(line, *app_, context_, *row, status, true, kRowWidth);
    }
    show_modal(*app_, context_, context, platform_, kScreen);
    review_updates_dialog(*app_, context_, context, kScreen);
  }

  // Frames on every wake-up until `done` holds.
  template <class Done>
  void wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      // The count is read before the frame. A wake-up that arrives while the frame is drawn then
      // makes wait_past return at once; read afterwards, it would be taken as already seen and the
      // wait could last to the deadline.
      const std::uint64_t seen = wakes_->count();
      frame();
      // Checked after the frame, so `done` may read both the app's state and the widgets just
      // drawn.
      if (done()) return;
      if (!wakes_->wait_past(seen, deadline)) {
        // FAIL returns from wait_for only. The test continues, and its own assertions then run
        // against the state that was reached.
        FAIL() << "the awaited state never came";
      }
    }
  }
  bool shows(std::string_view label, WidgetKind kind) { return widget(label, kind).has_value(); }
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(label))); }
  // Dereferenced without a check: the row has to exist, which draw asserts for the ids in rows_.
  const ProductRow& forge() { return *find_row(*app_, kProduct); }
  const ProductRow& row_of(std::string_view id) { return *find_row(*app_, id); }
  // The first widget of the last frame whose label starts with `prefix`.
  std::optional<WidgetRecord> widget_starting(std::string_view prefix) {
    // The record is returned as a copy, so it stays good when the next frame renews the log.
    for (const WidgetRecord& r : frames().widget_log().records()) {
      if (r.info.label.starts_with(prefix)) return r;
    }
    return std::nullopt;
  }
  void settle() {
    // A click takes effect in a later frame than the one it was made in, so a few more are drawn
    // before the log is read for a menu or dialog that should have appeared or gone.
    for (int i = 0; i < 3; ++i) frame();
  }
  // The commands sent since the last look, by kind.
  std::size_t sent(std::string_view line) {
    // take_lines empties the recording, so lines of other kinds are dropped as well, and a second
    // call counts only what was sent in between.
    const std::vector<std::string> lines = recorded_->take_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The update commands sent since the last look; the window's own polls
  // may come and go between.
  std::vector<std::string> update_commands() {
    std::vector<std::string> out;
    for (std::string& line : recorded_->take_lines()) {
      if (line.starts_with("InstallOrUpdate") || line == "UpdateApps") out.push_back(std::move(line));
    }
    return out;
  }
  // A small AppImage release of `product` on the channel, signed anew.
  void publish_release(const std::string& product, const std::string& version, int revision) {
    // This only adds the release to channel_. The caller publishes with the signer afterwards, so
    // one signing can cover several releases.
    native::test::ChannelRelease release{
        product,
        "linux-x64",
        {{"files/" + product + "-" + version + "-x86_64.AppImage", std::string(64 * 1024, 'y')}},
        {},
        true};
    release.upstream_version = version;
    release.revision = revision;
    channel_.add(release);
  }
  bool idle_and_installed(std::string_view id) {
    const ProductRow& row = row_of(id);
    // Both halves are needed: an app being updated is installed already while its job still runs.
    return row.installed && !row.progress;
  }

  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
  native::test::LoopbackSite site_;
  // Reads the addresses of site_ while it is being built, so site_ has to be declared above it.
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  // May be null when the build carries no key; SetUp checks that before anything is signed.
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  std::unique_ptr<backend::test::StalledDownload> stall_;
  // Drawn from top to bottom in this order, which is also the order in which their widgets are
  // logged.
  std::vector<std::string> rows_{std::string(kProduct)};

  // Shared by the rows and the dialogs: its store carries the review request from the row's button
  // to the review.
  FrameContext context_;
  FrameInput input_{
      .time = 1, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 1120, 760}};
  test::RecordingPlatform platform_;
  backend::NativeBackend* real_ = nullptr;
  qo::testing::RecordedBackend* recorded_ = nullptr;
  std::shared_ptr<qo::testing::WakeCounter> wakes_ = std::make_shared<qo::testing::WakeCounter>();
  std::unique_ptr<UiApp> app_;
};

TEST_F(ActionRowEndToEndThreads, InstallPausesAtFortyPercentResumesAndEndsWithOpen) {
  const test::InterfaceLanguage language("en");
  // Set up before the click, so that the installer's answer stops at 2 MB. The row then rests at
  // 40 % for as long as the test needs, instead of racing past it.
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
  // The button alone is not enough: the job has to have ended, or the kept part could still
  // change.
  wait_for([&] { return !forge().progress && shows(resume, WidgetKind::Button); });
  ASSERT_TRUE(forge().kept_download.has_value());
  // Exactly the bytes sent before the stall are kept, neither lost nor counted twice.
  EXPECT_EQ(forge().kept_download->partial_bytes, kStallAt);
  stall_->release();  // the held answer's connection is gone already
  EXPECT_TRUE(shows("Discard download", WidgetKind::Button));
  const ImVec2 over = ui::testing::centre_of(rect_of(resume));
  // The pointer rests on the button for two frames with no press, and the hint is looked for in
  // the second.
  frame({over, false});
  frame({over, false});
  EXPECT_TRUE(shows("2 MB of 5 MB downloaded", WidgetKind::Label)) << "the hint under the pointer";

  click_on(resume);
  wait_for([&] { return forge().installed && !forge().progress && shows("Open", WidgetKind::Button); });
  // The list has to hold this one range, "bytes=2097152-". A restart from zero or a further ranged
  // request would fail here.
  EXPECT_THAT(stall_->ranges(), ::testing::ElementsAre(fmt::format("bytes={}-", kStallAt)))
      << "the resume asked only for the rest";
  EXPECT_FALSE(forge().kept_download.has_value());
  EXPECT_TRUE(shows("\u2026", WidgetKind::Button));
}

TEST_F(ActionRowEndToEndThreads, UninstallFromTheMenuAsksFirstCancelSendsNothingAndUninstallRemovesTheApp) {
  const test::InterfaceLanguage language("en");
  wait_for([&] { return app_->checked_once && shows("Install", WidgetKind::Button); });
  click_on("Install");
  wait_for([&] { return idle_and_installed(kProduct) && shows("Open", WidgetKind::Button); });
  const std::string title = fmt::format("Uninstall {}?", forge().product->name);
  const std::filesystem::path records = real_->data_dir / "installed.json";
  // A copy of the records, and the path is copied out of it as well, because the uninstall removes
  // the entry that names it.
  const auto on_record = real_->shared->installed.copy();
  ASSERT_TRUE(on_record.contains(std::string(kProduct)));
  const std::filesystem::path location = on_record.at(std::string(kProduct)).path;
  ASSERT_TRUE(std::filesystem::exists(location)) << location;
  // Shows that the file names the app now, so that its absence at the end proves a removal and not
  // a record that was not written.
  ASSERT_NE(qo::testing::read_file(records).find(std::string(kProduct)), std::string::npos);
  (void)recorded_->take_lines();

  // An assertion inside a lambda leaves only the lambda, so the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. The menu's entry ends in "…" and the
  // dialog's button does not, which keeps the two apart by label.
  const auto choose_uninstall = [&] {
    click_on("\u2026");
    settle();
    ASSERT_TRUE(shows("Uninstall\u2026", WidgetKind::MenuItem)) << ::testing::PrintToString(menu_entries());
    click_on("Uninstall\u2026");
    settle();
    ASSERT_TRUE(shows(title, WidgetKind::Label)) << "the confirmation shows";
  };

  ASSERT_NO_FATAL_FAILURE(choose_uninstall());
  ASSERT_TRUE(shows("Cancel", WidgetKind::Button));
  click_on("Cancel");
  settle();
  EXPECT_FALSE(shows(title, WidgetKind::Label));
  EXPECT_FALSE(app_->modal.has_value());
  // Looks for the one command instead of an empty recording, since the window's own polls may be
  // in it.
  EXPECT_THAT(recorded_->take_lines(), ::testing::Not(::testing::Contains("Uninstall qoforge")))
      << "Cancel sends nothing";
  EXPECT_TRUE(std::filesystem::exists(location));

  ASSERT_NO_FATAL_FAILURE(choose_uninstall());
  // The dialog's button, not the menu's entry.
  ASSERT_TRUE(shows("Uninstall", WidgetKind::Button));
  click_on("Uninstall");
  EXPECT_FALSE(app_->modal.has_value()) << "the dialog closes on the click";
  // This look also empties the recording, so the count at the end of the test covers only what
  // came after the click.
  EXPECT_EQ(sent("Uninstall qoforge"), 1u);
  wait_for([&] { return !forge().installed && !forge().progress && shows("Install", WidgetKind::Button); });
  EXPECT_FALSE(shows(title, WidgetKind::Label));
  // The removal has to show in three places: the app's file, the records in memory and the records
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(location)) << location;
  EXPECT_FALSE(real_->shared->installed.copy().contains(std::string(kProduct)));
  EXPECT_EQ(qo::testing::read_file(records).find(std::string(kProduct)), std::string::npos)
      << qo::testing::read_file(records);
  EXPECT_EQ(sent("Uninstall qoforge"), 0u) << "one click, one command";
}

TEST_F(ActionRowEndToEndThreads, TheRowsUpdateOpensItsReviewAndATrayUpdateMeanwhileTurnsUpdateNowOff) {
  const test::InterfaceLanguage language("en");
  const std::string studio = "qostudio";
  publish_release(studio, "1.2.3", 7);
  channel_.publish_catalog({std::string(kProduct), studio});
  channel_.publish(*signer_);
  // Set before the first frame, together with a catalogue that names both apps. The forge stays
  // first, which the click on its "Update to" button relies on.
  rows_ = {std::string(kProduct), studio};
  wait_for([&] { return app_->checked_once && find_row(*app_, studio) != nullptr && !row_of(studio).installed; });
  // One job at a time takes the operation lock.
  send_backend_command(*app_, native::backend::command::InstallOrUpdate{std::string(kProduct)});
  wait_for([&] { return idle_and_installed(kProduct); });
  send_backend_command(*app_, native::backend::command::InstallOrUpdate{studio});
  wait_for([&] { return idle_and_installed(studio); });
  // Else the check itself would update both apps in the background.
  for (const std::string& id : {std::string(kProduct), studio}) {
    send_backend_command(*app_, native::backend::command::SetAutomaticUpdate{id, false});
  }
  // The choices come back through the settings, so the test waits for them. An app without an
  // entry does not count as off; only a stored false does.
  wait_for([&] {
    const auto& choices = app_->settings.qorvel.auto_update_apps;
    const auto off = [&](const std::string& id) {
      const auto found = choices.find(id);
      return found != choices.end() && !found->second;
    };
    return off(std::string(kProduct)) && off(studio);
  });

  // The revision falls from 7 to 1 while the version rises from 1.2.3 to 1.2.4, and both apps
  // still have to be offered as updates.
  publish_release(std::string(kProduct), "1.2.4", 1);
  publish_release(studio, "1.2.4", 1);
  channel_.publish(*signer_);
  check_now(*app_);
  // The check must have ended, both updates must be known and a button must be on screen, since
  // the click below needs its place in the last frame.
  wait_for([&] {
    return !app_->check_running && collect_updatable_ids(*app_).size() == 2 && widget_starting("Update to ");
  });
  ASSERT_THAT(collect_updatable_ids(*app_), ::testing::UnorderedElementsAre(std::string(kProduct), studio));
  const std::string forge_name(forge().product->name);
  const std::string studio_name(row_of(studio).product->name);
  EXPECT_FALSE(shows("Review updates", WidgetKind::Label));
  (void)recorded_->take_lines();

  // The forge's row comes first, so its button is the first one logged.
  click(ui::testing::centre_of(widget_starting("Update to ")->rect));
  settle();
  ASSERT_TRUE(shows("Review updates", WidgetKind::Label));
  const ReviewRequest* one = context_.store().find(kReviewRequestKey);
  ASSERT_NE(one, nullptr);
  // The second field is false for a request from one row; the review of both below sets it to
  // true.
  EXPECT_EQ(*one, (ReviewRequest{{std::string(kProduct)}, false}));
  EXPECT_TRUE(shows(forge_name, WidgetKind::Label));
  EXPECT_FALSE(shows(studio_name, WidgetKind::Label)) << "only the chosen app is listed";
  EXPECT_EQ(update_commands(), std::vector<std::string>{}) << "the row's button only opens the review";
  click_on("Cancel");
  settle();
  EXPECT_EQ(context_.store().find(kReviewRequestKey), nullptr);
  EXPECT_FALSE(shows("Review updates", WidgetKind::Label));

  // A review of both, as "Update all" asks for it.
  const std::vector<std::string> both = collect_updatable_ids(*app_);
  // No "Update all" button is drawn in these frames, so the request is put straight into the store
  // that the review reads.
  context_.store().put(kReviewRequestKey, ReviewRequest{both, true});
  settle();
  ASSERT_TRUE(shows("Update now", WidgetKind::Button));
  EXPECT_TRUE(widget("Update now", WidgetKind::Button)->info.enabled);
  EXPECT_TRUE(shows(forge_name, WidgetKind::Label));
  EXPECT_TRUE(shows(studio_name, WidgetKind::Label));

  tray_update(*app_, studio);
  EXPECT_EQ(sent("InstallOrUpdate " + studio), 1u);
  // The studio is installed from the start, so the first condition could hold before the update
  // has begun. The list shrinking from two ids to one shows that the update is done.
  wait_for([&] { return idle_and_installed(studio) && collect_updatable_ids(*app_).size() == 1; });
  settle();
  ASSERT_TRUE(shows("Update now", WidgetKind::Button)) << "the review is still open";
  // The request still names both apps, while only the forge can be updated now.
  EXPECT_FALSE(widget("Update now", WidgetKind::Button)->info.enabled) << "the review no longer matches";
  click_on("Update now");
  EXPECT_EQ(update_commands(), std::vector<std::string>{}) << "a disabled Update now sends nothing";
  ASSERT_NE(context_.store().find(kReviewRequestKey), nullptr);

  click_on("Cancel");
  settle();
  EXPECT_EQ(update_commands(), std::vector<std::string>{}) << "Cancel sends nothing";
  EXPECT_EQ(context_.store().find(kReviewRequestKey), nullptr) << "Cancel drops the request";
  EXPECT_FALSE(shows("Update now", WidgetKind::Button));
  EXPECT_TRUE(forge().installed);
  // The forge still being offered its update shows that neither the click on the dimmed button nor
  // Cancel updated it.
  EXPECT_EQ(collect_updatable_ids(*app_), std::vector<std::string>{std::string(kProduct)})
      << "the forge was left alone";
}

}  // namespace
}  // namespace qo::ui

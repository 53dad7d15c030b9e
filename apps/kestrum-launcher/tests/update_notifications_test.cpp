// The window state's announcements of new updates as the desktop receives
// them: through the launcher's platform object, on a private session bus,
// to the mock notification daemon.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/platform.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/notification_daemon.h"
#include "testing/recording_backend.h"
#include "testing/session_bus.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::launcher {
namespace {

using testing::eventually;
using testing::kQuietPeriod;
using testing::NotificationDaemon;
using testing::notify_args;
namespace event = native::backend::event;

// The product installed at 1.0.0 and `version` offered for this computer.
std::vector<native::backend::BackendEvent> offer(std::string id, std::string name, std::string version) {
  // The installed state comes first, then the offer. `id` is copied into the first event because
  // the offer and the file name still need it: offer("foo", "Foo", "2.1.0") names its asset
  // foo-2.1.0-linux-x86_64.AppImage.
  return {event::AppState{id, ui::test::installed_copy("1.0.0")},
          ui::test::offered(
              id, ui::test::release(name, version,
                                    {ui::test::asset(fmt::format("{}-{}-linux-x86_64.AppImage", id, version))}))};
}

// Members are built in the order declared and destroyed in reverse, so the bus is up before the
// daemon and outlives it. A test's own `ui` is a local and goes before all of them.
class UpdateNotificationThreads : public ::testing::Test {
 protected:
  // A state over the test's products; its frames run on a context without a window.
  std::unique_ptr<WindowUi> make_ui(bool notify, std::string language = "en") {
    ui::Settings settings = ui::test::test_settings();
    settings.notify = notify;
    settings.language = std::move(language);
    auto fake = std::make_unique<qo::testing::RecordingBackend>();
    // The pointer is taken before ownership moves into the window state, so it is valid only while
    // the returned object lives.
    backend_ = fake.get();
    return std::make_unique<WindowUi>(std::move(settings), std::move(fake));
  }
  // Runs one frame over one batch. The whole vector is queued as a single entry, so updates passed
  // together are announced together. Needs an earlier make_ui(), which sets `backend_`.
  void pass(WindowUi& ui, std::vector<native::backend::BackendEvent> events) {
    backend_->passes.push_back(std::move(events));
    context_->begin_pass();
    ui.update_ui_state(*context_, platform_);
    context_->end_pass();
  }

  qo::testing::SessionBus bus_;
  NotificationDaemon daemon_;
  ui::test::TestCatalogue catalogue_{ui::test::small_profile(true)};
  // The receiving end is dropped when the lambda returns: no test waits for a requested repaint,
  // since pass() drives each frame itself.
  std::shared_ptr<DrawingContext> context_ = [] {
    auto [sender, receiver] = make_channel<DrawingContext::Delay>();
    return DrawingContext::create_headless(std::move(sender));
  }();
  LauncherPlatform platform_;
  qo::testing::RecordingBackend* backend_ = nullptr;
};

TEST_F(UpdateNotificationThreads, OneUpdateIsNamedAndSeveralAreCounted) {
  auto ui = make_ui(true);
  pass(*ui, offer("foo", "Foo", "2.1.0"));
  // Delivery is asynchronous, hence the wait; the assertion also keeps the index below within
  // range.
  ASSERT_TRUE(eventually([&] { return daemon_.notify_calls().size() == 1; }));
  EXPECT_EQ(daemon_.notify_calls()[0],
            notify_args("Qorvel Launcher", "Foo 2.1.0 is available", "Open Qorvel Launcher to update."));

  // Foo returns at 2.2.0, a version not yet announced, so it counts again beside Bar and Baz: one
  // message for three updates.
  std::vector<native::backend::BackendEvent> three = offer("foo", "Foo", "2.2.0");
  for (auto& e : offer("bar", "Bar", "3.0.0")) three.push_back(std::move(e));
  for (auto& e : offer("baz", "Baz", "1.5.0")) three.push_back(std::move(e));
  pass(*ui, std::move(three));
  ASSERT_TRUE(eventually([&] { return daemon_.notify_calls().size() == 2; }));
  EXPECT_EQ(daemon_.notify_calls()[1],
            notify_args("Qorvel Launcher", "3 updates are available", "Foo 2.2.0, Bar 3.0.0, Baz 1.5.0"));

  // A finished check that brings no new offer, while all three updates are still pending.
  pass(*ui, {event::CheckFinished{std::nullopt, 1'800'000'000, 0}});
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(daemon_.notify_calls().size(), 2u) << "each version is announced once";
}

// The interface language is process-wide: English again after a test.
struct EnglishAfterwards {
  // As a destructor this also runs when a failed assertion leaves the test early.
  ~EnglishAfterwards() { ui::set_current_language(ui::LANGUAGES[0]); }
};

TEST_F(UpdateNotificationThreads, SpeakTheSettingsLanguage) {
  // Declared before `ui`, so the language is reset only after the window state is gone.
  EnglishAfterwards english;
  auto ui = make_ui(true, "ar");
  pass(*ui, offer("foo", "Foo", "2.1.0"));
  ASSERT_TRUE(eventually([&] { return daemon_.notify_calls().size() == 1; }));
  std::vector<native::backend::BackendEvent> three = offer("foo", "Foo", "2.2.0");
  for (auto& e : offer("bar", "Bar", "3.0.0")) three.push_back(std::move(e));
  for (auto& e : offer("baz", "Baz", "1.5.0")) three.push_back(std::move(e));
  pass(*ui, std::move(three));
  ASSERT_TRUE(eventually([&] { return daemon_.notify_calls().size() == 2; }));

  // The expected texts below are translated through the process-wide language, so it must be
  // Arabic by now.
  ASSERT_EQ(&ui::current_language(), ui::find_language("ar"));
  const std::string one =
      ui::fill_placeholders(ui::translate("{name} {v} is available"), {{"name", "Foo"}, {"v", "2.1.0"}});
  const std::string open(ui::translate("Open Qorvel Launcher to update."));
  const std::string counted = ui::fill_placeholders(ui::translate("{count} updates are available"), {{"count", "3"}});
  // If a translation were missing and English came back, the comparisons with the daemon's calls
  // would still match; these three checks rule that out.
  EXPECT_NE(one, "Foo 2.1.0 is available");
  EXPECT_NE(open, "Open Qorvel Launcher to update.");
  EXPECT_NE(counted, "3 updates are available");
  EXPECT_EQ(daemon_.notify_calls()[0], notify_args("Qorvel Launcher", one, open));
  // Only the headline is translated here; the title and the list of names and versions stay as in
  // English.
  EXPECT_EQ(daemon_.notify_calls()[1], notify_args("Qorvel Launcher", counted, "Foo 2.2.0, Bar 3.0.0, Baz 1.5.0"));
}

TEST_F(UpdateNotificationThreads, NothingIsSentWithNotificationsOff) {
  auto ui = make_ui(false);
  pass(*ui, offer("foo", "Foo", "2.1.0"));
  pass(*ui, offer("bar", "Bar", "3.0.0"));
  // An absence can't be waited for, and an immediate look could miss a message still on its way.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_TRUE(daemon_.notify_calls().empty());
  // Versions are recorded as notified even though nothing was sent, and the record builds up over
  // both passes.
  EXPECT_EQ(ui->settings().notified, (std::map<std::string, std::string>{{"bar", "3.0.0"}, {"foo", "2.1.0"}}));
}

}  // namespace
}  // namespace qo::launcher

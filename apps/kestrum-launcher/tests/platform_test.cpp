/*
 * Checks the Linux side of the launcher's platform services: fixed answers, the quit request,
 * start at login, and desktop notifications. The notification tests start a session bus, put a
 * mock daemon on it, send through the launcher, and read the daemon's call log back. A
 * notification need not have arrived when the sending call returns, so they poll for it, and some
 * then wait a quiet period to catch surplus calls or warnings. Failures are visible only as
 * warnings, which a log capture made before sending collects.
 */
#include "apps/kestrum-launcher/platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "apps/kestrum-launcher/notifications.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/notification_daemon.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kQuietPeriod;
using testing::LogCapture;
using testing::NotificationDaemon;
using testing::notify_args;

TEST(LauncherPlatform, AnswersForLinuxAndTakesTheQuitRequestOnce) {
  LauncherPlatform platform;
  // Both views are of one object: the interface is what asks for the quit and reads the tray
  // state, the class is what sets the tray state and takes the request.
  ui::PlatformServices& services = platform;
  EXPECT_TRUE(services.wants_drawer_scrim());
  EXPECT_FALSE(services.can_show_on_current_desktop());
  EXPECT_TRUE(services.uses_own_window_frame());
  EXPECT_FALSE(services.has_tray());
  platform.set_has_tray(true);
  EXPECT_TRUE(services.has_tray());

  EXPECT_FALSE(platform.take_quit_request());
  services.request_quit();
  // Looking at the request leaves it pending; taking it returns true once and clears it.
  EXPECT_TRUE(platform.quit_requested());
  EXPECT_TRUE(platform.take_quit_request());
  EXPECT_FALSE(platform.quit_requested());
  EXPECT_FALSE(platform.take_quit_request()) << "the request does not outlive the frame that took it";
}

TEST(LauncherPlatform, StartAtLoginIsTheAutostartEntry) {
  // Stands before any call, so the entry is written under a temporary home and not in the real
  // autostart folder.
  qo::testing::TempHome home;
  LauncherPlatform platform;
  const auto entry = home.config_home() / "autostart" / "ai.vendrel.qolauncher.desktop";
  // A missing entry is a definite false, not an empty optional.
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(false));

  ASSERT_TRUE(platform.set_start_at_login(true).has_value());
  // The file is checked directly as well, so a query that merely remembered the last setting would
  // not pass.
  EXPECT_TRUE(std::filesystem::is_regular_file(entry));
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(true));

  ASSERT_TRUE(platform.set_start_at_login(false).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(false));
  EXPECT_TRUE(platform.set_start_at_login(false).has_value()) << "removing an entry that is not there succeeds";
}

// Only &, < and > are replaced; quotes stay as they are. An entity already in the text is not
// recognised: "&amp;" becomes "&amp;amp;", so a body must be escaped exactly once.
TEST(Notifications, BodyMarkupCharactersBecomeEntities) {
  EXPECT_EQ(escape_notification_body("Qorvel Studio <2.0> & \"more\" 'x' &amp;"),
            "Qorvel Studio &lt;2.0&gt; &amp; \"more\" 'x' &amp;amp;");
  EXPECT_EQ(escape_notification_body(""), "");
  EXPECT_EQ(escape_notification_body("تحديث جاهز"), "تحديث جاهز");
}

TEST(NotificationThreads, NotifyCarriesTheLaunchersNameIconAndEscapedBody) {
  qo::testing::SessionBus bus;
  NotificationDaemon daemon;
  LogCapture log;
  LauncherPlatform platform;
  platform.show_notification("Update ready", "Qorvel Studio <2.0> & more");
  ASSERT_TRUE(eventually([&] { return daemon.notify_calls().size() == 1; }));
  EXPECT_EQ(daemon.notify_calls().front(),
            notify_args("Qorvel Launcher", "Update ready", "Qorvel Studio &lt;2.0&gt; &amp; more"));
  // A duplicate could arrive after the first call was seen, so the count is checked again after a
  // pause.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(daemon.notify_calls().size(), 1u);
  EXPECT_TRUE(log.messages(kNotificationLogTarget, log::Level::Warn).empty());
}

struct MarkupCase {
  const char* name;
  // A list separated by spaces, in which a capability counts only as a whole word.
  const char* capabilities;  // as GetCapabilities lists them
  const char* body_sent;
  friend void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }
};

class NotificationMarkupThreads : public ::testing::TestWithParam<MarkupCase> {};

// Where the server shows the body as plain text, an entity would show as written.
TEST_P(NotificationMarkupThreads, TheBodyIsEscapedOnlyForAServerThatReadsMarkup) {
  const auto& c = GetParam();
  qo::testing::SessionBus bus;
  NotificationDaemon daemon{std::string(c.capabilities)};
  LogCapture log;
  // Calls the free function directly, without a LauncherPlatform.
  show_notification("Update ready", "Qorvel Studio <2.0> & more");
  ASSERT_TRUE(eventually([&] { return daemon.notify_calls().size() == 1; }));
  EXPECT_EQ(daemon.notify_calls().front(), notify_args("Qorvel Launcher", "Update ready", c.body_sent));
  EXPECT_TRUE(log.messages(kNotificationLogTarget, log::Level::Warn).empty());
}

// The look-alike case begins a word with "body-markup" but goes on with an x. A plain substring
// search would take it for markup support and send entities to a server that shows them as
// written.
INSTANTIATE_TEST_SUITE_P(
    Servers, NotificationMarkupThreads,
    ::testing::Values(
        MarkupCase{"Markup", "body body-markup actions", "Qorvel Studio &lt;2.0&gt; &amp; more"},
        MarkupCase{"PlainBody", "body actions icon-static", "Qorvel Studio <2.0> & more"},
        MarkupCase{"NoCapabilities", "", "Qorvel Studio <2.0> & more"},
        MarkupCase{"OnlyLookAlikes", "body-markupx body-hyperlinks", "Qorvel Studio <2.0> & more"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationThreads, ApplicationNameFollowsTheBrandProfileInForce) {
  // Static, because the profile below keeps this object's address and an installed profile can be
  // read after the test body has ended.
  static core::ProfileProduct launcher = *core::BUILTIN_BRAND_PROFILE.launcher_product;
  launcher.name = "Kestrel Desk";
  static core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  // The copied profile still points to the built-in product, so it has to be pointed at the
  // renamed copy.
  profile.launcher_product = &launcher;
  profile.publishable = false;
  ASSERT_TRUE(core::install_brand_profile(profile).has_value());
  qo::testing::SessionBus bus;
  NotificationDaemon daemon;
  show_notification("Qorvel Notes 3.1", "installed");
  ASSERT_TRUE(eventually([&] { return daemon.notify_calls().size() == 1; }));
  EXPECT_EQ(daemon.notify_calls().front(), notify_args("Kestrel Desk", "Qorvel Notes 3.1", "installed"));
}

TEST(NotificationThreads, ARefusedNotificationLeavesTheOtherSent) {
  qo::testing::SessionBus bus;
  NotificationDaemon daemon;
  // Set before anything is sent, so the first notification already meets the refusal.
  daemon.refuse_summary("refuse me");
  LogCapture log;
  LauncherPlatform platform;
  platform.show_notification("refuse me", "first");
  platform.show_notification("Update ready", "second");
  // Both conditions are needed: the daemon logs the refused call before its error reply can reach
  // the launcher and become a warning.
  ASSERT_TRUE(eventually([&] {
    return daemon.notify_calls().size() == 2 && log.messages(kNotificationLogTarget, log::Level::Warn).size() == 1;
  }));
  std::this_thread::sleep_for(kQuietPeriod);
  auto calls = daemon.notify_calls();
  // The two notifications may arrive in either order. After sorting, "Update ready" comes first
  // because capital letters precede small ones in byte order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{notify_args("Qorvel Launcher", "Update ready", "second"),
                                                          notify_args("Qorvel Launcher", "refuse me", "first")}));
  // The error's name and text are the ones refuse_summary raises in the daemon.
  EXPECT_EQ(log.messages(kNotificationLogTarget, log::Level::Warn),
            std::vector<std::string>{"notification: org.freedesktop.DBus.Error.AccessDenied: not now"});
}

struct NoServiceCase {
  const char* name;
  // False points the session address at a socket that does not exist, so even connecting fails.
  bool bus;
  const char* warning;
  friend void PrintTo(const NoServiceCase& c, std::ostream* os) { *os << c.name; }
};

class NotificationWithoutServiceThreads : public ::testing::TestWithParam<NoServiceCase> {};

TEST_P(NotificationWithoutServiceThreads, EachFailedNotificationWarnsOnce) {
  const auto& c = GetParam();
  // Optional, so that a bus is started only for the case that needs one.
  std::optional<qo::testing::SessionBus> bus;
  qo::testing::ScopedEnv env;
  if (c.bus) {
    bus.emplace();
  } else {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qo-test-bus");
  }
  LogCapture log;
  LauncherPlatform platform;
  platform.show_notification("one", "1");
  platform.show_notification("two", "2");
  // Waits for at least two, so a surplus warning does not stall the wait; the comparison after the
  // pause then demands exactly two.
  ASSERT_TRUE(eventually([&] { return log.messages(kNotificationLogTarget, log::Level::Warn).size() >= 2; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(log.messages(kNotificationLogTarget, log::Level::Warn), std::vector<std::string>(2, c.warning));
}

// The two cases fail at different steps: with a bus, the call finds no owner for the name and
// nothing to start; without one, the connection itself cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    Buses, NotificationWithoutServiceThreads,
    ::testing::Values(
        NoServiceCase{"BusWithoutService", true,
                      "notification: org.freedesktop.DBus.Error.ServiceUnknown: The name "
                      "org.freedesktop.Notifications was not provided by any .service files"},
        NoServiceCase{
            "NoBus", false,
            "notification: org.freedesktop.DBus.Error.FileNotFound: Failed to open bus (No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qo::launcher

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

TEST(LauncherPlatform, AnswersForLinuxAndTakesTheQuitRequestOnce) {
  LauncherPlatform platform;
  ui::PlatformServices& services = platform;
  EXPECT_TRUE(services.wants_drawer_scrim());
  EXPECT_FALSE(services.can_show_on_current_desktop());
  EXPECT_TRUE(services.uses_own_window_frame());
  EXPECT_FALSE(services.has_tray());
  platform.set_has_tray(true);
  EXPECT_TRUE(services.has_tray());

  EXPECT_FALSE(platform.take_quit_request());
  services.request_quit();
  EXPECT_TRUE(platform.quit_requested());
  EXPECT_TRUE(platform.take_quit_request());
  EXPECT_FALSE(platform.quit_requested());
  EXPECT_FALSE(platform.take_quit_request()) << "the request does not outlive the frame that took it";
}

TEST(LauncherPlatform, StartAtLoginIsTheAutostartEntry) {
  qo::testing::TempHome home;
  LauncherPlatform platform;
  const auto entry = home.config_home() / "autostart" / "ai.vendrel.qolauncher.desktop";
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(false));

  ASSERT_TRUE(platform.set_start_at_login(true).has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(entry));
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(true));

  ASSERT_TRUE(platform.set_start_at_login(false).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(platform.query_start_at_login(), std::optional<bool>(false));
  EXPECT_TRUE(platform.set_start_at_login(false).has_value()) << "removing an entry that is not there succeeds";
}

TEST(Notifications, BodyMarkupCharactersBecomeEntities) {
  EXPECT_EQ(escape_notification_body("Qorvel Studio <2.0> & \"more\" 'x' &amp;"),
            "Qorvel Studio &lt;2.0&gt; &amp; \"more\" 'x' &amp;amp;");
  EXPECT_EQ(escape_notification_body(""), "");
  EXPECT_EQ(escape_notification_body("تحديث جاهز"), "تحديث جاهز");
}

// The mock notification daemon of python3-dbusmock on the test's bus, with
// what it was sent read back through its own call log.
class NotificationDaemon {
 public:
  NotificationDaemon() {
    pid_ = qo::testing::spawn_quiet(
        {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon"});
    connection_ = sdbus::createSessionBusConnection();
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const bool up = eventually(
        [&] {
          bool owned = false;
          bus->callMethod("NameHasOwner")
              .onInterface("org.freedesktop.DBus")
              .withArguments(std::string(kNotificationService))
              .storeResultsTo(owned);
          return owned;
        },
        30s);
    if (!up) throw std::runtime_error("the mock notification daemon did not start");
    mock_ = sdbus::createProxy(*connection_, std::string(kNotificationService), std::string(kNotificationPath));
  }
  ~NotificationDaemon() { qo::testing::terminate_child(pid_); }
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  // Each Notify call's arguments as "type:value".
  std::vector<std::vector<std::string>> notify_calls() {
    std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> calls;
    mock_->callMethod("GetCalls").onInterface("org.freedesktop.DBus.Mock").storeResultsTo(calls);
    std::vector<std::vector<std::string>> notify;
    for (const auto& call : calls) {
      if (std::get<1>(call) != "Notify") continue;
      std::vector<std::string> args;
      for (const auto& arg : std::get<2>(call)) args.push_back(describe(arg));
      notify.push_back(std::move(args));
    }
    return notify;
  }

  // Notify refuses a notification with this summary from now on.
  void refuse_summary(const std::string& summary) {
    mock_->callMethod("AddMethod")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string(kNotificationService), std::string("Notify"), std::string("susssasa{sv}i"),
                       std::string("u"),
                       fmt::format("if args[3] == {:?}:\n"
                                   "    raise dbus.exceptions.DBusException('not now', "
                                   "name='org.freedesktop.DBus.Error.AccessDenied')\n"
                                   "ret = 7\n",
                                   summary));
  }

 private:
  static std::string describe(const sdbus::Variant& v) {
    const std::string type = v.peekValueType();
    if (type == "s") return "s:" + v.get<std::string>();
    if (type == "u") return "u:" + std::to_string(v.get<std::uint32_t>());
    if (type == "i") return "i:" + std::to_string(v.get<std::int32_t>());
    if (type == "as") return fmt::format("as:{}", v.get<std::vector<std::string>>().size());
    if (type == "a{sv}") return fmt::format("a{{sv}}:{}", v.get<std::map<std::string, sdbus::Variant>>().size());
    return type + ":?";
  }

  pid_t pid_ = -1;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> mock_;
};

std::vector<std::string> notify_args(std::string app, std::string summary, std::string body) {
  return {"s:" + app, "u:0", "s:com.qorvel.qolauncher", "s:" + summary, "s:" + body, "as:0", "a{sv}:0", "i:-1"};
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
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(daemon.notify_calls().size(), 1u);
  EXPECT_TRUE(log.messages(kNotificationLogTarget, log::Level::Warn).empty());
}

TEST(NotificationThreads, ApplicationNameFollowsTheBrandProfileInForce) {
  static core::ProfileProduct launcher = *core::BUILTIN_BRAND_PROFILE.launcher_product;
  launcher.name = "Kestrel Desk";
  static core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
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
  daemon.refuse_summary("refuse me");
  LogCapture log;
  LauncherPlatform platform;
  platform.show_notification("refuse me", "first");
  platform.show_notification("Update ready", "second");
  ASSERT_TRUE(eventually([&] {
    return daemon.notify_calls().size() == 2 && log.messages(kNotificationLogTarget, log::Level::Warn).size() == 1;
  }));
  std::this_thread::sleep_for(kQuietPeriod);
  auto calls = daemon.notify_calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{notify_args("Qorvel Launcher", "Update ready", "second"),
                                                          notify_args("Qorvel Launcher", "refuse me", "first")}));
  EXPECT_EQ(log.messages(kNotificationLogTarget, log::Level::Warn),
            std::vector<std::string>{"notification: org.freedesktop.DBus.Error.AccessDenied: not now"});
}

struct NoServiceCase {
  const char* name;
  bool bus;
  const char* warning;
  friend void PrintTo(const NoServiceCase& c, std::ostream* os) { *os << c.name; }
};

class NotificationWithoutServiceThreads : public ::testing::TestWithParam<NoServiceCase> {};

TEST_P(NotificationWithoutServiceThreads, EachFailedNotificationWarnsOnce) {
  const auto& c = GetParam();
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
  ASSERT_TRUE(eventually([&] { return log.messages(kNotificationLogTarget, log::Level::Warn).size() >= 2; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(log.messages(kNotificationLogTarget, log::Level::Warn), std::vector<std::string>(2, c.warning));
}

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

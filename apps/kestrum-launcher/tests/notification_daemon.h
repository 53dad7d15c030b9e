// The mock notification daemon of python3-dbusmock for the notification
// tests, on the session bus the test started.
#pragma once

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/kestrum-launcher/notifications.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "testing/child_processes.h"

namespace qo::launcher::testing {

// The mock notification daemon of python3-dbusmock on the test's bus, with
// what it was sent read back through its own call log.
class NotificationDaemon {
 public:
  // `capabilities`: what GetCapabilities lists, space-separated; none keeps
  // the mock's own list, which has "body-markup".
  explicit NotificationDaemon(std::optional<std::string> capabilities = std::nullopt) {
    std::vector<std::string> command = {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                        "notification_daemon"};
    if (capabilities) {
      command.push_back("-p");
      // The template takes its parameters as JSON. The {:?} format adds the quotes and escapes, so
      // body actions becomes {"capabilities": "body actions"}.
      command.push_back(fmt::format("{{\"capabilities\": {:?}}}", *capabilities));
    }
    pid_ = qo::testing::spawn_quiet(command);
    connection_ = sdbus::createSessionBusConnection();
    // The question goes to the bus itself, which answers even while nobody owns the notification
    // name yet.
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    using namespace std::chrono_literals;
    // Starting the process does not mean that it serves calls, so the constructor returns only
    // once the name is owned. A test can then notify at once.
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
    // One entry of the mock's log: time, method name, and the arguments as variants.
    std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> calls;
    mock_->callMethod("GetCalls").onInterface("org.freedesktop.DBus.Mock").storeResultsTo(calls);
    std::vector<std::vector<std::string>> notify;
    for (const auto& call : calls) {
      // Other methods are logged too, such as GetCapabilities; skipping them lets the tests count
      // notifications by the size of the result.
      if (std::get<1>(call) != "Notify") continue;
      std::vector<std::string> args;
      for (const auto& arg : std::get<2>(call)) args.push_back(describe(arg));
      notify.push_back(std::move(args));
    }
    return notify;
  }

  // Notify refuses a notification with this summary from now on.
  void refuse_summary(const std::string& summary) {
    // Adding Notify again replaces the template's method. args[3] is the summary, the fourth
    // argument after the application name, the replaced id and the icon. Other summaries get the
    // id 7. A refused call is still logged, so notify_calls lists it as well.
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
  // Arrays and maps are reduced to their number of entries, so an empty action list reads "as:0".
  // A type not handled here gives its signature and a question mark.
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
  // Declared before mock_, which is built on this connection, so the proxy is destroyed first.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> mock_;
};

// The expected arguments in the order of Notify's signature: id 0 replaces nothing, there are no
// actions or hints, and a timeout of -1 leaves the duration to the server.
inline std::vector<std::string> notify_args(std::string app, std::string summary, std::string body) {
  return {"s:" + app, "u:0", "s:com.qorvel.qolauncher", "s:" + summary, "s:" + body, "as:0", "a{sv}:0", "i:-1"};
}

}  // namespace qo::launcher::testing

/*
 * Turns a summary and a body into one "Notify" call on the session bus. `show_notification` copies
 * both texts into a thread's closure, and that thread runs `send_notification`, which opens a bus
 * connection of its own, asks the service through the same proxy whether it reads markup, and
 * escapes the body only if it does. Two notifications share no state here, and failures end as log
 * records.
 */
#include "apps/kestrum-launcher/notifications.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "apps/kestrum-launcher/system_theme.h"
#include "base/log.h"
#include "base/thread_start.h"
#include "core/catalog.h"

namespace qo::launcher {
namespace {

std::string launcher_display_name() {
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  // The fallback name covers a profile that names no launcher product.
  return std::string(launcher != nullptr ? launcher->name : std::string_view("Qorvel Launcher"));
}

// Whether the service reads markup in a body; elsewhere an entity would show
// as written.
bool server_reads_body_markup(sdbus::IProxy& service) {
  try {
    std::vector<std::string> capabilities;
    service.callMethod("GetCapabilities").onInterface(std::string(kNotificationService)).storeResultsTo(capabilities);
    return std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
  } catch (const sdbus::Error& e) {
    // Notify says whether the service is there at all.
    log::debug(kNotificationLogTarget, "notification capabilities unknown: {}", bus_error_text(e));
    return false;
  }
}

}  // namespace

std::string escape_notification_body(std::string_view body) {
  std::string escaped;
  escaped.reserve(body.size());
  // One pass over the source bytes, so the "&" of an entity just written is not escaped again:
  // "a<b" gives "a&lt;b", not "a&amp;lt;b".
  for (const char c : body) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void send_notification(std::string summary, std::string body) {
  try {
    auto connection = sdbus::createSessionBusConnection();
    auto service = sdbus::createProxy(*connection, std::string(kNotificationService), std::string(kNotificationPath));
    // The fixed widths matter: sdbus-c++ derives the D-Bus signature from the C++ types, and
    // Notify takes an unsigned 32-bit id and a signed 32-bit timeout.
    const std::uint32_t no_earlier_notification = 0;
    const std::int32_t server_decides = -1;
    const bool markup = server_reads_body_markup(*service);
    std::uint32_t id = 0;
    service->callMethod("Notify")
        .onInterface(std::string(kNotificationService))
        .withArguments(launcher_display_name(), no_earlier_notification, std::string(kNotificationIcon), summary,
                       markup ? escape_notification_body(body) : body, std::vector<std::string>{},
                       std::map<std::string, sdbus::Variant>{}, server_decides)
        .storeResultsTo(id);
  } catch (const sdbus::Error& e) {
    // The bus error is caught first because it derives from `std::exception`; the other order
    // would lose its fuller text.
    log::warn(kNotificationLogTarget, "notification: {}", bus_error_text(e));
  } catch (const std::exception& e) {
    log::warn(kNotificationLogTarget, "notification: {}", e.what());
  }
}

void show_notification(std::string_view summary, std::string_view body) {
  // The views may point at memory that is gone before the thread runs, hence the copies; `mutable`
  // lets the body move them on.
  auto started = start_thread("", [summary = std::string(summary), body = std::string(body)]() mutable {
    send_notification(std::move(summary), std::move(body));
  });
  if (!started) log::warn(kNotificationLogTarget, "notification: {}", started.error());
}

}  // namespace qo::launcher

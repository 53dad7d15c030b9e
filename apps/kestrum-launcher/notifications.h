// Desktop notifications: one "Notify" call to the desktop's notification
// service on the session bus for each notification, sent from a thread of its
// own so the window never waits for the service.
#pragma once

#include <string>
#include <string_view>

namespace qo::launcher {

inline constexpr std::string_view kNotificationLogTarget = "QorvelLauncher";
inline constexpr std::string_view kNotificationService = "org.freedesktop.Notifications";
inline constexpr std::string_view kNotificationPath = "/org/freedesktop/Notifications";
inline constexpr std::string_view kNotificationIcon = "com.qorvel.qolauncher";

// `body` with "<", ">" and "&" written as entities, for a server that reads
// the body as markup: a product's text must show as it is.
std::string escape_notification_body(std::string_view body);

// Copies both texts and sends them on a new detached thread; returns at once.
// When no thread can be made, the warning "notification: {}" is all that
// happens.
void show_notification(std::string_view summary, std::string_view body);

// A notification thread's body: asks the service whether it reads markup in
// bodies ("body-markup"; a service that cannot say does not), sends the
// notification with the body escaped only then, with the display name of
// the brand profile in force as the application name, and waits for the
// service's answer. A refusal or an unreachable bus logs the warning
// "notification: {}"; nothing is retried.
void send_notification(std::string summary, std::string body);

}  // namespace qo::launcher

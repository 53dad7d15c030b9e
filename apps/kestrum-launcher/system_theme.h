// The desktop's colour scheme, read from the desktop portal's settings on the
// session bus and kept up to date by a background thread ("system-theme")
// that the window reads every frame. Also the portal client that the
// reduced-motion reader (motion.h) shares.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <sdbus-c++/sdbus-c++.h>

#include "base/expected.h"

namespace qo::launcher {

inline constexpr std::string_view kColorSchemeLogTarget = "QorvelLauncher::system_theme";

inline constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kPortalSettingsInterface = "org.freedesktop.portal.Settings";
inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr std::string_view kColorSchemeKey = "color-scheme";

// The desktop's colour scheme: 0 no preference known, 1 dark, 2 light. The
// launcher's state holds the only strong reference; the monitor holds a weak
// one, so it learns when the window side is gone.
struct ColorSchemeCell {
  std::atomic<std::uint8_t> scheme{0};
};

// Wakes the window so its next frame comes at once; callable from any thread.
using WakeWindow = std::function<void()>;
// Waits the given time; the monitor's waits between sessions go through it.
using Sleeper = std::function<void(std::chrono::seconds)>;

// A fresh connection to the session bus, or the bus error's text.
Expected<std::unique_ptr<sdbus::IConnection>, std::string> connect_session_bus();

// The text of a bus error, as the log shows it.
std::string bus_error_text(const sdbus::Error& error);

// A setting's value as the portal sent it: the value under all its variant
// layers (none for a type the launcher never reads) and how many layers were
// around it beyond the one every answer has. Read straight from the message:
// the library's own variant type keeps a process-wide object that its exit
// destroys under threads still holding such values.
struct SettingValue {
  std::variant<std::monostate, std::uint32_t, bool, std::string, double> value;
  unsigned extra_layers = 0;
};

// A client of the portal's settings interface over a connection the caller
// keeps alive for as long as the client.
class PortalSettings {
 public:
  explicit PortalSettings(sdbus::IConnection& connection, std::unique_ptr<sdbus::IProxy> proxy)
      : connection_(connection), proxy_(std::move(proxy)) {}

  // One setting: "ReadOne", and the older "Read" when that fails (whose value
  // usually comes wrapped in one more variant). The error is Read's.
  Expected<SettingValue, std::string> read(std::string_view name_space, std::string_view key);

  sdbus::IConnection& connection() { return connection_; }

 private:
  sdbus::IConnection& connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
};

Expected<PortalSettings, std::string> open_portal_settings(sdbus::IConnection& connection);

// A "SettingChanged" argument that must be exactly `text`.
struct SettingFilter {
  unsigned position = 0;
  std::string text;
};

struct SettingChange {
  std::string name_space;
  std::string key;
  SettingValue value;
};

// The "SettingChanged" signals that the portal itself sends: the bus holds
// back the broadcasts of any other sender, and the stream drops what another
// sender addressed to this connection. The stream ends when the portal that was
// there leaves the bus or is replaced, or when the connection closes. Must not
// outlive the client it was made from.
class SettingChangedStream {
 public:
  SettingChangedStream(const SettingChangedStream&) = delete;
  SettingChangedStream& operator=(const SettingChangedStream&) = delete;

  // Waits for the next signal: its body, the text of why its body could not be
  // read, or none once the stream has ended.
  std::optional<Expected<SettingChange, std::string>> next();

 private:
  friend Expected<std::unique_ptr<SettingChangedStream>, std::string> subscribe_setting_changed(
      PortalSettings& portal, std::span<const SettingFilter> filters);
  explicit SettingChangedStream(sdbus::IConnection& connection) : connection_(connection) {}

  sdbus::IConnection& connection_;
  // The portal's unique name on the bus; empty while it has none.
  std::string owner_;
  std::deque<Expected<SettingChange, std::string>> pending_;
  bool ended_ = false;
  sdbus::Slot changes_slot_;
  sdbus::Slot owner_slot_;
};

Expected<std::unique_ptr<SettingChangedStream>, std::string> subscribe_setting_changed(
    PortalSettings& portal, std::span<const SettingFilter> filters);

// The match rule for "SettingChanged" with `filters`; sender, path and
// interface are always the portal's.
std::string setting_changed_rule(std::span<const SettingFilter> filters);

// The scheme of a portal value, with at most one variant layer more than
// usual taken off: u32 1 dark, 2 light; anything else 0.
std::uint8_t color_scheme_of(const SettingValue& value);

// Stores `scheme` while the window side is there; a change is logged and
// wakes the window, an unchanged byte does neither.
void report_color_scheme(const std::weak_ptr<ColorSchemeCell>& cell, const WakeWindow& wake, std::uint8_t scheme);

// The monitor thread's body: sessions with the portal, and after each one the
// scheme reset to 0 and a wait of 5 s doubling to 300 s while they fail.
// Returns once the window side is gone (checked before the first session and
// after each wait).
void watch_color_scheme(std::weak_ptr<ColorSchemeCell> cell, WakeWindow wake, Sleeper sleep = {});

// Starts `watch_color_scheme` on the thread "system-theme" (with `sleep`, when
// given, for its waits). When no thread can be made it logs the warning
// "couldn't monitor the system theme: {}" and answers false; the scheme then
// stays 0.
bool start_color_scheme_monitor(std::weak_ptr<ColorSchemeCell> cell, WakeWindow wake, Sleeper sleep = {});

}  // namespace qo::launcher

// The launcher's tray: the menu model built from the installed apps, the
// menu objects with the map from their ids to what a click means, the two
// event handlers that turn clicks into `TrayCommand`s for the main thread,
// and the creation of the icon.
//
// The handlers run on the tray service's thread; they reach the main thread
// only through the command channel, the `TrayItemMap` (one lock), the quit
// flag (atomic) and the wake-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/kestrum-launcher/tray_service.h"
#include "base/channel.h"
#include "base/expected.h"
#include "ui/state/tray_app_entry.h"

namespace qo::launcher {

enum class TrayItemKind : std::uint8_t {
  Open,
  Update,
  Remove,
  CheckForUpdates,
  UpdateAll,
  ShowWindow,
  ExitCompletely,
  Submenu,
  Separator,
};

// One entry of the menu model.
struct TrayMenuItem {
  TrayItemKind kind = TrayItemKind::Separator;
  std::string app_id;  // Open, Update and Remove
  std::string label;   // translated, placeholders filled in; empty for a separator
  bool enabled = true;
  std::vector<TrayMenuItem> items;  // Submenu

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// What the tray's handlers ask of the main thread.
struct TrayCommand {
  enum class Kind : std::uint8_t {
    OpenApp,
    UpdateApp,
    RemoveApp,
    UpdateAll,
    ToggleWindow,
    ShowWindow,
    CheckForUpdates,
    ExitCompletely,
  };
  Kind kind = Kind::ToggleWindow;
  std::string app_id;  // OpenApp, UpdateApp and RemoveApp

  friend bool operator==(const TrayCommand&, const TrayCommand&) = default;
};

// The interface language as the tray needs it: its code, the plain
// translation of an English text (none when the catalogue has no entry), and
// the plural form of a count with "{n}" filled in.
struct TrayLanguage {
  std::string code;
  std::function<std::optional<std::string>(std::string_view english)> translate;
  std::function<std::string(std::uint64_t count, std::string_view one, std::string_view many)> plural;
};

// English: no translations, "one" for a count of 1, "many" otherwise.
TrayLanguage english_tray_language();

// Per app, a submenu "{name} {version}" with Open, Update (when an update is
// known) and Remove; then the launcher's own entries. Labels are translated
// through `language`, English where it has none, then filled in.
std::vector<TrayMenuItem> build_tray_menu_model(std::span<const ui::TrayAppEntry> entries, std::uint64_t update_count,
                                                const TrayLanguage& language);

// What a click on one menu entry means.
struct TrayItemTarget {
  TrayItemKind kind = TrayItemKind::Open;
  std::string app_id;

  friend bool operator==(const TrayItemTarget&, const TrayItemTarget&) = default;
};

// The clickable entries of the menu built last, by id. Shared by the main
// thread, which swaps in a whole new content after each build, and the tray
// service's thread, which looks clicks up; one lock, held for the swap or
// one lookup only.
class TrayItemMap {
 public:
  // A keyed hash with a key drawn for each new content.
  class Hash {
   public:
    Hash();
    std::size_t operator()(const std::string& key) const;

   private:
    unsigned char key_[16];
  };
  using Entries = std::unordered_map<std::string, TrayItemTarget, Hash>;

  void replace(Entries entries);
  std::optional<TrayItemTarget> find(const std::string& id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

// The menu objects of `model`, with new entry ids. On success the map's whole
// content becomes these ids; on the first entry the menu facility refuses,
// the map keeps its content and the refusal's text is returned.
Expected<TrayMenu, std::string> build_tray_menu(std::span<const TrayMenuItem> model, TrayItemMap& items);

// What the menu handler owns.
struct TrayMenuEventContext {
  Sender<TrayCommand> commands;
  std::shared_ptr<TrayItemMap> items;
  // Raised before the watchdog starts; the main thread clears it when it
  // takes ExitCompletely.
  std::shared_ptr<std::atomic<std::uint8_t>> quit_pending;
  // Starts the thread that ends the process when the flag stays raised.
  std::function<void()> start_quit_watchdog;
  std::function<void()> wake;
};

// A click on the menu entry `id`: sends its command and wakes the window. An
// id the map does not hold (a menu replaced since it was shown) does nothing.
void handle_tray_menu_event(const TrayMenuEventContext& context, std::string_view id);

// What the icon handler owns.
struct TrayIconEventContext {
  Sender<TrayCommand> commands;
  std::function<void()> wake;
};

// A released primary click toggles the window; every other event is ignored
// and wakes nothing.
void handle_tray_icon_event(const TrayIconEventContext& context, const TrayIconEvent& event);

// What the tray menu was last built from.
struct TraySnapshot {
  std::vector<ui::TrayAppEntry> entries;
  std::uint64_t update_count = 0;
  std::string language;  // the interface language's code

  friend bool operator==(const TraySnapshot&, const TraySnapshot&) = default;
};

// The tray as the launcher keeps it. The icon goes before the receiver, so
// no handler sends once the handle is gone.
struct TrayHandle {
  Receiver<TrayCommand> commands;
  std::unique_ptr<TrayService> icon;
  std::shared_ptr<TrayItemMap> items;
  std::optional<TraySnapshot> snapshot;  // none until the first synchronisation
  std::string tool_tip;                  // the last one set; empty until then
};

// The launcher's parts of the handlers: the window cell's quit flag, its
// wake-up and the tray-quit watchdog's start.
struct TrayHooks {
  std::shared_ptr<std::atomic<std::uint8_t>> quit_pending;
  std::function<void()> wake;
  std::function<void()> start_quit_watchdog;
};

// The embedded 64 x 64 PNG of the icon.
std::string_view tray_icon_png();

// Decodes a PNG to 8-bit RGBA; fails with the decoder's text.
Expected<TrayIconImage, std::string> decode_tray_icon(std::string_view png);

// Builds the first menu (no apps, no updates, in `language` and its text
// direction), decodes the icon, creates the tray icon with the active brand
// profile's launcher id and display name, then the command channel, and
// installs both handlers. On a failure logs the warning "no tray icon: {}"
// (target QorvelLauncher) and returns its text. Main thread only.
Expected<TrayHandle, std::string> create_tray(const TrayLanguage& language, TrayHooks hooks);

}  // namespace qo::launcher

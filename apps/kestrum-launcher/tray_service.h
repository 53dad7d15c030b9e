// The tray icon service: a StatusNotifierItem with its menu exported as
// com.canonical.dbusmenu on the session bus, registered with the desktop's
// StatusNotifierWatcher.
//
// The service's objects live on a bus connection of their own, served by one
// loop thread; other threads only queue changes to it (menu, tool tip,
// handlers), which the loop applies in order. The event handlers run on that
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace qo::launcher {

// One entry of a menu the service shows. Items get an id that is unique in
// the process (`new_tray_menu_item`); the menu handler is given that id.
struct TrayMenuEntry {
  enum class Type : std::uint8_t { Item, Submenu, Separator };
  Type type = Type::Item;
  std::string id;  // items only
  std::string label;
  bool enabled = true;
  std::vector<TrayMenuEntry> children;  // submenus only
};

struct TrayMenu {
  std::vector<TrayMenuEntry> entries;
};

TrayMenuEntry new_tray_menu_item(std::string label, bool enabled);
TrayMenuEntry new_tray_submenu(std::string label);
TrayMenuEntry new_tray_separator();

// Appends `entry` to `into` (a menu's entries or a submenu's children).
// Refuses a label that D-Bus cannot carry (not UTF-8, or holding a NUL byte),
// with the refusal's text, and leaves `into` as it was.
Expected<void, std::string> append_tray_menu_entry(std::vector<TrayMenuEntry>& into, TrayMenuEntry entry);

// Whether two menus look the same to the user: types, labels, enabled flags
// and children alike, whatever their items' ids.
bool same_tray_menu_shape(const TrayMenu& a, const TrayMenu& b);

// An icon event as the tray reports it.
struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  enum class State : std::uint8_t { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

// 8-bit RGBA pixels, row by row.
struct TrayIconImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayServiceOptions {
  std::string id;
  std::string title;
  std::string tool_tip;
  TrayIconImage icon;
  TrayMenu menu;
  // False: a primary click is an icon event, the menu opens on the secondary one.
  bool item_is_menu = false;
  // The menu's text direction as hosts lay it out.
  bool right_to_left = false;
};

using TrayMenuHandler = std::function<void(std::string_view item_id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent& event)>;

class TrayService {
 public:
  // Connects to the session bus, exports the item and its menu, starts the
  // loop thread and then registers with "org.kde.StatusNotifierWatcher",
  // waiting for its answer while the loop serves the item. Fails with a text
  // naming what failed (pixels that do not match the size, no bus, no
  // watcher) and leaves nothing behind. Each later owner of the watcher's
  // name (a panel that restarted) gets the item registered again.
  static Expected<std::unique_ptr<TrayService>, std::string> create(TrayServiceOptions options);

  // Stops the loop thread (waiting for a handler that runs) and leaves the bus.
  ~TrayService();
  TrayService(const TrayService&) = delete;
  TrayService& operator=(const TrayService&) = delete;

  // Queued for the loop thread. A menu that looks like the shown one only
  // takes over its ids, so hosts are not told of a layout change; any other
  // menu replaces the layout with new entry ids and a new revision.
  void set_menu(TrayMenu menu);
  // Queued; hosts are told only when the text changed.
  void set_tool_tip(std::string text);
  // Queued; hosts are told only when the direction changed.
  void set_text_direction(bool right_to_left);
  // Queued; events before a handler is installed are dropped.
  void set_menu_handler(TrayMenuHandler handler);
  void set_icon_handler(TrayIconHandler handler);

  // The well-known name the item holds ("org.kde.StatusNotifierItem-{pid}-{n}").
  const std::string& bus_name() const;

  // Where the objects are exported.
  static constexpr std::string_view kItemPath = "/StatusNotifierItem";
  static constexpr std::string_view kMenuPath = "/MenuBar";

 private:
  struct Impl;
  explicit TrayService(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qo::launcher

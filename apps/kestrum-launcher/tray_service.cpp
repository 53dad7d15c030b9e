/*
 * Exports one tray icon and its menu on the session bus and turns what a panel sends back into
 * calls of two handlers. The static create prepares the state, starts one thread and returns once
 * the watcher has accepted the icon or a failure is known. From then on that thread serves the bus
 * and owns the menu, texts and handlers; the setters reach it by queueing a function and raising
 * an eventfd. Menu entries carry two ids: a number that panels see and a string that the handler
 * gets, and a redrawn menu of the same look keeps the numbers. The destructor stops the thread
 * before it takes the bus objects down.
 */
#include "apps/kestrum-launcher/tray_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "base/log.h"
#include "base/thread_start.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kTarget = "QorvelLauncher::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A panel that restarts brings a new watcher, which knows nothing of the
// items the old one had.
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";
// Reply for a failure inside a method body, while the InvalidArgs name below is the reply to a
// menu id or property the caller named and that does not exist.
constexpr const char* kFailedError = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kInvalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr std::uint32_t kDbusmenuVersion = 3;
// A watcher that does not answer must not hold the launcher's start-up for
// sd-bus's default 25 s.
constexpr auto kCallTimeout = std::chrono::seconds(5);
// How long the start-up waits for the loop to report the first registration
// beyond the call's own time limit.
constexpr auto kRegistrationGrace = std::chrono::seconds(5);

// Both counters only have to hand out distinct numbers and publish no other data, so relaxed
// increments are enough.
std::atomic<std::uint64_t> next_item_id{1};
std::atomic<std::uint64_t> next_service_number{1};

using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using ItemProperties = sdbus::Struct<std::int32_t, Properties>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// sdbus-c++ turns only its own exception into an error reply; anything else
// would unwind through sd-bus's C frames.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  // Our own sdbus::Error passes unchanged, so a chosen error name such as InvalidArgs reaches the
  // caller instead of being flattened to Failed.
  try {
    return body();
  } catch (const sdbus::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw sdbus::Error(kFailedError, e.what());
  } catch (...) {
    throw sdbus::Error(kFailedError, "unknown failure");
  }
}

std::string bus_error_text(const sdbus::Error& e) { return fmt::format("{}: {}", e.getName(), e.getMessage()); }

// dbusmenu reads a single "_" as an access-key mark and hides it; an app
// named "my_app" must show as written.
std::string dbusmenu_label(std::string_view label) {
  // Each underscore is doubled, so "my_app" leaves as "my__app" and the panel draws "my_app". The
  // reserved size is a first guess and the string grows when there are underscores.
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

// Compares what a user can see, recursively and in order. The ids are left out on purpose: each
// build of the menu draws new ones, so comparing them would make every rebuild look like a change.
bool same_entry_shape(const TrayMenuEntry& a, const TrayMenuEntry& b) {
  if (a.type != b.type || a.label != b.label || a.enabled != b.enabled || a.children.size() != b.children.size())
    return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same_entry_shape(a.children[i], b.children[i])) return false;
  return true;
}

// One exported menu entry: the menu's entry with the id hosts know it by.
struct Node {
  // The default 0 is the root's id; entries below it are numbered from 1 by new_node_id.
  std::int32_t id = 0;
  TrayMenuEntry::Type type = TrayMenuEntry::Type::Submenu;
  std::string label;
  bool enabled = true;
  // The id given by new_tray_menu_item, which is what the menu handler receives; submenus and
  // separators made by the functions below leave it empty.
  std::string item_id;
  std::vector<Node> children;
};

}  // namespace

// Makes a clickable entry whose id is a process-wide counter written in decimal, so entries of an
// older menu never share an id with those of a newer one, and a late click cannot be taken for
// another entry.
TrayMenuEntry new_tray_menu_item(std::string label, bool enabled) {
  TrayMenuEntry entry;
  entry.type = TrayMenuEntry::Type::Item;
  entry.id = std::to_string(next_item_id.fetch_add(1, std::memory_order_relaxed));
  entry.label = std::move(label);
  entry.enabled = enabled;
  return entry;
}

// Gets no id, since opening a submenu is not reported to the menu handler.
TrayMenuEntry new_tray_submenu(std::string label) {
  TrayMenuEntry entry;
  entry.type = TrayMenuEntry::Type::Submenu;
  entry.label = std::move(label);
  return entry;
}

TrayMenuEntry new_tray_separator() {
  TrayMenuEntry entry;
  entry.type = TrayMenuEntry::Type::Separator;
  return entry;
}

namespace {

// D-Bus strings must be valid UTF-8 without NUL bytes, so a bad label is refused here rather than
// when the layout is sent. The check goes down through all children and returns the first failure.
Expected<void, std::string> check_labels(const TrayMenuEntry& entry) {
  if (!is_valid_utf8(entry.label)) return fail(fmt::format("menu label is not valid UTF-8: {}", utf8_lossy(entry.label)));
  if (entry.label.find('\0') != std::string::npos) return fail(std::string("menu label holds a NUL byte"));
  for (const auto& child : entry.children) {
    auto checked = check_labels(child);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace

// The whole subtree is checked before anything is moved, so a refusal leaves the list as it was.
Expected<void, std::string> append_tray_menu_entry(std::vector<TrayMenuEntry>& into, TrayMenuEntry entry) {
  auto checked = check_labels(entry);
  if (!checked) return checked;
  into.push_back(std::move(entry));
  return {};
}

// True when both menus would be drawn the same. The size check comes first because the loop
// indexes both lists with one counter, as the recursive comparison does with the children.
bool same_tray_menu_shape(const TrayMenu& a, const TrayMenu& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i)
    if (!same_entry_shape(a.entries[i], b.entries[i])) return false;
  return true;
}

// Held by shared pointer from both the service and the thread's function, so it outlives whichever
// of them finishes first.
struct TrayService::Impl {
  // Written before the thread starts and not changed afterwards, so it can be read from other
  // threads without the lock.
  std::string bus_name;
  // An eventfd that interrupts the loop's poll; its counter says only that something was queued or
  // a stop was asked for, not how much.
  UniqueFd wake;
  // Declared before the objects, so they go first.
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> item;
  std::unique_ptr<sdbus::IObject> menu;
  std::unique_ptr<sdbus::IProxy> watcher;
  sdbus::Slot watcher_owner_match;

  // Guards the queue, the three flags below and first_registration. It is not held while changes
  // or handlers run, so a handler may queue a change itself.
  std::mutex mutex;
  // Notified when the first registration is answered and when the loop ends, which are the two
  // events create and the destructor wait for.
  std::condition_variable state_changed;
  std::deque<std::function<void(Impl&)>> changes;
  bool stopping = false;
  bool loop_started = false;
  bool loop_ended = false;
  // The watcher's answer to the first registration: empty for success, else
  // the failure's text; none until it answered.
  std::optional<std::string> first_registration;

  // Touched by the loop thread only, once it runs.
  std::string id;
  std::string title;
  std::string tool_tip;
  std::vector<Pixmap> pixmap;
  bool item_is_menu = false;
  bool right_to_left = false;
  TrayMenu shown_menu;
  // Mirrors shown_menu position by position; apply_menu relies on this when it walks both trees
  // together, so they must change together.
  Node root;
  std::unordered_map<std::int32_t, std::string> item_ids;  // exported id -> menu item id
  // Sent with each layout, and raised when the layout is rebuilt, so a panel can tell whether the
  // one it holds is out of date.
  std::uint32_t revision = 1;
  std::int32_t next_node_id = 1;
  // Both handlers arrive as queued changes, so they are replaced on the same thread that calls
  // them. Until then they are empty and clicks are dropped.
  TrayMenuHandler menu_handler;
  TrayIconHandler icon_handler;
  // Once set it stays set: the loop then leaves the connection alone and waits on the eventfd
  // only.
  bool bus_failed = false;

  // The change is stored before the signal is raised. The loop clears the counter first and takes
  // the queue afterwards, so a change added in between is either taken at once or wakes it again.
  // Changes run in the order they were queued.
  void queue(std::function<void(Impl&)> change) {
    {
      std::lock_guard lock(mutex);
      changes.push_back(std::move(change));
    }
    signal_loop();
  }

  void signal_loop() {
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
  }

  std::int32_t new_node_id() {
    // Starts again at 1 before the increment could overflow, and so skips 0, which belongs to the
    // root.
    if (next_node_id == std::numeric_limits<std::int32_t>::max()) next_node_id = 1;
    return next_node_id++;
  }

  Node make_node(const TrayMenuEntry& entry) {
    // The id is drawn before the children are visited, so numbers run parent first: a submenu with
    // two items, built first, gets 1 and its items get 2 and 3.
    Node node;
    node.id = new_node_id();
    node.type = entry.type;
    node.label = entry.label;
    node.enabled = entry.enabled;
    node.item_id = entry.id;
    // Only clickable entries enter the map, so a click reported for a submenu or separator finds
    // nothing there.
    if (entry.type == TrayMenuEntry::Type::Item) item_ids[node.id] = entry.id;
    for (const auto& child : entry.children) node.children.push_back(make_node(child));
    return node;
  }

  void build_layout() {
    // The numbering goes on from the previous layout instead of restarting. If the old entries
    // were 1 to 3 the new ones begin at 4, so a late click on the old menu does not hit a new
    // entry.
    item_ids.clear();
    root = Node{};
    for (const auto& entry : shown_menu.entries) root.children.push_back(make_node(entry));
  }

  // The same look: the exported ids stay, so a host's open menu still works,
  // and lead to the new menu's items.
  void adopt_item_ids(Node& node, const TrayMenuEntry& entry) {
    if (node.type == TrayMenuEntry::Type::Item) {
      node.item_id = entry.id;
      item_ids[node.id] = entry.id;
    }
    // Indexes the entry's children by the node's count, so it may be called only after
    // same_tray_menu_shape has found the two menus equal.
    for (std::size_t i = 0; i < node.children.size(); ++i) adopt_item_ids(node.children[i], entry.children[i]);
  }

  void apply_menu(TrayMenu menu_value) {
    // The usual case for a rebuilt menu with unchanged text: only the string ids are swapped, with
    // no new revision and no signal, so the panel does not redraw.
    if (same_tray_menu_shape(shown_menu, menu_value)) {
      for (std::size_t i = 0; i < root.children.size(); ++i) adopt_item_ids(root.children[i], menu_value.entries[i]);
      shown_menu = std::move(menu_value);
      return;
    }
    shown_menu = std::move(menu_value);
    build_layout();
    ++revision;
    // Parent 0 tells the panel to read the layout again from the root. The new tree and revision
    // are in place before the signal, so a GetLayout call that follows is answered with them.
    menu->emitSignal("LayoutUpdated").onInterface(kMenuInterface).withArguments(revision, std::int32_t{0});
  }

  void apply_tool_tip(std::string text) {
    // An unchanged text sends nothing, which spares the panel a needless read of the ToolTip
    // property.
    if (text == tool_tip) return;
    tool_tip = std::move(text);
    item->emitSignal("NewToolTip").onInterface(kItemInterface);
  }

  void apply_text_direction(bool value) {
    if (value == right_to_left) return;
    right_to_left = value;
    // Only names the changed property; its value comes from the getter registered in export_menu,
    // so the field has to be set first.
    menu->emitPropertiesChangedSignal(kMenuInterface, {"TextDirection"});
  }

  // Depth-first search that returns null for an unknown id and the root for 0. The pointer is good
  // until the next build_layout, which replaces the tree.
  const Node* find_node(const Node& from, std::int32_t wanted) const {
    if (from.id == wanted) return &from;
    for (const auto& child : from.children)
      if (const Node* found = find_node(child, wanted)) return found;
    return nullptr;
  }

  const Node& node_or_error(std::int32_t wanted) const {
    const Node* node = find_node(root, wanted);
    // Reaches the caller as an InvalidArgs error reply, because the methods that use this run
    // their bodies inside guarded.
    if (!node) throw sdbus::Error(kInvalidArgsError, fmt::format("no menu entry {}", wanted));
    return *node;
  }

  static Properties node_properties(const Node& node, bool is_root, const std::vector<std::string>& names) {
    Properties out;
    auto put = [&](const std::string& name, sdbus::Variant value) {
      // An empty list of names asks for all properties, otherwise only the named ones are added.
      if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) out.emplace(name, std::move(value));
    };
    // The root is not drawn, so it says only that it has children; its label and enabled state are
    // not reported.
    if (is_root) {
      put("children-display", sdbus::Variant(std::string("submenu")));
      return out;
    }
    switch (node.type) {
      case TrayMenuEntry::Type::Separator:
        put("type", sdbus::Variant(std::string("separator")));
        break;
      case TrayMenuEntry::Type::Submenu:
        put("label", sdbus::Variant(dbusmenu_label(node.label)));
        put("enabled", sdbus::Variant(node.enabled));
        put("children-display", sdbus::Variant(std::string("submenu")));
        break;
      case TrayMenuEntry::Type::Item:
        put("label", sdbus::Variant(dbusmenu_label(node.label)));
        put("enabled", sdbus::Variant(node.enabled));
        break;
    }
    return out;
  }

  Layout layout_of(const Node& node, std::int32_t depth, const std::vector<std::string>& names) const {
    std::vector<sdbus::Variant> children;
    if (depth != 0) {
      // A negative depth means no limit and is passed on as -1. Depth 1 gives the direct children,
      // which then get 0 and list none of their own; depth 0 gives the node alone.
      for (const auto& child : node.children) children.emplace_back(layout_of(child, depth < 0 ? -1 : depth - 1, names));
    }
    return Layout{node.id, node_properties(node, &node == &root, names), std::move(children)};
  }

  void collect_properties(const Node& node, const std::vector<std::string>& names, std::vector<ItemProperties>& out) const {
    // Produces a flat list, each parent before its children, with the same property filter for
    // each node.
    out.emplace_back(node.id, node_properties(node, &node == &root, names));
    for (const auto& child : node.children) collect_properties(child, names, out);
  }

  // Whether `wanted` is an exported entry; a "clicked" one reaches the handler.
  bool menu_event(std::int32_t wanted, const std::string& event_id) {
    if (!find_node(root, wanted)) return false;
    // Other events on a known entry, such as hovering, are accepted and ignored, so the caller
    // does not see them as errors.
    if (event_id != "clicked") return true;
    auto found = item_ids.find(wanted);
    // True here too: the entry exists, but it is a submenu or separator, or no handler has been
    // installed yet.
    if (found == item_ids.end() || !menu_handler) return true;
    const std::string item_id = found->second;
    // A throwing handler is logged and the event still counts as delivered, so in a group the
    // events after it are handled as well.
    try {
      menu_handler(item_id);
    } catch (const std::exception& e) {
      log::internal_error(kTarget, fmt::format("the tray menu handler failed: {}", e.what()));
    } catch (...) {
      log::internal_error(kTarget, "the tray menu handler failed");
    }
    return true;
  }

  void icon_event(const TrayIconEvent& event) {
    if (!icon_handler) return;
    try {
      icon_handler(event);
    } catch (const std::exception& e) {
      log::internal_error(kTarget, fmt::format("the tray icon handler failed: {}", e.what()));
    } catch (...) {
      log::internal_error(kTarget, "the tray icon handler failed");
    }
  }

  // Asks the watcher to take the item, without waiting: its answer comes
  // through the loop, which meanwhile serves a watcher that reads the item.
  void register_item(bool first) {
    try {
      watcher->callMethodAsync("RegisterStatusNotifierItem")
          .onInterface(kWatcherName)
          .withTimeout(kCallTimeout)
          .withArguments(bus_name)
          .uponReplyInvoke([this, first](const sdbus::Error* error) {
            // Runs in sd-bus's C frames: nothing may leave it.
            try {
              registration_answered(first, error ? bus_error_text(*error) : std::string());
            } catch (...) {
            }
          });
    } catch (const sdbus::Error& e) {
      // A call that could not even be sent counts as an answer, so create hears of it at once
      // instead of waiting out its time limit.
      registration_answered(first, bus_error_text(e));
    }
  }

  void registration_answered(bool first, std::string failure) {
    // The first answer is passed to the thread waiting in create and decides whether it succeeds.
    // Later ones, after a panel restart, have no one waiting and are only logged.
    if (first) {
      {
        std::lock_guard lock(mutex);
        first_registration = failure.empty() ? std::string() : fmt::format("{} did not take the tray icon: {}",
                                                                            kWatcherName, failure);
      }
      state_changed.notify_all();
    } else if (failure.empty()) {
      log::debug(kTarget, "tray icon registered with the new {}", kWatcherName);
    } else {
      log::warn(kTarget, "the new {} did not take the tray icon: {}", kWatcherName, failure);
    }
  }

  void watcher_owner_changed(sdbus::Message& message) {
    std::string name;
    std::string old_owner;
    std::string new_owner;
    message >> name >> old_owner >> new_owner;
    // An empty new owner means the watcher has just left the bus, so there is nothing to register
    // with until the next change names one.
    if (name == kWatcherName && !new_owner.empty()) register_item(false);
  }

  void export_item();
  void export_menu();
  void run_loop();
  void loop_body();
};

// Builds the icon's object. Its getters and methods run on the loop thread, which also applies the
// changes, so they read the fields without the lock.
void TrayService::Impl::export_item() {
  item = sdbus::createObject(*connection, std::string(kItemPath));
  // Takes a pointer to the field rather than its value, so each query reads the text as it is at
  // that moment.
  auto text = [this](std::string Impl::*field) {
    return [this, field] { return guarded([&] { return this->*field; }); };
  };
  auto constant = [](std::string value) {
    return [value] { return guarded([&] { return value; }); };
  };
  item->registerProperty("Category").onInterface(kItemInterface).withGetter(constant("ApplicationStatus"));
  item->registerProperty("Id").onInterface(kItemInterface).withGetter(text(&Impl::id));
  item->registerProperty("Title").onInterface(kItemInterface).withGetter(text(&Impl::title));
  item->registerProperty("Status").onInterface(kItemInterface).withGetter(constant("Active"));
  item->registerProperty("WindowId").onInterface(kItemInterface).withGetter([] { return std::int32_t{0}; });
  item->registerProperty("IconName").onInterface(kItemInterface).withGetter(constant(""));
  item->registerProperty("IconPixmap").onInterface(kItemInterface).withGetter([this] {
    return guarded([&] { return pixmap; });
  });
  item->registerProperty("OverlayIconName").onInterface(kItemInterface).withGetter(constant(""));
  item->registerProperty("OverlayIconPixmap").onInterface(kItemInterface).withGetter([] { return std::vector<Pixmap>{}; });
  item->registerProperty("AttentionIconName").onInterface(kItemInterface).withGetter(constant(""));
  item->registerProperty("AttentionIconPixmap").onInterface(kItemInterface).withGetter([] {
    return std::vector<Pixmap>{};
  });
  item->registerProperty("AttentionMovieName").onInterface(kItemInterface).withGetter(constant(""));
  item->registerProperty("ToolTip").onInterface(kItemInterface).withGetter([this] {
    return guarded([&] { return ToolTip{std::string(), std::vector<Pixmap>{}, tool_tip, std::string()}; });
  });
  item->registerProperty("ItemIsMenu").onInterface(kItemInterface).withGetter([this] { return item_is_menu; });
  // Points the panel to the object that export_menu creates under the same path.
  item->registerProperty("Menu").onInterface(kItemInterface).withGetter([] {
    return guarded([] { return sdbus::ObjectPath(std::string(TrayService::kMenuPath)); });
  });

  // Does nothing, since the panel draws the menu itself from the exported layout.
  item->registerMethod("ContextMenu").onInterface(kItemInterface).withInputParamNames("x", "y").implementedAs(
      [](std::int32_t, std::int32_t) {});
  // The bus reports an activation, not a press and a release, so it is passed on as a finished
  // left click. handle_tray_icon_event acts on released primary clicks and ignores the middle
  // click sent below.
  item->registerMethod("Activate").onInterface(kItemInterface).withInputParamNames("x", "y").implementedAs(
      [this](std::int32_t, std::int32_t) {
        guarded([&] { icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::State::Up}); });
      });
  item->registerMethod("SecondaryActivate").onInterface(kItemInterface).withInputParamNames("x", "y").implementedAs(
      [this](std::int32_t, std::int32_t) {
        guarded([&] {
          icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::State::Up});
        });
      });
  item->registerMethod("Scroll").onInterface(kItemInterface).withInputParamNames("delta", "orientation").implementedAs(
      [](std::int32_t, std::string) {});

  item->registerSignal("NewTitle").onInterface(kItemInterface);
  item->registerSignal("NewIcon").onInterface(kItemInterface);
  item->registerSignal("NewAttentionIcon").onInterface(kItemInterface);
  item->registerSignal("NewOverlayIcon").onInterface(kItemInterface);
  item->registerSignal("NewToolTip").onInterface(kItemInterface);
  item->registerSignal("NewStatus").onInterface(kItemInterface).withParameters<std::string>("status");
  // Publishes the object with what was registered above, so further properties, methods or signals
  // have to be added before this call.
  item->finishRegistration();
}

// Builds the menu's object. Its methods answer from the exported tree, on the thread that also
// replaces it, so one reply never mixes two layouts.
void TrayService::Impl::export_menu() {
  menu = sdbus::createObject(*connection, std::string(kMenuPath));
  menu->registerMethod("GetLayout")
      .onInterface(kMenuInterface)
      .withInputParamNames("parentId", "recursionDepth", "propertyNames")
      .withOutputParamNames("revision", "layout")
      .implementedAs([this](std::int32_t parent, std::int32_t depth, std::vector<std::string> names) {
        // The revision and the layout leave in one reply, so the panel can match them. An unknown
        // parent becomes an error reply.
        return guarded([&] { return std::make_tuple(revision, layout_of(node_or_error(parent), depth, names)); });
      });
  menu->registerMethod("GetGroupProperties")
      .onInterface(kMenuInterface)
      .withInputParamNames("ids", "propertyNames")
      .withOutputParamNames("properties")
      .implementedAs([this](std::vector<std::int32_t> ids, std::vector<std::string> names) {
        return guarded([&] {
          std::vector<ItemProperties> out;
          // No ids means the whole tree, root included. In an explicit list unknown ids are left
          // out, so one stale id does not cost the caller the rest.
          if (ids.empty()) {
            collect_properties(root, names, out);
          } else {
            for (std::int32_t wanted : ids) {
              if (const Node* node = find_node(root, wanted))
                out.emplace_back(node->id, node_properties(*node, node == &root, names));
            }
          }
          return out;
        });
      });
  menu->registerMethod("GetProperty")
      .onInterface(kMenuInterface)
      .withInputParamNames("id", "name")
      .withOutputParamNames("value")
      .implementedAs([this](std::int32_t wanted, std::string name) {
        return guarded([&] {
          const Node& node = node_or_error(wanted);
          auto properties = node_properties(node, &node == &root, {name});
          auto found = properties.find(name);
          // Also reached for a real property that this kind of entry lacks: asking a separator for
          // "enabled" gives this error.
          if (found == properties.end()) throw sdbus::Error(kInvalidArgsError, fmt::format("no property {}", name));
          return found->second;
        });
      });
  menu->registerMethod("Event")
      .onInterface(kMenuInterface)
      .withInputParamNames("id", "eventId", "data", "timestamp")
      .implementedAs([this](std::int32_t wanted, std::string event_id, sdbus::Variant, std::uint32_t) {
        // The result is dropped, so a click on an entry that has since been replaced is answered
        // normally and has no effect.
        guarded([&] { menu_event(wanted, event_id); });
      });
  menu->registerMethod("EventGroup")
      .onInterface(kMenuInterface)
      .withInputParamNames("events")
      .withOutputParamNames("idErrors")
      .implementedAs([this](std::vector<MenuEvent> events) {
        return guarded([&] {
          // Each event is handled on its own; ids that are no longer exported are returned to the
          // caller while the others still take effect.
          std::vector<std::int32_t> unknown;
          for (const auto& event : events)
            if (!menu_event(event.get<0>(), event.get<1>())) unknown.push_back(event.get<0>());
          return unknown;
        });
      });
  menu->registerMethod("AboutToShow")
      .onInterface(kMenuInterface)
      .withInputParamNames("id")
      .withOutputParamNames("needUpdate")
      .implementedAs([](std::int32_t) { return false; });
  menu->registerMethod("AboutToShowGroup")
      .onInterface(kMenuInterface)
      .withInputParamNames("ids")
      .withOutputParamNames("updatesNeeded", "idErrors")
      .implementedAs([this](std::vector<std::int32_t> ids) {
        return guarded([&] {
          std::vector<std::int32_t> unknown;
          for (std::int32_t wanted : ids)
            if (!find_node(root, wanted)) unknown.push_back(wanted);
          // The first list, of menus needing an update, is empty for the same reason; the second
          // names the ids that do not exist.
          return std::make_tuple(std::vector<std::int32_t>{}, unknown);
        });
      });
  menu->registerProperty("Version").onInterface(kMenuInterface).withGetter([] { return kDbusmenuVersion; });
  menu->registerProperty("TextDirection").onInterface(kMenuInterface).withGetter([this] {
    return guarded([&] { return std::string(right_to_left ? "rtl" : "ltr"); });
  });
  menu->registerProperty("Status").onInterface(kMenuInterface).withGetter([] {
    return guarded([] { return std::string("normal"); });
  });
  menu->registerProperty("IconThemePath").onInterface(kMenuInterface).withGetter([] {
    return std::vector<std::string>{};
  });
  menu->registerSignal("ItemsPropertiesUpdated")
      .onInterface(kMenuInterface)
      .withParameters<std::vector<ItemProperties>, std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>(
          "updatedProps", "removedProps");
  menu->registerSignal("LayoutUpdated")
      .onInterface(kMenuInterface)
      .withParameters<std::uint32_t, std::int32_t>("revision", "parent");
  menu->registerSignal("ItemActivationRequested")
      .onInterface(kMenuInterface)
      .withParameters<std::int32_t, std::uint32_t>("id", "timestamp");
  menu->finishRegistration();
}

// Each round applies the queued changes, serves the bus until nothing is pending, then sleeps
// until the bus, the eventfd or a bus timeout needs it.
void TrayService::Impl::loop_body() {
  for (;;) {
    // The whole queue is taken in one swap, so the lock is free while the changes run and they may
    // queue more for the next round.
    std::deque<std::function<void(Impl&)>> batch;
    {
      std::lock_guard lock(mutex);
      // Tested before the queue is taken, so changes still waiting at a stop are not applied.
      if (stopping) return;
      batch.swap(changes);
    }
    for (auto& change : batch) {
      // Each change has its own try block, so a failing one does not take the rest of the batch
      // with it.
      try {
        change(*this);
      } catch (const sdbus::Error& e) {
        // A change the bus refused is tried again with the next change.
        log::debug(kTarget, "tray change not applied: {}", bus_error_text(e));
      } catch (const std::exception& e) {
        log::internal_error(kTarget, fmt::format("tray change failed: {}", e.what()));
      }
    }

    pollfd fds[2] = {{wake.get(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    int timeout = -1;
    if (!bus_failed) {
      try {
        // Drained before polling: sd-bus may hold messages it has already read from the socket,
        // and poll would not report those. The poll data is fetched afterwards because its events
        // and timeout depend on what is still outstanding.
        while (connection->processPendingRequest()) {
        }
        const auto poll_data = connection->getEventLoopPollData();
        fds[1] = {poll_data.fd, poll_data.events, 0};
        count = 2;
        // Lets poll return when a pending call expires, which is how an unanswered registration
        // gets its error reply without any traffic on the bus.
        timeout = poll_data.getPollTimeout();
      } catch (const sdbus::Error& e) {
        // Without its bus the service only waits for changes and the stop,
        // instead of spinning on a dead connection.
        bus_failed = true;
        log::debug(kTarget, "tray bus connection lost: {}", bus_error_text(e));
      }
    }
    if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
      log::internal_error(kTarget, fmt::format("tray loop cannot wait: {}", std::strerror(errno)));
      return;
    }
    if (fds[0].revents & POLLIN) {
      // One read sets the counter back to zero, so any number of queued changes costs a single
      // wake-up.
      std::uint64_t counter = 0;
      [[maybe_unused]] auto read_bytes = ::read(wake.get(), &counter, sizeof counter);
    }
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      try {
        // Messages that arrived before the connection closed are still handled; an error at this
        // point only confirms the end.
        while (connection->processPendingRequest()) {
        }
      } catch (const sdbus::Error&) {
      }
      bus_failed = true;
      log::debug(kTarget, "tray bus connection closed");
    }
  }
}

void TrayService::Impl::run_loop() {
  try {
    loop_body();
  } catch (const std::exception& e) {
    log::internal_error(kTarget, fmt::format("tray loop failed: {}", e.what()));
  } catch (...) {
    log::internal_error(kTarget, "tray loop failed");
  }
  {
    // Set on each way out of the loop, exceptions included, because the destructor waits for it
    // without a time limit.
    std::lock_guard lock(mutex);
    loop_ended = true;
  }
  state_changed.notify_all();
}

Expected<std::unique_ptr<TrayService>, std::string> TrayService::create(TrayServiceOptions options) {
  const auto& icon = options.icon;
  // The signs are tested first, so a negative size cannot turn into a huge unsigned one in the
  // product. At four bytes a pixel, a 64 x 64 icon needs exactly 16384 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return fail(fmt::format("icon pixels do not match {} x {}: {} bytes", icon.width, icon.height, icon.rgba.size()));
  }

  auto impl = std::make_shared<Impl>();
  impl->id = std::move(options.id);
  impl->title = std::move(options.title);
  impl->tool_tip = std::move(options.tool_tip);
  impl->item_is_menu = options.item_is_menu;
  impl->right_to_left = options.right_to_left;
  // Hosts take ARGB32 in network byte order.
  std::vector<std::uint8_t> argb(icon.rgba.size());
  // Moves alpha from last to first: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  impl->pixmap.emplace_back(icon.width, icon.height, std::move(argb));
  impl->shown_menu = std::move(options.menu);
  // No lock is needed for this or the fields above, because the thread that will own them has not
  // started.
  impl->build_layout();

  impl->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake.valid()) return fail(fmt::format("cannot make the tray's wake-up: {}", std::strerror(errno)));

  // The process id separates running launchers and the counter separates services within one
  // process, so requestName does not collide with an earlier service's name.
  impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(),
                               next_service_number.fetch_add(1, std::memory_order_relaxed));
  try {
    impl->connection = sdbus::createSessionBusConnection();
    impl->connection->setMethodCallTimeout(kCallTimeout);
    impl->connection->requestName(impl->bus_name);
    impl->export_item();
    impl->export_menu();
    impl->watcher = sdbus::createProxy(*impl->connection, kWatcherName, kWatcherPath);
    // A plain pointer, because the match is stored in the object itself: a shared one would make
    // it own itself and never be freed.
    Impl* self = impl.get();
    impl->watcher_owner_match = impl->connection->addMatch(kWatcherOwnerRule, [self](sdbus::Message& message) {
      // Runs in sd-bus's C frames: nothing may leave it.
      try {
        self->watcher_owner_changed(message);
      } catch (const std::exception& e) {
        log::debug(kTarget, "tray: unreadable watcher change: {}", e.what());
      } catch (...) {
      }
    });
  } catch (const sdbus::Error& e) {
    return fail(fmt::format("cannot export the tray icon: {}", bus_error_text(e)));
  } catch (const std::exception& e) {
    return fail(fmt::format("cannot export the tray icon: {}", e.what()));
  }

  // The thread's function holds its own shared pointer, so the mutex and condition variable still
  // exist while run_loop sends its last notification, even if the destructor has already gone on.
  auto started = start_thread("qo-tray", [impl] { impl->run_loop(); });
  if (!started) return fail(fmt::format("cannot start the tray's thread: {}", started.error()));
  {
    std::lock_guard lock(impl->mutex);
    impl->loop_started = true;
  }
  // From here a failure stops the loop and leaves the bus with the service.
  std::unique_ptr<TrayService> service(new TrayService(impl));

  // The loop serves the item before the watcher is asked, since a watcher
  // may read the item before it answers.
  impl->queue([](Impl& loop) { loop.register_item(true); });
  std::string failure;
  {
    std::unique_lock lock(impl->mutex);
    // Waits up to 10 s, the call's 5 s and 5 s of grace. It also ends early if the loop dies,
    // which leaves no answer stored and gives the "no answer" text below.
    impl->state_changed.wait_for(lock, kCallTimeout + kRegistrationGrace,
                                 [&] { return impl->first_registration.has_value() || impl->loop_ended; });
    failure = impl->first_registration.value_or(
        fmt::format("{} did not take the tray icon: no answer", kWatcherName));
  }
  // Returning here destroys the service, and its destructor locks the same mutex, so the lock
  // above has to be released by the end of its block first.
  if (!failure.empty()) return fail(std::move(failure));
  return service;
}

TrayService::TrayService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Blocks until the loop has ended, so it must not run on the loop's own thread, for example from
// inside a handler: it would wait for itself.
TrayService::~TrayService() {
  // Declared outside the locked block, so the unapplied changes and whatever they captured are
  // destroyed after the mutex is released.
  std::deque<std::function<void(Impl&)>> dropped;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    dropped.swap(impl_->changes);
  }
  // The loop may be asleep in poll without a time limit and would not notice the flag on its own.
  impl_->signal_loop();
  {
    std::unique_lock lock(impl_->mutex);
    if (impl_->loop_started) impl_->state_changed.wait(lock, [&] { return impl_->loop_ended; });
  }
  // The loop is gone, so the objects and the connection are this thread's.
  impl_->watcher_owner_match.reset();
  // The proxy and both objects use the connection, so they are released before it.
  impl_->watcher.reset();
  impl_->menu.reset();
  impl_->item.reset();
  impl_->connection.reset();
}

// Returns before the panel has seen the menu, like the setters below: the loop applies it later,
// and a failure there is logged rather than reported to the caller.
void TrayService::set_menu(TrayMenu menu) {
  impl_->queue([menu = std::move(menu)](Impl& impl) mutable { impl.apply_menu(std::move(menu)); });
}

void TrayService::set_tool_tip(std::string text) {
  impl_->queue([text = std::move(text)](Impl& impl) mutable { impl.apply_tool_tip(std::move(text)); });
}

void TrayService::set_text_direction(bool right_to_left) {
  impl_->queue([right_to_left](Impl& impl) { impl.apply_text_direction(right_to_left); });
}

void TrayService::set_menu_handler(TrayMenuHandler handler) {
  // The previous handler is replaced between two events on the loop thread, so it is not destroyed
  // while it runs. Clicks served before this change still reach the old one.
  impl_->queue([handler = std::move(handler)](Impl& impl) mutable { impl.menu_handler = std::move(handler); });
}

void TrayService::set_icon_handler(TrayIconHandler handler) {
  impl_->queue([handler = std::move(handler)](Impl& impl) mutable { impl.icon_handler = std::move(handler); });
}

const std::string& TrayService::bus_name() const { return impl_->bus_name; }

}  // namespace qo::launcher

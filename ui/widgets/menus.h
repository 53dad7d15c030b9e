// Menus drawn by us: a menu bar of our own buttons, each opening a popup of
// entries, and a context menu opened at the pointer. ImGui keeps which popup
// is open and gives ids, hovering and focus; every text goes through the
// text engine (ImGui's own font holds ASCII only).
//
// A menu bar behaves as a desktop one: a click on a title opens its menu,
// and while one menu is open, resting the pointer on another title switches
// to it. Inside a menu, Up and Down move the highlighted entry past
// separators and disabled entries, Enter chooses it, Escape closes the menu,
// and in a bar Left and Right go to the menu beside it on the screen. A
// right-to-left menu mirrors: the bar starts at the right, a popup hangs
// from its title's right edge, texts stand at the right and the shortcut
// at the left.
//
// Immediate mode: main thread, inside a frame. Between frames only ImGui's
// popup state and a few numbers in the state storage of the window that
// opens a menu (highlighted entry, measured width, where the pointer was
// last seen) are kept.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ui/text/color.h"
#include "ui/widgets/menu_placement.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The height of one entry of a menu.
inline constexpr float kMenuEntryHeight = 28;

class Menu;

// The popup of a menu or choice list `id` (hashed in the current window),
// hung under `anchor` from its left edge, or from its right edge when `rtl`,
// at least `min_width` wide and kept inside the window (above the anchor,
// or from its other edge, where it does not fit); draws `contents` and
// gives true while it is open. What Left and Right asked for comes back in `step` (-1 the menu to
// the left on the screen, 1 the one to the right, 0 neither).
bool show_menu_popup(UiContext& context, ImGuiID id, const Rect& anchor, bool rtl, float min_width,
                     const std::function<void(Menu&)>& contents, int* step = nullptr);

// What `open_menu_popup` highlights besides an entry's index.
inline constexpr int kNoHighlight = -1;
inline constexpr int kHighlightFirstEntry = -2;  // the first enabled one, as a keyboard opens a menu

// Opens the popup `id` of the current window with the entry `highlight`
// highlighted. Its keys count from the next frame: the press that opened
// it does not also move or choose in it.
void open_menu_popup(ImGuiID id, int highlight = kNoHighlight);

// The entries of one open menu, laid out top to bottom as they are added.
// Made only by the menu functions below, for the length of one `contents`.
class Menu {
 public:
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // An entry with `text` and, when not empty, `shortcut` (such as "Ctrl+R")
  // on the far side. True on the frame it is chosen by a click or by Enter
  // while highlighted; choosing closes the menu and the menus it hangs
  // from. A disabled entry is dimmed, is never highlighted and is never
  // chosen. Texts are shown as given.
  bool item(std::string_view text, std::string_view shortcut = {}, bool enabled = true);
  // The same with its text in `color` while not highlighted (such as the
  // danger colour of an entry that removes something).
  bool colored_item(std::string_view text, Color32 color, bool enabled = true);
  // The same with a check mark on the reading side while `checked`.
  bool check_item(std::string_view text, bool checked, bool enabled = true);
  // An entry with an arrow on the far side that opens `contents` as a menu
  // beside it (on the near side where the window has no room): when the
  // pointer comes to rest on it, or on a click, Enter or the arrow key
  // towards that side while it is highlighted. The arrow key back, or
  // Escape, closes that menu again; the pointer moving to another entry of
  // this one closes it too.
  void submenu(std::string_view text, const std::function<void(Menu&)>& contents, bool enabled = true);
  // A hairline between groups of entries.
  void separator();

  bool reads_right_to_left() const { return rtl_; }

 private:
  friend bool show_menu_popup(UiContext&, ImGuiID, const Rect&, bool, float, const std::function<void(Menu&)>&, int*);
  enum class Mark : std::uint8_t { None, Check, Checked, Arrow };
  struct Entry {
    bool chosen = false;
    bool highlighted = false;
    Rect rect;
  };

  Menu(UiContext& context, ImGuiStorage& storage, ImGuiID id, bool rtl, Vec2 origin, float min_width,
       const Menu* parent);
  // Runs the popup `id` with `contents` while it is open, placed from
  // `anchor` on `side` inside the window.
  static bool run(UiContext& context, ImGuiID id, const Rect& anchor, MenuSide side, bool rtl, float min_width,
                  const std::function<void(Menu&)>& contents, const Menu* parent, int* step);
  Entry entry(std::string_view text, std::string_view shortcut, bool enabled, Mark mark,
              std::optional<Color32> color = std::nullopt);
  // Closes the submenu this menu has open, if any.
  void close_submenu() const;
  // After the last entry: reserves the popup's size, stores what the next
  // frame needs and handles the keys.
  void finish();

  UiContext& context_;
  ImGuiStorage& storage_;
  ImGuiID id_;
  bool rtl_;
  Vec2 origin_;
  int level_;       // this popup's place in ImGui's stack of open popups
  int root_level_;  // that of the first menu of the chain
  bool is_submenu_;
  float width_;         // of the entries, from the last frame's measure
  float measured_ = 0;  // the widest entry of this frame
  bool has_checks_;     // whether last frame's entries reserved a check column
  bool saw_checks_ = false;
  bool keys_;           // no popup open above this one, opened before this frame: the keys are ours
  bool steps_ = false;  // Left and Right go to the menu beside it in a bar
  bool pointer_here_;   // the pointer is over this popup, even behind a submenu
  bool pointer_moved_;  // since this popup last looked
  int highlight_;       // an entry's index, kNoHighlight or kHighlightFirstEntry
  int count_ = 0;
  float y_;
  bool chosen_ = false;
  int step_ = 0;
  ImGuiID highlighted_submenu_ = 0;
  // Entries that could take the highlight this frame, for the keys: the
  // first, second and last, and the nearest before and after the
  // highlighted one (kNoHighlight when none).
  int first_ = kNoHighlight;
  int second_ = kNoHighlight;
  int last_ = kNoHighlight;
  int before_ = kNoHighlight;
  int after_ = kNoHighlight;
};

// One menu of a bar: its title (shown as given; callers translate) and what
// it draws while open.
struct MenuSpec {
  std::string_view title;
  std::function<void(Menu&)> contents;
};

// The titles of `menus` as a row in `bar` (from its right edge when the bar
// reads from the right, and then every text reads from the right), each a
// button `height` high, and the menu that is open. Ids are the bar's window
// and `id`.
void show_menu_bar(Ui& bar, std::string_view id, std::span<const MenuSpec> menus, float height);

// Opens the context menu `id` of the current ImGui window at the pointer;
// call it on the secondary click that asks for the menu.
void open_context_menu(std::string_view id);

// While the context menu `id` is open, draws it at least `min_width` wide
// (its top left at the pointer, or its top right when `base_rtl`) and gives
// true. Call it every frame from the window that opened it.
bool show_context_menu(UiContext& context, std::string_view id, bool base_rtl, float min_width,
                       const std::function<void(Menu&)>& contents);

// Whether `key` went down this frame (with the key's repeat).
bool key_pressed(ImGuiKey key);

}  // namespace qo::ui

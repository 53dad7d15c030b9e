// The navigation side bar of the newer design, and the badges a product
// shows beside its name. The entries, the selection rules and the dwell
// timer are decided in ui/state/navigation.h; this draws them.
//
// The side bar is a column of rows (Home, Installed, Updates, New, the
// categories, Hidden) in a scroll area, with a "Settings" row pinned to its
// bottom. Rows draw their own icons (stroked shapes in fixed colours for the
// light and the dark theme, not the palette) and their labels through the
// text engine; in Arabic every row is mirrored.
//
// Immediate mode: main thread, inside a frame; nothing is kept here between
// frames. The selection lives in the settings, the open dialog in `UiApp`,
// the dwell timers in the hand-over store, the scroll position in ImGui.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/state/frame_context.h"
#include "ui/state/navigation.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The side bar's content over `ui`'s whole rectangle. `entries` are this
// frame's navigation entries (the window frame computed them once, with the
// frame's search hits). Down or Up moves the selection one entry, unless the
// search field has the keyboard or a dialog or the details drawer is open.
void navigation_pane(Ui& ui, UiApp& app, FrameContext& frame, std::span<const NavigationEntry> entries,
                     bool left_to_right);

// One row, 40 points high across the area's available width: the icon (none
// for `Category`), the label in 15-point "semibold" when selected or with
// attention, else "medium", then the count in a pill when `show_count` and
// `count` > 0, else a dot when `attention`. It reads from the right exactly
// when the current language is "ar". Logged as a selectable label with the
// text it was given; the caller acts on a click.
Response show_navigation_item(Ui& ui, NavigationIcon icon, std::string_view label, bool show_count,
                              std::uint32_t count, bool selected, bool attention);

// The pane's content, laid out from the bottom of `ui` upward: the
// "Settings" row, which opens the Settings dialog in place of any other, a
// separator, and above them the scroll area of the entries.
void navigation_settings_entry(Ui& ui, UiApp& app, std::span<const NavigationEntry> entries, bool left_to_right);

// The product's badges, one label after another in `ui` in the interface's
// direction: "New" while unseen, the repository unless it is the official
// one, then the catalogue's marks. Then runs the product's seen timer: while
// the badges are on screen and the selection allows it, a second of dwell
// marks the product seen; until then a repaint is asked for within 0.1 s.
void product_badges(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row);

}  // namespace qo::ui

// The window's top bar in both designs and the page design's toolbar row.
// The classic bar holds the logo, the settings and check buttons, the
// community link, the Table and Grid toggles and the "Launcher" title; the
// page design's bar ends in the window buttons. The toolbar holds the search
// field, the check button, "Update all ({count})" and, while the side bar
// is hidden, a settings button.
//
// Immediate mode: main thread, inside a frame. Each piece reads and writes
// `UiApp` directly; the review request and the search focus flag go to the
// frame's hand-over store.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/brand_profile.h"
#include "ui/images/paint.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"
#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The window-controls modes: the system's title bar, our own window buttons
// at the bar's trailing end, the platform's buttons at its leading edge.
inline constexpr std::uint8_t kSystemWindowControls = 0;
inline constexpr std::uint8_t kOwnWindowControls = 1;
inline constexpr std::uint8_t kLeadingPlatformControls = 2;

// The colours of the classic bar, from the palette in force.
struct TopBarColors {
  Color32 text, muted, inverse, canvas;
};

// Where the built-in logo is registered with the image cache.
inline constexpr std::string_view kBuiltinLogoUri = "bytes://../../../assets/qorvel-icons/qolauncher.svg";

// The logo the bar shows: the profile's launcher icon, or the built-in
// logo when the profile has none.
ImageSource top_bar_logo(const core::BrandProfile& profile);

// The classic bar in the row `ui`, `height` high: the logo box, then
// `top_bar` filling the rest from the right.
void show_top_bar(Ui& ui, std::uint8_t controls_mode, float height, const TopBarColors& colors, UiApp& app);

// The classic bar's buttons in the right-to-left row `ui`, then
// `top_bar_title` in what is left.
void top_bar(Ui& ui, std::uint8_t controls_mode, float height, const TopBarColors& colors, UiApp& app);

// The "Launcher" pill and the family name in the left-to-right row `ui`,
// each only while it fits: the name goes first as the room shrinks.
void top_bar_title(Ui& ui, const TopBarColors& colors, float height);

// The page design bar's trailing end, in a right-to-left row: the window
// buttons when the bar draws its own. This build has no account entry.
void top_bar_account(Ui& ui, std::uint8_t controls_mode, bool arabic, UiApp& app);

// The search field's magnifier, on the reading side of `field`.
void paint_magnifier(const Ui& ui, const Rect& field, bool rtl, Color32 color);

// The toolbar row in `ui` (a row in the interface's reading direction).
// With `focus_request` the search field takes the keyboard this frame.
void show_toolbar(Ui& ui, UiApp& app, FrameContext& frame, bool focus_request);

}  // namespace qo::ui

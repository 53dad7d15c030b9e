// The window's frame, drawn whole each frame from the window state: the
// interface language with its fonts and the motion setting made current,
// timed repaints while something is busy, the panels in their fixed order
// (header, test-channel banner, menu bar, updates strip, side bar, status
// bar) around the catalogue area, the open dialog (ui/shell/dialogs.h), the
// notices, and, when the launcher draws
// its own frame, the window's border and its resizing edges.
//
// The theme is the launcher window's to apply (it feeds the style in force
// into `ui` before this runs). Main thread only, between ImGui::NewFrame and
// ImGui::Render; nothing is kept outside `app`, the frame's hand-over store
// and ImGui's own memory.
#pragma once

#include <span>
#include <string_view>

#include "ui/state/frame_context.h"
#include "ui/state/navigation.h"
#include "ui/state/platform_services.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// Heights and widths of the frame's fixed panels, in points.
inline constexpr float kHeaderHeight = 48;
inline constexpr float kStatusBarHeight = 40;
inline constexpr float kNavigationMinWidth = 200;
inline constexpr float kNavigationMaxWidth = 360;

// The side bar's width as the user last dragged it, for the life of the window.
inline constexpr HandOverKey<float> kNavigationPanelWidthKey{"qorvel-navigation-panel-width"};

// Draws one frame of the whole window over `screen` (window points). `ui`
// carries the style in force and the frame's requests to the window.
void draw_window(UiApp& app, FrameContext& frame, UiContext& ui, PlatformServices& platform, const Rect& screen);

// The review of updates while its request waits in the hand-over store, as
// a dialog over `screen`. A dismissal or the body's close flag drops the
// request, unless the body left a newer one in its place.
void review_updates_dialog(UiApp& app, FrameContext& frame, UiContext& ui, const Rect& screen);

// The header's content: the drag area when the window draws its own frame,
// then the newer design's title row or the classic top bar.
void show_header(Ui& ui, UiApp& app, PlatformServices& platform);
// The newer design's header row: the launcher's name, then the window
// buttons at the far end.
void show_account_button(Ui& ui, UiApp& app, bool own_frame);
// The test-channel banner's two lines, white on red.
void show_unsigned_channel_banner(Ui& ui);
// The menu bar's row.
void show_menu_bar_panel(Ui& ui, UiApp& app, FrameContext& frame, PlatformServices& platform);

}  // namespace qo::ui

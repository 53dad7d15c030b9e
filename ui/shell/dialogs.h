// The window's one open dialog and the feed notice: `show_modal` draws the
// open `Modal` as a card over a backdrop (ui/shell/dialog_frame.h), or,
// with none open, the first feed alert the user has not acknowledged; and
// the pieces the dialogs share: the header with its logo, the current
// version line, the notice's body and buttons. The bodies of the dialogs
// are in ui/shell/dialog_bodies.cpp.
//
// A body gets a close flag, false when the frame's drawing starts; setting
// it closes the dialog at the end of that frame. Bodies never clear `modal`
// themselves. Commands leave through `send_backend_command`; addresses open
// only through `open_external_url` or `show_link_button`.
//
// Immediate mode: main thread, inside a frame, after the window's panels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/install_types.h"
#include "core/release_feed.h"
#include "ui/images/paint.h"
#include "ui/state/frame_context.h"
#include "ui/state/platform_services.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// Step 15 of the window frame. With a dialog open: a copy of `modal` is
// drawn under its own id (`modal_dialog_id`) in the dialog frame of the
// palette in use; when its body sets the close flag, or the dialog is
// dismissed (a backdrop click, Escape while it is top-most), `modal`
// becomes none. With none open: the first feed alert of
// `feed_notices_extra` whose key is not in `dismissed_notices`, which
// closes only on "OK" (its key is then inserted; Escape and the backdrop do
// nothing). The platform services reach the Settings dialog only.
void show_modal(UiApp& app, FrameContext& frame, UiContext& context, PlatformServices& platform, const Rect& screen);

// The launcher's logo: the brand profile's launcher icon, else its icon of
// the launcher's id; none when it has neither.
std::optional<ImageSource> launcher_logo();
// The brand profile's icon of the product; none when it has none.
std::optional<ImageSource> product_logo(std::string_view product_id);

// A dialog's header: one row in the area's reading direction running
// `modal_header_row` with the strong and subtle text colours of the
// palette in use, then 14 points of space.
void modal_header(Ui& ui, const std::optional<ImageSource>& logo, std::string_view title, std::string_view subtitle);
// Into a row: the logo fitted to 40 × 40 when given, 4 points of space,
// then a column, 4 apart, of the title as a 22-point display heading in
// `title_color` and, when not empty, the subtitle as a mono label in
// `subtitle_color`.
void modal_header_row(Ui& row, const std::optional<ImageSource>& logo, std::string_view title, Color32 title_color,
                      std::string_view subtitle, Color32 subtitle_color);

// "Current version" at 13 points in the weak tone (read from the right in
// Arabic), then the running version, always left to right, both against
// the reading side; in a row, one after the other in its direction.
void current_version_line(Ui& ui);

// The feed notice's body: its title in 18-point "semibold" in
// `title_color`, 6 of space, its message in a scroll area at most half the
// screen high in `message_color`, 14 of space and the button row. Title and
// message are shown untranslated.
void notice_modal_body(Ui& ui, const core::FeedNotice& notice, Color32 title_color, Color32 message_color,
                       bool& acknowledged, const Rect& screen);
// Into a row filled from the right: "OK" (primary, at least 90 wide), which
// sets `acknowledged` in the frame it is clicked; with a link, "Open link"
// (secondary, at least 110 wide, the link as its hover text), which opens
// the link and leaves the notice open.
void notice_modal_buttons(Ui& row, bool& acknowledged, const std::optional<std::string>& link);

// The dialogs' button rows are as tall as their buttons.
inline constexpr float kDialogButtonRowHeight = 36;
// A row of the column's whole width, filled from the right: the first
// button stands at the trailing edge, the next to its left.
Ui trailing_row(Ui& column);
// A row of the column's whole width in its reading direction.
Ui leading_row(Ui& column);
// The rest of `row` past what it holds, filled from the right.
Ui rest_of_row(Ui& row);

// The bodies, each drawn into the card's column (ui/shell/dialog_bodies.cpp).
// `screen` is the window's rectangle, for the bodies' height limits.
void release_notes_modal(Ui& ui, bool& close, UiApp& app, std::string_view product_id, const Rect& screen);
void uninstall_modal(Ui& ui, bool& close, UiApp& app, std::string_view product_id);
void launcher_update_modal(Ui& ui, bool& close, UiApp& app, const core::Release& offer);
// The Settings dialog; the download cache's report is asked for here, at
// most once every 5 seconds while it is open.
void settings_modal(Ui& ui, bool& close, UiApp& app, FrameContext& frame, PlatformServices& platform,
                    const Rect& screen);
// The Settings dialog's content in the newer design: "Settings", the
// version line, the scroll area of the settings page, "Done".
void settings_dialog_content(Ui& ui, bool& close, UiApp& app, FrameContext& frame, const Rect& screen);

}  // namespace qo::ui

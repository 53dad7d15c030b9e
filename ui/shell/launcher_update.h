// The launcher's own update as the main area shows it: the one-line strip
// of the classic design, the two rows (header and panel) of the page design,
// the notice of an update that did not finish with its "Install manually"
// row, and the heading label the catalogue body shares. What the buttons do
// goes out through `send_backend_command`; addresses open only through
// `open_external_url` or `show_link_button`, so a page address that is not
// a plain web address opens nothing.
//
// The caller draws the tinted box around each piece and decides whether it
// shows at all. "Dismiss" clears `app.launcher_offer` and "Install manually"
// clears `app.self_update_failure`; the pieces read what they were given
// before they clear it, so `offer` and `failure` may refer into `app`.
// Immediate mode: main thread, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/install_types.h"
#include "native/backend/events.h"
#include "ui/state/launcher_update_texts.h"
#include "ui/state/ui_app.h"
#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The first control of an idle offer (`first_self_update_control`), shared
// by the strip, the panel and the launcher-update dialog: its translated
// label; what a click does ("Update and restart" sends `UpdateLauncher`,
// "Open download page" opens the launcher's product page, "Download" the
// offer's download); and its hover text, or none.
std::string_view self_update_control_label(SelfUpdateControl control);
void run_self_update_control(SelfUpdateControl control, const core::Release& offer, UiApp& app);
std::string self_update_control_hover(SelfUpdateControl control);

// The classic strip, drawn into a row from the left: the "Update" pill, the
// sentence naming the offered version in `strong`, then the rest of the row
// from the right with `self_update_banner`.
void launcher_update_offer(Ui& ui, Color32 strong, Color32 muted, Color32 accent, const core::Release& offer,
                           UiApp& app);

// The strip's controls, for a row filled from the right: the running
// update's bar (with the cross that stops a wait for other installs), or
// "Dismiss", the first control and "What's new".
void self_update_banner(Ui& ui, UiApp& app, Color32 muted, Color32 accent, const core::Release& offer);

// The page design's first row: the "Update" pill, "Qorvel Launcher update"
// and the version step from this build to the offer, read from the right
// when `left_to_right` is clear.
void launcher_update_header(Ui& ui, Color32 accent, bool left_to_right, const core::Release& offer);

// The page design's second row, in the row's reading direction: the running
// update's bar (and "Cancel update" while it waits), or the first control,
// "What's new" and "Dismiss".
void launcher_update_panel(Ui& ui, UiApp& app, Color32 accent, const core::Release& offer);

// "Install manually" (sends the kept installer's path, or none, then drops
// the failure) and "Dismiss" (drops it).
void install_manually_button(Ui& ui, UiApp& app, const std::optional<std::string>& installer_path);

// Into a column: the header and the panel, each a row of the column's whole
// width and 30 high, 6 apart, filled from the right when `right_to_left`.
void show_launcher_update_rows(Ui& ui, UiApp& app, const core::Release& offer, bool right_to_left);

// `text` in 28-point "semibold", strong, against the right edge when
// `left_to_right` is clear.
void show_heading_label(Ui& ui, std::string_view text, bool left_to_right);

// Into a column: the failure's title, its notice in the interface's half,
// and the "Install manually" row.
void show_self_update_failure(Ui& ui, UiApp& app, const native::backend::event::SelfUpdateFailedEarlier& failure,
                              bool left_to_right);

}  // namespace qo::ui

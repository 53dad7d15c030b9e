// The About dialog's body and the settings page's About row. The body shows
// the animated logo, the launcher's name, version, release date, tagline,
// product page link and trademark line, or the open-source notices; its page
// and opening time live in the hand-over store (`kAboutAnimationKey`), which
// `open_about_modal` writes. The product page opens only through
// `show_link_button`, so an address that is not a plain web address opens
// nothing. Immediate mode: main thread, inside a frame.
#pragma once

#include <string_view>

#include "ui/state/frame_context.h"
#include "ui/state/hand_over.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The dialog's body, drawn into the dialog's column: min(580, screen width
// - 80) wide (at least 0) and at most screen height - 80 high (at least 0;
// the rest scrolls), aligned to the reading side. Reads the record
// (none: opened this frame, main page), runs `about_page` and writes the
// record back; sets `close` from its "Close" buttons.
void about_modal(Ui& ui, bool& close, UiApp& app, FrameContext& frame);

// One of the two pages for `record`, laid out top-down in `ui`:
// `content_height` is the window's, which bounds the notices' scroll area.
// Without reduced motion it asks for the next frame within 16 ms.
void about_page(Ui& ui, AboutAnimation& record, bool& close, float content_height, bool left_to_right, UiApp& app,
                FrameContext& frame);

// The logo area, the full width of `ui` and 150 high, drawn at `elapsed`
// seconds after opening (reduced motion: its final, still state).
void about_logo(Ui& ui, double elapsed, bool reduced_motion);

// "About" and the button "About Qorvel Launcher", which opens the dialog.
void about_section(Ui& ui, UiApp& app, FrameContext& frame);

// The site's host name shown as the product page link: what lies between
// "://" and the next "/" of `url`; `url` whole when it has no "://".
std::string_view site_host(std::string_view url);

}  // namespace qo::ui

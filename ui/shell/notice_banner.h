// One row of a feed notice above the catalogue: the dismiss button at the
// right, "Learn more" when the notice has a link, and the title over the
// body in the rest of the row. The frame around the row is its host's.
// Titles and bodies come from the feed document and are drawn as they are,
// through the text engine only; a link opens only through
// `open_external_url`, and one it refuses shows as plain text.
//
// Immediate mode: main thread, inside a frame; the only state changed is the
// set of dismissed keys.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/release_feed.h"
#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// Places the banner row at `ui`'s next place, as wide as the room left; a
// click of "Dismiss" puts the notice's key into `dismissed_notices`, and the
// host leaves the notice out from the next frame on.
void notice_banner(Ui& ui, const core::FeedNotice& notice, std::set<std::string>& dismissed_notices, Color32 strong,
                   Color32 muted);

// The row's content in a row that fills from the right: the dismiss button,
// "Learn more", then a column with `notice_text`.
void notice_banner_row(Ui& row, const core::FeedNotice& notice, std::set<std::string>& dismissed_notices,
                       Color32 strong, Color32 muted);

// The title in the semibold face in `strong`, over the body wrapped to the
// width in `muted`, 2 apart; an empty one is left out.
void notice_text(Ui& column, std::string_view title, std::string_view body, Color32 strong, Color32 muted);

}  // namespace qo::ui

// The classic design's catalogue views (a brand profile whose publishable
// flag is clear): the card grid of 280-point cards whose borders coincide,
// the sortable table with its six columns, and the filter row above them
// with its segments, "Update all", the search field and the "Sort" menu.
// Also the segmented selector the filter row and the settings' theme row
// share.
//
// Rows arrive as positions into `UiApp::products`, already filtered and
// sorted; `statuses` holds every row's status for this frame. Immediate
// mode: main thread, inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/status.h"
#include "ui/design/palette.h"
#include "ui/state/frame_context.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The card grid in `ui` (a column): one card per position, an empty cell
// for a position without a row, then 24 points of space.
void classic_card_grid(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                       std::span<const core::ProductStatus> statuses);

// The table in its hairline frame, `height` points tall at most (its body
// scrolls, sideways too when the columns do not fit); a click on a column's
// header changes the sort from the next frame on.
void classic_table(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                   std::span<const core::ProductStatus> statuses, float height);

// The filter row in `row` (as wide as the catalogue, the interaction height
// tall): the segments with their counts from the reading side, and the
// toolbar at the far end.
void filter_row(Ui& row, UiApp& app, FrameContext& frame, std::span<const core::ProductStatus> statuses);

// "Update all" (while something can be updated), the search field and, in
// the grid view, the "Sort" menu with its caption, in `ui` (a row filled
// from the right).
void catalog_toolbar(Ui& ui, UiApp& app, std::uint32_t update_count, Color32 caption);

// One segment of a segmented selector.
struct Segment {
  std::uint8_t value = 0;
  std::string label;
  std::string tooltip;
  std::optional<std::uint32_t> count;
  std::optional<Color32> count_colour;  // for a count above 0
};
struct SegmentColours {
  Color32 hover_fill;
  Color32 hover_text;
  Color32 normal_text;
  Color32 count_text;
  Color32 selected_fill;
  Color32 selected_text;
};
// The palette's roles the filter row and the theme row pass.
SegmentColours segment_colours(const Palette& palette);
// Touching segments in `ui` (a row); a click on one not selected stores its
// value in `current` and sets `changed`. `rects` receives each segment's
// rectangle in placement order.
void segmented_selector(Ui& ui, std::span<const Segment> segments, std::uint8_t& current,
                        const SegmentColours& colours, bool& changed, std::vector<Rect>& rects);

}  // namespace qo::ui

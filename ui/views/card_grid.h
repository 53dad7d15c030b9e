// The catalogue's product list in one of four forms, by the settings' view
// and the active profile's design: the newer design's tiles or framed list
// rows, the classic design's card grid or sortable table; "No apps match"
// when nothing is left to show.
//
// Immediate mode: main thread, inside a frame.
#pragma once

#include <cstddef>
#include <span>

#include "core/status.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// `rows` are positions into `UiApp::products` in display order, `statuses`
// every row's status; `height` is the sight of the area around (the classic
// table scrolls within it). Ends with 16 points of space.
void card_grid(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
               std::span<const core::ProductStatus> statuses, Color32 muted, float height);

// One list row's content in `ui` (a row in the reading direction): the
// icon, the name with the product's facts and switch, then the product page
// button and the action row.
void card_body(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status);

}  // namespace qo::ui

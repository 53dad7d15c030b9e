// The newer design's tiles: in the home view without a search a large
// featured tile for the first product, then a grid of equal tiles, each with
// the product's icon, name and category, its status block and its action
// row; a click on a tile (a product with a note) opens its details. Below
// every tile's name, the status block: the version line, the availability
// line where the buttons do not say it, the build badge, the status note,
// the product badges and the per-app "Update automatically" switch.
//
// Immediate mode: main thread, inside a frame. Between frames only the
// tiles' measured heights (in the window's hand-over store) and the hover
// animations (ImGui's memory) are kept. Tiles outside the scroll area's
// sight are laid out but not drawn.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/brand_profile.h"
#include "core/status.h"
#include "ui/state/catalogue_layout.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

inline constexpr HandOverKey<TileHeights> kTileHeightsKey{"qorvel-tile-heights"};

// The tile view of `rows` (positions into `UiApp::products`, at least one)
// in `ui` (a column); `statuses` holds every row's status.
void show_app_tile(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                   std::span<const core::ProductStatus> statuses);

// A tile's card at hover amount `t` with its shadow; `tint` (premultiplied,
// none when its alpha is 0) fills it over the card colour.
void paint_tile_frame(Ui& ui, const Rect& rect, float t, Color32 tint);

// The name (one line, cut with "…") over the category, clipped to the area.
void tile_name_column(Ui& ui, const core::ProfileProduct& product, Color32 title, std::string_view subtitle,
                      bool right_to_left);

// The status block under a tile's name in `ui` (a column).
void show_tile_status(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status);

// The newer design's notes of a blocked or failed build and, for an
// installed product, the "Update automatically" switch; in the grid view
// the open-app notice first. Nothing in the classic design.
void show_update_controls(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row);

}  // namespace qo::ui

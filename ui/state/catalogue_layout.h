// The geometry of the catalogue's product lists, worked out before anything
// is drawn: the classic design's card grid (cards of 280 points whose
// borders coincide), and the newer design's tiles (the featured tile of the
// home view, columns at a pitch of 312, each grid row as tall as its tallest
// tile, tiles mirrored in Arabic, the hover shadow) with the heights the
// tiles measured of themselves. Sizes in points. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/state/ui_app.h"

namespace qo::ui {

// The classic card grid over `width` for `count` cards.
struct ClassicGridLayout {
  static constexpr float kCardHeight = 280;
  static constexpr float kMinCardWidth = 320;
  std::size_t columns = 1;
  float card_width = 0;  // neighbours overlap by one point
  std::size_t rows = 0;
  float height = 0;  // of the whole block; 0 for no cards
  // The offset of card `index` from the block's top-left corner.
  float card_x(std::size_t index) const;
  float card_y(std::size_t index) const;
};
ClassicGridLayout classic_grid_layout(float width, std::size_t count);

// Tile sizes.
inline constexpr float kTilePitch = 312;
inline constexpr float kTileGap = 16;
inline constexpr float kTileMargin = 20;
inline constexpr float kTileRadius = 12;
inline constexpr float kTileMinHeight = 176;
inline constexpr float kTileAddedHeight = 12 + 36 + 40;
inline constexpr float kFeaturedMinHeight = 208;
inline constexpr float kFeaturedAddedHeight = 56;
inline constexpr float kAfterFeatured = 24;
inline constexpr float kAfterTileGrid = 24;
inline constexpr float kFeaturedActionWidth = 232;
inline constexpr double kTileHoverSeconds = 0.18;

// The grid's columns over `width`: floor((width + 16) / 312), at least one;
// a width of 0 or less gives one column as wide as the width allows (0).
struct TileColumns {
  std::size_t columns = 1;
  float tile_width = 0;
};
TileColumns tile_columns(float width);

// The home view's first product stands out above the grid when the "all"
// entry is selected, the search holds nothing but white space and the view
// is the grid. `grid` is every later position whose row is not the featured
// one's; without a featured product it is the whole list.
struct FeaturedSplit {
  std::optional<std::size_t> featured;  // a position in `UiApp::products`
  std::vector<std::size_t> grid;
};
bool shows_featured_tile(const UiApp& app);
FeaturedSplit split_featured(const UiApp& app, std::span<const std::size_t> rows);

// What a tile's content adds to its least height before it measured itself:
// the automatic-update switch, the open-app line and its button, the notes
// of a blocked or failed build, the "New" badge and the catalogue's badges.
float tile_height_estimate(const UiApp& app, const ProductRow& row);

// The heights the tiles measured of their content column, by product id, as
// the last frame that drew each tile left them.
class TileHeights {
 public:
  std::optional<float> recall(std::string_view product_id) const;
  // Stores `height` unless it is within half a point of the stored one;
  // true when it stored (the next frame must lay the grid out again).
  bool remember(std::string_view product_id, float height);
  // Forgets the products that have no row any more.
  void retain_rows(const UiApp& app);
  std::size_t size() const { return heights_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, float, Hash, std::equal_to<>> heights_;
};

// A grid tile's height: a measured content height plus the action row and
// margins, else the least height plus the estimate; never below 176. A
// position without a row gets the least height.
float grid_tile_height(const UiApp& app, const TileHeights& heights, const ProductRow* row);
// The featured tile's: measured plus 56, else 208 plus the estimate; at
// least 208.
float featured_tile_height(const UiApp& app, const TileHeights& heights, const ProductRow& row);

// One row of the tile grid: which grid entries it holds and where it runs.
struct TileGridRow {
  std::size_t first = 0;  // index into the grid list
  std::size_t count = 0;
  float top = 0;  // from the grid's top
  float height = 0;
};
struct TileGridLayout {
  TileColumns columns;
  std::vector<TileGridRow> rows;
  float height = 0;  // of the whole grid; 0 when it holds nothing
  // The left edge of the `k`-th tile of a row from the grid's left edge;
  // in a right-to-left layout the first tile takes the rightmost column.
  float tile_x(std::size_t k, bool right_to_left) const;
};
TileGridLayout tile_grid_layout(const UiApp& app, const TileHeights& heights, float width,
                                std::span<const std::size_t> grid);

// The tile's shadow and outline at hover amount `t` (0 to 1).
struct TileShadow {
  float offset = 0;  // down
  std::uint8_t alpha = 0;
  float blur = 0;
  bool hover_stroke = false;  // the stronger outline of a hovered tile
};
TileShadow tile_shadow(float t, bool dark);

}  // namespace qo::ui

/*
 * Draws the product tiles: an optional featured tile across the full width, then a grid of the
 * rest, mirrored when the interface language is Arabic. Layout runs on heights measured in earlier
 * frames: a tile measures its column as it is drawn, stores the result in the frame's store, and a
 * changed height asks for another frame. Space is allocated before anything is tested against the
 * clip rectangle, so tiles scrolled out of sight still take up room but are neither painted nor
 * measured. The frame, name column, status and update controls are separate functions outside the
 * anonymous namespace.
 */
#include "ui/views/app_tile.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/catalog.h"
#include "ui/design/imgui_style.h"
#include "ui/design/palette.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/action_row.h"
#include "ui/shell/build_badge.h"
#include "ui/shell/navigation_pane.h"
#include "ui/state/backend_texts.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/command_bridge.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/view_pieces.h"
#include "ui/widgets/animation.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/choice_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kIconSize = 64;
constexpr float kIconRadius = 14;
constexpr float kIconGap = 14;
constexpr float kContentSpacing = 6;
constexpr float kActionRowHeight = 36;
// The featured tile's picture side and text column.
constexpr float kFeaturedIconSize = 132;
// Keeps the grid icon's proportions: 14 / 64 of 132 is 28.9.
constexpr float kFeaturedIconRadius = 29;
// Distance from the tile's edge to the icon's centre, so the icon's own edge is 134 - 66 = 68
// points in and the halo's 134 - 96 = 38.
constexpr float kFeaturedIconInset = 134;  // 28 + 66 + 40 from the far edge
constexpr float kFeaturedHalo = 96;
constexpr float kFeaturedShadowSide = 120;
constexpr float kFeaturedInsetX = 28;
constexpr float kFeaturedInsetY = 24;

bool arabic() { return current_language().code == "ar"; }

// A rectangle too small for the inset collapses to zero size instead of turning inside out: 10
// wide shrunk by 8 gives min 8 and max(8, 2) = 8.
Rect shrink(const Rect& r, float by) {
  return {{r.min.x + by, r.min.y + by}, {std::max(r.min.x + by, r.max.x - by), std::max(r.min.y + by, r.max.y - by)}};
}

Rect translate_rect(const Rect& r, float dx, float dy) { return {{r.min.x + dx, r.min.y + dy}, {r.max.x + dx, r.max.y + dy}}; }

Color32 opaque(core::Rgb rgb) { return Color32{rgb.r, rgb.g, rgb.b, 255}; }

// Reads the clip in force at the moment of the call, in screen coordinates, so call it before
// pushing a narrower clip.
Rect visible_rect() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = list->GetClipRectMin();
  const ImVec2 max = list->GetClipRectMax();
  return {{min.x, min.y}, {max.x, max.y}};
}

// The comparisons are strict, so rectangles that merely share an edge do not meet: a tile ending
// at y 100 is skipped when the view starts at 100.
bool meets(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// The pointer is over `rect` where it shows, in the window on top.
bool pointer_over(const Rect& rect) {
  // The flag keeps the hover alive while an item holds the mouse button; without it the tile would
  // drop its hover state in the middle of a press.
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y), true);
}

// A tile of a product with a note opens its details when clicked.
void tile_click(Ui& ui, UiApp& app, const ProductRow& row, const Rect& rect) {
  // Without a note the tile registers no interaction at all, so it gets no hand cursor and is not
  // described as a button.
  if (window_catalogue().planned_product_note(row.id()) == nullptr) return;
  const std::string key = "card-open:" + std::string(row.id());
  const Response response = ui.interact(rect, key, Sense::Click);
  ui.describe(response, WidgetKind::Button, details_label(row), response.enabled);
  if (response.hovered) show_pointing_hand();
  if (response.clicked) app.selected_product = std::string(row.id());
}

// The reference points into the frame's store, which is why the entry is looked up again after
// being put there. Pruning waits until the heights outnumber the products, so replacing one
// product by another can leave the old height until the new tile has been measured.
TileHeights& tile_heights(FrameContext& frame, const UiApp& app) {
  TileHeights* heights = frame.store().find(kTileHeightsKey);
  if (heights == nullptr) {
    frame.store().put(kTileHeightsKey, TileHeights{});
    heights = frame.store().find(kTileHeightsKey);
  }
  // Products that left the catalogue leave their heights behind.
  if (heights->size() > app.products.size()) heights->retain_rows(app);
  return *heights;
}

// The current frame was already laid out with the old height, so a true result requests one more
// frame to lay out with the new one. `remember` has to return false once a height has settled, or
// the window would repaint without end.
void remember_height(Ui& ui, TileHeights& heights, std::string_view id, float height) {
  if (heights.remember(id, height)) ui.context().requests().request_repaint();
}

// The action row along the bottom of `content`, from the reading side.
void bottom_action_row(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
                       const Rect& content, float width, bool rtl) {
  const float height = std::max(kActionRowHeight, ui.style().spacing.interact_size.y);
  // Anchored to the bottom of the content, so the buttons of tiles in one grid row line up however
  // much text stands above them.
  const Rect place{{content.min.x, content.max.y - height}, content.max};
  Ui line = ui.child(place, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, CrossAlign::Center);
  action_row(line, app, frame, row, status, true, width);
}

// The icon, name and category heading a grid tile.
void show_app_icon(Ui& ui, const ProductRow& row, float t, bool rtl) {
  ui.set_item_spacing(kIconGap);
  const Response box = ui.allocate_exact_size({kIconSize, kIconSize}, Sense::Hover);
  ui.describe(box, WidgetKind::Image, fill_placeholders(translate("{name} icon"), {{"name", row.product->name}}),
              true);
  // The lift of up to 3 points moves the painted icon alone. The allocated box stays put, so the
  // name beside it, placed from `box.rect`, does not shift on hover.
  const Rect icon = translate_rect(box.rect, 0, -3 * t);
  const Painter painter = ui.painter();
  painter.shadow(shrink(icon, 3), Shadow{{0, 4}, 12, 0, Color32{0, 0, 0, 60}});
  paint_product_icon(ui, row.id(), icon, kIconRadius);

  // What is left of the row beside the icon. With content from 0 to 200 read from the left, the
  // icon takes 0 to 64 and the names get 78 to 200; read from the right, the space lies to the
  // icon's left.
  const Rect rest = rtl ? Rect{{ui.max_rect().min.x, box.rect.min.y}, {box.rect.min.x - kIconGap, box.rect.min.y + kIconSize}}
                        : Rect{{box.rect.max.x + kIconGap, box.rect.min.y}, {ui.max_rect().max.x, box.rect.min.y + kIconSize}};
  // A tile too narrow for anything beside the icon shows the icon alone.
  if (rest.width() <= 0) return;
  Ui names = ui.child(rest, rtl ? ColumnAlign::Right : ColumnAlign::Left);
  tile_name_column(names, *row.product, palette_in_force(ui).strong_text, localize_category_name(*row.product), rtl);
}

void grid_tile(Ui& ui, UiApp& app, FrameContext& frame, TileHeights& heights, const ProductRow& row,
               core::ProductStatus status, const Rect& tile, bool rtl) {
  const std::string id(row.id());
  const bool hovered = pointer_over(tile);
  // With reduced motion the duration is 0, so the hover state switches without a transition.
  const float t = animate_bool(ui, "tile-hover:" + id, hovered, app.reduce_motion_active ? 0 : kTileHoverSeconds);
  tile_click(ui, app, row, tile);
  paint_tile_frame(ui, tile, t, Color32{});

  const Rect content = shrink(tile, kTileMargin);
  Ui column = ui.child(content, rtl ? ColumnAlign::Right : ColumnAlign::Left);
  column.set_item_spacing(kContentSpacing);
  column.add_row({content.width(), kIconSize}, CrossAlign::Top, [&](Ui& head) { show_app_icon(head, row, t, rtl); });
  add_space(column, 4);
  show_tile_status(column, app, frame, row, status);
  // Measured before the action row is added and without it. That row hangs from the tile's bottom
  // edge, so counting it would feed the tile's own height back into the next layout.
  remember_height(ui, heights, id, column.min_rect().height());

  bottom_action_row(ui, app, frame, row, status, content, content.width(), rtl);
}

// Unlike a grid tile, this one sets its action row directly under the text, inside the column, and
// does not lift on hover.
void featured_tile(Ui& ui, UiApp& app, FrameContext& frame, TileHeights& heights, const ProductRow& row,
                   core::ProductStatus status, float width, bool rtl) {
  const float height = featured_tile_height(app, heights, row);
  const Response place = ui.allocate_exact_size({width, height}, Sense::Hover);
  const Rect r = place.rect;
  // The space is already allocated, so leaving here keeps what follows in place; the height
  // remembered earlier stays in use.
  if (!meets(r, visible_rect())) return;
  tile_click(ui, app, row, r);

  const bool dark = palette_in_force(ui).dark != 0;
  const Color32 accent = opaque(row.product->accent_color);
  paint_tile_frame(ui, r, 0, with_opacity(accent, dark ? 46 : 38));

  // The picture sits on the side away from the text. In a tile from 0 to 1000 read from the left,
  // the centre is at 866 and the icon spans 800 to 932.
  const Vec2 centre{rtl ? r.min.x + kFeaturedIconInset : r.max.x - kFeaturedIconInset, (r.min.y + r.max.y) / 2};
  {
    // The halo is 192 points across and can be taller than the tile, so it is cut at the tile's
    // bounds.
    const ClipScope clip(r);
    // A circle of its own: a rectangle rounded by half its side meets
    // itself at mid-height, which anti-aliasing shows as a line.
    ui.painter().draw_list().AddCircleFilled(ImVec2(centre.x, centre.y), kFeaturedHalo,
                                             to_straight_u32(with_opacity(accent, dark ? 40 : 34)), 64);
  }
  const float half_shadow = kFeaturedShadowSide / 2;
  // The shadow's square is smaller than the icon but 8 points lower, so before blurring it shows
  // 60 + 8 - 66 = 2 points below the icon and nothing at the sides. It has to be painted before
  // the icon to lie under it.
  const Rect shadow{{centre.x - half_shadow, centre.y - half_shadow + 8}, {centre.x + half_shadow, centre.y + half_shadow + 8}};
  ui.painter().shadow(shadow, Shadow{{0, 0}, 24, 0, Color32{0, 0, 0, 80}});
  const float half_icon = kFeaturedIconSize / 2;
  paint_product_icon(ui, row.id(),
                     Rect{{centre.x - half_icon, centre.y - half_icon}, {centre.x + half_icon, centre.y + half_icon}},
                     kFeaturedIconRadius);

  // Holds back 296 points for the picture and margins: a width of 600 gives 304 for text. From 676
  // up the column stays at 380, and below 536 at 240.
  const float text_width = std::clamp(width - kFeaturedIconSize - 80 - 84, 240.0F, 380.0F);
  const float left = rtl ? r.max.x - kFeaturedInsetX - text_width : r.min.x + kFeaturedInsetX;
  // The 48 is twice `kFeaturedInsetY`, leaving the same margin below the column as above; change
  // them together.
  const Rect column_rect{{left, r.min.y + kFeaturedInsetY}, {left + text_width, r.min.y + kFeaturedInsetY + height - 48}};
  Ui column = ui.child(column_rect, rtl ? ColumnAlign::Right : ColumnAlign::Left);
  column.set_item_spacing(kContentSpacing);
  const BidiAlign start = rtl ? BidiAlign::Right : BidiAlign::Left;
  show_bidi_label(column, translate("Featured"), rtl, FontId{13, std::string(kSemiboldFamily)}, LabelTone::Weak, start);
  {
    const Palette& palette = palette_in_force(ui);
    const auto name = column.context().engine().elide(row.product->name, FontId{28, std::string(kSemiboldFamily)},
                                                      palette.strong_text, column.available_width(),
                                                      rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight);
    // Allocates the galley's own size, so the tooltip answers to the visible name and not to the
    // whole width of the column.
    const Response shown = column.allocate_exact_size({name->width, name->height}, Sense::Hover);
    column.painter().galley(shown.rect.min, *name, palette.strong_text);
    column.describe(shown, WidgetKind::Label, row.product->name, true);
    // The full name is offered as a tooltip when the line had to be cut; the description carries
    // it either way.
    if (name->elided && shown.hovered) show_tooltip(column, row.product->name, false);
  }
  show_bidi_label(column, localize_category_name(*row.product), rtl, FontId{15, std::string(kProportionalFamily)},
                  LabelTone::Normal, start);
  show_tile_status(column, app, frame, row, status);
  add_space(column, kContentSpacing);
  const float line_height = std::max(kActionRowHeight, column.style().spacing.interact_size.y);
  column.add_row({column.available_width(), line_height}, CrossAlign::Center,
                 [&](Ui& line) { action_row(line, app, frame, row, status, true, kFeaturedActionWidth); });
  // This height includes the action row, since the row flows with the column here, whereas a grid
  // tile's leaves it out.
  remember_height(ui, heights, row.id(), column.min_rect().height());
}

// `consent` is a copy, so nothing is stored until the check box reports a change. The settings are
// then updated at once, which lets `show_update_controls` read the new choice in the next frame
// without waiting for the backend, and the command follows.
void toggle_automatic_update(Ui& ui, bool consent, UiApp& app, std::string_view product, bool rtl) {
  if (!show_check_box(ui, translate("Update automatically"), rtl, consent)) return;
  app.settings.qorvel.auto_update_apps.insert_or_assign(std::string(product), consent);
  send_backend_command(app, native::backend::command::SetAutomaticUpdate{std::string(product), consent});
}

}  // namespace

void paint_tile_frame(Ui& ui, const Rect& rect, float t, Color32 tint) {
  const Palette& palette = palette_in_force(ui);
  const TileShadow shadow = tile_shadow(t, palette.dark != 0);
  // Lets the shadow spill up to 24 points past the tile on each side and cuts it there.
  const Rect reach{{rect.min.x - 24, rect.min.y - 24}, {rect.max.x + 24, rect.max.y + 24}};
  const ClipScope clip(reach);
  const Painter painter = ui.painter();
  painter.shadow(translate_rect(rect, 0, shadow.offset), Shadow{{0, 0}, shadow.blur, 0, Color32{0, 0, 0, shadow.alpha}});
  painter.rect(rect, CornerRadius::same(kTileRadius), palette.card,
               Stroke{1, shadow.hover_stroke ? palette.scrim : palette.hairline});
  // Painted last, over the card, and one point in so that the outline stays visible; a tint with
  // zero alpha paints nothing.
  if (tint.a != 0) painter.rect(shrink(rect, 1), CornerRadius::same(kTileRadius), tint, {});
}

void tile_name_column(Ui& ui, const core::ProfileProduct& product, Color32 title, std::string_view subtitle,
                      bool right_to_left) {
  const Rect area = ui.max_rect();
  // Text that outgrows the space beside the icon is cut here rather than drawn over the
  // neighbouring tile.
  const ClipScope clip(area);
  ui.set_item_spacing(2);
  const auto name = ui.context().engine().elide(product.name, FontId{20, std::string(kSemiboldFamily)}, title,
                                                ui.available_width(),
                                                right_to_left ? TextDirection::RightToLeft : TextDirection::LeftToRight);
  const Response shown = ui.allocate_exact_size({name->width, name->height}, Sense::Hover);
  ui.painter().galley(shown.rect.min, *name, title);
  ui.describe(shown, WidgetKind::Label, product.name, true);
  show_bidi_label(ui, subtitle, right_to_left, FontId{14, std::string(kProportionalFamily)}, LabelTone::Weak,
                  right_to_left ? BidiAlign::Right : BidiAlign::Left);
}

// Both kinds of tile call this inside the column they measure, so each line that appears or
// vanishes here changes the remembered height and leads to a new layout.
void show_tile_status(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status) {
  const bool rtl = arabic();
  show_in_reading_order(ui, tile_version_line(row));
  const std::string availability = tile_availability_text(app, row, status);
  if (!availability.empty()) {
    const Response line =
        show_bidi_label(ui, availability, rtl, body_font(ui), LabelTone::Normal, rtl ? BidiAlign::Right : BidiAlign::Left);
    if (line.hovered) {
      // The hint is worked out while the line is hovered, not in each frame.
      const std::string hint = check_failure_hint(row);
      if (!hint.empty()) show_tooltip(ui, hint, rtl);
    }
  }
  build_status_badge(ui, row);
  show_status_note(ui, row);
  product_badges(ui, app, frame, row);
  show_update_controls(ui, app, frame, row);
}

void show_update_controls(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row) {
  if (!window_profile().publishable) return;
  if (app.settings.view == ViewMode::Grid) open_app_notice(ui, app, frame, row);
  // A blocked build takes precedence over a failed release lookup, so at most one of the two texts
  // appears. `channel_answer` is read unchecked here: `is_build_blocked` may be true only when
  // there is an answer.
  if (is_build_blocked(row)) {
    show_paragraphs(ui, join_product_notes(row.channel_answer->reasons), body_font(ui), LabelTone::Normal);
  } else if (row.latest && row.latest->failed()) {
    // `std::get` throws if the variant holds something else, so this relies on the `failed()` test
    // above.
    const auto& failed = std::get<LatestRelease::Failed>(row.latest->value);
    show_paragraphs(ui, localize_bilingual_text(failed.text, current_language().code), body_font(ui), LabelTone::Normal);
  }
  if (!app.local_state_supported || !row.installed) return;
  const auto found = app.settings.qorvel.auto_update_apps.find(std::string(row.id()));
  // A product without an entry counts as not having consented.
  const bool consent = found != app.settings.qorvel.auto_update_apps.end() && found->second;
  const bool rtl = arabic();
  ui.add_row({ui.available_width(), ui.style().spacing.interact_size.y}, CrossAlign::Center,
             [&](Ui& line) { toggle_automatic_update(line, consent, app, row.id(), rtl); });
}

void show_app_tile(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                   std::span<const core::ProductStatus> statuses) {
  const bool rtl = arabic();
  const float width = std::max(0.0F, ui.available_width());
  TileHeights& heights = tile_heights(frame, app);
  const FeaturedSplit split = split_featured(app, rows);
  const auto status_of = [&](std::size_t position) {
    // `statuses` is indexed by position in `app.products`, not by place in the grid, and may be
    // shorter than the list; products past its end show as still being checked.
    return position < statuses.size() ? statuses[position] : core::ProductStatus::Checking;
  };
  if (split.featured) {
    if (*split.featured < app.products.size()) {
      featured_tile(ui, app, frame, heights, app.products[*split.featured], status_of(*split.featured), width, rtl);
    }
    add_space(ui, kAfterFeatured);
  }

  // Uses the heights known before this frame's grid tiles are drawn; what they measure below takes
  // effect in the next layout.
  const TileGridLayout layout = tile_grid_layout(app, heights, width, split.grid);
  if (layout.height > 0) {
    // The whole grid is allocated as one block, so the scroll range stays right although rows out
    // of sight are skipped.
    const Response grid = ui.allocate_exact_size({width, layout.height}, Sense::Hover);
    const Rect sight = visible_rect();
    const float tile_width = layout.columns.tile_width;
    for (const TileGridRow& line : layout.rows) {
      const float top = grid.rect.min.y + line.top;
      // Rejects a whole row by its vertical extent first; the tiles of a remaining row are then
      // tested one by one, sideways too.
      if (top > sight.max.y || top + line.height < sight.min.y) continue;
      for (std::size_t k = 0; k < line.count; ++k) {
        // Two steps of indexing: `line.first + k` is a place in the grid, and `split.grid` turns
        // it into a product position. A row starting at 3 takes its second tile from
        // `split.grid[4]`.
        const std::size_t position = split.grid[line.first + k];
        if (position >= app.products.size()) continue;
        const float left = grid.rect.min.x + layout.tile_x(k, rtl);
        const Rect tile{{left, top}, {left + tile_width, top + line.height}};
        if (!meets(tile, sight)) continue;
        grid_tile(ui, app, frame, heights, app.products[position], status_of(position), tile, rtl);
      }
    }
  }
  add_space(ui, kAfterTileGrid);
}

}  // namespace qo::ui

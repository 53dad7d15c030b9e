/*
 * Draws the classic design's cards at places worked out in advance. The grid reserves its whole
 * block first, then visits the rows and draws the cards that meet the clip rectangle. Within a
 * card the order matters: pointer areas first, then the background, then the header and the body
 * over it. The body's lines run downward while the action row is fixed to the bottom, so the
 * version line and the product badges are measured before they are drawn and left out when they do
 * not fit between the two.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/brand_profile.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/action_row.h"
#include "ui/shell/build_badge.h"
#include "ui/shell/navigation_pane.h"
#include "ui/state/catalogue_layout.h"
#include "ui/state/navigation.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/bidi_layout.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/classic_views.h"
#include "ui/views/view_pieces.h"
#include "ui/widgets/animation.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kAfterGrid = 24;
constexpr double kHoverSeconds = 0.3;
constexpr float kHoverTint = 0.05F;
constexpr float kPaintReach = 16;  // how far past the card its painting may go
constexpr float kInset = 20;
constexpr float kHeaderHeight = 40;
constexpr float kHeaderRule = 39.5F;
// Leaves 18 below the header; an icon lifted by 4 still clears the rule.
constexpr float kBodyTop = 58;
constexpr float kHoverBarHeight = 2;
constexpr float kLinkSpacing = 16;
constexpr float kIconSide = 56;
constexpr float kIconLift = 4;
constexpr float kIconRadius = 12;
constexpr float kShadowInset = 4;
constexpr float kShadowDrop = 6;
constexpr float kShadowBlur = 14;
constexpr std::uint8_t kShadowAlpha = 71;
constexpr float kIconGap = 6;
constexpr float kWordmarkSize = 22;
constexpr float kCategorySize = 13.5F;
constexpr float kVersionSize = 12.5F;
constexpr float kAfterIconRow = 14;
constexpr float kAfterStatus = 4;
constexpr float kActionRowHeight = 36;
constexpr float kBadgeHeight = 24;  // the status badge's, whatever its text

Color32 opaque(const core::Rgb& rgb) { return {rgb.r, rgb.g, rgb.b, 255}; }

// One colour channel at `t` between two values: from 20 to 200 at 0.05 gives 19 + 10 = 29. The
// clamp keeps the cast in range even for a `t` outside 0 to 1.
std::uint8_t mix(std::uint8_t from, std::uint8_t to, float t) {
  const float v = std::round(static_cast<float>(from) * (1 - t) + static_cast<float>(to) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0F, 255.0F));
}

// The card's fill, drawn a little toward the accent while hovered.
Color32 tinted(Color32 background, Color32 accent, float t) {
  // Alpha moves toward 255 along with the colours, so a see-through background also grows slightly
  // denser under the pointer.
  return {mix(background.r, accent.r, t), mix(background.g, accent.g, t), mix(background.b, accent.b, t),
          mix(background.a, 255, t)};
}

bool rtl() { return interface_reads_right_to_left(); }
LayoutDirection row_direction() { return rtl() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight; }
// The reverse of the reading direction, for a row filled from its far end: the first item added
// stands outermost.
LayoutDirection far_direction() { return rtl() ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft; }
ColumnAlign column_align() { return rtl() ? ColumnAlign::Right : ColumnAlign::Left; }
BidiAlign text_align() { return rtl() ? BidiAlign::Right : BidiAlign::Left; }

float row_height(UiContext& context, std::string_view family, float size) {
  // An empty text still has its font's line height, so this measures the row without knowing what
  // will stand in it. The colour plays no part.
  return context.engine().layout_text_line({}, FontId{size, std::string(family)}, kPlaceholderColor)->height;
}

// "01", "02" … by the product's place in the profile; empty outside it.
std::string position_label(std::string_view id) {
  // The number is the place in the profile, not in the rows shown, so sorting or filtering does
  // not change it. Index 0 gives "01" and index 9 gives "10".
  const auto products = window_profile().products;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (products[i].id == id) return fmt::format("{:02}", i + 1);
  }
  return {};
}

void card_links(Ui& ui, const core::ProfileProduct& product) {
  // The links are laid from the far end, so the first one stands at the card's edge and the second
  // between it and the pill.
  ui.set_item_spacing(kLinkSpacing);
  const core::CatalogueState& catalogue = window_catalogue();
  show_link_button(ui, translate("GitHub"), catalogue.product_source_url(product));
  show_link_button(ui, translate("Website"), catalogue.product_page_url(product));
}

void card_header(Ui& ui, const ProductRow& row, const Rect& card) {
  const Rect place{{card.min.x + kInset, card.min.y}, {card.max.x - kInset, card.min.y + kHeaderHeight}};
  // The pill on the reading side, the links from the far end up to it.
  Ui header = ui.child(place, row_direction(), CrossAlign::Center);
  show_pill(header, position_label(row.id()), opaque(row.product->accent_color), Color32{0, 0, 0, 255});
  // The header has held nothing but the pill so far, so its used area is the pill's. This must be
  // read before anything else is added to `header`.
  const Rect& pill = header.min_rect();
  const float spacing = header.item_spacing();
  // For a place from 20 to 280, a pill ending at 60 and a spacing of 8, the links get 68 to 280.
  // The limits keep the area from turning inside out when the pill takes the whole width.
  const Rect rest = rtl() ? Rect{place.min, {std::max(place.min.x, pill.min.x - spacing), place.max.y}}
                          : Rect{{std::min(pill.max.x + spacing, place.max.x), place.min.y}, place.max};
  Ui links = header.child(rest, far_direction(), CrossAlign::Center);
  card_links(links, *row.product);
}

void new_badge(Ui& ui, const core::ProfileProduct& product) {
  show_product_wordmark(ui, product, kWordmarkSize);
  if (!product.is_new) return;
  show_badge(ui, translate("New"), product_accent(product, palette_in_force(ui).dark != 0));
}

void card_category_line(Ui& ui, const ProductRow& row) {
  // As high as the wordmark's row, so the badge sits on its middle.
  const float height = row_height(ui.context(), kDisplayFamily, kWordmarkSize);
  ui.add_row({ui.available_width(), height}, CrossAlign::Center, [&](Ui& line) { new_badge(line, *row.product); });
  // The product's id serves as the translation context, so the same category word can be
  // translated differently for two products.
  const std::string_view category = translate_in_context(current_language(), row.id(), row.product->category);
  show_bidi_label(ui, category, rtl(), FontId{kCategorySize, std::string(kProportionalFamily)},
                  palette_in_force(ui).muted_text, text_align());
}

void card_icon_slot(Ui& ui, const ProductRow& row, float hover) {
  UiContext& context = ui.context();
  // The difference of the two line heights matters only if it exceeds the icon: lines of 30 and 18
  // give 12, and the slot stays 56 high.
  const float gap = std::max(0.0F, row_height(context, kDisplayFamily, kWordmarkSize) -
                                       row_height(context, kProportionalFamily, kCategorySize));
  // The slot itself never moves with the hover, only the square painted from it, so the text
  // beside the icon keeps still.
  const Response slot = ui.allocate_exact_size({kIconSide, std::max(kIconSide, gap)}, Sense::Hover);
  ui.describe(slot, WidgetKind::Image, fill_placeholders(translate("{name} icon"), {{"name", row.product->name}}),
              true);
  const Vec2 centre = slot.rect.center();
  // Halfway through the animation the icon stands 2 above its slot, at the end 4.
  const Rect square = Rect::from_center_size({centre.x, centre.y - kIconLift * hover}, {kIconSide, kIconSide});
  // Painted before the icon, which covers most of it. The shadow's square is 48 wide, 4 less than
  // the icon on each side, and falls 6 lower.
  ui.painter().shadow(square.expand(-kShadowInset),
                      Shadow{{0, kShadowDrop}, kShadowBlur, 0, Color32{0, 0, 0, kShadowAlpha}});
  paint_product_icon(ui, row.id(), square, kIconRadius);

  add_space(ui, kIconGap);
  ui.add_column({ui.available_width(), 0}, column_align(), [&](Ui& column) { card_category_line(column, row); });
}

void card_status(Ui& ui, const UiApp& app, const ProductRow& row, core::ProductStatus status) {
  status_badge(ui, row, product_status_label(row, status, app.local_state_supported), palette_in_force(ui));
  build_status_badge(ui, row);
}

// Whether `height` more fits in the column above `bottom`.
bool fits_above(const Ui& column, float height, float bottom) {
  // The spacing counts only when something already stands in the column. With 200 used, a spacing
  // of 8 and a bottom at 230, a line of 22 just fits and one of 23 does not.
  const Rect& used = column.min_rect();
  const float top = used.height() > 0 ? used.max.y + column.item_spacing() : column.max_rect().min.y;
  return top + height <= bottom;
}

// The height `product_badges` takes for the row in `column`.
float badges_height(const Ui& column, const UiApp& app, const ProductRow& row) {
  const Style& style = column.style();
  TextEngine& engine = column.context().engine();
  float height = 0;
  int count = 0;
  for (const ProductBadge& badge : product_badge_list(app, row)) {
    // Font and width have to match those the badges are drawn with, or the fit worked out from
    // this height is wrong. A style without the entry falls back to a default font.
    const auto found = style.text_styles.find(badge.style == BadgeStyle::Small ? TextStyle::Small : TextStyle::Body);
    const FontId font = found != style.text_styles.end() ? found->second : FontId{};
    height += cached_bidi_layout(engine, badge.text, rtl(), font, column.available_width()).height;
    ++count;
  }
  // Gaps lie only between badges: three of 18 with a spacing of 4 take 62, and no badges take 0.
  return height + static_cast<float>(std::max(0, count - 1)) * column.item_spacing();
}

void card_body(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
               const Rect& card, float hover) {
  const Rect place{{card.min.x + kInset, card.min.y + kBodyTop}, {card.max.x - kInset, card.max.y - kInset}};
  // A card too small for its insets shows no body at all, the action row included.
  if (place.width() <= 0 || place.height() <= 0) return;
  const float width = place.width();
  const float height = std::max(kActionRowHeight, ui.style().spacing.interact_size.y);
  // The line the whole body is measured against: with the place ending at 280 and a row of 36 it
  // lies at 244.
  const float actions_top = place.max.y - height;
  {
    // The lines keep above the action row; one that would not fit whole
    // there is left out rather than cut or run behind the buttons.
    const Rect upper{place.min, {place.max.x, std::max(place.min.y, actions_top)}};
    // Across the card's width and up to its rule: the icon lifts and casts
    // a shadow past the lines' place.
    const ClipScope clip({{card.min.x, card.min.y + kHeaderHeight}, {card.max.x, upper.max.y}});
    Ui body = ui.child(upper, column_align());
    body.add_row({width, 0}, CrossAlign::Top, [&](Ui& line) { card_icon_slot(line, row, hover); });
    add_space(body, kAfterIconRow);
    body.add_row({width, kBadgeHeight}, CrossAlign::Center, [&](Ui& line) { card_status(line, app, row, status); });
    add_space(body, kAfterStatus);
    const std::string version = version_line(row, status);
    const FontId version_font{kVersionSize, std::string(kProportionalFamily)};
    // Measured with the same font and width as the label below, so the test and the drawing agree.
    const float version_height =
        version.empty() ? 0 : cached_bidi_layout(body.context().engine(), version, rtl(), version_font, width).height;
    const float badges = badges_height(body, app, row);
    // A blank version line only keeps the cards' lines level: it yields its
    // room to the badges.
    const bool blank = version.find_first_not_of(' ') == std::string::npos;
    // Say the actions start at 244, the column is used to 200, the spacing is 4, the version line
    // is 15 high and the badges 22. A real version ends at 219 and is shown. A blank one would
    // need 15 + 4 + 22 and end at 245, so it is dropped, and the badges alone end at 226 and fit.
    const bool version_shown =
        !version.empty() && fits_above(body, version_height, actions_top) &&
        (!blank || fits_above(body, version_height + body.item_spacing() + badges, actions_top));
    if (version_shown) {
      show_bidi_label(body, version, rtl(), version_font, palette_in_force(body).muted_text, text_align());
    }
    // When a real version line found no room the badges are left out too, even if they are lower,
    // so they never appear in its place.
    if ((version_shown || blank) && fits_above(body, badges, actions_top)) product_badges(body, app, frame, row);
  }

  // The action row keeps to the card's bottom whatever the lines above hold.
  Ui actions = ui.child({{place.min.x, actions_top}, place.max}, row_direction(), CrossAlign::Center);
  action_row(actions, app, frame, row, status, true, width);
}

void paint_card(Ui& ui, const ProductRow& row, const Rect& card, float hover) {
  const Palette& palette = palette_in_force(ui);
  const Color32 accent = opaque(row.product->accent_color);
  // Wider than the card, so that the outline on its edge is not cut in half.
  const ClipScope clip(card.expand(kPaintReach));
  const Painter painter = ui.painter();
  // Even at full hover the fill takes only 5 % of the accent.
  painter.rect(card, CornerRadius{}, tinted(palette.background, accent, kHoverTint * hover),
               Stroke{1, palette.hairline});
  if (hover > 0) {
    // Starts inside the outline and grows from the left: in a card 302 wide it is 150 long at half
    // hover.
    const Rect bar =
        Rect::from_min_size({card.min.x + 1, card.min.y + 1}, {(card.width() - 2) * hover, kHoverBarHeight});
    painter.rect(bar, CornerRadius{}, accent, Stroke{});
  }
  const float rule = card.min.y + kHeaderRule;
  painter.line_segment({card.min.x, rule}, {card.max.x, rule}, Stroke{1, palette.hairline});
}

void classic_card(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
                  const Rect& card) {
  const std::string id(row.id());
  // The keys carry the product's id, so a running hover animation stays with its product when the
  // order of the cards changes.
  const bool hovered = ui.interact(card, "card-area" + id, Sense::Hover).hovered;
  // With reduced motion the duration is 0 and the card changes at once.
  const float hover = animate_bool(ui, "card-hover" + id, hovered, app.reduce_motion_active ? 0 : kHoverSeconds);

  // Before the card's own widgets, which take the pointer where they lie.
  if (window_catalogue().planned_product_note(id) != nullptr) {
    const Response open = ui.interact(card, "card-open" + id, Sense::Click);
    ui.describe(open, WidgetKind::Button, details_label(row), open.enabled);
    if (open.hovered && open.enabled) show_pointing_hand();
    if (open.clicked) app.selected_product = id;
  }

  paint_card(ui, row, card, hover);
  // Set after the background, which brings a wider clip of its own; header and body are held to
  // the card.
  const ClipScope clip(card);
  card_header(ui, row, card);
  card_body(ui, app, frame, row, status, card, hover);
}

}  // namespace

void classic_card_grid(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                       std::span<const core::ProductStatus> statuses) {
  const float width = ui.available_width();
  const ClassicGridLayout layout = classic_grid_layout(width, rows.size());
  // The block covers the cards that are not drawn too, so the scroll length does not depend on
  // what is in sight.
  const Response block = ui.allocate_exact_size({width, layout.height}, Sense::Hover);
  add_space(ui, kAfterGrid);

  const Rect visible = ui.painter().clip_rect();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t position = rows[i];
    // The index still counts this row, so its place in the grid stays empty and the others keep
    // theirs.
    if (position >= app.products.size()) continue;
    // Arabic fills each grid row from the right edge.
    const float x = rtl() ? block.rect.max.x - layout.card_x(i) - layout.card_width : block.rect.min.x + layout.card_x(i);
    const Rect card = Rect::from_min_size({x, block.rect.min.y + layout.card_y(i)},
                                          {layout.card_width, ClassicGridLayout::kCardHeight});
    // A card out of sight is skipped whole, its pointer areas and hover animation included.
    if (!card.intersects(visible)) continue;
    const core::ProductStatus status = position < statuses.size() ? statuses[position] : core::ProductStatus::Checking;
    classic_card(ui, app, frame, app.products[position], status, card);
  }
}

}  // namespace qo::ui

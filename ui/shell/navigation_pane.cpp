/*
 * Draws the side bar from the given entries and turns clicks and arrow keys into a new selected id
 * in the settings. Within a frame, `navigation_pane` handles the keys first, then
 * `navigation_settings_entry` divides the height between the bottom row, the separator and the
 * scroll area. `navigation_pane_body` opens that scroll area and `navigation_categories` draws one
 * `show_navigation_item` row per entry in it. `product_badges` stands apart from this path: it
 * draws a product's labels and advances the seen timer kept in the hand-over store.
 */
#include "ui/shell/navigation_pane.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/design/imgui_style.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/hand_over.h"
#include "ui/state/open_dialogs.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/key_presses.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

// Entry ids that `navigation_categories` treats specially. The match is exact: with another id,
// Updates would be drawn without its count and Hidden without the separator above it.
constexpr std::string_view kUpdatesEntry = "updates";
constexpr std::string_view kHiddenEntry = "hidden";

// Also the strip that `navigation_settings_entry` keeps free at the bottom, so the Settings row
// and the room reserved for it change together.
constexpr float kRowHeight = 40;
constexpr float kRowInset = 8;  // the background's inset from both sides
constexpr float kRowRadius = 8;
constexpr float kIconCentre = 30;  // from the start edge
constexpr float kLabelStart = 54;  // from the start edge
constexpr float kLabelSize = 15;
constexpr float kCountSize = 13;
constexpr float kPillHeight = 22;
constexpr float kPillPadding = 14;  // added to the digits' width
constexpr float kPillLeastWidth = 24;
constexpr float kPillOuterGap = 20;  // from the end edge
constexpr float kDotRadius = 4;
constexpr float kDotCentre = 26;  // from the end edge
constexpr float kIconStroke = 1.6F;
constexpr float kSpokeStroke = 2.2F;

constexpr float kListSpacing = 2;
constexpr float kSettingsGap = 4;
constexpr float kSeparatorHeight = 6;
constexpr float kHeadingGap = 10;
constexpr float kHeadingHeight = 20;
constexpr float kHeadingAfter = 2;
constexpr float kHeadingIndent = 24;
constexpr float kHeadingSize = 13;
constexpr float kHiddenGap = 6;
// Far below anything a side bar lists: the scroll area, not the column,
// bounds what shows.
constexpr float kUnboundedHeight = 1e6F;

// The scroll area's identity within the pane's window.
constexpr const char* kEntriesScrollId = "##qorvel-navigation-entries";

// Both tables below fill this by position, and the fields share one type, so a reordered field
// would swap colours without a compile error.
struct RowColours {
  Color32 selected_fill;
  Color32 hover_fill;
  Color32 item;
  Color32 selected_item;
  Color32 pill;
  Color32 digits;
  Color32 dot;
};

// Fixed by the design for each theme, apart from the palette.
constexpr RowColours kLightRow{
    Color32::from_rgba(0xD6E4FBFF), Color32::from_rgba(0xE4E7ECFF), Color32::from_rgba(0x15171BFF),
    Color32::from_rgba(0x0B3A8CFF), Color32::from_rgba(0x0B5FD9FF), Color32::from_rgba(0xFFFFFFFF),
    Color32::from_rgba(0x1659C4FF)};
constexpr RowColours kDarkRow{
    Color32::from_rgba(0x24334FFF), Color32::from_rgba(0x2A2E36FF), Color32::from_rgba(0xF3F4F6FF),
    Color32::from_rgba(0xFFFFFFFF), Color32::from_rgba(0x2B6BDCFF), Color32::from_rgba(0xFFFFFFFF),
    Color32::from_rgba(0x7DB2FFFF)};

// Extra room of `amount` along the area's flow, on top of the gap the last
// widget already left.
void add_space(Ui& ui, float amount) {
  // With the spacing at zero the allocation adds exactly `amount`; the old value is put back for
  // the widgets that follow. In the list, where rows are 2 apart, a gap of 10 therefore leaves 12
  // before the heading.
  const float spacing = ui.item_spacing();
  ui.set_item_spacing(0);
  ui.allocate_exact_size(ui.is_column() ? Vec2{0, amount} : Vec2{amount, 0}, Sense::Hover);
  ui.set_item_spacing(spacing);
}

void paint_separator(const Ui& ui, const Rect& rect) {
  // Half a unit past a whole coordinate centres a one-unit line on a row of pixels, so it is not
  // smeared over two. A rectangle from 100 to 106 gives 103.5.
  const float y = std::floor(rect.center().y) + 0.5F;
  ui.painter().line_segment({rect.min.x, y}, {rect.max.x, y}, ui.style().visuals.widgets.noninteractive.bg_stroke);
}

// The toolkit's plain separator: a line across the column.
void add_separator(Ui& ui) {
  const Response r = ui.allocate_exact_size({ui.available_width(), kSeparatorHeight}, Sense::Hover);
  paint_separator(ui, r.rect);
}

// Stroked shapes straight on the draw list, for what the painter has no
// call of its own (closed outlines, circles).
class IconPen {
 public:
  // Holds a reference to the painter, so a pen must not outlive it. The tint is applied here
  // because the draw list takes colours as they are; `raw_` keeps the colour as given for the one
  // shape that goes through `Painter::rect`.
  IconPen(const Painter& painter, Vec2 centre, Color32 colour)
      : painter_(painter), centre_(centre), colour_(to_straight_u32(painter.tint(colour))), raw_(colour) {}

  template <std::size_t N>
  void polyline(const std::array<Vec2, N>& points, bool closed, float width = kIconStroke) const {
    // Points are offsets from the icon's centre, with y growing downward. A closed shape does not
    // repeat its first point, since the flag adds the last edge.
    std::array<ImVec2, N> at{};
    for (std::size_t i = 0; i < N; ++i) at[i] = ImVec2(centre_.x + points[i].x, centre_.y + points[i].y);
    painter_.draw_list().AddPolyline(at.data(), static_cast<int>(N), colour_,
                                     closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
  }
  void line(Vec2 a, Vec2 b, float width = kIconStroke) const { polyline(std::array<Vec2, 2>{a, b}, false, width); }
  void circle(Vec2 at, float radius) const {
    // A segment count of 0 lets ImGui choose one that suits the radius.
    painter_.draw_list().AddCircle(ImVec2(centre_.x + at.x, centre_.y + at.y), radius, colour_, 0, kIconStroke);
  }
  // Outline drawn inside the rectangle's edge.
  void rounded_rect(Vec2 min, Vec2 max, float radius) const {
    painter_.rect({{centre_.x + min.x, centre_.y + min.y}, {centre_.x + max.x, centre_.y + max.y}},
                  CornerRadius::same(radius), kTransparent, Stroke{kIconStroke, raw_});
  }

 private:
  const Painter& painter_;
  Vec2 centre_;
  ImU32 colour_;
  Color32 raw_;
};

// As y grows downward, 0 degrees points right and growing angles turn clockwise on screen: radius
// 8 at 90 degrees is (0, 8), straight below the centre.
Vec2 on_circle(float radius, float degrees) {
  const float radians = degrees * 3.14159265358979F / 180;
  return {radius * std::cos(radians), radius * std::sin(radians)};
}

// The icon's shapes around `centre`, the same in both reading directions.
void paint_icon(const Painter& painter, NavigationIcon icon, Vec2 centre, Color32 colour) {
  const IconPen pen(painter, centre, colour);
  switch (icon) {
    case NavigationIcon::Home:
      // Roof, walls with the floor, then the door, whose feet stand on the floor at 8.5. The lines
      // stay open so that none runs across the eaves or the doorway.
      pen.polyline(std::array<Vec2, 3>{{{-10, -0.5F}, {0, -9}, {10, -0.5F}}}, false);
      pen.polyline(std::array<Vec2, 4>{{{-7.2F, -2}, {-7.2F, 8.5F}, {7.2F, 8.5F}, {7.2F, -2}}}, false);
      pen.polyline(std::array<Vec2, 4>{{{-2.2F, 8.5F}, {-2.2F, 3}, {2.2F, 3}, {2.2F, 8.5F}}}, false);
      return;
    case NavigationIcon::Installed:
      pen.rounded_rect({-7, -8}, {-3, 8.5F}, 1);
      pen.rounded_rect({-1, -9}, {3, 8.5F}, 1);
      pen.rounded_rect({5, -8}, {9, 8.5F}, 1);
      return;
    case NavigationIcon::Updates: {
      // A clockwise arc with an arrow head at its end.
      constexpr std::size_t kArcPoints = 23;
      std::array<Vec2, kArcPoints> arc{};
      for (std::size_t i = 0; i < kArcPoints; ++i) {
        // Runs from -40 to 250 degrees in 22 steps of about 13.2; dividing by the point count less
        // one puts the last point exactly on the end angle.
        arc[i] = on_circle(8, -40 + 290.0F * static_cast<float>(i) / (kArcPoints - 1));
      }
      pen.polyline(arc, false);
      // The arc's last point, radius 8 at 250 degrees, written out as numbers. It has to be worked
      // out again when the radius or the sweep changes, or the arrow head leaves the arc.
      constexpr Vec2 e{-2.7362F, -7.5175F};
      pen.polyline(std::array<Vec2, 3>{{{e.x - 1, e.y - 5}, e, {e.x + 5, e.y + 1}}}, false);
      return;
    }
    case NavigationIcon::New: {
      // Puts the four inner corners 3 from the centre (2.1213 × √2), against 9.5 for the tips.
      constexpr float d = 2.1213F;  // 1.5 × √2
      pen.polyline(
          std::array<Vec2, 8>{{{0, -9.5F}, {d, -d}, {9.5F, 0}, {d, d}, {0, 9.5F}, {-d, d}, {-9.5F, 0}, {-d, -d}}},
          true);
      return;
    }
    case NavigationIcon::Hidden:
      pen.polyline(std::array<Vec2, 6>{{{-10, 0}, {-5, -5}, {5, -5}, {10, 0}, {5, 5}, {-5, 5}}}, true);
      pen.line({-8, 9}, {8, -9});
      return;
    case NavigationIcon::Settings:
      pen.circle({0, 0}, 7.6F);
      for (int i = 0; i < 8; ++i) {
        const auto degrees = static_cast<float>(45 * i);
        // Each spoke straddles the ring, from 6.2 to 9.2 across its radius of 7.6.
        pen.line(on_circle(6.2F, degrees), on_circle(9.2F, degrees), kSpokeStroke);
      }
      return;
    case NavigationIcon::Search:
      pen.circle({-1.5F, -1.5F}, 6);
      // The lens's rim crosses the diagonal at -1.5 + 6 / √2, about 2.74, so a handle starting at
      // 3 begins within the rim's stroke and leaves no gap.
      pen.line({3, 3}, {9, 9});
      return;
    case NavigationIcon::Category:
      // No shape, yet the label keeps its usual start, so category names line up with the rows
      // that have icons.
      return;
  }
}

// The indent is taken first, so `row` must already fill from the reading side; the caller builds
// it from the same flag.
void categories_heading(Ui& row, bool left_to_right) {
  add_space(row, kHeadingIndent);
  show_bidi_label(row, translate("Categories"), !left_to_right, FontId{kHeadingSize, std::string(kSemiboldFamily)},
                  LabelTone::Weak, left_to_right ? BidiAlign::Left : BidiAlign::Right);
}

void navigation_categories(Ui& list, UiApp& app, std::span<const NavigationEntry> entries, bool left_to_right) {
  // A reference, so a click counts at once: rows after the clicked one already compare with the
  // new id, while the clicked row, drawn before the change, shows as selected from the next frame.
  const std::string& selected = app.settings.qorvel.selected_navigation;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NavigationEntry& entry = entries[i];
    // The heading stands before the fifth entry, whichever that is.
    if (i == 4) {
      // A list of four entries or fewer never reaches index 4 and gets no heading.
      add_space(list, kHeadingGap);
      const Response place = list.allocate_exact_size({list.available_width(), kHeadingHeight}, Sense::Hover);
      Ui heading = list.child(place.rect, left_to_right ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft,
                              CrossAlign::Center);
      categories_heading(heading, left_to_right);
      add_space(list, kHeadingAfter);
    }
    if (entry.id == kHiddenEntry) {
      add_space(list, kHiddenGap);
      add_separator(list);
    }
    // Updates shows its count where the others show their dot.
    const bool updates = entry.id == kUpdatesEntry;
    // Attention is withheld from Updates, so with a count of 0 it shows neither pill nor dot, and
    // its label turns semibold only when selected.
    const Response row = show_navigation_item(list, entry.icon, entry.label, updates, entry.count,
                                              entry.id == selected, !updates && entry.attention);
    if (row.clicked) app.settings.qorvel.selected_navigation = entry.id;
  }
}

void navigation_pane_body(Ui& area, UiApp& app, std::span<const NavigationEntry> entries, bool left_to_right) {
  area.set_item_spacing(kListSpacing);
  const Rect& r = area.max_rect();
  // ImGui reads a size of 0 as "fill what is left"; this area has its own.
  const ImVec2 size(std::max(1.0F, r.width()), std::max(1.0F, r.height()));
  // BeginChild opens at ImGui's own cursor, which does not follow the rectangle of `area`.
  ImGui::SetCursorScreenPos(ImVec2(r.min.x, r.min.y));
  if (ImGui::BeginChild(kEntriesScrollId, size, false, ImGuiWindowFlags_NoBackground)) {
    // Inside the child the cursor start already includes the scroll offset, so rows laid out from
    // it move with the scrolling. The width read next leaves out a vertical scroll bar when there
    // is one.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    Ui list = area.child(Rect::from_min_size({origin.x, origin.y}, {width, kUnboundedHeight}), ColumnAlign::Left);
    navigation_categories(list, app, entries, left_to_right);
    // Tells the scroll area how tall its content is; no width, so it never
    // scrolls sideways.
    ImGui::SetCursorScreenPos(origin);
    // Both ends of this difference move with the scroll, so the height stays the same while
    // scrolling: a list from 60 to 620 reports 560, and so does one scrolled up by 100, from -40
    // to 520.
    ImGui::Dummy(ImVec2(0, std::max(0.0F, list.min_rect().max.y - origin.y)));
  }
  // ImGui requires this call whatever BeginChild returned.
  ImGui::EndChild();
}

}  // namespace

Response show_navigation_item(Ui& ui, NavigationIcon icon, std::string_view label, bool show_count,
                              std::uint32_t count, bool selected, bool attention) {
  const RowColours& colours = ui.style().visuals.dark_mode ? kDarkRow : kLightRow;
  // Taken from the language, not from the `left_to_right` the pane is given. The two have to
  // agree, or the Categories heading would face the other way from the rows.
  const bool rtl = current_language().code == "ar";
  // Allocated before the visibility test, so a row scrolled out of view keeps its height and the
  // rows below it stay in place.
  const Response response = ui.allocate_exact_size({ui.available_width(), kRowHeight}, Sense::Click);
  const Rect& r = response.rect;
  const bool hovered = response.hovered && ui.is_enabled();
  const Painter painter = ui.painter();
  // Distances from the start edge run inward, from the end edge too.
  const auto from_start = [&](float d) { return rtl ? r.max.x - d : r.min.x + d; };
  // In a row from 0 to 240 the icon's centre, 30 from the start edge, lies at 30, or at 210 in
  // Arabic.
  const auto from_end = [&](float d) { return rtl ? r.min.x + d : r.max.x - d; };
  const float middle = r.center().y;

  if (painter.is_visible() && r.intersects(painter.clip_rect())) {
    if (selected || hovered) {
      // Only the background is inset; the row takes clicks over its full width.
      painter.rect({{r.min.x + kRowInset, r.min.y}, {r.max.x - kRowInset, r.max.y}}, CornerRadius::same(kRowRadius),
                   selected ? colours.selected_fill : colours.hover_fill, Stroke{});
    }
    const Color32 item = selected ? colours.selected_item : colours.item;
    paint_icon(painter, icon, {from_start(kIconCentre), middle}, item);

    const std::string_view family = selected || attention ? kSemiboldFamily : kMediumFamily;
    // The text is put into visual order before layout. The placeholder colour stands in until
    // `galley` is given the real one.
    const auto text = layout_text(ui.context(), bidi::to_visual_order(label, rtl), family, kPlaceholderColor,
                                  kLabelSize);
    // Text is placed by its left edge, so in Arabic its width comes off first: in a row from 0 to
    // 240, a label 80 wide starts at 240 - 54 - 80 = 106 and ends 54 from the right.
    const float text_left = rtl ? from_start(kLabelStart) - text->width : from_start(kLabelStart);
    painter.galley({text_left, middle - text->height / 2}, *text, item);

    if (show_count && count > 0) {
      const auto digits =
          layout_text(ui.context(), std::to_string(count), kSemiboldFamily, kPlaceholderColor, kCountSize);
      // Digits 8 wide would give 22 and are raised to 24; digits 16 wide give 30.
      const float width = std::max(digits->width + kPillPadding, kPillLeastWidth);
      const float outer = from_end(kPillOuterGap);
      // `outer` is the pill's side nearest the end edge, which is its left side in Arabic. In a
      // row from 0 to 240, a pill 24 wide starts at 196, or at 20 when mirrored.
      const float left = rtl ? outer : outer - width;
      const Rect pill{{left, middle - kPillHeight / 2}, {left + width, middle + kPillHeight / 2}};
      painter.rect(pill, CornerRadius::same(kPillHeight / 2), colours.pill, Stroke{});
      const Vec2 c = pill.center();
      painter.galley({c.x - digits->width / 2, c.y - digits->height / 2}, *digits, colours.digits);
    } else if (attention) {
      // Also reached when a count was asked for but is 0, provided the row has attention.
      const Rect dot = Rect::from_center_size({from_end(kDotCentre), middle}, {2 * kDotRadius, 2 * kDotRadius});
      painter.rect(dot, CornerRadius::same(kDotRadius), colours.dot, Stroke{});
    }
  }
  if (hovered) show_pointing_hand();
  // Outside the visibility test, so rows that were not painted are described too, with the label
  // in its original order rather than the visual one.
  ui.describe(response, WidgetKind::Label, label, response.enabled, selected);
  return response;
}

void navigation_settings_entry(Ui& ui, UiApp& app, std::span<const NavigationEntry> entries, bool left_to_right) {
  ui.set_item_spacing(kListSpacing);
  const float spacing = ui.item_spacing();
  const Rect& r = ui.max_rect();

  // Laid out from the bottom up: the Settings row first, against the bottom.
  Ui settings_area = ui.child({{r.min.x, r.max.y - kRowHeight}, r.max}, ColumnAlign::Left);
  // Passed as not selected, because a click opens a dialog and leaves the navigation selection
  // alone.
  const Response settings =
      show_navigation_item(settings_area, NavigationIcon::Settings, translate("Settings"), false, 0, false, false);
  if (settings.clicked) app.modal = modal::Settings{};  // in place of any other dialog

  // Worked out upward from the bottom. With the bottom at 800, the Settings row starts at 760, the
  // separator spans 748 to 754 and the list ends at 746.
  const float separator_bottom = r.max.y - kRowHeight - spacing - kSettingsGap;
  paint_separator(ui, {{r.min.x, separator_bottom - kSeparatorHeight}, {r.max.x, separator_bottom}});

  // In a pane too short for the row and separator, the list shrinks to no height instead of ending
  // above its own top.
  const float list_bottom = std::max(r.min.y, separator_bottom - kSeparatorHeight - spacing);
  Ui list_area = ui.child({r.min, {r.max.x, list_bottom}}, ColumnAlign::Left);
  navigation_pane_body(list_area, app, entries, left_to_right);
}

void navigation_pane(Ui& ui, UiApp& app, FrameContext& frame, std::span<const NavigationEntry> entries,
                     bool left_to_right) {
  // Null when no focus state is stored, which counts as the search field not having the keyboard.
  const bool* search_focused = frame.store().find(kSearchFocusKey);
  // The keys stay with the search field, the open dialog or an open menu
  // (a card's menu is drawn after the side bar, so it cannot take them first).
  const bool popup_open = ImGui::IsPopupOpen(0, ImGuiPopupFlags_AnyPopupId);
  if ((search_focused == nullptr || !*search_focused) && !any_dialog_open(app, frame) && !app.selected_product &&
      !popup_open) {
    NavigationKeys keys;
    keys.down = take_key_press(ImGuiKey_DownArrow);
    // Up is not taken in a frame that already took Down, so at most one direction is set.
    if (!keys.down) keys.up = take_key_press(ImGuiKey_UpArrow);
    // Runs before the rows are drawn, so a key press shows its new selection in the same frame.
    step_navigation_selection(app, entries, keys);
  }
  Ui content = ui.child(ui.max_rect(), ColumnAlign::Left);
  navigation_settings_entry(content, app, entries, left_to_right);
}

void product_badges(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row) {
  const bool rtl = interface_reads_right_to_left();
  const Style& style = ui.style();
  const auto font_of = [&](BadgeStyle s) {
    // A style without the wanted entry falls back to a default font instead of dereferencing the
    // end iterator.
    const auto found = style.text_styles.find(s == BadgeStyle::Small ? TextStyle::Small : TextStyle::Body);
    return found != style.text_styles.end() ? found->second : FontId{};
  };
  const auto tone_of = [](BadgeTone t) {
    switch (t) {
      case BadgeTone::Strong:
        return LabelTone::Strong;
      case BadgeTone::Weak:
        return LabelTone::Weak;
      case BadgeTone::Normal:
        break;
    }
    return LabelTone::Normal;
  };
  // Grows to enclose the badges drawn. It stays empty for a product without badges, which then
  // counts as not visible to the timer below.
  std::optional<Rect> area;
  for (const ProductBadge& badge : product_badge_list(app, row)) {
    const Response r = show_bidi_label(ui, badge.text, rtl, font_of(badge.style), tone_of(badge.tone),
                                       rtl ? BidiAlign::Right : BidiAlign::Left);
    area = area ? Rect{{std::min(area->min.x, r.rect.min.x), std::min(area->min.y, r.rect.min.y)},
                       {std::max(area->max.x, r.rect.max.x), std::max(area->max.y, r.rect.max.y)}}
                : r.rect;
  }

  HandOverStore& store = frame.store();
  SeenDwell* dwell = store.find(kSeenDwellKey);
  if (dwell == nullptr) {
    store.put(kSeenDwellKey, SeenDwell{});
    // Looked up again after the put, so that `step` changes the timer in the store and its
    // progress lasts into the next frame.
    dwell = store.find(kSeenDwellKey);
  }
  const DwellView view{.dialog_open = any_dialog_open(app, frame),
                       .badges_visible = area && area->intersects(ui.painter().clip_rect())};
  if (dwell->step(app, row, view, frame.input_time())) {
    // An idle window may draw no further frame by itself, and the timer advances only when this
    // function runs, so a waiting timer has to ask for one.
    ui.context().requests().request_repaint_after(SeenDwell::kRepaintWithin);
  }
}

}  // namespace qo::ui

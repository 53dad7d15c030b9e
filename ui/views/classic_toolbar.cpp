/*
 * Draws the row of filter segments and, in the room they leave, a toolbar with an update button, a
 * search field and a sort menu. Control starts in filter_row, which lays the segments out first,
 * stores a changed filter in the settings, and hands the leftover rectangle to catalog_toolbar.
 * There each piece is placed from the far end inward and dropped when too little width remains, so
 * the call order decides which piece gets room first. The segment drawing works on plain byte
 * values and colours, without knowing about filters. Choices are written straight into UiApp,
 * while updates leave as backend commands.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/top_bar.h"
#include "ui/shell/updates_strip.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/catalogue_order.h"
#include "ui/state/command_bridge.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/classic_views.h"
#include "ui/views/view_pieces.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/choice_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kSegmentTextSize = 13;
constexpr float kSegmentPadding = 12;  // from the segment's edge to its label
// Twice kSegmentPadding, which leaves the same margin on both sides; change the two together or
// the label sits off-centre.
constexpr float kSegmentRoom = 24;     // the label's width plus this
constexpr float kCountGap = 8;         // between the label and its count
constexpr float kSegmentHeight = 36;
constexpr float kCountFade = 0.6F;
constexpr float kUpdateAllGap = 4;
constexpr float kSearchWidth = 200;
constexpr float kLeastSearchWidth = 120;  // its margins and a few letters
constexpr float kSortMenuWidth = 140;
constexpr std::string_view kSortMenuId = "##classic-sort";
// sort_menu uses the numeric value of a SortKey as an index into this array, so the order here has
// to match the enumerators' values.
constexpr std::array<SortKey, 6> kSortKeys = {SortKey::Suite,     SortKey::Name,   SortKey::Status,
                                              SortKey::Installed, SortKey::Latest, SortKey::Released};

// Decides the direction of the filter row, its toolbar and the sort menu; only the exact code "ar"
// mirrors them.
bool arabic_row() { return current_language().code == "ar"; }

// Adding 0.5 before the cast rounds to the nearest value instead of cutting off: 6 becomes 3.6,
// then 4.1, and is stored as 4.
std::uint8_t faded(std::uint8_t channel) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<float>(channel) * kCountFade + 0.5F, 0.0F, 255.0F));
}

// The selected segment's count, quieter than its label.
Color32 faded_colour(Color32 c) { return {faded(c.r), faded(c.g), faded(c.b), faded(c.a)}; }

// The top-left point that centres a text vertically: in a 36-point segment a galley 16 high starts
// 10 points below the top.
Vec2 left_middle(float left, const Rect& rect, const Galley& galley) {
  return {left, rect.center().y - galley.height / 2};
}

// Sends the update of every product that can take one and has no job yet,
// in row order.
void update_all(UiApp& app) {
  // The walk covers app.products itself, not the rows on show, and tests against Filter::Updates
  // whichever segment is selected.
  std::vector<std::string> ids;
  for (const ProductRow& row : app.products) {
    if (!row.progress && matches_filter(app, row, Filter::Updates)) ids.emplace_back(row.id());
  }
  // The command path takes the whole state, so the ids are read out first.
  for (std::string& id : ids) send_backend_command(app, native::backend::command::InstallOrUpdate{std::move(id)});
}

// Whether a piece `width` wide still fits in the row after what it holds.
bool fits(const Ui& ui, float width) {
  const float room = ui.available_width();
  return !std::isnan(room) && room >= width;
}


void sort_menu(Ui& ui, UiApp& app, Color32 caption) {
  if (!fits(ui, kSortMenuWidth)) return;
  std::array<std::string_view, kSortKeys.size()> labels;
  for (std::size_t i = 0; i < kSortKeys.size(); ++i) labels[i] = sort_key_label(kSortKeys[i]);
  std::size_t current = static_cast<std::size_t>(app.settings.sort);
  // The combo box changes `current` in place; the bounds check keeps a value outside kSortKeys
  // from being used as an index.
  if (show_combo_box(ui, kSortMenuId, labels, current, arabic_row(), kSortMenuWidth) && current < kSortKeys.size()) {
    apply_sort_menu_choice(app.settings, kSortKeys[current]);
  }
  const std::string_view title = translate("Sort");
  const float width = layout_display_text(ui.context(), title, kMonoFamily, kSegmentTextSize)->width;
  // The caption comes after the menu because the row fills from the far end, which puts it before
  // the menu in reading order. It is the first thing to go when space is short.
  if (ui.available_width() >= width + ui.item_spacing()) show_mono_label(ui, title, caption);
}

}  // namespace

// The selected segment's count has no role here: segmented_selector derives it by fading
// selected_text.
SegmentColours segment_colours(const Palette& palette) {
  return SegmentColours{.hover_fill = palette.raised_surface,
                        .hover_text = palette.strong_text,
                        .normal_text = palette.muted_text,
                        .count_text = palette.subtle_text,
                        .selected_fill = palette.inverse,
                        .selected_text = palette.canvas};
}

// Neither output is reset: `changed` is only ever set to true and `rects` is only appended to, so
// the caller passes in false and an empty vector.
void segmented_selector(Ui& ui, std::span<const Segment> segments, std::uint8_t& current, const SegmentColours& colours,
                        bool& changed, std::vector<Rect>& rects) {
  // Without spacing the segments touch, which lets filter_row draw one outline and single dividers
  // around them.
  ui.set_item_spacing(0);
  const bool rtl = interface_reads_right_to_left();
  for (const Segment& segment : segments) {
    const bool selected = segment.value == current;
    const auto label = layout_display_text(ui.context(), segment.label, kMonoFamily, kSegmentTextSize);
    const std::string digits = segment.count ? std::to_string(*segment.count) : std::string();
    const auto count = layout_display_text(ui.context(), digits, kMonoFamily, kSegmentTextSize);
    // A label 40 wide with a count 14 wide gives 40 + 24 + 14 + 8 = 86; without a count it is 64.
    const float width = label->width + kSegmentRoom + (segment.count ? count->width + kCountGap : 0);
    const Response response = ui.allocate_exact_size({width, kSegmentHeight}, Sense::Click);
    const bool hovered = response.hovered && response.enabled;

    const Painter painter = ui.painter();
    const Rect& r = response.rect;
    if (selected) {
      painter.rect(r, CornerRadius{}, colours.selected_fill, Stroke{});
    } else if (hovered) {
      painter.rect(r, CornerRadius{}, colours.hover_fill, Stroke{});
    }
    const Color32 text = selected ? colours.selected_text : hovered ? colours.hover_text : colours.normal_text;
    // The count follows its label in reading order: to its left in Arabic.
    const float label_left = rtl ? r.max.x - kSegmentPadding - label->width : r.min.x + kSegmentPadding;
    // In that 86-wide segment the label starts at 12 and the count at 60, ending 12 short of the
    // edge. Mirrored, the label starts at 34 and the count at 12.
    const float count_left = rtl ? label_left - kCountGap - count->width : label_left + label->width + kCountGap;
    painter.galley(left_middle(label_left, r, *label), *label, text);
    if (segment.count) {
      Color32 tone = colours.count_text;
      if (selected) {
        tone = faded_colour(colours.selected_text);
      } else if (*segment.count > 0 && segment.count_colour) {
        tone = *segment.count_colour;
      }
      painter.galley(left_middle(count_left, r, *count), *count, tone);
    }

    const std::string announced = segment.count ? segment.label + " " + digits : segment.label;
    ui.describe(response, WidgetKind::Button, announced, response.enabled, selected);
    if (hovered) {
      show_tooltip(ui, segment.tooltip, rtl);
      show_pointing_hand();
    }
    if (response.clicked && !selected) {
      // Later segments in this loop already compare with the new value. After a click on an
      // earlier segment, the previously selected one is therefore drawn unselected in the same
      // frame, and the new one looks selected from the next frame on.
      current = segment.value;
      changed = true;
    }
    rects.push_back(r);
  }
}

void filter_row(Ui& row, UiApp& app, FrameContext& frame, std::span<const core::ProductStatus> statuses) {
  (void)frame;
  const Palette& palette = palette_in_force(row);
  const std::uint32_t update_count = count_matching(app, Filter::Updates);
  const bool rtl = arabic_row();
  // Claims the whole row at once; the strip and the toolbar are then placed as children inside
  // this rectangle.
  const Response area = row.allocate_exact_size({row.available_width(), row.max_rect().height()}, Sense::Hover);

  std::vector<Segment> segments;
  // In reading order: Arabic places them from the right edge instead.
  for (FilterSegment& model : filter_segments_model(app, statuses, false)) {
    Segment segment{.value = static_cast<std::uint8_t>(model.filter),
                    .label = std::move(model.label),
                    .tooltip = std::move(model.tooltip),
                    .count = model.count,
                    .count_colour = model.highlight ? std::optional<Color32>(palette.warning) : std::nullopt};
    segments.push_back(std::move(segment));
  }
  Ui strip = row.child(area.rect, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                       CrossAlign::Center);
  auto filter = static_cast<std::uint8_t>(app.settings.filter);
  bool changed = false;
  std::vector<Rect> rects;
  segmented_selector(strip, segments, filter, segment_colours(palette), changed, rects);
  if (changed) app.settings.filter = static_cast<Filter>(filter);

  if (!rects.empty()) {
    const Painter painter = row.painter();
    const Stroke hairline{1, palette.hairline};
    const Rect& first = rects.front();
    const Rect& last = rects.back();
    // Right to left, the first segment is the rightmost, so the corners need min and max over both
    // ends. Because the segments touch, the first and last rectangles span them all.
    const Rect outline{{std::min(first.min.x, last.min.x), std::min(first.min.y, last.min.y)},
                       {std::max(first.max.x, last.max.x), std::max(first.max.y, last.max.y)}};
    painter.rect(outline, CornerRadius{}, Color32{}, hairline);
    // One divider at the leading edge of each segment after the first.
    for (std::size_t i = 1; i < rects.size(); ++i) {
      const float x = rtl ? rects[i].max.x : rects[i].min.x;
      painter.line_segment({x, first.min.y}, {x, first.max.y}, hairline);
    }
  }

  // The toolbar has only the room the segments left, from the far end.
  const Rect& used = strip.min_rect();
  // The clamp stops a strip wider than the row from giving a negative width: with the row ending
  // at 500 and the segments at 560, the rest starts at 500, is 0 wide, and the toolbar is skipped.
  const Rect rest = rtl ? Rect{area.rect.min, {std::max(area.rect.min.x, used.min.x), area.rect.max.y}}
                        : Rect{{std::min(used.max.x, area.rect.max.x), area.rect.min.y}, area.rect.max};
  if (rest.width() <= 0) return;
  const ClipScope clip(rest);
  // Runs against the reading direction, so the first piece added lands at the far end.
  Ui toolbar = row.child(rest, rtl ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft, CrossAlign::Center);
  catalog_toolbar(toolbar, app, update_count, palette.subtle_text);
}

void catalog_toolbar(Ui& ui, UiApp& app, std::uint32_t update_count, Color32 caption) {
  const Palette& palette = palette_in_force(ui);
  const bool rtl = arabic_row();
  // From the far end inward; a piece that no longer fits is left out.
  if (app.local_state_supported && update_count > 0) {
    const std::string label = update_count == 1 ? std::string(translate("Update 1 app"))
                                                : fill_placeholders(translate("Update all ({count})"),
                                                                    {{"count", std::to_string(update_count)}});
    if (fits(ui, measure_button_width(ui.context(), label, 0))) {
      if (show_action_button(ui, label, ButtonKind::Primary, 0).clicked) update_all(app);
      add_space(ui, kUpdateAllGap);
    }
  }
  // The search field narrows for the sort menu, down to its least width.
  const bool sorting = app.settings.view == ViewMode::Grid;
  // With 320 free and a spacing of 8, the grid view leaves 320 - 148 = 172 for the field. With 260
  // free only 112 remain, so the field is left out and the sort menu still fits.
  const float room = ui.available_width() - (sorting ? kSortMenuWidth + ui.item_spacing() : 0);
  const float search_width = std::min(kSearchWidth, room);
  if (search_width >= kLeastSearchWidth) {
    const TextFieldResponse search =
        show_search_field(ui, app.search_query, translate("Search apps"), palette.raised_surface, palette.muted_text,
                          palette.accent_hover, rtl, search_width);
    // The field keeps its leading margin for this.
    paint_magnifier(ui, search.response.rect, rtl, palette.muted_text);
  }
  if (sorting) sort_menu(ui, app, caption);
}

}  // namespace qo::ui

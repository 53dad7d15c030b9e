/*
 * Fills the bar from the right edge inwards and leaves the rest to the check line.
 * `show_status_bar` gathers texts, colours and the decision whether the platform text fits into a
 * `StatusBarInput`, and `status_bar_pieces` draws that without looking at the window state. The
 * order of drawing matters, because each piece takes its width from what the earlier ones left.
 * `status_line` comes last and shares the remainder between the check text and the note.
 */
#include "ui/shell/status_bar.h"

#include <algorithm>
#include <limits>

#include "ui/i18n/languages.h"
#include "ui/shell/elided_label.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/social_links.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kTextSize = 13;
constexpr float kIconSize = 16;
constexpr float kStatusGap = 16;  // after the platform text, and before the check line
constexpr float kLinksGap = 12;
constexpr float kLinkSpacing = 16;  // between two links, as the room test counts them
constexpr float kIconSlot = 21;     // one social link, as the room test counts it
constexpr float kUnlimited = std::numeric_limits<float>::infinity();
constexpr std::string_view kLinkArrow = " \u2197";

// `n` of space on top of the row's item spacing.
void add_space(Ui& row, float n) { row.allocate_exact_size({std::max(n - row.item_spacing(), 0.0F), 0}, Sense::Hover); }

// The gap is counted with each text, so a caller adding up several has to take off the last one
// where nothing follows.
float measure_status_text(UiContext& context, std::string_view text, float gap) {
  return layout_display_text(context, text, kMonoFamily, kTextSize)->width + gap;
}

void status_line(Ui& line, const StatusBarInput& input) {
  const float available = line.available_width();
  // Stays empty without a note, so that `status_line_room` has only the check line to make room
  // for.
  std::optional<std::pair<float, float>> widths;
  if (input.notice) {
    // Both forms are measured up front, since the choice between them depends on the width
    // available.
    widths = {measure_status_text(line.context(), input.notice->first, input.notice_gap),
              measure_status_text(line.context(), input.notice->second, input.notice_gap)};
  }
  const StatusLineRoom room = status_line_room(widths, available);
  elided_label(line, input.leading_label, input.use_first_color ? input.leading_first_color : input.leading_second_color,
               std::nullopt, room.check_room);
  if (!input.notice) return;
  const std::string& shown = room.long_note ? input.notice->first : input.notice->second;
  const Response note = show_mono_label(line, shown, input.notice_color);
  // The short form leaves something out, so hovering it shows the long one; the long form needs no
  // tooltip.
  if (!room.long_note && note.hovered) show_tooltip(line, input.notice->first, interface_reads_right_to_left());
}

}  // namespace

void status_bar_pieces(Ui& ui, const StatusBarInput& input) {
  // Right to left in every language: what is added first stands furthest right.
  Ui row = ui.child(ui.max_rect(), LayoutDirection::RightToLeft, CrossAlign::Center);
  const float height = row.max_rect().height();
  if (input.show_status) {
    elided_label(row, input.status_text, input.status_color, std::nullopt, kUnlimited);
    add_space(row, kStatusGap);
  }
  row.add_row({row.available_width(), height}, CrossAlign::Center, [&](Ui& icons) {
    icons.set_item_spacing(0);
    show_social_links(icons, input.icon_size);
  });
  add_space(row, kLinksGap);
  row.add_row({row.available_width(), height}, CrossAlign::Center, [&](Ui& links) {
    links.set_item_spacing(input.label_spacing);
    for (const StatusLink& link : input.labels) {
      elided_label(links, link.label, input.label_color, link.address, kUnlimited);
    }
  });
  add_space(row, kStatusGap);
  const Rect& bar = row.max_rect();
  // Spans from the bar's left edge to where the pieces on the right end: with 400 of a 1000 wide
  // bar taken, the check line gets the left 600 and runs left to right inside it.
  Ui line = row.child(Rect{bar.min, {bar.min.x + row.available_width(), bar.max.y}}, LayoutDirection::LeftToRight,
                      CrossAlign::Center);
  status_line(line, input);
}

void show_status_bar(Ui& ui, UiApp& app) {
  const Palette& palette = palette_in_force(ui);
  // Without a backend the time is 0, and the bar is still drawn.
  const std::int64_t now = app.backend != nullptr ? app.backend->now_unix() : 0;
  const core::BrandProfile& profile = window_profile();
  UiContext& context = ui.context();
  const float spacing = ui.style().spacing.item_spacing.x;

  StatusBarInput input;
  input.labels = status_links(profile);
  input.status_text = platform_text(app.platform_os, app.platform_arch);
  float links_width = 0;
  for (const StatusLink& link : input.labels) {
    links_width += measure_status_text(context, link.label + std::string(kLinkArrow), kLinkSpacing);
  }
  // No gap follows the last link: three of 50 count as 3 * 66 - 16 = 182. With no links the sum
  // stays 0 instead of falling to -16.
  if (!input.labels.empty()) links_width -= kLinkSpacing;
  const float platform_width = measure_status_text(context, input.status_text, kStatusGap) + spacing;
  const float icons_width = kIconSlot * static_cast<float>(profile.social_links.size());
  // Decided from measured and estimated widths before anything is drawn; the icons count 21 each,
  // so four take 84. When it fails, `status_text` stays set but is not drawn.
  input.show_status = status_bar_has_room(ui.available_width(), links_width, platform_width, icons_width, spacing);
  input.status_color = palette.subtle_text;
  input.icon_size = kIconSize;
  input.label_color = palette.accent_hover;
  input.label_spacing = spacing;
  input.leading_label = status_check_text(app, now);
  input.leading_first_color = palette.muted_text;
  input.leading_second_color = palette.text;
  input.use_first_color = profile.publishable;
  input.notice = request_limit_note(app, now);
  input.notice_color = palette.warning;
  input.notice_gap = spacing;
  status_bar_pieces(ui, input);
}

void wrapped_bidi_tooltip_body(Ui& tooltip, std::string_view text, bool left_to_right) {
  const Style& style = tooltip.style();
  const auto body = style.text_styles.find(TextStyle::Body);
  // A style without a Body entry falls back to the default font instead of reading past the end of
  // the map.
  const FontId font = body != style.text_styles.end() ? body->second : FontId{};
  const float width = std::min(tooltip.available_width(), kTooltipWrapWidth);
  tooltip.add_column({width, 0}, left_to_right ? ColumnAlign::Left : ColumnAlign::Right, [&](Ui& column) {
    show_bidi_label(column, text, !left_to_right, font, LabelTone::Normal,
                    left_to_right ? BidiAlign::Left : BidiAlign::Right);
  });
}

}  // namespace qo::ui

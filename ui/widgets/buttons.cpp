/*
 * Draws the window's buttons, links, progress bar, menu entry and spinner. A button lays out its
 * text first, allocates a space of that size, and lets the resulting response pick the colours,
 * tooltip and cursor before it is described. The measuring functions use the same layout and
 * padding as the widgets they measure, so the two must change together. Moving parts derive their
 * position from ImGui's clock alone and request a repaint each time they are drawn, which keeps
 * them going without input.
 */
#include "ui/widgets/buttons.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kButtonLabelSize = 14;
constexpr float kButtonPadding = 40;  // 20 on each side
constexpr float kButtonHeight = 36;
constexpr float kButtonRadius = 18;
constexpr float kSmallTextSize = 13;
constexpr float kGhostSize = 36;
constexpr float kIconGlyphSize = 17;
constexpr float kSpinnerSize = 16;
constexpr float kProgressHeight = 36;
constexpr float kTrackHeight = 6;
constexpr float kTrackRadius = 3;
constexpr float kSweepsPerSecond = 0.8F;
constexpr float kSweepLength = 0.3F;
constexpr std::string_view kLinkArrow = " \u2197";
constexpr Color32 kDarkDangerLabel = Color32::from_rgba(0x0B0B0CFF);
constexpr double kTau = 6.283185307179586;
constexpr float kMenuItemHeight = 28;
constexpr std::string_view kShellLogTarget = "kestrum_launcher_ui::qo_shell";

// The larger of the two, NaN counting as none.
float at_least(float width, float minimum) { return std::isnan(minimum) ? width : std::max(width, minimum); }

// The top left corner at which the galley sits in the middle of the rectangle.
Vec2 centred(const Rect& rect, const Galley& galley) {
  return {rect.center().x - galley.width / 2, rect.center().y - galley.height / 2};
}

std::shared_ptr<const Galley> button_label(UiContext& context, std::string_view label) {
  return layout_display_text(context, label, kSemiboldFamily, kButtonLabelSize);
}

struct ActionLook {
  Color32 fill;
  Color32 label;
  Stroke outline;
};

// A disabled button looks the same whatever its kind, and returns before the hover step. A kind
// outside the enum is drawn as Primary.
ActionLook action_look(const Palette& palette, ButtonKind kind, bool enabled, bool hovered) {
  if (!enabled) return {palette.divider, palette.icon, Stroke{}};
  const bool dark = palette.dark != 0;
  ActionLook look;
  switch (kind) {
    case ButtonKind::Secondary:
      look = {palette.border, palette.text, Stroke{1, palette.hairline}};
      break;
    case ButtonKind::Danger:
      look = {palette.danger, dark ? kDarkDangerLabel : palette.on_accent, Stroke{}};
      break;
    case ButtonKind::Primary:
    default:
      look = {palette.accent, palette.on_accent, Stroke{}};
      break;
  }
  // Hovering changes the fill alone; label and outline keep the colours of the kind.
  if (hovered) look.fill = button_hover_fill(look.fill, dark);
  return look;
}

void describe(const Ui& ui, const Response& response, WidgetKind kind, std::string_view label,
              std::optional<bool> selected = std::nullopt) {
  ui.describe(response, kind, label, response.enabled, selected);
}

// The hover look, cursor and tooltip are for an enabled widget only.
bool shows_hover(const Response& response) { return response.hovered && response.enabled; }

}  // namespace

// The added 0.5 makes the truncating cast round to the nearest value. A channel of 100 becomes 88
// in the light theme and 88 + 30.6 = 118.6, so 119, in the dark one. The clamp holds 255 at 255 in
// the dark theme, where the half would pass the range. The fill's own alpha is dropped.
Color32 button_hover_fill(Color32 fill, bool dark) {
  const float toward = dark ? 255.0F * 0.12F : 0.0F;
  auto mix = [toward](std::uint8_t channel) {
    const float mixed = static_cast<float>(channel) * 0.88F + toward + 0.5F;
    return static_cast<std::uint8_t>(std::clamp(mixed, 0.0F, 255.0F));
  };
  return {mix(fill.r), mix(fill.g), mix(fill.b), 255};
}

// The label is laid out before the space is allocated because its width decides the size; the look
// comes after, since it needs the response.
Response show_action_button(Ui& ui, std::string_view label, ButtonKind kind, float min_width) {
  const Palette& palette = palette_in_force(ui);
  const auto galley = button_label(ui.context(), label);
  const float width = at_least(galley->width + kButtonPadding, min_width);
  const Response response = ui.allocate_exact_size({width, kButtonHeight}, Sense::Click);
  const bool hovered = shows_hover(response);
  const ActionLook look = action_look(palette, kind, response.enabled, hovered);
  const Painter painter = ui.painter();
  painter.rect(response.rect, CornerRadius::same(kButtonRadius), look.fill, look.outline);
  painter.galley(centred(response.rect, *galley), *galley, look.label);
  if (hovered) show_pointing_hand();
  describe(ui, response, WidgetKind::Button, label);
  return response;
}

// Repeats the width formula of `show_action_button`. Callers can then reserve room before drawing,
// which holds only while both use the same padding and minimum.
float measure_button_width(UiContext& context, std::string_view label, float min_width) {
  return at_least(button_label(context, label)->width + kButtonPadding, min_width);
}

Response show_ghost_button(Ui& ui, GhostGlyph glyph, std::string_view tooltip) {
  const Palette& palette = palette_in_force(ui);
  const Response response = ui.allocate_exact_size({kGhostSize, kGhostSize}, Sense::Click);
  const bool hovered = shows_hover(response);
  const Painter painter = ui.painter();
  // Hovering swaps the button to the inverse fill, and the glyph to the canvas colour so that it
  // still stands out.
  painter.rect(response.rect, CornerRadius::same(8), hovered ? palette.inverse : palette.border, Stroke{});
  const Color32 color = hovered ? palette.canvas : palette.muted_text;
  const Vec2 c = response.rect.center();
  // Two diagonals crossing at the centre, 9 points across.
  if (glyph == GhostGlyph::Close) {
    const Stroke stroke{1.5F, color};
    painter.line_segment({c.x - 4.5F, c.y - 4.5F}, {c.x + 4.5F, c.y + 4.5F}, stroke);
    painter.line_segment({c.x - 4.5F, c.y + 4.5F}, {c.x + 4.5F, c.y - 4.5F}, stroke);
  } else {
    // Two bars 2.5 wide with their centres 3 to either side, which leaves a gap of 3.5 between
    // them.
    for (const float dx : {-3.0F, 3.0F}) {
      painter.rect(Rect::from_center_size({c.x + dx, c.y}, {2.5F, 10}), CornerRadius{}, color, Stroke{});
    }
  }
  if (hovered) {
    show_tooltip(ui, tooltip, interface_reads_right_to_left());
    show_pointing_hand();
  }
  describe(ui, response, WidgetKind::Button, tooltip);
  return response;
}

namespace {

// A link's text: the label and its arrow, or the label alone when the
// address is not opened.
std::shared_ptr<const Galley> link_galley(UiContext& context, std::string_view label, bool link) {
  if (!link) return layout_display_text(context, label, kMonoFamily, kSmallTextSize);
  // The arrow follows the label in reading order: at its left in Arabic.
  static std::string text;  // reused; the engine is used on one thread
  // `assign` drops the text of the previous call but can keep its buffer, so drawing links each
  // frame need not allocate anew.
  text.assign(label).append(kLinkArrow);
  return layout_display_text(context, text, kMonoFamily, kSmallTextSize);
}

}  // namespace

// The address is tested before any space is taken, so a refused one never gets a clickable area, a
// tooltip or a link description.
Response show_link_button(Ui& ui, std::string_view label, std::string_view address) {
  const Palette& palette = palette_in_force(ui);
  if (!is_openable_url(address)) {
    // Not a link: the label alone, as plain text.
    return show_mono_label(ui, label, palette.muted_text);
  }
  const auto galley = link_galley(ui.context(), label, true);
  const Response response = ui.allocate_exact_size({galley->width, galley->height}, Sense::Click);
  const bool hovered = shows_hover(response);
  ui.painter().galley({response.rect.min.x, response.rect.center().y - galley->height / 2}, *galley,
                      hovered ? palette.strong_text : palette.muted_text);
  // The tooltip shows the full address, so a user sees where the label leads before clicking.
  if (hovered) {
    // An address reads left to right whatever the interface language.
    show_tooltip(ui, address, false);
    show_pointing_hand();
  }
  if (response.clicked) open_external_url(address);
  describe(ui, response, WidgetKind::Link, label);
  return response;
}

// Makes the same address test as `show_link_button`: a refused address is measured without the
// arrow.
float measure_link_button_width(UiContext& context, std::string_view label, std::string_view address) {
  return link_galley(context, label, is_openable_url(address))->width;
}

Response show_icon_button(Ui& ui, std::string_view glyph, std::string_view tooltip, bool busy, float size) {
  const Palette& palette = palette_in_force(ui);
  // Sensing hover only while busy is what keeps clicks out; the space and its tooltip remain.
  Response response = ui.allocate_exact_size({size, size}, busy ? Sense::Hover : Sense::Click);
  if (busy) response.enabled = false;  // the report says so while busy
  // Asks the area rather than the response, whose `enabled` was just cleared when busy. With
  // `shows_hover` here, a busy button would lose its tooltip.
  const bool hovered = response.hovered && ui.is_enabled();
  const Painter painter = ui.painter();
  // A reference into `response`, which lives until the function returns.
  const Rect& r = response.rect;
  if (hovered && !busy) painter.rect(r, CornerRadius{}, palette.inverse, Stroke{});
  // Separates neighbouring top-bar buttons.
  painter.line_segment({r.min.x + 0.5F, r.min.y}, {r.min.x + 0.5F, r.max.y}, Stroke{1, palette.hairline});
  if (busy) {
    paint_spinner(ui, Rect::from_center_size(r.center(), {kSpinnerSize, kSpinnerSize}), palette.muted_text);
  } else {
    // The glyph is laid out only when it is shown; the spinner needs no galley.
    const auto galley = layout_text(ui.context(), glyph, kProportionalFamily, kPlaceholderColor, kIconGlyphSize);
    painter.galley(centred(r, *galley), *galley, hovered ? palette.canvas : palette.muted_text);
  }
  if (hovered) {
    show_tooltip(ui, tooltip, interface_reads_right_to_left());
    if (!busy) show_pointing_hand();
  }
  describe(ui, response, WidgetKind::Button, tooltip);
  return response;
}

// The lit look stands for hovered or selected alike, while the tooltip and the cursor follow the
// pointer alone. `selected` is the caller's state: a click is only reported in the response, not
// applied here.
Response show_toggle_button(Ui& ui, std::string_view label, std::string_view tooltip, float height, bool selected) {
  const Palette& palette = palette_in_force(ui);
  const auto galley = layout_display_text(ui.context(), label, kMonoFamily, kSmallTextSize);
  const Response response = ui.allocate_exact_size({galley->width + 20, height}, Sense::Click);
  const bool hovered = shows_hover(response);
  const Painter painter = ui.painter();
  const bool lit = hovered || selected;
  if (lit) {
    // The pill is 12 wider than the text inside a space 20 wider, so 4 points stay clear on each
    // side.
    painter.rect(Rect::from_center_size(response.rect.center(), {galley->width + 12, galley->height + 6}),
                 CornerRadius::same(8), palette.inverse, Stroke{});
  }
  painter.galley(centred(response.rect, *galley), *galley, lit ? palette.canvas : palette.muted_text);
  if (hovered) {
    show_tooltip(ui, tooltip, interface_reads_right_to_left());
    show_pointing_hand();
  }
  describe(ui, response, WidgetKind::Button, label, selected);
  return response;
}

// Allocates the space, paints the track, then the filled or sweeping piece over it, then the
// caption. The same rectangle is registered again at the end under a key, and that registration is
// what gets described.
void show_progress_bar(Ui& ui, std::uint8_t determinate, std::string_view caption, Color32 fill, float fraction,
                       float width) {
  const Palette& palette = palette_in_force(ui);
  const Response space = ui.allocate_exact_size({width, kProgressHeight}, Sense::Hover);
  const Rect& r = space.rect;
  const float left = r.min.x;
  const float w = r.width();  // a NaN or negative width was taken as 0
  const Rect track{{left, r.max.y - kTrackHeight}, {left + w, r.max.y}};
  const Painter painter = ui.painter();
  const CornerRadius radius = CornerRadius::same(kTrackRadius);
  painter.rect(track, radius, palette.scrim, Stroke{});
  // Cuts a piece to the track and skips it when nothing is left, so callers may pass ranges that
  // run past either end.
  auto paint_piece = [&](float start, float end) {
    const float from = std::max(start, track.min.x);
    const float to = std::min(end, track.max.x);
    if (to > from) painter.rect({{from, track.min.y}, {to, track.max.y}}, radius, fill, Stroke{});
  };
  if (determinate == kDeterminateProgress) {
    // std::clamp would pass a NaN through, so an unknown fraction is drawn as an empty track.
    const float f = std::isnan(fraction) ? 0.0F : std::clamp(fraction, 0.0F, 1.0F);
    paint_piece(left, left + f * w);
  } else {
    // Only the fraction of the sweep count matters. After 1 s it is 0.8: on a track 200 wide the
    // piece runs from 160 to 220 and is cut at 200, and its copy one width to the left runs from
    // -40 to 20 and shows as 0 to 20.
    const double swept = ImGui::GetTime() * kSweepsPerSecond;
    const auto f = static_cast<float>(swept - std::floor(swept));
    const float start = left + f * w;
    const float length = kSweepLength * w;
    paint_piece(start, start + length);
    // The part that runs off the right edge comes back in at the left.
    paint_piece(start - w, start - w + length);
    ui.context().requests().request_repaint();
  }
  const auto galley = layout_display_text(ui.context(), caption, kMediumFamily, kSmallTextSize);
  painter.galley({left, r.min.y + 10 - galley->height / 2}, *galley, palette.muted_text);

  static std::string key;  // reused; main thread only
  // The key is "progress", a zero byte and the caption, so bars with different captions are told
  // apart. The zero byte is pushed by itself because a string literal given to `assign` would end
  // at it.
  key.assign("progress");
  key.push_back('\0');
  key.append(caption);
  const Response registered = ui.interact(r, key, Sense::Hover);
  describe(ui, registered, WidgetKind::ProgressIndicator, caption);
}

// The entry is drawn and tested in one call: false means not clicked this frame. After a click the
// result is true even if there was no popup to close, so the caller's action still runs.
bool show_menu_item(Ui& ui, std::string_view source) {
  const Response response = show_bidi_button(ui, translate(source), interface_reads_right_to_left(),
                                             BidiButtonKind::Standard, 0, kMenuItemHeight);
  if (!response.clicked) return false;
  // The popups being drawn right now, innermost last.
  if (ImGui::GetCurrentContext()->BeginPopupStack.empty()) {
    log::warn(kShellLogTarget, "a menu entry was clicked outside any menu or popup");
  } else {
    ImGui::CloseCurrentPopup();
  }
  return true;
}

// The arc's start turns once a second while its length follows the sine of the time, up to 240
// degrees either way, so it grows, shrinks and changes side.
void paint_spinner(Ui& ui, const Rect& rect, Color32 color) {
  // In a square of 16 the radius is 6; half of the 3-point stroke brings the outer edge to 7.5,
  // just inside the square.
  const float radius = rect.height() / 2 - 2;
  constexpr int kPoints = 20;
  const double time = ImGui::GetTime();
  const double start = time * kTau;
  const double end = start + (240.0 / 360.0) * kTau * std::sin(time);
  std::vector<Vec2> points;
  points.reserve(kPoints);
  const Vec2 c = rect.center();
  for (int i = 0; i < kPoints; ++i) {
    // Divides by the number of points, not the number of gaps, so the last point stops at 19/20 of
    // the arc: 228 degrees when the full length is 240.
    const double angle = start + (end - start) * i / kPoints;
    points.push_back(
        {c.x + radius * static_cast<float>(std::cos(angle)), c.y + radius * static_cast<float>(std::sin(angle))});
  }
  ui.painter().line(points, Stroke{3, color});
  ui.context().requests().request_repaint();
}

}  // namespace qo::ui

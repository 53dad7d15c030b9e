/*
 * Builds the toolkit's stock styles, lays the program's design over them and decides which of a
 * context's two styles is in force. A `StyleContext` starts with stock styles; `apply_palettes`
 * then fills both the dark and the light one, whatever the choice. `dark_in_force` picks between
 * them on each call, so a new desktop scheme needs no rebuild.
 */
#include "ui/design/style.h"

#include <string_view>

#include "ui/text/font_definitions.h"

namespace qo::ui {
namespace {

// Families named by the interface fonts besides the two every set has.
constexpr std::string_view kMediumFamily = "medium";
constexpr std::string_view kSemiboldFamily = "semibold";

std::map<TextStyle, FontId> default_text_styles() {
  const std::string proportional(kProportionalFamily);
  return {{TextStyle::Heading, {18, proportional}},
          {TextStyle::Body, {12.5F, proportional}},
          {TextStyle::Button, {12.5F, proportional}},
          {TextStyle::Small, {9, proportional}},
          {TextStyle::Monospace, {12, std::string(kMonospaceFamily)}}};
}

std::map<TextStyle, FontId> design_text_styles() {
  const std::string proportional(kProportionalFamily);
  return {{TextStyle::Heading, {28, std::string(kSemiboldFamily)}},
          {TextStyle::Body, {15, proportional}},
          {TextStyle::Button, {15, std::string(kMediumFamily)}},
          {TextStyle::Small, {13, proportional}},
          {TextStyle::Monospace, {13, std::string(kMonospaceFamily)}}};
}

// The design's sizes over the toolkit's; the least width of an interactive
// widget stays the toolkit's.
void apply_design_sizes(Style& style) {
  Spacing& s = style.spacing;
  s.item_spacing = {8, 6};
  s.button_padding = {12, 6};
  s.interact_size.y = 36;
  s.window_margin = Margin::same(4);
  s.menu_margin = Margin::same(4);
  s.icon_spacing = 10;
  // Replaces the whole map: a text style left out of `design_text_styles` would be missing, not
  // fall back to the toolkit's size.
  style.text_styles = design_text_styles();
}

}  // namespace

Style default_style(bool dark) {
  return {.visuals = default_visuals(dark), .spacing = {}, .text_styles = default_text_styles()};
}

bool StyleContext::dark_in_force() const {
  switch (theme_preference) {
    case ThemeChoice::Dark:
      return true;
    case ThemeChoice::Light:
      return false;
    case ThemeChoice::System:
      break;
  }
  // Tested against Light rather than Dark so that Unknown counts as dark.
  return system_theme != SystemTheme::Light;
}

void apply_palettes(StyleContext& context, ThemeChoice theme) {
  // Assigned member by member, so what the design does not set, such as `interact_size.x`, keeps
  // its value.
  context.dark_style.visuals = build_visuals(DARK_PALETTE);
  context.light_style.visuals = build_visuals(LIGHT_PALETTE);
  context.theme_preference = theme;
  apply_design_sizes(context.dark_style);
  apply_design_sizes(context.light_style);
}

}  // namespace qo::ui

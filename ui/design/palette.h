// The window's two designs as tables of colours by role. The program's own
// widgets take the palette of the theme in force and read colours by role;
// `build_visuals` (visuals.h) turns a palette into the toolkit's visuals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/text/color.h"

namespace qo::ui {

// 25 colours in this order, four bytes each, then the 32-bit dark flag.
// Several roles share a value in a palette; they stay separate roles because
// the widgets that read them may part later.
struct Palette {
  Color32 background;
  Color32 raised_surface;
  Color32 text;
  Color32 strong_text;
  Color32 muted_text;
  Color32 subtle_text;
  Color32 hairline;
  Color32 scrim;
  Color32 accent;
  Color32 accent_hover;
  Color32 inverse;
  Color32 canvas;
  Color32 success;
  Color32 warning;
  Color32 danger;
  Color32 card;
  Color32 sunken;
  Color32 focus;
  Color32 on_accent;
  Color32 border;
  Color32 button_text;
  Color32 divider;
  Color32 icon;
  Color32 accent_soft;
  Color32 text_on_accent_soft;
  std::uint32_t dark = 0;  // 0 light, 1 dark

  friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr std::size_t kPaletteRoleCount = 25;
static_assert(sizeof(Color32) == 4);
static_assert(sizeof(Palette) == kPaletteRoleCount * sizeof(Color32) + sizeof(std::uint32_t));
static_assert(offsetof(Palette, dark) == kPaletteRoleCount * sizeof(Color32));

inline constexpr Palette LIGHT_PALETTE = {
    .background = Color32::from_rgba(0xF3F4F6FF),
    .raised_surface = Color32::from_rgba(0xFFFFFFFF),
    .text = Color32::from_rgba(0x15171BFF),
    .strong_text = Color32::from_rgba(0x000000FF),
    .muted_text = Color32::from_rgba(0x4B5260FF),
    .subtle_text = Color32::from_rgba(0x5A6170FF),
    .hairline = Color32::from_rgba(0x03030424),
    .scrim = Color32::from_rgba(0x08090B66),
    .accent = Color32::from_rgba(0x0B5FD9FF),
    .accent_hover = Color32::from_rgba(0x1659C4FF),
    .inverse = Color32::from_rgba(0x101014FF),
    .canvas = Color32::from_rgba(0xF2F1EEFF),
    .success = Color32::from_rgba(0x0A7563FF),
    .warning = Color32::from_rgba(0x8A5800FF),
    .danger = Color32::from_rgba(0xB3261EFF),
    .card = Color32::from_rgba(0xFFFFFFFF),
    .sunken = Color32::from_rgba(0xE9EBEFFF),
    .focus = Color32::from_rgba(0x0B5FD9FF),
    .on_accent = Color32::from_rgba(0xFFFFFFFF),
    .border = Color32::from_rgba(0xE4E7ECFF),
    .button_text = Color32::from_rgba(0x15171BFF),
    .divider = Color32::from_rgba(0xE4E7ECFF),
    .icon = Color32::from_rgba(0x5B6270FF),
    .accent_soft = Color32::from_rgba(0xD6E4FBFF),
    .text_on_accent_soft = Color32::from_rgba(0x0B3A8CFF),
    .dark = 0,
};

inline constexpr Palette DARK_PALETTE = {
    .background = Color32::from_rgba(0x14161AFF),
    .raised_surface = Color32::from_rgba(0x0C0D10FF),
    .text = Color32::from_rgba(0xF3F4F6FF),
    .strong_text = Color32::from_rgba(0xFFFFFFFF),
    .muted_text = Color32::from_rgba(0xB8BDC8FF),
    .subtle_text = Color32::from_rgba(0xA3A9B6FF),
    .hairline = Color32::from_rgba(0x20212122),
    .scrim = Color32::from_rgba(0x5B5C5D60),
    .accent = Color32::from_rgba(0x2B6BDCFF),
    .accent_hover = Color32::from_rgba(0x7DB2FFFF),
    .inverse = Color32::from_rgba(0xFFFFFFFF),
    .canvas = Color32::from_rgba(0x0B0B0CFF),
    .success = Color32::from_rgba(0x3FD6B8FF),
    .warning = Color32::from_rgba(0xFFC14DFF),
    .danger = Color32::from_rgba(0xFF7B73FF),
    .card = Color32::from_rgba(0x1D2025FF),
    .sunken = Color32::from_rgba(0x101215FF),
    .focus = Color32::from_rgba(0x2B6BDCFF),
    .on_accent = Color32::from_rgba(0xFFFFFFFF),
    .border = Color32::from_rgba(0x2A2E36FF),
    .button_text = Color32::from_rgba(0xF3F4F6FF),
    .divider = Color32::from_rgba(0x262930FF),
    .icon = Color32::from_rgba(0x9AA1AFFF),
    .accent_soft = Color32::from_rgba(0x24334FFF),
    .text_on_accent_soft = Color32::from_rgba(0xFFFFFFFF),
    .dark = 1,
};

// The palette the program's widgets read for a theme: dark or light.
constexpr const Palette& palette_for(bool dark) { return dark ? DARK_PALETTE : LIGHT_PALETTE; }

}  // namespace qo::ui

// The window's two styles, dark and light, and the theme preference that
// picks one of them each frame. `StyleContext` lives next to the window's
// Dear ImGui context; `apply_palettes` writes the design into it, and the
// frame reads the style in force from it after feeding in the desktop's
// colour scheme (imgui_style.h maps that style onto ImGui's own widgets).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ui/design/visuals.h"
#include "ui/text/galley.h"
#include "ui/state/settings.h"

namespace qo::ui {

struct Margin {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;

  static constexpr Margin same(float margin) { return {margin, margin, margin, margin}; }
  friend constexpr bool operator==(const Margin&, const Margin&) = default;
};

// Sizes in logical points; the member initialisers are the toolkit's own.
struct Spacing {
  Vec2 item_spacing{8, 4};     // between neighbouring items
  Vec2 button_padding{4, 3};   // between a button's frame and its label
  Vec2 interact_size{40, 18};  // the least size of an interactive widget
  Margin window_margin = Margin::same(8);
  Margin menu_margin = Margin::same(8);
  float icon_spacing = 4;  // between a check box's or radio button's mark and its label
  friend constexpr bool operator==(const Spacing&, const Spacing&) = default;
};

enum class TextStyle : std::uint8_t { Heading, Body, Button, Small, Monospace };

struct Style {
  Visuals visuals;
  Spacing spacing;
  std::map<TextStyle, FontId> text_styles;
  friend bool operator==(const Style&, const Style&) = default;
};

// The toolkit's own dark or light style: what the window draws with until it
// applies its design.
Style default_style(bool dark);

// The desktop's colour scheme as the launcher reports it each frame; the
// values are the launcher's scheme bytes (0 none known, 1 dark, 2 light).
enum class SystemTheme : std::uint8_t { Unknown = 0, Dark = 1, Light = 2 };

// One window's styles. Main thread only.
struct StyleContext {
  Style dark_style = default_style(true);
  Style light_style = default_style(false);
  ThemeChoice theme_preference = ThemeChoice::System;
  // Fed every frame, before anything is drawn.
  SystemTheme system_theme = SystemTheme::Unknown;

  // Dark when forced, or when following a desktop that is dark or says
  // nothing; light otherwise.
  bool dark_in_force() const;
  const Style& style() const { return dark_in_force() ? dark_style : light_style; }
  const Palette& palette() const { return palette_for(dark_in_force()); }
};

// Writes the design into both styles (the visuals of `DARK_PALETTE` and of
// `LIGHT_PALETTE`, then the design's spacing and text styles) and sets the
// theme preference to `theme`. It replaces whole styles, so the caller runs
// it only when the stored theme setting changed. The fed desktop scheme stays.
void apply_palettes(StyleContext& context, ThemeChoice theme);

}  // namespace qo::ui

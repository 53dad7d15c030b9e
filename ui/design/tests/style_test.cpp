/*
 * Checks the choice between the dark and light styles and what `apply_palettes` writes into them,
 * with no ImGui context. The tests set `system_theme` directly, in place of the per-frame feed,
 * and read the result through `style()`, `palette()` and `dark_in_force()`. Those work out their
 * answer on each call, so one apply can serve several schemes.
 */
#include "ui/design/style.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qo::ui {
namespace {

// Eight digits with alpha last, so a failed comparison prints colours in the form palette.h uses.
std::string hex(Color32 c) { return fmt::format("#{:08X}", c.to_rgba()); }

TEST(ApplyPalettesTest, SystemFollowsTheFedDesktopSchemeWithoutAnotherApply) {
  StyleContext context;
  apply_palettes(context, ThemeChoice::System);

  context.system_theme = SystemTheme::Dark;
  EXPECT_EQ(hex(context.style().visuals.panel_fill), "#14161AFF");
  // An unset override would show up as a failed comparison here instead of a read from an empty
  // optional.
  EXPECT_EQ(hex(context.style().visuals.override_text_color.value_or(kTransparent)), "#F3F4F6FF");
  EXPECT_EQ(context.palette(), DARK_PALETTE);

  context.system_theme = SystemTheme::Light;
  EXPECT_EQ(hex(context.style().visuals.panel_fill), "#F3F4F6FF");
  EXPECT_EQ(hex(context.style().visuals.override_text_color.value_or(kTransparent)), "#15171BFF");
  EXPECT_EQ(context.palette(), LIGHT_PALETTE);

  // Going back to dark shows that the light step left the dark style as it was.
  context.system_theme = SystemTheme::Dark;
  EXPECT_EQ(hex(context.style().visuals.panel_fill), "#14161AFF");
}

TEST(ApplyPalettesTest, ThemeInForceForEachChoiceAndDesktopScheme) {
  struct Case {
    ThemeChoice choice;
    SystemTheme desktop;
    bool dark;
  };
  constexpr std::array kCases = {
      Case{ThemeChoice::Dark, SystemTheme::Light, true},
      Case{ThemeChoice::Dark, SystemTheme::Unknown, true},
      Case{ThemeChoice::Light, SystemTheme::Dark, false},
      Case{ThemeChoice::Light, SystemTheme::Unknown, false},
      Case{ThemeChoice::System, SystemTheme::Dark, true},
      Case{ThemeChoice::System, SystemTheme::Light, false},
      // A desktop that says nothing keeps the dark design.
      Case{ThemeChoice::System, SystemTheme::Unknown, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(fmt::format("choice {} desktop {}", static_cast<int>(c.choice), static_cast<int>(c.desktop)));
    StyleContext context;
    // Fed before the apply, so the check on `system_theme` below also shows that `apply_palettes`
    // leaves it alone.
    context.system_theme = c.desktop;
    apply_palettes(context, c.choice);
    EXPECT_EQ(context.theme_preference, c.choice);
    EXPECT_EQ(context.system_theme, c.desktop);
    EXPECT_EQ(context.dark_in_force(), c.dark);
    EXPECT_EQ(context.style().visuals.dark_mode, c.dark);
    EXPECT_EQ(hex(context.style().visuals.window_fill), c.dark ? "#14161AFF" : "#F3F4F6FF");
  }
}

TEST(ApplyPalettesTest, AChangedChoiceReplacesThePreferenceAndKeepsTheDesign) {
  StyleContext context;
  context.system_theme = SystemTheme::Dark;
  apply_palettes(context, ThemeChoice::Light);
  // Copies both styles as the first apply left them; equality at the end shows that the design
  // does not depend on the choice and that applying it twice changes nothing.
  const StyleContext first = context;
  apply_palettes(context, ThemeChoice::System);
  // The dark scheme fed at the start was overruled by Light and counts again under System.
  EXPECT_TRUE(context.dark_in_force());
  EXPECT_EQ(context.dark_style, first.dark_style);
  EXPECT_EQ(context.light_style, first.light_style);
}

TEST(ApplyPalettesTest, BothStylesGetTheDesignSizesAndTextStyles) {
  StyleContext context;
  // Taken before the apply to keep the toolkit's least width. One style is enough for both
  // comparisons, because the stock spacing is the same in dark and light.
  const Style before = context.dark_style;
  apply_palettes(context, ThemeChoice::System);
  for (const Style* style : {&context.dark_style, &context.light_style}) {
    SCOPED_TRACE(style->visuals.dark_mode ? "dark" : "light");
    const Spacing& s = style->spacing;
    EXPECT_EQ(s.item_spacing, (Vec2{8, 6}));
    EXPECT_EQ(s.button_padding, (Vec2{12, 6}));
    EXPECT_EQ(s.interact_size.y, 36);
    EXPECT_EQ(s.interact_size.x, before.spacing.interact_size.x);
    EXPECT_EQ(s.window_margin, Margin::same(4));
    EXPECT_EQ(s.menu_margin, Margin::same(4));
    EXPECT_EQ(s.icon_spacing, 10);

    // Family names are spelled out, so a changed constant is noticed, and the whole map is
    // compared, so a missing or extra entry fails too.
    const std::map<TextStyle, FontId> expected = {{TextStyle::Heading, {28, "semibold"}},
                                                  {TextStyle::Body, {15, "proportional"}},
                                                  {TextStyle::Button, {15, "medium"}},
                                                  {TextStyle::Small, {13, "proportional"}},
                                                  {TextStyle::Monospace, {13, "monospace"}}};
    EXPECT_EQ(style->text_styles, expected);
  }
  // Guards against the two palettes being swapped between the styles.
  EXPECT_FALSE(context.light_style.visuals.dark_mode);
  EXPECT_TRUE(context.dark_style.visuals.dark_mode);
}

}  // namespace
}  // namespace qo::ui

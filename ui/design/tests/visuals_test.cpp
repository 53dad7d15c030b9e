/*
 * Checks the palettes' own rules and then how `build_visuals` spreads their roles over the
 * toolkit's visuals. The palette test walks the colours as an array; the visuals tests build from
 * both palettes and compare colours through a table of readers, and shapes directly. A last test
 * mixes light colours with a dark flag to separate what comes from the roles from what comes from
 * the base set. Expected colours are premultiplied 0xRRGGBBAA, as the palettes store them, not the
 * straight form ImGui gets.
 */
#include "ui/design/visuals.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace qo::ui {
namespace {

std::string hex(Color32 c) { return fmt::format("#{:08X}", c.to_rgba()); }
// Lets an expected number be compared as the same text as a `Color32`.
std::string hex(std::uint32_t rgba) { return fmt::format("#{:08X}", rgba); }

// The 25 roles as one run of colours, copied from the palette's own bytes.
std::array<Color32, kPaletteRoleCount> colours_of(const Palette& p) {
  // Copying raw bytes out of an object is defined for trivially copyable types, so the build stops
  // if `Palette` ceases to be one.
  static_assert(std::is_trivially_copyable_v<Palette>);
  std::array<Color32, kPaletteRoleCount> colours;
  // Takes the first 100 of the palette's 104 bytes, 25 colours of four bytes, and leaves out the
  // dark flag. This relies on the layout asserted in palette.h: colours first, no padding. The
  // cast to void pointer keeps compilers from warning about raw writes over a class type.
  std::memcpy(static_cast<void*>(colours.data()), &p, sizeof colours);
  return colours;
}

TEST(PaletteTest, OnlyHairlineAndScrimAreTranslucentAndEveryColourIsPremultiplied) {
  // Positions count from 0 in the order `Palette` declares its roles, so moving a role ahead of
  // these two means changing both numbers.
  constexpr std::size_t kHairline = 6;
  constexpr std::size_t kScrim = 7;
  for (const Palette* palette : {&LIGHT_PALETTE, &DARK_PALETTE}) {
    const auto colours = colours_of(*palette);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const Color32 c = colours[i];
      SCOPED_TRACE(fmt::format("dark {} role {} {}", palette->dark, i, hex(c)));
      // In premultiplied form no channel exceeds alpha: the dark hairline has 0x20, 0x21 and 0x21
      // under 0x22. A larger channel would saturate when converted for ImGui and lose its hue.
      EXPECT_TRUE(c.r <= c.a && c.g <= c.a && c.b <= c.a);
      // Compares two truth values, so it fails both for an opaque hairline or scrim and for any
      // other role that is translucent.
      EXPECT_EQ(c.a != 0xFF, i == kHairline || i == kScrim);
    }
  }
  EXPECT_EQ(LIGHT_PALETTE.dark, 0U);
  EXPECT_EQ(DARK_PALETTE.dark, 1U);
}

// What the toolkit draws with under each design, field by field.
struct FieldCase {
  const char* field;
  // A plain function pointer; the lambdas below capture nothing and convert to it, which lets the
  // table be constexpr.
  Color32 (*read)(const Visuals&);
  std::uint32_t light;
  std::uint32_t dark;
};

// Card and raised surface are both white in the light palette, so only the dark column tells the
// fill at rest, 0x1D2025FF, from the hovered one, 0x0C0D10FF. Outlines of interactive states take
// the scrim, while the noninteractive outline takes the hairline. The shadow colours equal no
// palette role; they differ between the designs in alpha alone, 0x24 against 0x8C.
constexpr std::array kFieldCases = {
    FieldCase{"panel fill", [](const Visuals& v) { return v.panel_fill; }, 0xF3F4F6FF, 0x14161AFF},
    FieldCase{"window fill", [](const Visuals& v) { return v.window_fill; }, 0xF3F4F6FF, 0x14161AFF},
    FieldCase{"window stroke", [](const Visuals& v) { return v.window_stroke.color; }, 0x08090B66, 0x5B5C5D60},
    FieldCase{"text override", [](const Visuals& v) { return v.override_text_color.value_or(kTransparent); },
              0x15171BFF, 0xF3F4F6FF},
    FieldCase{"weak text", [](const Visuals& v) { return v.weak_text_color; }, 0x4B5260FF, 0xB8BDC8FF},
    FieldCase{"text field", [](const Visuals& v) { return v.text_edit_bg_color.value_or(kTransparent); }, 0xFFFFFFFF,
              0x0C0D10FF},
    FieldCase{"noninteractive fill", [](const Visuals& v) { return v.widgets.noninteractive.bg_fill; }, 0xF3F4F6FF,
              0x14161AFF},
    FieldCase{"noninteractive weak fill", [](const Visuals& v) { return v.widgets.noninteractive.weak_bg_fill; },
              0xF3F4F6FF, 0x14161AFF},
    FieldCase{"noninteractive outline", [](const Visuals& v) { return v.widgets.noninteractive.bg_stroke.color; },
              0x03030424, 0x20212122},
    FieldCase{"noninteractive foreground", [](const Visuals& v) { return v.widgets.noninteractive.fg_stroke.color; },
              0x4B5260FF, 0xB8BDC8FF},
    FieldCase{"inactive fill", [](const Visuals& v) { return v.widgets.inactive.bg_fill; }, 0xFFFFFFFF, 0x1D2025FF},
    FieldCase{"inactive weak fill", [](const Visuals& v) { return v.widgets.inactive.weak_bg_fill; }, 0xFFFFFFFF,
              0x1D2025FF},
    FieldCase{"inactive outline", [](const Visuals& v) { return v.widgets.inactive.bg_stroke.color; }, 0x08090B66,
              0x5B5C5D60},
    FieldCase{"inactive foreground", [](const Visuals& v) { return v.widgets.inactive.fg_stroke.color; }, 0x15171BFF,
              0xF3F4F6FF},
    FieldCase{"hovered fill", [](const Visuals& v) { return v.widgets.hovered.weak_bg_fill; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"hovered outline", [](const Visuals& v) { return v.widgets.hovered.bg_stroke.color; }, 0x08090B66,
              0x5B5C5D60},
    FieldCase{"hovered foreground", [](const Visuals& v) { return v.widgets.hovered.fg_stroke.color; }, 0x000000FF,
              0xFFFFFFFF},
    FieldCase{"pressed fill", [](const Visuals& v) { return v.widgets.active.bg_fill; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"pressed foreground", [](const Visuals& v) { return v.widgets.active.fg_stroke.color; }, 0x000000FF,
              0xFFFFFFFF},
    FieldCase{"open fill", [](const Visuals& v) { return v.widgets.open.weak_bg_fill; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"open outline", [](const Visuals& v) { return v.widgets.open.bg_stroke.color; }, 0x08090B66, 0x5B5C5D60},
    FieldCase{"selection fill", [](const Visuals& v) { return v.selection.bg_fill; }, 0x0B5FD9FF, 0x2B6BDCFF},
    FieldCase{"selection outline", [](const Visuals& v) { return v.selection.stroke.color; }, 0xFFFFFFFF, 0xFFFFFFFF},
    FieldCase{"hyperlink", [](const Visuals& v) { return v.hyperlink_color; }, 0x1659C4FF, 0x7DB2FFFF},
    FieldCase{"faint background", [](const Visuals& v) { return v.faint_bg_color; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"extreme background", [](const Visuals& v) { return v.extreme_bg_color; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"code background", [](const Visuals& v) { return v.code_bg_color; }, 0xFFFFFFFF, 0x0C0D10FF},
    FieldCase{"warning text", [](const Visuals& v) { return v.warn_fg_color; }, 0x8A5800FF, 0xFFC14DFF},
    FieldCase{"error text", [](const Visuals& v) { return v.error_fg_color; }, 0xB3261EFF, 0xFF7B73FF},
    FieldCase{"window shadow", [](const Visuals& v) { return v.window_shadow.color; }, 0x00000024, 0x0000008C},
    FieldCase{"popup shadow", [](const Visuals& v) { return v.popup_shadow.color; }, 0x00000024, 0x0000008C},
};

TEST(BuildVisualsTest, EachDesignFieldTakesItsRoleInBothPalettes) {
  const Visuals light = build_visuals(LIGHT_PALETTE);
  const Visuals dark = build_visuals(DARK_PALETTE);
  EXPECT_FALSE(light.dark_mode);
  EXPECT_TRUE(dark.dark_mode);
  // Each optional is tested for presence in one design; in the other, the table's `value_or` turns
  // an unset one into a mismatch.
  EXPECT_TRUE(light.override_text_color.has_value());
  EXPECT_TRUE(dark.text_edit_bg_color.has_value());
  for (const FieldCase& c : kFieldCases) {
    // Names the field in a failure, since both comparisons below would otherwise look alike for
    // every row.
    SCOPED_TRACE(c.field);
    EXPECT_EQ(hex(c.read(light)), hex(c.light));
    EXPECT_EQ(hex(c.read(dark)), hex(c.dark));
  }
}

TEST(BuildVisualsTest, ShapesAreOnePointStrokesEightPointCornersAndOneShadow) {
  for (const Palette* palette : {&LIGHT_PALETTE, &DARK_PALETTE}) {
    SCOPED_TRACE(fmt::format("dark {}", palette->dark));
    const Visuals v = build_visuals(*palette);
    const Widgets& w = v.widgets;
    // All five states share one shape, so a widget's corners and line widths stay the same when it
    // is hovered, pressed or opened.
    for (const WidgetVisuals* state : {&w.noninteractive, &w.inactive, &w.hovered, &w.active, &w.open}) {
      // Equal corners matter beyond looks: `map_onto_imgui_style` reads `nw` alone and gives ImGui
      // that one radius for all four.
      EXPECT_EQ(state->corner_radius, CornerRadius::same(8));
      EXPECT_EQ(state->expansion, 0);
      EXPECT_EQ(state->bg_stroke.width, 1);
      EXPECT_EQ(state->fg_stroke.width, 1);
    }
    EXPECT_EQ(v.selection.stroke.width, 1);
    EXPECT_EQ(v.window_stroke.width, 1);
    EXPECT_EQ(v.window_corner_radius, CornerRadius::same(8));
    EXPECT_EQ(v.menu_corner_radius, CornerRadius::same(8));
    // Windows and popups share the shadow's geometry in both designs; its colour is checked in the
    // field table, because it changes with the palette.
    for (const Shadow* shadow : {&v.window_shadow, &v.popup_shadow}) {
      EXPECT_EQ(shadow->offset, (Vec2{0, 8}));
      EXPECT_EQ(shadow->blur, 24);
      EXPECT_EQ(shadow->spread, 0);
    }
  }
}

TEST(BuildVisualsTest, StartsFromTheToolkitsOwnSetOfTheSameDarkness) {
  // A palette flagged dark whose colours are the light ones still builds on
  // the dark set, so only the flag decides which base is used.
  Palette flipped = LIGHT_PALETTE;
  // Palettes are compile-time constants, so the flag is changed on a local copy.
  flipped.dark = 1;
  const Visuals v = build_visuals(flipped);
  EXPECT_TRUE(v.dark_mode);
  // The panel keeps the light palette's colour, while the shadow below has the dark set's alpha of
  // 0x8C instead of 0x24: roles come from the palette's colours, the shadow from its flag.
  EXPECT_EQ(hex(v.panel_fill), "#F3F4F6FF");
  EXPECT_EQ(hex(v.window_shadow.color), "#0000008C");
}

}  // namespace
}  // namespace qo::ui

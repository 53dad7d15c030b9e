// The colour form of the window's text and designs.
#pragma once

#include <cstdint>

namespace qo::ui {

// An 8-bit RGBA colour whose colour channels are premultiplied by alpha, so
// no channel exceeds the alpha. Written #RRGGBBAA.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  // From 0xRRGGBBAA, as the colour is written.
  static constexpr Color32 from_rgba(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
            static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba)};
  }
  constexpr std::uint32_t to_rgba() const {
    return (std::uint32_t{r} << 24) | (std::uint32_t{g} << 16) | (std::uint32_t{b} << 8) | a;
  }

  friend constexpr bool operator==(const Color32&, const Color32&) = default;
};

// `opaque` (an alpha of 255) at opacity `alpha` / 255, premultiplied with
// rounding: x becomes (t + (t >> 8)) >> 8 with t = x * alpha + 128.
constexpr Color32 with_opacity(Color32 opaque, std::uint8_t alpha) {
  const auto scale = [alpha](std::uint8_t x) {
    const unsigned t = unsigned{x} * alpha + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
  };
  return {scale(opaque.r), scale(opaque.g), scale(opaque.b), alpha};
}

inline constexpr Color32 kTransparent{};
inline constexpr Color32 kWhite = Color32::from_rgba(0xFFFFFFFF);

}  // namespace qo::ui

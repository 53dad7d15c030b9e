// The About dialog's animated logo as numbers: how far each of the four
// rounded squares is drawn on and filled, the fade, the lattice's rotation
// and the sweep's phase at a time since the dialog opened, and the points of
// the shapes. Pure: the drawing code reads these and paints them.
//
// Design units are those of the logo's 512-wide square; screen points are
// y down. Times are seconds of the toolkit's input clock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qo::ui {

struct LogoPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const LogoPoint&, const LogoPoint&) = default;
};

struct LogoSquare {
  LogoPoint centre;    // design units
  std::uint32_t rgba;  // 0xRRGGBBAA
  float rotation;      // radians about its centre
};

// In drawing order.
inline constexpr std::array<LogoSquare, 4> kLogoSquares{{
    {{167, 185}, 0x4F46E5FF, 0},
    {{167, 363}, 0x0D9488FF, 0},
    {{345, 363}, 0xF59E0BFF, 0},
    {{357, 149}, 0xEC2938FF, 0.31415927F},
}};

inline constexpr float kLogoScale = 0.31F;
inline constexpr float kLogoAreaHeight = 150;
inline constexpr float kLatticeSpacing = 96;
// Points of a square's outline: four corners of 11, then the first again.
inline constexpr std::size_t kSquareOutlinePoints = 45;
inline constexpr std::size_t kStarPoints = 16;

// The animation's values at one moment.
struct LogoAnimation {
  std::array<float, 4> outline{};  // drawn fraction of each square's outline, 0 to 1
  std::array<float, 4> fill{};     // each square's fill strength, 0 to 1
  float fade = 0;                  // of the lattice, hairline and sweep
  float rotation = 0;              // of the lattice, radians
  float sweep_phase = 0;           // 0 to 1 across the area
  friend bool operator==(const LogoAnimation&, const LogoAnimation&) = default;
};

// `now` minus `start`, at least 0; 0 when the difference is not finite.
double about_elapsed(double now, double start);

// The values `elapsed` seconds after opening; with `reduced_motion` the
// final state, standing still (rotation 0, the sweep in the middle).
LogoAnimation about_logo_animation(double elapsed, bool reduced_motion);

// The closed outline of `square` on screen, the design centre placed on
// `area_centre`: it starts on the top edge beside the top-right corner and
// runs clockwise on screen.
std::array<LogoPoint, kSquareOutlinePoints> logo_square_outline(const LogoSquare& square, LogoPoint area_centre);

// The start of the line through `points` covering `fraction` (clamped to 0
// to 1) of its length, the last segment cut at the exact point. Fewer than
// two points, or nothing to cover, give no points.
std::vector<LogoPoint> line_prefix(std::span<const LogoPoint> points, float fraction);

// How many lattice nodes reach out from the centre each way so that the
// rotated lattice covers an area of this size.
int lattice_reach(float width, float height);

// The eight-pointed star around `node`: 16 points, every other one at half
// the distance, the first pointing up when `rotation` is 0.
std::array<LogoPoint, kStarPoints> lattice_star(LogoPoint node, float rotation);

}  // namespace qo::ui

/*
 * Computes the logo's animation values and shape points from its arguments and constants alone, so
 * equal inputs give equal results and no state is shared. about_elapsed yields a time that
 * about_logo_animation maps to outline, fill, fade, rotation and sweep values. logo_square_outline
 * yields a closed line in screen points, the kind of line that line_prefix can cut at an outline
 * fraction. lattice_reach and lattice_star do the same job for the background lattice.
 */
#include "ui/state/about_logo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qo::ui {
namespace {

constexpr double kOutlineSeconds = 0.9;
// Equal to kOutlineSeconds, so a square starts to fill just as its own outline closes. With the
// stagger, the last fill ends at 0.9 + 0.3 + 0.55 = 1.75 s.
constexpr double kFillDelay = 0.9;
constexpr double kFillSeconds = 0.55;
constexpr double kStagger = 0.1;  // between one square and the next
constexpr double kFadeSeconds = 0.6;
constexpr double kTurnSeconds = 64;
constexpr double kSweepSeconds = 4;

constexpr float kDesignCentre = 256;
// Offset plus radius is 75, half the side of a 150-unit square.
constexpr float kCornerOffset = 37;
constexpr float kCornerRadius = 38;
constexpr int kCornerPoints = 11;
constexpr float kStarOuter = 48;
constexpr float kStarInner = 24;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Expects u from 0 to 1, so callers clamp first.
double smoothstep(double u) { return u * u * (3 - 2 * u); }

}  // namespace

double about_elapsed(double now, double start) {
  const double t = now - start;
  return std::isfinite(t) ? std::max(t, 0.0) : 0.0;
}

LogoAnimation about_logo_animation(double elapsed, bool reduced_motion) {
  LogoAnimation out;
  if (reduced_motion) {
    out.outline.fill(1);
    out.fill.fill(1);
    out.fade = 1;
    out.rotation = 0;
    out.sweep_phase = 0.5F;
    return out;
  }
  // std::max would pass a NaN through, and fmod of infinity is NaN, hence the finite check first.
  const double t = std::isfinite(elapsed) ? std::max(elapsed, 0.0) : 0.0;
  for (std::size_t k = 0; k < out.outline.size(); ++k) {
    const double delay = kStagger * static_cast<double>(k);
    out.outline[k] = static_cast<float>(clamp01((t - delay) / kOutlineSeconds));
    out.fill[k] = static_cast<float>(smoothstep(clamp01((t - kFillDelay - delay) / kFillSeconds)));
  }
  out.fade = static_cast<float>(std::min(t / kFadeSeconds, 1.0));
  // The wrap happens in double before narrowing, so a long-open dialog still turns smoothly. At 80
  // s, 16 of 64 seconds give a quarter turn.
  out.rotation = static_cast<float>(std::fmod(t, kTurnSeconds) / kTurnSeconds * 2 * std::numbers::pi);
  // The factor is 1 / kSweepSeconds, so the two must change together.
  out.sweep_phase = static_cast<float>(std::fmod(t, kSweepSeconds) * 0.25);
  return out;
}

std::array<LogoPoint, kSquareOutlinePoints> logo_square_outline(const LogoSquare& square, LogoPoint area_centre) {
  // Corner centres clockwise from the top right, each with the angle its
  // quarter circle starts at (y down, so -90 degrees points up).
  struct Corner {
    float dx, dy, start_degrees;
  };
  constexpr Corner kCorners[] = {{kCornerOffset, -kCornerOffset, -90},
                                 {kCornerOffset, kCornerOffset, 0},
                                 {-kCornerOffset, kCornerOffset, 90},
                                 {-kCornerOffset, -kCornerOffset, 180}};
  const float cos_r = std::cos(square.rotation);
  const float sin_r = std::sin(square.rotation);
  std::array<LogoPoint, kSquareOutlinePoints> points{};
  std::size_t n = 0;
  for (const Corner& c : kCorners) {
    for (int i = 0; i < kCornerPoints; ++i) {
      // Eleven points 9 degrees apart include both ends of the quarter circle, so joining
      // consecutive corners draws the straight edges.
      const double angle = (c.start_degrees + 9.0 * i) * std::numbers::pi / 180;
      const float x = c.dx + kCornerRadius * static_cast<float>(std::cos(angle));
      const float y = c.dy + kCornerRadius * static_cast<float>(std::sin(angle));
      const float design_x = square.centre.x + x * cos_r - y * sin_r;
      const float design_y = square.centre.y + x * sin_r + y * cos_r;
      points[n++] = {area_centre.x + (design_x - kDesignCentre) * kLogoScale,
                     area_centre.y + (design_y - kDesignCentre) * kLogoScale};
    }
  }
  // The repeated point makes the top edge part of the line's length.
  points[n] = points[0];
  return points;
}

std::vector<LogoPoint> line_prefix(std::span<const LogoPoint> points, float fraction) {
  // The negated test also rejects NaN.
  if (points.size() < 2 || !(fraction > 0)) return {};
  const float f = std::min(fraction, 1.0F);
  double total = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  double left = total * f;
  std::vector<LogoPoint> out{points[0]};
  for (std::size_t i = 1; i < points.size(); ++i) {
    const LogoPoint a = points[i - 1];
    const LogoPoint b = points[i];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // At full fraction each point is taken regardless of rounding, so a closed outline really
    // closes. A zero-length segment also passes here, which keeps the division below from dividing
    // by zero.
    if (f >= 1 || length <= left) {
      out.push_back(b);
      left -= length;
      continue;
    }
    // For (0,0), (10,0), (10,10) at 0.75, 5 of the second segment's 10 remain, so the line ends at
    // (10,5).
    const float u = static_cast<float>(left / length);
    out.push_back({a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u});
    break;
  }
  return out;
}

int lattice_reach(float width, float height) {
  // The full diagonal is used although corners lie half of it away, which leaves a margin. 400 by
  // 150 gives 427 / 96, rounded up to 5.
  const double reach = std::ceil(std::hypot(width, height) / kLatticeSpacing);
  return std::isfinite(reach) ? static_cast<int>(std::clamp(reach, 0.0, 64.0)) : 0;
}

std::array<LogoPoint, kStarPoints> lattice_star(LogoPoint node, float rotation) {
  std::array<LogoPoint, kStarPoints> points{};
  for (std::size_t k = 0; k < kStarPoints; ++k) {
    const double angle = rotation + (-90.0 + 22.5 * static_cast<double>(k)) * std::numbers::pi / 180;
    const float distance = k % 2 == 0 ? kStarOuter : kStarInner;
    points[k] = {node.x + distance * static_cast<float>(std::cos(angle)),
                 node.y + distance * static_cast<float>(std::sin(angle))};
  }
  return points;
}

}  // namespace qo::ui

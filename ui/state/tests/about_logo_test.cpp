/*
 * Pins the timing and geometry of the animated logo to worked-out numbers: the animation values at
 * chosen moments, the outline of a rounded square, the part of a line drawn so far, and the stars
 * of the lattice. Expected outline points start from design units around (256, 256), are scaled by
 * kLogoScale and then moved to the given centre.
 */
#include "ui/state/about_logo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qo::ui {
namespace {

// Eases from 0 at u = 0 to 1 at u = 1. The first square's fill at 0.95 s has u = 0.05 / 0.55,
// about 0.091, which comes to about 0.023.
double smoothstep(double u) { return u * u * (3 - 2 * u); }

TEST(AboutLogoAnimation, ValuesAtNineHundredFiftyMillisecondsAndUnderReducedMotion) {
  const double t = 0.95;
  // The outlines start 0.1 s apart and take 0.9 s each, so at 0.95 s the first is complete and the
  // second has run 0.85 of its 0.9. Rotation repeats every 64 s and the sweep every 4 s: 68.95 s
  // leaves 4.95 s of the one and 0.95 s of the other.
  const struct {
    const char* what;
    double elapsed;
    bool reduced;
    LogoAnimation expected;
  } cases[] = {
      {"t = 0.95 s",
       t,
       false,
       {{1.0F, 0.85F / 0.9F, 0.75F / 0.9F, 0.65F / 0.9F},
        {static_cast<float>(smoothstep(0.05 / 0.55)), 0, 0, 0},
        1,
        static_cast<float>(t / 64 * 2 * std::numbers::pi),
        static_cast<float>(t * 0.25)}},
      {"opening frame", 0, false, {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0}},
      {"after 1.75 s the squares stand; rotation and sweep go on",
       5.5,
       false,
       {{1, 1, 1, 1}, {1, 1, 1, 1}, 1, static_cast<float>(5.5 / 64 * 2 * std::numbers::pi), 1.5F * 0.25F}},
      {"past a full turn and a full sweep the values start again",
       64 + 4 + 0.95,
       false,
       {{1, 1, 1, 1}, {1, 1, 1, 1}, 1, static_cast<float>(4.95 / 64 * 2 * std::numbers::pi), 0.95F * 0.25F}},
      {"reduced motion at t = 0.95 s", t, true, {{1, 1, 1, 1}, {1, 1, 1, 1}, 1, 0, 0.5F}},
      {"reduced motion at once", 0, true, {{1, 1, 1, 1}, {1, 1, 1, 1}, 1, 0, 0.5F}},
  };
  for (const auto& c : cases) {
    const LogoAnimation got = about_logo_animation(c.elapsed, c.reduced);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(got.outline[k], c.expected.outline[k], 1e-5) << c.what << " outline " << k;
      EXPECT_NEAR(got.fill[k], c.expected.fill[k], 1e-5) << c.what << " fill " << k;
    }
    EXPECT_NEAR(got.fade, c.expected.fade, 1e-5) << c.what;
    EXPECT_NEAR(got.rotation, c.expected.rotation, 1e-4) << c.what;
    EXPECT_NEAR(got.sweep_phase, c.expected.sweep_phase, 1e-5) << c.what;
  }
}

TEST(AboutElapsed, NeverNegativeAndZeroWhenNotFinite) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A start of minus infinity makes the difference infinite and two infinities make it NaN, so a
  // test of the sign alone would not bring these cases to 0.
  const struct {
    double now, start, expected;
  } cases[] = {{12.5, 10, 2.5}, {10, 12.5, 0}, {kNaN, 1, 0}, {kInf, 1, 0}, {1, -kInf, 0}, {kInf, kInf, 0}};
  for (const auto& c : cases) EXPECT_EQ(about_elapsed(c.now, c.start), c.expected) << c.now << " - " << c.start;
}

TEST(LogoSquareOutline, StartsOnTheTopEdgeBesideTheTopRightCornerRunsClockwiseAndCloses) {
  const LogoPoint centre{300, 75};
  const auto points = logo_square_outline(kLogoSquares[0], centre);
  // Square 1 sits at (167, 185): 89 and 71 design units up-left of the centre.
  const float cx = centre.x + (167 - 256) * kLogoScale;
  const float cy = centre.y + (185 - 256) * kLogoScale;
  EXPECT_NEAR(points[0].x, cx + 37 * kLogoScale, 1e-3);
  EXPECT_NEAR(points[0].y, cy - 75 * kLogoScale, 1e-3) << "the top edge lies 37 + 38 units above the centre";
  // The first point is repeated exactly, so a line drawn through the points closes itself.
  EXPECT_EQ(points.back(), points.front());
  // The end of the first corner is on the right edge; then the bottom, the left.
  EXPECT_NEAR(points[10].x, cx + 75 * kLogoScale, 1e-3);
  // Corners end at points 10, 21 and 32, eleven apart, and each end lies on the next edge, 75
  // units from the centre.
  EXPECT_NEAR(points[10].y, cy - 37 * kLogoScale, 1e-3);
  EXPECT_NEAR(points[21].y, cy + 75 * kLogoScale, 1e-3);
  EXPECT_NEAR(points[32].x, cx - 75 * kLogoScale, 1e-3);
  // Clockwise on screen (y down): the shoelace sum is positive.
  double area = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    area += points[i - 1].x * points[i].y - points[i].x * points[i - 1].y;
  }
  EXPECT_GT(area, 0);
  // 150 units wide: every point within half of it of the centre.
  for (const LogoPoint& p : points) {
    EXPECT_LE(std::abs(p.x - cx), 75 * kLogoScale + 1e-3);
    EXPECT_LE(std::abs(p.y - cy), 75 * kLogoScale + 1e-3);
  }
}

TEST(LogoSquareOutline, TheFourthSquareTurnsAboutItsOwnCentre) {
  // With the centre at the origin, the square's own offset of (101, -107) design units is all that
  // is added to the turned point.
  const LogoPoint centre{0, 0};
  const auto points = logo_square_outline(kLogoSquares[3], centre);
  const float cx = (357 - 256) * kLogoScale;
  const float cy = (149 - 256) * kLogoScale;
  const float angle = kLogoSquares[3].rotation;
  // The unturned start (37, -75) turned by the square's rotation.
  const float x = 37 * std::cos(angle) + 75 * std::sin(angle);
  const float y = 37 * std::sin(angle) - 75 * std::cos(angle);
  EXPECT_NEAR(points[0].x, cx + x * kLogoScale, 1e-3);
  EXPECT_NEAR(points[0].y, cy + y * kLogoScale, 1e-3);
}

TEST(LinePrefix, CoversTheFractionOfTheLengthAndCutsTheLastSegmentExactly) {
  // Lengths 10, 30, 60: 100 in all.
  const std::vector<LogoPoint> line{{0, 0}, {10, 0}, {10, 30}, {70, 30}};
  // 0.7 of 100 is 70: the first two segments use 10 and 30, and the other 30 goes half way along
  // the last, to (40, 30). Zero, negative and NaN fractions give no points at all, not a lone
  // start point.
  const struct {
    float fraction;
    std::vector<LogoPoint> expected;
  } cases[] = {
      {0, {}},
      {-1, {}},
      {std::numeric_limits<float>::quiet_NaN(), {}},
      {0.05F, {{0, 0}, {5, 0}}},
      {0.25F, {{0, 0}, {10, 0}, {10, 15}}},
      {0.7F, {{0, 0}, {10, 0}, {10, 30}, {40, 30}}},
      {1, line},
      {2, line},
  };
  for (const auto& c : cases) {
    const std::vector<LogoPoint> got = line_prefix(line, c.fraction);
    ASSERT_EQ(got.size(), c.expected.size()) << c.fraction;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-4) << c.fraction << " point " << i;
      EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-4) << c.fraction << " point " << i;
    }
  }
  // A single point has no length, so even the whole of it gives nothing to draw.
  EXPECT_TRUE(line_prefix(std::vector<LogoPoint>{{1, 1}}, 1).empty());
}

TEST(Lattice, ReachCoversTheDiagonalAndStarsAlternateTheirPoints) {
  EXPECT_EQ(lattice_reach(580, 150), 7);  // hypot = 599.1, / 96 = 6.2
  // The quotient is rounded up, so 6.2 becomes 7 while exactly 96 stays at 1.
  EXPECT_EQ(lattice_reach(96, 0), 1);
  EXPECT_EQ(lattice_reach(0, 0), 0);
  EXPECT_EQ(lattice_reach(std::numeric_limits<float>::infinity(), 10), 0);

  const auto star = lattice_star({100, 100}, 0);
  EXPECT_NEAR(star[0].x, 100, 1e-4);
  EXPECT_NEAR(star[0].y, 52, 1e-4) << "the first point is 48 above the node";
  EXPECT_NEAR(std::hypot(star[1].x - 100, star[1].y - 100), 24, 1e-4);
  // Point 4 is a quarter turn from point 0, so neighbouring points are 22.5 degrees apart.
  EXPECT_NEAR(star[4].x, 148, 1e-4) << "a quarter turn on: to the right";
  const auto turned = lattice_star({0, 0}, static_cast<float>(std::numbers::pi / 2));
  EXPECT_NEAR(turned[0].x, 48, 1e-4);
  EXPECT_NEAR(turned[0].y, 0, 1e-4);
}

}  // namespace
}  // namespace qo::ui

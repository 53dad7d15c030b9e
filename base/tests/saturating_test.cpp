#include "base/saturating.h"

#include <gtest/gtest.h>

namespace qo {
namespace {

constexpr auto kU = UINT64_MAX;
constexpr auto kMax = INT64_MAX;
constexpr auto kMin = INT64_MIN;

TEST(Saturating, ClampsInsteadOfOverflowing) {
  EXPECT_EQ(sat_add(std::uint64_t{2}, std::uint64_t{3}), 5u);
  EXPECT_EQ(sat_add(kU, std::uint64_t{1}), kU);
  EXPECT_EQ(sat_sub(std::uint64_t{3}, std::uint64_t{5}), 0u);
  EXPECT_EQ(sat_mul(kU / 2, std::uint64_t{3}), kU);
  EXPECT_EQ(sat_mul(std::uint64_t{1} << 20, std::uint64_t{100}), std::uint64_t{100} << 20);

  EXPECT_EQ(sat_add(kMax, std::int64_t{1}), kMax);
  EXPECT_EQ(sat_add(kMin, std::int64_t{-1}), kMin);
  EXPECT_EQ(sat_sub(kMin, std::int64_t{1}), kMin);
  EXPECT_EQ(sat_sub(kMax, std::int64_t{-1}), kMax);
  EXPECT_EQ(sat_sub(std::int64_t{0}, kMin), kMax);
  EXPECT_EQ(sat_mul(kMin, std::int64_t{-1}), kMax);
  EXPECT_EQ(sat_mul(kMax, std::int64_t{-2}), kMin);
  EXPECT_EQ(sat_add(std::int64_t{-5}, std::int64_t{3}), -2);
}

}  // namespace
}  // namespace qo

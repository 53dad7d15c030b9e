// The memory bound of the JSON readers without a benchmark: every worst-case
// shape at 1 MiB grows the live bytes by less than 16 times its size. A
// program of its own, because it replaces the global operator new.
#define QO_COUNT_ALLOCATIONS
#include "testing/json_worst_shapes.h"

#include <gtest/gtest.h>

namespace qo::testing::memory {
namespace {

constexpr std::size_t kSize = 1'048'576;
constexpr double kBound = 16;

TEST(JsonMemory, EveryWorstShapeGrowsTheProcessByLessThanSixteenTimesItsSize) {
  const auto shapes = worst_shapes(kSize, kSize);
  ASSERT_GE(shapes.size(), 30u);
  for (const auto& s : shapes) {
    const std::size_t growth = peak_growth([&] { s.read(s.document); });
    EXPECT_LT(static_cast<double>(growth), kBound * static_cast<double>(s.document.size()))
        << s.name << ": " << growth << " bytes for " << s.document.size();
  }
}

// The service's own limit: the feed made of its largest answer, conversion
// included, stays within the same bound.
TEST(JsonMemory, ReleaseDocumentsAtTheServiceLimitGrowTheProcessByLessThanSixteenTimesTheirSize) {
  for (const auto& s : release_shapes(core::MAX_RELEASE_RESPONSE_BYTES)) {
    ASSERT_GT(s.document.size(), core::MAX_RELEASE_RESPONSE_BYTES - 4096) << s.name;
    const std::size_t growth = peak_growth([&] { s.read(s.document); });
    EXPECT_LT(static_cast<double>(growth), kBound * static_cast<double>(s.document.size()))
        << s.name << ": " << growth << " bytes for " << s.document.size();
  }
}

TEST(JsonMemory, TheCounterSeesTheTreeOfAGenericValue) {
  // A check of the measurement itself: 65,536 zeros are 65,536 nodes of 16 bytes.
  const std::string doc = fill("[", "0", ",", "]", 131'073);
  const std::size_t growth = peak_growth([&] { read_generic(doc); });
  EXPECT_GE(growth, 65'536u * 16u);
}

}  // namespace
}  // namespace qo::testing::memory

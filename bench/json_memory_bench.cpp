// Peak memory growth of the JSON readers over each worst-case document shape,
// at the byte limit of the reader's document: the size, the growth, their
// ratio (the bound is 16) and the CPU time of the read. Growth is measured by
// counting every byte the global operator new hands out (its usable size) and
// the highest mark of the live total while one document is read; the document
// itself is made before.
#define QO_COUNT_ALLOCATIONS
#include "testing/json_worst_shapes.h"

#include <cstdio>

#include "bench/bench_support.h"

int main() {
  using namespace qo::testing::memory;
  constexpr std::size_t kRelease = qo::core::MAX_RELEASE_RESPONSE_BYTES;
  constexpr std::size_t kSmall = qo::feed::kMaxChannelIndexBytes;
  constexpr double kBound = 16;
  double worst = 0;
  auto report = [&](const Shape& s) {
    const double start = qo::bench::cpu_ms();
    const std::size_t growth = peak_growth([&] { s.read(s.document); });
    const double took = qo::bench::cpu_ms() - start;
    const double ratio = static_cast<double>(growth) / static_cast<double>(s.document.size());
    std::printf("%-52s %9zu bytes  peak growth %11zu bytes  = %6.2f x  %8.1f ms\n", s.name.c_str(),
                s.document.size(), growth, ratio, took);
    return ratio;
  };
  std::printf("Reading within the byte limit (bound: under %.0f x):\n", kBound);
  for (const auto& s : worst_shapes(kRelease, kSmall)) worst = std::max(worst, report(s));
  std::printf("worst ratio: %.2f x\n", worst);
  return qo::bench::limits_exit_status(worst < kBound);
}

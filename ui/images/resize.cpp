#include "ui/images/resize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qo::ui {
namespace {

// How one source pixel of an axis covers the target pixels: with the axis
// measured in units of source size x target size, source pixel i spans
// [i * target, (i + 1) * target) and target pixel t spans [t * source,
// (t + 1) * source). As the target is no longer, a source pixel meets at
// most two target pixels, and every target pixel gathers `source` units.
struct Taps {
  int first = 0;            // the first target pixel it meets
  std::int64_t weight = 0;  // its units in `first`
  std::int64_t rest = 0;    // its units in `first + 1`
};

Taps taps_of(int i, int source, int target) {
  const std::int64_t begin = std::int64_t{i} * target;
  const std::int64_t end = begin + target;
  Taps taps;
  taps.first = static_cast<int>(begin / source);
  const std::int64_t boundary = std::int64_t{taps.first + 1} * source;
  taps.weight = std::min(end, boundary) - begin;
  taps.rest = end - begin - taps.weight;
  return taps;
}

// Alpha, then red, green and blue times alpha, summed with their weights.
using Sum = std::array<std::uint64_t, 4>;

void add(Sum& to, const Sum& from, std::uint64_t weight) {
  for (std::size_t c = 0; c < 4; ++c) to[c] += from[c] * weight;
}

std::uint8_t rounded(std::uint64_t value, std::uint64_t divisor) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (value + divisor / 2) / divisor));
}

}  // namespace

PixelSize fitted_size(int width, int height, int box_width, int box_height) {
  if (width <= 0 || height <= 0) return {std::max(width, 1), std::max(height, 1)};
  if (box_width <= 0 || box_height <= 0) return {width, height};
  const double scale =
      std::min({static_cast<double>(box_width) / width, static_cast<double>(box_height) / height, 1.0});
  const auto side = [scale](int length) {
    return std::clamp(static_cast<int>(std::lround(length * scale)), 1, length);
  };
  return {side(width), side(height)};
}

DecodedImage shrink_image(DecodedImage image, PixelSize size) {
  if (image.source_width == 0) {
    image.source_width = image.width;
    image.source_height = image.height;
  }
  const int sw = image.width;
  const int sh = image.height;
  const int dw = std::clamp(size.width, 1, std::max(sw, 1));
  const int dh = std::clamp(size.height, 1, std::max(sh, 1));
  if (dw == sw && dh == sh) return image;

  std::vector<Taps> columns(static_cast<std::size_t>(sw));
  for (int x = 0; x < sw; ++x) columns[static_cast<std::size_t>(x)] = taps_of(x, sw, dw);

  DecodedImage out;
  out.width = dw;
  out.height = dh;
  out.source_width = image.source_width;
  out.source_height = image.source_height;
  out.rgba.resize(static_cast<std::size_t>(dw) * dh * 4);

  // One source row across the target's columns, then added into the one or
  // two target rows it meets.
  std::vector<Sum> row(static_cast<std::size_t>(dw));
  std::vector<Sum> current(static_cast<std::size_t>(dw));
  std::vector<Sum> next(static_cast<std::size_t>(dw));
  const auto total = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
  int target_row = 0;
  const auto emit = [&] {
    std::uint8_t* to = out.rgba.data() + static_cast<std::size_t>(target_row) * dw * 4;
    for (const Sum& sum : current) {
      to[3] = rounded(sum[0], total);
      for (std::size_t c = 1; c < 4; ++c) to[c - 1] = sum[0] == 0 ? 0 : rounded(sum[c], sum[0]);
      to += 4;
    }
    std::swap(current, next);
    std::fill(next.begin(), next.end(), Sum{});
    ++target_row;
  };

  for (int y = 0; y < sh; ++y) {
    std::fill(row.begin(), row.end(), Sum{});
    const std::uint8_t* from = image.rgba.data() + static_cast<std::size_t>(y) * sw * 4;
    for (int x = 0; x < sw; ++x, from += 4) {
      const std::uint64_t alpha = from[3];
      const Sum pixel{alpha, alpha * from[0], alpha * from[1], alpha * from[2]};
      const Taps& taps = columns[static_cast<std::size_t>(x)];
      add(row[static_cast<std::size_t>(taps.first)], pixel, static_cast<std::uint64_t>(taps.weight));
      if (taps.rest > 0) {
        add(row[static_cast<std::size_t>(taps.first) + 1], pixel, static_cast<std::uint64_t>(taps.rest));
      }
    }
    const Taps taps = taps_of(y, sh, dh);
    while (target_row < taps.first) emit();
    for (std::size_t x = 0; x < row.size(); ++x) {
      add(current[x], row[x], static_cast<std::uint64_t>(taps.weight));
      if (taps.rest > 0) add(next[x], row[x], static_cast<std::uint64_t>(taps.rest));
    }
  }
  while (target_row < dh) emit();
  return out;
}

}  // namespace qo::ui

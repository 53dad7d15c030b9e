// Raster pictures made as small as they are drawn: the size a picture takes
// in a box, and an area filter that shrinks decoded pixels to it. Nothing is
// ever enlarged; the GPU scales up what is drawn larger than it is.
// Pure functions: any thread may call them.
#pragma once

#include "ui/images/decode.h"

namespace qo::ui {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size of a `width` x `height` picture fitted into a box of `box_width`
// x `box_height` pixels with its aspect ratio kept, never larger than the
// picture itself and at least 1 x 1. A box with a side not positive keeps
// the picture's own size.
PixelSize fitted_size(int width, int height, int box_width, int box_height);

// `image` reduced to `size` (no larger than it in either side) by averaging
// the source area under each pixel, weighted by alpha so that transparent
// pixels lend no colour; the source size is kept in `source_width` and
// `source_height`. The image itself when it already has that size.
DecodedImage shrink_image(DecodedImage image, PixelSize size);

}  // namespace qo::ui

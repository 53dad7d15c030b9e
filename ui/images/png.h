// PNG through libpng's simplified reader, which reads the header first, so
// the size cap is applied before any pixel buffer exists. Its errors are
// caught inside libpng (no jump crosses our frames).
#pragma once

#include <string_view>

#include "base/expected.h"
#include "ui/images/decode.h"

namespace qo::ui {

// RGBA of a PNG within `limits`, reduced to fit a box of `box_width` x
// `box_height` (`decode_image`): TooManyBytes or TooLarge before decoding,
// Damaged for anything libpng refuses (a bad signature or checksum, bytes
// cut short). The whole picture is decoded first, then reduced.
Expected<DecodedImage, ImageError> decode_png(std::string_view bytes, const ImageLimits& limits, int box_width = 0,
                                              int box_height = 0);

}  // namespace qo::ui

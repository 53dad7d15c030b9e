// JPEG through libjpeg-turbo. libjpeg reports errors by calling back, and the
// callback leaves with longjmp; every libjpeg call therefore runs inside a
// plain function that holds no C++ object, under its own setjmp.
#pragma once

#include <string_view>

#include "base/expected.h"
#include "ui/images/decode.h"

namespace qo::ui {

// RGBA of a JPEG within `limits`: TooManyBytes before reading, TooLarge from
// the header, Damaged when libjpeg fails or warns (damaged or truncated data
// would otherwise come back as grey rows), and when a progressive file has
// more scans than any real picture needs. Reduced to fit a box of
// `box_width` x `box_height` (`decode_image`): libjpeg's DCT scaling decodes
// at the smallest eighth of the size that still covers the box, and an area
// filter takes that to the box.
Expected<DecodedImage, ImageError> decode_jpeg(std::string_view bytes, const ImageLimits& limits, int box_width = 0,
                                               int box_height = 0);

}  // namespace qo::ui

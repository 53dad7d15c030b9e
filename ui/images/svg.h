// SVG through librsvg, from bytes with no base file or address, so no
// reference to another file or to the network can load. Embedded data
// (data: addresses, which librsvg accepts without a base and whose pictures
// other decoders would read without our caps) is refused before parsing.
#pragma once

#include <string_view>

#include "base/expected.h"
#include "ui/images/decode.h"

namespace qo::ui {

// Refused (ImageErrorCode::Refused) when the text could carry data past the
// decoders' caps or past this check: a NUL byte, an encoding other than
// UTF-8 or ASCII, a "data:" address, an entity declaration, a character
// reference or a CSS escape (both of which could spell "data:"), or an
// "xml:base". ASCII letter case is ignored.
Expected<void, ImageError> check_svg_text(std::string_view bytes);

// Renders the SVG fitted into `box_width` x `box_height` pixels (each
// clamped to 1 .. `limits.max_side`) with its aspect ratio kept: the result
// is that box narrowed on one side to the drawing's proportions.
Expected<DecodedImage, ImageError> render_svg(std::string_view bytes, int box_width, int box_height,
                                              const ImageLimits& limits);

}  // namespace qo::ui

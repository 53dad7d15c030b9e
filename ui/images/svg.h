// SVG through librsvg, from bytes with no base file or address, so no
// reference to another file or to the network can load. Embedded data
// (data: addresses, which librsvg accepts without a base and whose pictures
// other decoders would read without our caps) is refused before parsing.
//
// A `<use>` draws a copy of the element it names, and copies of copies
// multiply: a kilobyte of nested `<use>` asks for millions of elements and
// holds the decoding thread for minutes. The copies are counted on libxml2's
// element tree before librsvg sees the document, and a document that copies
// too much is refused; no render is started that would have to be stopped.
#pragma once

#include <cstdint>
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

// The most elements that `<use>` may copy in one document, whatever size it
// is drawn at; each copy costs librsvg some tens of microseconds.
inline constexpr std::uint64_t kMaxSvgUseCopies = 10'000;
// Copies times the pixels of the render: a copy may cover the whole render,
// so a document near the copy limit is drawn only small.
inline constexpr std::uint64_t kMaxSvgCopyPixels = kMaxSvgUseCopies * 128 * 128;

// The elements the document's `<use>` elements copy, counted through their
// `href` and `xlink:href` (in any namespace) by the name after the "#",
// white space around it dropped, copies within copies included;
// the count stops a little past `kMaxSvgUseCopies`. Damaged when libxml2
// cannot parse the text; Refused when a `<use>` refers to itself through
// any chain.
Expected<std::uint64_t, ImageError> count_svg_use_copies(std::string_view bytes);

// Renders the SVG fitted into `box_width` x `box_height` pixels (each
// clamped to 1 .. `limits.max_side`) with its aspect ratio kept: the result
// is that box narrowed on one side to the drawing's proportions. Refused
// past `kMaxSvgUseCopies` copies; TooComplex when the copies times the
// render's pixels pass `kMaxSvgCopyPixels` (a smaller size may still draw).
Expected<DecodedImage, ImageError> render_svg(std::string_view bytes, int box_width, int box_height,
                                              const ImageLimits& limits);

}  // namespace qo::ui

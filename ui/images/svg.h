// SVG through librsvg, from bytes with no base file or address, so no
// reference to another file or to the network can load. Embedded data
// (data: addresses, which librsvg accepts without a base and whose pictures
// other decoders would read without our caps) is refused before parsing.
//
// A `<use>` draws a copy of the element it names, a pattern, mask, clip or
// filter is drawn again for each element that names it and a marker at each
// vertex, and these multiply: a few kilobytes of nesting ask for millions of
// elements and hold the decoding thread for minutes. What references draw
// is counted on libxml2's element tree before librsvg sees the document,
// and a document that draws too much is refused; no render is started that
// would have to be stopped.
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

// The most elements that `<use>` and other references may draw again in one
// document, whatever size it is drawn at; each costs librsvg some tens of
// microseconds.
inline constexpr std::uint64_t kMaxSvgUseCopies = 10'000;
// Copies times the pixels of the render: a copy may cover the whole render,
// so a document near the copy limit is drawn only small.
inline constexpr std::uint64_t kMaxSvgCopyPixels = kMaxSvgUseCopies * 128 * 128;

// The elements drawn again through references, by the name after the "#"
// with white space around it dropped: `href` and `xlink:href` (in any
// namespace) on any element but a link or a gradient, and `url(#name)` in
// any attribute or `style` declaration; a reference costs all its target
// draws, copies within copies included. `fill`, `stroke` and the markers
// pass to descendants and to the copies of a `<use>`; a marker counts once
// per vertex (bounded by the numbers and commands of `d` or `points`). A
// gradient draws nothing. The count stops a little past `kMaxSvgUseCopies`.
// Damaged when libxml2 cannot parse the text. Refused when a reference
// leads back to itself through any chain, when a pattern's content paints
// with a pattern or a mask's content is masked (their offscreen drawing is
// not bounded by a count), and when a style sheet names anything but a
// gradient (its selectors could give it to every element).
Expected<std::uint64_t, ImageError> count_svg_use_copies(std::string_view bytes);

// Renders the SVG fitted into `box_width` x `box_height` pixels (each
// clamped to 1 .. `limits.max_side`) with its aspect ratio kept: the result
// is that box narrowed on one side to the drawing's proportions. Refused
// past `kMaxSvgUseCopies` copies; TooComplex when the copies times the
// render's pixels pass `kMaxSvgCopyPixels` (a smaller size may still draw).
Expected<DecodedImage, ImageError> render_svg(std::string_view bytes, int box_width, int box_height,
                                              const ImageLimits& limits);

}  // namespace qo::ui

// Image bytes from outside made into pixels. Every decode checks the caps
// first: the byte count before anything is read, then the dimensions the
// header declares before any pixel buffer is allocated. PNG goes through
// libpng (png.h), JPEG through libjpeg-turbo (jpeg.h) and SVG through librsvg
// (svg.h).
// Pure functions of their arguments: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace qo::ui {

// What an image is for; each kind has its own caps.
enum class ImageKind : std::uint8_t { Icon, Picture };

struct ImageLimits {
  std::size_t max_bytes = 0;
  int max_side = 0;  // the widest and tallest image accepted, in pixels
};

inline constexpr std::size_t kMaxImageBytes = std::size_t{16} << 20;
inline constexpr ImageLimits kIconLimits{kMaxImageBytes, 1024};
inline constexpr ImageLimits kPictureLimits{kMaxImageBytes, 4096};

constexpr const ImageLimits& limits_for(ImageKind kind) {
  return kind == ImageKind::Picture ? kPictureLimits : kIconLimits;
}

enum class ImageFormat : std::uint8_t { Png, Jpeg, Svg };

enum class ImageErrorCode : std::uint8_t {
  TooManyBytes,   // more bytes than the kind allows
  TooLarge,       // the declared width or height is over the kind's cap
  UnknownFormat,  // neither PNG, JPEG nor SVG
  Damaged,        // the decoder gave up: malformed, cut short, not an image
  Refused,        // an SVG that embeds data or declares entities, or copies too much (svg.h)
  TooComplex,     // an SVG whose copies would cost too much at the size asked (svg.h)
  NoMemory,
  NoWorker,        // the decoding thread could not be started
  NoRoom,          // the pictures drawn at once pass the image cache's bound (cache.h)
  TimedOut,        // an SVG whose renderer passed its wall-time limit (svg_child.h)
  RendererFailed,  // an SVG whose renderer crashed, passed a limit or answered wrongly (svg_child.h)
};

// Where the bytes come from. Only bytes compiled into the program are
// BuiltIn; an SVG from anywhere else is rendered in a child process
// (svg_child.h), since librsvg can crash or stall on a hostile document.
enum class ImageOrigin : std::uint8_t { Outside, BuiltIn };

struct ImageError {
  ImageErrorCode code = ImageErrorCode::Damaged;
  std::string detail;  // the decoder's own words, when it gave any

  // One line for the log: what went wrong, then the detail.
  std::string text() const;
};

// Pixels as the textures take them: RGBA, 8 bits a channel, straight (not
// premultiplied) alpha, the top row first, no padding between rows.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  // A raster picture's own size before it was reduced to its box (0 for SVG).
  int source_width = 0;
  int source_height = 0;
};

// The format the bytes announce: the PNG signature, a JPEG start-of-image
// marker, or XML text (an optional UTF-8 byte-order mark and white space,
// then "<"). Nothing for anything else, gzip-compressed SVG included.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// Decodes any of the three formats by what the bytes announce, fitted (its
// aspect ratio kept) into a box of `box_width` x `box_height` pixels. An SVG
// is rendered at that size, capped to `limits.max_side`; a PNG or JPEG is
// reduced to it but never enlarged, and keeps its own size when a side of
// the box is not positive. All in this process: SVG from outside goes to
// `render_svg_in_child` instead.
Expected<DecodedImage, ImageError> decode_image(std::string_view bytes, const ImageLimits& limits, int box_width,
                                                int box_height);

}  // namespace qo::ui

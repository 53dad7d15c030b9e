/*
 * Turns image bytes into pixels by looking at how they start and handing them to the matching
 * decoder. The size cap comes first, then the sniffed format picks the PNG, JPEG or SVG path, and
 * that decoder's result or error is returned unchanged. Errors travel as a code with an optional
 * detail, and are put into words only when text is asked for.
 */
#include "ui/images/decode.h"

#include "ui/images/jpeg.h"
#include "ui/images/png.h"
#include "ui/images/svg.h"

namespace qo::ui {

std::string ImageError::text() const {
  std::string_view what;
  switch (code) {
    case ImageErrorCode::TooManyBytes:
      what = "too many bytes for an image";
      break;
    case ImageErrorCode::TooLarge:
      what = "the image is too large";
      break;
    case ImageErrorCode::UnknownFormat:
      what = "not a PNG, JPEG or SVG image";
      break;
    case ImageErrorCode::Damaged:
      what = "the image cannot be decoded";
      break;
    case ImageErrorCode::Refused:
      what = "the SVG image is refused";
      break;
    case ImageErrorCode::TooComplex:
      what = "the SVG image is too complex for its size";
      break;
    case ImageErrorCode::NoMemory:
      what = "no memory for the image";
      break;
    case ImageErrorCode::NoWorker:
      what = "no thread to decode the image";
      break;
    case ImageErrorCode::NoRoom:
      what = "no room for the image among those in view";
      break;
    case ImageErrorCode::TimedOut:
      what = "the SVG image took too long to draw";
      break;
    case ImageErrorCode::RendererFailed:
      what = "the SVG renderer failed";
      break;
  }
  std::string out(what);
  // Without a detail the line ends after the fixed words, so no stray colon is left: Damaged with
  // "no pixels" gives "the image cannot be decoded: no pixels".
  if (!detail.empty()) out.append(": ").append(detail);
  return out;
}

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";
  static constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";
  if (bytes.starts_with(kPngSignature)) return ImageFormat::Png;
  if (bytes.starts_with(kJpegStart)) return ImageFormat::Jpeg;
  // Only the SVG test skips a byte-order mark; the binary signatures must stand at the very first
  // byte. Empty or blank input finds no first character and falls through to no format.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && bytes[first] == '<') return ImageFormat::Svg;
  return std::nullopt;
}

Expected<DecodedImage, ImageError> decode_image(std::string_view bytes, const ImageLimits& limits, int box_width,
                                                int box_height) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  const auto format = sniff_image_format(bytes);
  if (!format) return fail(ImageError{ImageErrorCode::UnknownFormat, {}});
  switch (*format) {
    case ImageFormat::Png:
      return decode_png(bytes, limits, box_width, box_height);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, limits, box_width, box_height);
    case ImageFormat::Svg:
      return render_svg(bytes, box_width, box_height, limits);
  }
  // Reached only if the format holds a value outside the three cases; a new format needs its own
  // case above.
  return fail(ImageError{ImageErrorCode::UnknownFormat, {}});
}

}  // namespace qo::ui

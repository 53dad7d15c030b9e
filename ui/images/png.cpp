/*
 * Decodes a PNG in libpng's two steps, with the checks placed between them. The first step reads
 * the header, which lets oversized pictures be turned away before memory is taken; the second
 * fills the buffer, which is then shrunk to the box. The reader object owns libpng's state, so
 * every return releases it.
 */
#include "ui/images/png.h"

#include <png.h>

#include <new>
#include <string>
#include <utility>

#include "ui/images/resize.h"

namespace qo::ui {
namespace {

// Frees libpng's reader on every path; harmless once it freed itself.
class PngReader {
 public:
  PngReader() {
    // libpng wants the version filled in and `opaque` null before reading begins.
    image_.version = PNG_IMAGE_VERSION;
    image_.opaque = nullptr;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_image& image() { return image_; }
  ImageError damaged() const { return {ImageErrorCode::Damaged, image_.message}; }

 private:
  png_image image_{};
};

}  // namespace

Expected<DecodedImage, ImageError> decode_png(std::string_view bytes, const ImageLimits& limits, int box_width,
                                              int box_height) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  PngReader reader;
  png_image& image = reader.image();
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return fail(reader.damaged());
  if (image.width == 0 || image.height == 0) return fail(ImageError{ImageErrorCode::Damaged, "no pixels"});
  const auto max_side = static_cast<png_uint_32>(limits.max_side);
  if (image.width > max_side || image.height > max_side) {
    return fail(ImageError{ImageErrorCode::TooLarge, std::to_string(image.width) + "x" + std::to_string(image.height)});
  }
  // Must be set before the buffer is sized, because PNG_IMAGE_SIZE works from it. libpng converts
  // palette, grey and 16-bit pictures to these four 8-bit channels.
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  try {
    out.rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  }
  // A row stride of 0 means tightly packed rows, the layout DecodedImage promises.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return fail(reader.damaged());
  const PixelSize size = fitted_size(out.width, out.height, box_width, box_height);
  // Shrinking allocates buffers of its own, so it can run out of memory as well.
  try {
    return shrink_image(std::move(out), size);
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  }
}

}  // namespace qo::ui

// A libFuzzer program over the image decoders. The first byte picks the
// caps (icon or picture) and the box an SVG is rendered into; the rest are
// the image's bytes. It checks what the cache relies on: a decode either
// fails with a reason or gives pixels within the caps, exactly width x
// height x 4 bytes of them, and no larger than its box.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/images/decode.h"
#include "ui/images/svg.h"

namespace {

using namespace qo::ui;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const ImageLimits& limits = (mode & 0x80) != 0 ? kPictureLimits : kIconLimits;
  const int box_width = 1 + (mode & 0x0F) * 8;
  const int box_height = 1 + ((mode >> 4) & 0x07) * 16;

  (void)check_svg_text(bytes);
  const auto decoded = decode_image(bytes, limits, box_width, box_height);
  if (!decoded) {
    check(!decoded.error().text().empty(), "a failure says what failed");
    return 0;
  }
  check(decoded->width >= 1 && decoded->height >= 1, "an image has pixels");
  check(decoded->width <= limits.max_side && decoded->height <= limits.max_side, "an image is within the caps");
  check(decoded->rgba.size() == static_cast<std::size_t>(decoded->width) * decoded->height * 4,
        "four bytes a pixel, no more and no less");
  check(decoded->width <= box_width && decoded->height <= box_height, "an image fits its box");
  return 0;
}

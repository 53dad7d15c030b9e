#include "testing/x_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <memory>

namespace qo::testing {
namespace {

// The 8-bit channel that `mask` selects in `pixel`.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::optional<Screen> capture_screen_area(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.get(), root, &attributes) == 0) return std::nullopt;
  if (x < 0 || y < 0 || x + width > attributes.width || y + height > attributes.height) return std::nullopt;
  XImage* image = XGetImage(display.get(), root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Screen out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      const std::uint32_t value = channel(pixel, image->red_mask) << 24 | channel(pixel, image->green_mask) << 16 |
                                  channel(pixel, image->blue_mask) << 8 | 0xFFU;
      out.set_pixel(column, row, value);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace qo::testing

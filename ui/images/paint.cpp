/*
 * Draws a cached image into a rectangle given in points. The rectangle is first turned into
 * pixels, since the cache is asked for an image by uri and pixel size; a ready image is then
 * fitted, snapped to whole pixels, clipped and tinted. Each early return happens before the clip
 * rectangle is pushed, so push and pop stay paired.
 */
#include "ui/images/paint.h"

#include <algorithm>
#include <cmath>

#include "ui/design/imgui_style.h"

namespace qo::ui {
namespace {

// Pixels across `points`, or 0 for anything not a usable size.
int to_pixels(float points, float pixels_per_point) {
  const float pixels = points * pixels_per_point;
  // Half a pixel is the least that counts: 0.4 gives 0 and the caller draws nothing, 0.5 rounds to
  // 1. The cap below keeps the rounded value within an int.
  if (!std::isfinite(pixels) || pixels < 0.5F) return 0;
  return static_cast<int>(std::lround(std::min(pixels, 65536.0F)));
}

float snapped(float points, float pixels_per_point) { return std::round(points * pixels_per_point) / pixels_per_point; }

}  // namespace

Rect fit_image_rect(const Rect& box, float width, float height) {
  // Written as negated comparisons so that NaN takes this way out too. Otherwise a 200 x 100 image
  // in a 100 x 100 box gets scale 0.5 and becomes 100 x 50, centred.
  if (!(width > 0) || !(height > 0)) return box;
  const float scale = std::min(box.width() / width, box.height() / height);
  return Rect::from_center_size(box.center(), {width * scale, height * scale});
}

bool paint_image(const Painter& painter, ImageCache& images, std::string_view uri, const Rect& rect,
                 const ImageStyle& style) {
  if (!painter.is_visible()) return false;
  float ppp = painter.engine().pixels_per_point();
  // `snapped` divides by this value, so zero, negative or non-finite ratios are replaced by 1.
  if (!(ppp > 0) || !std::isfinite(ppp)) ppp = 1;
  const int box_width = to_pixels(rect.width(), ppp);
  const int box_height = to_pixels(rect.height(), ppp);
  if (box_width == 0 || box_height == 0) return false;

  const ImageLookup image = images.find(uri, box_width, box_height);
  if (image.state != ImageState::Ready) return false;
  const Rect fitted = fit_image_rect(rect, static_cast<float>(image.width), static_cast<float>(image.height));
  // On whole pixels, so an SVG rendered for this size maps texel to pixel.
  const ImVec2 min(snapped(fitted.min.x, ppp), snapped(fitted.min.y, ppp));
  const ImVec2 max(snapped(fitted.max.x, ppp), snapped(fitted.max.y, ppp));

  const Rect& clip = painter.clip_rect();
  const ImVec2 clip_min(std::max(clip.min.x, min.x), std::max(clip.min.y, min.y));
  const ImVec2 clip_max(std::min(clip.max.x, max.x), std::min(clip.max.y, max.y));
  if (!(clip_min.x < clip_max.x) || !(clip_min.y < clip_max.y)) return false;

  const ImU32 colour = to_straight_u32(painter.tint(style.tint));
  if ((colour & IM_COL32_A_MASK) == 0) return false;
  ImDrawList& list = painter.draw_list();
  list.PushClipRect(clip_min, clip_max, true);
  const float radius = std::isfinite(style.corner_radius) ? std::max(0.0F, style.corner_radius) : 0.0F;
  if (radius > 0) {
    list.AddImageRounded(image.texture, min, max, ImVec2(0, 0), ImVec2(1, 1), colour, radius,
                         ImDrawFlags_RoundCornersAll);
  } else {
    list.AddImage(image.texture, min, max, ImVec2(0, 0), ImVec2(1, 1), colour);
  }
  list.PopClipRect();
  return true;
}

bool paint_image(const Painter& painter, ImageCache& images, const ImageSource& source, const Rect& rect,
                 const ImageStyle& style) {
  // Registration has to come first, as the lookup in the other overload goes by uri alone.
  images.load_image_from_bytes(source.uri, source.bytes, source.kind, source.origin);
  return paint_image(painter, images, source.uri, rect, style);
}

}  // namespace qo::ui

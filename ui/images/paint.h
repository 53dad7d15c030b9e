// Drawing a registered image into a rectangle: fitted (its aspect ratio
// kept, centred), clipped to the painter's rectangle, multiplied by a tint
// and optionally with rounded corners. Nothing is drawn while the image is
// still decoding or when it failed. Main thread, during the frame.
#pragma once

#include <string_view>

#include "ui/images/cache.h"
#include "ui/text/color.h"
#include "ui/widgets/painter.h"
#include "ui/widgets/rect.h"

namespace qo::ui {

struct ImageStyle {
  // Multiplies every pixel: white leaves the image as it is; a single-colour
  // white logo takes the tint's colour.
  Color32 tint = kWhite;
  float corner_radius = 0;  // points, of the fitted rectangle
};

// Bytes and the uri they are registered under.
struct ImageSource {
  std::string_view uri;
  std::string_view bytes;
  ImageKind kind = ImageKind::Icon;
  ImageOrigin origin = ImageOrigin::Outside;
};

constexpr ImageOrigin origin_of(bool built_in) { return built_in ? ImageOrigin::BuiltIn : ImageOrigin::Outside; }

// The largest rectangle of `width` : `height` inside `box`, centred; the box
// itself when either is not positive.
Rect fit_image_rect(const Rect& box, float width, float height);

// Paints the image under `uri` into `rect` (points) with the painter's
// opacity, decoded for the rectangle's size in pixels. True when
// something was drawn.
bool paint_image(const Painter& painter, ImageCache& images, std::string_view uri, const Rect& rect,
                 const ImageStyle& style = {});

// Registers the source's bytes (`ImageCache::load_image_from_bytes`), then
// paints them as above.
bool paint_image(const Painter& painter, ImageCache& images, const ImageSource& source, const Rect& rect,
                 const ImageStyle& style = {});

}  // namespace qo::ui

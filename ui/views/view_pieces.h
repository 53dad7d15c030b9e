// Small pieces the catalogue's views share: a product's icon from the brand
// profile painted into a square, the colour of a status tone, the status
// badge with the reason of a failed check under the pointer, and the label
// of a product's details button. Immediate mode: main thread, inside a
// frame.
#pragma once

#include <string>
#include <string_view>

#include "ui/design/palette.h"
#include "ui/i18n/status_texts.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The active profile's icon of `product_id` fitted into `rect` with
// `radius` corners; false (nothing painted) without an icon, without the
// window's images, or while the image decodes or after it failed.
bool paint_product_icon(Ui& ui, std::string_view product_id, const Rect& rect, float radius);

// A status tone's colour in the classic views: success, warning, accent
// hover, muted text, subtle text.
Color32 status_tone_color(const Palette& palette, StatusTone tone);

// The status badge in the tone's colour; over a row whose check failed it
// shows "Couldn't check for updates: {f}" under the pointer.
void status_badge(Ui& ui, const ProductRow& row, const StatusLabel& label, const Palette& palette);

// "Couldn't check for updates: {f}" with the row's failure in the
// interface's half; empty for a row whose check did not fail.
std::string check_failure_hint(const ProductRow& row);

// "{name} details", translated.
std::string details_label(const ProductRow& row);

// ImGui's clip rectangle narrowed to `rect` (intersected with the one in
// force) while it lives.
class ClipScope {
 public:
  explicit ClipScope(const Rect& rect);
  ~ClipScope();
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;
};

}  // namespace qo::ui

/*
 * Looks up icons in the window's profile and texts in the current language at each call, and keeps
 * no state of its own. A badge is drawn before its hint, because its response tells whether the
 * pointer is over it. ClipScope ties ImGui's push and pop of a clip rectangle to a C++ scope.
 */
#include "ui/views/view_pieces.h"

#include <imgui.h>

#include "core/brand_profile.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/images/paint.h"
#include "ui/state/backend_texts.h"
#include "ui/state/window_catalogue.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {

bool paint_product_icon(Ui& ui, std::string_view product_id, const Rect& rect, float radius) {
  ImageCache* images = ui.context().images();
  if (images == nullptr) return false;
  const std::optional<core::ProfileIcon> icon = core::product_icon(window_profile(), product_id);
  if (!icon) return false;
  return paint_image(ui.painter(), *images,
                     ImageSource{icon->uri, icon->bytes, ImageKind::Icon, origin_of(icon->built_in)}, rect,
                     ImageStyle{kWhite, radius});
}

Color32 status_tone_color(const Palette& palette, StatusTone tone) {
  switch (tone) {
    case StatusTone::UpToDate:
      return palette.success;
    case StatusTone::NeedsAttention:
      return palette.warning;
    case StatusTone::Available:
      return palette.accent_hover;
    case StatusTone::Installed:
      return palette.muted_text;
    case StatusTone::Neutral:
      // Leaves the switch for the return below it, which also serves a value outside the
      // enumeration.
      break;
  }
  return palette.subtle_text;
}

std::string check_failure_hint(const ProductRow& row) {
  if (!row.latest) return {};
  // Null when the row holds another result, such as a release, so only a failed check yields text.
  const auto* failed = std::get_if<LatestRelease::Failed>(&row.latest->value);
  if (failed == nullptr) return {};
  return fill_placeholders(translate("Couldn't check for updates: {f}"),
                           {{"f", localize_bilingual_text(failed->text, current_language().code)}});
}

void status_badge(Ui& ui, const ProductRow& row, const StatusLabel& label, const Palette& palette) {
  const Response badge = show_badge(ui, label.text, status_tone_color(palette, label.tone));
  // The hint is built only under the pointer, which saves the translation in other frames.
  if (!badge.hovered) return;
  const std::string hint = check_failure_hint(row);
  if (!hint.empty()) show_tooltip(ui, hint, interface_reads_right_to_left());
}

ClipScope::ClipScope(const Rect& rect) {
  ImGui::PushClipRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y), true);
}

// ImGui's clip stack is last in, first out, so scopes have to nest and end within the window they
// began in.
ClipScope::~ClipScope() { ImGui::PopClipRect(); }

std::string details_label(const ProductRow& row) {
  return fill_placeholders(translate("{name} details"), {{"name", row.product->name}});
}

}  // namespace qo::ui

/*
 * Draws one short label, choosing between two ways of cutting it to the room it has.
 * `elided_label` first drops an address that would not open, then works out the reading direction
 * and the room. Left-to-right text without a link goes to `plain_label`, where the text engine
 * cuts characters; the rest goes to `run_label`, which lays out directional runs and leaves out
 * whole ones. Both measure before they allocate and paint, so the space taken in the area is that
 * of the text as shown.
 */
#include "ui/shell/elided_label.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/i18n/languages.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kLabelSize = 13;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kLinkArrow = " \u2197";
constexpr Color32 kBlack = Color32::from_rgba(0x000000FF);

// The smaller of the two widths, and zero instead of a negative one: with 150 available, a limit
// of 200 or infinity gives 150 and a limit of 90 gives 90.
float room_for(const Ui& ui, float max_width) {
  const float available = ui.available_width();
  // NaN compares false: the area alone decides.
  return std::max(max_width < available ? max_width : available, 0.0F);
}

Response plain_label(Ui& ui, std::string_view text, Color32 color, float room) {
  const auto galley = ui.context().engine().elide(text, FontId{kLabelSize, std::string(kMonoFamily)},
                                                  kPlaceholderColor, room);
  const Response response = ui.allocate_exact_size({galley->width, galley->height}, Sense::Hover);
  ui.painter().galley({response.rect.min.x, response.rect.center().y - galley->height / 2}, *galley, color);
  ui.describe(response, WidgetKind::Label, text, ui.is_enabled());
  // The cut is in the galley alone: `text` is still the whole string, so it can serve as the
  // tooltip.
  if (galley->elided && response.hovered) show_tooltip(ui, text, false);
  return response;
}

// The shown text in pieces, leftmost first: its directional runs in display
// order when it reads from the right, else the whole text.
std::vector<std::shared_ptr<const Galley>> run_pieces(UiContext& context, const std::string& shown, bool rtl) {
  std::vector<std::shared_ptr<const Galley>> pieces;
  if (!rtl) {
    pieces.push_back(layout_text(context, shown, kMonoFamily, kPlaceholderColor, kLabelSize));
    return pieces;
  }
  // Each run is laid out by itself and stored in display order, so index 0 is the leftmost piece.
  // `run_label` relies on this when it drops pieces from the front to cut at the left.
  const std::vector<bidi::BidiRun> runs = bidi::split_bidi_runs(shown, true);
  for (const std::size_t i : bidi::compute_visual_run_order(runs, true)) {
    const bidi::BidiRun& run = runs[i];
    // A run of Arabic letters is shaped from the right by the layout; other
    // right-to-left runs (neutral marks) are turned here.
    const std::string piece = run.rtl ? to_display_order(run.text, true, "ar") : run.text;
    pieces.push_back(layout_text(context, piece, kMonoFamily, kPlaceholderColor, kLabelSize));
  }
  return pieces;
}

Response run_label(Ui& ui, std::string_view text, Color32 color, std::optional<std::string_view> link, float room,
                   bool rtl) {
  std::string shown(text);
  if (link) shown += kLinkArrow;
  std::vector<std::shared_ptr<const Galley>> pieces = run_pieces(ui.context(), shown, rtl);
  const auto width_of = [&pieces](std::size_t from) {
    float sum = 0;
    for (std::size_t i = from; i < pieces.size(); ++i) sum += pieces[i]->width;
    return sum;
  };
  std::size_t first = 0;
  std::shared_ptr<const Galley> ellipsis;
  // Pieces go from the left until the rest fits beside the ellipsis. With widths 50, 30 and 20, a
  // room of 70 and an ellipsis of 8: 100 is too wide, so is 108, but 30 + 20 + 8 = 58 fits, so
  // `first` ends at 1. When no piece fits, the ellipsis stands alone.
  if (width_of(0) > room) {
    ellipsis = layout_text(ui.context(), kEllipsis, kMonoFamily, kPlaceholderColor, kLabelSize);
    while (first < pieces.size() && width_of(first) + ellipsis->width > room) ++first;
  }
  float width = width_of(first);
  float height = 0;
  for (std::size_t i = first; i < pieces.size(); ++i) height = std::max(height, pieces[i]->height);
  if (ellipsis) {
    width += ellipsis->width;
    height = std::max(height, ellipsis->height);
  }

  const Response response = ui.allocate_exact_size({width, height}, link ? Sense::Click : Sense::Hover);
  // The colour change also needs an enabled area, while the tooltips below test `response.hovered`
  // alone.
  const bool hovered = response.hovered && ui.is_enabled();
  Color32 paint = color;
  if (link && hovered) {
    paint = palette_in_force(ui).dark != 0 ? kWhite : kBlack;
  }
  const Painter painter = ui.painter();
  const float middle = response.rect.center().y;
  float x = response.rect.min.x;
  const auto paint_piece = [&](const Galley& galley) {
    painter.galley({x, middle - galley.height / 2}, galley, paint);
    x += galley.width;
  };
  // The ellipsis comes first because the cut is at the left and `x` moves right by the width of
  // each piece painted.
  if (ellipsis) paint_piece(*ellipsis);
  for (std::size_t i = first; i < pieces.size(); ++i) paint_piece(*pieces[i]);

  ui.describe(response, link ? WidgetKind::Link : WidgetKind::Label, text, ui.is_enabled());
  if (response.hovered) {
    if (ellipsis) show_tooltip(ui, text, rtl);
    if (link) {
      // An address reads left to right in every language.
      show_tooltip(ui, *link, false);
      show_pointing_hand();
    }
  }
  if (link && response.clicked) open_external_url(*link);
  return response;
}

}  // namespace

Response elided_label(Ui& ui, std::string_view text, Color32 color, std::optional<std::string_view> link,
                      float max_width) {
  // An address the window would not open is no link: the text alone.
  if (link && !is_openable_url(*link)) link.reset();
  const bool rtl = window_profile().publishable && current_language().code == "ar";
  const float room = room_for(ui, max_width);
  if (!rtl && !link) return plain_label(ui, text, color, room);
  return run_label(ui, text, color, link, room, rtl);
}

}  // namespace qo::ui

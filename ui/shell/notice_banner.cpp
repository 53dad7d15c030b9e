/*
 * Lays out a feed notice as a full-width row and records its key when it is dismissed.
 * `notice_banner` sets up the row, `notice_banner_row` places the buttons from the right, and
 * `notice_text` fills the column that is left.
 */
#include "ui/shell/notice_banner.h"

#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kTextGap = 2;

// Falls back to a default font when the style defines no body text.
FontId body_font(const Style& style) {
  const auto body = style.text_styles.find(TextStyle::Body);
  return body != style.text_styles.end() ? body->second : FontId{};
}

}  // namespace

void notice_banner(Ui& ui, const core::FeedNotice& notice, std::set<std::string>& dismissed_notices, Color32 strong,
                   Color32 muted) {
  const float width = ui.available_width();
  ui.add_row({width, 0}, CrossAlign::Top, [&](Ui& place) {
    Ui row = place.child(Rect::from_min_size(place.max_rect().min, {width, place.max_rect().height()}),
                         LayoutDirection::RightToLeft, CrossAlign::Top);
    notice_banner_row(row, notice, dismissed_notices, strong, muted);
    // The banner spans the row whatever its text covers.
    place.allocate_exact_size({width, row.min_rect().height()}, Sense::Hover);
  });
}

void notice_banner_row(Ui& row, const core::FeedNotice& notice, std::set<std::string>& dismissed_notices,
                       Color32 strong, Color32 muted) {
  // The click only records the key; the rest of the row is still drawn in this frame.
  if (show_ghost_button(row, GhostGlyph::Close, translate("Dismiss")).clicked) dismissed_notices.insert(notice.key);
  if (notice.link) show_link_button(row, translate("Learn more"), *notice.link);
  // The buttons stay at the right in either reading direction; only the text's alignment follows
  // the language.
  const ColumnAlign leading = interface_reads_right_to_left() ? ColumnAlign::Right : ColumnAlign::Left;
  // Has to come last, since the column takes whatever width the buttons left.
  row.add_column({row.available_width(), 0}, leading,
                 [&](Ui& column) { notice_text(column, notice.title, notice.body, strong, muted); });
}

void notice_text(Ui& column, std::string_view title, std::string_view body, Color32 strong, Color32 muted) {
  column.set_item_spacing(kTextGap);
  const bool rtl = interface_reads_right_to_left();
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  FontId font = body_font(column.style());
  if (!title.empty()) {
    // The title borrows only the body font's size, so both scale together.
    show_bidi_label(column, title, rtl, FontId{font.size, std::string(kSemiboldFamily)}, strong, align);
  }
  if (!body.empty()) show_bidi_label(column, body, rtl, font, muted, align);
}

}  // namespace qo::ui

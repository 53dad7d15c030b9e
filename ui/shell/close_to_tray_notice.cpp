/*
 * Runs one frame of a modal notice and returns what the user chose. `close_to_tray_notice` lends
 * its `answer` to the body through the callback of `show_dialog`; the body stacks title, message
 * and button row, and a clicked button writes the answer. A dismissal is weighed only after the
 * dialog has been drawn. The reading direction is worked out once from the interface language and
 * passed down, so the parts agree on it.
 */
#include "ui/shell/close_to_tray_notice.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/shell/dialog_frame.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/font_definitions.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/spacing.h"

namespace qo::ui {
namespace {

constexpr std::string_view kNoticeId = "qorvel-close-to-tray-notice";
constexpr float kContentWidth = 440;
constexpr float kTitleSize = 18;
constexpr float kMessageSize = 14;
constexpr float kTitleGap = 8;
constexpr float kButtonsGap = 16;
constexpr float kButtonHeight = 32;
constexpr float kOkMinWidth = 90;

// A row across the column, `height` high, filled from the reading side with
// its widgets on the middle line.
Ui reading_row(Ui& ui, float height, bool left_to_right) {
  // Claims the full width from the column first, so the row takes `height` there whatever is put
  // into it.
  const Response place = ui.allocate_exact_size({ui.available_width(), height}, Sense::Hover);
  return ui.child(place.rect, left_to_right ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft,
                  CrossAlign::Center);
}

}  // namespace

CloseNoticeAnswer close_to_tray_notice(UiContext& context, FrameContext& frame, const Rect& screen) {
  CloseNoticeAnswer answer = CloseNoticeAnswer::NoAnswer;
  const bool left_to_right = !is_arabic_language_code(current_language().code);
  const bool dismissed =
      show_dialog(context, frame, kNoticeId, screen, popup_frame(context.style()), kContentWidth, true,
                  [&](Ui& body) { close_to_tray_notice_body(body, left_to_right, answer); });
  // A button's answer comes first: if a frame reports both a click on the second button and a
  // dismissal, `DontKeepRunning` stands.
  if (answer == CloseNoticeAnswer::NoAnswer && dismissed) answer = CloseNoticeAnswer::Acknowledged;
  return answer;
}

void close_to_tray_notice_body(Ui& ui, bool left_to_right, CloseNoticeAnswer& answer) {
  const BidiAlign side = left_to_right ? BidiAlign::Left : BidiAlign::Right;
  ui.add_column({kContentWidth, 0}, left_to_right ? ColumnAlign::Left : ColumnAlign::Right, [&](Ui& column) {
    close_to_tray_notice_title(column, left_to_right);
    add_space(column, kTitleGap);
    show_bidi_label(column,
                    translate("Qorvel Launcher is still running in the tray. Right-click the tray icon and choose "
                              "Exit to quit completely."),
                    !left_to_right, FontId{kMessageSize, std::string(kProportionalFamily)}, LabelTone::Normal, side);
    add_space(column, kButtonsGap);
    // A larger interact height in the style raises the row above the buttons' 32: 40 gives 40, 20
    // gives 32.
    const float height = std::max(kButtonHeight, column.style().spacing.interact_size.y);
    Ui row = reading_row(column, height, left_to_right);
    close_to_tray_notice_buttons(row, left_to_right, answer);
  });
}

void close_to_tray_notice_title(Ui& ui, bool left_to_right) {
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  // A profile without a launcher product gives an empty title, not a null access.
  const std::string_view name = launcher != nullptr ? std::string_view(launcher->name) : std::string_view();
  const FontId font{kTitleSize, std::string(kProportionalFamily)};
  // Laid out here only for its height, which the row needs before the label is drawn. The floor of
  // 10 keeps the wrap width positive when the column has no room left.
  const BidiLayout layout = layout_bidi_text(ui.painter(), name, false, font, std::max(ui.available_width(), 10.0F));
  Ui row = reading_row(ui, layout.height, left_to_right);
  // The name keeps its own left-to-right order in every language.
  show_bidi_label(row, name, false, font, LabelTone::Strong, left_to_right ? BidiAlign::Left : BidiAlign::Right);
}

// Leaves `answer` alone when nothing is clicked, so the caller's `NoAnswer` survives the frame.
void close_to_tray_notice_buttons(Ui& ui, bool left_to_right, CloseNoticeAnswer& answer) {
  if (show_bidi_button(ui, translate("OK"), !left_to_right, BidiButtonKind::Primary, kOkMinWidth, kButtonHeight)
          .clicked) {
    answer = CloseNoticeAnswer::Acknowledged;
  }
  if (show_bidi_button(ui, translate("Don't keep running in the tray"), !left_to_right, BidiButtonKind::Standard, 0,
                       kButtonHeight)
          .clicked) {
    answer = CloseNoticeAnswer::DontKeepRunning;
  }
}

}  // namespace qo::ui

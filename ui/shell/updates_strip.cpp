/*
 * Draws the toolbar row and, beneath it, the line on the state of updates with its optional
 * button. The toolbar goes first and may change UiApp; the message is then derived from that
 * state. When there is no message, the space of the last one shown is reserved from a copy in the
 * frame's store, so the height stays steady. The strip's button either starts a check or leaves
 * the same kind of review request as the toolbar's own button. The search field is defined here
 * but placed by the toolbar.
 */
#include "ui/shell/updates_strip.h"

#include <algorithm>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/shell/top_bar.h"
#include "ui/state/command_bridge.h"
#include "ui/state/hand_over.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/key_presses.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/spacing.h"

namespace qo::ui {

namespace {

constexpr float kToolbarRowHeight = 36;
constexpr float kButtonRowHeight = 30;
constexpr float kStripButtonHeight = 28;
constexpr float kSearchFieldHeight = 36;
// Half the field's minimum height of 36, which makes its ends full half circles. Change the two
// together.
constexpr float kSearchCornerRadius = 18;
constexpr float kSearchFocusStroke = 2;
// The magnifier stands in the wide margin; the narrow one closes the text.
constexpr float kSearchIconMargin = 38;
constexpr float kSearchFarMargin = 14;
constexpr std::string_view kSearchFieldId = "qorvel-search-field";

bool arabic_interface() { return is_arabic_language_code(current_language().code); }

// The strip's last message at rest: while a check runs the strip keeps its
// room, line and button row alike, so the catalogue below does not jump.
struct RestingStrip {
  // The text itself is kept, not a height, so the room reserved follows the current width and font
  // when the window is resized during a check.
  std::string text;
  bool button = false;
};
constexpr HandOverKey<RestingStrip> kRestingStripKey{"qorvel-resting-strip"};

}  // namespace

void show_updates_strip(Ui& ui, UiApp& app, FrameContext& frame) {
  // Taken before the layout starts, because the search field needs the request while it is being
  // drawn in the toolbar row.
  const bool focus_request = take_letter_press('f', KeyMods::Ctrl);
  const bool rtl = arabic_interface();
  const float width = ui.available_width();
  ui.add_column({width, 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left, [&](Ui& column) {
    column.add_row({width, kToolbarRowHeight}, CrossAlign::Center,
                   [&](Ui& row) { show_toolbar(row, app, frame, focus_request); });
    // Asked for after the toolbar row, so a check started there in this frame is already visible
    // in app.
    const std::optional<StripMessage> message = updates_strip_message(app);
    if (!message) {
      // Blank while a check runs, but as tall as the strip at rest (before
      // the first check, as its usual line).
      const RestingStrip* rest = frame.store().find(kRestingStripKey);
      // The placeholder is left unfilled, as this text is only measured and not shown.
      reserve_paragraphs(column, rest != nullptr ? std::string_view(rest->text)
                                                 : translate("Everything is up to date · checked {time}"),
                         body_font(column));
      // An empty row of the same height as the real button row below; the two must stay equal or
      // the catalogue would shift.
      if (rest != nullptr && rest->button) column.add_row({width, kButtonRowHeight}, CrossAlign::Center, [](Ui&) {});
      return;
    }
    const bool button = message->button != StripMessage::Button::None;
    RestingStrip* rest = frame.store().find(kRestingStripKey);
    // Both parts are compared, since either one changes the height to reserve. An unchanged
    // message is not copied into the store again.
    if (rest == nullptr || rest->text != message->text || rest->button != button) {
      frame.store().put(kRestingStripKey, RestingStrip{message->text, button});
    }
    show_paragraphs(column, message->text, body_font(column), LabelTone::Normal);
    // Adds no empty row, which agrees with the false stored for the button above.
    if (message->button == StripMessage::Button::None) return;
    column.add_row({width, kButtonRowHeight}, CrossAlign::Center,
                   [&](Ui& row) { show_strip_button(row, message->button, app, frame); });
  });
}

void show_strip_button(Ui& ui, StripMessage::Button button, UiApp& app, FrameContext& frame) {
  if (button == StripMessage::Button::None) return;
  const bool retry = button == StripMessage::Button::Retry;
  const std::string_view label = retry ? translate("Retry") : translate("Update all");
  const Response response =
      show_bidi_button(ui, label, arabic_interface(), BidiButtonKind::Standard, 0, kStripButtonHeight);
  if (!response.clicked) return;
  if (retry) {
    // The toolbar has already been drawn in this frame, so its spinner and disabled check button
    // follow in the next one.
    app.check_running = true;
    check_now(app);
  } else {
    // Uses the same key and the same id collection as the toolbar's "Update all", so whatever
    // takes the request need not tell the two buttons apart.
    frame.store().put(kReviewRequestKey, ReviewRequest{collect_updatable_ids(app), true});
  }
}

TextFieldResponse show_search_field(Ui& ui, std::string& text, std::string_view hint, Color32 background,
                                    Color32 text_color, Color32 focus, bool rtl, float width, bool request_focus) {
  TextFieldOptions options;
  options.hint = hint;
  options.base_rtl = rtl;
  options.width = width;
  options.min_height = kSearchFieldHeight;
  // The margins swap sides with the reading direction: 38 left and 14 right, or the reverse when
  // rtl. Either way a field 403 wide keeps 351 for its text.
  options.margin_left = rtl ? kSearchFarMargin : kSearchIconMargin;
  options.margin_right = rtl ? kSearchIconMargin : kSearchFarMargin;
  options.corner_radius = kSearchCornerRadius;
  options.focus_stroke_width = kSearchFocusStroke;
  options.request_focus = request_focus;
  options.fill = background;
  options.text_color = text_color;
  options.focus_color = focus;
  // One id of its own, whatever else the toolbar draws, so the caret and
  // the keyboard stay with it from frame to frame.
  const Vec2 size{std::min(width, ui.available_width()), std::max(kSearchFieldHeight, ui.style().spacing.interact_size.y)};
  const Response slot = ui.allocate_exact_size(size, Sense::Hover);
  Ui field(ui.context(), slot.rect, ui.direction(), kSearchFieldId, CrossAlign::Center);
  // The field's Ui is built from the context and not as a child of the row, so the row's disabled
  // state is passed on by hand.
  if (!ui.is_enabled()) field.disable();
  TextFieldResponse response = show_text_field(field, text, options);
  // Clearing is reported as a change, so a caller that watches for edits reacts as it would to
  // typing. With the text already empty, changed stays as the field returned it.
  if (response.cancelled && !text.empty()) {
    text.clear();
    response.changed = true;
  }
  return response;
}

}  // namespace qo::ui

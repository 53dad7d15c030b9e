/*
 * Decides, once per show_modal call, between the dialog held in app.modal and, when there is none,
 * a pending feed notice, and draws the choice through show_dialog. A body reports its outcome
 * through a bool it gets by reference; app.modal is cleared or the notice key stored after
 * show_dialog has returned, so the body never runs on state being torn down here. The remaining
 * functions are pieces for such bodies: button rows, the header with logo and title, the version
 * lines and the notice's content. Mirroring follows the interface language or the direction of the
 * Ui handed in.
 */
#include "ui/shell/dialogs.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/shell/about.h"
#include "ui/shell/dialog_frame.h"
#include "ui/state/dialog_choice.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/font_definitions.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/scroll_area.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kLogoSize = 40;
constexpr float kLogoGap = 4;
constexpr float kHeaderTextSpacing = 4;
constexpr float kHeaderTitleSize = 22;
constexpr float kHeaderAfter = 14;
constexpr float kVersionLineSize = 13;
constexpr float kNoticeTitleSize = 18;
constexpr float kNoticeTitleGap = 6;
constexpr float kNoticeButtonsGap = 14;
constexpr float kNoticeOkWidth = 90;
constexpr float kNoticeLinkWidth = 110;

BidiAlign reading_side(bool rtl) { return rtl ? BidiAlign::Right : BidiAlign::Left; }

// A row of the column's whole width (as tall as what goes in), filled from
// the column's alignment edge.
void full_row(Ui& column, CrossAlign cross, const std::function<void(Ui&)>& contents) {
  column.add_row({column.available_width(), 0}, cross, contents);
}

}  // namespace

// Reserves the full width at a fixed height first, then lays a child over that place from right to
// left. The first widget added therefore ends up rightmost, in a left-to-right language too.
Ui trailing_row(Ui& column) {
  const Response place = column.allocate_exact_size({column.available_width(), kDialogButtonRowHeight}, Sense::Hover);
  return column.child(place.rect, LayoutDirection::RightToLeft, CrossAlign::Center);
}

// Same reservation as trailing_row, but the child starts at the reading side, so the first widget
// stands where a line of text would begin.
Ui leading_row(Ui& column) {
  const Response place = column.allocate_exact_size({column.available_width(), kDialogButtonRowHeight}, Sense::Hover);
  return column.child(place.rect,
                      column.prefers_right_to_left() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                      CrossAlign::Center);
}

// Measures what the row has used so far and returns a child over what is left, filled from the
// right in both directions. In a left-to-right row spanning 0 to 400 with 120 used and a spacing
// of 8, the child spans 128 to 400; mirrored, with 280 to 400 used, it spans 0 to 272. Call it
// after the row's own widgets are in, since later ones are not counted.
Ui rest_of_row(Ui& row) {
  Rect rest = row.max_rect();
  // A row with nothing in it has no neighbour to keep clear of, so no gap is taken off.
  const float gap = row.min_rect().width() > 0 ? row.item_spacing() : 0;
  if (row.prefers_right_to_left()) {
    // The clamp keeps the rectangle from turning inside out: when the used part leaves less than
    // the gap, the rest has zero width.
    rest.max.x = std::max(rest.min.x, row.min_rect().min.x - gap);
  } else {
    rest.min.x = std::min(rest.max.x, row.min_rect().max.x + gap);
  }
  return row.child(rest, LayoutDirection::RightToLeft, CrossAlign::Center);
}

namespace {

// What the dispatcher draws for one open dialog: its body's width and the
// body itself.
struct OpenDialog {
  float width = 0;
  // The bool is the body's way to ask for closing; the caller owns it and reads it after drawing.
  std::function<void(Ui&, bool&)> body;
};

// The returned body captures by reference, including the alternative inside `shown`, so `shown`
// and the other arguments must outlive the OpenDialog.
OpenDialog open_dialog(Modal& shown, UiApp& app, FrameContext& frame, PlatformServices& platform, const Rect& screen) {
  const float w = screen.width();
  return std::visit(
      [&](auto& m) -> OpenDialog {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, modal::Notes>) {
          return {notes_dialog_width(w),
                  [&](Ui& ui, bool& close) { release_notes_modal(ui, close, app, m.product, screen); }};
        } else if constexpr (std::is_same_v<T, modal::Uninstall>) {
          return {kUninstallDialogWidth, [&](Ui& ui, bool& close) { uninstall_modal(ui, close, app, m.product); }};
        } else if constexpr (std::is_same_v<T, modal::Settings>) {
          return {settings_dialog_width(w, window_profile().publishable),
                  [&](Ui& ui, bool& close) { settings_modal(ui, close, app, frame, platform, screen); }};
        } else if constexpr (std::is_same_v<T, modal::About>) {
          return {about_dialog_width(w), [&](Ui& ui, bool& close) { about_modal(ui, close, app, frame); }};
        } else {
          // Takes every alternative not named above. A new one without an `offer` member stops the
          // build here, but one that has it would be drawn as this dialog, so give it a branch of
          // its own.
          return {launcher_update_dialog_width(w),
                  [&](Ui& ui, bool& close) { launcher_update_modal(ui, close, app, m.offer); }};
        }
      },
      shown);
}

// The open dialog's card; `modal` becomes none when it closes.
void show_open_dialog(UiApp& app, FrameContext& frame, UiContext& context, PlatformServices& platform,
                      const Rect& screen) {
  // The body works on a copy: it may replace or clear `modal`.
  Modal shown = *app.modal;
  // Taken from the copy before the body runs; show_dialog remembers the card's height under this
  // id.
  const std::string id = modal_dialog_id(shown);
  const OpenDialog dialog = open_dialog(shown, app, frame, platform, screen);
  const bool rtl = interface_reads_right_to_left();
  bool close = false;
  const bool dismissed = show_dialog(context, frame, id, screen, dialog_frame(palette_in_force(context.style())),
                                     dialog.width, true, [&](Ui& card) {
                                       // The card's own column is aligned left, so a second column
                                       // of the same width is nested in it to align the body to
                                       // the reading side.
                                       card.add_column({dialog.width, 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left,
                                                       [&](Ui& body) { dialog.body(body, close); });
                                     });
  // A body that puts another dialog into app.modal must leave `close` false, or this reset drops
  // the new dialog as well.
  if (close || dismissed) app.modal.reset();
}

// With no dialog open: the first feed alert not acknowledged yet.
void show_feed_notice(UiApp& app, FrameContext& frame, UiContext& context, const Rect& screen) {
  const core::FeedNotice* first = first_unacknowledged_notice(app.feed_notices_extra, app.settings.dismissed_notices);
  if (first == nullptr) return;
  // The body and the insert below use this copy, so neither depends on the list entry staying in
  // place during drawing.
  const core::FeedNotice notice = clone_feed_notice(*first);
  const Palette& palette = palette_in_force(context.style());
  const float width = notice_dialog_width(screen.width());
  const bool rtl = interface_reads_right_to_left();
  bool acknowledged = false;
  // Not dismissable, so show_dialog returns false whatever is clicked or pressed and its result is
  // ignored; the way out is the OK button, through `acknowledged`.
  show_dialog(context, frame, dialog_id("notice", notice.key), screen, dialog_frame(palette), width, false,
              [&](Ui& card) {
                card.add_column({width, 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left, [&](Ui& body) {
                  notice_modal_body(body, notice, palette.strong_text, palette.muted_text, acknowledged, screen);
                });
              });
  // The next search gets this key among the dismissed ones, so with several notices waiting they
  // appear one after another.
  if (acknowledged) app.settings.dismissed_notices.insert(notice.key);
}

}  // namespace

// The choice is made before drawing: a notice waits while a dialog is open, and one closed during
// this call gives way to it at the next call.
void show_modal(UiApp& app, FrameContext& frame, UiContext& context, PlatformServices& platform, const Rect& screen) {
  if (app.modal) {
    show_open_dialog(app, frame, context, platform, screen);
  } else {
    show_feed_notice(app, frame, context, screen);
  }
}

// The profile's own launcher icon wins when its URI is set; otherwise the launcher is looked up by
// id like a product, which may yield none.
std::optional<ImageSource> launcher_logo() {
  const core::BrandProfile& profile = window_profile();
  if (!profile.launcher_icon_uri.empty()) {
    return ImageSource{profile.launcher_icon_uri, profile.launcher_icon_svg, ImageKind::Icon,
                       origin_of(profile.launcher_icon_built_in)};
  }
  return product_logo(profile.launcher_id);
}

// The first icon with a matching id is used, so a later duplicate has no effect; an unknown id
// gives none.
std::optional<ImageSource> product_logo(std::string_view product_id) {
  for (const core::ProfileIcon& icon : window_profile().icons) {
    if (icon.id == product_id) return ImageSource{icon.uri, icon.bytes, ImageKind::Icon, origin_of(icon.built_in)};
  }
  return std::nullopt;
}

void modal_header(Ui& ui, const std::optional<ImageSource>& logo, std::string_view title, std::string_view subtitle) {
  const Palette& palette = palette_in_force(ui);
  full_row(ui, CrossAlign::Top,
           [&](Ui& row) { modal_header_row(row, logo, title, palette.strong_text, subtitle, palette.subtle_text); });
  add_space(ui, kHeaderAfter);
}

void modal_header_row(Ui& row, const std::optional<ImageSource>& logo, std::string_view title, Color32 title_color,
                      std::string_view subtitle, Color32 subtitle_color) {
  const bool rtl = row.prefers_right_to_left();
  if (logo) {
    const Response box = row.allocate_exact_size({kLogoSize, kLogoSize}, Sense::Hover);
    // The box is already reserved, so without an image cache it stays blank and the title keeps
    // its place.
    if (ImageCache* images = row.context().images()) paint_image(row.painter(), *images, *logo, box.rect);
  }
  add_space(row, kLogoGap);
  // The width is read after the logo and the gap are placed, so the text column gets just what
  // they leave over.
  row.add_column({row.available_width(), 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left, [&](Ui& text) {
    text.set_item_spacing(kHeaderTextSpacing);
    if (rtl) {
      // Wrapped rows of a right-to-left title keep their order.
      show_bidi_label(text, title, true, FontId{kHeaderTitleSize, std::string(kDisplayFamily)}, title_color,
                      BidiAlign::Right);
    } else {
      LayoutJob job = show_display_heading(title, title_color, kHeaderTitleSize);
      // Wraps at no less than 10 points: with 3 left beside the logo, the title still wraps at 10.
      job.wrap_width = std::max(10.0F, text.available_width());
      show_job_label(text, job);
    }
    if (!subtitle.empty()) show_mono_label(text, subtitle, subtitle_color);
  });
}

void current_version_line(Ui& ui) {
  const bool rtl = interface_reads_right_to_left();
  const FontId font{kVersionLineSize, std::string(kProportionalFamily)};
  show_bidi_label(ui, translate("Current version"), rtl, font, LabelTone::Weak, reading_side(rtl));
  // Version numbers read from the left in every language.
  show_bidi_label(ui, running_launcher_version(), false, font, LabelTone::Weak, reading_side(rtl));
}

// Alignment follows the interface while the direction follows each text, so a left-to-right title
// in a right-to-left interface still stands at the right edge.
void notice_modal_body(Ui& ui, const core::FeedNotice& notice, Color32 title_color, Color32 message_color,
                       bool& acknowledged, const Rect& screen) {
  const bool rtl = ui.prefers_right_to_left();
  // Downloaded texts read in the direction of their own first strong letter.
  show_bidi_label(ui, notice.title, paragraph_reads_right_to_left(notice.title, rtl),
                  FontId{kNoticeTitleSize, std::string(kSemiboldFamily)}, title_color, reading_side(rtl));
  add_space(ui, kNoticeTitleGap);
  // Given half the window's height, 400 of 800, so a long message scrolls instead of pushing the
  // buttons out of view.
  show_scroll_area(ui, "notice-message", screen.height() / 2, rtl ? ColumnAlign::Right : ColumnAlign::Left,
                   [&](Ui& text) {
                     show_bidi_label(text, notice.body, paragraph_reads_right_to_left(notice.body, rtl),
                                     body_font(text), message_color, reading_side(rtl));
                   });
  add_space(ui, kNoticeButtonsGap);
  Ui buttons = trailing_row(ui);
  notice_modal_buttons(buttons, acknowledged, notice.link);
}

// `acknowledged` is overwritten with this frame's click, not added to. Opening the link leaves it
// alone, so the notice stays until OK is pressed. The row comes from trailing_row, which puts OK
// at the far right with the link button to its left.
void notice_modal_buttons(Ui& row, bool& acknowledged, const std::optional<std::string>& link) {
  acknowledged = show_action_button(row, translate("OK"), ButtonKind::Primary, kNoticeOkWidth).clicked;
  if (!link) return;
  const Response open = show_action_button(row, translate("Open link"), ButtonKind::Secondary, kNoticeLinkWidth);
  // Shows the address itself, so the reader can see where the button leads before pressing it.
  if (open.hovered && open.enabled) show_tooltip(row, *link, false);
  // A link the window does not open (a file: address, say) opens nothing.
  if (open.clicked) open_external_url(*link);
}

}  // namespace qo::ui

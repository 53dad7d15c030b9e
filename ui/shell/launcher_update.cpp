/*
 * Draws the launcher's own update in its several layouts and turns clicks into backend commands,
 * opened addresses or cleared fields of `app`. `app.self_update_progress` decides what the strip
 * and the panel show: while it is set they draw the progress bar and return, otherwise they draw
 * the offer's controls. The strip and the panel share the first control, its label, action and
 * hover text, so both offer the same step. Buttons may clear the very record a piece was given, so
 * reading comes before clearing throughout.
 */
#include "ui/shell/launcher_update.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/qo_version.h"
#include "native/backend/commands.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/command_bridge.h"
#include "ui/state/launcher_update_texts.h"
#include "ui/text/font_definitions.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;

constexpr float kProgressWidth = 220;
constexpr float kPanelButtonHeight = 28;
constexpr float kUpdateRowHeight = 30;
constexpr float kUpdateRowGap = 6;
constexpr float kStripGap = 8;
constexpr float kPillGap = 4;
constexpr float kFailureGap = 6;
constexpr float kHeaderTextSize = 14;
constexpr float kFailureTitleSize = 14;
constexpr float kFailureNoticeSize = 13;
constexpr float kHeadingSize = 28;
constexpr float kStripLabelSize = 15;
constexpr Color32 kPillText = Color32::from_rgba(0xFFFFFFFF);

// A row of the area's whole width and `height`, filled from the right when
// `right_to_left`, its widgets on the middle line.
Ui full_width_row(Ui& ui, float height, bool right_to_left) {
  // The space is allocated in the column before the child exists, with the whole available width,
  // so a row filled from the right starts at the area's right edge even when its widgets are
  // narrow.
  const Response space = ui.allocate_exact_size({ui.available_width(), height}, Sense::Hover);
  return ui.child(space.rect, right_to_left ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                  CrossAlign::Center);
}

// A label standing against the area's right edge when `right_to_left`, its
// left edge otherwise, whichever edge the area itself fills from.
void reading_side_label(Ui& ui, std::string_view text, bool right_to_left, const FontId& font, LabelTone tone) {
  // The text is laid out once just for its height, which the row needs before the label is drawn
  // into it. The layout width is kept at 10 or more, so an area 4 wide is measured as if it were
  // 10; the row itself still takes the real width.
  const float width = ui.available_width();
  const BidiLayout layout = layout_bidi_text(ui.painter(), text, right_to_left, font, std::max(width, 10.0F));
  Ui line = full_width_row(ui, layout.height, right_to_left);
  show_bidi_label(line, text, right_to_left, font, tone, right_to_left ? BidiAlign::Right : BidiAlign::Left);
}

void hover_text(Ui& ui, const Response& response, std::string_view text) {
  if (response.hovered && response.enabled) show_tooltip(ui, text, interface_reads_right_to_left());
}

// Sends the command and changes nothing in `app`: `self_update_progress` is left as it is, so the
// bar is not removed here.
void cancel_self_update(UiApp& app) {
  send_backend_command(app, command::DiscardDownload{std::string(launcher_product_id())});
}

void show_self_update_progress(Ui& ui, const native::InstallProgress& progress, Color32 accent) {
  // The fraction is passed in both cases; the flag tells the bar whether the progress is
  // determinate.
  show_progress_bar(ui, self_update_determinate(progress) ? kDeterminateProgress : 0, self_update_caption(progress),
                    accent, self_update_fraction(progress), kProgressWidth);
}

}  // namespace

std::string_view self_update_control_label(SelfUpdateControl control) {
  switch (control) {
    case SelfUpdateControl::UpdateAndRestart:
      return translate("Update and restart");
    case SelfUpdateControl::OpenDownloadPage:
      return translate("Open download page");
    case SelfUpdateControl::Download:
      break;
  }
  // `Download` leaves the switch by `break` to reach this line, so the function returns a label
  // for a value outside the enumerators too.
  return translate("Download");
}

void run_self_update_control(SelfUpdateControl control, const core::Release& offer, UiApp& app) {
  switch (control) {
    case SelfUpdateControl::UpdateAndRestart:
      send_backend_command(app, command::UpdateLauncher{});
      return;
    case SelfUpdateControl::OpenDownloadPage:
      open_external_url(build_product_page_url(launcher_product_id(), current_language().code));
      return;
    case SelfUpdateControl::Download:
      open_external_url(open_launcher_download(offer, app));
      return;
  }
}

std::string self_update_control_hover(SelfUpdateControl control) {
  switch (control) {
    case SelfUpdateControl::UpdateAndRestart:
      return std::string(translate("Downloads the new version, replaces this one and opens it again"));
    case SelfUpdateControl::OpenDownloadPage:
      return package_manager_note();
    case SelfUpdateControl::Download:
      break;
  }
  return {};
}

// The pill and the sentence are placed in the row's own direction; the language changes only how
// the sentence is read and aligned. What is left of the row is then handed to `self_update_banner`
// as a child filled from the right, so the controls stand at the far edge in every language.
void launcher_update_offer(Ui& ui, Color32 strong, Color32 muted, Color32 accent, const core::Release& offer,
                           UiApp& app) {
  const bool rtl = interface_reads_right_to_left();
  show_pill(ui, translate("Update"), accent, kPillText);
  add_space(ui, kPillGap);
  const std::string version = core::version_text(offer);
  show_bidi_label(ui, fill_placeholders(translate("Qorvel Launcher {version} is available."), {{"version", version}}),
                  rtl, FontId{kStripLabelSize, std::string(kMediumFamily)}, strong,
                  rtl ? BidiAlign::Right : BidiAlign::Left);
  // The taller of the room the row was given and the room its widgets already use: a row 30 high
  // holding a pill 34 high gives 34, so the controls are centred over the full height. The width
  // must be read after the sentence is placed, as it is what the sentence left.
  const float height = std::max(ui.max_rect().height(), ui.min_rect().height());
  const Response rest = ui.allocate_exact_size({ui.available_width(), height}, Sense::Hover);
  Ui banner = ui.child(rest.rect, LayoutDirection::RightToLeft, CrossAlign::Center);
  self_update_banner(banner, app, muted, accent, offer);
}

void self_update_banner(Ui& ui, UiApp& app, Color32 muted, Color32 accent, const core::Release& offer) {
  if (app.self_update_progress) {
    // A copy, because the cancel command below is sent with `app` before the bar is drawn; the bar
    // then shows the same progress that decided on the cross.
    const native::InstallProgress progress = *app.self_update_progress;
    if (self_update_can_cancel(progress)) {
      const Response cancel = show_ghost_button(ui, GhostGlyph::Close, translate("Cancel update"));
      hover_text(ui, cancel, translate("Stop waiting; the update can be started again later"));
      if (cancel.clicked) cancel_self_update(app);
    }
    show_self_update_progress(ui, progress, accent);
    return;
  }

  // The offer may live in `app`: it is dropped only once nothing reads it.
  const bool dismissed = show_ghost_button(ui, GhostGlyph::Close, translate("Dismiss")).clicked;
  const SelfUpdateControl control = first_self_update_control(app);
  // The row fills from the right, so drawing order is the reverse of reading order: the cross is
  // outermost, then this button, then the note if there is one, then "What's new".
  const Response first = show_action_button(ui, self_update_control_label(control), ButtonKind::Primary, 0);
  hover_text(ui, first, self_update_control_hover(control));
  if (first.clicked) run_self_update_control(control, offer, app);
  if (control == SelfUpdateControl::OpenDownloadPage) {
    add_space(ui, kStripGap);
    show_bidi_label(ui, package_manager_note(), interface_reads_right_to_left(), body_font(ui), muted, BidiAlign::Left);
  }
  add_space(ui, kStripGap);
  show_link_button(ui, translate("What's new"), offer.html_url);
  // This has to stay the last statement: after it `offer` may refer to a value that no longer
  // exists, and the link above still reads its `html_url`.
  if (dismissed) app.launcher_offer.reset();
}

void launcher_update_header(Ui& ui, Color32 accent, bool left_to_right, const core::Release& offer) {
  const bool rtl = !left_to_right;
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  const FontId font{kHeaderTextSize, std::string(kProportionalFamily)};
  show_pill(ui, translate("Update"), accent, kPillText);
  show_bidi_label(ui, translate("Qorvel Launcher update"), rtl, font, LabelTone::Strong, align);
  const std::string running = core::display_build_version(core::LAUNCHER_VERSION, core::LAUNCHER_BUILD_VERSION);
  // Version numbers read from the left in every language.
  show_bidi_label(ui, format_version_line(running, offer), false, font, LabelTone::Normal, align);
}

void launcher_update_panel(Ui& ui, UiApp& app, Color32 accent, const core::Release& offer) {
  const bool rtl = interface_reads_right_to_left();
  if (app.self_update_progress) {
    const native::InstallProgress progress = *app.self_update_progress;
    show_self_update_progress(ui, progress, accent);
    // The test comes before the button in the condition, so the button is drawn only while the
    // update can be cancelled. Here the bar is drawn first, unlike in `self_update_banner`,
    // because this row follows the reading direction.
    if (self_update_can_cancel(progress) &&
        show_bidi_button(ui, translate("Cancel update"), rtl, BidiButtonKind::Standard, 0, kPanelButtonHeight)
            .clicked) {
      cancel_self_update(app);
    }
    return;
  }

  const SelfUpdateControl control = first_self_update_control(app);
  const Response first =
      show_bidi_button(ui, self_update_control_label(control), rtl, BidiButtonKind::Standard, 0, kPanelButtonHeight);
  hover_text(ui, first, self_update_control_hover(control));
  if (first.clicked) run_self_update_control(control, offer, app);
  if (control == SelfUpdateControl::OpenDownloadPage) {
    show_bidi_label(ui, package_manager_note(), rtl, body_font(ui), LabelTone::Normal,
                    rtl ? BidiAlign::Right : BidiAlign::Left);
  }
  show_link_button(ui, translate("What's new"), offer.html_url);
  // "Dismiss" is drawn last here, so the offer can be dropped on the spot: nothing after it reads
  // `offer`.
  if (show_bidi_button(ui, translate("Dismiss"), rtl, BidiButtonKind::Standard, 0, kPanelButtonHeight).clicked) {
    app.launcher_offer.reset();
  }
}

// Both buttons end with the failure cleared. `installer_path` may refer into that failure, so it
// must not be read after the first reset; the "Dismiss" part uses only `app`.
void install_manually_button(Ui& ui, UiApp& app, const std::optional<std::string>& installer_path) {
  const bool rtl = interface_reads_right_to_left();
  const Response install =
      show_bidi_button(ui, translate("Install manually"), rtl, BidiButtonKind::Standard, 0, kPanelButtonHeight);
  hover_text(ui, install, translate("Opens the downloaded, verified installer, or shows it in its folder"));
  if (install.clicked) {
    // The path may be the failure's own, which is dropped next.
    std::optional<std::string> path = installer_path;
    send_backend_command(app, command::InstallLauncherManually{std::move(path)});
    app.self_update_failure.reset();
  }
  if (show_bidi_button(ui, translate("Dismiss"), rtl, BidiButtonKind::Standard, 0, kPanelButtonHeight).clicked) {
    app.self_update_failure.reset();
  }
}

// The header goes first because the panel's "Dismiss" may drop the offer the header reads; nothing
// after the panel may use `offer`. The rows and the gap take 30 + 6 + 30 = 66 points.
// `right_to_left` sets the rows' direction, but the panel takes its texts' direction from the
// interface, so the two should agree.
void show_launcher_update_rows(Ui& ui, UiApp& app, const core::Release& offer, bool right_to_left) {
  const Color32 accent = palette_in_force(ui).accent;
  Ui header = full_width_row(ui, kUpdateRowHeight, right_to_left);
  launcher_update_header(header, accent, !right_to_left, offer);
  add_space(ui, kUpdateRowGap);
  Ui panel = full_width_row(ui, kUpdateRowHeight, right_to_left);
  launcher_update_panel(panel, app, accent, offer);
}

// The flag is the inverse of the one `reading_side_label` takes, hence the negation.
void show_heading_label(Ui& ui, std::string_view text, bool left_to_right) {
  reading_side_label(ui, text, !left_to_right, FontId{kHeadingSize, std::string(kSemiboldFamily)}, LabelTone::Strong);
}

void show_self_update_failure(Ui& ui, UiApp& app, const native::backend::event::SelfUpdateFailedEarlier& failure,
                              bool left_to_right) {
  const bool rtl = !left_to_right;
  // Copied first: "Install manually" and "Dismiss" drop the record.
  const std::optional<std::string> installer = failure.detail;
  // The title and the notice are read from `failure` before the button row is drawn, since a click
  // there can clear the record; the row gets the copied path instead.
  reading_side_label(ui, self_update_failure_title(failure), rtl,
                     FontId{kFailureTitleSize, std::string(kProportionalFamily)}, LabelTone::Strong);
  show_paragraphs(ui, localize_bilingual_text(failure.notice, current_language().code),
                  FontId{kFailureNoticeSize, std::string(kProportionalFamily)}, LabelTone::Weak);
  add_space(ui, kFailureGap);
  Ui row = full_width_row(ui, kUpdateRowHeight, rtl);
  install_manually_button(row, app, installer);
}

}  // namespace qo::ui

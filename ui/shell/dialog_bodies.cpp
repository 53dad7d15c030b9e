// The bodies of the release-notes, uninstall, launcher-update and Settings
// dialogs, each drawn into the card's column by `show_modal`.
#include <imgui.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/qo_version.h"
#include "native/backend/commands.h"
#include "native/backend/launcher_restart.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/settings/quit_launcher_button.h"
#include "ui/shell/dialogs.h"
#include "ui/shell/launcher_update.h"
#include "ui/state/command_bridge.h"
#include "ui/state/dialog_choice.h"
#include "ui/state/hand_over.h"
#include "ui/state/launcher_update_texts.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/font_definitions.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/scroll_area.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_blocks.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;

// The notes scroll within this share of the screen's height: at most 600 on a screen 1000 high.
constexpr float kNotesScrollShare = 0.6F;
constexpr float kNotesButtonHeight = 28;
constexpr float kNotesFooterGap = 12;
constexpr float kCloseWidth = 90;
constexpr float kUninstallWidth = 110;
constexpr float kCancelWidth = 90;
constexpr float kUninstallGap = 20;
constexpr float kLaterWidth = 80;
constexpr float kLauncherUpdateGap = 14;
constexpr float kDoneWidth = 90;
constexpr float kClassicFooterGap = 24;
constexpr float kClassicRowFooter = 36;
constexpr float kClassicStackedExtra = 72;
constexpr float kDialogHeightRoom = 80;
constexpr float kSettingsTitleSize = 24;
constexpr float kSettingsVersionSize = 13;
constexpr float kSettingsScrollRoom = 210;
constexpr float kSettingsScrollLeast = 100;
constexpr float kSettingsDoneGap = 12;
constexpr float kSettingsDoneWidth = 100;
constexpr float kSettingsDoneHeight = 34;

BidiAlign reading_side(bool rtl) { return rtl ? BidiAlign::Right : BidiAlign::Left; }
ColumnAlign reading_column(bool rtl) { return rtl ? ColumnAlign::Right : ColumnAlign::Left; }

// A wrapping sentence against the area's reading side.
void sentence(Ui& ui, std::string_view text, Color32 color) {
  // The text's direction follows the interface language, but its side follows the layout of `ui`,
  // so the sentence lines up with its neighbours in that area.
  show_bidi_label(ui, text, interface_reads_right_to_left(), body_font(ui), color,
                  reading_side(ui.prefers_right_to_left()));
}

// The launcher's name in the active profile, for the Settings version line.
std::string_view launcher_name() {
  // The result is a view of the profile's name, not a copy, and is empty when the profile has no
  // launcher product.
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  return launcher != nullptr ? std::string_view(launcher->name) : std::string_view();
}

std::string settings_version_line() {
  const std::string_view name = launcher_name();
  const std::string version = running_launcher_version();
  // With the name "Launcher" and version "1.2" this gives "Launcher 1.2"; without a name it gives
  // "1.2", with no leading space.
  return name.empty() ? version : std::string(name) + " " + version;
}

// The newer design: the release's heading, its notes in the interface
// language, "Product page"; "Close" always.
void page_release_notes(Ui& ui, bool& close, const ProductRow* row, const Rect& screen) {
  const bool rtl = interface_reads_right_to_left();
  // Null in three cases: no row, no `latest`, or a `latest` that holds no release. The lambda
  // below then skips the heading, the notes and the product page button.
  const core::Release* release = row != nullptr && row->latest ? row->latest->release() : nullptr;
  // The lambda returns the row in which "Close" goes: a fresh one when there is no release, else
  // the one that already holds "Product page". Both paths meet at the button below, so the dialog
  // can be closed either way.
  Ui buttons = [&]() -> Ui {
    if (release == nullptr) return leading_row(ui);
    const std::string heading = std::string(row->product->name) + " " + format_release_version(*row->product, *release);
    show_bidi_label(ui, heading, rtl, body_font(ui), LabelTone::Normal, reading_side(rtl));
    show_scroll_area(ui, "release-notes", screen.height() * kNotesScrollShare, reading_column(rtl),
                     [&](Ui& notes) { release_notes_text(notes, *release); });
    Ui row_ui = leading_row(ui);
    if (show_bidi_button(row_ui, translate("Product page"), rtl, BidiButtonKind::Standard, 0, kNotesButtonHeight)
            .clicked) {
      open_external_url(build_product_page_url(row->id(), current_language().code));
    }
    return row_ui;
  }();
  // Assigned in every frame, so a value the caller had put into `close` is overwritten; the
  // classic version only ever sets it to true.
  close = show_bidi_button(buttons, translate("Close"), rtl, BidiButtonKind::Standard, 0, kNotesButtonHeight).clicked;
}

// The classic design: closes at once without a product or a release.
void classic_release_notes(Ui& ui, bool& close, const ProductRow* found, const Rect& screen) {
  if (found == nullptr) {
    close = true;
    return;
  }
  // `release` points into this copy, so the copy has to live until the footer has used `html_url`.
  const ProductRow row = *found;
  const core::Release* release = row.latest ? row.latest->release() : nullptr;
  if (release == nullptr) {
    close = true;
    return;
  }
  // A release without a publication date gets an empty subtitle, so the date is not read when it
  // is missing.
  const std::string subtitle =
      release->published_at
          ? fill_placeholders(translate("Released {date}"), {{"date", format_calendar_date(*release->published_at)}})
          : std::string();
  const std::string title = std::string(row.product->name) + " " + core::version_text(*release);
  modal_header(ui, product_logo(row.id()), title, subtitle);
  show_scroll_area(ui, "release-notes", screen.height() * kNotesScrollShare, reading_column(ui.prefers_right_to_left()),
                   [&](Ui& notes) { release_notes_body(notes, release->notes); });
  add_space(ui, kNotesFooterGap);
  // notes_footer: the release page, then "Close" at the trailing end.
  Ui footer = leading_row(ui);
  show_link_button(footer, translate("Open on GitHub"), release->html_url);
  Ui end = rest_of_row(footer);
  if (show_action_button(end, translate("Close"), ButtonKind::Secondary, kCloseWidth).clicked) close = true;
}

// The classic Settings dialog: its header, the settings window in a scroll
// area, then "Quit Qorvel Launcher" and "Done" in one row or stacked.
void classic_settings(Ui& ui, bool& close, UiApp& app, PlatformServices& platform, const Rect& screen) {
  // The header's height is found by comparing the bottom of the used area before and after drawing
  // it: 10 before and 74 after gives 64. Anything drawn between the two readings would count as
  // header.
  const float header_top = ui.min_rect().max.y;
  modal_header(ui, launcher_logo(), translate("Settings"), settings_version_line());
  const float header_height = ui.min_rect().max.y - header_top;

  const float quit_width =
      measure_button_width(ui.context(), translate("Quit Qorvel Launcher"), std::numeric_limits<float>::quiet_NaN());
  const float done_width = measure_button_width(ui.context(), translate("Done"), kDoneWidth);
  const float interact = ui.style().spacing.interact_size.y;
  // The footer stacks only when the quit button is supported and the two buttons with their gap do
  // not fit: 180 + 90 + 8 = 278 stacks in a width of 260. It is decided before drawing because the
  // scroll area's limit depends on the footer's height.
  const bool stacked =
      app.local_state_supported && quit_width + done_width + ui.style().spacing.item_spacing.x > ui.available_width();
  // With an interact height of 20 the stacked footer reserves 20 + 72 = 92, the single row 36.
  const float footer_height = stacked ? interact + kClassicStackedExtra : kClassicRowFooter;
  // What the screen leaves after the fixed parts. With a height of 800, a header of 64, the
  // single-row footer and an interact height of 20: 800 - 80 - 64 - 36 - 24 - 20 = 576. On a very
  // low screen the result would turn negative, so it stops at 0.
  const float scroll_limit = std::max(
      0.0F, screen.height() - kDialogHeightRoom - header_height - footer_height - kClassicFooterGap - interact);

  // Solid scroll bars, 6 wide, with a handle at least 12 long.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 12);
  show_scroll_area(ui, "settings-window", scroll_limit, reading_column(ui.prefers_right_to_left()), [](Ui&) {
    // The classic settings window's sections go here once they exist.
  });
  // Must match the two pushes above; otherwise the scroll bar sizes would carry over to later
  // widgets.
  ImGui::PopStyleVar(2);
  add_space(ui, kClassicFooterGap);

  bool done = false;
  if (stacked) {
    quit_launcher_button(ui, app.local_state_supported, platform);
    Ui end = trailing_row(ui);
    done = show_action_button(end, translate("Done"), ButtonKind::Primary, kDoneWidth).clicked;
  } else {
    // `quit_launcher_button` comes first so that `rest_of_row` can hand "Done" the space that
    // remains after it.
    Ui footer = leading_row(ui);
    quit_launcher_button(footer, app.local_state_supported, platform);
    Ui end = rest_of_row(footer);
    done = show_action_button(end, translate("Done"), ButtonKind::Primary, kDoneWidth).clicked;
  }
  close = done;
}

}  // namespace

// The profile's `publishable` flag picks the design. `row` is null for an unknown product, and
// each design deals with that itself: the newer one still shows "Close", the classic one closes at
// once.
void release_notes_modal(Ui& ui, bool& close, UiApp& app, std::string_view product_id, const Rect& screen) {
  const ProductRow* row = find_row(app, product_id);
  if (window_profile().publishable) {
    page_release_notes(ui, close, row, screen);
  } else {
    classic_release_notes(ui, close, row, screen);
  }
}

void uninstall_modal(Ui& ui, bool& close, UiApp& app, std::string_view product_id) {
  const ProductRow* found = find_row(app, product_id);
  // A product that is no longer among the rows closes the dialog, since there is nothing left to
  // name or uninstall.
  if (found == nullptr) {
    close = true;
    return;
  }
  // The rest works on a copy, so nothing below depends on `found` staying valid once `app` has
  // gone to `send_backend_command`.
  const ProductRow row = *found;
  const std::string name(row.product->name);
  modal_header(ui, product_logo(row.id()), fill_placeholders(translate("Uninstall {name}?"), {{"name", name}}), "");
  sentence(ui, translate(uninstall_sentence(row.installed)), palette_in_force(ui).muted_text);
  add_space(ui, kUninstallGap);
  // uninstall_footer: "Uninstall" at the trailing end, "Cancel" beside it.
  Ui buttons = trailing_row(ui);
  if (show_action_button(buttons, translate("Uninstall"), ButtonKind::Danger, kUninstallWidth).clicked) {
    // The command carries its own string of the id. The dialog closes in the same frame, without
    // waiting for the outcome.
    send_backend_command(app, command::Uninstall{std::string(row.id())});
    close = true;
  }
  if (show_action_button(buttons, translate("Cancel"), ButtonKind::Secondary, kCancelWidth).clicked) close = true;
}

void launcher_update_modal(Ui& ui, bool& close, UiApp& app, const core::Release& offer) {
  const bool publishable = window_profile().publishable;
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  // Only a publishable profile with a launcher product uses that product's own version format; in
  // the other cases the plain version text is shown.
  const std::string version =
      publishable && launcher != nullptr ? format_release_version(*launcher, offer) : core::version_text(offer);
  modal_header(ui, launcher_logo(),
               fill_placeholders(translate("Qorvel Launcher {version} is available."), {{"version", version}}), "");
  if (publishable) {
    ui.add_row({ui.available_width(), 0}, CrossAlign::Center, [](Ui& row) { current_version_line(row); });
  }
  // This one value gives the main button its label, its hover text and its action, so the three
  // cannot disagree within a frame.
  const SelfUpdateControl control = first_self_update_control(app);
  // Only a publishable profile looks at the package manager flag; elsewhere the sentence offers
  // the relaunch whatever the flag says.
  const bool package_managed = publishable && native::backend::package_managed_copy.load();
  sentence(
      ui,
      package_managed
          ? package_manager_note()
          : std::string(translate("A new version is available. Would you like to relaunch with the updated version?")),
      palette_in_force(ui).muted_text);
  add_space(ui, kLauncherUpdateGap);

  // launcher_update_bottom_row: "What's new", then the buttons from the
  // trailing end.
  Ui row = leading_row(ui);
  show_link_button(row, translate("What's new"), offer.html_url);
  Ui buttons = rest_of_row(row);
  bool closing = false;
  // Drawn before "Later" because the row fills from its trailing end, which puts the main button
  // outermost.
  const Response first = show_action_button(buttons, self_update_control_label(control), ButtonKind::Primary, 0);
  if (first.hovered && first.enabled) {
    show_tooltip(buttons, self_update_control_hover(control), interface_reads_right_to_left());
  }
  if (first.clicked) {
    // The action is started first and the dialog closes in the same frame, whatever comes of it.
    run_self_update_control(control, offer, app);
    closing = true;
  }
  if (show_action_button(buttons, translate("Later"), ButtonKind::Secondary, kLaterWidth).clicked) closing = true;
  // `close` is only ever set here, never cleared, so a request to close made by the caller
  // survives a frame without clicks.
  if (closing) close = true;
}

void settings_modal(Ui& ui, bool& close, UiApp& app, FrameContext& frame, PlatformServices& platform,
                    const Rect& screen) {
  // The classic dialog returns before the download cache request, so that report is asked for only
  // under a publishable profile.
  if (!window_profile().publishable) {
    classic_settings(ui, close, app, platform, screen);
    return;
  }
  // The download cache's report, asked for at most once every 5 seconds;
  // the copy stamped now stands for the request until the answer comes.
  const DownloadCacheReport* kept = frame.store().find(kDownloadCacheReportKey);
  if (download_cache_report_due(kept, frame.input_time())) {
    // Keeps the figures of the last report and changes only the time, so there is something to
    // show while the answer is on its way. The first time there is no report, and an empty one is
    // stamped.
    DownloadCacheReport stamped = kept != nullptr ? *kept : DownloadCacheReport{};
    stamped.received_at = frame.input_time();
    // Stored before the command goes out, so the next frame finds the new time and does not send
    // the request again.
    frame.store().put(kDownloadCacheReportKey, std::move(stamped));
    send_backend_command(app, command::ManageDownloadCache{native::backend::DownloadCacheAction::Inspect});
  }
  bool done = false;
  settings_dialog_content(ui, done, app, frame, screen);
  // Overwrites `close` with this frame's result, so only "Done" closes the dialog from in here.
  close = done;
}

void settings_dialog_content(Ui& ui, bool& close, [[maybe_unused]] UiApp& app, [[maybe_unused]] FrameContext& frame,
                             const Rect& screen) {
  const bool rtl = interface_reads_right_to_left();
  show_bidi_label(ui, translate("Settings"), rtl, FontId{kSettingsTitleSize, std::string(kProportionalFamily)},
                  LabelTone::Strong, reading_side(rtl));
  // Version numbers read from the left in every language.
  show_bidi_label(ui, settings_version_line(), false, FontId{kSettingsVersionSize, std::string(kProportionalFamily)},
                  LabelTone::Weak, reading_side(rtl));
  // The scroll area gets the screen's height less 210, but at least 100: a height of 900 gives
  // 690, while 280 would leave 70 and gives 100.
  show_scroll_area(ui, "settings-page", std::max(screen.height() - kSettingsScrollRoom, kSettingsScrollLeast),
                   reading_column(rtl), [](Ui&) {
                     // The settings page goes here once it exists, with the
                     // window state, the reading direction and the download
                     // cache's report.
                   });
  add_space(ui, kSettingsDoneGap);
  Ui row = leading_row(ui);
  // Written in every frame, true only in the one where "Done" is clicked.
  close =
      show_bidi_button(row, translate("Done"), rtl, BidiButtonKind::Primary, kSettingsDoneWidth, kSettingsDoneHeight)
          .clicked;
}

}  // namespace qo::ui

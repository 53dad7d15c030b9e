/*
 * Draws the classic bar and the toolbar row afresh in each frame, a widget's place following from
 * what was laid out before it. The logo box comes first at the left, the buttons then fill the
 * remainder from the right, and the title gets whatever is still free between them. Clicks act at
 * once on UiApp: they open the settings modal, switch the view or start a check. Updating all apps
 * is only requested, through the frame's store, which also receives the search field's focus flag.
 * The toolbar is drawn from the updates strip and in turn uses the search field defined there.
 */
#include "ui/shell/top_bar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/images/paint.h"
#include "ui/shell/updates_strip.h"
#include "ui/state/command_bridge.h"
#include "ui/state/hand_over.h"
#include "ui/state/updates_strip.h"
#include "ui/state/window_catalogue.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/window_buttons.h"

namespace qo::ui {

namespace {

constexpr float kPlatformControlsSpace = 72;
constexpr float kLogoHeight = 14;
// Shared by both sides, as the logo is centred in its box: 20 on the left and 20 on the right.
constexpr float kLogoBoxPadding = 40;
constexpr float kBarGap = 6;
constexpr float kTitleTextSize = 13;
constexpr float kPillPadding = 16;      // the pill's width over its text's
constexpr float kPillRoom = 17;         // the separator and the gap before the pill
constexpr float kPillGap = 16;
constexpr float kFamilyNameGap = 12;
constexpr float kAccountButtonsHeight = 48;

constexpr float kToolbarSpacing = 12;
constexpr float kSearchWidthShare = 0.42f;
constexpr float kSearchMinWidth = 200;
constexpr float kSearchMaxWidth = 440;
// Together with the handle's reach of 7.2 this puts the magnifier's tip 27.2 from the field's
// edge, inside the 38 that the search field keeps free of text there. Raise it only with that
// margin in mind.
constexpr float kMagnifierInset = 20;
constexpr float kMagnifierRadius = 4.8f;
constexpr float kMagnifierOffset = 1.2f;
constexpr float kMagnifierStroke = 1.6f;
constexpr float kSpinnerSize = 16;
constexpr float kSettingsButtonHeight = 28;

bool arabic_interface() { return is_arabic_language_code(current_language().code); }

// Takes up width without drawing anything; the zero height keeps a gap from making the row taller.
void add_gap(Ui& ui, float size) { ui.allocate_exact_size({size, 0}, Sense::Hover); }

// A hairline 1 wide across the bar's height.
void bar_separator(Ui& ui, float height) {
  const Response r = ui.allocate_exact_size({1, height}, Sense::Hover);
  const float x = r.rect.center().x;
  ui.painter().line_segment({x, r.rect.min.y}, {x, r.rect.max.y}, Stroke{1, palette_in_force(ui).hairline});
}

// A body run in a child row of its own, disabled (dimmed, deaf) unless
// `enabled`.
Response enabled_button(Ui& ui, bool enabled, std::string_view label, ButtonKind kind) {
  // Filled by the row's body, so the caller sees the click in the same frame. Disabling happens on
  // the child row alone, which leaves the widgets after it live.
  Response out;
  ui.add_row({0, 0}, CrossAlign::Center, [&](Ui& area) {
    if (!enabled) area.disable();
    out = show_action_button(area, label, kind, 0);
  });
  return out;
}


}  // namespace

// Everything is placed from one point c, 20 in from the reading edge: for a field from x 100 to
// 500 that is 120, or 480 when rtl. Only the position changes sides; the handle points down and to
// the right in both directions.
void paint_magnifier(const Ui& ui, const Rect& field, bool rtl, Color32 color) {
  const Vec2 c{rtl ? field.max.x - kMagnifierInset : field.min.x + kMagnifierInset, field.center().y};
  const Vec2 centre{c.x - kMagnifierOffset, c.y - kMagnifierOffset};
  constexpr int kSegments = 24;
  // One point more than there are segments: the last angle is a full turn and lands on the first
  // point again, which closes the ring although it is drawn as a plain line.
  std::array<Vec2, kSegments + 1> ring;
  for (int i = 0; i <= kSegments; ++i) {
    const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kSegments;
    ring[static_cast<std::size_t>(i)] = {centre.x + kMagnifierRadius * std::cos(a),
                                         centre.y + kMagnifierRadius * std::sin(a)};
  }
  const Painter painter = ui.painter();
  const Stroke stroke{kMagnifierStroke, color};
  painter.line(ring, stroke);
  // The handle starts 3.6 right of and below the ring's centre, about 5.1 away. The ring's stroke
  // reaches out to 5.6, so the two join without a gap.
  painter.line_segment({c.x + 2.4f, c.y + 2.4f}, {c.x + 7.2f, c.y + 7.2f}, stroke);
}

// An empty launcher_icon_uri alone decides for the built-in drawing, even if the profile carries
// svg data. The origin passed on is fixed for the built-in logo and follows launcher_icon_built_in
// for a profile's own icon.
ImageSource top_bar_logo(const core::BrandProfile& profile) {
  // The launcher's own drawing, compiled in, for profiles without an icon.
  if (profile.launcher_icon_uri.empty()) {
    return ImageSource{kBuiltinLogoUri, core::BUILTIN_BRAND_PROFILE.launcher_icon_svg, ImageKind::Icon,
                       ImageOrigin::BuiltIn};
  }
  return ImageSource{profile.launcher_icon_uri, profile.launcher_icon_svg, ImageKind::Icon,
                     origin_of(profile.launcher_icon_built_in)};
}

void show_top_bar(Ui& ui, std::uint8_t controls_mode, float height, const TopBarColors& colors, UiApp& app) {
  ui.set_item_spacing(0);
  if (controls_mode == kLeadingPlatformControls) add_gap(ui, kPlatformControlsSpace);
  const core::BrandProfile& profile = window_profile();
  // The built-in logo is drawn at the plain scale.
  const bool own_icon = !profile.launcher_icon_uri.empty();
  // The scale widens the logo and leaves its height at 14: a scale of 2 gives a logo 28 wide in a
  // box 68 wide, while the built-in one is 14 wide in a box of 54.
  const float logo_width = kLogoHeight * (own_icon ? profile.launcher_icon_scale : 1.0F);
  const Response box = ui.allocate_exact_size({kLogoBoxPadding + logo_width, height}, Sense::Hover);
  // The box is allocated before this check, so the bar has the same layout when the context has no
  // image cache.
  if (ImageCache* images = ui.context().images(); images != nullptr) {
    const Rect logo = Rect::from_center_size(box.rect.center(), {logo_width, kLogoHeight});
    paint_image(ui.painter(), *images, top_bar_logo(profile), logo);
  }
  // The logo is only painted, so the brand name is attached to its box as the label.
  ui.describe(box, WidgetKind::Label, translate(profile.brand_name), true);

  const Rect rest{{box.rect.max.x, ui.max_rect().min.y}, ui.max_rect().max};
  // Fixed from right to left whatever the interface language is; the classic bar is not mirrored
  // for Arabic.
  Ui bar = ui.child(rest, LayoutDirection::RightToLeft, CrossAlign::Center);
  top_bar(bar, controls_mode, height, colors, app);
}

// In a right-to-left row the first widget drawn stands furthest right, so the calls below read
// from the window's edge inwards. Moving a call moves its button, and the title must stay last
// because its room is measured from what the buttons took.
void top_bar(Ui& ui, std::uint8_t controls_mode, float height, const TopBarColors& colors, UiApp& app) {
  if (controls_mode == kOwnWindowControls) show_window_buttons(ui, height);
  if (show_icon_button(ui, "\u2699", translate("Settings"), false, height).clicked) app.modal = modal::Settings{};
  if (show_icon_button(ui, "\u27F3", translate("Check for updates"), app.check_running, height).clicked) {
    check_now(app);
  }
  add_gap(ui, kBarGap);
  const core::BrandProfile& profile = window_profile();
  // The link is optional and is dereferenced only inside this check. Without it the gaps before
  // and after still stand, leaving 12 between the check button and the separator.
  if (profile.discord_url) {
    if (show_toggle_button(ui, translate("Discord"), translate("Join the Qorvel community"), height, false).clicked) {
      open_external_url(*profile.discord_url);
    }
  }
  add_gap(ui, kBarGap);
  bar_separator(ui, height);
  add_gap(ui, kBarGap);
  if (show_toggle_button(ui, translate("Table"), translate("Show apps as a table"), height,
                         app.settings.view == ViewMode::Table)
          .clicked) {
    app.settings.view = ViewMode::Table;
  }
  // Lit for any view other than Table, so a view that has no toggle of its own here shows as Grid.
  if (show_toggle_button(ui, translate("Grid"), translate("Show apps as cards"), height,
                         app.settings.view != ViewMode::Table)
          .clicked) {
    app.settings.view = ViewMode::Grid;
  }
  add_gap(ui, kBarGap);
  bar_separator(ui, height);

  // The free part runs from the row's left edge to the leftmost widget drawn so far. With a row
  // starting at 54 and buttons reaching down to 500, the title gets 446.
  const Rect rest{ui.max_rect().min, {ui.min_rect().min.x, ui.max_rect().max.y}};
  // In a narrow window the buttons can use up the whole row, and the rectangle would then be empty
  // or inverted.
  if (rest.width() <= 0) return;
  Ui title = ui.child(rest, LayoutDirection::LeftToRight, CrossAlign::Center);
  top_bar_title(title, colors, height);
}

void top_bar_title(Ui& ui, const TopBarColors& colors, float height) {
  const std::string_view launcher = translate("Launcher");
  // Measured before anything is allocated, so the separator never appears without its pill. A text
  // 60 wide makes a pill of 76 and needs 93 with the separator and gap.
  const float pill = layout_text(ui.context(), launcher, "mono-bold", colors.text, kTitleTextSize)->width + kPillPadding;
  if (ui.available_width() >= pill + kPillRoom) {
    bar_separator(ui, height);
    add_gap(ui, kPillGap);
    show_pill(ui, launcher, colors.inverse, colors.canvas);
  }
  const std::string_view family = translate(window_profile().family_name);
  const float name = layout_text(ui.context(), family, "mono", colors.muted, kTitleTextSize)->width;
  // Compared with what remains after the pill, if that was drawn. A name 80 wide needs 92, its gap
  // included; otherwise neither gap nor name is added.
  if (ui.available_width() >= name + kFamilyNameGap) {
    add_gap(ui, kFamilyNameGap);
    show_mono_label(ui, family, colors.muted);
  }
}

void top_bar_account(Ui& ui, std::uint8_t controls_mode, bool arabic, UiApp& app) {
  if (controls_mode == kOwnWindowControls) show_window_buttons(ui, kAccountButtonsHeight);
  // The account entry would follow here (outside Arabic, where the frame
  // draws it at the leading edge); this build has no account interface.
  (void)arabic;
  (void)app;
}

void show_toolbar(Ui& ui, UiApp& app, FrameContext& frame, bool focus_request) {
  ui.set_item_spacing(kToolbarSpacing);
  // The share applies between about 476 and 1048 of available width: 960 gives 403, while 400
  // would give 168 and is raised to 200, and 1200 would give 504 and is cut to 440.
  const float width = std::clamp(kSearchWidthShare * ui.available_width(), kSearchMinWidth, kSearchMaxWidth);
  const bool rtl = arabic_interface();
  const Palette& palette = palette_in_force(ui);

  const TextFieldResponse search = show_search_field(ui, app.search_query, translate("Search apps…"),
                                                     palette.raised_surface, palette.muted_text, palette.accent_hover,
                                                     rtl, width, focus_request);
  // Painted after the field, whose fill would otherwise cover it.
  paint_magnifier(ui, search.response.rect, rtl, palette.muted_text);
  // Stored in each frame, false included, so a reader does not find a stale true after the field
  // has lost the keyboard.
  frame.store().put(kSearchFocusKey, search.focused);

  if (enabled_button(ui, !app.check_running, translate("Check for updates"), ButtonKind::Secondary).clicked) {
    // Set before the spinner's check below, so the spinner and its text appear in the frame of the
    // click. The button is disabled from the next frame on.
    app.check_running = true;
    check_now(app);
  }
  if (app.check_running) {
    const Response spinner = ui.allocate_exact_size({kSpinnerSize, kSpinnerSize}, Sense::Hover);
    paint_spinner(ui, spinner.rect, palette.muted_text);
    show_bidi_label(ui, translate("Checking…"), rtl, body_font(ui), LabelTone::Normal,
                    rtl ? BidiAlign::Right : BidiAlign::Left);
  }

  // Used for both the label and the enabled state: 3 gives "Update all (3)" in English, and 0
  // leaves the button visible but dimmed.
  const std::size_t count = updates_strip_count(app);
  const std::string label =
      fill_placeholders(translate("Update all ({count})"), {{"count", std::to_string(count)}});
  if (enabled_button(ui, count > 0, label, ButtonKind::Primary).clicked) {
    // Starts no update itself. The ids are collected at the moment of the click and left in the
    // store as a request.
    frame.store().put(kReviewRequestKey, ReviewRequest{collect_updatable_ids(app), true});
  }

  if (!app.settings.qorvel.navigation_visible) {
    const Response settings = show_bidi_button(ui, "\u2699", rtl, BidiButtonKind::Standard, 0, kSettingsButtonHeight);
    // The button shows only a gear, so its name comes from the tooltip.
    if (settings.hovered && settings.enabled) show_tooltip(ui, translate("Settings"), rtl);
    if (settings.clicked) app.modal = modal::Settings{};
  }
}

}  // namespace qo::ui

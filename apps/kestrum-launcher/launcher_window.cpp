/*
 * Turns tray actions, close requests and the desktop's colour scheme into viewport commands and
 * styles for one window. `create_window_app` settles the tray and the start visibility, then hands
 * over a window object that keeps only a reference to the shared `LauncherState`, which must
 * outlive it. Frame logic applies the tray's actions before it looks at a close request; a first
 * close raises the notice, and `draw_frame` later acts on its answer.
 */
#include "apps/kestrum-launcher/launcher_window.h"

#include <imgui.h>

#include <utility>

#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/system_theme.h"
#include "base/log.h"
#include "ui/design/imgui_style.h"
#include "ui/design/palette.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kTarget = "QorvelLauncher";

}  // namespace

LauncherWindow::LauncherWindow(LauncherState& state, std::shared_ptr<DrawingContext> context, WindowView view)
    : state_(state), context_(std::move(context)), view_(view) {}

void LauncherWindow::put_away(WindowCommands& commands) { hide_to_tray(state_, view_, commands); }

void LauncherWindow::bring_forward(WindowCommands& commands) {
  // Set even when the window can only ask for attention, so the next Toggle puts it away.
  view_.visible = true;
  if (view_.can_hide) {
    // Shown first: a hidden window can't take the focus.
    commands.show();
    commands.unminimise();
    commands.focus();
  } else {
    commands.request_attention();
  }
}

void LauncherWindow::run_frame_logic(DrawingContext& context) {
  ContextWindowCommands commands(context);
  // Actions run in the order given, and each sees the `view_` the one before it left: Show then
  // Toggle puts the window away again.
  for (const WindowAction action : sync_tray(state_, context)) {
    switch (action) {
      case WindowAction::Quit:
        quit_from_window(state_, view_, commands, kCloseWatchdogWait, watchdog_start_);
        break;
      case WindowAction::Toggle:
        if (view_.visible) {
          put_away(commands);
        } else {
          bring_forward(commands);
        }
        break;
      case WindowAction::Show:
        bring_forward(commands);
        break;
    }
  }
  // Comes after the actions, so the decision sees the flags they changed in this frame.
  if (context.input().close_requested) decide_close(commands);
}

// Returning without `cancel_close` lets the close go through; every path that keeps the window
// cancels it first.
void LauncherWindow::decide_close(WindowCommands& commands) {
  // A close the launcher itself started is never undone here.
  if (view_.quitting || state_.stay_in_tray) return;
  ui::Settings& settings = state_.ui_app->settings();
  if (!state_.platform.has_tray() || !settings.close_to_tray) {
    log::info(kTarget, "window closed: quitting (no tray, or keep running in the tray is off)");
    return;
  }
  if (notice_showing_) {
    // A second close while the notice shows acknowledges it.
    commands.cancel_close();
    set_notice_showing(false);
    settings.qorvel.tray_notice_shown = true;
    log::info(kTarget, "closed to the tray (notice acknowledged)");
    put_away(commands);
    return;
  }
  // The notice was acknowledged earlier. A window that can hide stays alive behind a cancelled
  // close; one that can't is really closed, with `stay_in_tray` set to mark that the launcher
  // carries on.
  if (settings.qorvel.tray_notice_shown) {
    if (view_.can_hide) {
      commands.cancel_close();
      hide_to_tray(state_, view_, commands);
    } else {
      state_.stay_in_tray = true;
    }
    return;
  }
  // Cancelled so that there is still a window to draw the notice in.
  commands.cancel_close();
  log::info(kTarget, "first close to the tray: showing the notice");
  set_notice_showing(true);
}

// The flag lives here and in the interface; changing it only through this method keeps the two in
// step.
void LauncherWindow::set_notice_showing(bool showing) {
  notice_showing_ = showing;
  state_.ui_app->set_close_notice_showing(showing);
}

void LauncherWindow::draw_frame(const DrawArea& area) {
  state_.ui_app->draw_window(*context_, area, state_.platform, styles_.style());
  // The notice is drawn after the window's content, and without an answer it stays up for the next
  // frame.
  if (!notice_showing_) return;
  const CloseNoticeAnswer answer = state_.ui_app->close_to_tray_notice(*context_);
  if (answer == CloseNoticeAnswer::NoAnswer) return;
  set_notice_showing(false);
  ContextWindowCommands commands(*context_);
  if (answer == CloseNoticeAnswer::NotShown) {
    // The close still goes to the tray, but the notice stays owed: a window
    // that can draw it shows it on its first close.
    log::info(kTarget, "closed to the tray (no notice shown)");
    // `decide_close` has already cancelled the close, so the window has to be put away explicitly.
    put_away(commands);
    return;
  }
  ui::Settings& settings = state_.ui_app->settings();
  settings.qorvel.tray_notice_shown = true;
  if (answer == CloseNoticeAnswer::DontKeepRunning) {
    log::info(kTarget, "keep running in the tray turned off from the notice; quitting");
    // Changed before quitting, so a later `save_state` stores the new choice.
    settings.close_to_tray = false;
    quit_from_window(state_, view_, commands, kCloseWatchdogWait, watchdog_start_);
  } else {
    log::info(kTarget, "closed to the tray (notice acknowledged)");
    put_away(commands);
  }
}

void LauncherWindow::save_state(StorageMap& storage) { store_settings(storage, state_.ui_app->settings()); }

std::array<float, 4> LauncherWindow::clear_color(const Visuals& visuals) const {
  const ImVec4 background = ui::to_straight_vec4(ui::palette_for(visuals.dark_mode).background);
  return {background.x, background.y, background.z, background.w};
}

void LauncherWindow::hook_raw_input(DrawingContext& context, RawInput& input) {
  // 1 and 2 override the theme the shell reported; any other value, or no scheme at all, leaves it
  // alone. This comes first so that the interface and `apply_design` both work with the result.
  const std::uint8_t scheme = state_.color_scheme ? state_.color_scheme->scheme.load() : 0;
  if (scheme == 1) input.system_theme = SystemTheme::Dark;
  if (scheme == 2) input.system_theme = SystemTheme::Light;
  state_.ui_app->adjust_raw_input(context, input);
  apply_design(context, input.system_theme);
}

void LauncherWindow::apply_design(DrawingContext& context, SystemTheme desktop) {
  const ui::ThemeChoice theme = state_.ui_app->settings().theme;
  // Empty at first, so the first call always writes the palettes; after that only a changed theme
  // setting does.
  if (applied_theme_ != theme) {
    ui::apply_palettes(styles_, theme);
    applied_theme_ = theme;
  }
  const ui::SystemTheme fed = desktop == SystemTheme::Dark    ? ui::SystemTheme::Dark
                              : desktop == SystemTheme::Light ? ui::SystemTheme::Light
                                                              : ui::SystemTheme::Unknown;
  ui::begin_frame_style(styles_, fed, ImGui::GetStyle());
  // Read after `begin_frame_style` was given the desktop's scheme, so the visuals match the design
  // chosen for this frame.
  context.set_visuals({.dark_mode = styles_.dark_in_force()});
}

std::unique_ptr<WindowApp> create_window_app(CreationContext& creation, LauncherState& state,
                                             const std::shared_ptr<UiContextCell>& cell, bool start_hidden) {
  std::shared_ptr<DrawingContext> context = creation.drawing_context;
  // The cell gets this window's context before `build_tray` receives the cell.
  store_ui_context(*cell, std::make_shared<ContextRepaintTarget>(context));

  // Stored settings are read only for the first attempt; a later window goes on with those in
  // memory. Without storage, `stored` stays empty.
  if (!state.tray_attempted) {
    std::optional<ui::Settings> stored;
    if (creation.storage != nullptr) stored = read_stored_settings(*creation.storage);
    build_tray(state, std::move(stored), cell);
  }

  LauncherUi& ui = *state.ui_app;
  ui.install_fonts(*context);
  // The interface belongs to the shared state and outlives a window, so what the last window left
  // must go.
  ui.reset_window_state();
  ui.drive_account_ui(*context, kLauncherVersionText);

  WindowView view;
  view.can_hide = creation.window_kind != WindowKind::Wayland;
  if (start_hidden) {
    ContextWindowCommands commands(*context);
    if (!state.platform.has_tray()) {
      // Nothing else would let the user reach the launcher.
      commands.show();
    } else if (!view.can_hide) {
      // Set before the close: `decide_close` returns early on this flag, so the close isn't
      // cancelled or met with the notice.
      state.stay_in_tray = true;
      commands.close();
    } else {
      commands.hide();
      // Makes the first Toggle from the tray bring the window forward.
      view.visible = false;
    }
  }
  return std::make_unique<LauncherWindow>(state, std::move(context), view);
}

}  // namespace qo::launcher

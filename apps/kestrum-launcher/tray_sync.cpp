/*
 * Carries commands from the tray and show requests from a second launcher into the interface, and
 * carries the interface's state back out to the tray. The tray is built first, leaving its handle
 * and the shared cell in the launcher state; each later sync drains the queues, runs the commands,
 * then compares a fresh snapshot with the one kept in the handle. Without a tray, show requests
 * and the window's quit request are still answered.
 */
#include "apps/kestrum-launcher/tray_sync.h"

#include <utility>

#include "base/log.h"
#include "base/thread_start.h"
#include "core/catalog.h"
#include "ui/i18n/languages.h"

namespace qo::launcher {
namespace {

constexpr std::string_view kTarget = "QorvelLauncher";

std::string display_name() { return std::string(core::active_brand_profile().launcher_product->name); }

// App and update commands act on the interface at once, while window changes are only appended to
// `actions` for the caller. Removal does both.
void handle_command(LauncherState& state, const TrayCommand& command, std::vector<WindowAction>& actions) {
  LauncherUi& ui = *state.ui_app;
  switch (command.kind) {
    case TrayCommand::Kind::ToggleWindow:
      actions.push_back(WindowAction::Toggle);
      break;
    case TrayCommand::Kind::ShowWindow:
      actions.push_back(WindowAction::Show);
      break;
    case TrayCommand::Kind::CheckForUpdates:
      log::info(kTarget, "tray: check for updates");
      ui.check_now();
      break;
    case TrayCommand::Kind::ExitCompletely:
      // The frame took the command: the tray-quit watchdog stands down.
      if (state.tray_cell) state.tray_cell->tray_quit_pending.store(0);
      actions.push_back(WindowAction::Quit);
      break;
    case TrayCommand::Kind::OpenApp:
      ui.tray_open(command.app_id);
      break;
    case TrayCommand::Kind::UpdateApp:
      ui.tray_update(command.app_id);
      break;
    case TrayCommand::Kind::UpdateAll:
      ui.tray_update_all();
      break;
    case TrayCommand::Kind::RemoveApp:
      // The confirmation is asked in the window.
      ui.tray_remove(command.app_id);
      actions.push_back(WindowAction::Show);
      break;
  }
}

void sync_menu_and_tool_tip(LauncherState& state) {
  LauncherUi& ui = *state.ui_app;
  TrayHandle& tray = *state.tray;
  TraySnapshot snapshot;
  snapshot.entries = ui.tray_menu_model();
  // The launcher's own update counts as one more: two updatable apps plus the launcher give 3.
  snapshot.update_count = ui.collect_updatable_ids().size() + (ui.can_start_launcher_update() ? 1U : 0U);
  const std::size_t language = ui.current_language();
  // Being part of the snapshot, a language change alone is enough to rebuild the menu.
  snapshot.language = std::string(language_code(language));

  if (!tray.snapshot || *tray.snapshot != snapshot) {
    const TrayLanguage tray_language = ui_tray_language(ui);
    auto menu = build_tray_menu(build_tray_menu_model(snapshot.entries, snapshot.update_count, tray_language),
                                *tray.items);
    if (tray.icon) tray.icon->set_text_direction(ui::is_arabic_language_code(snapshot.language));
    if (menu) {
      if (tray.icon) tray.icon->set_menu(std::move(*menu));
      log::info(kTrayLogTarget, "tray menu rebuilt: {} installed apps, {} updates", snapshot.entries.size(),
                snapshot.update_count);
    } else {
      log::warn(kTrayLogTarget, "tray menu not rebuilt: {}", menu.error());
    }
    // Kept either way: a failed build is tried again only after a change.
    tray.snapshot = std::move(snapshot);
  }

  // The snapshot holds a value here: the first pass finds none and so always fills it in.
  const std::uint64_t count = tray.snapshot->update_count;
  const core::BrandProfile& profile = core::active_brand_profile();
  std::string tool_tip = count == 0 ? display_name()
                                    : ui.format_plural(language, count, profile.tray_tooltip_one,
                                                       profile.tray_tooltip_many);
  // Compared as finished text, so a new language or count matters only if the wording differs. The
  // icon gets the text before the move empties it.
  if (tool_tip != tray.tool_tip) {
    if (tray.icon) tray.icon->set_tool_tip(tool_tip);
    tray.tool_tip = std::move(tool_tip);
  }
}

}  // namespace

// The two functions hold a reference to `ui`, so the result must not outlive it. The language is
// fixed at the call; a later switch needs a new object.
TrayLanguage ui_tray_language(const LauncherUi& ui) {
  const std::size_t language = ui.current_language();
  TrayLanguage out;
  out.code = std::string(language_code(language));
  out.translate = [&ui, language](std::string_view english) { return ui.lookup_translation(language, english); };
  out.plural = [&ui, language](std::uint64_t count, std::string_view one, std::string_view many) {
    return ui.format_plural(language, count, one, many);
  };
  return out;
}

void build_tray(LauncherState& state, std::optional<ui::Settings> stored, const std::shared_ptr<UiContextCell>& cell) {
  state.tray_attempted = true;
  // Done before the tray is created, because its language is read from the interface there.
  if (stored) state.ui_app->replace_settings(std::move(*stored));
  state.tray_cell = cell;

  TrayHooks hooks;
  // The flag lives in the cell; the handlers keep the cell alive through it.
  hooks.quit_pending = std::shared_ptr<std::atomic<std::uint8_t>>(cell, &cell->tray_quit_pending);
  hooks.wake = [cell] { wake_window(*cell); };
  hooks.start_quit_watchdog = [cell] {
    // The thread's function holds its own share of the cell, so the cell outlives the hooks if the
    // watchdog is still running.
    const auto started = start_thread("tray-quit-watchdog", [cell] { exit_when_tray_quit_unanswered(cell); });
    if (!started) log::warn(kTarget, "couldn't start the quit watchdog: {}", started.error());
  };
  // create_tray logs its own failure.
  auto tray = create_tray(ui_tray_language(*state.ui_app), std::move(hooks));
  if (tray) state.tray.emplace(std::move(*tray));
  state.platform.set_has_tray(state.tray.has_value());
}

std::vector<WindowAction> sync_tray(LauncherState& state, DrawingContext& context) {
  LauncherUi& ui = *state.ui_app;
  ui.update_ui_state(context, state.platform);

  std::vector<WindowAction> actions;
  bool any_request = false;
  bool make_way = false;
  // The queue is emptied in one go. A single request other than Show decides for all: Show, then
  // another kind, gives one Quit when idle and one Show when busy.
  while (auto request = state.show_requests.try_receive()) {
    any_request = true;
    if (*request != native::backend::ShowRequest::Show) make_way = true;
  }
  if (any_request) {
    // A newer launcher only takes over when nothing is in progress here.
    actions.push_back(make_way && ui.is_idle() ? WindowAction::Quit : WindowAction::Show);
  }

  if (state.tray) {
    // Taken out as a batch first, so a command arriving while these run waits for the next frame.
    std::vector<TrayCommand> commands;
    while (auto command = state.tray->commands.try_receive()) commands.push_back(std::move(*command));
    for (const TrayCommand& command : commands) handle_command(state, command, actions);
    // Runs after the commands so the menu reflects what they changed in this same frame.
    sync_menu_and_tool_tip(state);
  }

  // Asked last, so this Quit follows any Show or Toggle already in the list, and may be a second
  // Quit.
  if (state.platform.take_quit_request()) {
    log::info(kTarget, "quit asked in the window");
    actions.push_back(WindowAction::Quit);
  }
  return actions;
}

}  // namespace qo::launcher

/*
 * Turns the window's rows into the tray menu's entries, and the picks made there into backend
 * commands or, for a removal, a dialog. A picked id is looked up again in the current rows before
 * anything happens, so an entry that has gone stale since the menu was built falls through without
 * effect. Opening and updating leave through `send_backend_command`, while removal only sets
 * `app.modal`.
 */
#include "ui/state/tray_state.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/log.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;

// Open in the tray's sense: it runs and its update has to wait for it.
bool is_open(const ProductRow& row) { return row.open_state != kNotOpen && row.open_detail; }

}  // namespace

std::optional<TrayAppEntry> next_tray_app(TrayApps& rows) {
  const std::string_view launcher = launcher_product_id();
  while (rows.next < rows.app.products.size()) {
    // The cursor moves on before the row is judged, so a skipped row is not met again and the next
    // call resumes right after the row yielded here.
    const ProductRow& row = rows.app.products[rows.next++];
    if (row.id() == launcher || !row.installed) continue;
    TrayAppEntry entry;
    entry.id = std::string(row.id());
    entry.name = std::string(row.product->name);
    entry.version = *installed_version_label(row);
    // An open app keeps its offer; the menu shows it as waiting.
    const bool offered = update_readiness(rows.app, row) != UpdateReadiness::None && row.latest->release() != nullptr;
    if (offered) entry.update_version = latest_version_text(row);
    entry.busy = row.progress.has_value();
    entry.open = is_open(row);
    return entry;
  }
  return std::nullopt;
}

std::vector<TrayAppEntry> tray_menu_model(const UiApp& app) {
  std::vector<TrayAppEntry> out;
  TrayApps rows{app};
  while (auto entry = next_tray_app(rows)) out.push_back(std::move(*entry));
  return out;
}

void tray_open(UiApp& app, std::string_view id) {
  const ProductRow* row = find_row(app, id);
  if (row == nullptr || !row->installed) return;
  log::info(kTrayStateLogTarget, "tray: open {}", id);
  send_backend_command(app, command::OpenApp{std::string(id)});
}

void tray_update(UiApp& app, std::string_view id) {
  const std::vector<std::string> updatable = collect_updatable_ids(app);
  // Membership in the updatable list decides, not the row's own fields, so the tray starts only
  // what that list holds at this moment.
  if (std::ranges::find(updatable, id) != updatable.end()) {
    log::info(kTrayStateLogTarget, "tray: update {}", id);
    send_backend_command(app, command::InstallOrUpdate{std::string(id)});
    return;
  }
  // Only the log depends on this lookup: an open app's refusal is worth a line, any other id ends
  // here silently.
  const ProductRow* row = find_row(app, id);
  if (row != nullptr && row->installed && is_open(*row)) {
    log::info(kTrayStateLogTarget, "tray: update {} refused: {} is open", id, row->product->name);
  }
}

void tray_update_all(UiApp& app) {
  // The launcher's own update counts as one more: three updatable products and a startable
  // launcher update give 4.
  const std::size_t total = collect_updatable_ids(app).size() + (can_start_launcher_update(app) ? 1U : 0U);
  std::vector<std::string_view> waiting;
  for (const ProductRow& row : app.products) {
    // Such a row passes every test but the open one, so it is installed.
    if (update_readiness(app, row) == UpdateReadiness::WaitsWhileOpen) waiting.push_back(row.product->name);
  }
  if (!waiting.empty()) {
    log::info(kTrayStateLogTarget, "tray: update all skips open apps: {}", fmt::join(waiting, ", "));
  }
  log::info(kTrayStateLogTarget, "tray: update all ({} updates)", total);
  if (total > 0) send_backend_command(app, command::UpdateApps{});
}

void tray_remove(UiApp& app, std::string_view id) {
  const ProductRow* row = find_row(app, id);
  // A row with a job in progress is turned away too, so no confirmation appears over a running
  // operation.
  if (row == nullptr || !row->installed || row->progress) return;
  log::info(kTrayStateLogTarget, "tray: remove {} asked; confirmation shown in the window", id);
  app.modal = modal::Uninstall{std::string(id)};
}

}  // namespace qo::ui

/*
 * Turns the user's requests and the automatic update setting into backend commands.
 * queue_automatic_updates takes its app targets from collect_auto_update_targets, records each in
 * auto_update_queued and sends it through send_backend_command. That set keeps repeated calls from
 * queuing the same version twice, until check_now empties it.
 */
#include "ui/state/command_bridge.h"

#include <fmt/format.h>

#include <variant>

#include "base/log.h"
#include "core/qo_version.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {

namespace command = native::backend::command;

void send_backend_command(UiApp& app, native::backend::BackendCommand cmd) {
  // The pointer leads into cmd, so it must not be used after the move at the end.
  if (const auto* install = std::get_if<command::InstallOrUpdate>(&cmd)) {
    const ProductRow* row = find_row(app, install->product);
    // A product without a row cannot be tested for a block; its install goes on and is logged with
    // "none" for both versions.
    if (row != nullptr && is_build_blocked(*row)) return;
    // Tested first so that the version texts are not built when the level is off.
    if (log::enabled(kAppLogTarget, log::Level::Info)) {
      const std::string installed = row != nullptr ? installed_version_label(*row).value_or("none") : "none";
      const std::string channel = row != nullptr ? latest_version_text(*row).value_or("none") : "none";
      log::info(kAppLogTarget, "ui: install {} asked (installed {}, channel {})", install->product, installed, channel);
    }
  }
  app.backend->send_command(std::move(cmd));
}

void check_now(UiApp& app) {
  app.auto_update_queued.clear();
  app.backend->send_command(command::CheckForUpdates{true});
  app.backend->send_command(command::ScanLocalState{});
  // This is the time the scan was asked for, not the time it finished.
  app.last_scan_at = app.backend->now_unix();
}

std::vector<std::pair<std::string, std::string>> collect_auto_update_targets(const UiApp& app) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ProductRow& row : app.products) {
    if (row.progress || row.download_kept) continue;
    if (row.latest == std::nullopt || row.latest->release() == nullptr || is_build_blocked(row)) continue;
    if (!matches_filter(app, row, Filter::Updates)) continue;
    // The version is part of the key: a product queued for 1.4.0 becomes a target again once 1.5.0
    // is the latest. A release without a version text uses "", so it is queued once per product.
    std::pair<std::string, std::string> target(row.id(), latest_version_text(row).value_or(""));
    if (app.auto_update_queued.contains(target)) continue;
    out.push_back(std::move(target));
  }
  return out;
}

void queue_automatic_updates(UiApp& app) {
  if (!app.local_state_supported || !app.settings.auto_update) return;
  // The page design's apps update through the backend's own pass.
  if (!window_profile().publishable) {
    for (auto& target : collect_auto_update_targets(app)) {
      log::info(kAppLogTarget, "auto-update: queuing update for {} to {}", target.first, target.second);
      // Copied before the next line moves the pair away, since the command still needs the id.
      std::string product = target.first;
      app.auto_update_queued.insert(std::move(target));
      send_backend_command(app, command::InstallOrUpdate{std::move(product)});
    }
  }
  if (app.can_self_update && app.launcher_offer && !app.self_update_progress) {
    // The launcher shares the set with the apps, under its own product id.
    std::pair<std::string, std::string> target(launcher_product_id(), core::version_text(*app.launcher_offer));
    if (app.auto_update_queued.contains(target)) return;
    log::info(kAppLogTarget, "auto-update: queuing launcher self-update to {}", target.second);
    app.auto_update_queued.insert(std::move(target));
    send_backend_command(app, command::UpdateLauncher{});
  }
}

std::vector<std::string> collect_updatable_ids(const UiApp& app) {
  std::vector<std::string> out;
  UpdatableProducts rows{app};
  while (auto id = next_updatable_product(rows)) out.push_back(std::move(*id));
  return out;
}

// Looks at neither the automatic update setting nor the queued set, so an offer that was already
// queued still counts as startable while no progress is reported.
bool can_start_launcher_update(const UiApp& app) {
  return app.launcher_offer.has_value() && app.can_self_update && !app.self_update_progress;
}

}  // namespace qo::ui

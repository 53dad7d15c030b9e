// Every request of the window to the backend: the one sending path (which
// logs installs and drops those of a blocked build), the user's check now,
// the queueing of automatic updates and the products that can be updated
// now. Main thread only; outcomes come back as events.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "native/backend/commands.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// An install of a product whose build is blocked is dropped without a word;
// any other install is logged with the installed and the channel's version.
// Then the command goes to the backend.
void send_backend_command(UiApp& app, native::backend::BackendCommand command);

// Forgets which automatic updates were queued, asks for a check and a scan,
// and records the scan.
void check_now(UiApp& app);

// The (product id, version text) pairs an automatic update would be queued
// for now, in row order: updatable, idle, no kept installer, a known
// release, not blocked, not queued already.
std::vector<std::pair<std::string, std::string>> collect_auto_update_targets(const UiApp& app);

// With local states reported and automatic updates on: the apps' updates
// (classic design only) and the launcher's own, each (product, version)
// once in the life of the state unless a check now forgets them.
void queue_automatic_updates(UiApp& app);

// The products that can be updated now, in row order.
std::vector<std::string> collect_updatable_ids(const UiApp& app);

// The launcher's own update is offered, allowed here, and not running.
bool can_start_launcher_update(const UiApp& app);

}  // namespace qo::ui

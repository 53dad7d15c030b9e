// What the launcher's own update shows and offers, decided without drawing:
// the caption and kind of its progress bar for each progress report, the
// byte counts in that caption, the first control of an idle offer, the
// address its "Download" opens, the package manager's note and the title of
// an update that did not finish. Texts come back translated into the current
// interface language. Main thread only (the offer and the state are the
// window's).
#pragma once

#include <cstdint>
#include <string>

#include "core/install_types.h"
#include "native/backend/events.h"
#include "native/net/job_control.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The caption of the self-update's progress bar for `progress`, translated;
// a download of known size names its bytes done and its total.
std::string self_update_caption(const native::InstallProgress& progress);

// Whether the bar fills by an amount: only a download whose total is known.
bool self_update_determinate(const native::InstallProgress& progress);

// How far a determinate download is, 0 to 1; 0 for every other report.
float self_update_fraction(const native::InstallProgress& progress);

// Whether the update is waiting for other installs, the one state the user
// can end from the strip.
bool self_update_can_cancel(const native::InstallProgress& progress);

// A byte count as the progress caption writes it: "3.0 GB" from 2^30 bytes,
// whole "MB" from 2^20, below that whole "KB" and never less than "1 KB".
std::string launcher_transfer_size(std::uint64_t bytes);

// The address "Download" opens: the offer's asset for this computer's
// platform bytes when one is found, else the offer's release page. The
// caller opens it only through `open_external_url`.
std::string open_launcher_download(const core::Release& offer, const UiApp& app);

// The control an idle offer leads with.
enum class SelfUpdateControl : std::uint8_t { UpdateAndRestart, OpenDownloadPage, Download };

// "Update and restart" whenever this copy can replace itself; else, for a
// copy the package manager owns under a publishable profile, "Open download
// page"; else "Download".
SelfUpdateControl first_self_update_control(const UiApp& app);

// The translated note for a copy the package manager owns, ending with the
// host name of the maker's site.
std::string package_manager_note();

// "Update to {target} failed", with the installer's exit code when the record
// carries one; the target is the version the update was for, else the
// launcher's name. Translated.
std::string self_update_failure_title(const native::backend::event::SelfUpdateFailedEarlier& failure);

}  // namespace qo::ui

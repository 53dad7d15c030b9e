// What the window's dialogs decide without drawing: the id each dialog's
// card is kept under, which feed alert the notice dialog shows, the
// uninstall sentence for how a product is installed, when the Settings
// dialog asks again for the download cache's report, each body's width and
// the running launcher's version as the dialogs show it. Main thread only
// (the state is the window's); the texts come back as their English
// sources, translated when drawn.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/release_feed.h"
#include "native/install/detection.h"
#include "ui/state/hand_over.h"
#include "ui/state/modal.h"

namespace qo::ui {

// The card id of a dialog of `kind` ("notes", "uninstall", "settings",
// "qorvel-about", "launcher-update", "notice") for `payload` (a product id,
// a version, a notice key, or empty): the kind, ":" and the payload. Kinds
// hold no ":", so two different pairs never make one id.
std::string dialog_id(std::string_view kind, std::string_view payload);

// The card id of the open dialog: "notes" and the product id, "uninstall"
// and the product id, "settings", "qorvel-about", "launcher-update" and the
// offered version's text as published.
std::string modal_dialog_id(const Modal& modal);

// A full copy of `notice`.
core::FeedNotice clone_feed_notice(const core::FeedNotice& notice);

// The first notice of `alerts`, in list order, whose key is not in
// `dismissed`; none when every one was acknowledged.
const core::FeedNotice* first_unacknowledged_notice(const std::vector<core::FeedNotice>& alerts,
                                                    const std::set<std::string>& dismissed);

// The uninstall dialog's sentence (English source) for how the product is
// installed: the package manager's for a Debian, RPM or pacman package, the
// Trash for a macOS application, Windows' for a Windows installer, else
// (any other kind, or not installed) the plain removal.
std::string_view uninstall_sentence(const std::optional<native::install::InstalledCopy>& installed);

// Whether the Settings dialog asks the backend for the download cache's
// report at input time `now`: when there is none, or the one kept was
// stored more than 5 seconds before.
inline constexpr double kDownloadCacheReportInterval = 5.0;
bool download_cache_report_due(const DownloadCacheReport* kept, double now);

// The widths of the dialogs' bodies in a window `window_width` wide, never
// below 0: release notes min(560, w − 80); Settings min(w − 80, 560) in the
// newer design, 520 in the classic one; About min(580, w − 80); uninstall
// 420; launcher update min(w − 80, 480); feed notice min(440, w − 80).
float notes_dialog_width(float window_width);
float settings_dialog_width(float window_width, bool newer_design);
float about_dialog_width(float window_width);
inline constexpr float kUninstallDialogWidth = 420;
float launcher_update_dialog_width(float window_width);
float notice_dialog_width(float window_width);

// The running launcher's version as the dialogs show it: the package
// version "0.5.0" with the build version "0.5.3" (trimmed; empty counts as
// none) in its display form, "0.5.0 r3".
std::string running_launcher_version();

}  // namespace qo::ui

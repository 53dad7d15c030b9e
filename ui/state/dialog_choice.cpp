/*
 * Answers what the dialogs need to know before they draw: card ids, texts, widths and whether a
 * report is stale. The card ids are built by dialog_id and the window-dependent widths by
 * less_room. The functions keep no state, so the caller holds the dismissed keys and the last
 * report.
 */
#include "ui/state/dialog_choice.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/qo_version.h"
#include "core/unicode_text.h"

namespace qo::ui {
namespace {

using native::install::CopyKind;

// Taken off the window's width once, as the total for both sides.
constexpr float kDialogSideRoom = 80;

// For a limit of 560, a window of 1000 gives 560 and one of 600 gives 520; one of 50 would give
// -30, which the outer max lifts to 0.
float less_room(float window_width, float limit) {
  return std::max(0.0F, std::min(window_width - kDialogSideRoom, limit));
}

}  // namespace

std::string dialog_id(std::string_view kind, std::string_view payload) {
  std::string id;
  id.reserve(kind.size() + 1 + payload.size());
  id.append(kind).append(":").append(payload);
  return id;
}

std::string modal_dialog_id(const Modal& modal) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, modal::Notes>) {
          return dialog_id("notes", m.product);
        } else if constexpr (std::is_same_v<T, modal::Uninstall>) {
          return dialog_id("uninstall", m.product);
        } else if constexpr (std::is_same_v<T, modal::Settings>) {
          // An empty payload still leaves the separator, so the id is "settings:".
          return dialog_id("settings", "");
        } else if constexpr (std::is_same_v<T, modal::About>) {
          return dialog_id("qorvel-about", "");
        } else {
          // Takes every alternative not named above and reads its offer, so a new kind of modal
          // without one fails to compile here until it gets its own branch.
          return dialog_id("launcher-update", m.offer.tag);
        }
      },
      modal);
}

core::FeedNotice clone_feed_notice(const core::FeedNotice& notice) { return notice; }

// The result points into alerts and is good only while that vector is unchanged; clone_feed_notice
// makes a copy that outlives it.
const core::FeedNotice* first_unacknowledged_notice(const std::vector<core::FeedNotice>& alerts,
                                                    const std::set<std::string>& dismissed) {
  const auto it = std::ranges::find_if(alerts, [&](const core::FeedNotice& n) { return !dismissed.contains(n.key); });
  return it == alerts.end() ? nullptr : &*it;
}

// The views refer to string literals, so they stay valid however long the caller keeps them.
std::string_view uninstall_sentence(const std::optional<native::install::InstalledCopy>& installed) {
  if (installed) {
    switch (installed->kind) {
      case CopyKind::DebianPackage:
      case CopyKind::RpmPackage:
      case CopyKind::PacmanPackage:
        return "Your system's package manager will remove it, and may ask for your password. Your documents and "
               "settings stay.";
      case CopyKind::MacApplication:
        return "The app will be moved to the Trash. Your documents and settings stay.";
      case CopyKind::WindowsInstaller:
        return "Windows will remove it like any installed program. Your documents and settings stay.";
      case CopyKind::Recorded:
      case CopyKind::FlatpakApp:
      case CopyKind::AppImage:
      case CopyKind::SystemBinary:
        // Leaves the switch for the general sentence, the same one a product without an installed
        // copy gets.
        break;
    }
  }
  return "The app will be removed. Your documents and settings stay.";
}

bool download_cache_report_due(const DownloadCacheReport* kept, double now) {
  // The null test must come first, as it guards the read of received_at. The limit itself is not
  // yet due: for a report stored at 10.0, 15.0 gives false and 15.5 gives true.
  return kept == nullptr || now - kept->received_at > kDownloadCacheReportInterval;
}

float notes_dialog_width(float window_width) { return less_room(window_width, 560); }
float settings_dialog_width(float window_width, bool newer_design) {
  // A window of 620 leaves 540, so the newer design gets 540 and the classic one its full 520.
  return less_room(window_width, newer_design ? 560 : 520);
}
float about_dialog_width(float window_width) { return less_room(window_width, 580); }
float launcher_update_dialog_width(float window_width) { return less_room(window_width, 480); }
float notice_dialog_width(float window_width) { return less_room(window_width, 440); }

std::string running_launcher_version() {
  const std::string_view build = core::trim_unicode_white_space(core::LAUNCHER_BUILD_VERSION);
  // A build version of nothing but white space is passed as absent, not as an empty text.
  return core::display_build_version(core::LAUNCHER_VERSION,
                                     build.empty() ? std::nullopt : std::optional<std::string_view>(build));
}

}  // namespace qo::ui

// One installed app as the tray's menu shows it: what the window's state
// hands the tray each frame, the launcher itself excluded.
#pragma once

#include <optional>
#include <string>

namespace qo::ui {

struct TrayAppEntry {
  std::string id;
  std::string name;
  // The installed version as displayed ("Installed", translated, when the
  // record holds none).
  std::string version;
  // The version an update from the tray would install; none when the tray
  // offers no update for the app.
  std::optional<std::string> update_version;
  bool busy = false;  // an operation on the app is in progress
  // The app runs and its update has to wait until it is closed.
  bool open = false;

  // Field by field, texts byte for byte; the tray rebuilds its menu when a
  // list of entries differs from the one it was built from.
  friend bool operator==(const TrayAppEntry&, const TrayAppEntry&) = default;
};

}  // namespace qo::ui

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
  // The version an update would install; set only when the update can be
  // started now.
  std::optional<std::string> update;
  bool busy = false;     // an operation on the app is in progress
  bool running = false;  // the app is known to be open

  // Field by field, texts byte for byte; the tray rebuilds its menu when a
  // list of entries differs from the one it was built from.
  friend bool operator==(const TrayAppEntry&, const TrayAppEntry&) = default;
};

}  // namespace qo::ui

// The window's one open dialog. Assigning another replaces the open one and
// drops its payload; none means no dialog.
#pragma once

#include <string>
#include <variant>

#include "core/install_types.h"

namespace qo::ui {

namespace modal {
struct LauncherUpdate {
  core::Release offer;
  friend bool operator==(const LauncherUpdate&, const LauncherUpdate&) = default;
};
struct Notes {
  std::string product;
  friend bool operator==(const Notes&, const Notes&) = default;
};
struct Uninstall {
  std::string product;
  friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
struct Settings {
  friend bool operator==(const Settings&, const Settings&) = default;
};
struct About {
  friend bool operator==(const About&, const About&) = default;
};
}  // namespace modal

using Modal = std::variant<modal::LauncherUpdate, modal::Notes, modal::Uninstall, modal::Settings, modal::About>;

}  // namespace qo::ui

// The user's preferences: one plain record, `Settings`, whose first field is
// the nested `QoSettings`. The window state holds one value, built from
// `default_settings` and replaced at most once by the stored record. The field
// order is also the order in which the record is stored.
//
// Sets hold each text once and maps one value per key, both in ascending byte
// order; lists keep the order they were built in. Texts are UTF-8. Copies are
// deep and `==` compares every field, element by element.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/install_types.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::ui {

using core::PackageKind;
using feed::RepositoryConfig;

// The enumerations are one byte each; a variant's value is its position.
enum class ViewMode : std::uint8_t { Grid, Table };
enum class Filter : std::uint8_t { All, Installed, Updates, NotInstalled, Hidden };
enum class SortKey : std::uint8_t { Suite, Name, Status, Installed, Latest, Released };
enum class ThemeChoice : std::uint8_t { System, Dark, Light };
enum class CheckEvery : std::uint8_t { Hour, FourHours, Day, Never };
// `Off`, `Daily` and `Weekly` are older values kept as read; the interface
// converts them. The hours of `EveryHours` are `QoSettings::check_hours`.
enum class AutoCheck : std::uint8_t { Never, OnStart, EveryHours, Off, Daily, Weekly };

// The member initialisers are the defaults, except for the computed list
// `repositories`, which stays empty here: build one with `default_qo_settings`.
struct QoSettings {
  AutoCheck automatic_checks = AutoCheck::EveryHours;
  bool check_on_start = true;
  std::uint16_t check_hours = 6;
  std::map<std::string, bool> auto_update_apps;  // product id to consent
  bool keep_installers = false;
  bool reduce_motion = false;
  std::vector<RepositoryConfig> repositories;
  bool navigation_visible = true;
  std::uint16_t navigation_width = 230;  // points
  std::string selected_navigation = "all";
  std::set<std::string> seen_apps;  // "{repository id}:{product id}"
  bool seen_initialized = false;
  bool tray_notice_shown = false;

  friend bool operator==(const QoSettings&, const QoSettings&) = default;
};

// The member initialisers are the defaults, except for the computed fields
// `qorvel.repositories` and `preferred_kinds`: build one with `default_settings`.
struct Settings {
  QoSettings qorvel;
  ViewMode view = ViewMode::Grid;
  Filter filter = Filter::All;
  SortKey sort = SortKey::Suite;
  bool sort_descending = false;
  ThemeChoice theme = ThemeChoice::System;
  std::string language = "auto";  // an interface language code, or "auto"
  bool close_to_tray = true;
  bool show_on_current_desktop = true;  // kept and stored, not offered here
  CheckEvery check_every = CheckEvery::Hour;
  bool auto_update = false;
  bool notify = true;
  bool prereleases = false;
  std::vector<PackageKind> preferred_kinds;
  std::set<std::string> dismissed_notices;
  std::map<std::string, std::string> notified;  // product id to the version last announced
  std::optional<std::int64_t> last_check;       // Unix seconds
  std::set<std::string, std::less<>> hidden;    // product ids; looked up by view

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults. Each call looks at the environment and the file system again;
// nothing is cached.
Settings default_settings();
// The defaults with one repository, the official entry.
QoSettings default_qo_settings();
// [Flatpak] inside a Flatpak sandbox, else [AppImage] when APPIMAGE is set
// (even empty), else empty.
std::vector<PackageKind> default_preferred_kinds();

// True when FLATPAK_ID is set (even empty) or "/.flatpak-info" exists, links
// followed; the install pipeline's own probe.
bool is_flatpak_sandbox();

}  // namespace qo::ui

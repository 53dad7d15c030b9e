// Derived texts the window shows in several places: a byte size, a time of
// day, a release's version as the catalogue shows it, the launcher's own
// version step, the reason for an administrator prompt, the downloadable
// package kinds of a release, and the name of an update schedule in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/net/job_control.h"
#include "ui/state/settings.h"

namespace qo::ui {

// Decimal units with one digit after the point ("1.5 MB"; below 1,000 bytes
// "999 B"); Arabic unit words for a language code that begins with "ar".
std::string format_size(std::uint64_t bytes, std::string_view language_code);

// Binary units: "1.5 GB" from 2^30 bytes, whole "MB" from 2^20, below that
// whole "KB" and never less than "1 KB".
std::string format_transfer_size(std::uint64_t bytes);

// "HH:MM" on a 24-hour clock in the system time zone (UTC when it is not
// known). Outside the years the C library can represent in every zone, the
// time of day in UTC from the seconds alone.
std::string format_time_of_day(std::int64_t unix_seconds);

// The release's name without the leading "{product name} " when it has more
// than that, else the release's version text.
std::string format_release_version(const core::ProfileProduct& product, const core::Release& release);

// "{current} → {new}" for the launcher's own update: the new version as the
// catalogue shows it, in its display form ("0.6.2 r3") when that is just the
// release's version text.
std::string format_version_line(std::string_view current_version, const core::Release& release);

// The translated text of an administrator-approval step.
std::string translate_elevation_reason(native::ApprovalReason reason);

// The downloadable package kinds of one release, one step at a time, in the
// order of `kinds`. Everything referred to must outlive the steps.
struct PackageChoices {
  std::span<const core::PackageKind> kinds;  // the user's preference order
  const core::Release& release;
  std::span<const std::string> product_names;  // matched in asset file names
  std::uint8_t os = 0;                         // the backend's platform bytes
  std::uint8_t arch = 0;
  std::size_t next = 0;  // position in `kinds`
};

// The next kind the release has an asset of for this computer, as its label
// ("Debian package (.deb) · 48 MB", translated) and a copy of its download
// address; none once the kinds are used up.
std::optional<std::pair<std::string, std::string>> next_package_choice(PackageChoices& choices);

// "Never", "OnStart", "EveryHours", "Off", "Daily" or "Weekly".
std::string_view auto_check_name(AutoCheck mode);

}  // namespace qo::ui

// Small readers of outside text: the lenient time stamps of the
// release-information document, the identifiers of an os-release file with
// the package kind of a distribution, and the written form of a log target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_types.h"

namespace qo::core {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
// A day beyond the month's end runs on into the next month.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// Unix seconds of an internet date-time stamp, read leniently: a space or "t"
// for the "T", any fraction (ignored), no zone meaning UTC, a leap second 60.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

struct OsReleaseIds {
  std::string id;                    // ASCII lower case; empty without an ID line
  std::vector<std::string> id_like;  // the words of ID_LIKE, ASCII lower case

  friend bool operator==(const OsReleaseIds&, const OsReleaseIds&) = default;
};

// The ID and ID_LIKE lines of an os-release text; a later line wins.
OsReleaseIds read_os_release_ids(std::string_view text);

// Deb or Rpm for a known distribution identifier (exact, lower case), else none.
std::optional<PackageKind> package_kind_for_distro(std::string_view id);

// The target as the log shows it: the library's module root becomes
// "qolauncher" (kestrum_launcher_native::qo_channel shows as
// qolauncher::native::qo_channel).
std::string display_log_target(std::string_view target);

}  // namespace qo::core

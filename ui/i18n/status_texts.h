// The small texts the catalogue views share: a product's status label with
// its tone, the status label of a product row (job and verification states
// added), the names of the sort keys, the version line of a card, relative
// and calendar dates, and the size of the download cache. Every text is in
// the current interface language; none of these fails, odd input gives a
// plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The colour class of a status label; the drawing code picks the badge
// colours from it.
enum class StatusTone : std::uint8_t {
  UpToDate = 0,        // installed and up to date
  NeedsAttention = 1,  // update available, build blocked, couldn't verify, paused
  Available = 2,       // available to install, updating, downloading
  Installed = 3,       // installed, no comparison possible
  Neutral = 4,         // checking, not available here, coming soon
};

struct StatusLabel {
  std::string text;
  StatusTone tone = StatusTone::Neutral;
  friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
};

// The label of `status`; `local_state_supported` (the backend flag) turns
// "Available" into "Available to install".
StatusLabel status_label(core::ProductStatus status, bool local_state_supported);

// The label of a product row with its `status`: a blocked build, the vault's
// own update, a check that could not be verified, the running job's download
// or a paused download before the plain status label.
StatusLabel product_status_label(const ProductRow& row, core::ProductStatus status, bool local_state_supported);

// The translated name of `key`; a view that lives until the process ends.
std::string_view sort_key_label(SortKey key);

// The card's version line: `describe_installed_version` in the page design;
// in the classic one, the installed and latest versions as the row has them,
// with the release's date where one is known.
std::string version_line(const ProductRow& row, core::ProductStatus status);

// How long before `now` the moment `then` was: "just now" (also for a moment
// in the future), minutes, hours, "yesterday", days, and from 30 days on the
// calendar date of `then`. Unix seconds; the difference saturates.
std::string format_relative_date(std::int64_t then, std::int64_t now);

// The UTC day that holds `unix_seconds` on the proleptic Gregorian calendar,
// as "{month} {day}, {year}" with the short month name translated. Every
// 64-bit value has a date, the year may be far outside four digits.
std::string format_calendar_date(std::int64_t unix_seconds);

// `bytes` in decimal kilo-, mega- or gigabytes with one decimal ("12.3 MB"),
// in Arabic units when `arabic` is set; not looked up in the catalogues.
std::string cache_size_text(std::uint64_t bytes, bool arabic);

}  // namespace qo::ui

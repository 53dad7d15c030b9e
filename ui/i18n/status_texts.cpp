/*
 * Turns product states, version data, timestamps and byte counts into short display texts.
 * `product_status_label` puts the states of a running job, a paused download or a failed check
 * ahead of the plain `status_label`. Whether the active profile is publishable decides which of
 * these apply, and also which form `version_line` takes. Relative dates hand anything old enough
 * to `format_calendar_date`, which works out the date by integer arithmetic, in UTC. Apart from
 * the byte sizes, texts are translated at the moment of the call, so they follow a change of
 * language only when built again.
 */
#include "ui/i18n/status_texts.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "base/saturating.h"
#include "core/qo_version.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

using core::ProductStatus;

// All lengths are in seconds, matching the Unix times they are compared with.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kTwoDays = 2 * kDay;
constexpr std::int64_t kThirtyDays = 30 * kDay;

constexpr std::uint64_t kKilo = 1'000;
constexpr std::uint64_t kMega = 1'000'000;
constexpr std::uint64_t kGiga = 1'000'000'000;

StatusLabel label(std::string_view text, StatusTone tone) { return {std::string(text), tone}; }

// Installed, compared or not: the states in which a job updates rather than
// downloads.
bool is_installed_status(ProductStatus status) {
  return status == ProductStatus::UpToDate || status == ProductStatus::UpdateAvailable ||
         status == ProductStatus::Installed;
}

// Each name a literal lookup, so the catalogues' check sees all twelve.
std::string_view month_name(unsigned month) {
  const Language& language = current_language();
  switch (month) {
    case 1:
      return translate_in_context(language, "month", "Jan");
    case 2:
      return translate_in_context(language, "month", "Feb");
    case 3:
      return translate_in_context(language, "month", "Mar");
    case 4:
      return translate_in_context(language, "month", "Apr");
    case 5:
      return translate_in_context(language, "month", "May");
    case 6:
      return translate_in_context(language, "month", "Jun");
    case 7:
      return translate_in_context(language, "month", "Jul");
    case 8:
      return translate_in_context(language, "month", "Aug");
    case 9:
      return translate_in_context(language, "month", "Sep");
    case 10:
      return translate_in_context(language, "month", "Oct");
    case 11:
      return translate_in_context(language, "month", "Nov");
    case 12:
      return translate_in_context(language, "month", "Dec");
    default:
      // `civil_from_days` yields only 1 to 12, so calendar dates do not reach this.
      return "?";
  }
}

// Rounds towards negative infinity, so the second before the epoch is in
// the day before it.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero, so -1 / 86,400 is 0; the remainder is not zero and the
  // signs differ, which makes the result -1. An exact -86,400 / 86,400 is already -1 and stays.
  // `b` must not be zero.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days since 1970-01-01 to a proleptic Gregorian date, counted in 400-year
// eras of 146,097 days from 0000-03-01. |days| is at most 2^63 / 86,400, so
// nothing below comes near the 64-bit limits.
constexpr CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. For 1970-01-01 itself `z` is 719,468, which gives
  // era 4 and day 135,080 of that era.
  const std::int64_t z = days + 719'468;
  // Flooring keeps `doe` from going negative for dates before the first era, and the steps after
  // it rely on that.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;                                         // [0, 146096]
  // Takes out the leap days so that a division by 365 gives the year. Day 135,080 becomes (135,080
  // - 92 + 3) / 365 = 369. The last term matters on the era's final day only: without it, day
  // 146,096 would give year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  // Years start in March here, so a leap day is the last day of its year and shifts no month. The
  // example gives 135,080 - 134,774 = 306.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                   // [0, 365]
  // Five months from March on have 153 days together (31, 30, 31, 30, 31), and the pattern
  // repeats, so a linear formula finds the month. Day 306 gives 1,532 / 153 = 10.
  const std::int64_t mp = (5 * doy + 2) / 153;                                        // [0, 11], March first
  // (153 * mp + 2) / 5 is the number of days before month `mp`: 31 for month 1 and 306 for month
  // 10. The example therefore lands on day 1.
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // 0 to 9 are March to December, 10 and 11 are January and February.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year but belong to the next calendar year: 369 +
  // 1,600 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

StatusLabel status_label(ProductStatus status, bool local_state_supported) {
  switch (status) {
    case ProductStatus::Checking:
      return label(translate("Checking…"), StatusTone::Neutral);
    case ProductStatus::Available:
      // The only status whose text depends on the flag.
      return local_state_supported ? label(translate("Available to install"), StatusTone::Available)
                                   : label(translate("Available"), StatusTone::Available);
    case ProductStatus::UpToDate:
      return label(translate("Installed · up to date"), StatusTone::UpToDate);
    case ProductStatus::UpdateAvailable:
      return label(translate("Update available"), StatusTone::NeedsAttention);
    case ProductStatus::Installed:
      return label(translate("Installed"), StatusTone::Installed);
    case ProductStatus::NotAvailableHere:
      return label(translate("Not available here"), StatusTone::Neutral);
    case ProductStatus::ComingSoon:
      return label(translate("Coming soon"), StatusTone::Neutral);
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status is left out.
  return label(translate("Checking…"), StatusTone::Neutral);
}

StatusLabel product_status_label(const ProductRow& row, ProductStatus status, bool local_state_supported) {
  const bool publishable = window_profile().publishable;
  // The order of the tests is the priority: a blocked build hides everything below it, even a
  // running download. A profile that is not publishable skips this test and the next.
  if (publishable && is_build_blocked(row)) return label(translate("Build blocked"), StatusTone::NeedsAttention);
  if (publishable && can_update_while_open(row)) {
    return label(translate("Update available — open Qorvel Vault to update"), StatusTone::NeedsAttention);
  }
  const bool paused = row.kept_download.has_value();
  // In a publishable profile a row with neither a job nor a kept download is settled here; with
  // either one it goes on to the job labels below.
  if (publishable && !row.progress && !paused) {
    // A failed check is reported only for a product that is not installed, and not when the
    // channel has answered that the product is blocked. An installed one keeps its plain status
    // label.
    const bool unverified = !is_installed_status(status) && row.latest && row.latest->failed() &&
                            (!row.channel_answer || !row.channel_answer->blocked);
    if (unverified) return label(translate("Couldn't verify"), StatusTone::NeedsAttention);
    return status_label(status, local_state_supported);
  }
  if (row.progress && std::holds_alternative<native::Downloading>(*row.progress)) {
    return is_installed_status(status) ? label(translate("Updating…"), StatusTone::Available)
                                       : label(translate("Downloading…"), StatusTone::Available);
  }
  if (row.progress && std::holds_alternative<native::Reconnecting>(*row.progress)) {
    return label(translate("Reconnecting…"), StatusTone::NeedsAttention);
  }
  // A running job outranks a kept download, so a download that has been resumed reads as
  // downloading, not as paused. A job in some other phase falls through to the plain status.
  if (!row.progress && paused) {
    return is_installed_status(status) ? label(translate("Update paused"), StatusTone::NeedsAttention)
                                       : label(translate("Download paused"), StatusTone::NeedsAttention);
  }
  return status_label(status, local_state_supported);
}

std::string_view sort_key_label(SortKey key) {
  switch (key) {
    case SortKey::Suite:
      return translate("Suite order");
    case SortKey::Name:
      return translate("Name");
    case SortKey::Status:
      return translate("Status");
    case SortKey::Installed:
      return translate("Installed version");
    case SortKey::Latest:
      return translate("Latest version");
    case SortKey::Released:
      return translate("Newest release");
  }
  return translate("Suite order");
}

std::string version_line(const ProductRow& row, ProductStatus status) {
  if (window_profile().publishable) return describe_installed_version(row);

  // An installation can be on record without a known version, so `recorded` and `installed` are
  // kept apart; the lines that show only "Installed" depend on the difference.
  const bool recorded = row.installed.has_value();
  std::optional<std::string> installed;
  if (recorded && row.installed->version) installed = core::display_version(core::to_string(*row.installed->version));
  const std::optional<std::string> latest = latest_version_text(row);
  const core::Release* release = row.latest ? row.latest->release() : nullptr;
  std::string date;
  // The separator is part of the date text, so appending an empty `date` leaves no stray dot
  // behind.
  if (release != nullptr && release->published_at) date = " · " + format_calendar_date(*release->published_at);

  if (installed) {
    // Tested before the missing latest version, because this text needs only the installed one.
    if (status == ProductStatus::UpToDate) {
      return fill_placeholders(translate("Version {version}"), {{"version", *installed}}) + date;
    }
    if (!latest) return fill_placeholders(translate("Version {version} installed"), {{"version", *installed}});
    if (status == ProductStatus::UpdateAvailable) {
      return fill_placeholders(translate("{version} installed → {latest} released"),
                               {{"version", *installed}, {"latest", *latest}}) +
             date;
    }
    // Both versions are known but the status claims neither equality nor an update, so they are
    // shown side by side, without the date.
    return fill_placeholders(translate("{installed} installed · latest {latest}"),
                             {{"installed", *installed}, {"latest", *latest}});
  }
  if (latest) {
    if (recorded) return fill_placeholders(translate("Installed · latest {latest}"), {{"latest", *latest}});
    return fill_placeholders(translate("Version {latest}"), {{"latest", *latest}}) + date;
  }
  if (recorded) return std::string(translate("Installed"));
  if (status == ProductStatus::ComingSoon) return std::string(translate("No release published yet"));
  // A single space, not an empty string: a caller testing for emptiness will see text here.
  return " ";
}

std::string format_relative_date(std::int64_t then, std::int64_t now) {
  // Saturation keeps extreme inputs from overflowing. A moment in the future gives a negative
  // difference, which the first test below catches, so the later casts to unsigned see only
  // positive values.
  const std::int64_t d = sat_sub(now, then);
  const Language& language = current_language();
  if (d < kMinute) return std::string(translate("just now"));
  if (d < kHour) {
    // Whole units, rounded down: 3,599 seconds are 59 minutes, and 5,400 seconds are 1 hour in the
    // next step.
    return format_plural(language, static_cast<std::uint64_t>(d / kMinute), "{n} min ago", "{n} min ago");
  }
  if (d < kDay) return format_plural(language, static_cast<std::uint64_t>(d / kHour), "{n} h ago", "{n} h ago");
  // Means 24 to 48 hours ago, not the previous calendar day.
  if (d < kTwoDays) return std::string(translate("yesterday"));
  if (d < kThirtyDays) {
    // The count runs from 2 to 29 here. The singular form is passed all the same, as
    // `format_plural` takes both English forms.
    return format_plural(language, static_cast<std::uint64_t>(d / kDay), "{n} day ago", "{n} days ago");
  }
  return format_calendar_date(then);
}

std::string format_calendar_date(std::int64_t unix_seconds) {
  // Second -1 floors to day -1, which is Dec 31, 1969; plain division would have put it on Jan 1,
  // 1970.
  const CivilDate date = civil_from_days(floor_div(unix_seconds, kDay));
  // Day and year are filled in by name, so a translation can put the three parts in its own order.
  return fill_placeholders(translate("{month} {day}, {year}"), {{"month", month_name(date.month)},
                                                                {"day", fmt::format("{}", date.day)},
                                                                {"year", fmt::format("{}", date.year)}});
}

std::string cache_size_text(std::uint64_t bytes, bool arabic) {
  // A double is exact up to 2^53 bytes; the rounding beyond that is far too small to show in one
  // decimal of a gigabyte.
  const auto value = static_cast<double>(bytes);
  // The unit is chosen from the exact byte count, before any rounding. 0 gives "0.0 KB" and
  // 1,500,000 gives "1.5 MB".
  if (bytes < kMega) return fmt::format("{:.1f} {}", value / static_cast<double>(kKilo), arabic ? "ك.ب" : "KB");
  if (bytes < kGiga) return fmt::format("{:.1f} {}", value / static_cast<double>(kMega), arabic ? "م.ب" : "MB");
  return fmt::format("{:.1f} {}", value / static_cast<double>(kGiga), arabic ? "غ.ب" : "GB");
}

}  // namespace qo::ui

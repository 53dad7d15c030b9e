/*
 * Builds short display texts from byte counts, times, releases and enum values, passing labels and
 * explanations through translate. The functions are mostly independent; format_version_line builds
 * on format_release_version, and next_package_choice on format_transfer_size and the label lookup.
 * State outlives a call in two places: the time-zone record inside follow_time_zone, guarded by
 * its own mutex, and the position in the caller's PackageChoices, which moves forward with each
 * step.
 */
#include "ui/i18n/formatting.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "core/qo_version.h"
#include "core/status.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

// The instants whose local date has a year from -9999 to 9999 in every time
// zone; beyond them a zone's year might not fit the C library's fields.
constexpr std::int64_t kEarliestLocalTime = -377'705'023'201;
// This is 26 hours before year 10000 begins in UTC (253'402'300'800), a margin wider than a zone's
// offset, so the local date stays within 9999.
constexpr std::int64_t kLatestLocalTime = 253'402'207'200;
constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr double kKibi = 1024.0;
constexpr std::uint64_t kMebi = std::uint64_t{1} << 20;
constexpr std::uint64_t kGibi = std::uint64_t{1} << 30;

std::string utc_time_of_day(std::int64_t unix_seconds) {
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: -1 becomes 86,399, which prints as 23:59.
  const std::int64_t day = ((unix_seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  return fmt::format("{:02}:{:02}", day / 3'600, (day / 60) % 60);
}

// tzset reads the zone again, its file included, on every call; localtime_r
// need not. The zone can change only when TZ does, or, with TZ unset, when
// the system's zone file is replaced: that is read again at most once a
// minute.
void follow_time_zone() {
  constexpr std::chrono::seconds kSystemZoneRead{60};
  struct Seen {
    std::mutex mutex;
    bool read = false;
    bool tz_set = false;
    std::string tz;
    std::chrono::steady_clock::time_point at;
  };
  static Seen& seen = *new Seen();  // never destroyed: frames may run at exit
  // Held through tzset and the update below, so threads formatting times together neither race on
  // the record nor repeat the read.
  const std::lock_guard lock(seen.mutex);
  const char* tz = std::getenv("TZ");
  // A steady clock keeps the one-minute wait correct when the system time is changed.
  const auto now = std::chrono::steady_clock::now();
  // False on the first call, which forces a read. The null test comes before the comparison
  // because a std::string can't be compared with a null pointer.
  const bool same_tz = seen.read && (tz != nullptr) == seen.tz_set && (tz == nullptr || seen.tz == tz);
  if (same_tz && (tz != nullptr || now - seen.at < kSystemZoneRead)) return;
  ::tzset();
  seen.read = true;
  seen.tz_set = tz != nullptr;
  // When TZ is unset the old text stays behind; that does no harm, as tz_set is compared before
  // it.
  if (tz != nullptr) seen.tz = tz;
  seen.at = now;
}

std::string_view package_choice_label(core::PackageKind kind) {
  switch (kind) {
    case core::PackageKind::Msi:
      return translate("Installer (.msi)");
    case core::PackageKind::PortableZip:
      return translate("Portable (.zip)");
    case core::PackageKind::Dmg:
      return translate("Disk image (.dmg)");
    case core::PackageKind::AppImage:
      return translate("AppImage");
    case core::PackageKind::Deb:
      return translate("Debian package (.deb)");
    case core::PackageKind::Rpm:
      return translate("RPM package (.rpm)");
    case core::PackageKind::Flatpak:
      return translate("Flatpak bundle");
    case core::PackageKind::TarGz:
      return translate("Tarball (.tar.gz)");
  }
  // Reached only by a value that none of the cases names; the label is then empty.
  return {};
}

}  // namespace

std::string format_size(std::uint64_t bytes, std::string_view language_code) {
  const bool arabic = is_arabic_language_code(language_code);
  double value = 0;
  std::string_view unit;
  // The unit is chosen from the exact count, before rounding: 1,500,000 bytes give "1.5 MB", while
  // 999,999 bytes are still in KB and print as "1000.0 KB".
  if (bytes > 999'999'999) {
    value = static_cast<double>(bytes) / 1e9;
    unit = arabic ? "ج.ب" : "GB";
  } else if (bytes > 999'999) {
    value = static_cast<double>(bytes) / 1e6;
    unit = arabic ? "م.ب" : "MB";
  } else if (bytes > 999) {
    value = static_cast<double>(bytes) / 1e3;
    unit = arabic ? "ك.ب" : "KB";
  } else {
    return fmt::format("{} {}", bytes, arabic ? "بايت" : "B");
  }
  return fmt::format("{:.1f} {}", value, unit);
}

std::string format_transfer_size(std::uint64_t bytes) {
  if (bytes >= kGibi) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGibi));
  // The floor of 1.0 applies before rounding, so 0 bytes and 300 bytes both show as "1 KB".
  if (bytes < kMebi) return fmt::format("{:.0f} KB", std::max(static_cast<double>(bytes) / kKibi, 1.0));
  return fmt::format("{:.0f} MB", static_cast<double>(bytes) / static_cast<double>(kMebi));
}

std::string format_time_of_day(std::int64_t unix_seconds) {
  // Checked before the cast below, since a time_t narrower than 64 bits could not hold every value
  // in the range.
  if (unix_seconds < kEarliestLocalTime || unix_seconds > kLatestLocalTime ||
      !std::in_range<std::time_t>(unix_seconds)) {
    return utc_time_of_day(unix_seconds);
  }
  // Must come before localtime_r, which may otherwise go on using a zone read earlier.
  follow_time_zone();
  const auto instant = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&instant, &local) == nullptr) return utc_time_of_day(unix_seconds);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

std::string format_release_version(const core::ProfileProduct& product, const core::Release& release) {
  const std::string prefix = fmt::format("{} ", product.name);
  // The strict size test keeps the result from being empty. For a product "App", the name "App
  // 1.2" gives "1.2", while a name of just "App " falls back to the version text.
  if (release.name.size() > prefix.size() && release.name.starts_with(prefix))
    return release.name.substr(prefix.size());
  return core::version_text(release);
}

std::string format_version_line(std::string_view current_version, const core::Release& release) {
  // The profile may have no launcher product. The plain version text is then used, which equals
  // itself below and so takes the display form.
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  const std::string plain = core::version_text(release);
  const std::string shown = launcher != nullptr ? format_release_version(*launcher, release) : plain;
  // Only the bare version text is put in display form; a version taken from the release's name is
  // shown as it stands.
  return fmt::format("{} → {}", current_version, shown == plain ? core::display_version(shown) : shown);
}

// Returns an owned copy of the translated text. The switch has no default, and a value outside its
// cases gives an empty string.
std::string translate_elevation_reason(native::ApprovalReason reason) {
  switch (reason) {
    case native::ApprovalReason::AllUsersInstall:
      return std::string(translate(
          "This app installs for all users of this computer, so Windows asks for administrator approval. Approve "
          "the prompt, or press Cancel."));
    case native::ApprovalReason::RemoveAllUsersCopy:
      return std::string(translate(
          "An older copy of this app is installed for all users. Windows asks for administrator approval to remove "
          "it; the new version then installs for you only, without approval."));
    case native::ApprovalReason::PerUserFailed:
      return std::string(translate(
          "Installing for you only did not work, so Windows asks for administrator approval to install for all "
          "users. Approve the prompt, or press Cancel."));
    case native::ApprovalReason::Uninstall:
      return std::string(translate(
          "This app is installed for all users, so Windows asks for administrator approval to remove it. Approve "
          "the prompt, or press Cancel."));
    case native::ApprovalReason::ServerPolicy:
      return std::string(translate(
          "Windows Server changes installed apps only with administrator approval, so Windows asks for it. Approve "
          "the prompt, or press Cancel."));
  }
  return {};
}

std::optional<std::pair<std::string, std::string>> next_package_choice(PackageChoices& choices) {
  while (choices.next < choices.kinds.size()) {
    // The position moves on before the lookup, so a kind without an asset isn't tried again and
    // the next call resumes after the kind returned here. The one-element array restricts the
    // selection to this kind, so the label always matches the asset found.
    const std::array kind{choices.kinds[choices.next++]};
    // The platform bytes are cast unchecked, so they must carry the same numbering as core::HostOs
    // and core::HostArch.
    const std::optional<core::SelectedAsset> selected =
        core::select_release_asset(choices.release, choices.product_names, static_cast<core::HostOs>(choices.os),
                                   static_cast<core::HostArch>(choices.arch), kind);
    if (!selected) continue;
    const core::Asset& found = *selected->asset;
    return std::pair{fmt::format("{} · {}", package_choice_label(kind[0]), format_transfer_size(found.size)), found.url};
  }
  return std::nullopt;
}

// These names bypass translate, so the log reads the same whatever language the window uses.
std::string_view auto_check_name(AutoCheck mode) {
  switch (mode) {
    case AutoCheck::Never:
      return "Never";
    case AutoCheck::OnStart:
      return "OnStart";
    case AutoCheck::EveryHours:
      return "EveryHours";
    case AutoCheck::Off:
      return "Off";
    case AutoCheck::Daily:
      return "Daily";
    case AutoCheck::Weekly:
      return "Weekly";
  }
  // Stands for a value outside the cases above, so that the log still shows something.
  return "?";
}

}  // namespace qo::ui

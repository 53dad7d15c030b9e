/*
 * Turns window state into the finished texts and width decisions of the status bar. The check line
 * follows one of two designs, picked by the window profile, and the classic one also scans the
 * product rows to name where their releases came from. The request-limit note comes as a long and
 * a short text; status_line_room takes the widths of both, picks one and gives the check line the
 * rest.
 */
#include "ui/state/status_bar_texts.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/saturating.h"
#include "core/status.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

// The release-source byte of a row: the maker's own release service; any
// other value but "none" is the code host.
constexpr std::uint8_t kMakerReleaseService = 0;
constexpr std::uint8_t kNoReleaseSource = 2;
constexpr std::uint8_t kUnknownOs = 255;

// Not translated: these name services, not ideas.
constexpr std::string_view kMakerServiceName = "Qorvel API";
constexpr std::string_view kCodeHostName = "GitHub";

constexpr float kLinkGap = 12;
constexpr float kLongNoteShare = 0.7F;
constexpr float kLeastCheckShare = 0.3F;
constexpr float kLabelsGap = 16;

std::string classic_check_text(const UiApp& app, std::int64_t last_check, std::int64_t now) {
  bool maker = false;
  bool code_host = false;
  // Rows can only switch a flag on, so one answered row per source is enough and their order does
  // not matter.
  for (const ProductRow& row : app.products) {
    // Only rows that got a release answer tell where it came from.
    if (!row.latest || row.latest->failed() || row.release_detail == kNoReleaseSource) continue;
    (row.release_detail == kMakerReleaseService ? maker : code_host) = true;
  }
  const std::string ago = format_relative_date(last_check, now);
  if (!maker && !code_host) return fill_placeholders(translate("Checked {ago}"), {{"ago", ago}});
  const std::string sources =
      maker && code_host
          ? fill_placeholders(translate("{a} and {b}"), {{"a", kMakerServiceName}, {"b", kCodeHostName}})
          : std::string(maker ? kMakerServiceName : kCodeHostName);
  return fill_placeholders(translate("Checked {ago} · using {sources}"), {{"ago", ago}, {"sources", sources}});
}

std::string_view os_name(std::uint8_t os) {
  switch (static_cast<core::HostOs>(os)) {
    case core::HostOs::Windows:
      return "Windows";
    case core::HostOs::MacOs:
      return "macOS";
    case core::HostOs::Linux:
      return "Linux";
    case core::HostOs::FreeBsd:
      return "FreeBSD";
  }
  // A byte that matches no case ends here with an empty view, which platform_text reads as an
  // unknown system.
  return {};
}

std::string_view arch_name(std::uint8_t arch) {
  switch (static_cast<core::HostArch>(arch)) {
    case core::HostArch::X64:
      return "x64";
    case core::HostArch::X86:
      return "x86";
    case core::HostArch::Arm64:
      return "ARM64";
    case core::HostArch::RiscV64:
      return "RISC-V";
  }
  return {};
}

}  // namespace

std::string status_check_text(const UiApp& app, std::int64_t now) {
  const std::optional<std::int64_t>& last_check = app.settings.last_check;
  if (window_profile().publishable) {
    // A running check is tested before last_check in both designs, so an old time is not shown
    // while a new answer is on its way.
    if (app.check_running) return std::string(translate("Checking…"));
    if (last_check) return fill_placeholders(translate("Last check {time}"), {{"time", format_time_of_day(*last_check)}});
    return std::string(translate("Not checked yet"));
  }
  if (app.check_running) return std::string(translate("Checking for updates…"));
  if (!last_check) return std::string(translate("Not checked yet"));
  return classic_check_text(app, *last_check, now);
}

std::optional<std::pair<std::string, std::string>> request_limit_note(const UiApp& app, std::int64_t now) {
  const std::optional<std::int64_t>& reset = app.last_check_summary;
  if (!reset || *reset <= now) return std::nullopt;
  // Seconds are cut down to whole minutes and then raised to at least 1: 3599 left gives 59, 90
  // gives 1, and 20 gives 1 instead of 0.
  const std::int64_t minutes = std::max<std::int64_t>(sat_sub(*reset, now) / 60, 1);
  const std::string min = fmt::format("{}", minutes);
  std::string long_form = "· ";
  long_form += fill_placeholders(translate("GitHub's hourly limit was reached; full details return in {min} min"),
                                 {{"min", min}});
  std::string short_form = "· ";
  short_form += fill_placeholders(translate("GitHub limit hit; back in {min} min"), {{"min", min}});
  return std::pair{std::move(long_form), std::move(short_form)};
}

std::string platform_text(std::uint8_t os, std::uint8_t arch) {
  const std::string_view system = os == kUnknownOs ? std::string_view{} : os_name(os);
  if (system.empty()) return std::string(translate("No downloads for this system"));
  std::string platform(system);
  const std::string_view processor = arch_name(arch);
  // The space is added together with the processor, so Linux with x64 reads "Linux x64" and an
  // unknown processor leaves no trailing space.
  if (static_cast<core::HostOs>(os) != core::HostOs::MacOs && !processor.empty()) {
    platform.push_back(' ');
    platform.append(processor);
  }
  return fill_placeholders(translate("Installing for {platform}"), {{"platform", platform}});
}

std::vector<StatusLink> status_links(const core::BrandProfile& profile) {
  std::vector<StatusLink> links;
  if (profile.discord_url) links.push_back({std::string(translate("Discord")), std::string(*profile.discord_url)});
  if (profile.github_url) links.push_back({std::string(translate("GitHub")), std::string(*profile.github_url)});
  // Added without a test, unlike the two above, so the list holds one to three links.
  links.push_back({std::string(translate("Website")), std::string(profile.site_url)});
  return links;
}

bool status_bar_has_room(float available, float links_width, float platform_width, float icons_width, float spacing) {
  // With 1000 available, icons 60, links 150, platform 200 and spacing 8, this leaves 1000 - 60 -
  // 12 - 150 - 16 - 24 - 200 = 538, which is enough; at 760 it leaves 298, too little.
  const float left = available - icons_width - kLinkGap - links_width - kLabelsGap - 3 * spacing - platform_width;
  return left >= kStatusBarLeastRoom;
}

StatusLineRoom status_line_room(std::optional<std::pair<float, float>> note_widths, float available) {
  StatusLineRoom room;
  float note = 0;
  if (note_widths) {
    room.long_note = note_widths->first <= kLongNoteShare * available;
    note = room.long_note ? note_widths->first : note_widths->second;
  }
  // On a line of 1000, a long form of 650 is kept and leaves 350. A long form of 750 gives way to
  // the short one; if that takes 500, the check text gets 500. A short form of 800 would leave
  // 200, so the floor of 300 applies.
  room.check_room = std::max(available - note, kLeastCheckShare * available);
  return room;
}

}  // namespace qo::ui

// What the status bar at the bottom of the window says, decided without the
// toolkit: the check line of either design, the note shown while the code
// host's hourly request limit is hit, the platform that downloads are for,
// the community and site links, and whether the row has room to name the
// platform too. Texts come back translated into the current interface
// language; product data and brand names stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/brand_profile.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// Rows closer than this to the right-hand pieces lose the platform text.
inline constexpr float kStatusBarLeastRoom = 300;

// One link of the status bar: its translated label and the address it opens.
struct StatusLink {
  std::string label;
  std::string address;
  friend bool operator==(const StatusLink&, const StatusLink&) = default;
};

// The newer design (the active profile's publishable flag): "Checking…"
// while a check runs, else "Last check {time}" at the local hours and
// minutes of the last finished check, else "Not checked yet". The classic
// design: "Checking for updates…", "Not checked yet", else how long ago the
// last check was against `now` and the sources the answered rows came from.
std::string status_check_text(const UiApp& app, std::int64_t now);

// While the request-limit reset of the last check lies after `now`: the long
// and the short note, each led by "· ", with the whole minutes left (at least
// 1). None when there is no reset or it has passed.
std::optional<std::pair<std::string, std::string>> request_limit_note(const UiApp& app, std::int64_t now);

// "Installing for {platform}" for the backend's platform bytes (`HostOs`,
// `HostArch`); macOS is named without its processor, an unknown processor
// leaves the system's name alone; an unknown system has no downloads.
std::string platform_text(std::uint8_t os, std::uint8_t arch);

// "Discord" and "GitHub" when the profile has their addresses, then
// "Website" with its site, in that order.
std::vector<StatusLink> status_links(const core::BrandProfile& profile);

// Whether the row still has at least `kStatusBarLeastRoom` for the check
// line once the platform text, the social icons, the links and their gaps
// (12 and 16 and three item spacings) are placed. All widths in points.
bool status_bar_has_room(float available, float links_width, float platform_width, float icons_width, float spacing);

// How the check line shares its width with the request-limit note.
struct StatusLineRoom {
  bool long_note = false;  // the long form is shown; else the short one, the long as its hover text
  float check_room = 0;    // the most the check text may take
};

// For a line `available` wide and the widths of the note's long and short
// forms (each with the gap after it), or none without a note: the long form
// while it takes at most 0.7 of the line, else the short one; the check
// text gets the rest, but never less than 0.3 of the line.
StatusLineRoom status_line_room(std::optional<std::pair<float, float>> note_widths, float available);

}  // namespace qo::ui

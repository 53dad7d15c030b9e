// The window's heartbeat, run once per frame before anything is drawn (and
// by each pass of the tray-only loop): the interface language, the backend's
// copy of the repositories and job preferences, the first frame's start-up
// work, local-state scans and timed update checks, the backend's events,
// desktop notifications about new updates, automatic updates, a pending
// quit, and the next frame within a minute. Also the frame's raw input as
// reduced motion wants it. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ui/state/frame_context.h"
#include "ui/state/platform_services.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// Scans: on regained focus 30 s after the last one, else every 300 s.
inline constexpr std::int64_t kFocusScanAfter = 29;  // more than this many seconds
inline constexpr std::int64_t kScanEvery = 300;
// Timed checks of the classic design.
inline constexpr std::int64_t kClassicCheckEvery = 300;
inline constexpr std::uint16_t kMostCheckHours = 168;
// The open apps are asked for at most once per 3 s.
inline constexpr std::int64_t kOpenAppsPollAfter = 2;  // more than this many seconds
inline constexpr double kOpenAppsRepaintSeconds = 3;
inline constexpr double kLongestFrameGap = 60;

// The seconds between timed update checks, or none for no timed checks.
std::optional<std::int64_t> timed_check_interval(bool publishable, const Settings& settings);

void update_ui_state(UiApp& app, FrameContext& context, PlatformServices& platform);

// The frame's raw input, as far as the state looks at it: mouse-wheel
// movements in points, lines or pages, and everything else by the shell's
// own tag.
enum class WheelUnit : std::uint8_t { Points, Lines, Pages };
inline constexpr std::uint8_t kWheelMoving = 1;
struct WheelEvent {
  double dx = 0;
  double dy = 0;
  WheelUnit unit = WheelUnit::Points;
  std::uint8_t phase = kWheelMoving;
  std::uint16_t modifiers = 0;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};
struct OtherInputEvent {
  std::uint32_t tag = 0;
  friend bool operator==(const OtherInputEvent&, const OtherInputEvent&) = default;
};
using RawInputEvent = std::variant<WheelEvent, OtherInputEvent>;
struct RawInput {
  std::vector<RawInputEvent> events;
  std::optional<ScreenRect> screen_rect;
};

// While reduced motion is in force, each moving wheel event becomes
// ⌈(|dx| + |dy|) / 4⌉ (at most 4096) equal small steps in points.
void adjust_raw_input(const UiApp& app, const FrameContext& context, RawInput& raw);

}  // namespace qo::ui

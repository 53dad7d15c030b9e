// The desktop's wish for reduced motion: a process-wide flag kept up to date
// by one background reader, started once, which follows every change of the
// desktop's settings and stops for good at its first failure.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

#include "apps/kestrum-launcher/system_theme.h"

namespace qo::launcher {

inline constexpr std::string_view kMotionLogTarget = "QorvelLauncher::motion";

// False until the reader's first read; keeps its last value once the reader ends.
extern std::atomic<bool> REDUCED_MOTION;

// Starts the reader the first time it runs; every later run passes straight
// through, and a caller that comes while another is starting it waits.
class ReducedMotionReader {
 public:
  void run();

 private:
  std::once_flag started_;
};

extern ReducedMotionReader REDUCED_MOTION_READER;

// The three sources in order (the appearance's "reduced-motion", GNOME's
// "enable-animations", KDE's "AnimationDurationFactor"); the first that asks
// for reduced motion gives true and the later ones are not read.
bool read_reduced_motion(PortalSettings& portal);

// Whether the KDE animation factor, as a text, asks for no animation: blanks
// at both ends dropped, a number equal to 0.
bool animation_factor_text_is_zero(std::string_view text);

// The reader thread's body: reads the sources, then again after every
// "SettingChanged" of any setting; returns when the signals end, or at once
// with a debug record when the bus or the subscription fails.
void watch_reduced_motion();

// The once-guard's body: starts `watch_reduced_motion` on a detached thread.
void start_reduced_motion_thread();

// Runs the once-guard, then answers the current `REDUCED_MOTION`.
bool prefers_reduced_motion();

}  // namespace qo::launcher

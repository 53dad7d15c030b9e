// The real window shell on SDL's offscreen driver for the window benchmarks:
// one window that draws the benchmark's rows (or nothing) until it has
// settled, its resident memory then, and the frames it runs in 2 s of
// idleness.
#pragma once

#include <functional>
#include <string>

#include "apps/kestrum-launcher/drawing_context.h"
#include "ui/widgets/ui.h"

namespace qo::bench {

struct ShellRun {
  std::string name;  // the window's title and application name
  float width = 1120;
  float height = 760;
  // Run at the window's creation, before its first frame; none for none.
  std::function<void(launcher::DrawingContext&)> prepare;
  // Draws the rows inside the window's one root area; none: an empty shell.
  std::function<void(ui::UiContext&)> draw;
};

struct ShellResult {
  bool ran = false;
  double resident_mb = 0;
  int idle_frames = -1;
};

// Sets the offscreen driver and Mesa's software renderer for the run.
ShellResult run_shell(const ShellRun& run);

// Runs an empty shell of the same name, then `drawn`, and prints the resident
// memory of both (`drawn_what` says what the drawn one shows) and the frames
// the drawn one ran while idle. False when a shell did not run, the drawn one
// is over `resident_limit_mb` or it ran a frame while idle.
bool check_shell_against_empty(const ShellRun& drawn, double resident_limit_mb, const char* drawn_what);

}  // namespace qo::bench

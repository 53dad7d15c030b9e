// The answer of the first-close notice ("close to tray") in one frame, as
// the window's notice gives it and the launcher process acts on it.
#pragma once

#include <cstdint>

namespace qo::ui {

enum class CloseNoticeAnswer : std::uint8_t {
  Acknowledged = 0,     // "OK", or the notice closed in another way it allows
  DontKeepRunning = 1,  // "Don't keep running in the tray"
  NoAnswer = 2,         // nothing chosen in this frame
  NotShown = 3,         // nothing could be drawn, so nobody saw the notice
};

}  // namespace qo::ui

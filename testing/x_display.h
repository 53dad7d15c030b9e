// A private X display for window tests: an Xvfb server on a free display
// number picked at random and the openbox window manager on it, both started by the test
// and stopped with it. DISPLAY points at the display while it lives.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/scoped_env.h"

namespace qo::testing {

class XDisplay {
 public:
  // Starts the server, waits until it accepts clients, then starts the window
  // manager and waits until it answers as an EWMH one; throws when either
  // cannot be started. The screen is `width` x `height` pixels.
  explicit XDisplay(int width = 800, int height = 600);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N"
  const std::string& name() const { return name_; }

 private:
  void stop();

  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string name_;
  ScopedEnv env_;
};

}  // namespace qo::testing

// A private D-Bus session bus for one test: a dbus-daemon of its own on a
// socket in a temporary folder, started by the test and stopped with it.
// DBUS_SESSION_BUS_ADDRESS points at it while it lives, so nothing a test
// starts reaches a bus of the machine's.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::testing {

class SessionBus {
 public:
  // Starts the daemon and waits until it reports its address; throws when it
  // cannot be started.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=...,guid=..."
  const std::string& address() const { return address_; }

 private:
  TempDir folder_;
  pid_t daemon_ = -1;
  std::string address_;
  ScopedEnv env_;
};

}  // namespace qo::testing

// A real HTTP proxy (Debian's tinyproxy) on a free loopback port, with a
// configuration file of its own, started by the test and stopped with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qo::testing {

class TinyProxy {
 public:
  // Starts the proxy and waits until it accepts connections; throws when it
  // cannot be started.
  TinyProxy();
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  // What the proxy logged so far (one line per request it relayed).
  std::string log() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qo::testing

// Small helpers shared by the network tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "testing/log_capture.h"
#include "native/net/http.h"
#include "testing/loopback_server.h"

namespace qo::native::test {

// An environment made of the given variables only.
inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Agents that trust the test CA and see an empty environment.
inline HttpAgents test_agents(HttpAgentOptions options = {}) {
  if (!options.test_ca_file) options.test_ca_file = qo::testing::TestCa::instance().ca_file();
  if (!options.env) options.env = env_of({});
  auto agents = build_http_agents(options);
  if (!agents) throw std::runtime_error(agents.error());
  return *std::move(agents);
}

inline HttpAgentOptions no_environment() {
  HttpAgentOptions o;
  o.env = env_of({});
  return o;
}

using qo::testing::LoggedLine;
using qo::testing::LogCapture;

// The number of descriptors this process holds open.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Waits until at most `limit` descriptors are open (servers close their ends
// of finished connections on threads of their own); the count last seen.
inline std::size_t descriptors_settle_to(std::size_t limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t n = open_descriptors();
  while (n > limit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = open_descriptors();
  }
  return n;
}

}  // namespace qo::native::test

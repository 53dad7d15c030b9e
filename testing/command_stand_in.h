// Stand-ins for outside commands (pkexec, dpkg, flatpak, xdg-open, ...): small
// scripts in a per-test bin folder that record each call's arguments, answer
// with a set exit code and output, can wait until the test releases them and
// can run their own arguments as the real tool would run its command.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_home.h"

namespace qo::testing {

struct StandIn {
  int exit_code = 0;
  std::string standard_output = {};
  std::string standard_error = {};
  // Each call waits, after it is recorded, until `CommandStandIns::release`.
  bool wait_for_release = false;
  // After recording, waiting and writing the output, the call replaces itself
  // with its arguments (without the first `skip_arguments` of them), so their
  // exit code and output become the call's: pkexec running its command, or
  // flatpak-spawn dropping "--host".
  bool run_arguments = false;
  std::size_t skip_arguments = 0;
};

class CommandStandIns {
 public:
  CommandStandIns() = default;
  CommandStandIns(const CommandStandIns&) = delete;
  CommandStandIns& operator=(const CommandStandIns&) = delete;

  // The bin folder, an absolute path; put it first on PATH.
  const std::filesystem::path& bin() const { return dir_.path(); }
  // bin() followed by ":" and the process's PATH.
  std::string path_with_bin_first() const;

  // Writes (or replaces) the stand-in `name`, a single file name, and returns
  // its path. Its earlier calls stay recorded.
  std::filesystem::path add(std::string_view name, const StandIn& behaviour);

  // The arguments of each call of `name` so far (without the program name),
  // in the order the calls were recorded.
  std::vector<std::vector<std::string>> calls(std::string_view name) const;

  // Waits until `name` has been called at least `count` times.
  bool wait_for_calls(std::string_view name, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Waits until a call of `name` waits for its release, then lets every call
  // waiting at that moment go on. False when no call waited within `timeout`.
  bool release(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path file(std::string_view name, std::string_view suffix) const;

  TempDir dir_;
};

}  // namespace qo::testing

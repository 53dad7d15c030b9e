// The one runner of external commands: an argument vector started with
// posix_spawn (never through a shell), standard input on the null device,
// standard output read into memory within a byte limit, a hard time limit on
// the monotonic clock, and the child always reaped before the call returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace qo {

// The absolute path of the executable regular file (links followed) called
// `name` in the first absolute entry of `search_path` (a PATH value) that has
// one; like a shell, a file this process may not execute is passed over. Empty
// and relative entries are never searched, so a tool planted in the working
// folder is not run. A `name` holding "/" is taken as it is when absolute, else refused.
std::optional<std::string> find_on_search_path(std::string_view name, std::optional<std::string_view> search_path);

// Whether the same search finds a regular file called `name`, executable or not.
bool regular_file_on_search_path(std::string_view name, std::optional<std::string_view> search_path);

// The PATH of this process, when set and valid UTF-8.
std::optional<std::string> process_search_path();

struct ChildCommand {
  std::string program;              // an absolute path
  std::vector<std::string> args;    // without the program itself
  // The caller's choice: unset, the child inherits this process's
  // environment; set, these "NAME=value" entries are all it gets.
  std::optional<std::vector<std::string>> environment;
  std::chrono::milliseconds time_limit{2000};
  std::chrono::milliseconds poll_interval{5};
  std::size_t output_limit = 1'048'576;
};

// Why a command produced no result at all.
enum class ChildError : std::uint8_t {
  StartFailed,        // could not be started
  NoOutputPipe,       // no pipe for its standard output
  TimedOut,           // still running at the time limit; killed and reaped
  StatusUnavailable,  // asking whether it exited failed; killed and reaped
};

enum class OutputState : std::uint8_t {
  Complete,    // end of file reached within the limits
  TimedOut,    // the command exited, but its output had not ended by the time limit
  Unreadable,  // reading the pipe failed
  TooLarge,    // more than `output_limit` bytes; reading stopped one byte past it
};

struct ChildResult {
  bool exited = false;  // ended with exit(); otherwise by a signal
  int exit_code = 0;    // exit status, or the signal number when !exited
  OutputState output_state = OutputState::Complete;
  std::string output;   // what was read, at most output_limit + 1 bytes
  bool succeeded() const { return exited && exit_code == 0; }
};

// Runs `command` and waits for it within its time limit. Once the command
// has exited successfully, its output is read until end of file or the time
// limit, so a process it left behind holding the pipe costs at most the limit;
// after an unsuccessful exit nothing more is read (`output` holds what came).
Expected<ChildResult, ChildError> run_child(const ChildCommand& command);

}  // namespace qo

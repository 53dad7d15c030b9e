// The one runner of external commands: an argument vector started with
// posix_spawn (never through a shell), with an empty signal mask and the
// default action for SIGPIPE whatever this process blocks or ignores.
// `run_child` reads standard output within a byte limit and a hard time limit
// and always reaps the child; `start_child` hands the caller the started child
// and its pipes; `start_detached_child` leaves the child to a reaper thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/unique_fd.h"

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

// Where a child's standard stream goes.
enum class StandardStream : std::uint8_t {
  Inherit,  // this process's own
  Null,     // the null device
  Pipe,     // a pipe whose other end the caller gets
};

struct ChildCommand {
  // A path, or a bare name looked up with `find_on_search_path` in this
  // process's PATH when the child starts (ENOENT when not found, or when
  // PATH is unset or not UTF-8).
  std::string program;
  std::vector<std::string> args;    // without the program itself
  // The caller's choice: unset, the child inherits this process's
  // environment; set, these "NAME=value" entries are all it gets.
  std::optional<std::vector<std::string>> environment;
  // Names of variables left out of that environment.
  std::vector<std::string> environment_removals;
  // Unset: this process's working folder.
  std::optional<std::string> working_folder;
  // Used by `start_child`; `run_child` always uses null, pipe and null.
  StandardStream standard_input = StandardStream::Inherit;
  StandardStream standard_output = StandardStream::Inherit;
  StandardStream standard_error = StandardStream::Inherit;
  // Used by `run_child` only.
  std::chrono::milliseconds time_limit{2000};
  // Between exit checks where the kernel cannot wake the runner at the exit.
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

// A started child and this process's ends of the pipes its command asked for
// (the others stay invalid). The caller must reap `pid`.
struct StartedChild {
  pid_t pid = -1;
  UniqueFd standard_input;   // write end
  UniqueFd standard_output;  // read end
  UniqueFd standard_error;   // read end
};

// Starts `command` with its streams; fails with the errno value of the step
// that failed (ENOENT for a program that does not exist), nothing left behind.
Expected<StartedChild, int> start_child(const ChildCommand& command);

// A descriptor that poll() reports readable once `pid`, a child not yet
// reaped, has ended; invalid where the kernel offers none (before Linux 5.3).
UniqueFd open_child_exit_descriptor(pid_t pid);

// Asks without blocking whether `pid` has ended: its wait status when it has,
// nothing while it runs, the errno value when asking failed.
Expected<std::optional<int>, int> poll_child(pid_t pid);

// Blocks until `pid` has ended and gives its wait status, or the errno value
// when waiting failed.
Expected<int, int> wait_for_child(pid_t pid);

// Blocks until `pid` has ended and drops its status.
void reap_detached_child(pid_t pid);

// Sends SIGKILL to `pid` and reaps it.
void kill_and_reap_child(pid_t pid);

// Why `start_detached_child` failed.
struct DetachedStartError {
  bool no_thread = false;  // the child started, but no reaper thread did: it was killed and reaped
  int error_number = 0;    // the errno value of the failed child start; 0 with `no_thread`
};

// Starts `command` with all three standard streams on the null device and a
// detached thread that reaps it, so no ended child stays a zombie.
Expected<void, DetachedStartError> start_detached_child(ChildCommand command);

}  // namespace qo

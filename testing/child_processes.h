// Helpers for tests that start child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::testing {

// True when this process has no child left, running or zombie.
bool no_children_left();

// Waits up to `timeout` until this process has no child left, checking
// without reaping any, so only the code under test can have reaped them.
bool children_reaped_within(std::chrono::milliseconds timeout);

// A forked process that takes something (a lock) with `take` and then holds it
// until it is killed; `take` must keep what it took alive and says whether it
// got it. SIGKILL runs no clean-up, so the system itself must let go.
class ForkedHolder {
 public:
  explicit ForkedHolder(const std::function<bool()>& take);
  ~ForkedHolder() { kill(); }
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;
  bool holds() const { return holds_; }
  void kill();

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// A real open app: a copy of `sleep` started from `program` (made with its
// folders), so a process list shows that path; killed and reaped when stopped
// or at the end of scope. Throws when it cannot start.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& program);
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // As closing the app would.
  void stop();

 private:
  pid_t pid_ = -1;
};

// The descriptor on which a daemon started by `spawn_quiet` reports how to
// reach it (a display number, a bus address).
inline constexpr int kChildReportFd = 3;

// The absolute path of an installed program; throws naming the missing one.
std::string installed_program(std::string_view name);

// Starts `argv` (argv[0] an absolute path) with the standard streams on the
// null device and, when `report_fd` is valid, that descriptor as
// `kChildReportFd`; throws when it cannot start.
pid_t spawn_quiet(const std::vector<std::string>& argv, int report_fd = -1);

// SIGTERM, then SIGKILL after 3 s; reaps the child and sets `pid` to -1.
void terminate_child(pid_t& pid);

// The first line written to `fd` (without its line feed), or none when the
// writer ends or stays silent for `limit`.
std::optional<std::string> read_first_line(int fd, std::chrono::milliseconds limit);

// Writes an executable "/bin/sh" script holding `body` to `path`.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace qo::testing

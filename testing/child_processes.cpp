/*
 * Starts, watches and ends child processes through POSIX calls. ForkedHolder and RunningProgram
 * own a pid until they have killed and reaped it, then set it to -1, so a second stop does
 * nothing. spawn_quiet hands its pid to the caller, who can end it with terminate_child and read
 * what the child reports through a pipe with read_first_line. Reaping matters because a zombie
 * still counts as a child in both child checks.
 */
#include "testing/child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/child_process.h"

extern char** environ;

namespace qo::testing {

bool no_children_left() {
  int status = 0;
  // waitpid gives 0 while children run and a pid for one that has ended, which it also reaps. A
  // call that meets a lone zombie therefore says false, and the next one says true.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

bool children_reaped_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // Success covers running children as well as zombies, so ECHILD alone means none are left.
    // Looking before the deadline test gives even a zero timeout one look.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ForkedHolder::ForkedHolder(const std::function<bool()>& take) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    const char answer = take() ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  // This blocks until `take` has answered. With the parent's write end closed, a child that dies
  // first yields end of file instead of an endless wait; a failed fork skips the read. Both leave
  // holds_ false.
  holds_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
}

void ForkedHolder::kill() {
  // kill() treats 0 as the caller's process group and -1 as every process it may signal, so
  // neither may get through.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void write_script(const std::filesystem::path& path, std::string_view body) {
  namespace fs = std::filesystem;
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file
  // still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

RunningProgram::RunningProgram(const std::filesystem::path& program) {
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
  ChildCommand command;
  command.program = program.string();
  command.args = {"60"};
  command.standard_input = command.standard_output = command.standard_error = StandardStream::Null;
  auto started = start_child(command);
  if (!started) throw std::runtime_error("cannot start " + program.string());
  pid_ = started->pid;
}

void RunningProgram::stop() {
  if (pid_ > 0) kill_and_reap_child(pid_);
  pid_ = -1;
}

std::string installed_program(std::string_view name) {
  auto found = find_on_search_path(name, process_search_path());
  if (!found) throw std::runtime_error(std::string(name) + " is not installed (scripts/install-deps installs it)");
  return *found;
}

pid_t spawn_quiet(const std::vector<std::string>& argv, int report_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy; callers keep the source off 3.
  if (report_fd >= 0) posix_spawn_file_actions_adddup2(&actions, report_fd, kChildReportFd);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, and takes raw[0] as a path without
  // searching PATH. The pointers in raw borrow from argv, which outlives the call.
  const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void terminate_child(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  // 0 means still running. The child's pid or an error such as ECHILD ends the loop, so a child
  // already reaped elsewhere costs no wait.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

std::optional<std::string> read_first_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    // Recomputed each round, so output that trickles in cannot extend the limit. Stopping at 0
    // also keeps a negative timeout, which means forever, from poll.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes read past the line feed are dropped: "99\nmore" in one read returns "99", and a later
  // read of fd will not see "more".
  text.resize(text.find('\n'));
  return text;
}

}  // namespace qo::testing

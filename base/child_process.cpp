#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/unique_fd.h"
#include "base/utf8.h"

extern char** environ;

namespace qo {
namespace {

using Clock = std::chrono::steady_clock;

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a shell would start: a regular file this process may execute.
bool is_executable_file(const std::string& path) {
  return is_regular_file(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> search(std::string_view name, std::optional<std::string_view> search_path,
                                  bool (*accept)(const std::string&)) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (name.front() != '/') return std::nullopt;
    std::string path(name);
    return accept(path) ? std::optional<std::string>(path) : std::nullopt;
  }
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (accept(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Blocks until `pid` is reaped; the only wait that may block.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

}  // namespace

std::optional<std::string> find_on_search_path(std::string_view name, std::optional<std::string_view> search_path) {
  return search(name, search_path, is_executable_file);
}

bool regular_file_on_search_path(std::string_view name, std::optional<std::string_view> search_path) {
  return search(name, search_path, is_regular_file).has_value();
}

std::optional<std::string> process_search_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Expected<ChildResult, ChildError> run_child(const ChildCommand& command) {
  const auto start = Clock::now();
  const auto deadline = start + command.time_limit;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(ChildError::NoOutputPipe);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnActions actions;
  if (!actions.ok() ||
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
    return fail(ChildError::StartFailed);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (command.environment) {
    for (const auto& e : *command.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its own error, so a program
  // that cannot run never looks like one that ran and failed.
  if (::posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(),
                    command.environment ? envp.data() : environ) != 0) {
    return fail(ChildError::StartFailed);
  }
  write_end.reset();
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    kill_and_reap(pid);
    return fail(ChildError::NoOutputPipe);
  }

  ChildResult result;
  const std::size_t cap = command.output_limit + 1;
  bool reading = true;
  bool have_exit = false;
  char buffer[65536];

  for (;;) {
    const auto now = Clock::now();
    if (!have_exit) {
      if (now >= deadline) {
        kill_and_reap(pid);
        return fail(ChildError::TimedOut);
      }
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno != EINTR) {
        kill_and_reap(pid);
        return fail(ChildError::StatusUnavailable);
      }
      if (r == pid) {
        have_exit = true;
        result.exited = WIFEXITED(status);
        result.exit_code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      }
    }
    // A failed command's output is of no use; a process it left holding the
    // pipe must not cost the rest of the limit.
    if (have_exit && (!reading || !result.succeeded())) break;
    if (have_exit && now >= deadline) {
      result.output_state = OutputState::TimedOut;
      break;
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::clamp(left, std::chrono::milliseconds(0), command.poll_interval);
    if (!reading) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    // Waiting on the pipe doubles as the pause between exit checks.
    pollfd pfd{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, have_exit ? static_cast<int>(left.count()) : static_cast<int>(wait.count()));
    if (ready <= 0) continue;
    for (;;) {
      const std::size_t room = std::min(sizeof buffer, cap - result.output.size());
      const ssize_t n = ::read(read_end.get(), buffer, room);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (result.output.size() >= cap) {
          result.output_state = OutputState::TooLarge;
          reading = false;
          read_end.reset();
          break;
        }
        continue;
      }
      if (n == 0) {
        reading = false;
        read_end.reset();
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        result.output_state = OutputState::Unreadable;
        reading = false;
        read_end.reset();
      }
      break;
    }
  }
  return result;
}

}  // namespace qo

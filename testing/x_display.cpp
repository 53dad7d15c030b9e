#include "testing/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/unique_fd.h"

extern char** environ;

namespace qo::testing {
namespace {

using namespace std::chrono_literals;

// A first start on a fresh machine is slow: the window manager builds its
// font caches before it manages anything.
constexpr auto kStartLimit = 60s;
// The descriptor on which Xvfb writes the display number it chose.
constexpr int kDisplayFd = 3;

std::string program_path(std::string_view name) {
  auto found = find_on_search_path(name, process_search_path());
  if (!found) throw std::runtime_error(std::string(name) + " is not installed (scripts/install-deps installs it)");
  return *found;
}

// Starts `argv` with the standard streams on the null device and, when
// `display_fd` is valid, that descriptor as descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, int display_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy; the source is never 3 (see below).
  if (display_fd >= 0) posix_spawn_file_actions_adddup2(&actions, display_fd, kDisplayFd);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void terminate(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

// The display number Xvfb writes once it accepts clients, or none when it
// ends or stays silent.
std::optional<std::string> read_display_number(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text.resize(text.find('\n'));
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return text;
}

// Answering as an EWMH window manager comes before keeping the client list;
// both must work before a test looks at windows.
bool window_manager_answers(const std::string& wmctrl) {
  for (const char* question : {"-m", "-l"}) {
    ChildCommand command;
    command.program = wmctrl;
    command.args = {question};
    const auto result = run_child(command);
    if (!result || !result->succeeded()) return false;
  }
  return true;
}

}  // namespace

XDisplay::XDisplay() {
  const std::string xvfb = program_path("Xvfb");
  const std::string openbox = program_path("openbox");
  const std::string wmctrl = program_path("wmctrl");

  // Xvfb's own choice is the lowest number without a lock file in /tmp, but
  // its clients try the abstract socket first, which a chroot shares with
  // the host: a server of the same number out there would take them. A
  // random high number avoids it, and one that is taken makes Xvfb exit.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> numbers(100, 30000);
  std::optional<std::string> number;
  for (int attempt = 0; attempt < 5 && !number; ++attempt) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    if (write_end.get() == kDisplayFd) write_end = UniqueFd(::fcntl(kDisplayFd, F_DUPFD_CLOEXEC, 10));
    server_ = spawn({xvfb, ":" + std::to_string(numbers(random)), "-displayfd", std::to_string(kDisplayFd),
                     "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                    write_end.get());
    write_end.reset();
    number = read_display_number(read_end.get());
    if (!number) terminate(server_);
  }
  if (!number) {
    stop();
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + *number;
  env_.set("DISPLAY", name_);

  window_manager_ = spawn({openbox, "--sm-disable"});
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!window_manager_answers(wmctrl)) {
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline || ::waitpid(window_manager_, &status, WNOHANG) != 0) {
      stop();
      throw std::runtime_error("openbox did not start on " + name_);
    }
    std::this_thread::sleep_for(20ms);
  }
}

XDisplay::~XDisplay() { stop(); }

void XDisplay::stop() {
  terminate(window_manager_);
  terminate(server_);
}

}  // namespace qo::testing

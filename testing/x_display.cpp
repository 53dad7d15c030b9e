#include "testing/x_display.h"

#include <fcntl.h>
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
#include "testing/child_processes.h"

namespace qo::testing {
namespace {

using namespace std::chrono_literals;

// A first start on a fresh machine is slow: the window manager builds its
// font caches before it manages anything.
constexpr auto kStartLimit = 60s;

// The display number Xvfb writes once it accepts clients, or none when it
// ends or stays silent.
std::optional<std::string> read_display_number(int fd) {
  auto text = read_first_line(fd, kStartLimit);
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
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

XDisplay::XDisplay(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string xvfb = installed_program("Xvfb");
  const std::string openbox = installed_program("openbox");
  const std::string wmctrl = installed_program("wmctrl");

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
    if (write_end.get() == kChildReportFd) write_end = UniqueFd(::fcntl(kChildReportFd, F_DUPFD_CLOEXEC, 10));
    server_ = spawn_quiet({xvfb, ":" + std::to_string(numbers(random)), "-displayfd", std::to_string(kChildReportFd),
                     "-nolisten", "tcp", "-screen", "0", screen},
                    write_end.get());
    write_end.reset();
    number = read_display_number(read_end.get());
    if (!number) terminate_child(server_);
  }
  if (!number) {
    stop();
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + *number;
  env_.set("DISPLAY", name_);

  // On a loaded machine openbox now and then gives up at once while many
  // displays start together; a few fresh starts get past it.
  window_manager_ = spawn_quiet({openbox, "--sm-disable"});
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  int restarts = 0;
  while (!window_manager_answers(wmctrl)) {
    int status = 0;
    const bool ended = ::waitpid(window_manager_, &status, WNOHANG) != 0;
    if (ended && restarts < 3 && std::chrono::steady_clock::now() < deadline) {
      ++restarts;
      window_manager_ = spawn_quiet({openbox, "--sm-disable"});
    } else if (ended || std::chrono::steady_clock::now() >= deadline) {
      if (ended) window_manager_ = -1;  // already reaped
      stop();
      throw std::runtime_error("openbox did not start on " + name_);
    }
    std::this_thread::sleep_for(20ms);
  }
}

XDisplay::~XDisplay() { stop(); }

void XDisplay::stop() {
  terminate_child(window_manager_);
  terminate_child(server_);
}

}  // namespace qo::testing

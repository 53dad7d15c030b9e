/*
 * Runs a private dbus-daemon on a socket in a temporary folder, learns its address through a pipe
 * and publishes that address in the environment. The constructor returns only once the address has
 * been read, so a test can connect straight away.
 */
#include "testing/session_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/unique_fd.h"
#include "testing/child_processes.h"

namespace qo::testing {

SessionBus::SessionBus() {
  const std::string daemon = installed_program("dbus-daemon");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (write_end.get() == kChildReportFd) write_end = UniqueFd(::fcntl(kChildReportFd, F_DUPFD_CLOEXEC, 10));
  daemon_ = spawn_quiet({daemon, "--session", "--nofork", "--nopidfile", "--nosyslog",
                         "--address=unix:path=" + (folder_.path() / "bus").string(),
                         "--print-address=" + std::to_string(kChildReportFd)},
                        write_end.get());
  // Drops this process's copy of the write end; while it stayed open, a daemon that exits early
  // would not show up as end of file.
  write_end.reset();
  auto address = read_first_line(read_end.get(), std::chrono::seconds(30));
  if (!address || !address->starts_with("unix:")) {
    // A constructor that throws gets no destructor call, so the daemon has to be ended here.
    terminate_child(daemon_);
    throw std::runtime_error("dbus-daemon did not report its address");
  }
  address_ = *address;
  env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() { terminate_child(daemon_); }

}  // namespace qo::testing

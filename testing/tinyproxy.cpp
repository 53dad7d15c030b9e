/*
 * Runs a real tinyproxy on a loopback port for the lifetime of one object. The constructor writes
 * a configuration into a fresh temporary folder, starts the program and returns once the port
 * accepts connections; the destructor stops the process and deletes the folder. The log lives in
 * that folder, so log() has to be called while the object still exists.
 */
#include "testing/tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qo::testing {
namespace {

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed struct leaves the port at 0, which lets the kernel choose one; getsockname then
  // tells which it took.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::filesystem::path find_tinyproxy() {
  for (const char* p : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  throw std::runtime_error("tinyproxy is not installed (scripts/install-deps installs it)");
}

}  // namespace

TinyProxy::TinyProxy() {
  const auto program = find_tinyproxy();
  // mkdtemp writes the final name over the X's, so it needs a writable string, and dir_ is taken
  // from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qo-tinyproxy-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;

  // The port is picked before the proxy binds it; another process could take
  // it in between, so a failed start is tried again on a new port.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    const auto config = dir_ / "tinyproxy.conf";
    {
      // The inner block closes the file before the proxy starts, so the whole configuration is
      // written out. A new attempt overwrites it with its new port.
      std::ofstream out(config);
      out << "Port " << port_ << "\n"
          << "Listen 127.0.0.1\n"
          << "Timeout 30\n"
          << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
          << "LogLevel Connect\n"
          << "MaxClients 32\n"
          << "Allow 127.0.0.1\n";
    }
    const std::string conf = config.string();
    const std::string prog = program.string();
    // With -d the proxy stays in the foreground, so the pid from posix_spawn is the proxy's own
    // and can be waited for and signalled.
    char* argv[] = {const_cast<char*>(prog.c_str()), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start tinyproxy");
    // The pauses allow 250 * 20 ms = 5 seconds for one attempt. pid_ is set once the port answers,
    // which also ends the outer loop.
    for (int i = 0; i < 250; ++i) {
      if (accepts(port_)) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it ended: the port was taken
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The destructor does not run for an object whose constructor throws, so the folder is removed
  // here.
  if (pid_ < 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("tinyproxy did not start");
  }
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Allows 100 * 20 ms = 2 seconds for the proxy to end by itself before SIGKILL. Setting pid_
    // to -1 marks the child as reaped, so its number is not signalled again.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  // The overload with an error code reports a failure without throwing, which would end the
  // program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::log() const {
  std::ifstream in(dir_ / "tinyproxy.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qo::testing

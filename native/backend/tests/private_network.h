// Helpers for the processes and sockets of tests that run in a network
// namespace of their own, where the fixed single-instance port is free
// whatever else runs on the machine.
#pragma once

#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "testing/private_network.h"

namespace qo::native::backend {

using qo::testing::in_private_network;
namespace private_network_detail = qo::testing::private_network_detail;

// A user id that the password database does not know, for a second user.
inline std::optional<uid_t> free_user_id() {
  for (uid_t uid = 54330; uid < 54400; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr) return uid;
  }
  return std::nullopt;
}

// The cues between a test and a process it forked: the child says when it is
// set up, the test says when the child may go on.
class ChildCues {
 public:
  ChildCues(int ready, int go) : ready_(ready), go_(go) {}
  void ready() {
    const char byte = 'r';
    (void)!::write(ready_, &byte, 1);
  }
  // False when the test is gone or never says go.
  bool wait_go() {
    char byte = 0;
    return ::read(go_, &byte, 1) == 1;
  }
  // Readable once the test says go or is gone, for a child that polls.
  int go_fd() const { return go_; }

 private:
  int ready_;
  int go_;
};

// A forked process running `body`, as user `uid` when one is given (with that
// number as its only group too). Fork it before the test starts threads.
class ChildRun {
 public:
  using Body = std::function<std::string(ChildCues&)>;

  explicit ChildRun(const Body& body, std::optional<uid_t> uid = std::nullopt) {
    int out[2], ready[2], go[2];
    if (::pipe(out) != 0 || ::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(ready[0]);
      ::close(go[1]);
      if (uid && (::setgroups(0, nullptr) != 0 || ::setresgid(*uid, *uid, *uid) != 0 ||
                  ::setresuid(*uid, *uid, *uid) != 0)) {
        ::_exit(2);
      }
      ChildCues cues(ready[1], go[0]);
      const std::string text = body(cues);
      ::_exit(write_all(out[1], text) ? 0 : 3);
    }
    ::close(out[1]);
    ::close(ready[1]);
    ::close(go[0]);
    out_ = UniqueFd(out[0]);
    ready_ = UniqueFd(ready[0]);
    go_ = UniqueFd(go[1]);
  }
  ~ChildRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Waits until the child says it is set up; false when it ended first.
  bool wait_ready() {
    char byte = 0;
    return ready_.valid() && ::read(ready_.get(), &byte, 1) == 1;
  }
  void go() {
    const char byte = 'g';
    (void)!::write(go_.get(), &byte, 1);
  }
  // Lets the child go on if it waits, then its text once it has ended.
  std::string finish() {
    if (pid_ <= 0) return "no child";
    go_.reset();
    std::string text = private_network_detail::read_to_end(out_.get());
    const pid_t pid = std::exchange(pid_, -1);
    return private_network_detail::wait_for_child(pid, std::move(text));
  }

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd ready_;
  UniqueFd go_;
};

inline sockaddr_in loopback_port(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket listening on 127.0.0.1:`port`, or an invalid one.
inline UniqueFd listen_on(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback_port(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    return {};
  }
  return fd;
}

// What one client connection saw.
struct Exchange {
  bool connected = false;
  std::string answer;        // every byte received until the end of the stream
  bool reset = false;        // the stream ended in a reset rather than an orderly close
  std::chrono::milliseconds took{0};  // from connecting to the end of the stream
};

// How a client reaches 127.0.0.1: from an IPv4 socket, or from an IPv6 one
// through the address ::ffff:127.0.0.1.
enum class Route { Ipv4, MappedIpv6 };

// Connects to 127.0.0.1:`port`, sends `message` in one piece (nothing when it
// is empty) and reads until the other end closes, for at most `limit`.
inline Exchange converse(std::uint16_t port, std::string_view message,
                         std::chrono::milliseconds limit = std::chrono::seconds(5), Route route = Route::Ipv4) {
  Exchange seen;
  const bool mapped = route == Route::MappedIpv6;
  const UniqueFd fd(::socket(mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback_port(port);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(port);
  address6.sin6_addr.s6_addr[10] = address6.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&address6.sin6_addr.s6_addr[12], &address.sin_addr.s_addr, 4);
  const auto* target = mapped ? reinterpret_cast<const sockaddr*>(&address6) : reinterpret_cast<const sockaddr*>(&address);
  const socklen_t size = mapped ? sizeof address6 : sizeof address;
  const auto start = std::chrono::steady_clock::now();
  if (::connect(fd.get(), target, size) != 0) return seen;
  seen.connected = true;
  if (!message.empty() && ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0) seen.reset = true;
  const auto deadline = start + limit;
  char buffer[256];
  while (!seen.reset) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      seen.answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      seen.reset = true;
    }
  }
  seen.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return seen;
}

}  // namespace qo::native::backend

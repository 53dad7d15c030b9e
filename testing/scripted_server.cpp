/*
 * Accepts loopback connections and gives each its own thread, which cuts request heads out of the
 * byte stream, records them and lets the test's handler write the raw answer. A connection serves
 * one request after another until the handler closes it, the peer leaves, a head cannot be parsed
 * or the server stops. mutex_ guards the request log, the open descriptors and the thread list,
 * while the atomic stopping_ is polled by the loops. start must come before url or port is useful,
 * since the port is chosen there.
 */
#include "testing/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/ascii.h"

namespace qo::testing {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Expects the head with the line break of its last header still on it. The target is what lies
// between the first and the last space, so "GET /a b HTTP/1.1" gives "/a b"; a first line with
// fewer than two spaces gives nullopt. Header lines without a colon are dropped.
std::optional<RawRequest> parse_head(std::string_view head) {
  RawRequest r;
  auto line_end = head.find("\r\n");
  const auto first = head.substr(0, line_end);
  const auto s1 = first.find(' ');
  const auto s2 = first.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
  r.method = std::string(first.substr(0, s1));
  r.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const auto line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

}  // namespace

std::optional<std::string> RawRequest::header(std::string_view lower_name) const {
  // The first match wins when a header is repeated; `headers` keeps all of them in arrival order.
  for (const auto& [n, v] : headers) {
    if (n == lower_name) return v;
  }
  return std::nullopt;
}

bool ScriptedConnection::send(std::string_view bytes) {
  // One huge send is far slower on loopback than many of a mebibyte.
  constexpr std::size_t kPiece = 1 << 20;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test program. A short send just advances the view and the loop goes on.
    const ssize_t n = ::send(fd_, bytes.data(), std::min(bytes.size(), kPiece), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `piece` must be above zero or the loop makes no progress. "ABCDE" with piece 2 goes out as AB,
// CD, E with two pauses, none after the last.
bool ScriptedConnection::send_slowly(std::string_view body, std::size_t piece, std::chrono::milliseconds pause) {
  while (!body.empty()) {
    const auto n = std::min(piece, body.size());
    if (!send(body.substr(0, n))) return false;
    body.remove_prefix(n);
    if (!body.empty() && wait(pause)) return false;
  }
  return true;
}

bool ScriptedConnection::wait(std::chrono::milliseconds how_long) {
  const auto deadline = std::chrono::steady_clock::now() + how_long;
  while (!stopping_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Polling at most 20 ms at a time lets a long wait notice stopping_ soon.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left, 20)));
    if (r > 0) {
      char c;
      // Peeking leaves any byte in the socket for serve to read; a result of 0 means the peer
      // closed its side.
      const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
      if (n > 0) {
        // Bytes of a next request: keep waiting without reading them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  return false;
}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void ScriptedServer::stop() {
  // Makes a second call, or one without a start, return at once; the destructor relies on this
  // after an explicit stop.
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor is joined no connection can be added, so the lists taken below are complete.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Joined outside the lock, because each serve thread needs mutex_ to remove its descriptor
  // before it ends.
  for (auto& t : threads) t.join();
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held across both additions, so even a connection that ends at once cannot remove its
    // descriptor before it is listed with its thread.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  std::string buffer;
  ScriptedConnection connection(fd, stopping_);
  while (!stopping_ && !connection.closed()) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (stopping_) break;
      if (r <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        end = std::string::npos;
        connection.close();
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos || connection.closed()) break;
    // The first line break of the blank-line mark stays with the head, and all four bytes leave
    // the buffer. For "GET / HTTP/1.1" alone, end is 14: 16 bytes are parsed and 18 erased. Bytes
    // already read beyond that start the next round.
    auto request = parse_head(std::string_view(buffer).substr(0, end + 2));
    buffer.erase(0, end + 4);
    if (!request) break;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    handler_(*request, connection);
  }
  {
    std::lock_guard lock(mutex_);
    // Unlisted before the close, so stop cannot shut down a descriptor number that has since been
    // reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

// No length or connection header is added, so the caller decides how the body is framed. Status
// 200 with A: b gives "HTTP/1.1 200 X", "A: b" and an empty line.
std::string answer_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace qo::testing

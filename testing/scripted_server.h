// A plain-HTTP server on 127.0.0.1 whose answers are written byte by byte by
// the test: exact header texts, stalls, bodies cut short, dropped
// connections. It records every request it read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qo::testing {

struct RawRequest {
  std::string method;
  std::string target;
  // Names in lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view lower_name) const;
};

class ScriptedConnection {
 public:
  explicit ScriptedConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Sends all bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // Sends `body` in pieces of `piece` bytes with `pause` between them.
  bool send_slowly(std::string_view body, std::size_t piece, std::chrono::milliseconds pause);
  // Waits, returning early when the server stops or the peer closes;
  // true when the peer closed the connection.
  bool wait(std::chrono::milliseconds how_long);
  // Ends the connection after this answer.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool closed_ = false;
};

class ScriptedServer {
 public:
  // Called on the connection's own thread for each request read from it.
  using Handler = std::function<void(const RawRequest&, ScriptedConnection&)>;

  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  void start();
  void stop();
  int port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<RawRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<RawRequest> requests_;
};

// The answer head "HTTP/1.1 {status} X" with the given header lines, ending
// in the empty line.
std::string answer_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace qo::testing

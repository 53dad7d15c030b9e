// HTTP and HTTPS servers on 127.0.0.1 for network tests, with a certificate
// authority made at test time. Production code never trusts that authority:
// a test hands `TestCa::ca_file()` to the client it builds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace qo::testing {

// A test CA and a server certificate for localhost, 127.0.0.1 and ::1, made
// once per test process in a temporary folder.
class TestCa {
 public:
  static const TestCa& instance();
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  TestCa();
  ~TestCa();
  pid_t owner_;
  std::filesystem::path dir_, ca_file_, cert_file_, key_file_;
};

class LoopbackServer {
 public:
  enum class Scheme { Http, Https };

  explicit LoopbackServer(Scheme scheme = Scheme::Https);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before start().
  httplib::Server& server() { return *server_; }
  // Binds a free port on 127.0.0.1 and serves on a thread of its own.
  void start();
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

 private:
  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace qo::testing

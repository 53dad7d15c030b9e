// A loopback download site for every test that needs the maker's channel (the
// channel and repository tests, the install pipeline's): files held in memory
// and served over HTTPS, the fetcher that reaches only loopback
// hosts (so no test ever leaves the machine), a fixed computer description,
// and builders for signed channel documents.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "native/net/http.h"
#include "native/channels/fetch.h"
#include "native/channels/seams.h"
#include "native/channels/state.h"
#include "native/channels/repositories.h"
#include "native/channels/vault_catalog.h"
#include "native/net/tests/net_test_support.h"
#include "qo-launcher-feed/url.h"
#include "qorvel-machine/profile.h"
#include "testing/loopback_server.h"

namespace qo::native::test {

// Files by path, served with 200; anything else answers 404.
class LoopbackSite {
 public:
  LoopbackSite() {
    // A stopped site must not wait long for the client's idle connections.
    server_.server().set_keep_alive_timeout(1);
    server_.server().set_keep_alive_max_count(1000);
    server_.server().set_tcp_nodelay(true);
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      Hook hook;
      {
        std::lock_guard lock(mutex_);
        hook = hook_;
      }
      if (hook && hook(req, res)) return;
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server_.start();
  }
  // The handler reads the members below, which go before `server_` would.
  ~LoopbackSite() { server_.stop(); }
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;
  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  std::string get(const std::string& path) {
    std::lock_guard lock(mutex_);
    return files_.at(path);
  }
  // A test's own answer, asked before the files: true when it answered the
  // request (a stalled body, say), false to serve the file as usual. Called on
  // the server's threads; a hook that waits must let go before the site stops.
  using Hook = std::function<bool(const httplib::Request&, httplib::Response&)>;
  void set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  std::string base_url() const { return server_.base_url(); }
  void stop() { server_.stop(); }
  int requests() const { return requests_.load(); }

 private:
  qo::testing::LoopbackServer server_{qo::testing::LoopbackServer::Scheme::Https};
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  Hook hook_;
  std::atomic<int> requests_{0};
};

// The agents' fetcher, limited to loopback hosts: any other address answers
// as an unreachable network would, without a request.
inline DocumentFetcher loopback_only(const HttpAgents& agents) {
  DocumentFetcher real = agents_fetcher(agents);
  auto is_loopback = [](std::string_view url) {
    auto parsed = feed::parse_url(url);
    return parsed && feed::is_loopback_host(parsed->host);
  };
  return {[real, is_loopback](std::string_view url, std::uint64_t limit) -> FetchResult {
            if (!is_loopback(url)) return fail("couldn't reach " + url_host(url) + " (no network in tests)");
            return real.get(url, limit);
          },
          [real, is_loopback](const feed::ChannelEndpoints& channel) -> CatalogResult {
            if (!is_loopback(channel.base_url)) return fail(std::string("couldn't reach the catalogue (no network in tests)"));
            return real.catalog(channel);
          }};
}

// A Linux x64 computer with glibc, plenty of memory and disk.
inline machine::Profile linux_x64_profile() {
  machine::Profile p;
  p.os = machine::OsFamily::Linux;
  p.os_name = "Debian GNU/Linux";
  p.native_arch = machine::CpuArch::X64;
  p.process_arch = machine::CpuArch::X64;
  p.distro_id = "debian";
  p.package_family = machine::PackageFamily::Deb;
  p.libc = machine::Libc{machine::LibcKind::Glibc, "2.36"};
  p.session = machine::SessionKind::X11;
  p.cpu.features = {"sse4.2", "avx", "avx2", "fma"};
  p.cpu.logical_cores = 8;
  p.cpu.physical_cores = 4;
  p.ram_mb = 16'384;
  p.disk_free_mb = 100'000;
  return p;
}

// Puts every process-wide store back and the seams to a fixed clock, an
// environment of the given variables and a fixed computer.
class ChannelWorld {
 public:
  explicit ChannelWorld(std::int64_t now, std::map<std::string, std::string> env = {},
                        machine::Profile profile = linux_x64_profile())
      : now_(now), env_(std::move(env)) {
    reset_channel_state();
    reset_repository_state();
    forget_vault_installer_catalog();
    set_channel_seams({[this] { return now_.load(); }, [this](std::string_view name) -> std::optional<std::string> {
                         std::lock_guard lock(mutex_);
                         auto it = env_.find(std::string(name));
                         if (it == env_.end()) return std::nullopt;
                         return it->second;
                       }});
    set_system_profile_source([profile] { return profile; }, [profile](std::string_view) { return profile; });
  }
  ~ChannelWorld() {
    set_channel_seams({});
    set_system_profile_source({}, {});
    reset_channel_state();
    reset_repository_state();
    forget_vault_installer_catalog();
  }
  ChannelWorld(const ChannelWorld&) = delete;
  ChannelWorld& operator=(const ChannelWorld&) = delete;

  void set_env(const std::string& name, std::string value) {
    std::lock_guard lock(mutex_);
    env_[name] = std::move(value);
  }
  void set_now(std::int64_t now) { now_ = now; }

 private:
  std::atomic<std::int64_t> now_;
  std::mutex mutex_;
  std::map<std::string, std::string> env_;
};

}  // namespace qo::native::test

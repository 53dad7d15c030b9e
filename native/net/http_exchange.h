// One HTTP exchange over libcurl, as the agents of the network layer make it:
// our own time limits for the response head and body, our own redirect
// handling, raw response headers, and a body handed over piece by piece so
// that no caller buffers more than it allows. Every request operation and the
// resumable download are built on `send_request`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/userinfo.h"
#include "native/net/proxy.h"

namespace qo::native {

namespace detail {
class HandlePool;
}

// Time limits of an agent; nothing means no limit of that kind.
struct AgentLimits {
  // From name lookup to the last byte of the body, redirects included.
  std::optional<std::chrono::milliseconds> whole;
  std::optional<std::chrono::milliseconds> connect;
  // The wait for the status line and headers once the request is sent.
  std::optional<std::chrono::milliseconds> head;
  // The time allowed for reading the whole body.
  std::optional<std::chrono::milliseconds> body;
};

// One HTTPS client configuration. Copies share their connections.
struct HttpAgent {
  AgentLimits limits;
  // Redirects followed; at the limit the redirect answer itself comes back.
  std::uint32_t max_redirects = 0;
  // Follows plain-http redirects between loopback addresses; only for the
  // gate that admits unsigned test sources.
  bool allow_loopback_http = false;
  std::string user_agent;
  std::optional<Proxy> proxy;
  // Tests only: trust this certificate authority instead of the system's
  // store. Production code never sets it.
  std::optional<std::filesystem::path> test_ca_file;
  // Receive buffer of the client for this agent's transfers.
  std::size_t buffer_size = 0;
  std::shared_ptr<detail::HandlePool> pool;
};

struct HttpRequest {
  std::string url;
  // Extra request headers, sent as given.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ResponseHead {
  int status = 0;
  // Names in lower case, values without the surrounding spaces and tabs.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
};

enum class HeadVerdict : std::uint8_t { ReadBody, SkipBody };
enum class BodyVerdict : std::uint8_t { Continue, Stop };

struct HttpExchange {
  // The client's description when no answer arrived (connection, TLS,
  // time-out, name lookup, proxy).
  std::optional<std::string> no_answer;
  ResponseHead head;
  enum class BodyEnd : std::uint8_t {
    NotRead,     // the caller skipped the body (or there was no answer)
    Complete,    // the body was read to its end
    Stopped,     // the caller stopped reading
    Failed,      // the connection dropped or a time limit struck
    Unreadable,  // the head cannot frame a body (a content-length we cannot
                 // read); the hooks saw nothing of this answer
  };
  BodyEnd body_end = BodyEnd::NotRead;
  // The client's description when the body failed or the head was unreadable.
  std::string body_error;
};

struct ExchangeHooks {
  // Decides once the final head is in whether the body is read.
  std::function<HeadVerdict(const ResponseHead&)> on_head;
  // Takes each piece of the body as it arrives.
  std::function<BodyVerdict(std::string_view)> on_body;
  // Polled about every 100 ms while the body is read; true stops reading as
  // `on_body` returning Stop would.
  std::function<bool()> should_stop;
};

// Sends one GET and follows redirects as the agent allows: to https, except
// from a host that is not loopback to a loopback or private address; from
// plain http on a loopback host to plain http on a loopback host only with
// `allow_loopback_http`. A redirect that is not followed comes back as the
// answer. Never throws.
HttpExchange send_request(const HttpAgent& agent, const HttpRequest& request, const ExchangeHooks& hooks);

// A "content-length" value as we read it: an unsigned 64-bit decimal with an
// optional "+". Nothing otherwise; such an answer is unreadable, whatever the
// client would have made of it.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A fresh connection pool for an agent.
std::shared_ptr<detail::HandlePool> new_handle_pool();

// Initialises libcurl once for the process; later calls return the first
// result. Called before any thread of ours makes a request.
bool ensure_curl_initialised();


// True for 127.0.0.0/8, ::1 and "localhost" (as the URL parser gives hosts).
bool is_loopback_host(std::string_view host);

}  // namespace qo::native

// The HTTP agents of the launcher and the bounded requests made with them.
//
// `HttpAgents` is built once per process and shared by reference; it holds
// three client configurations that differ in their time limits (small
// documents, the release-information service, installer downloads). Each
// request operation makes exactly one request (redirects aside), never hands
// its caller more bytes than allowed, and turns every answer into the body,
// absent (404), or a one-line English text that names the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/utf8.h"
#include "native/net/environment.h"
#include "native/net/http_exchange.h"

namespace qo::native {

inline constexpr std::string_view kLauncherUserAgent = "QorvelLauncher/0.4.1";
// Text answers are never read beyond this.
inline constexpr std::uint64_t kTextAnswerCap = 4'194'304;
// How the failure of a request that reached no server begins: "couldn't
// reach {host} ({why})".
inline constexpr std::string_view kCouldntReachPrefix = "couldn't reach ";

struct HttpAgents {
  // The code-host token; held for the release source, never sent, logged,
  // shown or stored.
  std::optional<std::string> token;
  HttpAgent documents;  // get_text, get_bytes_limited
  HttpAgent api;        // get_json
  HttpAgent downloads;  // resumable_download
};

struct HttpAgentOptions {
  // With the publishable flag no agent follows redirects and the token is
  // not read; nothing means the flag of the active brand profile.
  std::optional<bool> publishable;
  // Admits plain-http redirects between loopback addresses; nothing means
  // QOLAUNCHER_ALLOW_UNSIGNED is "1" in `env`.
  std::optional<bool> allow_unsigned;
  EnvLookup env = process_environment;
  // Tests only: trust this certificate authority instead of the system store.
  std::optional<std::filesystem::path> test_ca_file;
  // Tests only: time limits in place of the standard ones.
  std::optional<AgentLimits> documents_limits;
  std::optional<AgentLimits> api_limits;
  std::optional<AgentLimits> downloads_limits;
};

// The standard limits of each agent.
AgentLimits documents_agent_limits();  // 20 s for the whole exchange
AgentLimits api_agent_limits();        // 10 s whole, 5 s to connect
AgentLimits downloads_agent_limits();  // 20 s to connect, 60 s for the head, 300 s for the body

// Builds the agents: the proxy from the environment, then `documents`, `api`
// and `downloads`, then the token. Fails only when the HTTP client itself
// cannot be initialised.
Expected<HttpAgents, std::string> build_http_agents(const HttpAgentOptions& options = {});

// The configuration with the launcher's user agent, replacing any other.
HttpAgent with_launcher_user_agent(HttpAgent agent);

// The host part of a URL as every error text names it: the text after the
// first "://" up to the next "://", cut at its first "/"; a URL without "://"
// is kept whole. A user-info part ("user:password@") is dropped so that no
// credential reaches a log line or the screen.
std::string url_host(std::string_view url);

// The failure of `get_json`.
struct ApiError {
  std::optional<std::int64_t> retry_after;
  std::string message;
  bool rate_limited = false;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// One GET with `documents`: the text of a 200 answer (valid UTF-8, at most
// 4 MiB), nothing for 404, or an error text.
Expected<std::optional<std::string>, std::string> get_text(const HttpAgents& agents, std::string_view url);

// One GET with `documents`: the bytes of a 200 answer of at most `limit`
// bytes, nothing for 404, or an error text. A declared length over the limit
// is refused before any body byte is read.
Expected<std::optional<std::string>, std::string> get_bytes_limited(const HttpAgents& agents, std::string_view url,
                                                                    std::uint64_t limit);

// One GET with `api` and "Accept: application/json": the body text of a 200
// answer (at most 4 MiB, not parsed), or an `ApiError` for anything else.
Expected<std::string, ApiError> get_json(const HttpAgents& agents, std::string_view url);

// A "retry-after" value as whole seconds: visible ASCII and tabs only, white
// space trimmed, a signed 64-bit decimal. Nothing otherwise (dates included).
std::optional<std::int64_t> parse_retry_after(std::string_view value);

}  // namespace qo::native

// The proxy every agent uses, taken from the usual environment variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/net/environment.h"

namespace qo::native {

enum class ProxyKind : std::uint8_t { Http, Https, Socks4, Socks4a, Socks5, Socks5h };

// "HTTP", "HTTPS", "SOCKS4", "SOCKS4a", "SOCKS5", "SOCKS5h".
std::string_view proxy_kind_name(ProxyKind kind);
// 80, 443, or 1080 for the SOCKS kinds.
std::uint16_t default_proxy_port(ProxyKind kind);

struct Proxy {
  ProxyKind kind;
  std::string host;
  std::uint16_t port;
  // The address handed to the HTTP client, with a scheme; may hold
  // credentials, so it is never logged or shown.
  std::string address;
};

// A proxy address: "scheme://[user[:password]@]host[:port]" with one of the
// six kinds' schemes, or "host[:port]" for an HTTP proxy. Nothing otherwise.
std::optional<Proxy> parse_proxy_address(std::string_view text);

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and
// http_proxy that is set and parses as a proxy address; logs its kind, host
// and port at info level.
std::optional<Proxy> proxy_from_environment(const EnvLookup& env = process_environment);

}  // namespace qo::native

/*
 * Turns proxy address text into a kind, host, port and full address, and picks the first usable
 * one from a list of environment variables. The text before "://" chooses the kind, then libcurl's
 * URL parser takes host and port out of the same string that is stored as the address. Text that
 * fails a step gives nothing, and the environment search then moves on to its next variable. No
 * state is kept between calls.
 */
#include "native/net/proxy.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <memory>

#include "base/ascii.h"
#include "base/log.h"
#include "native/net/log_targets.h"

namespace qo::native {
namespace {

constexpr std::string_view kLogTarget = kProxyLogTarget;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string handed out by curl_url_get, which must be released with curl_free. The null
// default covers a failed call, as curl_free accepts null.
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

// The whole scheme must match, in either case: "SOCKS5H" gives Socks5h, while "socks" gives
// nothing.
std::optional<ProxyKind> kind_from_scheme(std::string_view scheme) {
  static constexpr std::array<std::pair<std::string_view, ProxyKind>, 6> kSchemes{{
      {"http", ProxyKind::Http},
      {"https", ProxyKind::Https},
      {"socks4", ProxyKind::Socks4},
      {"socks4a", ProxyKind::Socks4a},
      {"socks5", ProxyKind::Socks5},
      {"socks5h", ProxyKind::Socks5h},
  }};
  for (const auto& [name, kind] : kSchemes) {
    if (equals_ignoring_ascii_case(scheme, name)) return kind;
  }
  return std::nullopt;
}

}  // namespace

std::string_view proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Http: return "HTTP";
    case ProxyKind::Https: return "HTTPS";
    case ProxyKind::Socks4: return "SOCKS4";
    case ProxyKind::Socks4a: return "SOCKS4a";
    case ProxyKind::Socks5: return "SOCKS5";
    case ProxyKind::Socks5h: return "SOCKS5h";
  }
  return "HTTP";
}

std::uint16_t default_proxy_port(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Http: return 80;
    case ProxyKind::Https: return 443;
    default: return 1080;
  }
}

std::optional<Proxy> parse_proxy_address(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ProxyKind kind = ProxyKind::Http;
  std::string address;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    const auto kind_found = kind_from_scheme(text.substr(0, sep));
    // An unknown scheme refuses the address; it does not fall back to HTTP.
    if (!kind_found) return std::nullopt;
    kind = *kind_found;
    address = std::string(text);
  } else {
    address = "http://" + std::string(text);
  }
  // The client parses the address with this same parser, so what we log is
  // what it connects to.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // The flag makes the parser accept schemes that libcurl has no URL handler for, which the SOCKS
  // ones need.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlString host;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || host.p == nullptr || *host.p == '\0') {
    return std::nullopt;
  }
  std::uint16_t port = default_proxy_port(kind);
  CurlString port_text;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port_text.p, 0) == CURLUE_OK && port_text.p != nullptr) {
    const std::string_view p(port_text.p);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    // The port must be digits to the end and lie in 1 to 65535; the range test has to come before
    // the narrowing cast.
    if (ec != std::errc() || end != p.data() + p.size() || value == 0 || value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  return Proxy{kind, host.p, port, std::move(address)};
}

std::optional<Proxy> proxy_from_environment(const EnvLookup& env) {
  static constexpr std::array<const char*, 6> kVariables{"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY",
                                                         "https_proxy", "HTTP_PROXY", "http_proxy"};
  for (const char* name : kVariables) {
    const auto value = env(name);
    if (!value) continue;
    auto proxy = parse_proxy_address(*value);
    if (!proxy) continue;
    log::info(kLogTarget, "HTTP proxy: {} {}:{} (from environment variables)", proxy_kind_name(proxy->kind),
              proxy->host, proxy->port);
    return proxy;
  }
  return std::nullopt;
}

}  // namespace qo::native

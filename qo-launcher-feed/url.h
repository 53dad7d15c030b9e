// The one URL parser of the system: absolute addresses of the special schemes
// (http, https, ws, wss, ftp) by the WHATWG URL rules, with their host
// normalisation: ASCII hosts lower-cased, international names through UTS-46,
// IPv4 number forms ("127.1", "0x7f.0.0.1") in dotted form, IPv6 compressed
// ("[0:0::1]" -> "[::1]"). Every address check of the feed, the repositories,
// the release links and the HTTP agents reads addresses through it, so they
// all agree on what an address names.
//
// Not covered: relative references, "file" and non-special schemes (refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qo::feed {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  // True when the authority held an "@", even with an empty user and password.
  bool has_userinfo = false;
  std::string host;      // normalised: "example.com", "xn--bcher-kva.example", "127.0.0.1", "[::1]"
  HostKind host_kind = HostKind::Domain;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;      // "/" at least; dot segments resolved, percent-encoded
  std::optional<std::string> query;     // without "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; present but empty for a bare "#"

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute address. Nothing when it is not one, its scheme is not
// special, it is not valid UTF-8, or its host or port is invalid. Like the
// WHATWG rules it drops surrounding spaces and controls and any tab or line
// break inside; callers that hand the raw text on refuse those themselves.
std::optional<Url> parse_url(std::string_view text);

// True when `text` parses and its path, read as parse_url reads it, holds a
// "." or ".." segment in any spelling ("%2e", ".%2E", ...). The parse resolves
// such segments, but a server or HTTP client may resolve them otherwise, so
// an address that must stay under a base refuses them.
bool has_dot_segment(std::string_view text);

enum class UserInfo : std::uint8_t { Drop, Keep };

// The address as text, in the WHATWG serialised form. User name and password
// are left out unless asked for, so no log line or message shows them.
std::string serialize_url(const Url& url, UserInfo user_info = UserInfo::Drop);

// The port that is used: the explicit one or the scheme's default.
std::uint16_t effective_port(const Url& url);

// True for exactly the normalised hosts "localhost", "127.0.0.1" and "[::1]".
bool is_loopback_host(std::string_view host);

}  // namespace qo::feed

// Where a download channel lives and how the addresses it names are formed:
// the built-in download base or the QOLAUNCHER_FEED override, the rule for a
// base address, the rule for a relative path, the join of the two, and the
// reduction of a release manifest's address to a path under the base.
//
// A base address is handed on to the HTTP client as text, so beyond the
// WHATWG checks it must not hold a backslash, white space or a control
// character (the two parsers read such text differently), nor any user-info.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/url.h"

namespace qo::feed {

// The maker's download site, and its address: https, no path, no trailing "/".
inline constexpr std::string_view kDownloadHost = "download.qorvel.com";
inline constexpr std::string_view kBuiltinDownloadBase = "https://download.qorvel.com";
static_assert(kBuiltinDownloadBase.substr(0, 8) == "https://" && kBuiltinDownloadBase.substr(8) == kDownloadHost);
// The index under a channel's base; its signature is the index address + ".sig".
inline constexpr std::string_view kChannelIndexPath = "channel/beta/index.json";
inline constexpr std::string_view kChannelFeedVariable = "QOLAUNCHER_FEED";
inline constexpr std::size_t kMaxRelativePathLength = 2048;
// The longest absolute channel, manifest or repository address. Longer text
// is refused before it is parsed: mapping a host of many right-to-left
// labels costs the square of their number.
inline constexpr std::size_t kMaxAddressLength = 2'048;

struct ChannelEndpoints {
  std::string base_url;       // the checked base, without trailing "/"
  std::string index_url;      // base_url + "/channel/beta/index.json"
  std::string signature_url;  // index_url + ".sig"

  friend bool operator==(const ChannelEndpoints&, const ChannelEndpoints&) = default;
};

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment (getenv).
std::optional<std::string> process_environment(std::string_view name);

// The endpoints of the channel named by QOLAUNCHER_FEED when it is set and
// valid UTF-8 (used as it is, even empty), otherwise of the built-in base.
Expected<ChannelEndpoints, FeedError> channel_index_url(const EnvironmentLookup& environment = process_environment);

// The endpoints of `base` (none: the built-in base). Trailing "/" and one
// trailing "/channel/beta/index.json" are removed first, so an index address
// names the same channel as its base. Error 8 when the base is refused.
Expected<ChannelEndpoints, FeedError> channel_endpoints(std::optional<std::string_view> base);

// Well-formed UTF-8 without a code point below 33 or from 127 to 159, other
// Unicode white space or a backslash. Channel and repository addresses share
// this one rule.
bool has_plain_address_characters(std::string_view text);
// At most kMaxAddressLength bytes that pass has_plain_address_characters:
// what any absolute address must be before it is parsed.
bool is_plain_address(std::string_view text);

// An absolute https address, or http to exactly localhost, 127.0.0.1 or
// [::1]; no user-info (not even an empty one), query or fragment; its text
// passes is_plain_address. Any port and path. Error 8 otherwise.
Expected<Url, FeedError> check_channel_base_url(std::string_view text);

// "{base}/{path}" from the texts themselves (the base keeps its own letters),
// after trailing "/" of the base are removed. Error 8 when the path is not a
// valid relative path or the base is refused.
Expected<std::string, FeedError> join_channel_url(std::string_view base, std::string_view relative_path);

// 1 to 2,048 bytes of ASCII letters, digits, "-", ".", "_" and "/", split at
// "/" into parts that are neither empty nor "." nor "..".
bool is_valid_relative_path(std::string_view path);

// The relative path under the channel's base that a manifest address names:
// a valid relative path as it is, or the path of an absolute address that
// passes the base rule (its scheme, host and port are never used). Error 8.
Expected<std::string, FeedError> check_manifest_url(std::string_view text);

}  // namespace qo::feed

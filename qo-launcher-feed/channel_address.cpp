/*
 * Turns a channel base, a relative path or a manifest address into checked address text.
 * channel_index_url takes the base from the environment and hands it to channel_endpoints, which
 * trims it, checks it with check_channel_base_url and builds the index and signature addresses
 * through join_channel_url. check_manifest_url applies the same base and path rules and reduces an
 * absolute address to its path. No state is kept between calls, and text that breaks a rule comes
 * back as FeedError::InvalidAddress.
 */
#include "qo-launcher-feed/channel_address.h"

#include <cstdlib>

#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::feed {
namespace {

// Must stay equal to "/" plus kChannelIndexPath, or an index address would no longer reduce to its
// base. The leading "/" makes the match start at a path part.
constexpr std::string_view kIndexSuffix = "/channel/beta/index.json";

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/';
}

}  // namespace

bool has_plain_address_characters(std::string_view text) {
  // Characters that WHATWG parsing drops or reinterprets while an HTTP client
  // would not, so a checked text could name another place than the one fetched.
  return core::none_of_code_points(text, [](char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || core::is_unicode_white_space(c);
  });
}

bool is_plain_address(std::string_view text) {
  return text.size() <= kMaxAddressLength && has_plain_address_characters(text);
}

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a zero-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Expected<ChannelEndpoints, FeedError> channel_index_url(const EnvironmentLookup& environment) {
  std::optional<std::string> feed = environment ? environment(kChannelFeedVariable) : std::nullopt;
  // The predicate refuses no code point, so this test fails just for malformed UTF-8. Such a value
  // counts as unset, while an empty one is kept and goes through the base check.
  if (feed && !core::none_of_code_points(*feed, [](char32_t) { return false; })) feed.reset();
  if (feed) return channel_endpoints(std::string_view(*feed));
  return channel_endpoints(std::nullopt);
}

Expected<ChannelEndpoints, FeedError> channel_endpoints(std::optional<std::string_view> base) {
  // Slashes go first so that an index address written with a trailing "/" still ends with the
  // suffix.
  std::string_view text = strip_trailing_slashes(base.value_or(kBuiltinDownloadBase));
  if (text.ends_with(kIndexSuffix)) text.remove_suffix(kIndexSuffix.size());
  if (!check_channel_base_url(text)) return fail(FeedError::InvalidAddress);
  auto index = join_channel_url(text, kChannelIndexPath);
  if (!index) return fail(index.error());
  ChannelEndpoints endpoints;
  endpoints.base_url = std::string(text);
  // Built before index_url takes the string, because the move leaves *index without a dependable
  // value.
  endpoints.signature_url = *index + ".sig";
  endpoints.index_url = std::move(*index);
  return endpoints;
}

Expected<Url, FeedError> check_channel_base_url(std::string_view text) {
  if (!is_plain_address(text)) return fail(FeedError::InvalidAddress);
  auto url = parse_url(text);
  if (!url || url->host.empty()) return fail(FeedError::InvalidAddress);
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host));
  if (!scheme_ok) return fail(FeedError::InvalidAddress);
  if (url->has_userinfo || !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return fail(FeedError::InvalidAddress);
  }
  return std::move(*url);
}

Expected<std::string, FeedError> join_channel_url(std::string_view base, std::string_view relative_path) {
  if (!is_valid_relative_path(relative_path)) return fail(FeedError::InvalidAddress);
  base = strip_trailing_slashes(base);
  if (!check_channel_base_url(base)) return fail(FeedError::InvalidAddress);
  std::string joined(base);
  joined.push_back('/');
  joined.append(relative_path);
  return joined;
}

bool is_valid_relative_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxRelativePathLength) return false;
  for (char c : path) {
    if (!is_path_byte(c)) return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For "a/" the second round starts at the end of the text, where substr is still allowed and
    // yields an empty part, so a trailing "/" is refused just like a leading or doubled one.
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Expected<std::string, FeedError> check_manifest_url(std::string_view text) {
  // An absolute address cannot pass here, since ":" is not a path byte.
  if (is_valid_relative_path(text)) return std::string(text);
  // "%" is refused because the parser treats "%2e%2e" as "..", which would change the path before
  // it is checked.
  if (text.find_first_of("#%?\\") != std::string_view::npos) return fail(FeedError::InvalidAddress);
  auto url = check_channel_base_url(text);
  if (!url) return fail(url.error());

  const std::string_view path = url->path;
  if (path.empty() || path.front() != '/' || !is_valid_relative_path(path.substr(1))) {
    return fail(FeedError::InvalidAddress);
  }
  // The raw text too: the parser resolves "." and ".." segments and empty
  // ones could hide behind them.
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail(FeedError::InvalidAddress);
  const std::size_t raw_slash = text.find('/', scheme_end + 3);
  if (raw_slash == std::string_view::npos || !is_valid_relative_path(text.substr(raw_slash + 1))) {
    return fail(FeedError::InvalidAddress);
  }
  return std::string(path.substr(1));
}

}  // namespace qo::feed

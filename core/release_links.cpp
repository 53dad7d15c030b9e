/*
 * Builds the page and download addresses of a release from a slug and a tag, and checks tags, file
 * names and addresses that come from outside. The text of a checksum list becomes entries, and the
 * entries together with a tag become a Release whose assets lie in the tag's download folder. Feed
 * assets take a separate path through convert_feed_asset, which judges an address both as text and
 * as parsed. Nothing is kept between calls; a refused input gives false, an empty optional or a
 * skipped line.
 */
#include "core/release_links.h"

#include <algorithm>

#include "base/sha256.h"
#include "core/code_points.h"
#include "core/qo_version.h"
#include "core/unicode_text.h"
#include "qo-launcher-feed/url.h"

namespace qo::core {

namespace {

constexpr std::size_t kMaxFileName = 200;
constexpr std::size_t kMaxTag = 64;

bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// The length of the white-space code point at the start of `s`, 0 when none.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  const std::int32_t c = detail::next_code_point(s, i);
  // A negative value is no code point, so malformed text counts as not white space. Otherwise i
  // has moved past the code point and is its length in bytes.
  return c >= 0 && is_unicode_white_space(static_cast<char32_t>(c)) ? i : 0;
}

// Splits the line at its first run of white space. In "<64 digits>  *a.zip" i stops at 64, the
// spaces and the star are dropped, and a.zip is the name.
std::optional<ChecksumEntry> read_checksum_line(std::string_view line) {
  line = trim_unicode_white_space(line);
  // i moves by whole code points, since white space may take several bytes in UTF-8 and must be
  // recognised from its first one.
  std::size_t i = 0;
  std::size_t space = 0;
  while (i < line.size() && (space = leading_space(line.substr(i))) == 0) i += first_code_point_length(line.substr(i));
  if (space == 0) return std::nullopt;
  const std::string_view digest = line.substr(0, i);
  if (!is_sha256_hex(digest)) return std::nullopt;
  std::string_view rest = line.substr(i + space);
  while (std::size_t n = leading_space(rest)) rest.remove_prefix(n);
  while (rest.starts_with('*')) rest.remove_prefix(1);
  // Only leading white space and stars were removed, so a name with spaces inside stays whole.
  if (!is_safe_file_name(rest)) return std::nullopt;
  return ChecksumEntry{ascii_lower(digest), std::string(rest)};
}

}  // namespace

std::string release_download_base(std::string_view slug) {
  std::string out(kCodeHostBase);
  out += slug;
  out += "/releases/download/";
  return out;
}

std::string release_page_url(std::string_view slug, std::string_view tag) {
  std::string out(kCodeHostBase);
  out += slug;
  out += "/releases/tag/";
  out += tag;
  return out;
}

bool is_release_tag(std::string_view tag) {
  // Both dot names would pass is_tag_char, but as a path segment they mean the folder itself or
  // its parent.
  if (tag.empty() || tag.size() > kMaxTag || tag == "." || tag == "..") return false;
  return std::all_of(tag.begin(), tag.end(), is_tag_char);
}

bool is_address_within(std::string_view url_text, std::string_view base_text) {
  if (feed::has_dot_segment(url_text) || feed::has_dot_segment(base_text)) return false;
  const auto url = feed::parse_url(url_text);
  const auto base = feed::parse_url(base_text);
  if (!url || !base || url->scheme != base->scheme || url->host != base->host || url->port != base->port) {
    return false;
  }
  const std::string_view folder = base->path;
  const std::string_view path = url->path;
  if (!path.starts_with(folder)) return false;
  // For the base path /a/b, the paths /a/b and /a/b/c pass and /a/bc does not. The size test comes
  // first, so the index stays inside path.
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName || name.front() == '.') return false;
  return none_of_code_points(name, [](char32_t c) {
    if (is_control_character(c)) return true;
    switch (c) {
      // Windows refuses these characters in file names, and either slash would also turn the name
      // into a path.
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
      default: return false;
    }
  });
}

std::vector<ChecksumEntry> parse_checksum_list(std::string_view body) {
  std::vector<ChecksumEntry> entries;
  while (!body.empty()) {
    const std::size_t newline = body.find('\n');
    // Without a further newline the count is npos and substr takes the rest, so an unterminated
    // last line is read too.
    std::string_view line = body.substr(0, newline);
    body = newline == std::string_view::npos ? std::string_view() : body.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = read_checksum_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::string> tag_from_release_url(std::string_view url, std::string_view slug) {
  // With an empty tag the page address is the common prefix of the slug's tag pages. What follows
  // must be a tag alone, so a further slash, query or fragment gives none.
  const std::string prefix = release_page_url(slug, "");
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string_view tag = url.substr(prefix.size());
  if (!is_release_tag(tag)) return std::nullopt;
  return std::string(tag);
}

std::optional<Release> release_download_urls(std::string_view slug, std::string_view tag,
                                             std::span<const ChecksumEntry> entries) {
  if (!is_release_tag(tag)) return std::nullopt;
  const std::string download = release_download_base(slug) + std::string(tag) + "/";
  const std::string checksum_url = download + std::string(kChecksumListName);
  // Tries the folder with a fixed name first, so a slug holding a ".." segment fails the whole
  // release and not just single entries.
  if (!is_address_within(checksum_url, download)) return std::nullopt;
  Release release;
  release.tag = tag;
  release.name = tag;
  release.version = parse_version(tag);
  release.html_url = release_page_url(slug, tag);
  for (const auto& entry : entries) {
    std::string url = download + entry.name;
    if (is_address_within(url, download)) release.assets.push_back(Asset{entry.name, 0, std::move(url), entry.sha256});
  }
  release.assets.push_back(Asset{std::string(kChecksumListName), 0, checksum_url, std::nullopt});
  return release;
}

std::optional<Asset> convert_feed_asset(const RawAsset& asset, std::string_view slug,
                                        std::optional<std::string_view> second_base) {
  if (!asset.name || !is_safe_file_name(*asset.name) || !asset.download_url) return std::nullopt;
  const std::string_view url = *asset.download_url;
  // The text names the base and the parsed address stays under it: the
  // unsigned document is bound to the app only by this.
  const std::string download = release_download_base(slug);
  bool inside = url.starts_with(download) && is_address_within(url, download);
  if (!inside && second_base) {
    const std::string_view base = *second_base;
    const bool at_boundary = base.ends_with('/') || (url.size() > base.size() && url[base.size()] == '/');
    // Stricter than for the slug's own base: two dots in a row refuse the address even inside a
    // name such as a..zip.
    inside = url.starts_with(base) && at_boundary && url.find("..") == std::string_view::npos &&
             is_address_within(url, base);
  }
  // is_address_within compares paths, so a query or fragment has to be refused separately, for
  // both bases.
  if (!inside || url.find_first_of("#?\\") != std::string_view::npos) return std::nullopt;

  Asset out{*asset.name, asset.size_bytes, std::string(url), std::nullopt};
  // A digest that does not read as SHA-256 text leaves out.sha256 absent; the asset is still
  // returned.
  if (asset.sha256 && is_sha256_hex(*asset.sha256)) out.sha256 = ascii_lower(*asset.sha256);
  return out;
}

}  // namespace qo::core

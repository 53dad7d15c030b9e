// Release pages, download addresses and checksum lists of the maker's
// releases on the public code-hosting site, the check of file names that come
// from outside, and the filter that turns a release-information asset into a
// stored one. Pure text rules.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_types.h"
#include "core/release_info.h"

namespace qo::core {

// The code-hosting site; every address below starts with it.
inline constexpr std::string_view kCodeHostBase = "https://github.com/";
inline constexpr std::string_view kChecksumListName = "SHA256SUMS.txt";

// base + slug + "/releases/download/"
std::string release_download_base(std::string_view slug);
// base + slug + "/releases/tag/" + tag
std::string release_page_url(std::string_view slug, std::string_view tag);

struct ChecksumEntry {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string name;    // passes is_safe_file_name

  friend bool operator==(const ChecksumEntry&, const ChecksumEntry&) = default;
};

// 1 to 64 bytes of ASCII letters, digits and "+-._", and neither "." nor
// "..": a tag becomes a segment of the release's page and download addresses.
bool is_release_tag(std::string_view tag);

// True when `url` names `base` or a place under it: the same scheme, host and
// port, and its normalised path equal to the base's path or below it at a "/"
// boundary. Either text holding a "." or ".." segment in any spelling is
// refused, since the server or the HTTP client may resolve it otherwise.
bool is_address_within(std::string_view url, std::string_view base);

// 1 to 200 bytes of well-formed UTF-8, not beginning with ".", without control
// characters and without any of " * / : < > ? \ |.
bool is_safe_file_name(std::string_view name);

// The "digest  name" lines of a SHA256SUMS.txt body that fit, in order;
// other lines are skipped without a word.
std::vector<ChecksumEntry> parse_checksum_list(std::string_view body);

// The tag of a release page address of `slug`, or none.
std::optional<std::string> tag_from_release_url(std::string_view url, std::string_view slug);

// The release of `tag`: one asset per entry (size not known) and the checksum
// list itself last. Entries whose address would leave the tag's download
// folder are left out; none when `tag` is not a release tag or the checksum
// list's address leaves that folder.
std::optional<Release> release_download_urls(std::string_view slug, std::string_view tag,
                                             std::span<const ChecksumEntry> entries);

// The stored form of a release-information asset, or none when its name is
// unsafe or its address lies outside the slug's download base and outside
// `second_base` (as text and by is_address_within). `second_base` only counts
// at a "/" boundary, so a mirror host name cannot be extended into another host.
std::optional<Asset> convert_feed_asset(const RawAsset& asset, std::string_view slug,
                                        std::optional<std::string_view> second_base);

}  // namespace qo::core

/*
 * Turns the manifest a channel entry points to into one checked entry per file.
 * load_platform_manifest compares the size and digest of the raw body first, then has
 * read_platform_manifest parse it, then matches the identity members against the entry, and last
 * builds and validates a copy of the entry for each file. Reading stops at the first fault, and
 * its message is dropped in favour of a FeedError code. Nothing is returned unless every file
 * passes.
 */
#include "qo-launcher-feed/manifest.h"

#include <unordered_set>

#include "base/ascii.h"

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/record_fields.h"
#include "qo-launcher-feed/signature.h"

namespace qo::feed {
namespace {

using detail::read_fail;

// Gives "atlas.deb" for "pkg/atlas.deb", the whole text when there is no slash, and empty text
// when the slash comes last.
std::string_view base_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

Expected<ManifestFile, ReadError> read_manifest_file(const json::Value& value) {
  static constexpr std::string_view kFields[] = {"name", "url", "sha256", "size"};
  auto record = detail::read_exact_record(value, kFields, json::Origin::Text);
  if (!record) return read_fail("file: expected a record of 4 members, each named once");
  ManifestFile file;
  // These targets pair by index with the first three names in kFields, so both lists must keep the
  // same order.
  std::string* strings[] = {&file.name, &file.url, &file.sha256};
  for (std::size_t i = 0; i < 3; ++i) {
    auto s = detail::required_string((*record)[i], kFields[i]);
    if (!s) return fail(s.error());
    *strings[i] = std::move(*s);
  }
  auto size = detail::required_uint((*record)[3], UINT64_MAX, "size");
  if (!size) return fail(size.error());
  file.size = *size;
  return file;
}

}  // namespace

Expected<PlatformManifest, ReadError> read_platform_manifest(std::string_view text) {
  static constexpr std::string_view kFields[] = {"schema",   "product",         "platform", "version",     "upstream_version",
                                                 "revision", "machine_version", "files",    "requirements"};
  auto value = json::parse_json(text, {.max_depth = kFeedJsonDepth});
  if (!value) return read_fail("not a JSON document");
  auto record = detail::read_exact_record(*value, kFields, json::Origin::Text, /*min_array=*/8);
  // A record pointer is null for a member that was left out; the required readers turn that into a
  // missing-field error.
  if (!record) return read_fail("manifest: expected a record of 9 members, each named once");
  const auto& r = *record;
  PlatformManifest m;

  auto schema = detail::required_uint(r[0], UINT32_MAX, "schema");
  if (!schema) return fail(schema.error());
  m.schema = static_cast<std::uint32_t>(*schema);
  std::string* strings[] = {&m.product, &m.version, &m.upstream_version, &m.machine_version};
  // Positions in kFields of the string members, in the order of the targets above: 1 is product, 3
  // version, 4 upstream_version and 6 machine_version. Reordering kFields means changing these and
  // the fixed indexes below.
  constexpr std::size_t kStringFields[] = {1, 3, 4, 6};
  for (std::size_t i = 0; i < std::size(kStringFields); ++i) {
    auto s = detail::required_string(r[kStringFields[i]], kFields[kStringFields[i]]);
    if (!s) return fail(s.error());
    *strings[i] = std::move(*s);
  }
  if (r[2] == nullptr) return read_fail("missing field `platform`");
  auto platform = read_feed_platform_from_value(*r[2], json::Origin::Text);
  if (!platform) return fail(platform.error());
  m.platform = *platform;
  auto revision = detail::required_uint(r[5], UINT32_MAX, "revision");
  if (!revision) return fail(revision.error());
  m.revision = static_cast<std::uint32_t>(*revision);

  if (r[7] == nullptr || !r[7]->is_array()) return read_fail("`files`: expected an array");
  for (const auto& item : r[7]->items()) {
    auto file = read_manifest_file(item);
    if (!file) return fail(file.error());
    m.files.push_back(std::move(*file));
  }
  // Null here covers both an object without the member and an array of only eight values;
  // requirements then stays empty.
  if (r[8] != nullptr) {
    auto requirements = read_requirements(*r[8], json::Origin::Text);
    if (!requirements) return fail(requirements.error());
    m.requirements = std::move(*requirements);
  }
  return m;
}

Expected<std::vector<ChannelEntry>, FeedError> load_platform_manifest(const ChannelEntry& entry,
                                                                      std::string_view body) {
  if (body.size() > kMaxManifestBytes) return fail(FeedError::TooLarge);
  if (!entry.sha256) return fail(FeedError::ManifestMismatch);
  // The digest proves the document before a single byte of it is parsed.
  if (sha256_hex(body) != *entry.sha256) return fail(FeedError::DigestMismatch);
  auto manifest = read_platform_manifest(body);
  if (!manifest) return fail(FeedError::Unreadable);

  const PlatformManifest& m = *manifest;
  // Both version and machine_version must equal the entry's machine_version: with upstream version
  // "1.2.3" and machine version "1.2.307", each of the two must read "1.2.307".
  if (m.schema != kManifestSchema || m.product != entry.product || m.platform != entry.platform ||
      m.version != entry.machine_version || m.machine_version != entry.machine_version ||
      m.upstream_version != entry.upstream_version || m.revision != entry.revision ||
      m.requirements != entry.requirements || m.files.empty()) {
    return fail(FeedError::ManifestMismatch);
  }

  std::vector<ChannelEntry> entries;
  entries.reserve(m.files.size());
  // The views point into the manifest's own strings, which stay unchanged until this function
  // returns.
  std::unordered_set<std::string_view> urls;
  bool found_own_artifact = false;
  for (const ManifestFile& file : m.files) {
    ChannelEntry copy = entry;
    copy.url = file.url;
    // Lower-casing lets the comparison with the entry's digest below ignore the letter case the
    // manifest used.
    copy.artifact_sha256 = ascii_lower(file.sha256);
    copy.size = file.size;
    // The check runs on the copy, so the file's address, digest and size are judged by the same
    // rules as a channel entry, and its code is passed on as the error.
    if (const std::uint8_t check = validate_channel_entry(copy); check != kCheckPassed) {
      return fail(static_cast<FeedError>(check));
    }
    if (file.name != base_name(file.url)) return fail(FeedError::ManifestMismatch);
    if (!urls.insert(file.url).second) return fail(FeedError::ManifestMismatch);
    // Address, digest and size must all agree. Without such a file the manifest describes the
    // right release but not the artifact the entry offers, and is refused after the loop.
    if (copy.url == entry.url && copy.artifact_sha256 == entry.artifact_sha256 && copy.size == entry.size) {
      found_own_artifact = true;
    }
    entries.push_back(std::move(copy));
  }
  if (!found_own_artifact) return fail(FeedError::ManifestMismatch);
  return entries;
}

}  // namespace qo::feed

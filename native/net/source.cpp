#include "native/net/source.h"

#include <array>
#include <ctime>

#include "base/json.h"
#include "base/log.h"
#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/net/log_targets.h"
#include "native/net/replace_file.h"

namespace qo::native {
namespace {

constexpr std::string_view kLogTarget = kSourceLogTarget;
constexpr std::size_t kCacheFileLimit = 16u << 20;

void write_optional(json::Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.value(*s);
  } else {
    w.null();
  }
}

void write_release(json::Writer& w, const core::Release& r) {
  w.begin_object();
  w.key("tag").value(r.tag);
  w.key("version");
  if (r.version) {
    w.value(core::to_string(*r.version));
  } else {
    w.null();
  }
  w.key("name").value(r.name);
  w.key("published_at");
  if (r.published_at) {
    w.value(*r.published_at);
  } else {
    w.null();
  }
  w.key("html_url").value(r.html_url);
  w.key("notes").value(r.notes);
  w.key("prerelease").value(r.prerelease);
  w.key("assets").begin_array();
  for (const auto& a : r.assets) {
    w.begin_object();
    w.key("name").value(a.name);
    w.key("size").value(a.size);
    w.key("url").value(a.url);
    w.key("sha256");
    write_optional(w, a.sha256);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Readers of the members of one record; any mismatch makes the file unreadable.
std::optional<std::string_view> required_string(const json::Value* v) { return v ? v->get_string() : std::nullopt; }

bool read_optional_string(const json::Value* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  const auto s = v->get_string();
  if (!s) return false;
  out = *s;
  return true;
}

std::optional<core::Asset> read_asset(const json::Value& value) {
  static constexpr std::array<std::string_view, 4> kFields{"name", "size", "url", "sha256"};
  const auto r = json::read_record(value, kFields, json::Origin::Text);
  if (!r) return std::nullopt;
  core::Asset a;
  const auto name = required_string((*r)[0]);
  const auto size = (*r)[1] ? (*r)[1]->get_uint() : std::nullopt;
  const auto url = required_string((*r)[2]);
  if (!name || !size || !url || !read_optional_string((*r)[3], a.sha256)) return std::nullopt;
  a.name = *name;
  a.size = *size;
  a.url = *url;
  return a;
}

std::optional<core::Release> read_release(const json::Value& value) {
  static constexpr std::array<std::string_view, 8> kFields{"tag",      "version", "name",       "published_at",
                                                           "html_url", "notes",   "prerelease", "assets"};
  const auto r = json::read_record(value, kFields, json::Origin::Text);
  if (!r) return std::nullopt;
  core::Release out;
  const auto tag = required_string((*r)[0]);
  const auto name = required_string((*r)[2]);
  const auto html_url = required_string((*r)[4]);
  const auto notes = required_string((*r)[5]);
  const auto prerelease = (*r)[6] ? (*r)[6]->get_bool() : std::nullopt;
  const json::Value* assets = (*r)[7];
  if (!tag || !name || !html_url || !notes || !prerelease || !assets || !assets->is_array()) return std::nullopt;
  out.tag = *tag;
  out.name = *name;
  out.html_url = *html_url;
  out.notes = *notes;
  out.prerelease = *prerelease;
  if (const auto* v = (*r)[1]; v && !v->is_null()) {
    const auto text = v->get_string();
    if (!text) return std::nullopt;
    out.version = core::parse_strict_version(*text);
    if (!out.version) return std::nullopt;
  }
  if (const auto* v = (*r)[3]; v && !v->is_null()) {
    out.published_at = v->get_int();
    if (!out.published_at) return std::nullopt;
  }
  for (const auto& item : assets->items()) {
    auto asset = read_asset(item);
    if (!asset) return std::nullopt;
    out.assets.push_back(std::move(*asset));
  }
  return out;
}

std::optional<Entry> read_entry(const json::Value& value) {
  static constexpr std::array<std::string_view, 4> kFields{"etag", "release", "prereleases", "fetched_at"};
  const auto r = json::read_record(value, kFields, json::Origin::Text);
  if (!r) return std::nullopt;
  Entry e;
  if (!read_optional_string((*r)[0], e.etag)) return std::nullopt;
  if (const auto* v = (*r)[1]; v && !v->is_null()) {
    e.release = read_release(*v);
    if (!e.release) return std::nullopt;
  }
  const auto prereleases = (*r)[2] ? (*r)[2]->get_bool() : std::nullopt;
  const auto fetched_at = (*r)[3] ? (*r)[3]->get_int() : std::nullopt;
  if (!prereleases || !fetched_at) return std::nullopt;
  e.prereleases = *prereleases;
  e.fetched_at = *fetched_at;
  return e;
}

}  // namespace

std::string encode_release_cache(const CacheFile& file) {
  json::Writer w;
  w.begin_object();
  w.key("entries").begin_object();
  for (const auto& [key, entry] : file.entries) {
    w.key(key).begin_object();
    w.key("etag");
    write_optional(w, entry.etag);
    w.key("release");
    if (entry.release) {
      write_release(w, *entry.release);
    } else {
      w.null();
    }
    w.key("prereleases").value(entry.prereleases);
    w.key("fetched_at").value(entry.fetched_at);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

std::optional<CacheFile> parse_release_cache(std::string_view text) {
  const auto value = json::parse_json(text);
  if (!value) return std::nullopt;
  static constexpr std::array<std::string_view, 1> kFields{"entries"};
  const auto r = json::read_record(*value, kFields, json::Origin::Text);
  if (!r || (*r)[0] == nullptr || !(*r)[0]->is_object()) return std::nullopt;
  CacheFile file;
  for (const auto& [key, member] : (*r)[0]->members()) {
    auto entry = read_entry(member);
    // A key written twice is a file no writer of ours made.
    if (!entry || !file.entries.emplace(key, std::move(*entry)).second) return std::nullopt;
  }
  return file;
}

CachedReleaseSource::CachedReleaseSource(HttpAgents agents, std::filesystem::path cache_path, CacheFile cache)
    : cache_path_(std::move(cache_path)), agents_(std::move(agents)), cache_(std::move(cache)) {}

std::optional<CachedLookup> CachedReleaseSource::lookup_cached_release(std::string_view repository_key,
                                                                       bool include_prereleases) const {
  std::lock_guard lock(cache_mutex_);
  const auto it = cache_.entries.find(std::string(repository_key));
  if (it == cache_.entries.end() || it->second.prereleases != include_prereleases) return std::nullopt;
  return CachedLookup{it->second.release, it->second.etag, it->second.fetched_at, it->second.prereleases};
}

Expected<SourcedRelease, std::string> CachedReleaseSource::fetch_releases(std::string_view repository_key,
                                                                         bool include_prereleases) {
  // With a request limit in force the answer would wait for it; this build
  // never records one and never asks the code host.
  (void)rate_limit_state();
  if (auto found = lookup_cached_release(repository_key, include_prereleases)) {
    return SourcedRelease{std::move(found->release), true};
  }
  return fail(std::string("GitHub release lookups are not part of this build"));
}

std::optional<std::optional<core::Release>> CachedReleaseSource::cached_release(std::string_view repository_key,
                                                                                bool include_prereleases) {
  auto found = lookup_cached_release(repository_key, include_prereleases);
  if (!found) return std::nullopt;
  return std::move(found->release);
}

RateLimitState CachedReleaseSource::rate_limit_state() {
  std::lock_guard lock(limit_mutex_);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (limited_until_ && *limited_until_ > now) return RateLimitState{true, limited_until_};
  return RateLimitState{false, std::nullopt};
}

void CachedReleaseSource::save_release_cache() {
  std::string bytes;
  {
    std::lock_guard lock(cache_mutex_);
    bytes = encode_release_cache(cache_);
  }
  if (auto written = write_file_replacing(cache_path_, bytes); !written) {
    log::warn(kLogTarget, "release cache: {}", written.error());
  }
}

std::optional<CachedLookup> lookup_cached_release(const CachedReleaseSource& source, std::string_view repository_key,
                                                  bool include_prereleases) {
  return source.lookup_cached_release(repository_key, include_prereleases);
}

std::shared_ptr<CachedReleaseSource> load_release_cache(const HttpAgents& agents, const std::filesystem::path& path) {
  CacheFile cache;
  if (const auto text = files::read_file_limited(path, kCacheFileLimit)) {
    if (auto parsed = parse_release_cache(*text)) cache = std::move(*parsed);
  }
  return std::make_shared<CachedReleaseSource>(agents, path, std::move(cache));
}

}  // namespace qo::native

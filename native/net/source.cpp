/*
 * Keeps release lookups in a map in memory, filled once from a JSON file and written back on
 * request. Lookups copy an entry out under the cache lock, and a fetch answers from that same
 * lookup or fails, without using the network. Encoder and parser use the same field names, so a
 * saved file can be loaded again. No method adds entries after construction, so a save writes what
 * the source was built with.
 */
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

// An absent value is written as null, so its key stays in the object.
void write_optional(json::Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.value(*s);
  } else {
    w.null();
  }
}

constexpr std::array<core::FieldSpec, 1> kCacheFileFields{{{"entries", core::FieldRule::Required}}};
// The order matters: `read_entry` receives a field's position in this array, 0 for "etag" up to 3
// for "fetched_at". Reorder the array and the switch together.
constexpr std::array<core::FieldSpec, 4> kEntryFields{{{"etag", core::FieldRule::Optional},
                                                       {"release", core::FieldRule::Optional},
                                                       {"prereleases", core::FieldRule::Required},
                                                       {"fetched_at", core::FieldRule::Required}}};

core::StoredRead<Entry> read_entry(json::Cursor& c) {
  Entry e;
  auto r = core::read_struct(c, {"Entry", kEntryFields}, [&](std::size_t field) -> core::StoredRead<void> {
    switch (field) {
      case 0: return core::read_optional_string_field(c).map([&](std::optional<std::string> s) { e.etag = std::move(s); });
      case 1:
        // Null stands for "no release" and is skipped over, leaving the field reset; any other
        // value goes to the release reader.
        e.release.reset();
        if (c.peek() == json::Cursor::Next::Null) {
          c.skip();
          return {};
        }
        return core::read_release(c).map([&](core::Release rel) { e.release = std::move(rel); });
      case 2: return core::read_bool_field(c).map([&](bool b) { e.prereleases = b; });
      default: return core::read_i64_field(c).map([&](std::int64_t t) { e.fetched_at = t; });
    }
  });
  if (!r) return fail(std::move(r.error()));
  return e;
}

}  // namespace

std::string encode_release_cache(const CacheFile& file) {
  json::Writer w;
  w.begin_object();
  w.key("entries").begin_object();
  // The map iterates in key order, so equal caches encode to the same bytes.
  for (const auto& [key, entry] : file.entries) {
    w.key(key).begin_object();
    w.key("etag");
    write_optional(w, entry.etag);
    w.key("release");
    if (entry.release) {
      core::write_release(w, *entry.release);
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

Expected<CacheFile, std::string> parse_release_cache(std::string_view text) {
  json::Cursor c(text);
  CacheFile file;
  auto r = core::read_document(c, [&]() -> core::StoredRead<void> {
    return core::read_struct(c, {"CacheFile", kCacheFileFields}, [&](std::size_t) {
      // Reading the field starts from an empty map, so no entry of an earlier reading can remain.
      file.entries.clear();
      // Keys are repository names: of two equal ones the later counts.
      return core::read_map(c, [&](std::string key) -> core::StoredRead<void> {
        auto entry = read_entry(c);
        if (!entry) return fail(std::move(entry.error()));
        file.entries.insert_or_assign(std::move(key), std::move(*entry));
        return {};
      });
    });
  });
  if (!r) return fail(core::stored_error_text(r.error(), text));
  return file;
}

CachedReleaseSource::CachedReleaseSource(HttpAgents agents, std::filesystem::path cache_path, CacheFile cache)
    : cache_path_(std::move(cache_path)), agents_(std::move(agents)), cache_(std::move(cache)) {}

std::optional<CachedLookup> CachedReleaseSource::lookup_cached_release(std::string_view repository_key,
                                                                       bool include_prereleases) const {
  std::lock_guard lock(cache_mutex_);
  // The map compares std::string keys only, so the view has to be copied for the search.
  const auto it = cache_.entries.find(std::string(repository_key));
  // An entry made with the other pre-release choice is a miss: one stored with true is not
  // returned to a caller asking with false, who might otherwise get a pre-release.
  if (it == cache_.entries.end() || it->second.prereleases != include_prereleases) return std::nullopt;
  return CachedLookup{it->second.release, it->second.etag, it->second.fetched_at, it->second.prereleases};
}

Expected<SourcedRelease, std::string> CachedReleaseSource::fetch_releases(std::string_view repository_key,
                                                                         bool include_prereleases) {
  // With a request limit in force the answer would wait for it; this build
  // never records one and never asks the code host.
  (void)rate_limit_state();
  // A match succeeds even when it holds no release, which keeps "known to have none" apart from
  // the error below. The entry's age is not looked at, so an old entry still answers.
  if (auto found = lookup_cached_release(repository_key, include_prereleases)) {
    return SourcedRelease{std::move(found->release), true};
  }
  return fail(std::string("GitHub release lookups are not part of this build"));
}

std::optional<std::optional<core::Release>> CachedReleaseSource::cached_release(std::string_view repository_key,
                                                                                bool include_prereleases) {
  auto found = lookup_cached_release(repository_key, include_prereleases);
  if (!found) return std::nullopt;
  // Moving the inner optional as a whole fills the outer one even when the inner is empty, so
  // callers can tell a matching entry without a release from no match.
  return std::move(found->release);
}

RateLimitState CachedReleaseSource::rate_limit_state() {
  std::lock_guard lock(limit_mutex_);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // The end time itself no longer counts as limited: with an end of 1000, a clock at 999 is
  // limited and at 1000 is not.
  if (limited_until_ && *limited_until_ > now) return RateLimitState{true, limited_until_};
  return RateLimitState{false, std::nullopt};
}

void CachedReleaseSource::save_release_cache() {
  std::string bytes;
  {
    // The lock covers only the encoding. The file is written after it is released, so lookups do
    // not wait for the disk.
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
    // The parser's error text is dropped here, and start-up goes on with the empty cache.
    if (auto parsed = parse_release_cache(*text)) cache = std::move(*parsed);
  }
  // The same path is kept for saving, so a later save replaces the file read here.
  return std::make_shared<CachedReleaseSource>(agents, path, std::move(cache));
}

}  // namespace qo::native

// The release source: which release is the newest per product, answered
// from the release cache "releases.json" in the per-user cache folder. This
// build makes no lookup of its own on the code-hosting site; what is not in
// the cache is answered with an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/install_types.h"
#include "native/net/http.h"

namespace qo::native {

// One cache entry: what is known of one product's releases.
struct Entry {
  std::optional<std::string> etag;
  std::optional<core::Release> release;  // none when there was no release
  bool prereleases = false;              // whether pre-releases were included
  std::int64_t fetched_at = 0;           // Unix seconds
  friend bool operator==(const Entry&, const Entry&) = default;
};

// "releases.json": entries by repository key, in byte order of the keys.
struct CacheFile {
  std::map<std::string, Entry> entries;
  friend bool operator==(const CacheFile&, const CacheFile&) = default;
};

// The compact JSON of the file, keys in their fixed order.
std::string encode_release_cache(const CacheFile& file);
// The file read back by the strict record reader (any JSON whitespace, the
// array form, unknown keys skipped; of two equal repository keys the later
// counts), or the refusal's text with its line and column.
Expected<CacheFile, std::string> parse_release_cache(std::string_view text);

// The release of a product as the source answers it.
struct SourcedRelease {
  std::optional<core::Release> release;
  bool from_cache = true;
  friend bool operator==(const SourcedRelease&, const SourcedRelease&) = default;
};

struct RateLimitState {
  bool limited = false;
  std::optional<std::int64_t> until;
  friend bool operator==(const RateLimitState&, const RateLimitState&) = default;
};

// The interface the backend's jobs use, operations in their fixed order.
class ReleaseSource {
 public:
  virtual ~ReleaseSource() = default;
  // The product's release (or none) from the cache, or an error text.
  virtual Expected<SourcedRelease, std::string> fetch_releases(std::string_view repository_key,
                                                              bool include_prereleases) = 0;
  // The cached release (or none); nothing when no entry matches.
  virtual std::optional<std::optional<core::Release>> cached_release(std::string_view repository_key,
                                                                     bool include_prereleases) = 0;
  // Whether the code host's request limit is in force, and until when.
  virtual RateLimitState rate_limit_state() = 0;
  // Writes the cache to its file; failures are only logged.
  virtual void save_release_cache() = 0;
};

struct CachedLookup {
  std::optional<core::Release> release;
  std::optional<std::string> etag;
  std::int64_t fetched_at = 0;
  bool prereleases = false;
};

// The one implementation: the cache in memory behind its lock, the request
// limit behind another, never both held at once.
class CachedReleaseSource final : public ReleaseSource {
 public:
  CachedReleaseSource(HttpAgents agents, std::filesystem::path cache_path, CacheFile cache);

  Expected<SourcedRelease, std::string> fetch_releases(std::string_view repository_key,
                                                      bool include_prereleases) override;
  std::optional<std::optional<core::Release>> cached_release(std::string_view repository_key,
                                                             bool include_prereleases) override;
  RateLimitState rate_limit_state() override;
  void save_release_cache() override;

  // The entry of exactly that key made with the same pre-release choice,
  // copied out under the lock; its age is the caller's to judge.
  std::optional<CachedLookup> lookup_cached_release(std::string_view repository_key, bool include_prereleases) const;

 private:
  const std::filesystem::path cache_path_;
  const HttpAgents agents_;
  mutable std::mutex cache_mutex_;
  CacheFile cache_;
  mutable std::mutex limit_mutex_;
  std::optional<std::int64_t> limited_until_;  // never set in this build
};

std::optional<CachedLookup> lookup_cached_release(const CachedReleaseSource& source, std::string_view repository_key,
                                                  bool include_prereleases);

// Creates the release source at start-up with the cache read from `path`
// (empty when the file is missing, unreadable, over 16 MiB or malformed).
std::shared_ptr<CachedReleaseSource> load_release_cache(const HttpAgents& agents, const std::filesystem::path& path);

}  // namespace qo::native

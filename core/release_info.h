// The release-information document as the service sends it (and as "feed.json"
// keeps it): the raw records and their lenient reader.
//
// Reading is strict only at the top: bytes that are not JSON, a top level that
// is neither an object nor an array, a top-level key given twice, more than
// four top-level elements or nesting past 127 levels make the document
// unreadable. Below the top a value of the wrong type never does: a field takes
// its default, a list element or app that cannot be read is left out, and a
// block that cannot be read becomes its empty form. Nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::core {

// The service's answer is read whole into memory; a larger document is
// unreadable before any parsing starts.
inline constexpr std::size_t MAX_RELEASE_RESPONSE_BYTES = 8u * 1024 * 1024;

struct RawAsset {
  std::optional<std::string> name;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;

  friend bool operator==(const RawAsset&, const RawAsset&) = default;
};

struct RawRelease {
  std::optional<std::string> tag;
  std::optional<std::string> name;
  std::optional<std::string> published_at;
  std::optional<std::string> html_url;
  bool prerelease = false;
  std::optional<std::string> notes_markdown;
  std::vector<RawAsset> assets;

  friend bool operator==(const RawRelease&, const RawRelease&) = default;
};

// One app; its name is its key in RawReleaseInfo::apps.
struct RawApp {
  std::optional<std::string> repo;
  std::optional<RawRelease> latest_release;
  std::optional<std::string> app_last_fetched;

  friend bool operator==(const RawApp&, const RawApp&) = default;
};

struct RawReleaseInfo {
  std::map<std::string, RawApp> apps;  // ascending by the bytes of the name
  std::optional<std::string> last_fetched;

  friend bool operator==(const RawReleaseInfo&, const RawReleaseInfo&) = default;
};

struct RawAppRename {
  std::string old_name;
  std::string old_name_lower;
  std::string new_name;
  std::string new_name_lower;
  std::string description;
  std::optional<std::string> renamed_at;

  friend bool operator==(const RawAppRename&, const RawAppRename&) = default;
};

struct RawRepoRename {
  std::string old_name;
  std::string new_name;
  std::optional<std::string> renamed_at;

  friend bool operator==(const RawRepoRename&, const RawRepoRename&) = default;
};

struct RawNotice {
  std::string title;
  std::string body;
  std::optional<std::string> maybe_web_link;
  std::optional<std::string> created_at;

  friend bool operator==(const RawNotice&, const RawNotice&) = default;
};

struct RawNotices {
  std::vector<RawNotice> announcements;
  std::vector<RawNotice> alerts;

  friend bool operator==(const RawNotices&, const RawNotices&) = default;
};

struct RawResponse {
  RawReleaseInfo release_info;
  std::vector<RawAppRename> app_renames;
  std::vector<RawRepoRename> repo_renames;
  RawNotices important_notices;

  friend bool operator==(const RawResponse&, const RawResponse&) = default;
};

// Which list elements a reader collects. By default every readable element;
// the release-feed conversion passes what it keeps, so that reading spends no
// memory on an element it would drop. A list takes an element only when its
// test (if set) passes, and stops collecting after `max_*` such elements;
// the rest of the list is still checked for syntax. The apps map takes new
// names while it holds fewer than `max_apps`, in document order; a name it
// holds is still replaced, or removed when its later value is unreadable.
struct ReleaseReadLimits {
  std::size_t max_apps = SIZE_MAX;
  std::size_t max_assets = SIZE_MAX;  // per release
  std::size_t max_app_renames = SIZE_MAX;
  std::size_t max_announcements = SIZE_MAX;
  std::size_t max_alerts = SIZE_MAX;
  bool (*keep_asset)(const RawAsset&) = nullptr;
  bool (*keep_notice)(const RawNotice&) = nullptr;  // announcements and alerts
  bool (*keep_app_rename)(const RawAppRename&) = nullptr;
  bool (*keep_repo_rename)(const RawRepoRename&) = nullptr;
};

// The document's records, or nothing when it is unreadable (no reason is kept).
// Pure; documents over MAX_RELEASE_RESPONSE_BYTES are unreadable. Read in one
// pass straight from the text, mapping each value onto its field as it comes.
std::optional<RawResponse> read_release_response(std::string_view bytes, const ReleaseReadLimits& limits = {});

}  // namespace qo::core

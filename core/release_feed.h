// The release-information document converted into the feed the rest of the
// system reads (every limit and clean-up applied once, here), and the two
// lookups on it: the latest release of a product and its repository after the
// feed's renames. Pure functions; a feed may be read by several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "core/release_info.h"

namespace qo::core {

inline constexpr std::size_t MAX_FEED_ASSETS = 300;          // per release
inline constexpr std::size_t MAX_FEED_NOTICES = 20;          // announcements, and alerts
// Apps and app renames: as many as the window lists products. With them the
// feed of the service's largest document stays a small multiple of it.
inline constexpr std::size_t MAX_FEED_APPS = MAX_PUBLISHED_PRODUCTS;
inline constexpr std::size_t MAX_FEED_APP_RENAMES = MAX_PUBLISHED_PRODUCTS;
inline constexpr std::size_t MAX_REPO_RENAME_STEPS = 8;      // renames followed from one slug
inline constexpr std::int64_t MAX_FEED_AGE_SECONDS = 86400;  // an app entry older than this is stale

struct FeedNotice {
  std::optional<std::int64_t> created_at;
  std::string key;  // identifies the notice
  std::string title;
  std::string body;
  std::optional<std::string> link;  // http or https

  friend bool operator==(const FeedNotice&, const FeedNotice&) = default;
};

struct FeedRelease {
  std::optional<std::int64_t> published_at;
  std::string tag;  // passes is_release_tag
  std::string name;
  std::string html_url;
  std::string notes;
  std::vector<RawAsset> assets;  // only those with a name and an address, at most 300
  bool prerelease = false;

  friend bool operator==(const FeedRelease&, const FeedRelease&) = default;
};

struct FeedApp {
  std::optional<std::int64_t> fetched_at;
  std::optional<FeedRelease> latest;
  std::optional<std::string> repo;  // kept only with exactly one "/"

  friend bool operator==(const FeedApp&, const FeedApp&) = default;
};

struct AppRename {
  std::optional<std::int64_t> renamed_at;
  std::string old_name;  // for display
  std::string old_key;   // Unicode lower case
  std::string new_name;
  std::string new_key;
  std::string description;

  friend bool operator==(const AppRename&, const AppRename&) = default;
};

struct RepoRename {
  std::optional<std::int64_t> renamed_at;
  std::string old_name;  // both pass is_own_repository_name
  std::string new_name;

  friend bool operator==(const RepoRename&, const RepoRename&) = default;
};

struct ReleaseFeed {
  std::optional<std::int64_t> last_fetched;
  std::vector<AppRename> app_renames;  // at most 512, the first ones kept
  std::vector<RepoRename> repo_renames;
  // At most 20 converted announcements, then one notice per app rename.
  std::vector<FeedNotice> announcements;
  std::vector<FeedNotice> alerts;  // at most 20
  // The mirror that served the document; the fetch fills it, the conversion
  // leaves it absent. With a mirror the age of an entry is not checked.
  std::optional<std::string> mirror_base;
  // Keyed by the app name in Unicode lower case; of the document's names the
  // first 512 in document order are read.
  std::map<std::string, FeedApp> apps;

  friend bool operator==(const ReleaseFeed&, const ReleaseFeed&) = default;
};

// The feed of a document, or none when the document is unreadable. Nothing
// else fails: what does not fit is dropped or defaulted without a report.
std::optional<ReleaseFeed> convert_release_feed(std::string_view bytes);

// One notice of `kind` ("alert" or "announcement"); none when its title and
// body are both blank.
std::optional<FeedNotice> convert_notice(const RawNotice& notice, std::string_view kind);

// "org/repo" of the maker's organisation (ASCII case ignored) with a
// repository part that is neither empty nor "." nor "..", of ASCII letters,
// digits and "-._/" only.
bool is_own_repository_name(std::string_view name);

// The product's repo_slug after the feed's repository renames, followed at most
// MAX_REPO_RENAME_STEPS times (a loop ends on whatever slug it reached then).
std::string resolve_repo_rename(const ReleaseFeed& feed, const ProfileProduct& product);

// The app is known and current but has no usable release.
struct NoRelease {
  friend bool operator==(const NoRelease&, const NoRelease&) = default;
};
using AppReleaseAnswer = std::variant<Release, NoRelease>;

// The product's latest release, ready for the install pipeline; NoRelease when
// its entry has none; none when the product has no current entry of its own
// repository or its tag is not a version. `now` is Unix seconds.
std::optional<AppReleaseAnswer> latest_release_for_app(const ReleaseFeed& feed, const ProfileProduct& product,
                                                       std::int64_t now);

}  // namespace qo::core

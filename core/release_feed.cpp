/*
 * Turns the bytes of a release document into a ReleaseFeed and answers from it which release a
 * product gets. convert_release_feed has read_release_response collect raw records under
 * kConversionLimits, then moves or shortens them into the feed's own types. The lookups only read
 * the finished feed: resolve_repo_rename follows the repository renames from a product's slug, and
 * latest_release_for_app uses the resulting slug to match the entry, check the page address and
 * convert the assets. Age and version are judged in that lookup, not during conversion, so a feed
 * can hold stale entries and tags that are no version.
 */
#include "core/release_feed.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/saturating.h"
#include "core/release_links.h"
#include "core/text_readers.h"
#include "core/unicode_text.h"

namespace qo::core {

namespace {

constexpr std::size_t kRenameNameBytes = 80;
constexpr std::size_t kDescriptionBytes = 4000;
constexpr std::size_t kNoticeTitleBytes = 200;
constexpr std::size_t kNoticeBodyBytes = 4000;
// Unlike the other limits this one drops instead of shortening: a cut link would lead to a
// different address.
constexpr std::size_t kNoticeLinkBytes = 2000;
constexpr std::size_t kReleaseNameBytes = 120;
constexpr std::size_t kReleaseNotesBytes = 65536;

std::optional<std::int64_t> time_of(const std::optional<std::string>& stamp) {
  if (!stamp) return std::nullopt;
  return parse_rfc3339(*stamp);
}

// What the conversion keeps of an asset; the reader keeps no other.
bool asset_kept(const RawAsset& a) { return a.name && a.download_url; }

// Takes the raw app's texts and assets over rather than copying them, so the
// feed and the raw records do not both hold them.
FeedApp convert_app(RawApp&& raw) {
  FeedApp app;
  app.fetched_at = time_of(raw.app_last_fetched);
  // A repo without exactly one "/" stays absent, and latest_release_for_app then has nothing to
  // compare with the product's slug.
  if (raw.repo && std::count(raw.repo->begin(), raw.repo->end(), '/') == 1) app.repo = std::move(raw.repo);
  // The tag becomes a segment of the release's page and download addresses.
  if (auto& rel = raw.latest_release; rel && rel->tag && is_release_tag(*rel->tag)) {
    // Without an acceptable tag this block is skipped and `latest` stays absent, which the lookup
    // reports as NoRelease, not as an unknown app.
    FeedRelease latest;
    latest.published_at = time_of(rel->published_at);
    latest.tag = std::move(*rel->tag);
    latest.name = std::move(rel->name).value_or("");
    latest.html_url = std::move(rel->html_url).value_or("");
    latest.notes = std::move(rel->notes_markdown).value_or("");
    latest.prerelease = rel->prerelease;
    // Filtering comes before the cap, so that unusable assets do not take up places among the
    // MAX_FEED_ASSETS.
    std::erase_if(rel->assets, [](const RawAsset& a) { return !asset_kept(a); });
    if (rel->assets.size() > MAX_FEED_ASSETS) rel->assets.resize(MAX_FEED_ASSETS);
    latest.assets = std::move(rel->assets);
    app.latest = std::move(latest);
  }
  return app;
}

// The display form of a renamed app's name: the name shortened, or its lower
// form whole when the name is empty.
std::string rename_display_name(const std::string& name, const std::string& lower) {
  return name.empty() ? lower : shorten_text(name, kRenameNameBytes);
}

void append_notices(std::vector<FeedNotice>& out, const std::vector<RawNotice>& raw, std::string_view kind) {
  for (const auto& n : raw) {
    // Only converted notices count towards the limit; blank ones use no place.
    if (out.size() == MAX_FEED_NOTICES) break;
    if (auto notice = convert_notice(n, kind)) out.push_back(std::move(*notice));
  }
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/';
}

// What the conversion keeps, so that reading collects nothing more.
bool notice_kept(const RawNotice& n) {
  // Must agree with the blank test in convert_notice. A looser test here would let blank notices
  // fill the reader's 20 places and push out later, usable ones.
  return !trim_unicode_white_space(n.title).empty() || !trim_unicode_white_space(n.body).empty();
}
bool app_rename_kept(const RawAppRename& r) { return !r.old_name_lower.empty() && !r.new_name_lower.empty(); }
bool repo_rename_kept(const RawRepoRename& r) {
  return is_own_repository_name(r.old_name) && is_own_repository_name(r.new_name);
}

// Repository renames have a filter but no maximum; only the size limit of the document bounds
// them.
constexpr ReleaseReadLimits kConversionLimits{
    .max_apps = MAX_FEED_APPS,
    .max_assets = MAX_FEED_ASSETS,
    .max_app_renames = MAX_FEED_APP_RENAMES,
    .max_announcements = MAX_FEED_NOTICES,
    .max_alerts = MAX_FEED_NOTICES,
    .keep_asset = asset_kept,
    .keep_notice = notice_kept,
    .keep_app_rename = app_rename_kept,
    .keep_repo_rename = repo_rename_kept,
};

}  // namespace

std::optional<ReleaseFeed> convert_release_feed(std::string_view bytes) {
  auto raw = read_release_response(bytes, kConversionLimits);
  if (!raw) return std::nullopt;
  ReleaseFeed feed;

  // The raw map is in byte order, so among names with the same lower-case form
  // the last one written here is the last in that order (App, then app).
  for (auto& [name, app] : raw->release_info.apps) feed.apps[unicode_lower(name)] = convert_app(std::move(app));
  feed.last_fetched = time_of(raw->release_info.last_fetched);

  feed.app_renames.reserve(raw->app_renames.size());
  for (const auto& r : raw->app_renames) {
    if (r.old_name_lower.empty() || r.new_name_lower.empty()) continue;
    AppRename rename;
    rename.renamed_at = time_of(r.renamed_at);
    rename.old_name = rename_display_name(r.old_name, r.old_name_lower);
    // The keys go through the same unicode_lower as the names in feed.apps, so the two can be
    // compared directly. They are never shortened, unlike the display names.
    rename.old_key = unicode_lower(r.old_name_lower);
    rename.new_name = rename_display_name(r.new_name, r.new_name_lower);
    rename.new_key = unicode_lower(r.new_name_lower);
    rename.description = shorten_text(r.description, kDescriptionBytes);
    feed.app_renames.push_back(std::move(rename));
  }

  feed.repo_renames.reserve(raw->repo_renames.size());
  for (auto& r : raw->repo_renames) {
    // Both names are tested before the moves below empty them. Testing the new name as well keeps
    // every rename target inside the organisation.
    if (!is_own_repository_name(r.old_name) || !is_own_repository_name(r.new_name)) continue;
    feed.repo_renames.push_back(RepoRename{time_of(r.renamed_at), std::move(r.old_name), std::move(r.new_name)});
  }

  append_notices(feed.announcements, raw->important_notices.announcements, "announcement");
  append_notices(feed.alerts, raw->important_notices.alerts, "alert");
  // Runs after append_notices so that renames do not count towards its limit: 20 announcements and
  // 3 renames give 23 entries. Added earlier, they would displace announcements.
  for (const auto& r : feed.app_renames) {
    feed.announcements.push_back(FeedNotice{r.renamed_at, fmt::format("rename:{}:{}", r.old_key, r.new_key),
                                            fmt::format("{} is now {}", r.old_name, r.new_name), r.description,
                                            std::nullopt});
  }
  return feed;
}

std::optional<FeedNotice> convert_notice(const RawNotice& notice, std::string_view kind) {
  const auto title = trim_unicode_white_space(notice.title);
  const auto body = trim_unicode_white_space(notice.body);
  if (title.empty() && body.empty()) return std::nullopt;
  FeedNotice out;
  if (const auto& link = notice.maybe_web_link;
      link && (link->starts_with("https://") || link->starts_with("http://")) && link->size() <= kNoticeLinkBytes &&
      !contains_unicode_white_space(*link)) {
    out.link = *link;
  }
  // Built from the stamp as sent and the whole title, so long titles that differ only past the
  // display limit keep separate keys. An alert "Down" without a stamp gets "alert::Down". The body
  // plays no part: a notice whose body alone changes keeps its key.
  out.key = fmt::format("{}:{}:{}", kind, notice.created_at.value_or(""), title);
  out.title = shorten_text(title, kNoticeTitleBytes);
  out.body = shorten_text(body, kNoticeBodyBytes);
  out.created_at = time_of(notice.created_at);
  return out;
}

bool is_own_repository_name(std::string_view name) {
  const auto slash = name.find('/');
  if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos) return false;
  if (!equals_ignoring_ascii_case(name.substr(0, slash), CODE_HOST_ORGANISATION)) return false;
  // The repository part becomes a path segment of every release address.
  const std::string_view repository = name.substr(slash + 1);
  // As a whole path segment "." or ".." would be resolved away and change the address; a name that
  // merely contains dots, such as "a..b", passes.
  if (repository.empty() || repository == "." || repository == "..") return false;
  // Also shuts out "%", "?", "#" and white space, which would alter the meaning of an address
  // built from the name.
  return std::all_of(name.begin(), name.end(), is_name_char);
}

std::string resolve_repo_rename(const ReleaseFeed& feed, const ProfileProduct& product) {
  std::string slug(product.repo_slug);
  // Each step searches the whole list again from the start, and the first match in feed order
  // wins. The bound ends loops: with x to y, y to z and z to x, eight steps from x finish on z.
  for (std::size_t step = 0; step < MAX_REPO_RENAME_STEPS; ++step) {
    const RepoRename* found = nullptr;
    for (const auto& r : feed.repo_renames) {
      if (equals_ignoring_ascii_case(r.old_name, slug)) {
        found = &r;
        break;
      }
    }
    // No rename, or a rename onto the same name, ends the chain.
    if (found == nullptr || equals_ignoring_ascii_case(found->new_name, slug)) break;
    slug = found->new_name;
  }
  return slug;
}

std::optional<AppReleaseAnswer> latest_release_for_app(const ReleaseFeed& feed, const ProfileProduct& product,
                                                       std::int64_t now) {
  // The id is looked up as it stands, so it must already be in the lower-case form of the keys;
  // app renames are not followed here.
  const auto it = feed.apps.find(std::string(product.id));
  if (it == feed.apps.end()) return std::nullopt;
  const FeedApp& app = it->second;
  if (!app.fetched_at) return std::nullopt;
  // A mirror's copy is taken at any age; the service's must be fresh.
  if (!feed.mirror_base && sat_sub(now, *app.fetched_at) > MAX_FEED_AGE_SECONDS) return std::nullopt;
  const std::string slug = resolve_repo_rename(feed, product);
  if (app.repo && !equals_ignoring_ascii_case(*app.repo, slug)) return std::nullopt;
  // Comes after the age and repository checks, because NoRelease asserts something about a current
  // entry of this very product.
  if (!app.latest) return AppReleaseAnswer(NoRelease{});
  const FeedRelease& latest = *app.latest;
  auto version = parse_version(latest.tag);
  if (!version) return std::nullopt;

  Release release;
  release.tag = latest.tag;
  release.version = std::move(version);
  release.published_at = latest.published_at;
  release.prerelease = latest.prerelease;
  release.name = shorten_text(latest.name.empty() ? latest.tag : latest.name, kReleaseNameBytes);
  // The closing "/" of the base stops "org/app" from matching a page of "org/app2". A page that
  // fails either test, even only by the case of its slug, is replaced by the address built from
  // the tag.
  const std::string page_base = fmt::format("{}{}/releases/", kCodeHostBase, slug);
  const bool page_kept = latest.html_url.starts_with(page_base) && is_address_within(latest.html_url, page_base);
  release.html_url = page_kept ? latest.html_url : fmt::format("{}tag/{}", page_base, latest.tag);
  release.notes = shorten_text(latest.notes, kReleaseNotesBytes);
  const std::optional<std::string_view> mirror =
      feed.mirror_base ? std::optional<std::string_view>(*feed.mirror_base) : std::nullopt;
  for (const auto& asset : latest.assets) {
    // Assets that do not convert are left out one by one, so a release can be returned with an
    // empty asset list.
    if (auto converted = convert_feed_asset(asset, slug, mirror)) release.assets.push_back(std::move(*converted));
  }
  return AppReleaseAnswer(std::move(release));
}

}  // namespace qo::core

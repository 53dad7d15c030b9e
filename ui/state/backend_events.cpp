/*
 * Applies each backend event to the window's state by handing its payload to the matching `apply`
 * overload, which moves the data into `UiApp` or the frame's store and answers whether the frame
 * counts as changed. Product rows point into the active profile, so they are rebuilt whenever
 * another profile takes its place, carrying over what the old rows knew. Most product events find
 * their row by id, so a catalogue answer has to be applied before the events about the products it
 * brings.
 */
#include "ui/state/backend_events.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qo-launcher-feed/repositories.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/hand_over.h"
#include "ui/state/machine_report.h"
#include "ui/state/notices.h"
#include "ui/state/repository_summaries.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

namespace event = native::backend::event;

// An offer gives up its release and a refusal its text; every other verdict counts as no release.
// The verdict is moved from and must not be read afterwards.
LatestRelease latest_of(native::ChannelVerdict&& verdict) {
  if (auto* offered = std::get_if<native::Offered>(&verdict)) return {std::move(offered->release)};
  if (auto* refused = std::get_if<native::Unavailable>(&verdict))
    return {LatestRelease::Failed{std::move(refused->text)}};
  return {LatestRelease::NoRelease{}};
}

// Name, product count, status and conflicts are left out because they are what a check refreshes;
// comparing them would stop the refresh from finding its repository.
bool same_identity(const feed::RepositoryConfig& a, const feed::RepositoryConfig& b) {
  return a.id == b.id && a.url == b.url && a.public_key == b.public_key;
}

}  // namespace

// The old rows are moved out first so their state can be handed on by id. Pointers and references
// into `app.products` taken before this call must not be used after it.
void rebuild_products(UiApp& app) {
  std::vector<ProductRow> old = std::move(app.products);
  // The old rows of each id, first one first: a head per id and a link from
  // each row to the next one of the same id.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The keys are views and own no text, so the ids they refer to must outlive the map.
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(old.size());
  std::vector<std::size_t> next_same(old.size(), kNone);
  // Walking backwards leaves the lowest index at the head. For ids A, B, A, index 2 becomes A's
  // head first, then index 0 links to 2 and takes its place.
  for (std::size_t i = old.size(); i-- > 0;) {
    auto [it, inserted] = first.try_emplace(old[i].id(), i);
    if (!inserted) {
      next_same[i] = it->second;
      it->second = i;
    }
  }

  const core::BrandProfile& profile = window_profile();
  // `follow_active_profile` compares this address, and the raised version makes lists keyed on it
  // miss their cache.
  app.rows_profile = &profile;
  ++app.rows_version;
  app.products.clear();
  app.products.reserve(profile.products.size());
  for (const core::ProfileProduct& product : profile.products) {
    const auto it = first.find(product.id);
    // `kNone` means the id was known but its old rows are all claimed, so this product starts
    // afresh like an unknown one.
    if (it == first.end() || it->second == kNone) {
      // Made in place: GCC 12 misreads a moved temporary's empty members.
      app.products.emplace_back().product = &product;
      continue;
    }
    app.products.push_back(std::move(old[it->second]));
    // The moved row still points at the product it had before, so it is turned to the entry in the
    // current profile.
    app.products.back().product = &product;
    // Moves the head on so that a moved-from row is never claimed twice. With two old rows of id A
    // and three products of id A, the third finds `kNone`.
    it->second = next_same[it->second];
  }
}

// Compares addresses, not contents, so a call with an unchanged profile costs one comparison and
// keeps the rows as they are.
bool follow_active_profile(UiApp& app) {
  if (app.rows_profile == &window_profile()) return false;
  rebuild_products(app);
  return true;
}

namespace {

// Looks the names up in the window's catalogue, so it has to run after the publication that
// brought the new apps. An id without an entry is shown as it stands.
void announce_new_apps(UiApp& app, const FrameContext& context, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::vector<std::string_view> names;
  names.reserve(ids.size());
  for (const std::string& id : ids) {
    const core::ProfileProduct* entry = window_catalogue().find_profile_product(id);
    names.push_back(entry != nullptr ? entry->name : std::string_view(id));
  }
  const std::string apps = fmt::format("{}", fmt::join(names, ", "));
  const std::string count = std::to_string(ids.size());
  std::string text = ids.size() == 1
                         ? fill_placeholders(translate("1 new app: {apps}"), {{"apps", apps}})
                         : fill_placeholders(translate("{count} new apps: {apps}"), {{"count", count}, {"apps", apps}});
  push_notice(app, context, std::move(text), false);
}

bool apply(UiApp& app, FrameContext&, event::AutomaticUpdateChanged&& e) {
  app.settings.qorvel.auto_update_apps.insert_or_assign(std::move(e.product), e.enabled);
  return false;
}

bool apply(UiApp& app, FrameContext& context, event::Notice&& e) {
  // A finished batch's count shows nothing.
  if (const auto* text = std::get_if<std::string>(&e.content)) {
    push_notice(app, context, localize_open_app_message(*text), true);
  }
  return false;
}

bool apply(UiApp& app, FrameContext& context, event::CatalogChecked&& e) {
  std::vector<feed::RepositoryConfig>& configured = app.settings.qorvel.repositories;
  // Decided before the loop below writes into `configured`, so the comparison sees the settings as
  // they were when the answer arrived.
  const bool changed =
      e.repositories.size() != configured.size() ||
      !same_repository_summaries(summarize_repositories(e.repositories), summarize_repositories(configured));
  // Results are copied even when the set has changed: a repository with the same id, address and
  // key still gets its own, while an edited one keeps what it had. The first match wins.
  for (feed::RepositoryConfig& mine : configured) {
    for (feed::RepositoryConfig& checked : e.repositories) {
      if (!same_identity(mine, checked)) continue;
      mine.name = checked.name;
      mine.product_count = checked.product_count;
      mine.last_refresh = checked.last_refresh;
      mine.status = checked.status;
      mine.conflicts = checked.conflicts;
      break;
    }
  }
  if (changed) {
    // The answer is for a set of repositories that is no longer the user's:
    // nothing of it is published, and the next frame sends the list again.
    // What the backend published meanwhile is in force all the same, and the
    // events after this one are about its products.
    context.store().remove(kSentRepositoriesKey);
    follow_active_profile(app);
    return true;
  }
  // Publishing comes before the rebuild because the rows point into the published profile. A
  // returned text is a refusal: it is shown, and the rows and their products stay as they were.
  if (std::optional<std::string> refused = window_catalogue().publish_catalogue(e.products)) {
    push_notice(app, context, localize_bilingual_text(*refused, current_language().code), true);
    return false;
  }
  feed::normalize_repositories(configured);
  if (e.flag != 0) app.allow_unsigned = true;
  rebuild_products(app);
  announce_new_apps(app, context, e.product_ids);
  return true;
}

bool apply(UiApp&, FrameContext& context, event::RepositoryAdded&& e) {
  // `take` empties the slot, so the state has to be put back below; if there was none, the answer
  // starts from a default one.
  AddRepositoryDialogState state = context.store().take(kAddRepositoryKey).value_or(AddRepositoryDialogState{});
  state.verifying = false;
  // Preview and error exclude each other, so setting one clears the other and an earlier attempt
  // leaves no trace.
  if (e.outcome) {
    state.preview = std::move(*e.outcome);
    state.error.reset();
  } else {
    state.preview.reset();
    state.error = std::move(e.outcome.error());
  }
  context.store().put(kAddRepositoryKey, std::move(state));
  return true;
}

bool apply(UiApp&, FrameContext& context, event::DownloadCacheInfo&& e) {
  context.store().put(kDownloadCacheReportKey, DownloadCacheReport{std::move(e), context.input_time()});
  return false;
}

bool apply(UiApp& app, FrameContext&, event::ReleaseState&& e) {
  ProductRow* row = find_row(app, e.product);
  if (row == nullptr) return true;
  LatestRelease latest = latest_of(std::move(e.verdict));
  // In the classic design a failed refresh does not hide a known release.
  if (!window_profile().publishable && latest.failed() && row->latest && row->latest->release() != nullptr) {
    // The row is left whole, so `release_detail` keeps its earlier value too.
    return true;
  }
  row->latest = std::move(latest);
  row->release_detail = e.no_connection ? 1 : 0;
  return true;
}

bool apply(UiApp& app, FrameContext&, event::FeedNotices&& e) {
  app.feed_notices = std::move(e.announcements);
  app.feed_notices_extra = std::move(e.alerts);
  return false;
}

bool apply(UiApp& app, FrameContext&, event::AppState&& e) {
  if (ProductRow* row = find_row(app, e.product)) {
    row->installed = std::move(e.state);
    // Set whatever the state holds, so an app known to be absent differs from one not yet looked
    // at.
    row->local_state_known = true;
  }
  return true;
}

bool apply(UiApp& app, FrameContext&, event::PartialDownload&& e) {
  if (ProductRow* row = find_row(app, e.product)) row->kept_download = e.partial;
  return false;
}

bool apply(UiApp& app, FrameContext&, event::DownloadKept&& e) {
  if (ProductRow* row = find_row(app, e.product)) row->download_kept = e.kept;
  return false;
}

bool apply(UiApp& app, FrameContext&, event::Screenshot&& e) {
  ScreenshotState state;
  if (e.result) {
    // Copies of the state share this one immutable buffer instead of duplicating the picture.
    state.value = std::make_shared<const std::string>(std::move(*e.result));
  } else {
    state.value = ScreenshotState::Failed{std::move(e.result.error())};
  }
  app.screenshots.insert_or_assign(ScreenshotKey(std::move(e.product), std::move(e.picture)), std::move(state));
  return true;
}

bool apply(UiApp& app, FrameContext&, event::CheckStarted&&) {
  app.check_running = true;
  return false;
}

// Ends what `CheckStarted` began. `checked_once` stays set when a later check starts, so it tells
// a first check from a repeated one.
bool apply(UiApp& app, FrameContext&, event::CheckFinished&& e) {
  app.check_running = false;
  app.checked_once = true;
  app.settings.last_check = e.checked_at;
  app.last_check_summary = e.limit_reset_at;
  app.last_check_flag = e.feed_outcome;
  return true;
}

bool apply(UiApp& app, FrameContext& context, event::MachineReport&& e) {
  return read_machine_report(app, context, std::move(e));
}
bool apply(UiApp& app, FrameContext& context, event::RollbackAvailability&& e) {
  return read_machine_report(app, context, std::move(e));
}
bool apply(UiApp& app, FrameContext& context, event::ChannelAnswer&& e) {
  return read_machine_report(app, context, std::move(e));
}

// Takes the payloads that have no overload above, and only those `job_events::apply` accepts. An
// event type handled in neither place therefore fails to compile in `std::visit` instead of being
// dropped silently.
template <class E>
bool apply(UiApp& app, FrameContext& context, E&& e) requires requires {
  job_events::apply(app, context, std::move(e));
}
{ return job_events::apply(app, context, std::move(e)); }

}  // namespace

bool handle_backend_event(UiApp& app, FrameContext& context, native::backend::BackendEvent e) {
  // Raised before the dispatch and for every event, even one that answers false, because the
  // answer does not say whether a row was touched.
  ++app.rows_version;
  return std::visit([&](auto& payload) { return apply(app, context, std::move(payload)); }, e);
}

}  // namespace qo::ui

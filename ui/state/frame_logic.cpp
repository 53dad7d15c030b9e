/*
 * Runs the window's per-frame housekeeping and reshapes wheel input. `update_ui_state` first
 * brings the backend's copies of the settings up to date, then sends the start-up, scan and check
 * commands that are due, and only then drains the backend's events into `UiApp`. Changes from
 * those events lead to notifications and automatic updates in the same pass. The timers have no
 * thread of their own: they compare Unix seconds kept in `UiApp`, its settings or the hand-over
 * store, and rely on the requested repaints to be looked at again.
 */
#include "ui/state/frame_logic.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/saturating.h"
#include "qo-launcher-feed/repositories.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_events.h"
#include "ui/state/command_bridge.h"
#include "ui/state/hand_over.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"
#include "ui/state/repository_summaries.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;

void sync_repositories(UiApp& app, FrameContext& context) {
  std::vector<feed::RepositoryConfig>& repositories = app.settings.qorvel.repositories;
  // Normalising changes the settings themselves and comes before the comparison, so that the
  // summary kept in the store and the list sent describe the same entries.
  feed::normalize_repositories(repositories);
  // Compared in place: an idle frame builds nothing.
  const auto* sent = context.store().find(kSentRepositoriesKey);
  if (sent != nullptr && summarizes(*sent, repositories)) return;
  context.store().put(kSentRepositoriesKey, summarize_repositories(repositories));
  command::SetRepositories set;
  set.repositories.reserve(repositories.size());
  for (const feed::RepositoryConfig& r : repositories) set.repositories.push_back(make_repository_config(r));
  send_backend_command(app, std::move(set));
}

void sync_job_preferences(UiApp& app) {
  const std::optional<native::backend::JobPreferences>& sent = app.sent_job_preferences;
  if (sent && sent->preferred_kinds == app.settings.preferred_kinds &&
      sent->keep_installers == app.settings.qorvel.keep_installers &&
      sent->prereleases == app.settings.prereleases) {
    return;
  }
  native::backend::JobPreferences preferences{app.settings.preferred_kinds, app.settings.qorvel.keep_installers,
                                              app.settings.prereleases};
  // Copied into `app` before the next line moves it away; from then on a frame sends again only
  // when one of the three values differs. With nothing sent yet, the first frame sends.
  app.sent_job_preferences = preferences;
  app.backend->send_command(command::ApplySettings{std::move(preferences)});
}

// The older schedule values become the newer ones.
void migrate_schedule(QoSettings& qorvel) {
  const AutoCheck before = qorvel.automatic_checks;
  switch (before) {
    case AutoCheck::Weekly:
      qorvel.automatic_checks = AutoCheck::EveryHours;
      qorvel.check_hours = kMostCheckHours;
      qorvel.check_on_start = true;
      break;
    case AutoCheck::Daily:
      qorvel.automatic_checks = AutoCheck::EveryHours;
      qorvel.check_hours = 24;
      qorvel.check_on_start = true;
      break;
    case AutoCheck::Off:
      qorvel.automatic_checks = AutoCheck::Never;
      break;
    default:
      // The newer values stay as they are and nothing is logged, so running this at each start
      // converts a setting only once.
      return;
  }
  log::info(kSettingsLogTarget, "settings: update checks {} became {}", auto_check_name(before),
            auto_check_name(qorvel.automatic_checks));
}

void first_frame(UiApp& app) {
  app.started = true;
  app.started_at = app.backend->now_unix();
  if (!window_profile().publishable) {
    app.backend->send_command(command::CheckForUpdates{false});
    return;
  }
  app.backend->send_command(command::EnableAutomaticUpdates{true});
  migrate_schedule(app.settings.qorvel);
  // Whatever the schedule and `check_on_start` say.
  log::info(kSettingsLogTarget, "startup update check sent (schedule {})",
            auto_check_name(app.settings.qorvel.automatic_checks));
  send_backend_command(app, command::CheckForUpdates{false});
}

void scan_local_state(UiApp& app, std::int64_t now) {
  app.last_scan_at = now;
  app.backend->send_command(command::ScanLocalState{});
}

void schedule_scan(UiApp& app, const FrameContext& context, std::int64_t now) {
  const bool focused = context.viewport().focused.value_or(true);
  const std::int64_t since = sat_sub(now, app.last_scan_at);
  if (focused && !app.window_focused) {
    app.window_focused = true;
    // The frame that regains focus uses the shorter wait: with the last scan at 1000, focus at
    // 1029 scans nothing and at 1030 it does. Later focused frames fall to the other branch.
    if (since > kFocusScanAfter) scan_local_state(app, now);
  } else {
    app.window_focused = focused;
    if (since >= kScanEvery) scan_local_state(app, now);
  }
}

void schedule_check(UiApp& app, std::int64_t now) {
  const bool publishable = window_profile().publishable;
  const std::optional<std::int64_t> interval = timed_check_interval(publishable, app.settings);
  if (!interval || app.check_running) return;
  std::optional<std::int64_t> reference = app.settings.last_check;
  // Time before this start does not count, since the first frame has sent a check already. With a
  // 24-hour interval, a last check 30 hours ago and a start 1 hour ago, the age is 1 hour and
  // nothing is sent.
  if (publishable && app.started_at) reference = std::max(reference.value_or(*app.started_at), *app.started_at);
  if (reference && sat_sub(now, *reference) < *interval) return;
  app.backend->send_command(command::CheckForUpdates{false});
}

void poll_open_apps(UiApp& app, FrameContext& context, std::int64_t now) {
  const std::string_view own = launcher_product_id();
  const bool any = std::ranges::any_of(
      app.products, [&](const ProductRow& row) { return row.installed.has_value() && row.id() != own; });
  if (!any) return;
  const std::int64_t* last = context.store().find(kLastOpenAppsPollKey);
  // A poll at 100 is followed by one at 103, as 102 - 100 is not above 2. A stored time in the
  // future, after the clock was set back, polls at once instead of waiting for the clock to catch
  // up.
  if (last == nullptr || *last > now || now - *last > kOpenAppsPollAfter) {
    context.store().put(kLastOpenAppsPollKey, now);
    send_backend_command(app, command::CheckOpenApps{});
  }
  const ViewportState& viewport = context.viewport();
  // Keeps the polls coming while nothing else causes a frame; a minimised window, or one of
  // unknown size, does not ask for it.
  if (viewport.size_known && !viewport.minimized) context.requests().request_repaint_after(kOpenAppsRepaintSeconds);
}

// `id` and `name` borrow their text from the product rows, so `app.products` must not change while
// items are alive.
struct UpdateItem {
  std::string_view id;
  std::string_view name;
  std::string version;
};

void notify_updates(UiApp& app, PlatformServices& platform) {
  std::vector<UpdateItem> items;
  for (const ProductRow& row : app.products) {
    if (!row.latest || row.latest->release() == nullptr) continue;
    if (!matches_filter(app, row, Filter::Updates)) continue;
    std::string version = latest_version_text(row).value_or("");
    const auto notified = app.settings.notified.find(std::string(row.id()));
    // Compares for a different text, not a higher version: a product recorded at 1.2 is listed at
    // 1.3, then not again until its text changes.
    if (notified != app.settings.notified.end() && notified->second == version) continue;
    items.push_back({row.id(), row.product->name, std::move(version)});
  }
  if (!items.empty() && app.settings.notify) {
    if (items.size() == 1) {
      const UpdateItem& item = items.front();
      platform.show_notification(
          fill_placeholders(translate("{name} {v} is available"), {{"name", item.name}, {"v", item.version}}),
          translate("Open Qorvel Launcher to update."));
    } else {
      std::vector<std::string> listed;
      listed.reserve(items.size());
      for (const UpdateItem& item : items) listed.push_back(fmt::format("{} {}", item.name, item.version));
      const std::string count = std::to_string(items.size());
      platform.show_notification(fill_placeholders(translate("{count} updates are available"), {{"count", count}}),
                                 fmt::format("{}", fmt::join(listed, ", ")));
    }
  }
  // Also when notifications are off: turning them on later announces only
  // what is newer still.
  for (UpdateItem& item : items) app.settings.notified.insert_or_assign(std::string(item.id), std::move(item.version));
}

}  // namespace

std::optional<std::int64_t> timed_check_interval(bool publishable, const Settings& settings) {
  if (!publishable) {
    if (settings.check_every == CheckEvery::Never) return std::nullopt;
    return kClassicCheckEvery;
  }
  switch (settings.qorvel.automatic_checks) {
    case AutoCheck::EveryHours:
      // Limits what the settings hold: 0 hours gives 3600 seconds and 500 gives 604800. An
      // interval of 0 would make a check due in each frame.
      return std::clamp<std::int64_t>(settings.qorvel.check_hours, 1, kMostCheckHours) * kHour;
    case AutoCheck::Daily:
      return kDay;
    case AutoCheck::Weekly:
      return kWeek;
    default:
      return std::nullopt;  // Never, OnStart and the older Off
  }
}

void update_ui_state(UiApp& app, FrameContext& context, PlatformServices& platform) {
  set_current_language(interface_language(app.settings.language));
  const bool publishable = window_profile().publishable;
  if (publishable) sync_repositories(app, context);
  sync_job_preferences(app);
  if (!app.started) first_frame(app);

  const std::int64_t now = app.backend->now_unix();
  // Starts the scan clock; counted from 0, the age would be huge and the first frame would scan at
  // once.
  if (app.last_scan_at == 0) app.last_scan_at = now;
  schedule_scan(app, context, now);
  schedule_check(app, now);

  bool repaint = false;
  for (native::backend::BackendEvent& event : app.backend->drain_events()) {
    // The call stands left of `||` so that it runs for each event, even once `repaint` is true.
    repaint = handle_backend_event(app, context, std::move(event)) || repaint;
  }
  repaint = follow_active_profile(app) || repaint;

  if (publishable && app.local_state_supported) poll_open_apps(app, context, now);

  if (repaint) {
    notify_updates(app, platform);
    if (app.settings.auto_update) queue_automatic_updates(app);
  }

  // Read after the events, so a quit that one of them asks for is acted on in this pass; clearing
  // the flag first keeps it to one request.
  if (app.quit_requested) {
    app.quit_requested = false;
    platform.request_quit();
  }
  context.requests().request_repaint_after(kLongestFrameGap);
}

void adjust_raw_input(const UiApp& app, const FrameContext& context, RawInput& raw) {
  if (!app.reduce_motion_active) return;
  const auto moving = [](const RawInputEvent& e) {
    const auto* wheel = std::get_if<WheelEvent>(&e);
    return wheel != nullptr && wheel->phase == kWheelMoving;
  };
  if (std::ranges::none_of(raw.events, moving)) return;

  const double line = context.line_scroll_step();
  const double page = raw.screen_rect ? raw.screen_rect->height() : context.screen_rect().height();
  constexpr double kMostSteps = 4096;
  std::vector<RawInputEvent> out;
  out.reserve(raw.events.size());
  for (RawInputEvent& e : raw.events) {
    if (!moving(e)) {
      out.push_back(std::move(e));
      continue;
    }
    const WheelEvent& wheel = std::get<WheelEvent>(e);
    const double scale = wheel.unit == WheelUnit::Lines ? line : wheel.unit == WheelUnit::Pages ? page : 1.0;
    const double dx = wheel.dx * scale;
    const double dy = wheel.dy * scale;
    // At most 4 points per step: 3 lines at 40 points each are 120 points, so n is 30 and each
    // step moves 4.
    const double n = std::ceil((std::abs(dx) + std::abs(dy)) * 0.25);
    // Written so that NaN fails too. No movement (n = 0), NaN and more than 4096 steps leave the
    // event whole and in its own unit.
    if (!(n >= 1 && n <= kMostSteps)) {
      out.push_back(std::move(e));
      continue;
    }
    const WheelEvent step{dx / n, dy / n, WheelUnit::Points, kWheelMoving, wheel.modifiers};
    out.insert(out.end(), static_cast<std::size_t>(n), step);
  }
  raw.events = std::move(out);
}

}  // namespace qo::ui

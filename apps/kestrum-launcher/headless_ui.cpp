#include "apps/kestrum-launcher/headless_ui.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/saturating.h"
#include "apps/kestrum-launcher/drawing_context.h"
#include "core/catalog.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"

namespace qo::launcher {
namespace {

namespace backend = native::backend;

constexpr std::int64_t kHourSeconds = 3600;
constexpr std::uint16_t kMostCheckHours = 168;
constexpr std::int64_t kOlderScheduleInterval = 300;

// The table's row at `index`, English past its end.
const ui::Language& language_at(std::size_t index) {
  return index < ui::LANGUAGES.size() ? ui::LANGUAGES[index] : ui::LANGUAGES[0];
}

// The launcher's own product id, whose operation is the self-update.
std::optional<std::string_view> launcher_id() {
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  if (launcher == nullptr) return std::nullopt;
  return launcher->id;
}

}  // namespace

bool timed_check_due(const CheckSchedule& schedule, std::int64_t now) {
  if (!schedule.interval) return false;
  if (!schedule.last_check) return true;
  return sat_sub(now, *schedule.last_check) >= *schedule.interval;
}

std::optional<std::int64_t> check_interval(bool newer_schedule, ui::AutoCheck automatic_checks,
                                           std::uint16_t check_hours, ui::CheckEvery check_every) {
  if (!newer_schedule) {
    if (check_every == ui::CheckEvery::Never) return std::nullopt;
    return kOlderScheduleInterval;
  }
  switch (automatic_checks) {
    case ui::AutoCheck::EveryHours:
      return std::clamp<std::int64_t>(check_hours, 1, kMostCheckHours) * kHourSeconds;
    case ui::AutoCheck::Daily:
      return 24 * kHourSeconds;
    case ui::AutoCheck::Weekly:
      return 7 * 24 * kHourSeconds;
    default:
      return std::nullopt;  // Never, OnStart and the older Off
  }
}

HeadlessUi::HeadlessUi(std::unique_ptr<backend::BackendHandle> backend, std::unique_ptr<SettingsAccess> settings,
                       RequestRepaintAfter request_repaint_after)
    : backend_(std::move(backend)),
      settings_(std::move(settings)),
      request_repaint_after_(std::move(request_repaint_after)) {}

void HeadlessUi::update_ui_state(DrawingContext& context, ui::PlatformServices&) {
  ui::set_current_language(ui::resolve_ui_language(settings_->language()));

  backend::JobPreferences preferences = settings_->job_preferences();
  if (sent_preferences_ != preferences) {
    sent_preferences_ = preferences;
    backend_->send_command(backend::command::ApplySettings{std::move(preferences)});
  }

  const std::int64_t now = backend_->now_unix();
  const bool newer_schedule = core::active_brand_profile().publishable;
  if (!check_running_ && timed_check_due(settings_->check_schedule(newer_schedule), now)) {
    backend_->send_command(backend::command::CheckForUpdates{false});
  }

  for (backend::BackendEvent& event : backend_->drain_events()) apply_event(std::move(event));

  if (request_repaint_after_) request_repaint_after_(context, kMaxPassInterval);
}

void HeadlessUi::apply_event(backend::BackendEvent&& event) {
  const std::optional<std::string_view> own_id = launcher_id();
  if (auto* progress = std::get_if<backend::event::Progress>(&event)) {
    if (progress->product == own_id) {
      self_update_ = std::move(progress->progress);
    } else {
      operations_.insert_or_assign(std::move(progress->product), std::move(progress->progress));
    }
  } else if (auto* finished = std::get_if<backend::event::OperationFinished>(&event)) {
    if (finished->product == own_id) {
      self_update_.reset();
    } else if (auto found = operations_.find(finished->product); found != operations_.end()) {
      operations_.erase(found);
    }
  } else if (std::holds_alternative<backend::event::CheckStarted>(event)) {
    check_running_ = true;
  } else if (auto* check = std::get_if<backend::event::CheckFinished>(&event)) {
    check_running_ = false;
    settings_->set_last_check(check->checked_at);
  }
}

void HeadlessUi::check_now() {
  backend_->send_command(backend::command::CheckForUpdates{true});
  backend_->send_command(backend::command::ScanLocalState{});
  last_scan_at_ = backend_->now_unix();
}

std::optional<std::string> HeadlessUi::lookup_translation(std::size_t language, std::string_view text) const {
  const std::optional<std::string_view> found = ui::lookup_translation(language_at(language).parsed_catalog(), text);
  if (!found) return std::nullopt;
  return std::string(*found);
}

std::string HeadlessUi::fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const {
  return ui::fill_placeholders(text, pairs);
}

std::string HeadlessUi::format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                                      std::string_view many) const {
  return ui::format_plural(language_at(language), count, one, many);
}

std::size_t HeadlessUi::current_language() const { return ui::current_language_index(); }

void HeadlessUi::install_fonts(DrawingContext& context) { ui::install_fonts(context.text(), std::nullopt); }

}  // namespace qo::launcher

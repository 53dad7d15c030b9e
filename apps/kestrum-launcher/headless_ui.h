// The interface the launcher runs until the window's own interface state is
// built: the settings, the backend's events drained on every pass with the
// operations in progress kept from them, the timed and the user's update
// checks, and the interface language with its catalogues. It has no product
// rows, so the tray lists no apps and counts no updates, and it draws nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/kestrum-launcher/launcher_ui.h"
#include "ui/state/settings.h"
#include "native/backend/job_records.h"
#include "native/backend/native_backend.h"
#include "native/net/job_control.h"

namespace qo::launcher {

// The update schedule as the settings give it.
struct CheckSchedule {
  std::optional<std::int64_t> last_check;  // Unix seconds of the last check
  std::optional<std::int64_t> interval;    // seconds; none: no timed check
};

// Whether a timed check is due at `now`: never without an interval, at once
// without a last check, else once a whole interval has passed.
bool timed_check_due(const CheckSchedule& schedule, std::int64_t now);

// The seconds between timed checks of `automatic_checks` with `check_hours`, under the newer schedule: hours for
// `EveryHours` (at most 168, 0 counting as 1), a day for `Daily`, a week for
// `Weekly`, none for the others. Under the older schedule (`newer_schedule`
// false): 300 s unless `check_every` is `Never`.
std::optional<std::int64_t> check_interval(bool newer_schedule, ui::AutoCheck automatic_checks,
                                           std::uint16_t check_hours, ui::CheckEvery check_every);

// How the headless interface holds the settings record: the record itself
// for the rest of the process, and the few values its passes read and write.
class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  virtual ui::Settings& record() = 0;
  // The schedule under the newer rules when `newer_schedule` is set.
  virtual CheckSchedule check_schedule(bool newer_schedule) const = 0;
  virtual void set_last_check(std::int64_t unix_seconds) = 0;
  // `preferred_kinds`, `keep_installers` and `prereleases`.
  virtual native::backend::JobPreferences job_preferences() const = 0;
  // The setting `language`: a language code or "auto".
  virtual std::string language() const = 0;
};

// The access over a record built by `default_settings`. Defined with the
// settings record (ui/state/settings.h); until that is part of the build,
// nothing may call it.
std::unique_ptr<SettingsAccess> make_default_settings_access();

// Asks `context` for a repaint after `delay`.
using RequestRepaintAfter = std::function<void(DrawingContext& context, std::chrono::nanoseconds delay)>;

// The longest a pass waits for the next one.
inline constexpr std::chrono::seconds kMaxPassInterval{60};

class HeadlessUi final : public LauncherUi {
 public:
  HeadlessUi(std::unique_ptr<native::backend::BackendHandle> backend, std::unique_ptr<SettingsAccess> settings,
             RequestRepaintAfter request_repaint_after);

  // Makes the setting's language (else the detected one) the current one,
  // sends ApplySettings when the job preferences changed, a timed
  // CheckForUpdates when one is due, drains and applies the backend's events,
  // and asks for the next pass within 60 s.
  void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) override;
  void check_now() override;
  // Empty: there are no product rows.
  std::vector<std::string> collect_updatable_ids() override { return {}; }

  // Without rows there is no app to list, open, update or remove.
  std::vector<ui::TrayAppEntry> tray_menu_model() override { return {}; }
  void tray_open(std::string_view) override {}
  void tray_update(std::string_view) override {}
  void tray_update_all() override {}
  void tray_remove(std::string_view) override {}

  // The texts through the interface's catalogues (ui/i18n/); an index past
  // the table means English.
  std::optional<std::string> lookup_translation(std::size_t language, std::string_view text) const override;
  std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const override;
  std::string format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                            std::string_view many) const override;
  std::size_t current_language() const override;

  // The interface's fonts, English for now; the window draws nothing yet.
  void install_fonts(DrawingContext& context) override;
  void adjust_raw_input(DrawingContext&, RawInput&) override {}
  void drive_account_ui(DrawingContext&, std::string_view) override {}
  void draw_window(const DrawArea&, ui::PlatformServices&) override {}
  // No notice can be drawn, so a close into the tray is taken as acknowledged.
  CloseNoticeAnswer close_to_tray_notice(DrawingContext&) override { return CloseNoticeAnswer::Acknowledged; }

  ui::Settings& settings() override { return settings_->record(); }
  bool is_idle() const override { return operations_.empty() && !self_update_.has_value(); }
  // No launcher offer is kept without the window's state.
  bool can_start_launcher_update() const override { return false; }

  WindowMarkers& window_markers() override { return markers_; }
  std::size_t notice_count() const override { return 0; }
  void reset_window_state() override { markers_ = WindowMarkers{}; }

  // The operations in progress, by product id (the launcher's own excluded),
  // with each one's last progress.
  const std::map<std::string, native::InstallProgress, std::less<>>& operations() const { return operations_; }
  // The launcher's own update in progress, with its last progress.
  const std::optional<native::InstallProgress>& self_update() const { return self_update_; }
  // Between CheckStarted and CheckFinished.
  bool check_running() const { return check_running_; }
  // Unix seconds of the last scan asked for by `check_now`; 0 before.
  std::int64_t last_scan_at() const { return last_scan_at_; }

 private:
  void apply_event(native::backend::BackendEvent&& event);

  std::unique_ptr<native::backend::BackendHandle> backend_;
  std::unique_ptr<SettingsAccess> settings_;
  RequestRepaintAfter request_repaint_after_;
  std::optional<native::backend::JobPreferences> sent_preferences_;
  std::map<std::string, native::InstallProgress, std::less<>> operations_;
  std::optional<native::InstallProgress> self_update_;
  bool check_running_ = false;
  std::int64_t last_scan_at_ = 0;
  WindowMarkers markers_;
};

}  // namespace qo::launcher

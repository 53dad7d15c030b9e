// The headless interface's hold on the window state's settings record.
#include <memory>
#include <utility>

#include "apps/kestrum-launcher/headless_ui.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

// Owns one settings record and answers from it. `record()` gives a reference into this object, so
// changes made through it show in later answers, and it must not outlive the object.
class RecordAccess final : public SettingsAccess {
 public:
  explicit RecordAccess(ui::Settings record) : record_(std::move(record)) {}

  ui::Settings& record() override { return record_; }

  CheckSchedule check_schedule(bool newer_schedule) const override {
    // Worked out from the record on each call, so an edit to the check settings counts at once.
    return {record_.last_check,
            check_interval(newer_schedule, record_.qorvel.automatic_checks, record_.qorvel.check_hours,
                           record_.check_every)};
  }

  void set_last_check(std::int64_t unix_seconds) override { record_.last_check = unix_seconds; }

  native::backend::JobPreferences job_preferences() const override {
    return {record_.preferred_kinds, record_.qorvel.keep_installers, record_.prereleases};
  }

  std::string language() const override { return record_.language; }

 private:
  ui::Settings record_;
};

}  // namespace

std::unique_ptr<SettingsAccess> make_default_settings_access() {
  // Begins with the defaults; the stored file is not read here.
  return std::make_unique<RecordAccess>(ui::default_settings());
}

}  // namespace qo::launcher

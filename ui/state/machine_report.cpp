/*
 * Tries three event types in turn and stores the matching payload in the window state; the event
 * is taken by value so that its parts can be moved out. The result does not tell success: a report
 * that was read returns false, just as an unrelated event does.
 */
#include "ui/state/machine_report.h"

#include <utility>
#include <variant>

#include "qorvel-machine/profile.h"
#include "ui/i18n/translate.h"
#include "ui/state/notices.h"

namespace qo::ui {

namespace event = native::backend::event;

bool read_machine_report(UiApp& app, const FrameContext& context, native::backend::BackendEvent e) {
  if (auto* report = std::get_if<event::MachineReport>(&e)) {
    auto profile = machine::read_machine_report(report->report);
    if (profile) {
      app.machine_report = std::move(*profile);
    } else {
      push_notice_str(app, context, translate("The computer report could not be read."), true);
    }
    return false;
  }
  if (auto* rollback = std::get_if<event::RollbackAvailability>(&e)) {
    if (ProductRow* row = find_row(app, rollback->product)) row->rollback_available = rollback->available;
    return true;
  }
  if (auto* answer = std::get_if<event::ChannelAnswer>(&e)) {
    if (ProductRow* row = find_row(app, answer->product)) {
      // The whole answer is replaced, so no reasons of an earlier one remain.
      row->channel_answer = ChannelAnswer{std::move(answer->reasons), answer->blocked};
    }
    return true;
  }
  return false;
}

}  // namespace qo::ui

// Three backend events the window keeps as they come: the computer's report,
// a product's rollback availability and the channel's answer about its build.
#pragma once

#include "native/backend/events.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// `MachineReport` replaces `machine_report` when its text reads as a report,
// else shows the error notice "The computer report could not be read." and
// keeps the old one (false). `RollbackAvailability` and `ChannelAnswer` set
// the first row of their product (true, also without a row). Any other
// event: false.
bool read_machine_report(UiApp& app, const FrameContext& context, native::backend::BackendEvent event);

}  // namespace qo::ui

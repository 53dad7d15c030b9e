// Applies what the backend reports to the window's state. The per-frame
// logic drains the backend's queue and hands each event, in order, to
// `handle_backend_event`, which answers whether the frame counts as changed
// (the answer gates the update notifications and the automatic updates).
// Events for a product without a row change nothing unless said otherwise.
// Main thread only.
#pragma once

#include "native/backend/events.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

bool handle_backend_event(UiApp& app, FrameContext& context, native::backend::BackendEvent event);

// After a publication: one row per product of the active profile, in its
// order; each takes over the state of the first unclaimed old row of its id
// (found through a hash index), the others start afresh, old rows without a
// product are dropped.
void rebuild_products(UiApp& app);

// Rebuilds the rows when the active profile is not the one they point into
// (the backend's check publishes on its own thread before its answer comes);
// answers whether it did.
bool follow_active_profile(UiApp& app);

// The events of running jobs, open apps and the launcher's own update; each
// answers as `handle_backend_event` does for it.
namespace job_events {
namespace event = native::backend::event;
bool apply(UiApp& app, FrameContext& context, event::Progress progress);
bool apply(UiApp& app, FrameContext& context, event::OperationFinished finished);
bool apply(UiApp& app, FrameContext& context, event::AppOpenState state);
bool apply(UiApp& app, FrameContext& context, event::SwitchFailed failed);
bool apply(UiApp& app, FrameContext& context, event::LauncherUpdateAvailable available);
bool apply(UiApp& app, FrameContext& context, event::LauncherUpdateNotice notice);
bool apply(UiApp& app, FrameContext& context, event::SelfUpdateFinished finished);
bool apply(UiApp& app, FrameContext& context, event::SelfUpdateFailedEarlier failed);
}  // namespace job_events

}  // namespace qo::ui

#include "ui/state/open_dialogs.h"

#include "ui/state/dialog_choice.h"
#include "ui/state/hand_over.h"

namespace qo::ui {

bool any_dialog_open(const UiApp& app, const FrameContext& frame) {
  if (app.modal || app.close_notice_showing) return true;
  // With no dialog open the first unacknowledged feed alert is one.
  if (first_unacknowledged_notice(app.feed_notices_extra, app.settings.dismissed_notices) != nullptr) return true;
  const HandOverStore& store = frame.store();
  // The review dialog lives exactly as long as its request.
  if (store.find(kReviewRequestKey) != nullptr) return true;
  const AddRepositoryDialogState* add = store.find(kAddRepositoryKey);
  return add != nullptr && add->open;
}

void open_about_modal(UiApp& app, FrameContext& frame) {
  frame.store().put(kAboutAnimationKey, AboutAnimation{frame.input_time(), false});
  app.modal = modal::About{};
}

}  // namespace qo::ui

/*
 * Draws the button only where local state is supported. A click asks the platform to quit and then
 * returns true; otherwise the result is false.
 */
#include "ui/settings/quit_launcher_button.h"

#include <limits>

#include "ui/i18n/translate.h"
#include "ui/widgets/buttons.h"

namespace qo::ui {

bool quit_launcher_button(Ui& ui, bool local_state_supported, PlatformServices& platform) {
  if (!local_state_supported) return false;
  if (!show_action_button(ui, translate("Quit Qorvel Launcher"), ButtonKind::Secondary,
                          std::numeric_limits<float>::quiet_NaN())
           .clicked) {
    return false;
  }
  platform.request_quit();
  return true;
}

}  // namespace qo::ui

/*
 * Hands out the window's catalogue through a replaceable pointer, tested on each call; null
 * selects the process-wide one.
 */
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

core::CatalogueState* replacement = nullptr;

}  // namespace

core::CatalogueState& window_catalogue() {
  return replacement != nullptr ? *replacement : core::process_catalogue_state();
}

void set_window_catalogue(core::CatalogueState* state) { replacement = state; }

}  // namespace qo::ui

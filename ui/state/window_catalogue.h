// The catalogue the window reads: the process-wide one (core/catalog.h)
// unless a test has put one of its own in its place, so that tests of the
// window state can run side by side in one process with the profiles and
// publications each of them needs. Main thread only.
#pragma once

#include "core/catalog.h"

namespace qo::ui {

core::CatalogueState& window_catalogue();
inline const core::BrandProfile& window_profile() { return window_catalogue().active_brand_profile(); }

// Tests only: makes `state` the window's catalogue; null restores the
// process-wide one. `state` must outlive its use.
void set_window_catalogue(core::CatalogueState* state);

}  // namespace qo::ui

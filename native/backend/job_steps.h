// The steps the product jobs share: reading the product's latest release
// from its channel verdict, following how the product is installed after the
// work, and the one end of every product job (the product freed, then its
// `OperationFinished`). Each step takes the locks of the shared record one at
// a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/backend/shared_state.h"
#include "native/install/detection.h"

namespace qo::native::backend {

// The release the channel offers for the product, or none for any other
// verdict or none at all.
std::optional<core::Release> offered_release(BackendShared& shared, std::string_view product);

// How the product is installed now, from a copy of the install records and
// the system's package lists; the product's entry in `app_states` is set to
// it, or removed when there is none.
std::optional<install::InstalledCopy> refresh_app_state(BackendShared& shared, const core::ProfileProduct& product);

// Removes the product from the running jobs, then pushes the job's one
// `OperationFinished`, marked as the end of its request; in this order, so a
// front end that reacts to it may start the next job for the product at once.
void end_product_job(BackendShared& shared, std::string_view product, Expected<std::string, std::string> outcome);

}  // namespace qo::native::backend

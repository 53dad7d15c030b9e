#include "native/backend/shared_state.h"

namespace qo::native::backend {

JobPreferences snapshot_job_preferences(const BackendShared& shared) { return shared.preferences.copy(); }

std::optional<install::InstalledCopy> lookup_app_state(const BackendShared& shared, std::string_view product) {
  return shared.app_states.with([&](const auto& states) -> std::optional<install::InstalledCopy> {
    const auto it = states.find(std::string(product));
    if (it == states.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace qo::native::backend

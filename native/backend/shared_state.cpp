/*
 * Hands out copies of shared state, so a caller can use the result after the lock is released, and
 * stores a finding only if the live records and jobs still allow it.
 */
#include "native/backend/shared_state.h"

namespace qo::native::backend {

JobPreferences snapshot_job_preferences(const BackendShared& shared) { return shared.preferences.copy(); }

std::optional<install::InstalledCopy> lookup_app_state(const BackendShared& shared, std::string_view product) {
  return shared.app_states.with([&](const auto& states) -> std::optional<install::InstalledCopy> {
    // The map is keyed by std::string with the default ordering, so find needs a string built from
    // the view.
    const auto it = states.find(std::string(product));
    if (it == states.end()) return std::nullopt;
    return it->second;
  });
}

bool store_found_app_state(BackendShared& shared, const install::Manifest& read_from, const std::string& product,
                           const std::optional<install::InstalledCopy>& copy,
                           const std::function<void(install::Manifest&)>& with_records) {
  // Both locks stay held from the look to the store: a job writes the record
  // before the product's state, so it cannot slip in between.
  return shared.app_states.with([&](std::map<std::string, install::InstalledCopy>& states) {
    return shared.installed.with([&](install::Manifest& records) {
      const auto now = records.find(product);
      const auto then = read_from.find(product);
      const bool had = then != read_from.end();
      // A record absent both times passes; one added, removed or altered since fails. The `had`
      // test also keeps `then` from being dereferenced at the end.
      if ((now != records.end()) != had || (had && now->second != then->second)) return false;
      if (shared.job_controls.with([&](const auto& controls) { return controls.contains(product); })) return false;
      // Runs after both refusals, so a false result leaves the records untouched.
      if (with_records) with_records(records);
      if (copy) {
        states.insert_or_assign(product, *copy);
      } else {
        // Erasing an absent product does nothing and still counts as stored.
        states.erase(product);
      }
      return true;
    });
  });
}

}  // namespace qo::native::backend

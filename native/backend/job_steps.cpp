/*
 * Reads and updates the shared record on behalf of a product's job, from its offered release to
 * its end. Each map is touched inside its own `with` call and results leave as copies, so no
 * reference into a map outlives its lock. The end step belongs last, because it frees the product
 * for another job.
 */
#include "native/backend/job_steps.h"

#include <utility>
#include <variant>
#include <vector>

#include "native/backend/installed_copies.h"

namespace qo::native::backend {

std::optional<core::Release> offered_release(BackendShared& shared, std::string_view product) {
  return shared.channel_verdicts.with([&](const auto& verdicts) -> std::optional<core::Release> {
    const auto it = verdicts.find(std::string(product));
    if (it == verdicts.end()) return std::nullopt;
    const auto* offer = std::get_if<Offered>(&it->second);
    if (offer == nullptr) return std::nullopt;
    return offer->release;
  });
}

std::optional<install::InstalledCopy> refresh_app_state(BackendShared& shared, const core::ProfileProduct& product) {
  // Working on a copy lets the package query run without holding the records.
  const install::Manifest records = shared.installed.copy();
  const std::vector<install::SystemPackage> packages = install::query_system_packages();
  std::optional<install::InstalledCopy> copy = query_installed_copies(product, records, packages);
  shared.app_states.with([&](auto& states) {
    if (copy) {
      states.insert_or_assign(std::string(product.id), *copy);
    } else {
      // Without this an uninstalled product would keep its old entry.
      states.erase(std::string(product.id));
    }
  });
  return copy;
}

void end_product_job(BackendShared& shared, std::string_view product, Expected<std::string, std::string> outcome) {
  shared.job_controls.with([&](auto& controls) { controls.erase(std::string(product)); });
  push_event(shared.event_sink, event::OperationFinished{std::move(outcome), std::string(product), true});
}

}  // namespace qo::native::backend

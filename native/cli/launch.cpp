/*
 * Starts an installed product by one of three routes, once its id has been found in the profile
 * and an installed copy in the backend's shared state. Without arguments the copy goes to the
 * opener; a lone "--version" runs the program and captures its output; other arguments start it
 * detached. The detached start prefers a stored record, then the Flatpak kind, then the copy's own
 * location. Error texts from each route are passed up unchanged.
 */
#include "native/cli/launch.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "core/catalog.h"
#include "native/backend/shared_state.h"
#include "native/install/detection.h"
#include "native/install/open_app.h"
#include "native/install/process.h"
#include "native/install/records.h"

namespace qo::cli {

namespace install = native::install;

Expected<std::string, std::string> run_launch_command(const native::backend::NativeBackend& backend,
                                                      std::string_view product,
                                                      const std::vector<std::string>& arguments) {
  const core::ProfileProduct* entry = core::find_profile_product(product);
  if (entry == nullptr) return fail(std::string("Unknown product identifier"));
  const std::optional<install::InstalledCopy> copy = native::backend::lookup_app_state(*backend.shared, product);
  if (!copy) return fail(std::string("This app is not installed"));
  const std::string opened = fmt::format("{} opened", entry->name);

  if (arguments.empty()) {
    auto started = install::open_installed_app(*entry, *copy, backend.dirs());
    if (!started) return fail(std::move(started.error()));
    return opened;
  }

  // A second argument beside "--version" skips this branch: the program is started detached and
  // the answer is "{name} opened".
  if (arguments.size() == 1 && arguments.front() == "--version") {
    if (!is_valid_utf8(copy->location)) return fail(std::string("The executable path is not valid Unicode"));
    auto printed = install::run_command_captured(copy->location, arguments, kVersionRunLimit);
    // The output is printed as one line of the companion's own.
    if (printed && printed->ends_with('\n')) printed->pop_back();
    return printed;
  }

  // The record is copied out by value, so no reference into the records outlives the callback. An
  // empty result means no record, which leaves the choice to the copy's package kind.
  const std::optional<install::Record> record =
      backend.shared->installed.with([&](const install::Manifest& records) -> std::optional<install::Record> {
        const auto found = records.find(std::string(product));
        if (found == records.end()) return std::nullopt;
        return found->second;
      });
  Expected<void, std::string> started;
  if (record) {
    started = install::launch_recorded_app(*entry, *record, arguments);
  } else if (install::copy_package_kind(*copy, nullptr) == core::PackageKind::Flatpak) {
    // Flatpak takes options placed before the app id as its own, so the id must come before the
    // user's arguments.
    ChildCommand command = install::flatpak_command();
    command.args.push_back("run");
    command.args.push_back(core::product_app_id(*entry));
    command.args.insert(command.args.end(), arguments.begin(), arguments.end());
    started = install::spawn_detached(std::move(command));
  } else {
    started = install::spawn_app_detached(copy->location, arguments);
  }
  if (!started) return fail(std::move(started.error()));
  return opened;
}

}  // namespace qo::cli

/*
 * Works out which copy of a product is installed, which installer of a release suits it, and
 * whether the download cache holds that installer. Detection weighs the install records, the
 * system's package list and the product's files, either for one product or side by side for a
 * whole list. Its result, kept in `app_states`, then feeds the choice of installer, because the
 * installed copy and its record limit the package kinds allowed. The cache report repeats that
 * choice from the stored verdict to learn the file's name and size, then pushes what it found as
 * events. Shared maps are read under their own locks, one at a time, except where the allowed
 * kinds are stored for the signed channels.
 */
#include "native/backend/installed_copies.h"

#include "native/backend/launcher_restart.h"
#include "native/backend/log_targets.h"

#include <array>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/scoped_workers.h"
#include "base/worker_streams.h"
#include "core/qo_version.h"
#include "core/release_links.h"
#include "native/channels/authorize.h"
#include "native/install/package_kinds.h"
#include "native/net/download.h"
#include "qo-launcher-feed/vault_catalog.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using install::CopyKind;
using install::InstalledCopy;

// Most of a product's look is waiting for the file system (a few dozen
// lookups on PATH); a handful of workers is enough to hide that.
constexpr std::size_t kCopyWorkers = 4;

// One-element lists that limit `system_package_install` to a single package tool. They live as
// long as the program, so the spans made over them cannot dangle.
constexpr std::array<CopyKind, 1> kDpkgOnly = {CopyKind::DebianPackage};
constexpr std::array<CopyKind, 1> kRpmOnly = {CopyKind::RpmPackage};

// A link whose target is gone counts as missing, and so does a path the system refuses to look up:
// the error is swallowed and the answer is false. An empty path is answered without asking the
// file system.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

// Complete means a regular file of exactly the expected length; the contents are not read. With
// 1000 bytes expected, a file of 999 is not complete. The size is looked up separately, so a file
// that vanishes between the two calls sets `error` and is not complete either.
bool is_complete_file(const fs::path& path, std::uint64_t expected_size) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  return !error && size == expected_size;
}

// The product's id, then the further names of its program file.
std::vector<std::string> asset_product_names(const core::ProfileProduct& product) {
  std::vector<std::string> names{std::string(product.id)};
  for (std::string_view name : product.program_names) names.emplace_back(name);
  return names;
}

}  // namespace

namespace {

// `query_installed_copies`; with `files` the product's files were looked at
// before, else they are looked at when needed.
std::optional<InstalledCopy> installed_copy(const core::ProfileProduct& product, const install::Manifest& records,
                                            std::span<const install::SystemPackage> packages,
                                            const install::ProductFiles* files, const core::BrandProfile& profile) {
  // The vault installs through its own installer catalogue; under the signed
  // channels no copy of it counts as one the launcher manages.
  if (profile.publishable && product.id == feed::kVaultProductId) return std::nullopt;
  const auto found = records.find(std::string(product.id));
  // Points into `records`, so it is valid only while the caller's map stays unchanged; null means
  // the launcher has no record of the product.
  const install::Record* record = found == records.end() ? nullptr : &found->second;
  const bool package_record =
      record != nullptr && (record->kind == core::PackageKind::Deb || record->kind == core::PackageKind::Rpm);
  // Only a publishable profile asks the package tool. In plain mode a Deb or Rpm record takes the
  // other branch and counts as long as its path exists, like a record of another kind.
  if (profile.publishable && package_record) {
    // Only the package tool of the recorded kind can vouch for the record;
    // a package removed behind the launcher's back leaves it to detection.
    const std::span<const CopyKind> source =
        record->kind == core::PackageKind::Deb ? std::span<const CopyKind>(kDpkgOnly) : kRpmOnly;
    auto copy = files != nullptr ? install::system_package_install(product, packages, source, *files, profile)
                                 : install::system_package_install(product, packages, source, profile);
    if (copy) return copy;
  } else if (record != nullptr && exists_following_links(record->path)) {
    // The version comes from the record and the program is not asked, so a copy replaced by other
    // means at the same path still shows the recorded version.
    return InstalledCopy{.kind = CopyKind::Recorded,
                         .location = record->path.string(),
                         .version = core::parse_version(record->version)};
  }
  // Reached without a record, with a record whose path is gone, or when the package tool did not
  // confirm a recorded package.
  return files != nullptr ? install::detect_unmanaged_install(product, packages, *files, profile)
                          : install::detect_unmanaged_install(product, packages, profile);
}

}  // namespace

// For a single product: the files are looked at only when a step needs them, so a record whose
// path exists is answered without that look.
std::optional<InstalledCopy> query_installed_copies(const core::ProfileProduct& product,
                                                    const install::Manifest& records,
                                                    std::span<const install::SystemPackage> packages,
                                                    const core::BrandProfile& profile) {
  return installed_copy(product, records, packages, nullptr, profile);
}

// For callers that have already looked at the files. `files` must belong to this same product and
// profile, as nothing here compares them.
std::optional<InstalledCopy> query_installed_copies(const core::ProfileProduct& product,
                                                    const install::Manifest& records,
                                                    std::span<const install::SystemPackage> packages,
                                                    const install::ProductFiles& files,
                                                    const core::BrandProfile& profile) {
  return installed_copy(product, records, packages, &files, profile);
}

// Works in two rounds: the files of the products and the system's package list are gathered side
// by side, then each product is judged from them. Entry i of the result belongs to `products[i]`,
// and an empty entry means no copy was found. One failure fails the whole call, so an error cannot
// pass for "not installed".
Expected<std::vector<std::optional<InstalledCopy>>, std::string> query_installed_copies_of(
    std::span<const core::ProfileProduct> products, const install::Manifest& records,
    const core::BrandProfile& profile) {
  std::vector<std::function<install::ProductFiles()>> looks;
  looks.reserve(products.size());
  for (const core::ProfileProduct& product : products) {
    // `product` is itself a reference, so the capture leads to the element in `products` and not
    // to something that ends with the loop pass. The caller's span must stay valid until the
    // workers are done.
    looks.emplace_back([&] { return install::look_for_product_files(product, profile); });
  }
  std::vector<install::SystemPackage> packages;
  // Tells a failed listing from a system that reports no packages; both leave `packages` empty.
  bool listed = false;
  auto files = run_scoped_beside<install::ProductFiles>(std::move(looks), kBackendLogTarget, kCopyWorkers, [&] {
    try {
      packages = install::query_system_packages(profile);
      listed = true;
    } catch (...) {
      log::internal_error(kBackendLogTarget,
                          "system packages: " + qo::detail::describe_current_exception());
    }
  });
  // Going on with an empty list would make products installed as system packages look absent.
  // `packages` and `listed` are written by the task run beside the workers, so they are read only
  // after that call has returned.
  if (!listed) return fail(std::string("the system packages could not be listed"));
  // Each look is checked before the second round starts, because that round dereferences
  // `*files[i]` without a test.
  for (const auto& look : files) {
    if (!look) return fail(look.error().message);
  }

  // What is left may ask a found program for its version: side by side too.
  std::vector<std::function<std::optional<InstalledCopy>()>> answers;
  answers.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    // `i` is captured by value because these functions run after the loop has ended; the other
    // captures outlive them.
    answers.emplace_back([&, i] { return query_installed_copies(products[i], records, packages, *files[i], profile); });
  }
  std::vector<std::optional<InstalledCopy>> copies;
  copies.reserve(products.size());
  for (auto& answer : run_scoped(std::move(answers), kBackendLogTarget, kCopyWorkers)) {
    if (!answer) return fail(std::move(answer.error().message));
    copies.push_back(std::move(*answer));
  }
  return copies;
}

// Gives none when the system is unknown, the verdict is not an offer, or no installer of an
// allowed kind fits. Plain mode picks from the release's assets by name, system and architecture,
// while a publishable profile leaves the pick to the channel, which is handed only the id, the
// release and the allowed kinds.
std::optional<InstallerChoice> choose_install_candidate(const core::ProfileProduct& product,
                                                        const ChannelVerdict& verdict, std::optional<core::HostOs> os,
                                                        core::HostArch arch,
                                                        std::span<const core::PackageKind> preferred,
                                                        const std::optional<InstalledCopy>& installed,
                                                        const install::Record* record,
                                                        const core::BrandProfile& profile) {
  if (!os) return std::nullopt;
  const auto* offered = std::get_if<Offered>(&verdict);
  if (offered == nullptr) return std::nullopt;
  const std::vector<core::PackageKind> allowed = install::allowed_package_kinds(installed, record, preferred, profile);
  if (profile.publishable) return resolve_channel_offer(product.id, offered->release, allowed);

  const std::vector<std::string> names = asset_product_names(product);
  const auto selected = core::select_release_asset(offered->release, names, *os, arch, allowed);
  if (!selected) return std::nullopt;
  return InstallerChoice{*selected->asset, selected->kind};
}

// Tells where the suitable installer would lie and how large it should be, not whether it is
// there; callers look at the disk themselves. Without a stored verdict for the product there is no
// release to choose from, so the answer is none.
std::optional<KeptInstaller> kept_download_path(const core::ProfileProduct& product, BackendShared& shared,
                                                const fs::path& cache, std::optional<core::HostOs> os,
                                                core::HostArch arch, std::span<const core::PackageKind> preferred) {
  const std::string id(product.id);
  // One lock at a time: each map is copied out and released before the next.
  std::optional<ChannelVerdict> verdict = shared.channel_verdicts.with([&](const auto& verdicts) {
    const auto it = verdicts.find(id);
    return it == verdicts.end() ? std::optional<ChannelVerdict>() : std::optional<ChannelVerdict>(it->second);
  });
  if (!verdict) return std::nullopt;
  const std::optional<InstalledCopy> copy = lookup_app_state(shared, id);
  const std::optional<install::Record> record = shared.installed.with([&](const install::Manifest& records) {
    const auto it = records.find(id);
    return it == records.end() ? std::optional<install::Record>() : std::optional<install::Record>(it->second);
  });
  if (!os) return std::nullopt;

  const auto choice =
      choose_install_candidate(product, *verdict, os, arch, preferred, copy, record ? &*record : nullptr);
  // The asset's name comes from the release and becomes part of a path, so a name that fails the
  // check gets no path at all. Joined unchecked, a name such as "../x" would lead out of the
  // downloads folder.
  if (!choice || !core::is_safe_file_name(choice->asset.name)) return std::nullopt;
  return KeptInstaller{cache / "downloads" / choice->asset.name, choice->asset.size};
}

void report_kept_download(const core::ProfileProduct& product, BackendShared& shared, const fs::path& cache,
                          std::optional<core::HostOs> os, core::HostArch arch,
                          std::span<const core::PackageKind> preferred) {
  const std::optional<KeptInstaller> kept = kept_download_path(product, shared, cache, os, arch, preferred);
  std::optional<event::PartialBytes> partial;
  if (kept) {
    const PartialDownload found = partial_download_exists(kept->path, kept->expected_size);
    // A partial file of length 0 is reported as none. With 400 of 1000 bytes present, the event
    // carries 400 and 1000.
    if (found.exists && found.length > 0) partial = event::PartialBytes{found.length, kept->expected_size};
  }
  // Both events are pushed even when no installer could be chosen; they then carry none and false,
  // so a front end can drop what it showed before.
  push_event(shared.event_sink, event::PartialDownload{partial, std::string(product.id)});
  const bool complete = kept && is_complete_file(kept->path, kept->expected_size);
  push_event(shared.event_sink, event::DownloadKept{std::string(product.id), complete});
}

void record_allowed_package_kinds(BackendShared& shared) {
  const core::BrandProfile& profile = core::active_brand_profile();
  if (!profile.publishable) return;
  // The launcher's own list first: the probe may ask the package manager,
  // which no lock may wait for.
  std::vector<core::PackageKind> own_kinds;
  // If neither case applies, the list stays empty and is stored that way below.
  if (package_managed_copy.load()) {
    own_kinds = {core::PackageKind::AppImage};
  } else if (const auto layout = probe_self_update_support()) {
    own_kinds = {expected_package_kind(*layout)};
  }
  // The three locks stay held while the lists are stored, so two callers
  // store in the order they read the preferences and the newest ones win.
  shared.preferences.with([&](const JobPreferences& preferences) {
    // The locks nest in the order preferences, app states, install records. Code that holds more
    // than one of them at once must take them in this order, or two threads could wait for each
    // other.
    shared.app_states.with([&](const std::map<std::string, InstalledCopy>& states) {
      shared.installed.with([&](const install::Manifest& records) {
        for (const core::ProfileProduct& product : profile.products) {
          const std::string id(product.id);
          const auto state = states.find(id);
          const auto record = records.find(id);
          // A product with neither a state nor a record still gets its list, worked out without a
          // copy to go by.
          const std::optional<InstalledCopy> copy =
              state == states.end() ? std::optional<InstalledCopy>() : std::optional<InstalledCopy>(state->second);
          record_refreshed_product_value(
              id, install::allowed_package_kinds(copy, record == records.end() ? nullptr : &record->second,
                                                 preferences.preferred_kinds, profile));
        }
        // The launcher's list is stored apart from the loop because it follows from how the
        // launcher itself was installed, not from the records or the user's preferred kinds. A
        // profile may have no launcher product.
        if (profile.launcher_product != nullptr) record_refreshed_product_value(profile.launcher_product->id, own_kinds);
      });
    });
  });
}

}  // namespace qo::native::backend

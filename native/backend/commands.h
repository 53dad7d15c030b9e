// What a front end asks of the backend: one `BackendCommand` handed to
// `send_command`. The call returns quickly; results come back only as events.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/backend/jobs.h"
#include "native/backend/job_records.h"
#include "native/channels/repositories.h"

namespace qo::native::backend {

namespace command {

// 0: "Update all".
struct UpdateApps {};
// 1
struct EnableAutomaticUpdates {
  // False also withdraws the automatic requests that are queued and not yet started.
  bool enabled = false;
};
// 2
struct SetAutomaticUpdate {
  std::string product;
  bool enabled = false;
};
// 3
struct SetRepositories {
  std::vector<RepositoryConfig> repositories;
};
// 4
struct AddRepository {
  std::string url;
  std::string public_key;
};
// 5
struct ManageDownloadCache {
  DownloadCacheAction action = DownloadCacheAction::Inspect;
};
// 6
struct CheckForUpdates {
  // Handed on to `start_update_check`; a check started by `ApplySettings` passes true.
  bool user_requested = false;
};
// 7
struct ScanLocalState {};
// 8
struct InstallOrUpdate {
  std::string product;
};
// 9
struct Rollback {
  std::string product;
};
// 10
struct Uninstall {
  std::string product;
};
// 11
struct OpenApp {
  std::string product;
};
// 12
struct RevealApp {
  std::string product;
};
// 13
struct PauseDownload {
  // Ignored when no job with this id is running.
  std::string product;
};
// 14
struct DiscardDownload {
  // Covers a waiting request, a running job and a partial file left on disk, whichever is found
  // first.
  std::string product;
};
// 15
struct UpdateLauncher {};
// 16: a local installer file, never an address.
struct InstallLauncherManually {
  // Used as a file path despite its name; when empty, the hand-off is given no path.
  std::optional<std::string> url;
};
// 17
struct FetchScreenshot {
  // Asking again for a product whose fetch was already started does nothing.
  std::string product;
};
// 18
struct CheckOpenApps {};
// 19
struct SwitchToApp {
  std::string product;
};
// 20
struct DownloadOnly {
  std::string product;
};
// 21
struct ApplySettings {
  // Replaces the stored preferences as a whole, so fill in each field, not just the changed one.
  JobPreferences preferences;
};

}  // namespace command

using BackendCommand =
    std::variant<command::UpdateApps, command::EnableAutomaticUpdates, command::SetAutomaticUpdate,
                 command::SetRepositories, command::AddRepository, command::ManageDownloadCache,
                 command::CheckForUpdates, command::ScanLocalState, command::InstallOrUpdate, command::Rollback,
                 command::Uninstall, command::OpenApp, command::RevealApp, command::PauseDownload,
                 command::DiscardDownload, command::UpdateLauncher, command::InstallLauncherManually,
                 command::FetchScreenshot, command::CheckOpenApps, command::SwitchToApp, command::DownloadOnly,
                 command::ApplySettings>;
// The numbers above are the indexes in the variant, 0 to 21, which makes 22 types. This trips when
// a type is added or removed, but not when two are swapped.
static_assert(std::variant_size_v<BackendCommand> == 22);

}  // namespace qo::native::backend

// Everything the backend tells a front end is one `BackendEvent`: jobs, the
// command handling and the start-up append them to the event queue, and the
// front end takes them in order. Each event owns its texts and lists.
// The alternatives' order is the events' number, which front ends and logs
// rely on, so it is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "core/install_types.h"
#include "core/product_record.h"
#include "core/release_feed.h"
#include "native/channels/state.h"
#include "native/install/detection.h"
#include "native/net/job_control.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::native::backend {

// The payloads; `product` is always a product id as the catalogue uses it.
namespace event {

// 0: a product's automatic-update consent.
struct AutomaticUpdateChanged {
  std::string product;
  bool enabled = false;
  friend bool operator==(const AutomaticUpdateChanged&, const AutomaticUpdateChanged&) = default;
};

// 1: a text to show, or the number of requests of a finished "Update all"
// batch that ended well (0: nothing was started).
struct Notice {
  std::variant<std::string, std::uint64_t> content;  // text, or completed
  friend bool operator==(const Notice&, const Notice&) = default;
};

// 2: the repositories as the update check refreshed them and the product list
// it published.
struct CatalogChecked {
  std::vector<feed::RepositoryConfig> repositories;
  std::vector<core::RepositoryProduct> products;
  std::vector<std::string> product_ids;  // the products new in this list
  std::uint8_t flag = 0;                 // unsigned documents were admitted
  friend bool operator==(const CatalogChecked&, const CatalogChecked&) = default;
};

// 3: the repository added at the user's request, or why it was not.
struct RepositoryAdded {
  Expected<feed::RepositoryConfig, std::string> outcome;
  friend bool operator==(const RepositoryAdded&, const RepositoryAdded&) = default;
};

// 4: the download cache after an inspect, open or clear.
struct DownloadCacheInfo {
  std::string folder;
  std::optional<std::string> message;
  std::uint64_t total_bytes = 0;
  bool downloads_active = false;
  friend bool operator==(const DownloadCacheInfo&, const DownloadCacheInfo&) = default;
};

// 5: this computer's description as compact JSON.
struct MachineReport {
  std::string report;
  friend bool operator==(const MachineReport&, const MachineReport&) = default;
};

// 6
struct RollbackAvailability {
  std::string product;
  bool available = false;
  friend bool operator==(const RollbackAvailability&, const RollbackAvailability&) = default;
};

// 7: why the channel's build is or is not for this computer.
struct ChannelAnswer {
  std::string product;
  std::vector<core::Localized> reasons;  // English, then Arabic
  bool blocked = false;
  friend bool operator==(const ChannelAnswer&, const ChannelAnswer&) = default;
};

// 8: the channel's verdict on a product's release.
struct ReleaseState {
  ChannelVerdict verdict;
  std::string product;
  bool no_connection = false;  // refused because secure connections are unavailable
  friend bool operator==(const ReleaseState&, const ReleaseState&) = default;
};

// 9: a newer launcher release.
struct LauncherUpdateAvailable {
  core::Release offer;
  friend bool operator==(const LauncherUpdateAvailable&, const LauncherUpdateAvailable&) = default;
};

// 10: the launcher offer is withdrawn, with a text to show or none.
struct LauncherUpdateNotice {
  std::optional<std::string> text;
  friend bool operator==(const LauncherUpdateNotice&, const LauncherUpdateNotice&) = default;
};

// 11: the launcher is about to restart into its new copy.
struct SelfUpdateFinished {
  friend bool operator==(const SelfUpdateFinished&, const SelfUpdateFinished&) = default;
};

// 12: a launcher update of an earlier run did not finish.
struct SelfUpdateFailedEarlier {
  std::string notice;  // English and Arabic, joined by " / "
  std::optional<std::string> version;
  std::optional<std::string> detail;  // the kept installer's path
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const SelfUpdateFailedEarlier&, const SelfUpdateFailedEarlier&) = default;
};

// 13: the notices of the release-information document in force.
struct FeedNotices {
  std::vector<core::FeedNotice> announcements;  // the rename notices at their end
  std::vector<core::FeedNotice> alerts;
  friend bool operator==(const FeedNotices&, const FeedNotices&) = default;
};

// 14: how the product is installed here; none when it is not.
struct AppState {
  std::string product;
  std::optional<install::InstalledCopy> state;
  friend bool operator==(const AppState&, const AppState&) = default;
};

// 15
struct Progress {
  std::string product;
  InstallProgress progress;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// 16: a partial download of the product's installer that is not empty, or none.
struct PartialBytes {
  std::uint64_t partial_bytes = 0;
  std::uint64_t total_bytes = 0;  // the expected size
  friend bool operator==(const PartialBytes&, const PartialBytes&) = default;
};
struct PartialDownload {
  std::optional<PartialBytes> partial;
  std::string product;
  friend bool operator==(const PartialDownload&, const PartialDownload&) = default;
};

// 17: whether a complete installer of the product is kept in the download cache.
struct DownloadKept {
  std::string product;
  bool kept = false;
  friend bool operator==(const DownloadKept&, const DownloadKept&) = default;
};

// 18: the one end of every product job: a success or a failure, each with its
// text ("cancelled" and "paused" mark a stopped operation).
struct OperationFinished {
  Expected<std::string, std::string> outcome;
  std::string product;
  // Set only by the end of a job the request queue started (and by the queue
  // when it declines to start one): the drain closes the running request on
  // this mark alone, never on an end that a command pushed for the product.
  // Front ends ignore it.
  bool ends_request = false;
  friend bool operator==(const OperationFinished&, const OperationFinished&) = default;
};

// 19: one screenshot's bytes or why it is not available.
struct Screenshot {
  Expected<std::string, std::string> result;
  std::string product;
  std::string picture;  // the picture's name, by which the window keeps it
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

// 20
struct CheckStarted {
  friend bool operator==(const CheckStarted&, const CheckStarted&) = default;
};

// 21
struct CheckFinished {
  std::optional<std::int64_t> limit_reset_at;  // Unix seconds
  std::int64_t checked_at = 0;                 // Unix seconds
  std::uint8_t feed_outcome = 0;               // 0 to 3
  friend bool operator==(const CheckFinished&, const CheckFinished&) = default;
};

// 22
struct AppOpenState {
  std::string product;
  bool open = false;
  bool can_switch = false;
  bool blocks_update = false;
  friend bool operator==(const AppOpenState&, const AppOpenState&) = default;
};

// 23: none when switching to the app's window worked.
struct SwitchFailed {
  std::string product;
  std::optional<std::string> error;
  friend bool operator==(const SwitchFailed&, const SwitchFailed&) = default;
};

}  // namespace event

using BackendEvent =
    std::variant<event::AutomaticUpdateChanged, event::Notice, event::CatalogChecked, event::RepositoryAdded,
                 event::DownloadCacheInfo, event::MachineReport, event::RollbackAvailability, event::ChannelAnswer,
                 event::ReleaseState, event::LauncherUpdateAvailable, event::LauncherUpdateNotice,
                 event::SelfUpdateFinished, event::SelfUpdateFailedEarlier, event::FeedNotices, event::AppState,
                 event::Progress, event::PartialDownload, event::DownloadKept, event::OperationFinished,
                 event::Screenshot, event::CheckStarted, event::CheckFinished, event::AppOpenState,
                 event::SwitchFailed>;
static_assert(std::variant_size_v<BackendEvent> == 24);

}  // namespace qo::native::backend

// The records the backend's product requests and jobs share: the kinds of
// request, the queue that holds them with the running request and the
// "Update all" batch, and the job preferences every job receives.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/install_types.h"

namespace qo::native::backend {

// One byte; its names appear in the request log lines.
enum class ProductRequestKind : std::uint8_t {
  Install = 0,   // install or update
  Remove = 1,    // uninstall
  Rollback = 2,
  Launcher = 3,  // the launcher's own update
  Download = 4,  // download only
};

// "Install", "Remove", "Rollback", "Launcher" or "Download".
std::string_view product_request_kind_name(ProductRequestKind kind);

// One request waiting in the queue or running.
struct QueuedRequest {
  std::string product;
  bool automatic = false;  // queued by the automatic-update pass
  bool in_batch = false;   // part of the running "Update all" batch
  ProductRequestKind request_kind = ProductRequestKind::Install;
  friend bool operator==(const QueuedRequest&, const QueuedRequest&) = default;
};

// The request queue, the running request and the "Update all" batch; all of
// it under one lock of the shared record.
struct JobState {
  std::deque<QueuedRequest> queue;         // waiting, oldest first
  std::vector<std::string> batch_failures; // "{product}: {failure}" of the running batch
  std::vector<std::string> batch_skipped;  // names skipped because they were open
  std::optional<QueuedRequest> running;    // at most one request runs
  // (product, offered version) pairs the automatic-update pass queued once.
  std::set<std::pair<std::string, std::string>> auto_queued;
  std::uint64_t batch_remaining = 0;  // 0 when no batch runs
  std::uint64_t batch_succeeded = 0;
  bool automatic_updates = false;  // the automatic-update pass is switched on
};

// The settings every job receives; replaced as a whole by the front end.
struct JobPreferences {
  std::vector<core::PackageKind> preferred_kinds;  // in the order of preference
  bool keep_installers = false;
  bool prereleases = false;  // pre-release versions count
  friend bool operator==(const JobPreferences&, const JobPreferences&) = default;
};

}  // namespace qo::native::backend

// The records the window's pieces leave for each other in the hand-over
// store (ui/state/frame_context.h), and the one fixed key of each slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/backend/events.h"
#include "qo-launcher-feed/repositories.h"
#include "ui/state/frame_context.h"
#include "ui/state/navigation.h"
#include "ui/state/repository_summaries.h"

namespace qo::ui {

// Asks the window frame to open the review of updates for these products.
struct ReviewRequest {
  std::vector<std::string> product_ids;
  bool update_all = false;
  friend bool operator==(const ReviewRequest&, const ReviewRequest&) = default;
};

// The add-repository dialog while the window lives (never stored on disk).
struct AddRepositoryDialogState {
  std::optional<feed::RepositoryConfig> preview;  // as the backend verified it
  std::string url;
  std::string key;
  std::optional<std::string> error;
  bool open = false;
  bool verifying = false;  // a request to fetch and verify is outstanding
  friend bool operator==(const AddRepositoryDialogState&, const AddRepositoryDialogState&) = default;
};

// The download cache's last report and the input time it arrived at.
struct DownloadCacheReport {
  native::backend::event::DownloadCacheInfo info;
  double received_at = 0;
  friend bool operator==(const DownloadCacheReport&, const DownloadCacheReport&) = default;
};

// The About dialog's animation: the input time it was opened at, and whether
// it shows the open-source notices rather than its main page.
struct AboutAnimation {
  double start = 0;
  bool notices = false;
  friend bool operator==(const AboutAnimation&, const AboutAnimation&) = default;
};

// The repositories last sent with SetRepositories; removed to force a resend.
inline constexpr HandOverKey<std::vector<RepositorySummary>> kSentRepositoriesKey{"qorvel-sent-repositories"};
// Unix seconds of the last CheckOpenApps sent.
inline constexpr HandOverKey<std::int64_t> kLastOpenAppsPollKey{"qorvel-last-open-apps-poll"};
inline constexpr HandOverKey<ReviewRequest> kReviewRequestKey{"qorvel-review-request"};
inline constexpr HandOverKey<AddRepositoryDialogState> kAddRepositoryKey{"qorvel-add-repository"};
// Read by the settings page and the settings dialog alike.
inline constexpr HandOverKey<DownloadCacheReport> kDownloadCacheReportKey{"qorvel-download-cache-report"};
// Whether the toolbar's search field has keyboard focus this frame.
inline constexpr HandOverKey<bool> kSearchFocusKey{"qorvel-search-focused"};
// Written when the About dialog opens, read and written back by its body.
inline constexpr HandOverKey<AboutAnimation> kAboutAnimationKey{"qorvel-about-animation"};
// The seen timers of the new products on screen, for as long as the window runs.
inline constexpr HandOverKey<SeenDwell> kSeenDwellKey{"qorvel-seen-dwell"};

}  // namespace qo::ui

// The whole state of the launcher's window: the stored settings the user
// edits, one row per catalogue product, the transient notices, the open
// dialog, the backend handle through which commands leave and events arrive,
// the picture cache and the bookkeeping of the per-frame logic. Built once by
// `create_ui_app`, owned and changed on the main thread only.
//
// Also the small helpers many pieces share: a row's filter test, the picture
// cache's lookups, the label of the check schedule, the request to review one
// product's update and the seeding of the seen-apps set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "core/product_record.h"
#include "core/release_feed.h"
#include "core/status.h"
#include "native/backend/events.h"
#include "native/backend/job_records.h"
#include "native/backend/native_backend.h"
#include "native/install/detection.h"
#include "native/net/job_control.h"
#include "qorvel-machine/profile.h"
#include "ui/state/frame_context.h"
#include "ui/state/modal.h"
#include "ui/state/notices.h"
#include "ui/state/settings.h"

namespace qo::ui {

struct Language;
struct AccountUi;

// What the channel answered about a product's latest release.
struct LatestRelease {
  struct NoRelease {
    friend bool operator==(const NoRelease&, const NoRelease&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<core::Release, NoRelease, Failed> value;

  // The release when there is one.
  const core::Release* release() const { return std::get_if<core::Release>(&value); }
  bool failed() const { return std::holds_alternative<Failed>(value); }
  friend bool operator==(const LatestRelease&, const LatestRelease&) = default;
};

// Why the channel's build is or is not for this computer.
struct ChannelAnswer {
  std::vector<core::Localized> reasons;  // English, then Arabic
  bool blocked = false;
  friend bool operator==(const ChannelAnswer&, const ChannelAnswer&) = default;
};

// The app is not open; open and its window can be raised; open and it cannot.
inline constexpr std::uint8_t kNotOpen = 2;
inline constexpr std::uint8_t kOpenSwitchable = 1;
inline constexpr std::uint8_t kOpenNotSwitchable = 0;

// One catalogue product as the window holds it.
struct ProductRow {
  // The entry of the active brand profile; never null. Profiles are never
  // freed, so the pointer stays good after a newer publication.
  const core::ProfileProduct* product = nullptr;
  std::optional<LatestRelease> latest = {};  // none: no answer yet
  std::optional<native::install::InstalledCopy> installed = {};
  bool local_state_known = false;  // set by the product's first AppState
  std::optional<ChannelAnswer> channel_answer = {};
  std::optional<native::InstallProgress> progress = {};  // none: no job runs
  std::uint8_t open_state = kNotOpen;
  bool open_detail = false;  // the app's update waits while it runs
  std::optional<native::backend::event::PartialBytes> kept_download = {};
  bool download_kept = false;  // a complete installer is kept for the next try
  bool rollback_available = false;
  std::uint8_t release_detail = 2;  // the last ReleaseState's no-connection flag

  std::string_view id() const { return product->id; }
};

// The picture cache's value: still loading, the picture's bytes, or why not.
struct ScreenshotState {
  struct Loading {};
  struct Failed {
    std::string text;
  };
  std::variant<Loading, std::shared_ptr<const std::string>, Failed> value;
};

// The key of a picture: (product id, picture name).
using ScreenshotKey = std::pair<std::string, std::string>;
struct ScreenshotKeyHash {
  std::size_t operator()(const ScreenshotKey& key) const noexcept;
};

// The account interface's state, defined by the account interface's target,
// which hands over its deleter with it.
using AccountUiHolder = std::unique_ptr<AccountUi, void (*)(AccountUi*)>;

struct UiApp {
  // Stored settings and catalogue.
  Settings settings;                 // the only field written back to disk
  std::vector<ProductRow> products;  // one per product of the active profile, in its order
  const core::BrandProfile* rows_profile = nullptr;  // the profile `products` point into
  // Counts the changes of `products`: every applied backend event and every
  // rebuild. Whatever else changes a row bumps it too, so the lists made from
  // the rows are made again.
  std::uint64_t rows_version = 0;
  std::optional<std::string> selected_product;
  std::string search_query;
  std::optional<machine::Profile> machine_report;

  // Backend link (the handle itself is the last member).
  std::string_view reveal_label;
  bool local_state_supported = false;
  bool can_self_update = false;
  std::uint8_t platform_os = 255;
  std::uint8_t platform_arch = 255;
  bool allow_unsigned = false;
  std::optional<native::backend::JobPreferences> sent_job_preferences;

  // The launcher's own update.
  std::optional<core::Release> launcher_offer;
  std::optional<native::InstallProgress> self_update_progress;
  std::optional<native::backend::event::SelfUpdateFailedEarlier> self_update_failure;

  // Checks and scans.
  std::optional<std::int64_t> started_at;
  std::int64_t last_scan_at = 0;  // 0: never
  bool check_running = false;
  bool checked_once = false;
  std::optional<std::int64_t> last_check_summary;  // the last CheckFinished's limit reset
  std::uint8_t last_check_flag = 255;              // its feed outcome; 255 before the first
  bool window_focused = false;
  bool started = false;
  bool quit_requested = false;

  // Automatic updates.
  std::set<std::pair<std::string, std::string>> auto_update_queued;  // (product id, version text)
  std::vector<std::pair<std::string, native::ApprovalReason>> pending_approvals;

  // Presentation.
  std::optional<Modal> modal;
  bool close_notice_showing = false;  // set by the launcher while its first-close notice is up
  std::vector<Notice> notices;                       // at most 4, oldest first
  std::vector<core::FeedNotice> feed_notices;        // the announcements
  std::vector<core::FeedNotice> feed_notices_extra;  // the alerts
  std::unordered_map<ScreenshotKey, ScreenshotState, ScreenshotKeyHash> screenshots;
  const Language* font_language = nullptr;  // the language whose CJK font was loaded; none otherwise
  AccountUiHolder account_ui{nullptr, nullptr};
  bool reduced_motion = false;        // the desktop's last answer
  bool reduce_motion_active = false;  // the setting or the desktop asks for it
  std::optional<std::string> drawer_product_id;
  std::uint32_t lightbox_index = 0;
  bool lightbox_open = false;
  bool fonts_ready = false;
  std::uint8_t applied_theme = 255;  // none yet
  std::uint8_t applied_motion = 2;
  double next_motion_query = -1.0;

  // Dropped first of all the members.
  std::unique_ptr<native::backend::BackendHandle> backend;
};

// The language the window and the tray speak for the setting `code`: its row,
// else the detected one; English when that row needs a CJK font and the
// system has none, as its texts could not be drawn.
const Language& interface_language(std::string_view code);

// Builds the state around the backend handle with these settings: resolves
// the interface language for its CJK font (installs nothing), asks the
// backend for its labels and platform, makes one row per product of the
// active profile and seeds the seen apps. Cannot fail.
UiApp create_ui_app(Settings settings, FrameContext& context, std::unique_ptr<native::backend::BackendHandle> backend);

// With the publishable flag set and `seen_initialized` clear: every product
// of the active profile counts as seen, and the flag is set. Run at creation
// and again once the stored settings replace the ones it was made with.
void seed_seen_apps(UiApp& app);

// The key of the product in the seen-apps set: the id of the repository its
// catalogue entry came from ("qorvel" without an entry), ":" and the id.
std::string seen_app_key(std::string_view product_id);

// Whether the row passes the filter.
bool matches_filter(const UiApp& app, const ProductRow& row, Filter filter);
// The same with the row's status already derived (`product_status` with the
// state's platform and `local_state_supported`), so a caller that holds
// every row's status does not derive it again.
bool matches_filter(const UiApp& app, const ProductRow& row, Filter filter, core::ProductStatus status);

// The first row whose product id is exactly `id`, or null.
ProductRow* find_row(UiApp& app, std::string_view id);
const ProductRow* find_row(const UiApp& app, std::string_view id);

// A picture whose bytes are cached: a new reference to them and the address
// the toolkit's image loader keeps the decoded picture under; else none.
std::optional<std::pair<std::shared_ptr<const std::string>, std::string>> find_screenshot_texture(
    const UiApp& app, std::string_view product, std::string_view picture);
// A copy of the failure text of a picture that failed; else none.
std::optional<std::string> find_screenshot_error(const UiApp& app, std::string_view product, std::string_view picture);

// "Only when I ask" for the schedules that never check on their own, else
// "Automatically", translated.
std::string label_check_mode(AutoCheck mode);
std::string label_check_mode(CheckEvery every);

// Leaves a review request for this one product, replacing any other.
void request_product_review(FrameContext& context, std::string_view product_id);

// The launcher's own product id in the active profile.
std::string_view launcher_product_id();

}  // namespace qo::ui

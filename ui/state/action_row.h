// What a product's action row shows and what its controls do, decided from
// the product row alone: a progress bar with its buttons while a job runs,
// else one main button or a status label (with the resume download's
// discard button, and the "…" menu button after it); the open-app notice
// under the row; and the items of the product's context menu. Pure over the
// state, so it is tested without a window; ui/shell/action_row.h draws what
// this decides and runs the actions through `run_row_command` and
// `run_context_item`.
//
// Texts come translated into the interface language, placeholders filled.
// Main thread only; nothing is kept between frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The row's three widths for a row `width` wide with the toolkit's
// horizontal item spacing: the main button's least width (also the bar of
// the jobs that show no amount), the download bar's and the resume
// button's least width.
struct ActionRowWidths {
  float button = 0;
  float bar = 0;
  float resume = 0;
  friend bool operator==(const ActionRowWidths&, const ActionRowWidths&) = default;
};
ActionRowWidths action_row_widths(float width, float item_spacing);

// What a control of the row sends or does when clicked.
enum class RowCommand : std::uint8_t {
  None,
  InstallOrUpdate,
  OpenApp,
  SwitchToApp,
  PauseDownload,
  DiscardDownload,
  DownloadOnly,
  ReviewUpdate,  // leaves a review request for this product alone
  CheckNow,      // a user-requested check
};

// A square ghost button beside the progress bar or the resume button.
struct RowGhostButton {
  bool pause = false;    // pause bars; else a cross
  std::string tooltip;   // names the button
  std::uint8_t emphasis = 0;
  RowCommand command = RowCommand::None;
  friend bool operator==(const RowGhostButton&, const RowGhostButton&) = default;
};

struct RowProgress {
  std::string text;
  bool determinate = false;  // the bar fills by `fraction`; else it sweeps
  float fraction = 0;
  float width = 0;
  std::array<RowGhostButton, 2> buttons{};
  std::size_t button_count = 0;
  friend bool operator==(const RowProgress&, const RowProgress&) = default;
};

// The main button, or a status label drawn as a disabled secondary button.
struct RowButton {
  std::string label;
  bool primary = false;  // filled with the accent; else secondary
  bool disabled = false;
  float min_width = 0;
  std::string hint;      // empty: none
  RowCommand command = RowCommand::None;
  friend bool operator==(const RowButton&, const RowButton&) = default;
};

struct ActionRowPlan {
  std::optional<RowProgress> progress;  // a job runs: nothing else is drawn
  std::optional<RowButton> button;
  std::optional<RowGhostButton> discard;  // beside a resume button
  bool menu_button = false;               // the "…" button ends the row
  friend bool operator==(const ActionRowPlan&, const ActionRowPlan&) = default;
};

// The row of `row` with `status` (as the caller's `product_status` gave it)
// in `width` points with the toolkit's horizontal `item_spacing`. The
// first case that applies decides: a running job, the app running (page
// design), a resumable download, a catalogue entry this version cannot
// serve, nothing released yet or nothing for this computer, a blocked
// build, a failed check, and then the status itself.
ActionRowPlan plan_action_row(const UiApp& app, const ProductRow& row, core::ProductStatus status, float width,
                              float item_spacing);

// Done of total bytes in the size form of `format_transfer_size`:
// "{done} of {total}" translated, or done alone while the total is unknown.
std::string download_progress_text(std::uint64_t done, std::uint64_t total);

// " · 40%" for 40 % of a known total; empty while the total is 0.
std::string percentage_suffix(std::uint64_t done, std::uint64_t total);

// "Not available for this platform", translated.
std::string_view not_available_here_label();

// Runs a control's command for the product `id`: a backend command through
// `send_backend_command` ("Switch to it" is logged first), a review request
// for this product alone in the page design (an install in the classic
// one), or a user-requested check.
void run_row_command(UiApp& app, FrameContext& frame, std::string_view id, RowCommand command);

// The open-app notice under a running app's row in the page design.
struct OpenAppNotice {
  std::string text;  // "{name} is open"
  // The update waits for the app: the row with "Switch to it" (when its
  // window can be raised) and what can be done in the meantime.
  bool waits_for_update = false;
  bool can_switch = false;
  std::string switch_hint;
  std::string ready_text;  // the kept download waits; empty: none
  bool download_update = false;
  std::string download_hint;
  friend bool operator==(const OpenAppNotice&, const OpenAppNotice&) = default;
};
// None unless the page design shows a notice for this row.
std::optional<OpenAppNotice> plan_open_app_notice(const UiApp& app, const ProductRow& row);

// What one entry of the product's context menu does.
enum class ContextAction : std::uint8_t {
  Separator,
  ReleaseNotes,
  DownloadAgain,
  Open,
  Reveal,
  Reinstall,
  Rollback,
  Uninstall,
  Download,  // opens `address`
  Link,      // opens `address`
  Hide,
  Unhide,
};

struct ContextMenuItem {
  ContextAction action = ContextAction::Separator;
  std::string label;  // translated; empty for a separator
  bool enabled = true;
  bool danger = false;  // drawn in the danger colour
  std::string address;  // for Download and Link
  friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// The menu of `row` with `status`, in order; `with_links` adds the
// product's pages.
std::vector<ContextMenuItem> context_menu_items(const UiApp& app, const ProductRow& row, core::ProductStatus status,
                                                bool with_links);

// Carries out `item` for the product `id`; gives the address to open for
// Download and Link, which the caller opens through `open_external_url`.
std::optional<std::string> run_context_item(UiApp& app, std::string_view id, const ContextMenuItem& item);

}  // namespace qo::ui

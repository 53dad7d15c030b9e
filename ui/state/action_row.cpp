/*
 * Decides what a product's row, open-app notice and context menu offer, and later carries out what
 * was picked. plan_action_row works out the widths first; a running job then takes the whole row
 * through progress_plan, and otherwise main_button tries its cases in order and ends in
 * status_button. The plans hold only texts, flags and a RowCommand or ContextAction.
 * run_row_command and run_context_item turn those into backend commands, review requests, checks,
 * modals, settings changes or an address to open. Cases return on the first match, so their order
 * is part of the behaviour.
 */
#include "ui/state/action_row.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "native/backend/commands.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;
using core::ProductStatus;

constexpr float kMenuButton = 36;
constexpr float kLeastButton = 120;
constexpr float kLeastBar = 100;
constexpr float kLeastResume = 90;
constexpr float kBarGap = 4;
// Where the texts grow with the room they have.
constexpr float kShortResume = 150;
// The comparisons against these limits are strict, so a width exactly at a limit gets the longer
// text.
constexpr float kLongResume = 220;
constexpr float kShortBar = 150;
constexpr float kLongBar = 200;

// UpdateAvailable counts as installed, so such a product keeps its Open and Uninstall entries in
// the menu.
bool installed_status(ProductStatus status) {
  return status == ProductStatus::UpToDate || status == ProductStatus::UpdateAvailable ||
         status == ProductStatus::Installed;
}

// A row without any result yet is not a failure; only a result that reports one is.
bool check_failed(const ProductRow& row) { return row.latest && row.latest->failed(); }

// Translation comes before filling, so the lookup key is the constant text with its placeholder
// and not a text that differs per product.
std::string with_name(std::string_view text, const ProductRow& row) {
  return fill_placeholders(translate(text), {{"name", row.product->name}});
}

// The total must not be 0; both callers return earlier in that case. The result is rounded to the
// nearest whole number, so 1 of 3 gives 33% and 995 of 1000 already gives 100%.
std::string percent_text(std::uint64_t done, std::uint64_t total) {
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
  return fmt::format("{}%", std::llround(percent));
}

// Disabled and without a command, so the label can share the button's type and layout while a
// click on it has nothing to run.
RowButton status_label(std::string_view text, float width) {
  return RowButton{std::string(translate(text)), false, true, width, {}, RowCommand::None};
}

RowButton open_button(float width) {
  return RowButton{std::string(translate("Open")), false, false, width, {}, RowCommand::OpenApp};
}

RowGhostButton pause_button() {
  return RowGhostButton{true, std::string(translate("Pause download")), 0, RowCommand::PauseDownload};
}
// One command serves each cross: cancelling a transfer, cancelling a wait and discarding a kept
// part all send DiscardDownload, and only the tooltip differs.
RowGhostButton cross_button(std::string_view tooltip) {
  return RowGhostButton{false, std::string(translate(tooltip)), 1, RowCommand::DiscardDownload};
}

std::string downloading_text(std::uint64_t done, std::uint64_t total, float bar) {
  // Without a total there is no percentage to show, so the amount done stands alone. This return
  // also protects the percent_text call below from a zero total.
  if (total == 0) {
    const std::string size = format_transfer_size(done);
    return bar < kLongBar ? size : fmt::format("{} {}", translate("Downloading"), size);
  }
  // The narrowest form replaces the done size with a percentage: 50 of 200 bytes reads as 25% of
  // the total's size. Wider bars show both sizes with the percentage after them, and the widest
  // put the word for downloading in front.
  if (bar < kShortBar) {
    return fill_placeholders(translate("{done} of {total}"),
                             {{"done", percent_text(done, total)}, {"total", format_transfer_size(total)}});
  }
  const std::string progress = download_progress_text(done, total) + percentage_suffix(done, total);
  return bar < kLongBar ? progress : fmt::format("{} {}", translate("Downloading"), progress);
}

RowProgress progress_plan(const native::InstallProgress& progress, const ActionRowWidths& widths) {
  RowProgress out;
  // Jobs without an amount keep this width. transfer replaces it with the bar width, which leaves
  // room for two buttons.
  out.width = widths.button;
  // Sets the text alone; the defaults already mean a sweeping bar with no buttons.
  const auto indeterminate = [&](std::string_view text) { out.text = translate(text); };
  const auto transfer = [&](std::uint64_t done, std::uint64_t total) {
    out.width = widths.bar;
    out.determinate = total > 0;
    // The division is done in double because large byte counts would lose digits as floats. An
    // unknown total leaves the fraction at 0 and the bar indeterminate.
    out.fraction = total > 0 ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total)) : 0.0F;
    out.buttons = {pause_button(), cross_button("Cancel download")};
    // The array always has two slots, so this count is what says how many of them are filled.
    out.button_count = 2;
  };
  // For the waiting jobs that can still be called off. Verifying, Installing and Removing don't
  // call it and so offer no button.
  const auto cancel = [&] {
    out.buttons[0] = cross_button("Cancel");
    out.button_count = 1;
  };
  std::visit(
      [&]<class Kind>(const Kind& kind) {
        // The last branch takes whatever kind is not named here, so a kind added to
        // InstallProgress would compile and show the setup-window text until it gets its own
        // branch.
        if constexpr (std::is_same_v<Kind, native::Downloading>) {
          transfer(kind.done, kind.total);
          out.text = downloading_text(kind.done, kind.total, widths.bar);
        } else if constexpr (std::is_same_v<Kind, native::Reconnecting>) {
          transfer(kind.done, kind.total);
          out.text = translate("Reconnecting…");
          // Only a wide bar has room for the amounts after the reconnecting text; narrower ones
          // still show the progress through the fraction set by transfer.
          if (widths.bar >= kLongBar) out.text += " " + download_progress_text(kind.done, kind.total);
        } else if constexpr (std::is_same_v<Kind, native::Verifying>) {
          indeterminate("Verifying checksum…");
        } else if constexpr (std::is_same_v<Kind, native::Waiting>) {
          indeterminate("Waiting for another app…");
          cancel();
        } else if constexpr (std::is_same_v<Kind, native::Installing>) {
          indeterminate("Installing…");
        } else if constexpr (std::is_same_v<Kind, native::Removing>) {
          indeterminate("Removing…");
        } else if constexpr (std::is_same_v<Kind, native::Approval>) {
          indeterminate(kind.reason == native::ApprovalReason::RemoveAllUsersCopy
                            ? "Approve removing the old copy for all users…"
                            : "Waiting for administrator approval…");
          cancel();
        } else {
          indeterminate("Waiting for the setup window to finish…");
        }
      },
      progress);
  return out;
}

RowButton resume_button(const native::backend::event::PartialBytes& kept, float resume) {
  const std::uint64_t done = kept.partial_bytes;
  const std::uint64_t total = kept.total_bytes;
  RowButton out;
  // At width 180 with 40 of 100 bytes kept, the label is the short word with 40% after it. With an
  // unknown total the suffix is empty and only the word remains.
  if (resume < kShortResume) {
    out.label = translate("Resume");
  } else if (resume < kLongResume) {
    out.label = std::string(translate("Resume")) + percentage_suffix(done, total);
  } else {
    out.label = std::string(translate("Resume download")) + percentage_suffix(done, total);
  }
  out.primary = true;
  out.min_width = resume;
  out.hint = total > 0 ? fill_placeholders(translate("{done} of {total} downloaded"),
                                           {{"done", format_transfer_size(done)}, {"total", format_transfer_size(total)}})
                       : fill_placeholders(translate("{done} downloaded"), {{"done", format_transfer_size(done)}});
  // Resuming has no command of its own: it sends the same request as a fresh install or update.
  out.command = RowCommand::InstallOrUpdate;
  return out;
}

constexpr std::string_view kRetryHint = "The download is still here. It's checked again, then installed.";

// The last step: what the status itself shows.
RowButton status_button(const ProductRow& row, ProductStatus status, float width, bool page) {
  // main_button has by now dealt with blocked builds and resumable parts, so these cases don't
  // test for either.
  switch (status) {
    case ProductStatus::Checking:
      return status_label("Checking…", width);
    case ProductStatus::Available:
      // download_kept and kept_download are different fields. kept_download carries the byte
      // counts of a partial transfer and leads to the resume button; download_kept is the plain
      // flag behind the retry texts.
      if (row.download_kept) {
        return RowButton{std::string(translate("Retry install")), true, false, width, std::string(translate(kRetryHint)),
                         RowCommand::InstallOrUpdate};
      }
      return RowButton{std::string(translate("Install")), true, false, width, {}, RowCommand::InstallOrUpdate};
    case ProductStatus::UpToDate:
    case ProductStatus::Installed:
      return open_button(width);
    case ProductStatus::UpdateAvailable: {
      const std::string version = latest_version_text(row).value_or("");
      RowButton out;
      if (row.download_kept) {
        out.label = fill_placeholders(translate("Retry update to {version}"), {{"version", version}});
        out.hint = translate(kRetryHint);
      } else {
        out.label = fill_placeholders(translate("Update to {v}"), {{"v", version}});
      }
      out.primary = true;
      out.min_width = width;
      // The page design asks for a review before updating, while the classic one sends the update
      // at once. A first install skips the review in both.
      out.command = page ? RowCommand::ReviewUpdate : RowCommand::InstallOrUpdate;
      return out;
    }
    case ProductStatus::NotAvailableHere:
      // "Offline" can appear only in the classic design, because in the page design a failed check
      // on a product that isn't installed has already become a Retry button.
      return status_label(check_failed(row) ? "Offline" : "Not available", width);
    case ProductStatus::ComingSoon:
    default:
      return status_label("Coming soon", width);
  }
}

// Steps 3 to 9 of the row: the one button or label that follows no job.
RowButton main_button(const UiApp& app, const ProductRow& row, ProductStatus status, const ActionRowWidths& widths,
                      std::optional<RowGhostButton>& discard) {
  const bool page = window_profile().publishable;
  const bool blocked = is_build_blocked(row);
  const bool installed = installed_status(status);
  const float b = widths.button;

  // The classic design ignores that the app is open and goes straight to the later steps.
  if (page && row.installed && row.open_state != kNotOpen) {
    // An up-to-date app whose window can't be raised falls through and usually ends at the Open
    // button.
    if ((status == ProductStatus::Installed || status == ProductStatus::UpToDate) &&
        row.open_state == kOpenSwitchable) {
      return RowButton{std::string(translate("Switch to it")), false, false, b,
                       with_name("Brings the open {name} window to the front", row), RowCommand::SwitchToApp};
    }
    // The update is shown but can't be clicked while the app is open, and the hint says what to
    // do. A blocked build, or one that can update while open, must skip this case so the steps
    // below decide.
    if (status == ProductStatus::UpdateAvailable && row.open_detail && !blocked && !can_update_while_open(row)) {
      const bool arabic = is_arabic_language_code(current_language().code);
      return RowButton{fill_placeholders(translate("Update to {v}"), {{"v", latest_version_text(row).value_or("")}}),
                       !arabic,
                       true,
                       b,
                       with_name("Close {name} to update", row),
                       RowCommand::None};
    }
  }

  // This comes before the catalogue checks, so a partial download stays resumable even when the
  // entry is no longer listed. A blocked build skips it, since resuming would go on to install
  // that build.
  if (row.kept_download && !blocked) {
    discard = cross_button("Discard download");
    return resume_button(*row.kept_download, widths.resume);
  }

  if (page) {
    const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
    // A missing entry is not treated as unsupported; the row then goes on to the next steps. An
    // installed copy can still be opened even though the launcher can't serve its entry.
    if (entry != nullptr && (entry->no_longer_listed || std::holds_alternative<core::Unsupported>(entry->source))) {
      return installed ? open_button(b) : status_label("Not supported by this Qorvel Launcher version", b);
    }
    // Placed before the status step, so such a product shows Open here even when its status is
    // UpdateAvailable.
    if (can_update_while_open(row)) return open_button(b);
    // Needs a result to judge. No release at all means the product is still to come, while a
    // release without a build for this system gets the platform label. An installed product skips
    // both and keeps its Open button.
    if (!installed && row.latest) {
      if (std::holds_alternative<LatestRelease::NoRelease>(row.latest->value)) return status_label("Coming soon", b);
      if (row.latest->release() != nullptr && !blocked && !has_platform_release(row, app.platform_os, app.platform_arch)) {
        return RowButton{std::string(not_available_here_label()), false, true, b, {}, RowCommand::None};
      }
    }
  }

  // Applies to both designs. Blocking stops new installs and updates, but a copy already installed
  // can still be opened.
  if (blocked) return installed ? open_button(b) : status_label("Not available", b);

  // Installed products are left out, so a failed check doesn't take away their Open button.
  if (page && !installed && check_failed(row)) {
    return RowButton{std::string(translate("Retry")), true, false, b,
                     std::string(translate("Checks the download channel again.")), RowCommand::CheckNow};
  }
  return status_button(row, status, b, page);
}

}  // namespace

ActionRowWidths action_row_widths(float width, float item_spacing) {
  const float s = item_spacing;
  // Each width subtracts what stands beside it: the menu button, two square buttons and a gap, or
  // the cross and the menu button. A 400-wide row with spacing 8 gives 356, 308 and 312. At 150
  // the least widths of 120, 100 and 90 win, so the row may then be wider than its space.
  return {std::max(width - kMenuButton - s, kLeastButton), std::max(width - 2 * (s + kMenuButton) - kBarGap, kLeastBar),
          std::max(width - 2 * (s + kMenuButton), kLeastResume)};
}

ActionRowPlan plan_action_row(const UiApp& app, const ProductRow& row, core::ProductStatus status, float width,
                              float item_spacing) {
  const ActionRowWidths widths = action_row_widths(width, item_spacing);
  ActionRowPlan plan;
  if (row.progress) {
    // Returning here leaves the button empty and menu_button false, so no second command can be
    // started from the row while its job runs.
    plan.progress = progress_plan(*row.progress, widths);
    return plan;
  }
  // main_button fills plan.discard itself, which keeps the cross and the resume button together.
  plan.button = main_button(app, row, status, widths, plan.discard);
  plan.menu_button = true;
  return plan;
}

std::string download_progress_text(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return format_transfer_size(done);
  return fill_placeholders(translate("{done} of {total}"),
                           {{"done", format_transfer_size(done)}, {"total", format_transfer_size(total)}});
}

std::string percentage_suffix(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return {};
  return " \u00B7 " + percent_text(done, total);
}

std::string_view not_available_here_label() { return translate("Not available for this platform"); }

void run_row_command(UiApp& app, FrameContext& frame, std::string_view id, RowCommand cmd) {
  const std::string product(id);
  // There is no default case, so a compiler that checks enum switches can point out a new command
  // without a branch.
  switch (cmd) {
    case RowCommand::None:
      return;
    case RowCommand::InstallOrUpdate:
      send_backend_command(app, command::InstallOrUpdate{product});
      return;
    case RowCommand::OpenApp:
      send_backend_command(app, command::OpenApp{product});
      return;
    case RowCommand::SwitchToApp:
      log::info(kShellLogTarget, "ui: switch to {} asked", product);
      send_backend_command(app, command::SwitchToApp{product});
      return;
    case RowCommand::PauseDownload:
      send_backend_command(app, command::PauseDownload{product});
      return;
    case RowCommand::DiscardDownload:
      send_backend_command(app, command::DiscardDownload{product});
      return;
    case RowCommand::DownloadOnly:
      log::info(kShellLogTarget, "ui: download {} asked while it is open", product);
      send_backend_command(app, command::DownloadOnly{product});
      return;
    case RowCommand::ReviewUpdate:
      // The request goes into the frame, not to the backend. The choice between reviewing and
      // updating at once was already made in status_button.
      request_product_review(frame, id);
      return;
    case RowCommand::CheckNow:
      check_now(app);
      return;
  }
}

std::optional<OpenAppNotice> plan_open_app_notice(const UiApp& app, const ProductRow& row) {
  if (!window_profile().publishable || !app.local_state_supported || !row.installed || row.open_state == kNotOpen) {
    return std::nullopt;
  }
  OpenAppNotice out;
  out.text = with_name("{name} is open", row);
  // Mirrors the case in main_button that shows the disabled update button, so notice and row
  // agree. The status is worked out here because the caller doesn't pass one, and a running job
  // rules waiting out since the row then shows its progress.
  const bool waits = row.open_detail &&
                     product_status(row, app.platform_os, app.platform_arch, true) == ProductStatus::UpdateAvailable &&
                     !is_build_blocked(row) && !can_update_while_open(row) && !row.progress;
  // An open app with no waiting update gets the plain text alone.
  if (!waits) return out;
  out.waits_for_update = true;
  out.can_switch = row.open_state == kOpenSwitchable;
  if (out.can_switch) out.switch_hint = with_name("Brings the open {name} window to the front", row);
  // The two outcomes exclude each other: a kept download is announced as ready, and a new one is
  // offered only when no partial one exists and this platform has a release. A partial download
  // gives neither text.
  if (row.download_kept) {
    out.ready_text = with_name("Downloaded, ready to install when {name} is closed", row);
  } else if (!row.kept_download && has_platform_release(row, app.platform_os, app.platform_arch)) {
    out.download_update = true;
    out.download_hint = with_name("Downloads and verifies the update now; it installs when you update with {name} closed", row);
  }
  return out;
}

std::vector<ContextMenuItem> context_menu_items(const UiApp& app, const ProductRow& row, core::ProductStatus status,
                                                bool with_links) {
  std::vector<ContextMenuItem> items;
  const auto add = [&](ContextAction action, std::string_view source, bool enabled = true) {
    items.push_back({action, std::string(translate(source)), enabled, false, {}});
  };
  const auto separator = [&] { items.push_back({}); };
  const bool page = window_profile().publishable;
  const bool blocked = is_build_blocked(row);
  // Null both when no check result exists and when the result holds no release, so one test covers
  // the two cases below.
  const core::Release* release = row.latest ? row.latest->release() : nullptr;

  if (release != nullptr) add(ContextAction::ReleaseNotes, "Release notes");
  // Offered only for a kept download without partial bytes, where the row's button would reuse the
  // kept one. A partial download has its discard cross in the row instead.
  if (app.local_state_supported && row.download_kept && !row.kept_download && !blocked &&
      (status == ProductStatus::Available || status == ProductStatus::UpdateAvailable)) {
    add(ContextAction::DownloadAgain, "Download again");
  }
  if (app.local_state_supported && installed_status(status)) {
    add(ContextAction::Open, "Open");
    add(ContextAction::Reveal, app.reveal_label);
    // A blocked build greys this entry out instead of dropping it, and rollback below does the
    // same when there is nothing to go back to.
    if (status == ProductStatus::UpToDate) add(ContextAction::Reinstall, "Reinstall", !blocked);
    if (page) add(ContextAction::Rollback, "Roll back to previous version", row.rollback_available);
    separator();
    add(ContextAction::Uninstall, "Uninstall…");
    // Marks the entry just added, so nothing may be added between these two lines.
    items.back().danger = true;
  }
  // Where the launcher can't manage local copies, the menu lists the release's packages as direct
  // downloads in place of the install entries.
  if (!app.local_state_supported && release != nullptr && app.platform_os != 255) {
    std::vector<std::string> names{std::string(row.id())};
    for (const std::string_view name : row.product->program_names) names.emplace_back(name);
    PackageChoices choices{allowed_package_kinds(app.platform_os), *release, names, app.platform_os, app.platform_arch};
    // The separator waits for the first package, so a release without a fitting one leaves no
    // empty section behind.
    bool first = true;
    while (auto choice = next_package_choice(choices)) {
      if (first) separator();
      first = false;
      // Package labels are used as they come, without translation, so this bypasses add. The
      // address is what run_context_item hands back when the entry is picked.
      items.push_back({ContextAction::Download, std::move(choice->first), true, false, std::move(choice->second)});
    }
  }
  if (with_links) {
    separator();
    const core::CatalogueState& catalogue = window_catalogue();
    const auto link = [&](std::string_view source, std::string address) {
      items.push_back({ContextAction::Link, std::string(translate(source)), true, false, std::move(address)});
    };
    if (page) {
      link("Product page", build_product_page_url(row.id(), current_language().code));
    } else {
      link("Website", catalogue.product_page_url(*row.product));
      link("GitHub repository", catalogue.product_source_url(*row.product));
      link("All releases", catalogue.product_releases_url(*row.product));
    }
  }
  separator();
  if (app.settings.hidden.contains(row.id())) {
    add(ContextAction::Unhide, "Unhide App");
  } else {
    add(ContextAction::Hide, "Hide App");
  }
  return items;
}

std::optional<std::string> run_context_item(UiApp& app, std::string_view id, const ContextMenuItem& item) {
  // Checked again here, so a disabled entry does nothing even if the drawing code lets a click
  // through.
  if (!item.enabled) return std::nullopt;
  const std::string product(id);
  switch (item.action) {
    case ContextAction::Separator:
      break;
    case ContextAction::ReleaseNotes:
      app.modal = modal::Notes{product};
      break;
    case ContextAction::DownloadAgain:
      // The discard has to be sent first; after the install request it would hit the new download
      // instead of the old one.
      send_backend_command(app, command::DiscardDownload{product});
      send_backend_command(app, command::InstallOrUpdate{product});
      break;
    case ContextAction::Open:
      send_backend_command(app, command::OpenApp{product});
      break;
    case ContextAction::Reveal:
      send_backend_command(app, command::RevealApp{product});
      break;
    case ContextAction::Reinstall:
      send_backend_command(app, command::InstallOrUpdate{product});
      break;
    case ContextAction::Rollback:
      send_backend_command(app, command::Rollback{product});
      break;
    case ContextAction::Uninstall:
      // Only opens the modal; no uninstall command is sent from here.
      app.modal = modal::Uninstall{product};
      break;
    case ContextAction::Download:
    case ContextAction::Link:
      // The one path that gives the caller something to open; the others end with no address.
      return item.address;
    case ContextAction::Hide:
      app.settings.hidden.insert(product);
      break;
    case ContextAction::Unhide:
      app.settings.hidden.erase(product);
      // Once the last hidden product is shown again, the Hidden filter would leave an empty list,
      // so the view goes back to All.
      if (app.settings.hidden.empty() && app.settings.filter == Filter::Hidden) app.settings.filter = Filter::All;
      break;
  }
  return std::nullopt;
}

}  // namespace qo::ui

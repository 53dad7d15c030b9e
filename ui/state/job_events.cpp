// The events of running jobs (progress, approvals, outcomes), of open apps
// and of the launcher's own update.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "core/qo_version.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_events.h"
#include "ui/state/backend_texts.h"
#include "ui/state/log_targets.h"
#include "ui/state/notices.h"
#include "ui/state/product_status.h"

namespace qo::ui::job_events {
namespace {

using native::InstallProgress;

// The position of `T` among the alternatives of `Variant`: a progress
// report's kind.
template <class Variant, class T, std::size_t I = 0>
constexpr std::size_t variant_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Variant>, T>) {
    return I;
  } else {
    // Runs past the last alternative when `T` is not among them, which fails to compile rather
    // than giving a wrong index.
    return variant_index<Variant, T, I + 1>();
  }
}

void forget_approvals(UiApp& app, std::string_view product) {
  // Drops the product's entries for all reasons, so a later approval request is announced anew.
  std::erase_if(app.pending_approvals, [&](const auto& entry) { return entry.first == product; });
}

bool is_launcher(std::string_view product) {
  const std::string_view own = launcher_product_id();
  // An empty own id matches nothing; otherwise an event without a product would pass for the
  // launcher's.
  return !own.empty() && product == own;
}

void close_launcher_update_dialog(UiApp& app) {
  if (app.modal && std::holds_alternative<modal::LauncherUpdate>(*app.modal)) app.modal.reset();
}

// The backend names the version it installed by its semantic text; the
// notice spells it as the card does.
std::string spell_installed_version(const ProductRow& row, std::string text) {
  for (const std::string_view words : {" updated to ", " installed: "}) {
    const std::string prefix = fmt::format("{}{}", row.product->name, words);
    if (!text.starts_with(prefix)) continue;
    // `end` is an offset into the whole text. For a product named Foo, "Foo updated to 1.2.0 now"
    // has a 15-character prefix and `end` at 20, so 5 characters are parsed as the version and the
    // text from the space on is put back unchanged.
    const std::size_t end = text.find_first_of(" \n", prefix.size());
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    const std::optional<core::Version> version =
        core::parse_strict_version(rest.substr(0, end == std::string::npos ? rest.size() : end - prefix.size()));
    // A word that is no strict version leaves the text as the backend wrote it.
    if (!version) return text;
    return prefix + shown_version(row, *version) + (end == std::string::npos ? std::string() : text.substr(end));
  }
  return text;
}

}  // namespace

bool apply(UiApp& app, FrameContext& context, event::Progress e) {
  if (is_launcher(e.product)) {
    // Copied here and for the row below, not moved: the approval test further down still reads
    // `e.progress`.
    app.self_update_progress = e.progress;
    close_launcher_update_dialog(app);
  } else if (ProductRow* row = find_row(app, e.product)) {
    row->progress = e.progress;
  } else {
    return false;
  }

  const auto* approval = std::get_if<native::Approval>(&e.progress);
  if (approval == nullptr) {
    // Any other progress means the wait is over, so the same reason may raise the window again
    // later.
    forget_approvals(app, e.product);
    return false;
  }
  const std::pair<std::string, native::ApprovalReason> entry(e.product, approval->reason);
  // Repeated reports of one wait stop here; only the first for a product and reason shows a notice
  // and brings up the window.
  if (std::ranges::find(app.pending_approvals, entry) != app.pending_approvals.end()) return false;
  log::info(kAppLogTarget, "{}: waiting for administrator approval ({}); showing the window", e.product,
            static_cast<int>(approval->reason));
  app.pending_approvals.push_back(entry);
  push_notice(app, context, translate_elevation_reason(approval->reason), false);
  FrameRequests& requests = context.requests();
  requests.send(ViewportRequest::Show);
  requests.send(ViewportRequest::Restore);
  requests.send(ViewportRequest::RequestAttention);
  return false;
}

bool apply(UiApp& app, FrameContext& context, event::OperationFinished e) {
  forget_approvals(app, e.product);
  std::optional<std::size_t> kind;
  bool kept = false;
  if (is_launcher(e.product)) {
    // The kind is read before the reset, because the wording of a cancellation below depends on
    // what was running.
    if (app.self_update_progress) kind = app.self_update_progress->index();
    app.self_update_progress.reset();
  } else if (ProductRow* row = find_row(app, e.product)) {
    if (row->progress) kind = row->progress->index();
    row->progress.reset();
    kept = row->download_kept;
  }

  if (e.outcome) {
    const ProductRow* row = find_row(app, e.product);
    push_notice(app, context, row != nullptr ? spell_installed_version(*row, std::move(*e.outcome)) : std::move(*e.outcome),
                false);
    return true;
  }
  const std::string& text = e.outcome.error();
  // The error texts are matched word for word, so a changed wording in the backend would fall
  // through to the last branch. A pause gets no notice.
  if (text == "paused") return true;
  if (text == "cancelled") {
    constexpr std::size_t kWaiting = variant_index<InstallProgress, native::Waiting>();
    constexpr std::size_t kRemoving = variant_index<InstallProgress, native::Removing>();
    // Also stands when no progress was recorded, as an empty `kind` equals neither index.
    std::string_view message = "Download cancelled";
    if (is_launcher(e.product)) {
      message = "Update cancelled";
    } else if (kind == kWaiting || kind == kRemoving) {
      message = "Uninstall cancelled";
    }
    push_notice_str(app, context, translate(message), false);
  } else if (text == "install cancelled") {
    push_notice_str(app, context,
                    translate(kept ? "Install cancelled. The download is kept for the next try." : "Install cancelled"),
                    false);
  } else if (text == "Administrator approval was not given") {
    push_notice_str(app, context, translate("Administrator approval was not given"), true);
  } else {
    push_notice(app, context, localize_open_app_message(text), true);
  }
  return true;
}

bool apply(UiApp& app, FrameContext&, event::AppOpenState e) {
  ProductRow* row = find_row(app, e.product);
  if (row == nullptr) return false;
  const std::uint8_t state = e.open ? (e.can_switch ? kOpenSwitchable : kOpenNotSwitchable) : kNotOpen;
  if (row->open_state == state && row->open_detail == e.blocks_update) return false;
  // Closed stays closed: a new detail alone is not stored.
  if (row->open_state == kNotOpen && !e.open) return false;
  // True only when closed turned to open or back: a switchable app that becomes not switchable
  // compares false with true and logs nothing.
  if ((row->open_state == kNotOpen) == e.open) {
    log::info(kShellLogTarget, "ui: {} is {}", e.product, e.open ? "open" : "closed");
  }
  row->open_state = state;
  row->open_detail = e.blocks_update;
  return true;
}

bool apply(UiApp& app, FrameContext& context, event::SwitchFailed e) {
  if (!e.error) return false;
  const ProductRow* row = find_row(app, e.product);
  // A product without a row is named by its id.
  const std::string_view name = row != nullptr ? row->product->name : std::string_view(e.product);
  log::warn(kShellLogTarget, "ui: switch to {} failed: {}", e.product, *e.error);
  push_notice(
      app, context,
      fmt::format("{}\n{}", fill_placeholders(translate("Couldn't switch to {name}"), {{"name", name}}), *e.error),
      true);
  return false;
}

bool apply(UiApp& app, FrameContext&, event::LauncherUpdateAvailable e) {
  // Worked out before the offer is overwritten. The same version announced again opens no dialog,
  // so one that was closed stays closed.
  const bool changed = !app.launcher_offer || app.launcher_offer->version != e.offer.version;
  // Stored even for a known version, and copied, as the dialog may take the event's offer below.
  app.launcher_offer = e.offer;
  // With automatic updates on, a launcher that can replace itself queues
  // the update instead.
  if (changed && !app.modal && !app.self_update_progress && (!app.settings.auto_update || !app.can_self_update)) {
    app.modal = modal::LauncherUpdate{std::move(e.offer)};
  }
  return changed;
}

bool apply(UiApp& app, FrameContext& context, event::LauncherUpdateNotice e) {
  // Read before the reset: with no offer standing, the text is dropped.
  const bool present = app.launcher_offer.has_value();
  app.launcher_offer.reset();
  close_launcher_update_dialog(app);
  if (present && e.text) push_notice(app, context, localize_bilingual_text(*e.text, current_language().code), true);
  return present;
}

bool apply(UiApp& app, FrameContext&, event::SelfUpdateFinished) {
  // The next frame asks the platform to quit, so the new copy can take over.
  app.quit_requested = true;
  return false;
}

bool apply(UiApp& app, FrameContext&, event::SelfUpdateFailedEarlier e) {
  // Replaces an earlier failure; no notice is pushed here.
  app.self_update_failure = std::move(e);
  return true;
}

}  // namespace qo::ui::job_events

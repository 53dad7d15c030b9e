// One readable line per backend event, for the tests of the checks and the
// product jobs: its name, the product and what matters of its payload.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/qo_version.h"
#include "native/backend/events.h"

namespace qo::native::backend::test {

// Tries the alternatives in turn with get_if, and whatever is neither an offer nor a refusal reads
// "not listed". An alternative added to the verdict would get that text too, until it has a line
// of its own here. Of an offer only the release tag is shown, so tests can't tell apart two offers
// with the same tag.
inline std::string describe_verdict(const ChannelVerdict& verdict) {
  if (const auto* offered = std::get_if<Offered>(&verdict)) return "offered " + offered->release.tag;
  if (const auto* refused = std::get_if<Unavailable>(&verdict)) return "refused " + refused->text;
  return "not listed";
}

// Picks the branch at compile time: each reads fields that just its own event has, so a plain if
// would not compile. The lambda's return type is spelled out because std::visit needs one type for
// all alternatives, while a bare literal would be deduced as a pointer.
inline std::string describe(const BackendEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, event::CheckStarted>) {
          return "CheckStarted";
        } else if constexpr (std::is_same_v<T, event::CatalogChecked>) {
          return fmt::format("CatalogChecked {} products", v.products.size());
        } else if constexpr (std::is_same_v<T, event::AppState>) {
          if (!v.state) return fmt::format("AppState {} none", v.product);
          // The kind appears as the number of its enumerator, so reordering that enum changes the
          // expected lines. A state without a version ends in "version -".
          return fmt::format("AppState {} kind {} at {} version {}", v.product, static_cast<int>(v.state->kind),
                             v.state->location, v.state->version ? core::to_string(*v.state->version) : "-");
        } else if constexpr (std::is_same_v<T, event::RollbackAvailability>) {
          return fmt::format("RollbackAvailability {} {}", v.product, v.available);
        } else if constexpr (std::is_same_v<T, event::ChannelAnswer>) {
          return fmt::format("ChannelAnswer {}{}", v.product, v.blocked ? " blocked" : "");
        } else if constexpr (std::is_same_v<T, event::ReleaseState>) {
          return fmt::format("ReleaseState {} {}{}", v.product, describe_verdict(v.verdict),
                             v.no_connection ? " (no connection)" : "");
        } else if constexpr (std::is_same_v<T, event::LauncherUpdateAvailable>) {
          return "LauncherUpdateAvailable " + v.offer.tag;
        } else if constexpr (std::is_same_v<T, event::LauncherUpdateNotice>) {
          return "LauncherUpdateNotice " + v.text.value_or("(no text)");
        } else if constexpr (std::is_same_v<T, event::FeedNotices>) {
          return fmt::format("FeedNotices {} announcements", v.announcements.size());
        } else if constexpr (std::is_same_v<T, event::CheckFinished>) {
          // Shows that a limit applies but not when it resets, so expected lines need no time in
          // them.
          return fmt::format("CheckFinished outcome {}{}", v.feed_outcome, v.limit_reset_at ? " limited" : "");
        } else if constexpr (std::is_same_v<T, event::Progress>) {
          // Indexed by the position of the alternative in the progress variant, so the names must
          // stay in the variant's order and number. A new step needs its name here at the same
          // place.
          static constexpr std::string_view kNames[] = {"Downloading", "Reconnecting", "Verifying", "Waiting",
                                                        "Installing",  "Removing",     "Approval",  "InstallerOpen"};
          return fmt::format("Progress {} {}", v.product, kNames[v.progress.index()]);
        } else if constexpr (std::is_same_v<T, event::PartialDownload>) {
          if (!v.partial) return fmt::format("PartialDownload {} none", v.product);
          // Partial bytes come before total bytes: 5 of 10 for "alpha" gives "PartialDownload
          // alpha 5/10".
          return fmt::format("PartialDownload {} {}/{}", v.product, v.partial->partial_bytes, v.partial->total_bytes);
        } else if constexpr (std::is_same_v<T, event::DownloadKept>) {
          return fmt::format("DownloadKept {} {}", v.product, v.kept);
        } else if constexpr (std::is_same_v<T, event::OperationFinished>) {
          // The outcome holds either a success text or an error text, and just the one present may
          // be read. A failure "cancelled" that ends its request gives "OperationFinished alpha
          // failed: cancelled".
          return fmt::format("OperationFinished {} {}: {}{}", v.product, v.outcome ? "ok" : "failed",
                             v.outcome ? *v.outcome : v.outcome.error(), v.ends_request ? "" : " [not marked]");
        } else {
          // Events without a branch, such as Screenshot and DownloadCacheInfo, show their position
          // in the variant. Wrapping the value in a BackendEvent again is what gives access to
          // that index.
          return fmt::format("event {}", BackendEvent(v).index());
        }
      },
      e);
}

inline std::vector<std::string> describe_all(const std::vector<BackendEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

}  // namespace qo::native::backend::test

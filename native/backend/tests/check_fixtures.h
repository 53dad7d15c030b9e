// What the tests of the update check and the channel answers share: a
// readable form of the events and the lines a failed check pushes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/backend/events.h"

namespace qo::native::backend::check_test {

inline constexpr std::int64_t kNow = 1'770'000'000;
inline constexpr std::string_view kManifestUnavailable = "Release manifest unavailable / بيانات الإصدار غير متاحة";

inline std::string describe_verdict(const ChannelVerdict& verdict) {
  if (const auto* offered = std::get_if<Offered>(&verdict)) return "offered " + offered->release.tag;
  if (const auto* refused = std::get_if<Unavailable>(&verdict)) return "refused " + refused->text;
  return "not listed";
}

// One event as a line: its name, the product and what matters of its payload.
inline std::string describe(const BackendEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, event::CheckStarted>) {
          return "CheckStarted";
        } else if constexpr (std::is_same_v<T, event::CatalogChecked>) {
          return fmt::format("CatalogChecked {} products", v.products.size());
        } else if constexpr (std::is_same_v<T, event::AppState>) {
          return fmt::format("AppState {} {}", v.product, v.state ? "installed" : "none");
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
        } else if constexpr (std::is_same_v<T, event::CheckFinished>) {
          return fmt::format("CheckFinished outcome {}{}", v.feed_outcome, v.limit_reset_at ? " limited" : "");
        } else {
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

// The lines a failed check pushes: a refusal for every product of the active
// catalogue, the notice, the end.
inline std::vector<std::string> failure_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& p : core::active_brand_profile().products) {
    out.push_back(fmt::format("ReleaseState {} refused {}", p.id, text));
  }
  out.push_back(fmt::format("LauncherUpdateNotice {}", text));
  out.push_back("CheckFinished outcome 0");
  return out;
}

}  // namespace qo::native::backend::check_test

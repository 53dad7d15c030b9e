// What the tests of the update check and the channel answers share: the
// readable form of the events and the lines a failed check pushes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/backend/events.h"
#include "native/backend/tests/describe_events.h"

namespace qo::native::backend::check_test {

inline constexpr std::int64_t kNow = 1'770'000'000;
inline constexpr std::string_view kManifestUnavailable = "Release manifest unavailable / بيانات الإصدار غير متاحة";

using test::describe;
using test::describe_all;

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

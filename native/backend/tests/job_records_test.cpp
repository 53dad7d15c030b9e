/*
 * Checks the small records that the backend's threads share: the numbers and names of the request
 * kinds, and the readers snapshot_job_preferences and lookup_app_state. Both readers return copies
 * of what BackendShared holds, so a caller can change or keep the result without a lock. The last
 * test runs a writer against these readers to show that a copy never mixes two writes.
 */
#include "native/backend/job_records.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "native/backend/shared_state.h"

namespace qo::native::backend {
namespace {

TEST(ProductRequestKind, NamesEachKindAsTheRequestLogsDo) {
  const std::pair<ProductRequestKind, const char*> names[] = {{ProductRequestKind::Install, "Install"},
                                                              {ProductRequestKind::Remove, "Remove"},
                                                              {ProductRequestKind::Rollback, "Rollback"},
                                                              {ProductRequestKind::Launcher, "Launcher"},
                                                              {ProductRequestKind::Download, "Download"}};
  // Counts up from 0 along the table, so the table must list the kinds in the order of their
  // values, Install as 0 to Download as 4. Reordering the enum fails here even if the names still
  // match.
  std::uint8_t byte = 0;
  for (const auto& [kind, name] : names) {
    EXPECT_EQ(static_cast<std::uint8_t>(kind), byte++) << name;
    EXPECT_EQ(product_request_kind_name(kind), name);
  }
}

TEST(SharedCopies, AreCopiesTakenUnderTheLock) {
  BackendShared shared({}, {}, {});
  EXPECT_EQ(snapshot_job_preferences(shared), JobPreferences{}) << "no kinds, both flags off";
  EXPECT_FALSE(lookup_app_state(shared, "alpha"));

  shared.preferences.replace({{core::PackageKind::AppImage}, true, false});
  shared.app_states.with([](auto& states) {
    states["alpha"] = install::InstalledCopy{install::CopyKind::Recorded, "/apps/alpha/current/alpha.AppImage"};
  });
  auto preferences = snapshot_job_preferences(shared);
  auto alpha = lookup_app_state(shared, "alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->location, "/apps/alpha/current/alpha.AppImage");
  EXPECT_EQ(preferences.preferred_kinds, std::vector{core::PackageKind::AppImage});
  EXPECT_TRUE(preferences.keep_installers);

  // Changing a copy leaves the shared record alone.
  preferences.keep_installers = false;
  alpha->location = "elsewhere";
  EXPECT_TRUE(snapshot_job_preferences(shared).keep_installers);
  EXPECT_EQ(lookup_app_state(shared, "alpha")->location, "/apps/alpha/current/alpha.AppImage");
  EXPECT_FALSE(lookup_app_state(shared, "beta"));
}

TEST(SharedCopiesThreads, ReadersAlwaysSeeAWholeValue) {
  BackendShared shared({}, {}, {});
  std::atomic<bool> torn{false};
  {
    std::jthread writer([&](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested() && i < 20000; ++i) {
        const bool even = i % 2 == 0;
        // All three fields follow from one bit: even rounds write AppImage, true, true and odd
        // rounds TarGz, false, false. Any other combination seen by the reader is a mix of two
        // writes. Preferences and app states are written separately, so they are not compared with
        // each other.
        shared.preferences.replace({{even ? core::PackageKind::AppImage : core::PackageKind::TarGz}, even, even});
        shared.app_states.with([&](auto& states) {
          states["alpha"] = install::InstalledCopy{install::CopyKind::Recorded, even ? "even" : "odd"};
        });
      }
    });
    // Reads may come before the first write, so an empty kinds list or an absent "alpha" is
    // accepted. Leaving the scope stops and joins the writer before the result is checked.
    for (int i = 0; i < 20000; ++i) {
      const auto p = snapshot_job_preferences(shared);
      if (!p.preferred_kinds.empty() && (p.keep_installers != (p.preferred_kinds[0] == core::PackageKind::AppImage) ||
                                         p.keep_installers != p.prereleases)) {
        torn = true;
      }
      if (auto a = lookup_app_state(shared, "alpha"); a && a->location != "even" && a->location != "odd") torn = true;
    }
  }
  EXPECT_FALSE(torn.load());
}

}  // namespace
}  // namespace qo::native::backend

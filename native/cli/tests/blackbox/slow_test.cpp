// The companion's one wait that no test may shorten: an update check that
// has not finished after 180 s fails the command with code 7. The site holds
// every release manifest until the HTTP client gives up on it, and lists
// products enough for six manifest workers to need far longer than that, so
// neither a loaded machine (each round slower) nor a few requests that fail
// at once (a round shorter) brings the check under the limit.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/cli/tests/blackbox/companion_world.h"

namespace qo::cli::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fifteen rounds of six manifests, each given up after the documents agent's 20 s.
constexpr int kHeldProducts = 90;

class CompanionTimeouts : public CompanionTest {};

TEST_F(CompanionTimeouts, UpdateCheckThatOutlastsItsLimitEndsWithCode7Slow) {
  for (int i = 0; i < kHeldProducts; ++i) world_->publish(fmt::format("slow{:02}", i), "1.0.1");
  HeldRequests held(world_->site(), [](std::string_view path) { return path.starts_with("/releases/"); }, 25s);

  const auto started = Clock::now();
  const Finished run = world_->run({"list"}, {}, 300s);
  const auto took = Clock::now() - started;
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, 7) << describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "The update check timed out\n");
  EXPECT_GE(took, 180s);
  EXPECT_LT(took, 200s) << "the companion waited past its limit";
  // The held manifests, not something else, took the time: rounds of them
  // came until the last round before the limit, however long each took.
  EXPECT_GE(held.asked(), 6 * 6) << "the manifests were not what held the check";
  const auto last = held.last_asked();
  ASSERT_TRUE(last.has_value()) << "no manifest was asked for";
  EXPECT_GE(*last - started, 140s) << "the manifests stopped coming long before the limit";
}

}  // namespace
}  // namespace qo::cli::test

// The companion's one wait that no test may shorten: an update check that
// has not finished after 180 s fails the command with code 7. The site holds
// every release manifest until the HTTP client gives up on it, and lists
// enough products that six manifest workers need longer than that.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/cli/tests/blackbox/companion_world.h"

namespace qo::cli::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ten rounds of six manifests, each given up after the documents agent's 20 s.
constexpr int kHeldProducts = 60;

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
  EXPECT_GE(held.asked(), 6 * 9) << "the manifests were not what held the check";
}

}  // namespace
}  // namespace qo::cli::test

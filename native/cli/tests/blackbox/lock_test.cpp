// Two companions without a window: while one install holds the operation
// lock (the site holds its download), an install of another product by a
// second companion ends at once, and the first then finishes.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/cli/tests/blackbox/companion_world.h"

namespace qo::cli::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockBusy =
    "Another Qorvel app operation is active; try again when it finishes (lock acquisition failed because the "
    "operation would block)";

class CompanionLock : public CompanionTest {};

TEST_F(CompanionLock, ASecondInstallEndsAtOnceWhileTheFirstHoldsTheOperationLock) {
  world_->publish("qostudio", "1.0.1");
  world_->publish("qonotes", "1.0.1");
  const std::string held_path = CompanionWorld::artifact_path("qostudio", "1.0.1");
  HeldRequests held(world_->site(), [&](std::string_view path) { return path == held_path; }, 600s);

  auto first = world_->start({"install", "qostudio"});
  // The download runs under the lock, so the lock is held from here on.
  ASSERT_TRUE(held.wait_until_asked(1, 90s)) << first->err_so_far();

  const auto started = Clock::now();
  const Finished second = world_->run({"install", "qonotes"});
  const auto took = Clock::now() - started;
  EXPECT_FALSE(first->ended()) << "the first install ended before the second one";
  EXPECT_TRUE(second.exited) << describe(second);
  EXPECT_EQ(second.code, 6) << describe(second);
  EXPECT_EQ(second.out, "");
  // Its own queued request, then the refusal; nothing waits for the lock.
  const std::vector<std::string> err = lines_of(second.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), kLockBusy) << second.err;
  const std::regex progress("qonotes: (Waiting|Installing)");
  for (std::size_t i = 0; i + 1 < err.size(); ++i) EXPECT_TRUE(std::regex_match(err[i], progress)) << err[i];
  EXPECT_LT(took, 60s) << "the second install waited";
  EXPECT_FALSE(world_->records().contains("qonotes"));

  held.release();
  const Finished done = first->finish(kRunLimit);
  EXPECT_TRUE(done.exited && done.code == 0) << describe(done);
  EXPECT_EQ(done.out, "Qorvel Studio installed: 1.0.1\n");
  EXPECT_TRUE(world_->records().contains("qostudio"));
  EXPECT_FALSE(world_->records().contains("qonotes"));
}

}  // namespace
}  // namespace qo::cli::test

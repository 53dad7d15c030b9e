/*
 * The wait before a restart is run here against a fake clock and a fake sleep, so its full
 * ten-minute limit passes without real time. `report_restart_blocked` polls the shared
 * `job_controls` until no job but the launcher's own is left, then sets `restarting`; a timeout, a
 * pause or a cancel ends it with an error text and leaves that flag unset. The tests change the
 * job map or the wait's own control from inside the sleep hook, which places each change at an
 * exact poll.
 */
#include "native/backend/restart_wait.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/brand_profile.h"

namespace qo::native::backend {
namespace {

using namespace std::chrono_literals;

// A wait whose clock moves only when it sleeps, so ten minutes pass at once.
class RestartWaitTest : public ::testing::Test {
 protected:
  RestartWaitTest() {
    seams_.clock = [this] { return now_; };
    // The clock and the counter move before the hook runs, so a hook that acts on sleep 3 does so
    // just ahead of the look that follows it.
    seams_.sleep = [this](std::chrono::milliseconds d) {
      now_ += d;
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
  }

  void start_job(const std::string& product) {
    shared_.job_controls.with([&](auto& c) { c[product] = std::make_shared<JobControl>(JobControlState::Run); });
  }
  Expected<void, std::string> wait() { return report_restart_blocked(shared_, own_, seams_); }
  static std::string launcher() { return std::string(core::BUILTIN_BRAND_PROFILE.launcher_id); }
  static std::string product(std::size_t i) { return std::string(core::BUILTIN_BRAND_PROFILE.products[i].id); }
  static std::string name(std::size_t i) { return std::string(core::BUILTIN_BRAND_PROFILE.products[i].name); }

  BackendShared shared_{{}, {}, {}};
  JobControl own_{JobControlState::Run};
  RestartWaitSeams seams_;
  // Starts well above zero, so that a test can turn the clock back by an hour and still have a
  // positive time.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(5)};
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
};

// The launcher's own job is in the map during its update; if it counted, the wait could never
// succeed.
TEST_F(RestartWaitTest, GoesAheadAtOnceWhenOnlyTheLauncherRuns) {
  start_job(launcher());
  ASSERT_TRUE(wait());
  EXPECT_TRUE(shared_.restarting.load()) << "job starters refuse new work from now on";
  EXPECT_EQ(sleeps_, 0);
  EXPECT_TRUE(take_events(shared_.event_sink).empty());
}

TEST_F(RestartWaitTest, GivesUpAfterTenMinutesNamingWhatStillRuns) {
  ASSERT_GE(core::BUILTIN_BRAND_PROFILE.products.size(), 2u);
  struct Case {
    const char* name;
    std::vector<std::string> running;
    std::string list;
    const char* verb;
    const char* pronoun;
  };
  // Sorted here because the message orders products by name, while the map is keyed by id and the
  // jobs start in yet another order.
  const std::vector<std::string> two_names = [] {
    std::vector<std::string> n = {name(1), name(0)};
    std::sort(n.begin(), n.end());
    return n;
  }();
  const Case cases[] = {
      {"two products, sorted by name", {product(1), product(0)}, fmt::format("{}", fmt::join(two_names, ", ")), "were",
       "them"},
      {"a product the profile does not know", {"not-in-the-profile"}, "another app", "was", "it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by both cases, so the jobs of the first must go before the second sets
    // up its own.
    shared_.job_controls.replace({});
    start_job(launcher());
    for (const auto& p : c.running) start_job(p);
    sleeps_ = 0;
    auto refused = wait();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("Qorvel Launcher didn't restart to update: {} {} still installing. Answer or close any "
                          "password prompt, let {} finish or cancel {}, then press Update and restart again.",
                          c.list, c.verb, c.pronoun, c.pronoun));
    EXPECT_EQ(sleeps_, 6000) << "one look every 100 ms for 600 s";
    EXPECT_FALSE(shared_.restarting.load());
    const std::vector<BackendEvent> waiting = {event::Progress{launcher(), Waiting{}}};
    EXPECT_EQ(take_events(shared_.event_sink), waiting) << "waiting is reported once";
  }
}

TEST_F(RestartWaitTest, GoesAheadOnceTheLastOtherJobEnds) {
  start_job(launcher());
  start_job(product(0));
  // The job vanishes during the third sleep and the next look finds the way clear, hence exactly
  // three sleeps.
  on_sleep_ = [this](int sleeps) {
    if (sleeps == 3) shared_.job_controls.with([&](auto& c) { c.erase(product(0)); });
  };
  ASSERT_TRUE(wait());
  EXPECT_EQ(sleeps_, 3);
  EXPECT_TRUE(shared_.restarting.load());
}

TEST_F(RestartWaitTest, StopsAtTheNextLookWhenPausedOrCancelled) {
  for (const auto& [state, text] : {std::pair{JobControlState::Pause, "paused"}, std::pair{JobControlState::Cancel, "cancelled"}}) {
    SCOPED_TRACE(text);
    // The previous round left this control paused, which would stop the new wait before its first
    // sleep.
    own_.store(JobControlState::Run);
    sleeps_ = 0;
    start_job(product(0));
    on_sleep_ = [this, state = state](int sleeps) {
      if (sleeps == 2) own_.store(state);
    };
    auto stopped = wait();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), text);
    EXPECT_EQ(sleeps_, 2) << "within one poll of the change";
    EXPECT_FALSE(shared_.restarting.load());
  }
}

TEST_F(RestartWaitTest, AClockThatRunsBackKeepsWaiting) {
  start_job(product(0));
  on_sleep_ = [this](int sleeps) {
    // After the first sleep the clock reads 100 ms past the start, less an hour. The elapsed time
    // is negative and must not be taken for a huge one, which would end the wait early.
    if (sleeps == 1) now_ -= 1h;  // earlier than the start
    if (sleeps == 50) shared_.job_controls.replace({});
  };
  ASSERT_TRUE(wait());
  EXPECT_EQ(sleeps_, 50);
}

}  // namespace
}  // namespace qo::native::backend

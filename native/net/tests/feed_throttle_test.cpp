#include "native/net/feed_throttle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/stored_file.h"
#include "native/net/replace_file.h"
#include "native/net/tests/net_test_support.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

using qo::testing::TempDir;
constexpr std::int64_t kNow = 1'800'000'000;

std::string stored(const std::filesystem::path& p) { return files::read_file_limited(p, 4096).value_or("(none)"); }

TEST(ApiBackoffWait, AllowsBurstsUntilSettledThenOneRequestAMinute) {
  ApiBackoff b;
  EXPECT_EQ(api_backoff_wait(b, kNow), 0);
  record_api_request(b, kNow);
  EXPECT_EQ(api_backoff_wait(b, kNow), 1) << "spaced by a second early in the run";
  EXPECT_FALSE(b.settled);

  b.failures = 3;
  EXPECT_EQ(api_backoff_wait(b, kNow), 8) << "the spacing grows with the failures";
  b.failures = 40;
  EXPECT_EQ(api_backoff_wait(b, kNow), 32);
  b.failures = 0;

  for (int i = 1; i < 9; ++i) record_api_request(b, kNow + i);
  EXPECT_FALSE(b.settled);
  record_api_request(b, kNow + 9);  // the tenth
  EXPECT_TRUE(b.settled);
  EXPECT_EQ(api_backoff_wait(b, kNow + 9), 60) << "settled: 60 s after the last request";
  EXPECT_EQ(api_backoff_wait(b, kNow + 30), 39);
  EXPECT_EQ(api_backoff_wait(b, kNow + 69), 0);

  ApiBackoff burst;
  for (int i = 0; i < 10; ++i) burst.recent.push_back(kNow + i);
  EXPECT_EQ(api_backoff_wait(burst, kNow + 20), 40) << "ten in the window: wait until the oldest leaves it";

  ApiBackoff held;
  held.not_before = kNow + 500;
  EXPECT_EQ(api_backoff_wait(held, kNow), 500);
  EXPECT_EQ(api_backoff_wait(held, kNow + 600), 0);
  held.recent.push_back(kNow + 100);  // a time in the future counts as recent
  EXPECT_EQ(api_backoff_wait(held, kNow), 500);
}

TEST(RecordApiRequest, ForgetsRequestsAMinuteOld) {
  ApiBackoff b;
  record_api_request(b, kNow);
  record_api_request(b, kNow + 59);
  EXPECT_EQ(b.recent.size(), 2u);
  record_api_request(b, kNow + 60);
  EXPECT_EQ(b.recent, (std::deque<std::int64_t>{kNow + 59, kNow + 60}));
  EXPECT_EQ(b.request_count, 3u);
}

TEST(SaveApiBackoff, BacksOffAsTheOutcomesSay) {
  struct Step {
    ApiOutcome outcome;
    double fraction;
    std::int64_t not_before_after;  // relative to kNow
    std::uint32_t failures, throttles;
  };
  struct Case {
    std::string name;
    bool settled;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a failure early in the run honours only retry-after", false,
       {{ApiOutcome::failed(30), 0.5, 30, 1, 0}, {ApiOutcome::failed(std::nullopt), 0.5, 0, 2, 0}}},
      {"settled failures double from 120 s within 20 %", true,
       {{ApiOutcome::failed(30), 0.5, 120, 1, 0},
        {ApiOutcome::failed(std::nullopt), 0.0, 192, 2, 0},
        {ApiOutcome::failed(std::nullopt), 0.999, 576, 3, 0},
        {ApiOutcome::failed(100'000), 0.5, 960, 4, 0},
        {ApiOutcome::failed(-5), 0.5, 1'920, 5, 0},
        {ApiOutcome::failed(std::nullopt), 0.5, 3'600, 6, 0},
        {ApiOutcome::failed(86'400), 0.5, 86'400, 7, 0}}},
      {"rate limits start at 900 s and may add half", false,
       {{ApiOutcome::throttled(std::nullopt), 0.0, 900, 0, 1},
        {ApiOutcome::throttled(std::nullopt), 0.0, 1'800, 0, 2},
        {ApiOutcome::throttled(100'000), 0.0, 3'600, 0, 3},
        {ApiOutcome::throttled(20'000), 0.5, 25'000, 0, 4},
        {ApiOutcome::throttled(-1), 1.0 - 1e-9, 21'600, 0, 5}}},
      {"a success clears everything", true,
       {{ApiOutcome::failed(std::nullopt), 0.5, 120, 1, 0},
        {ApiOutcome::throttled(std::nullopt), 0.0, 900, 1, 1},
        {ApiOutcome::success(), 0.5, -kNow, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiBackoff b;
    b.settled = c.settled;
    for (const auto& step : c.steps) {
      save_api_backoff(b, step.outcome, kNow, step.fraction);
      EXPECT_EQ(b.not_before - kNow, step.not_before_after);
      EXPECT_EQ(b.failures, step.failures);
      EXPECT_EQ(b.throttles, step.throttles);
    }
    EXPECT_EQ(b.settled, c.settled || c.steps.back().outcome.kind != ApiOutcome::Kind::Failed);
  }
}

TEST(SaveApiBackoff, WritesTheFileCompactlyAndOnlyWhenAStoredValueChanged) {
  TempDir dir;
  const auto path = dir.path() / "cache" / "feed-throttle.json";
  ApiBackoff b = load_api_backoff(path, kNow);
  b.settled = true;
  save_api_backoff(b, ApiOutcome::success(), kNow, 0.5);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing changed, nothing written";

  save_api_backoff(b, ApiOutcome::failed(std::nullopt), kNow, 0.5);
  EXPECT_EQ(stored(path), R"({"not_before":1800000120,"failures":1,"throttles":0})");
  save_api_backoff(b, ApiOutcome::success(), kNow, 0.5);
  EXPECT_EQ(stored(path), R"({"not_before":0,"failures":0,"throttles":0})");

  // Read back by the other program (or the next run) as written.
  save_api_backoff(b, ApiOutcome::throttled(std::nullopt), kNow, 0.0);
  const auto again = load_api_backoff(path, kNow);
  EXPECT_EQ(again.not_before, kNow + 900);
  EXPECT_EQ(again.throttles, 1u);
  EXPECT_FALSE(again.settled);
  EXPECT_TRUE(again.recent.empty());

  // No path: nothing is written anywhere.
  ApiBackoff pathless;
  save_api_backoff(pathless, ApiOutcome::failed(10), kNow, 0.5);
  EXPECT_EQ(pathless.not_before, kNow + 10);
}

TEST(SaveApiBackoff, LogsAFailedWriteAndKeepsTheNewValues) {
  TempDir dir;
  std::ofstream(dir.path() / "cache") << "a file where the folder should be";
  ApiBackoff b = load_api_backoff(dir.path() / "cache" / "feed-throttle.json", kNow);
  test::LogCapture capture;
  save_api_backoff(b, ApiOutcome::failed(60), kNow, 0.5);
  EXPECT_EQ(b.not_before, kNow + 60);
  const auto warnings = capture.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("couldn't save the Qorvel API backoff: couldn't create " +
                                      (dir.path() / "cache").string() + " ("))
      << warnings[0];
  EXPECT_EQ(capture.lines()[0].target, "kestrum_launcher_native::feed_throttle");
}

TEST(LoadApiBackoff, ReadsWhatItCanAndGivesZerosForAnythingElse) {
  struct Case {
    std::string text;
    std::int64_t not_before;
    std::uint32_t failures, throttles;
  };
  const std::vector<Case> cases = {
      {R"({"not_before":1800000100,"failures":2,"throttles":1})", kNow + 100, 2, 1},
      {R"({"throttles":1,"other":[1,2],"not_before":1800000100})", kNow + 100, 0, 1},
      {R"({"failures":3})", 0, 3, 0},
      {"[1800000100,2,1]", kNow + 100, 2, 1},
      {"[1800000100]", kNow + 100, 0, 0},
      {R"({"not_before":1800050000})", 0, 0, 0},  // more than 12 hours ahead
      {R"({"not_before":1800043200})", kNow + 43'200, 0, 0},
      {R"({"failures":3,"failures":4})", 0, 0, 0},
      {R"({"failures":"3"})", 0, 0, 0},
      {R"({"failures":4294967296})", 0, 0, 0},
      {R"({"failures":1.0})", 0, 0, 0},
      {R"({"failures":3} x)", 0, 0, 0},
      {"[1,2,3,4]", 0, 0, 0},
      {"null", 0, 0, 0},
      {"", 0, 0, 0},
  };
  TempDir dir;
  const auto path = dir.path() / "feed-throttle.json";
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_replacing(path, c.text));
    const auto b = load_api_backoff(path, kNow);
    EXPECT_EQ(b.not_before, c.not_before) << c.text;
    EXPECT_EQ(b.failures, c.failures) << c.text;
    EXPECT_EQ(b.throttles, c.throttles) << c.text;
    EXPECT_EQ(b.path, path);
  }
  const auto missing = load_api_backoff(dir.path() / "none.json", kNow);
  EXPECT_EQ(missing.not_before, 0);
  std::filesystem::create_symlink(path, dir.path() / "link.json");
  ASSERT_TRUE(write_file_replacing(path, R"({"failures":3})"));
  EXPECT_EQ(load_api_backoff(dir.path() / "link.json", kNow).failures, 0u) << "a link is not read";
}

TEST(WriteFileReplacing, MakesTheFolderAndNamesWhatFailed) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "state.json";
  ASSERT_TRUE(write_file_replacing(path, "one"));
  ASSERT_TRUE(write_file_replacing(path, "two"));
  EXPECT_EQ(stored(path), "two");
  std::filesystem::create_directories(dir.path() / "taken" / "state.json");
  const auto refused = write_file_replacing(dir.path() / "taken" / "state.json", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't replace " + (dir.path() / "taken" / "state.json").string()))
      << refused.error();
}

}  // namespace
}  // namespace qo::native

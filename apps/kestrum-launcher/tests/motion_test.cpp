/*
 * Checks how the launcher decides whether to reduce motion, from settings that a fake desktop
 * portal serves on a session bus started by the test. One group of cases opens a portal client,
 * reads once, and compares both the answer and the order in which the keys were asked for. Another
 * test feeds texts straight to the parser of the KDE factor. The others run the long-lived reader
 * and observe it through the flag REDUCED_MOTION or through prefers_reduced_motion. The flag is
 * shared by the whole process, so the tests that run watch_reduced_motion directly store a known
 * value before it starts.
 */
#include "apps/kestrum-launcher/motion.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "base/thread_start.h"
#include "testing/fake_portal.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using qo::testing::FakePortal;
using qo::testing::PortalSetting;
using testing::eventually;
using testing::kQuietPeriod;
using testing::LogCapture;

// The three namespaces stand in the order the sources are asked: the shared appearance setting,
// then GNOME, then KDE. Each is paired with one of the three keys below.
const std::string kAppearance = "org.freedesktop.appearance";
const std::string kGnome = "org.gnome.desktop.interface";
const std::string kKde = "org.kde.kdeglobals.KDE";
const std::string kReduced = "reduced-motion";
const std::string kAnimations = "enable-animations";
const std::string kFactor = "AnimationDurationFactor";

struct Setting {
  std::string name_space;
  std::string key;
  PortalSetting value;
};

struct SourcesCase {
  const char* name;
  // Handed to the fake portal's options; one case sets it to false and still expects the value to
  // be found.
  bool read_one;
  std::vector<Setting> settings;
  bool reduced;
  std::vector<std::string> keys_read;  // in order, each once
  friend void PrintTo(const SourcesCase& c, std::ostream* os) { *os << c.name; }
};

class ReducedMotionSourcesThreads : public ::testing::TestWithParam<SourcesCase> {};

// The settings are in place before the single read, because nothing here waits for a later change.
TEST_P(ReducedMotionSourcesThreads, FirstSourceThatAsksDecides) {
  const auto& c = GetParam();
  qo::testing::SessionBus bus;
  FakePortal portal(FakePortal::Options{.read_one = c.read_one});
  for (const auto& s : c.settings) portal.set(s.name_space, s.key, s.value);
  auto connection = connect_session_bus();
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto client = open_portal_settings(**connection);
  ASSERT_TRUE(client.has_value()) << client.error();

  EXPECT_EQ(read_reduced_motion(*client), c.reduced);
  std::vector<std::string> keys;
  for (const auto& call : portal.calls()) {
    // Calls in a row for the same key count once, so a source that needs two requests still gives
    // one entry. Only neighbours are merged: going back to an earlier key would add it again and
    // fail the comparison.
    if (keys.empty() || keys.back() != call.key) keys.push_back(call.key);
  }
  EXPECT_EQ(keys, c.keys_read);
}

// What is asked for when neither of the first two sources asks for reduced motion, whatever the
// KDE factor then says.
const std::vector<std::string> kAllKeys = {kReduced, kAnimations, kFactor};

// A source asks with one exact kind of value: an unsigned 1 for appearance, a false boolean for
// GNOME, a zero text or a zero double for KDE. An unset key, another value or another type passes
// the question on. For example, appearance 2 is not 1, so the two remaining keys are read as well
// and the answer is false.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReducedMotionSourcesThreads,
    ::testing::Values(
        SourcesCase{"AppearanceAsksWhateverTheOthersSay",
                    true,
                    {{kAppearance, kReduced, {std::uint32_t{1}}},
                     {kGnome, kAnimations, {true}},
                     {kKde, kFactor, {std::string("1")}}},
                    true,
                    {kReduced}},
        SourcesCase{"AppearanceNoThenGnomeAnimationsOff",
                    true,
                    {{kAppearance, kReduced, {std::uint32_t{0}}}, {kGnome, kAnimations, {false}}},
                    true,
                    {kReduced, kAnimations}},
        SourcesCase{"OnlyKdeFactorZeroText", true, {{kKde, kFactor, {std::string("0")}}}, true, kAllKeys},
        SourcesCase{"KdeFactorQuarterText", true, {{kKde, kFactor, {std::string("0.25")}}}, false, kAllKeys},
        SourcesCase{"KdeFactorZeroDouble", true, {{kKde, kFactor, {0.0}}}, true, kAllKeys},
        SourcesCase{"KdeFactorHalfDouble", true, {{kKde, kFactor, {0.5}}}, false, kAllKeys},
        SourcesCase{"KdeFactorZeroAsNumber", true, {{kKde, kFactor, {std::int32_t{0}}}}, false, kAllKeys},
        SourcesCase{"GnomeAnimationsOn", true, {{kGnome, kAnimations, {true}}}, false, kAllKeys},
        SourcesCase{"AppearanceTwo", true, {{kAppearance, kReduced, {std::uint32_t{2}}}}, false, kAllKeys},
        SourcesCase{"AppearanceAsText", true, {{kAppearance, kReduced, {std::string("1")}}}, false, kAllKeys},
        SourcesCase{"GnomeAsNumber", true, {{kGnome, kAnimations, {std::uint32_t{0}}}}, false, kAllKeys},
        SourcesCase{
            "OlderReadDeeplyWrapped", false, {{kGnome, kAnimations, {false, 3}}}, true, {kReduced, kAnimations}},
        SourcesCase{"ReadOneDeeplyWrapped", true, {{kAppearance, kReduced, {std::uint32_t{1}, 2}}}, true, {kReduced}},
        SourcesCase{"NothingSet", true, {}, false, kAllKeys}),
    [](const auto& info) { return std::string(info.param.name); });

// Spaces around the number are dropped, including U+00A0 and U+2003, and one sign, a bare fraction
// and an exponent are accepted. So "0e5" is zero, while "0x0", "+-0" and "0 0" are not numbers
// here.
TEST(ReducedMotion, AnimationFactorTextCountsOnlyANumberEqualToZero) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0", true},     {"0.0", true},           {" 0 ", true},  {"-0", true},    {"+0", true},
      {"\t0\n", true}, {"\u00a00\u2003", true}, {"0e5", true},  {".0", true},    {"0.5", false},
      {"", false},     {"   ", false},          {"0x0", false}, {"zero", false}, {"0 0", false},
      {"nan", false},  {"inf", false},          {"1", false},   {"+-0", false}};
  for (const auto& [text, zero] : cases) EXPECT_EQ(animation_factor_text_is_zero(text), zero) << "\"" << text << "\"";
}

TEST(ReducedMotion, ReaderWithoutBusStopsAtOnceAndKeepsTheFlag) {
  qo::testing::ScopedEnv env;
  // No socket exists at this path, so connecting fails at once instead of waiting for a bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qo-test-bus");
  LogCapture log;
  // Starting from true shows that a failed read leaves the flag alone; a reader that fell back to
  // false would be noticed.
  REDUCED_MOTION.store(true);
  watch_reduced_motion();
  EXPECT_TRUE(REDUCED_MOTION.load());
  EXPECT_EQ(log.messages(kMotionLogTarget, log::Level::Debug),
            std::vector<std::string>{
                "the desktop's animation setting can't be read: "
                "org.freedesktop.DBus.Error.FileNotFound: Failed to open bus (No such file or directory)"});
}

TEST(ReducedMotionThreads, ReaderReadsAgainOnAnyChangeAndEndsWithThePortal) {
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  LogCapture log;
  REDUCED_MOTION.store(false);
  // Shared with the thread, so a failed ASSERT that leaves the test early cannot destroy the
  // promise before set_value runs.
  auto finished = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(start_thread("", [finished] {
    watch_reduced_motion();
    finished->set_value();
  }));
  // True once the last key in the order has been asked for twice. A change made sooner could be
  // picked up by the first read and would prove nothing about reading again.
  const auto read_all = [](const auto& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.key == kFactor; }) == 2;
  };
  ASSERT_TRUE(portal->wait_for_calls(read_all));
  EXPECT_FALSE(REDUCED_MOTION.load());

  // A change of an unrelated setting still makes the reader look again.
  portal->set(kGnome, kAnimations, {false});
  // Animations were switched off just before, but the change reported is of the font. The flag can
  // turn true only if the reader asks for its own keys again.
  portal->change(kGnome, "font-name", {std::string("Cantarell 11")});
  ASSERT_TRUE(eventually([] { return REDUCED_MOTION.load(); }));
  // With animations on and no KDE factor set, no source asks any more, so the flag falls back to
  // false.
  portal->change(kGnome, kAnimations, {true});
  ASSERT_TRUE(eventually([] { return !REDUCED_MOTION.load(); }));
  // GNOME still says animations are on; the KDE text trims to 0 and decides.
  portal->change(kKde, kFactor, {std::string(" 0 ")});
  ASSERT_TRUE(eventually([] { return REDUCED_MOTION.load(); }));

  portal->release_name();
  // The wait has a limit, so a reader that misses the portal's departure fails the test rather
  // than hanging it.
  EXPECT_EQ(finished->get_future().wait_for(10s), std::future_status::ready) << "the reader did not end";
  EXPECT_TRUE(REDUCED_MOTION.load()) << "the last value stays";
  EXPECT_TRUE(log.messages(kMotionLogTarget, log::Level::Debug).empty());
  portal.reset();
}

TEST(ReducedMotionThreads, HundredCallsStartOneReader) {
  qo::testing::SessionBus bus;
  // The delay keeps the first answer pending while the calls below pile up, which is when extra
  // readers could start.
  FakePortal portal(FakePortal::Options{.answer_delay = 500ms});
  portal.set(kAppearance, kReduced, {std::uint32_t{1}});
  // Needs a process in which no earlier call has already got an answer, since nothing is reset
  // here.
  EXPECT_FALSE(prefers_reduced_motion()) << "nothing was read yet";
  {
    // Four threads with 25 calls make the hundred. The jthreads join at the closing brace, so
    // these calls are over before the wait begins.
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([] {
        for (int i = 0; i < 25; ++i) prefers_reduced_motion();
      });
    }
  }
  ASSERT_TRUE(eventually([] { return prefers_reduced_motion(); }));
  // Gives a second reader time to show itself before the calls are counted.
  std::this_thread::sleep_for(kQuietPeriod);
  const auto calls = portal.calls();
  std::set<std::string> readers;
  // A sender is the bus name of one connection, so two readers with connections of their own would
  // give two entries.
  for (const auto& call : calls) readers.insert(call.sender);
  EXPECT_EQ(readers.size(), 1u);
  // Appearance answers 1, which settles the question, so the other two keys are not asked for.
  EXPECT_EQ(calls.size(), 1u) << "one read of the first source";
}

}  // namespace
}  // namespace qo::launcher

/*
 * Drives whole frames of the interface state against a recording backend and a fake platform, and
 * checks what each frame sends, stores or shows. Two clocks matter: the backend's `now` is
 * wall-clock seconds, which checks and polls are measured by, and the input's `time` is the frame
 * clock. A test sets the clocks and the input, runs `rig.frame()`, then reads the commands
 * recorded since the last `take_lines()`. Events come back through the backend's queue, so an
 * answer to a command can change what later frames do. The last tests skip the frame and call the
 * wheel adjustment directly on a raw input.
 */
#include "ui/state/frame_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/log_capture.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace command = native::backend::command;
namespace event = native::backend::event;

// The arbitrary wall-clock second that counts as zero in these tests. Expected times are offsets
// from it, so 4200 in a test means `now` was kStart + 4200.
constexpr std::int64_t kStart = 1'800'000'000;
// The simulated span of the schedule tests. The end is exclusive, so the last one-second frame is
// at 7199 and a check due at 7200 would not be recorded.
constexpr std::int64_t kTwoHours = 2 * 3600;

// The backend answers a check at once: it starts and ends in the same drain,
// at the time the check was asked for.
void answer_checks(testing::RecordingBackend& backend) {
  // The lambda keeps a reference to the backend that stores it, so `backend.now` is read when the
  // check is sent, not when this is set up. Copying the time here would make each check appear to
  // end at the same moment, and the next interval would be counted from the wrong second.
  backend.respond = [&backend](const testing::RecordingBackend::Command& c, auto& queue) {
    if (std::holds_alternative<command::CheckForUpdates>(c)) {
      // The start must come before the finish: a check that was started and not finished holds
      // back the timed ones, as a later test shows.
      queue.push_back(event::CheckStarted{});
      queue.push_back(event::CheckFinished{std::nullopt, backend.now, 0});
    }
  };
}

// A command with the second, counted from the start, at which it was sent.
struct Sent {
  // Seconds since kStart, and since the start of the `simulate` call that recorded it, as each
  // call counts from 0 again.
  std::int64_t at;
  std::string command;
  friend bool operator==(const Sent&, const Sent&) = default;
  // Found by GoogleTest when a comparison fails, so a failure reads "3600 CheckForUpdates timed"
  // instead of raw bytes.
  friend void PrintTo(const Sent& s, std::ostream* os) { *os << s.at << " " << s.command; }
};

// Frames every `step` seconds for `seconds`; `before` may change the input
// at each frame's second. Returns every command sent, with its time.
std::vector<Sent> simulate(StateRig& rig, std::int64_t seconds, std::int64_t step = 1,
                           const std::function<void(std::int64_t)>& before = {}) {
  std::vector<Sent> out;
  // Each call starts again at 0 and so sets the clocks back to kStart, even on a rig that has
  // already run. Tests that need time to go on after an earlier call write their own loop instead.
  for (std::int64_t t = 0; t < seconds; t += step) {
    // Both clocks move together and before the frame, so the frame sees one consistent second.
    // `before` runs after them and can still override the input.
    rig.backend->now = kStart + t;
    rig.input.time = static_cast<double>(t);
    if (before) before(t);
    rig.frame();
    // The commands are taken after each frame; left until the end, they would all get the time of
    // the last frame. Several commands of one frame share the same `at` and keep the order in
    // which they were sent.
    for (std::string& line : rig.backend->take_lines()) out.push_back({t, std::move(line)});
  }
  return out;
}

// Matches the whole command text, arguments included, so "CheckForUpdates timed" does not count a
// check that the user asked for.
std::vector<std::int64_t> times_of(const std::vector<Sent>& sent, std::string_view command) {
  std::vector<std::int64_t> out;
  for (const Sent& s : sent) {
    if (s.command == command) out.push_back(s.at);
  }
  return out;
}

// Half open: `from` is included and `until` is not. For example every(100, 130, 3) gives 100, 103
// and so on up to 127.
std::vector<std::int64_t> every(std::int64_t from, std::int64_t until, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = from; t < until; t += step) out.push_back(t);
  return out;
}

// Only the newer design's schedule is set here. The classic design follows `check_every` instead,
// so its cases change that field themselves.
Settings with_schedule(AutoCheck mode, std::uint16_t hours = 6) {
  Settings s = test::test_settings();
  s.qorvel.automatic_checks = mode;
  s.qorvel.check_hours = hours;
  return s;
}

// Runs each schedule for two hours of one-second frames. With 0 hours counting as 1, the check at
// 0 finishes at 0 and the next is due at 3600; the one after that falls on 7200, just outside the
// run. With 500 hours capped at 168, the next check is due at 604800, so only the start-up check
// is seen.
TEST(FrameSchedule, TimedChecksOverTwoHoursFollowTheSchedule) {
  const struct {
    const char* name;
    bool publishable;
    Settings settings;
    std::vector<std::int64_t> checks;  // the start-up check and the timed ones
  } cases[] = {
      {"every hour, 0 hours counting as 1", true, with_schedule(AutoCheck::EveryHours, 0), {0, 3600}},
      {"every 500 hours, at most 168", true, with_schedule(AutoCheck::EveryHours, 500), {0}},
      {"never", true, with_schedule(AutoCheck::Never), {0}},
      {"on start", true, with_schedule(AutoCheck::OnStart), {0}},
      {"the older off", true, with_schedule(AutoCheck::Off), {0}},
      {"weekly becomes every 168 hours", true, with_schedule(AutoCheck::Weekly), {0}},
      {"classic, every 300 s whatever the interval", false,
       [] {
         Settings s = test::test_settings();
         s.check_every = CheckEvery::Day;
         return s;
       }(),
       [] {
         std::vector<std::int64_t> t{0};  // the first frame's check, then a timed one at once
         // Together with the 0 above this gives 25 times: 0 twice, then 300, 600 and so on to
         // 6900. The interval of a day set in this case does not lengthen the 300 seconds.
         for (std::int64_t at : every(0, kTwoHours, 300)) t.push_back(at);
         return t;
       }()},
      {"classic, never",
       false,
       [] {
         Settings s = test::test_settings();
         s.check_every = CheckEvery::Never;
         return s;
       }(),
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, because the first frame does its start-up work once and the time
    // of the last check is kept in the state.
    StateRig rig(small_profile(c.publishable), c.settings);
    answer_checks(*rig.backend);
    const std::vector<Sent> sent = simulate(rig, kTwoHours);
    EXPECT_EQ(times_of(sent, "CheckForUpdates timed"), c.checks);
    // Start-up and timed checks both go out as "timed"; one recorded as "user" would mean the
    // schedule posed as a click.
    EXPECT_THAT(times_of(sent, "CheckForUpdates user"), IsEmpty());
  }
}

// Asks for the interval directly, without frames. Hours are clamped to 1 to 168, so 500 gives 168
// * 3600 = 604800 seconds, the same as weekly. No value means that no timed check follows. The
// last case shows that the classic design ignores this schedule: `Never` still gives 300.
TEST(FrameSchedule, TheIntervalOfEachSchedule) {
  const struct {
    bool publishable;
    Settings settings;
    std::optional<std::int64_t> interval;
  } cases[] = {
      {true, with_schedule(AutoCheck::EveryHours, 0), 3600},
      {true, with_schedule(AutoCheck::EveryHours, 6), 6 * 3600},
      {true, with_schedule(AutoCheck::EveryHours, 168), 168 * 3600},
      {true, with_schedule(AutoCheck::EveryHours, 500), 168 * 3600},
      {true, with_schedule(AutoCheck::Daily), 86'400},
      {true, with_schedule(AutoCheck::Weekly), 604'800},
      {true, with_schedule(AutoCheck::Never), std::nullopt},
      {true, with_schedule(AutoCheck::OnStart), std::nullopt},
      {true, with_schedule(AutoCheck::Off), std::nullopt},
      {false, with_schedule(AutoCheck::Never), 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timed_check_interval(c.publishable, c.settings), c.interval)
        << static_cast<int>(c.settings.qorvel.automatic_checks) << " " << c.settings.qorvel.check_hours;
  }
}

// Replaces the instant answer by one that only starts the check, so it runs until the test
// finishes it. While it runs, the due time at 3600 passes without a second check. The finish then
// carries the time 600, and 600 + 3600 = 4200 is when the next one goes out.
TEST(FrameSchedule, ALaterLastCheckAndARunningCheckPutTheNextOneOff) {
  StateRig rig(small_profile(true), with_schedule(AutoCheck::EveryHours, 1));
  // The first frame's check ends later than the start.
  rig.backend->respond = [&](const testing::RecordingBackend::Command& c, auto& queue) {
    if (std::holds_alternative<command::CheckForUpdates>(c)) queue.push_back(event::CheckStarted{});
  };
  std::vector<Sent> sent = simulate(rig, 3700);
  EXPECT_EQ(times_of(sent, "CheckForUpdates timed"), std::vector<std::int64_t>{0})
      << "no timed check while one runs, however late";
  // The finish is dated in the past of the simulated clock, which stands at 3699 by now. This
  // tells apart an interval counted from the reported finish time and one counted from the frame
  // that received the event, which would give 7300.
  rig.backend->queued.push_back(event::CheckFinished{std::nullopt, kStart + 600, 0});
  // Counted from the finish at 600 s, not from the start.
  std::vector<Sent> later;
  // Goes on from second 3700 by hand, since `simulate` would set the clock back to kStart. The
  // check sent at 4200 is started and never finished, so no other can follow it in this loop.
  for (std::int64_t t = 3700; t < 4300; ++t) {
    rig.backend->now = kStart + t;
    rig.frame();
    for (std::string& line : rig.backend->take_lines()) later.push_back({t, std::move(line)});
  }
  EXPECT_EQ(times_of(later, "CheckForUpdates timed"), std::vector<std::int64_t>{4200});
}

// Checks the commands of the first frame and their order: repositories and settings reach the
// backend before the check that depends on them. Frames come every 60 seconds here, and the three
// set-up commands must not return in any of the later ones.
TEST(FrameSchedule, TheFirstFrameEnablesAutomaticUpdatesMigratesOnceAndChecks) {
  // Created before the rig so that messages from the first frame, where the migration happens, are
  // captured.
  testing::LogCapture log;
  StateRig rig(small_profile(true), with_schedule(AutoCheck::Weekly));
  answer_checks(*rig.backend);
  const std::vector<Sent> sent = simulate(rig, kTwoHours, 60);
  std::vector<std::string> first;
  for (const Sent& s : sent) {
    if (s.at == 0) first.push_back(s.command);
  }
  EXPECT_THAT(first, ElementsAre("SetRepositories 1", "ApplySettings 0", "EnableAutomaticUpdates true",
                                 "CheckForUpdates timed"));
  EXPECT_EQ(rig.app.settings.qorvel.automatic_checks, AutoCheck::EveryHours);
  EXPECT_EQ(rig.app.settings.qorvel.check_hours, 168);
  EXPECT_TRUE(rig.app.settings.qorvel.check_on_start);
  EXPECT_THAT(log.messages("kestrum_launcher_ui::qo_settings", log::Level::Info),
              ElementsAre("settings: update checks Weekly became EveryHours",
                          "startup update check sent (schedule EveryHours)"));
  EXPECT_EQ(times_of(sent, "EnableAutomaticUpdates true"), std::vector<std::int64_t>{0});
  EXPECT_EQ(times_of(sent, "SetRepositories 1"), std::vector<std::int64_t>{0}) << "sent again only after an edit";
  EXPECT_EQ(times_of(sent, "ApplySettings 0"), std::vector<std::int64_t>{0});
}

// Older schedule values are rewritten by the first frame. Weekly and daily become an hourly
// interval of 168 and 24, off becomes never, and the two current values stay. The second frame
// proves that the rewrite does not repeat, as the count of log lines would grow.
TEST(FrameSchedule, TheMigrationOfEachOlderValue) {
  const struct {
    AutoCheck before;
    AutoCheck after;
    std::uint16_t hours;
    bool logged;
  } cases[] = {{AutoCheck::Weekly, AutoCheck::EveryHours, 168, true},
               {AutoCheck::Daily, AutoCheck::EveryHours, 24, true},
               {AutoCheck::Off, AutoCheck::Never, 5, true},
               {AutoCheck::EveryHours, AutoCheck::EveryHours, 5, false},
               {AutoCheck::Never, AutoCheck::Never, 5, false}};
  for (const auto& c : cases) {
    testing::LogCapture log;
    // 5 hours is a value that no migration writes, so finding it afterwards means the interval was
    // left alone.
    Settings s = with_schedule(c.before, 5);
    s.qorvel.check_on_start = false;
    StateRig rig(small_profile(true), s);
    rig.frame();
    rig.frame();
    EXPECT_EQ(rig.app.settings.qorvel.automatic_checks, c.after);
    EXPECT_EQ(rig.app.settings.qorvel.check_hours, c.hours);
    // The start-up check was switched off above and is switched on only where the migration also
    // wrote the hours, that is for weekly and daily. Comparing with 5 picks out just those two
    // rows.
    EXPECT_EQ(rig.app.settings.qorvel.check_on_start, c.hours != 5);
    // One line is logged in each case and the migration adds another, so 2 lines mean a migrated
    // value and 1 an untouched one.
    EXPECT_EQ(log.messages("kestrum_launcher_ui::qo_settings", log::Level::Info).size(), c.logged ? 2u : 1u);
  }
  // The classic design keeps the values and sends its check directly.
  testing::LogCapture log;
  StateRig classic(small_profile(false), with_schedule(AutoCheck::Weekly));
  classic.frame();
  EXPECT_EQ(classic.app.settings.qorvel.automatic_checks, AutoCheck::Weekly);
  EXPECT_THAT(log.messages("kestrum_launcher_ui::qo_settings", log::Level::Info), IsEmpty());
  EXPECT_EQ(classic.backend->count<command::EnableAutomaticUpdates>(), 0u);
}

// The return at 10 s finds the last scan too recent and sends nothing; the one at 40 s scans. That
// scan then restarts the 300-second timer, so the following ones come at 340, 640 and 940 and not
// at 300, 600 and 900.
TEST(FrameSchedule, FocusScansComeOnlyWhenTheLastScanIsOldEnough) {
  StateRig rig(small_profile(true));
  // Focus lost at once; back after 10 s; lost again; back at 40 s; then kept.
  const std::vector<Sent> sent = simulate(
      rig, 1000, 1, [&](std::int64_t t) { rig.input.viewport.focused = (t == 0) || (t >= 10 && t < 12) || t >= 40; });
  EXPECT_EQ(times_of(sent, "ScanLocalState"), (std::vector<std::int64_t>{40, 340, 640, 940}));
}

// With focus unknown, no frame counts as regaining it, so no focus scan is sent and only the timer
// remains: 300 and 600 within 700 seconds. A window that stays unfocused gives the same times.
TEST(FrameSchedule, AnUnknownFocusCountsAsFocusedAndAnUnfocusedWindowScansEvery300Seconds) {
  StateRig unknown(small_profile(true));
  unknown.input.viewport.focused = std::nullopt;
  EXPECT_EQ(times_of(simulate(unknown, 700), "ScanLocalState"), (std::vector<std::int64_t>{300, 600}));
  StateRig away(small_profile(true));
  away.input.viewport.focused = false;
  EXPECT_EQ(times_of(simulate(away, 700), "ScanLocalState"), (std::vector<std::int64_t>{300, 600}));
}

// The poll runs only while an app is installed and asks for a frame after 3 seconds, so that it
// goes on without user input. Without it the frame asks for 60 seconds. The times come from the
// backend's whole seconds, so the four frames within one second cannot send four polls.
TEST(FrameSchedule, OpenAppsArePolledAtMostEveryThreeSecondsWhileAnAppIsInstalled) {
  StateRig rig(small_profile(true));
  std::vector<Sent> sent = simulate(rig, 30);
  EXPECT_THAT(times_of(sent, "CheckOpenApps"), IsEmpty()) << "nothing installed";
  rig.input.time = 30;
  EXPECT_EQ(rig.frame().repaint_after(), 60.0) << "a frame at least once a minute";

  rig.row("bar").installed = test::installed_copy("1.0.0");
  std::vector<Sent> polled;
  FrameRequests last;
  for (std::int64_t t = 100; t < 130; ++t) {
    for (int i = 0; i < 4; ++i) {  // four frames in each second
      rig.backend->now = kStart + t;
      rig.input.time = static_cast<double>(t) + i * 0.25;
      last = rig.frame();
      for (std::string& line : rig.backend->take_lines()) polled.push_back({t, std::move(line)});
    }
  }
  // The first frame with an installed app polls at once, at 100, and the ten polls end at 127. The
  // next would be due at 130, outside the loop.
  EXPECT_EQ(times_of(polled, "CheckOpenApps"), every(100, 130, 3));
  EXPECT_EQ(last.repaint_after(), 3.0) << "frames keep coming while the poll runs";

  // The last poll was at 127 and the clock stands at 129, so no poll is due in this frame. What
  // changes is the requested delay, which goes back from 3 to 60 seconds.
  rig.input.viewport.minimized = true;
  EXPECT_EQ(rig.frame().repaint_after(), 60.0);

  // A stored time in the future is not waited for.
  rig.context.store().put(kLastOpenAppsPollKey, kStart + 10'000);
  rig.frame();
  EXPECT_EQ(rig.backend->count<command::CheckOpenApps>(), 1u);
}

// The launcher's own row has an installed copy but does not count as an app to poll for. The
// classic design does not poll even with an app installed.
TEST(FrameSchedule, OnlyTheLauncherInstalledOrTheClassicDesignMeansNoPoll) {
  StateRig rig(small_profile(true));
  ProductRow launcher{core::BUILTIN_BRAND_PROFILE.launcher_product};
  launcher.installed = test::installed_copy("0.5.3");
  rig.app.products.push_back(launcher);
  EXPECT_THAT(times_of(simulate(rig, 10), "CheckOpenApps"), IsEmpty());
  StateRig classic(small_profile(false));
  classic.row("foo").installed = test::installed_copy("1.0.0");
  EXPECT_THAT(times_of(simulate(classic, 10), "CheckOpenApps"), IsEmpty());
}

// After the first run the backend knows both lists, so only a difference in what it reads triggers
// a command. "SetRepositories 2" counts a disabled repository too, and the number in
// "ApplySettings" follows the preferred kinds. Each `simulate` call restarts its seconds, so an
// edit made between calls shows up at 0.
TEST(FrameSchedule, RepositoriesAndPreferencesAreSentAgainOnlyAfterAnEdit) {
  StateRig rig(small_profile(true));
  simulate(rig, 5);
  feed::RepositoryConfig acme;
  acme.id = "acme";
  acme.url = "https://acme.example/repo.json";
  acme.public_key = "KEY";
  acme.enabled = true;
  rig.app.settings.qorvel.repositories.push_back(acme);
  rig.app.settings.qorvel.keep_installers = true;
  // Both edits were made before this run, so both commands leave in its first frame, and the other
  // four frames send nothing.
  std::vector<Sent> sent = simulate(rig, 5);
  EXPECT_THAT(sent, ElementsAre(Sent{0, "SetRepositories 2"}, Sent{0, "ApplySettings 0 keep"}));
  rig.app.settings.qorvel.repositories[1].name = {"Acme", "أكمي"};  // not an edit of what the backend reads
  rig.app.settings.preferred_kinds = {core::PackageKind::AppImage};
  sent = simulate(rig, 5);
  EXPECT_THAT(sent, ElementsAre(Sent{0, "ApplySettings 1 keep"}));
  rig.app.settings.qorvel.repositories[1].enabled = false;
  sent = simulate(rig, 5);
  EXPECT_THAT(sent, ElementsAre(Sent{0, "SetRepositories 2"}));
}

TEST(FrameSchedule, AQuitAskedForByAnEventReachesThePlatformOnTheNextFrame) {
  StateRig rig(small_profile(true));
  rig.frame();
  // Each element of `passes` is the batch of events that one drain returns, so this event reaches
  // the next frame and no later one.
  rig.backend->passes.push_back({event::SelfUpdateFinished{}});
  rig.frame();
  EXPECT_EQ(rig.platform.quits, 1) << "the same frame that drained it";
  rig.frame();
  // The quit is handed over once: a further frame without the event must not ask the platform
  // again.
  EXPECT_EQ(rig.platform.quits, 1);
}

// ---- Notifications about new updates ----

// The product installed at 1.0.0, and the event that offers `version`.
event::ReleaseState offer_update(StateRig& rig, std::string_view id, std::string_view version) {
  ProductRow& row = rig.row(id);
  row.local_state_known = true;
  row.installed = test::installed_copy("1.0.0");
  return test::offered(std::string(id), release(row.product->name, version,
                                                {asset(fmt::format("{}-{}-linux-x86_64.AppImage", id, version))}));
}

// A single new version is named in the title. Several in the same frame are counted in the title
// and listed in the body. `notified` keeps the last announced version by product id, so 2.1.0 is
// not repeated by a later check, while foo at 2.2.0 differs from the stored 2.1.0 and is announced
// again.
TEST(UpdateNotifications, OneUpdateNamesItAndSeveralAreCounted) {
  StateRig rig(small_profile(true));
  rig.backend->passes.push_back({offer_update(rig, "foo", "2.1.0")});
  rig.frame();
  EXPECT_THAT(rig.platform.notifications, ElementsAre(std::pair<std::string, std::string>(
                                              "Foo 2.1.0 is available", "Open Qorvel Launcher to update.")));
  rig.frame();
  rig.backend->passes.push_back({event::CheckFinished{std::nullopt, kStart, 0}});
  rig.frame();
  EXPECT_EQ(rig.platform.notifications.size(), 1u) << "a version is announced once";

  rig.backend->passes.push_back(
      {offer_update(rig, "foo", "2.2.0"), offer_update(rig, "bar", "3.0.0"), offer_update(rig, "baz", "1.5.0")});
  rig.frame();
  ASSERT_EQ(rig.platform.notifications.size(), 2u);
  EXPECT_EQ(rig.platform.notifications[1],
            (std::pair<std::string, std::string>("3 updates are available", "Foo 2.2.0, Bar 3.0.0, Baz 1.5.0")));
  EXPECT_EQ(rig.app.settings.notified,
            (std::map<std::string, std::string>{{"foo", "2.2.0"}, {"bar", "3.0.0"}, {"baz", "1.5.0"}}));
}

// The frame switches the process-wide language to that of the settings, and the notifications use
// it. The expected texts are therefore built after the frames, when `translate` already answers in
// Arabic.
TEST(UpdateNotifications, SpeakTheSettingsLanguage) {
  // The interface language is process-wide: English again after the test.
  struct EnglishAfterwards {
    ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
  } english;
  Settings arabic = test::test_settings();
  arabic.language = "ar";
  StateRig rig(small_profile(true), arabic);
  rig.backend->passes.push_back({offer_update(rig, "foo", "2.1.0")});
  rig.frame();
  rig.backend->passes.push_back(
      {offer_update(rig, "foo", "2.2.0"), offer_update(rig, "bar", "3.0.0"), offer_update(rig, "baz", "1.5.0")});
  rig.frame();
  // Compares addresses: the current language must be the very entry of the language table, not
  // just one with equal contents.
  ASSERT_EQ(&current_language(), find_language("ar"));
  const std::string one = fill_placeholders(translate("{name} {v} is available"), {{"name", "Foo"}, {"v", "2.1.0"}});
  const std::string open(translate("Open Qorvel Launcher to update."));
  const std::string three = fill_placeholders(translate("{count} updates are available"), {{"count", "3"}});

  // These three guard the comparison at the end. If a translation were absent, both sides would
  // hold the English text and the test would pass without proving anything.
  EXPECT_NE(one, "Foo 2.1.0 is available");
  EXPECT_NE(open, "Open Qorvel Launcher to update.");
  EXPECT_NE(three, "3 updates are available");
  EXPECT_THAT(one, ::testing::HasSubstr("Foo 2.1.0"));
  EXPECT_THAT(three, ::testing::HasSubstr("3"));
  using Shown = std::pair<std::string, std::string>;
  EXPECT_THAT(rig.platform.notifications,
              ElementsAre(Shown(one, open), Shown(three, "Foo 2.2.0, Bar 3.0.0, Baz 1.5.0")));
}

// Versions are marked as announced even while nothing is shown. Otherwise switching notifications
// on would bring up every update found in the meantime.
TEST(UpdateNotifications, WithNotificationsOffTheVersionsAreStillMarked) {
  Settings s = test::test_settings();
  s.notify = false;
  StateRig rig(small_profile(true), s);
  rig.backend->passes.push_back({offer_update(rig, "foo", "2.1.0")});
  rig.frame();
  EXPECT_THAT(rig.platform.notifications, IsEmpty());
  EXPECT_EQ(rig.app.settings.notified, (std::map<std::string, std::string>{{"foo", "2.1.0"}}));
  rig.app.settings.notify = true;
  rig.backend->passes.push_back({event::CheckFinished{std::nullopt, kStart, 0}});
  rig.frame();
  EXPECT_THAT(rig.platform.notifications, IsEmpty()) << "turning them on later does not announce it";
}

// ---- Reduced motion and the mouse wheel ----

TEST(ReducedMotion, SplitsMovingWheelEventsIntoSmallSteps) {
  // The frame begun below gives the context its screen and its 20 points a line, which the
  // conversion of lines and pages to points needs.
  StateRig rig(small_profile(true));
  rig.context.begin_frame({.time = 1, .screen = {0, 0, 800, 600}, .line_scroll_step = 20});
  RawInput raw;
  raw.events = {OtherInputEvent{7}, WheelEvent{0, -10, WheelUnit::Lines, kWheelMoving, 3}, OtherInputEvent{8}};

  RawInput untouched = raw;
  adjust_raw_input(rig.app, rig.context, untouched);
  ASSERT_EQ(untouched.events.size(), 3u) << "only under reduced motion";

  rig.app.reduce_motion_active = true;
  adjust_raw_input(rig.app, rig.context, raw);
  // 10 lines of 20 points: 200 points in ⌈200 / 4⌉ = 50 steps of 4.
  ASSERT_EQ(raw.events.size(), 52u);
  EXPECT_EQ(raw.events.front(), RawInputEvent(OtherInputEvent{7}));
  EXPECT_EQ(raw.events.back(), RawInputEvent(OtherInputEvent{8}));
  // The steps keep the sign, the phase and the last field of the event they replace, and they
  // stand in its place between its neighbours: 50 * -4 = -200 points, the same distance as before.
  for (std::size_t i = 1; i <= 50; ++i) {
    EXPECT_EQ(raw.events[i], RawInputEvent(WheelEvent{0, -4, WheelUnit::Points, kWheelMoving, 3})) << i;
  }
}

// The step count is the distance in points divided by 4, rounded up. A page is the screen height,
// 600 / 4 = 150 steps, and the raw input's own screen wins over the context's: 40 / 4 = 10. For
// (3, 4) the length is 5, so 2 steps of (1.5, 2). At 16384 points the limit of 4096 steps is just
// met; 20000 would need 5000, so that event stays whole.
TEST(ReducedMotion, PagesPointsAndTheLimits) {
  StateRig rig(small_profile(true));
  rig.app.reduce_motion_active = true;
  rig.context.begin_frame({.time = 1, .screen = {0, 0, 800, 600}, .line_scroll_step = 20});
  const struct {
    const char* name;
    WheelEvent wheel;
    std::optional<ScreenRect> raw_screen;
    std::size_t steps;  // 1 with the event unchanged when it passes through
    WheelEvent first;
  } cases[] = {
      {"a page of the context's screen", {0, 1, WheelUnit::Pages}, std::nullopt, 150, {0, 4, WheelUnit::Points}},
      {"a page of the raw input's screen",
       {0, 1, WheelUnit::Pages},
       ScreenRect{0, 0, 800, 40},
       10,
       {0, 4, WheelUnit::Points}},
      {"both axes", {3, 4, WheelUnit::Points}, std::nullopt, 2, {1.5, 2, WheelUnit::Points}},
      {"a small step", {0.5, 0, WheelUnit::Points}, std::nullopt, 1, {0.5, 0, WheelUnit::Points}},
      {"no movement passes through", {0, 0, WheelUnit::Lines}, std::nullopt, 1, {0, 0, WheelUnit::Lines}},
      {"too many steps pass through", {0, 20'000, WheelUnit::Points}, std::nullopt, 1, {0, 20'000, WheelUnit::Points}},
      {"the most steps", {0, 16'384, WheelUnit::Points}, std::nullopt, 4096, {0, 4, WheelUnit::Points}},
      {"a wheel that is not moving", {0, 10, WheelUnit::Lines, 2}, std::nullopt, 1, {0, 10, WheelUnit::Lines, 2}},
  };
  for (const auto& c : cases) {
    RawInput raw;
    raw.events = {c.wheel};
    raw.screen_rect = c.raw_screen;
    adjust_raw_input(rig.app, rig.context, raw);
    ASSERT_EQ(raw.events.size(), c.steps) << c.name;
    EXPECT_EQ(raw.events.front(), RawInputEvent(c.first)) << c.name;
  }
}

}  // namespace
}  // namespace qo::ui

/*
 * Runs the colour-scheme monitor against a fake settings portal on a test session bus and checks
 * which schemes it stores, when it wakes the window, what it logs and how long it waits between
 * sessions. Most tests put a value in the portal, start a Monitor and then steer the portal from
 * the test thread. The two threads share a ColorSchemeCell, which the monitor holds only weakly,
 * and a mutex-guarded record of waits and wakes. Tests poll that record until a state is reached
 * and then compare the whole log, so an extra or missing change also shows.
 */
#include "apps/kestrum-launcher/system_theme.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "base/child_process.h"
#include "base/thread_start.h"
#include "testing/child_processes.h"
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

const std::string kAppearance(kAppearanceNamespace);
const std::string kScheme(kColorSchemeKey);

// Gives the log line expected for a stored scheme: 1 is dark, 2 is light, and anything else, in
// practice 0, is no preference.
std::string shown(std::uint8_t scheme) {
  return scheme == 1   ? "desktop appearance: Some(Dark)"
         : scheme == 2 ? "desktop appearance: Some(Light)"
                       : "desktop appearance: None";
}

// The colour-scheme monitor on a thread of its own, with its waits scripted:
// each wait is recorded, then runs the action given for its index and
// returns, or, without one, holds the monitor until the test ends.
class Monitor {
 public:
  using Actions = std::map<std::size_t, std::function<void()>>;

  // The thread gets a strong reference to the probe but only a weak one to the cell. The probe
  // therefore stays valid even if the thread outlives this object, while dropping `cell` here is
  // what tells the monitor that the window side is gone.
  explicit Monitor(Actions actions = {}) : probe_(std::make_shared<Probe>()) {
    probe_->actions = std::move(actions);
    auto started = start_thread("system-theme", [probe = probe_, weak = std::weak_ptr(cell)] {
      watch_color_scheme(
          weak,
          [probe] {
            std::lock_guard lock(probe->mutex);
            ++probe->wakes;
          },
          [probe, weak](std::chrono::seconds delay) {
            // Copied out under the lock but run after it is released, because an action may take
            // long or call into the portal while the test thread polls waits() on the same mutex.
            std::function<void()> action;
            {
              std::lock_guard lock(probe->mutex);
              const auto held = weak.lock();
              // Records what the window side would see while the monitor waits; 255 stands for a
              // cell that is already gone and cannot be confused with the schemes 0 to 2.
              probe->scheme_at_wait.push_back(held ? held->scheme.load() : 255);
              // The index is the number of waits recorded so far, so it must be read before the
              // push below: the first wait looks up action 0. A wait is thus visible in waits()
              // before its action has run.
              if (auto it = probe->actions.find(probe->waits.size()); it != probe->actions.end()) action = it->second;
              probe->waits.push_back(delay);
            }
            if (action) return action();
            std::unique_lock lock(probe->mutex);
            // Once `released` is set it stays set, so any later wait without an action returns at
            // once.
            probe->changed.wait(lock, [&] { return probe->released; });
          });
      // Reached only when watch_color_scheme has returned; stop() waits for this to know that the
      // monitor ended.
      probe->finished.set_value();
    });
    // Throwing from the constructor means the destructor does not run, so nobody waits 20 s for a
    // promise that no thread will fulfil.
    if (!started) throw std::runtime_error(started.error());
  }

  ~Monitor() { stop(); }

  // The window side goes away and every held wait returns; the monitor must
  // then end (a session still open ends with its portal).
  void stop() {
    // Lets a test call stop() itself before the destructor does. A second pass would throw, since
    // get_future() may be called only once on a promise.
    if (stopped_) return;
    stopped_ = true;
    // The cell goes before the waits are released, so that a monitor returning from its wait finds
    // the window side gone instead of opening another session.
    cell.reset();
    {
      std::lock_guard lock(probe_->mutex);
      // Set under the mutex so that a monitor between checking `released` and going to sleep
      // cannot miss the notification.
      probe_->released = true;
    }
    probe_->changed.notify_all();
    EXPECT_EQ(probe_->finished.get_future().wait_for(20s), std::future_status::ready) << "the monitor did not end";
  }

  // Reads `cell` without the probe's mutex: only the test thread touches the pointer, and the
  // scheme inside it is loaded atomically. Gives 255 after stop().
  std::uint8_t scheme() const { return cell ? cell->scheme.load() : 255; }
  // Waits until the scheme is `scheme` and the window was woken `wakes`
  // times; the wake is the last thing a change does.
  bool reaches(std::uint8_t scheme, int wakes) const {
    return eventually([&] { return this->scheme() == scheme && this->wakes() == wakes; });
  }
  int wakes() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->wakes;
  }
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->waits;
  }
  std::vector<std::uint8_t> scheme_at_wait() const {
    std::lock_guard lock(probe_->mutex);
    return probe_->scheme_at_wait;
  }

  // Holds the window side's strong reference. It starts at scheme 0, so a first read of "no
  // preference" is not a change.
  std::shared_ptr<ColorSchemeCell> cell = std::make_shared<ColorSchemeCell>();

 private:
  struct Probe {
    // Guards the fields below that both threads use, apart from `finished`, which synchronises by
    // itself.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::seconds> waits;
    std::vector<std::uint8_t> scheme_at_wait;
    int wakes = 0;
    bool released = false;
    Actions actions;
    std::promise<void> finished;
  };
  std::shared_ptr<Probe> probe_;
  bool stopped_ = false;
};

// One value offered by the portal and the scheme the monitor must take from it. With `read_one`
// false the portal lacks ReadOne and the monitor has to fall back to Read.
struct FirstReadCase {
  const char* name;
  bool read_one;
  PortalSetting setting;
  std::uint8_t scheme;
  friend void PrintTo(const FirstReadCase& c, std::ostream* os) { *os << c.name; }
};

class ColorSchemeFirstReadThreads : public ::testing::TestWithParam<FirstReadCase> {};

TEST_P(ColorSchemeFirstReadThreads, ReportsTheSchemeOfThePortalsValue) {
  const auto& c = GetParam();
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place, FakePortal::Options{.read_one = c.read_one});
  portal->set(kAppearance, kScheme, c.setting);
  LogCapture log;
  Monitor monitor;
  // The change below must not be sent until the monitor has begun reading, or the first value
  // could be replaced before it is ever asked for.
  ASSERT_TRUE(portal->wait_for_calls([](const auto& calls) { return !calls.empty(); }));
  // A change the portal sends afterwards shows that the first read was taken.
  const std::uint8_t next = c.scheme == 2 ? 1 : 2;
  // `next` differs from the first scheme in every case (2 gives 1, while 0 and 1 give 2), so this
  // is always a real change.
  portal->change(kAppearance, kScheme, {std::uint32_t{next}});
  // A first scheme of 1 or 2 wakes once and the change wakes again, making 2. A first scheme of 0
  // equals the cell's starting value, so only the change wakes, making 1.
  ASSERT_TRUE(monitor.reaches(next, c.scheme != 0 ? 2 : 1));

  std::vector<std::string> expected;
  if (c.scheme != 0) expected.push_back(shown(c.scheme));
  expected.push_back(shown(next));
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug), expected);
  EXPECT_EQ(monitor.wakes(), static_cast<int>(expected.size()));
  if (!c.read_one) {
    // The fallback shows in the order of calls: Read has to be the last one made.
    const auto calls = portal->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "Read");
  }
  // Locals are destroyed in reverse order, so the Monitor would go first and wait for a session
  // that is still open. Removing the portal now ends that session and lets stop() finish.
  portal.reset();
}

// The same setting {1, 1} means dark through ReadOne but no preference through Read, whose reply
// already carries one more variant layer; the monitor unwraps only so far. A number outside 1 and
// 2, a signed 1 and the text "1" all count as 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ColorSchemeFirstReadThreads,
    ::testing::Values(FirstReadCase{"ReadOneDark", true, {std::uint32_t{1}}, 1},
                      FirstReadCase{"ReadOneLight", true, {std::uint32_t{2}}, 2},
                      FirstReadCase{"OlderReadDoublyWrappedDark", false, {std::uint32_t{1}}, 1},
                      FirstReadCase{"OlderReadDoublyWrappedLight", false, {std::uint32_t{2}}, 2},
                      FirstReadCase{"ReadOneWrappedOnceMore", true, {std::uint32_t{1}, 1}, 1},
                      FirstReadCase{"OlderReadWrappedTwiceMoreIsNoPreference", false, {std::uint32_t{1}, 1}, 0},
                      FirstReadCase{"NoPreference", true, {std::uint32_t{0}}, 0},
                      FirstReadCase{"UnknownNumber", true, {std::uint32_t{7}}, 0},
                      FirstReadCase{"SignedNumber", true, {std::int32_t{1}}, 0},
                      FirstReadCase{"Text", true, {std::string("1")}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorSchemeThreads, LogsAndWakesOnlyWhenTheSchemeChanges) {
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{1}});
  LogCapture log;
  Monitor monitor;
  ASSERT_TRUE(monitor.reaches(1, 1));
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug), std::vector<std::string>{shown(1)});
  EXPECT_EQ(monitor.wakes(), 1);

  // The same value again, and a change of another key that the bus would
  // hold back anyway, then a real change to light.
  portal->emit_changed(kAppearance, kScheme);
  portal->change(kAppearance, "contrast", {std::uint32_t{2}});
  portal->change(kAppearance, kScheme, {std::uint32_t{2}});
  // Messages from one sender arrive in order, so once light shows, the repeated value has been
  // handled too. Had it woken the window, the count would end at 3.
  ASSERT_TRUE(monitor.reaches(2, 2));
  portal->change(kAppearance, kScheme, {std::uint32_t{0}});
  ASSERT_TRUE(monitor.reaches(0, 3));

  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug),
            (std::vector<std::string>{shown(1), shown(2), shown(0)}));
  EXPECT_EQ(monitor.wakes(), 3);
  // A wait happens only between sessions, so an empty list shows that all the changes came through
  // a single session.
  EXPECT_TRUE(monitor.waits().empty()) << "the session ended";
  portal.reset();
}

struct SpoofCase {
  const char* name;
  bool addressed;                   // sent to the monitor's connection alone rather than broadcast
  std::vector<std::string> signal;  // object path, signal, arguments
  friend void PrintTo(const SpoofCase& c, std::ostream* os) { *os << c.name; }
};

class ColorSchemeSpoofThreads : public ::testing::TestWithParam<SpoofCase> {};

TEST_P(ColorSchemeSpoofThreads, SignalFromAnotherConnectionChangesNothing) {
  const auto& c = GetParam();
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{1}});
  LogCapture log;
  Monitor monitor;
  ASSERT_TRUE(monitor.reaches(1, 1));

  ChildCommand emit;
  emit.program = qo::testing::installed_program("gdbus");
  emit.args = {"emit", "--session", "--object-path", c.signal[0], "--signal"};
  emit.args.insert(emit.args.end(), c.signal.begin() + 1, c.signal.end());
  // The position is counted from the front, so the option lands after "emit --session" and before
  // "--object-path". The portal's first recorded call supplies the monitor's own bus name; one
  // exists because the scheme was already read above.
  if (c.addressed) emit.args.insert(emit.args.begin() + 2, {"--dest", portal->calls().front().sender});
  emit.time_limit = 20s;
  auto ran = run_child(emit);
  ASSERT_TRUE(ran.has_value());
  ASSERT_TRUE(ran->succeeded()) << ran->output;
  // Nothing observable marks a signal being ignored, so the test leaves time for a wrong reaction
  // before checking that there was none.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(monitor.scheme(), 1);
  EXPECT_TRUE(monitor.waits().empty()) << "the session ended";

  // The portal's own change comes through, and nothing came before it.
  portal->change(kAppearance, kScheme, {std::uint32_t{0}});
  ASSERT_TRUE(monitor.reaches(0, 2));
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug), (std::vector<std::string>{shown(1), shown(0)}));
  EXPECT_EQ(monitor.wakes(), 2);
  portal.reset();
}

// The last argument is GVariant text for a variant holding the unsigned number 2. It says light
// while the portal says dark, so accepting it would alter the scheme, the log and the wake count.
const std::vector<std::string> kSpoofedChange = {
    std::string(kPortalPath), "org.freedesktop.portal.Settings.SettingChanged", kAppearance, kScheme, "<uint32 2>"};

// The last case imitates the bus's notice that a name changed owner. Believing it would end the
// session, which the test would see as a recorded wait.
INSTANTIATE_TEST_SUITE_P(Senders, ColorSchemeSpoofThreads,
                         ::testing::Values(SpoofCase{"BroadcastSettingChanged", false, kSpoofedChange},
                                           SpoofCase{"SettingChangedAddressedToTheMonitor", true, kSpoofedChange},
                                           SpoofCase{"PortalLeavingAddressedToTheMonitor",
                                                     true,
                                                     {"/org/freedesktop/DBus", "org.freedesktop.DBus.NameOwnerChanged",
                                                      "org.freedesktop.portal.Desktop", ":1.1", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorSchemeThreads, PortalLeavingResetsTheSchemeAndReadsAgainAfterTheWait) {
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{1}});
  LogCapture log;
  // Wait 0 follows the ended session; session 2 finds no portal; during
  // wait 1 the portal comes back with light.
  Monitor monitor({{0, [] {}}, {1, [&] {
                                  // The value is set before the name is taken, so the next session
                                  // cannot read the old dark value. The action runs on the
                                  // monitor's thread, which cannot open that session until both
                                  // calls return.
                                  portal->set(kAppearance, kScheme, {std::uint32_t{2}});
                                  portal->acquire_name();
                                }}});
  ASSERT_TRUE(monitor.reaches(1, 1));

  portal->release_name();
  // The three wakes are dark, the reset to none when the portal left, and light. The failed
  // session in between adds none, because the scheme was already 0.
  ASSERT_TRUE(monitor.reaches(2, 3));
  // A session that ended without failure starts the waits again at 5 s.
  portal->release_name();
  // Wait 2 has no action, so it holds the monitor and the count stays at 3.
  ASSERT_TRUE(eventually([&] { return monitor.waits().size() == 3; }));

  // The first session ended cleanly and waits 5 s, the second failed and doubles that to 10 s, and
  // the third ended cleanly and is back at 5 s.
  EXPECT_EQ(monitor.waits(), (std::vector<std::chrono::seconds>{5s, 10s, 5s}));
  // The scheme is cleared before each wait rather than after it, so the window does not keep a
  // stale appearance for the length of the wait.
  EXPECT_EQ(monitor.scheme_at_wait(), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug),
            (std::vector<std::string>{shown(1), shown(0),
                                      "desktop appearance portal: org.freedesktop.DBus.Error.ServiceUnknown: The name "
                                      "org.freedesktop.portal.Desktop was not provided by any .service files",
                                      shown(2), shown(0)}));
  EXPECT_EQ(monitor.wakes(), 4);
  portal.reset();
}

TEST(ColorSchemeThreads, UnreadableSignalEndsTheSessionAsAFailure) {
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{1}});
  LogCapture log;
  Monitor monitor;
  ASSERT_TRUE(monitor.reaches(1, 1));
  portal->emit_unreadable_change(kAppearance, kScheme, 2);
  ASSERT_TRUE(eventually([&] { return monitor.waits().size() == 1; }));
  EXPECT_EQ(monitor.waits(), std::vector<std::chrono::seconds>{5s});
  EXPECT_EQ(monitor.scheme_at_wait(), std::vector<std::uint8_t>{0});
  // The first wait is 5 s after a clean end as well, so the error line is what marks this end as a
  // failure. It comes before the reset is logged.
  EXPECT_EQ(
      log.messages(kColorSchemeLogTarget, log::Level::Debug),
      (std::vector<std::string>{
          shown(1), "desktop appearance portal: unreadable SettingChanged: its arguments are not (ssv)", shown(0)}));
  portal.reset();
}

TEST(ColorSchemeThreads, BusGoingAwayEndsTheSessionWithoutFailure) {
  std::optional<qo::testing::SessionBus> bus(std::in_place);
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{2}});
  LogCapture log;
  Monitor monitor;
  ASSERT_TRUE(monitor.reaches(2, 1));
  // The bus is optional so that it can be taken away while the portal and monitor objects still
  // exist. Unlike the unreadable signal, this leaves no error line in the log, only the reset to
  // none.
  bus.reset();
  ASSERT_TRUE(eventually([&] { return monitor.waits().size() == 1; }));
  EXPECT_EQ(monitor.waits(), std::vector<std::chrono::seconds>{5s});
  EXPECT_EQ(monitor.scheme(), 0);
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug), (std::vector<std::string>{shown(2), shown(0)}));
  portal.reset();
}

// A reason for every session to fail: no bus to connect to, a bus without the portal, or a portal
// that does not have the setting.
struct NoPortalCase {
  const char* name;
  enum { NoBus, NoPortal, NoSetting } kind;
  const char* error;  // the text each failed session logs after "desktop appearance portal: "
  friend void PrintTo(const NoPortalCase& c, std::ostream* os) { *os << c.name; }
};

class ColorSchemeRetryThreads : public ::testing::TestWithParam<NoPortalCase> {};

TEST_P(ColorSchemeRetryThreads, FailedSessionsWaitLongerEachTimeUpToFiveMinutes) {
  const auto& c = GetParam();
  std::optional<qo::testing::SessionBus> bus;
  std::optional<FakePortal> portal;
  qo::testing::ScopedEnv env;
  if (c.kind == NoPortalCase::NoBus) {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qo-test-bus");
  } else {
    bus.emplace();
  }
  if (c.kind == NoPortalCase::NoSetting) portal.emplace();
  LogCapture log;
  Monitor::Actions actions;
  // Actions 0 to 7 return at once, so the minutes of waiting are recorded but not spent. The ninth
  // wait, index 8, has none and holds the monitor, which fixes the count at 9.
  for (std::size_t i = 0; i < 8; ++i) actions[i] = [] {};
  Monitor monitor(std::move(actions));
  ASSERT_TRUE(eventually([&] { return monitor.waits().size() == 9; }));

  // The wait doubles from 5 s; after 160 s it would be 320 s, so it is capped at 300 s and stays
  // there.
  EXPECT_EQ(monitor.waits(), (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s}));
  // Nine sessions failed, one before each wait, and each logs only its error: the scheme was 0
  // throughout, so there is no reset to log and no wake.
  EXPECT_EQ(log.messages(kColorSchemeLogTarget, log::Level::Debug),
            std::vector<std::string>(9, std::string("desktop appearance portal: ") + c.error));
  EXPECT_EQ(monitor.scheme(), 0);
  EXPECT_EQ(monitor.wakes(), 0);
  monitor.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ColorSchemeRetryThreads,
    ::testing::Values(
        NoPortalCase{"NoBus", NoPortalCase::NoBus,
                     "org.freedesktop.DBus.Error.FileNotFound: Failed to open bus (No such file or directory)"},
        NoPortalCase{"NoPortal", NoPortalCase::NoPortal,
                     "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.portal.Desktop "
                     "was not provided by any .service files"},
        NoPortalCase{"NoSetting", NoPortalCase::NoSetting,
                     "org.freedesktop.portal.Error.NotFound: Requested setting not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the monitor directly on the test's own thread, so plain counters suffice and the test gets
// past the loop only if each call returns by itself.
TEST(ColorSchemeThreads, EndsBeforeAnyReadWhenTheWindowSideIsGone) {
  qo::testing::SessionBus bus;
  FakePortal portal;
  portal.set(kAppearance, kScheme, {std::uint32_t{1}});
  int sleeps = 0;
  int wakes = 0;
  for (auto cell : {std::weak_ptr<ColorSchemeCell>(), std::weak_ptr(std::make_shared<ColorSchemeCell>())}) {
    watch_color_scheme(
        cell, [&] { ++wakes; }, [&](std::chrono::seconds) { ++sleeps; });
  }
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(portal.calls().empty());
}

// Lists the names of this process's threads as Linux reports them under /proc. The result is empty
// if the directory cannot be opened, and a thread that exits during the walk may add an empty
// name.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::string name;
      std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
      names.push_back(name);
    }
    ::closedir(tasks);
  }
  return names;
}

TEST(ColorSchemeThreads, StartsTheMonitorOnTheSystemThemeThread) {
  qo::testing::SessionBus bus;
  std::optional<FakePortal> portal(std::in_place);
  portal->set(kAppearance, kScheme, {std::uint32_t{2}});
  auto cell = std::make_shared<ColorSchemeCell>();
  // The counter and the promise are shared with the callbacks because this thread is not joined
  // and may still hold them after the test returns.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  auto waited = std::make_shared<std::promise<std::chrono::seconds>>();
  ASSERT_TRUE(start_color_scheme_monitor(
      cell, [wakes] { ++*wakes; }, [waited](std::chrono::seconds delay) { waited->set_value(delay); }));
  ASSERT_TRUE(eventually([&] { return cell->scheme.load() == 2 && wakes->load() == 1; }));
  const auto names = thread_names();
  // Linux keeps at most 15 characters of a thread name; "system-theme" has 12, so it can be
  // compared whole.
  EXPECT_EQ(std::count(names.begin(), names.end(), "system-theme"), 1);

  // Without the window side the monitor ends after its first wait.
  cell.reset();
  // The cell was dropped first, so when the portal's departure ends the session, the monitor waits
  // once and then finds the window side gone. A second wait would set the promise twice, which
  // throws.
  portal.reset();
  auto delay = waited->get_future();
  ASSERT_EQ(delay.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(delay.get(), 5s);
  // Still 1, because with the cell gone there is no scheme left to reset and so no wake for it.
  EXPECT_EQ(wakes->load(), 1);
}

}  // namespace
}  // namespace qo::launcher

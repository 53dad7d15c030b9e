/*
 * Drives the launcher's interface pass by pass without a window and checks what it sends, asks for
 * and remembers. The Rig hands a fake backend and fake settings to a HeadlessUi, which owns them,
 * and keeps plain pointers for scripting and inspection. A pass queues one list of events and
 * calls update_ui_state, which drains it; the test then reads the recorded commands, the repaint
 * requests and the state kept from the events. Other cases call the schedule and tray functions
 * directly, or run a real backend record or a real text engine. The interface language and the
 * brand profile are process-wide, so tests that touch them depend on restoring or installing them
 * first.
 */
#include "apps/kestrum-launcher/headless_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "core/catalog.h"
#include "native/backend/event_queue.h"
#include "native/backend/tests/plain_profile.h"
#include "testing/temp_home.h"

#include "apps/kestrum-launcher/tray.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/settings.h"
#include "ui/text/interface_fonts.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
namespace backend = native::backend;

// The toolkit's context and the platform stay opaque to the interface; it
// only hands them on, so any address stands for them.
struct Opaque {
  // The two references point at offsets 0 and 8 of this buffer, so they have different addresses.
  // Nothing is constructed there: a pass may compare or forward them, but calling a member through
  // either would be undefined behaviour.
  alignas(std::max_align_t) unsigned char bytes[16] = {};
  DrawingContext& context() { return *reinterpret_cast<DrawingContext*>(bytes); }
  ui::PlatformServices& platform() { return *reinterpret_cast<ui::PlatformServices*>(bytes + 8); }
};

// A backend handle that records the commands and hands out scripted events.
class FakeBackend final : public backend::BackendHandle {
 public:
  // Commands are kept in the order sent, which lets a test check positions as well as counts.
  void send_command(backend::BackendCommand command) const override { commands.push_back(std::move(command)); }
  std::vector<backend::BackendEvent> drain_events() const override {
    // Counted before the empty check, so a drain that finds nothing scripted still shows up in the
    // count.
    ++drains;
    if (passes.empty()) return {};
    std::vector<backend::BackendEvent> out = std::move(passes.front());
    passes.pop_front();
    return out;
  }
  backend::RevealInfo reveal_label() const override { return {"Show in Files"}; }
  std::pair<std::uint8_t, std::uint8_t> platform() const override { return {2, 0}; }
  // The clock the interface sees is this field. A test moves time by assigning it, so an interval
  // of an hour passes without any waiting.
  std::int64_t now_unix() const override { return now; }

  // The events of the next drains, one list per drain.
  mutable std::deque<std::vector<backend::BackendEvent>> passes;
  // Mutable, like the script and the counter, because the handle's methods are const and still
  // have to record what happened.
  mutable std::vector<backend::BackendCommand> commands;
  mutable int drains = 0;
  std::int64_t now = 1'800'000'000;

  // Empties the record as it reads it, so the next call returns what was sent in between and
  // nothing older.
  std::vector<backend::BackendCommand> take_commands() { return std::exchange(commands, {}); }
};

// The schedule and the job preferences as fields; the record itself is not
// needed by the headless passes.
class FakeSettings final : public SettingsAccess {
 public:
  // Throwing turns an unexpected use of the record into a test failure instead of letting a pass
  // work on made-up settings.
  ui::Settings& record() override { throw std::logic_error("the headless passes never need the record"); }
  // The flag is noted but does not change the answer: the scripted schedule comes back for both
  // values. Which schedule the flag selects is covered by the tests of check_interval and of the
  // real settings access.
  CheckSchedule check_schedule(bool newer) const override {
    asked_newer = newer;
    return schedule;
  }
  // Writes into the same schedule that check_schedule returns, so a finished check moves the start
  // of the next interval just as a stored setting would.
  void set_last_check(std::int64_t unix_seconds) override { schedule.last_check = unix_seconds; }
  backend::JobPreferences job_preferences() const override { return preferences; }
  std::string language() const override { return language_setting; }

  CheckSchedule schedule;
  backend::JobPreferences preferences;
  // English unless a test says otherwise, so no test hangs on the machine's
  // own locale.
  std::string language_setting = "en";
  // Stays empty until a pass asks for the schedule, which tells "asked with false" apart from "not
  // asked at all".
  mutable std::optional<bool> asked_newer;
};

// One interface with its fakes and a log of the repaints it asked for. The repaint callback
// captures the rig's address, so a Rig must stay where it was built and must not be moved.
struct Rig {
  // Not owned: this and the settings pointer are valid as long as `ui` lives, since the interface
  // owns both objects.
  FakeBackend* backend = nullptr;
  FakeSettings* settings = nullptr;
  std::vector<std::pair<DrawingContext*, std::chrono::nanoseconds>> repaints;
  std::unique_ptr<HeadlessUi> ui;
  Opaque opaque;

  explicit Rig(CheckSchedule schedule = {}) {
    auto fake_backend = std::make_unique<FakeBackend>();
    auto fake_settings = std::make_unique<FakeSettings>();
    // The plain pointers have to be taken before the moves below, which leave both unique_ptrs
    // null.
    backend = fake_backend.get();
    settings = fake_settings.get();
    settings->schedule = schedule;
    ui = std::make_unique<HeadlessUi>(std::move(fake_backend), std::move(fake_settings),
                                      [this](DrawingContext& context, std::chrono::nanoseconds delay) {
                                        repaints.emplace_back(&context, delay);
                                      });
  }
  // Queues a list even when it is empty, so each call matches one scripted drain and no events are
  // left over for a later pass.
  void pass(std::vector<backend::BackendEvent> events = {}) {
    backend->passes.push_back(std::move(events));
    ui->update_ui_state(opaque.context(), opaque.platform());
  }
  // How many CheckForUpdates went out since the last look, with their user flags.
  std::vector<bool> checks_sent() {
    // The size of the result is the number of checks and each element is its user flag: {false}
    // means one timed check. Taking the commands also discards the other kinds, such as
    // ApplySettings, so a test that needs those must read them first.
    std::vector<bool> flags;
    for (const auto& command : backend->take_commands()) {
      if (const auto* check = std::get_if<backend::command::CheckForUpdates>(&command)) {
        flags.push_back(check->user_requested);
      }
    }
    return flags;
  }
};

// The default value serves tests for which it matters just that the product has an operation under
// way, not how far it is.
backend::BackendEvent progress(std::string product, native::InstallProgress value = native::Waiting{}) {
  return backend::event::Progress{std::move(product), std::move(value)};
}
backend::BackendEvent finished(std::string product) {
  return backend::event::OperationFinished{std::string("done"), std::move(product)};
}

TEST(HeadlessUi, KeepsTheOperationsInProgressFromTheEventsOfEachPass) {
  Rig rig;
  EXPECT_TRUE(rig.ui->is_idle());
  rig.pass({progress("qostudio"), progress("qoshare", native::Downloading{10, 100})});
  EXPECT_FALSE(rig.ui->is_idle());
  ASSERT_EQ(rig.ui->operations().size(), 2u);
  // This pass says nothing about qoshare, and its operation must survive that. An operation goes
  // away through its finished event, not through silence.
  rig.pass({progress("qostudio", native::Installing{})});
  EXPECT_EQ(rig.ui->operations().at("qostudio"), native::InstallProgress(native::Installing{}))
      << "a later progress updates the operation";
  // An end without a known operation must be harmless: it neither adds a row nor removes another
  // one, so the size goes from 2 to 1 for qostudio alone.
  rig.pass({finished("qostudio"), finished("qoother")});  // the second had no progress
  ASSERT_EQ(rig.ui->operations().size(), 1u);
  EXPECT_TRUE(rig.ui->operations().contains("qoshare"));
  EXPECT_FALSE(rig.ui->is_idle());
  rig.pass({finished("qoshare")});
  EXPECT_TRUE(rig.ui->is_idle());
  EXPECT_EQ(rig.backend->drains, 4) << "one drain per pass";
}

TEST(HeadlessUi, TheLaunchersOwnUpdateCountsAsBusyUntilItsEnd) {
  Rig rig;
  // The id comes from the active brand profile rather than a literal, because the interface tells
  // the launcher's own progress from a product's by comparing with that id.
  const std::string own(core::active_brand_profile().launcher_product->id);
  rig.pass({progress(own, native::Downloading{1, 2})});
  EXPECT_FALSE(rig.ui->is_idle());
  EXPECT_TRUE(rig.ui->operations().empty()) << "the launcher is no product row";
  ASSERT_TRUE(rig.ui->self_update().has_value());
  rig.pass({finished("qostudio")});
  EXPECT_FALSE(rig.ui->is_idle()) << "another product's end does not end the self-update";
  rig.pass({finished(own)});
  EXPECT_TRUE(rig.ui->is_idle());
  EXPECT_FALSE(rig.ui->self_update().has_value());
}

TEST(HeadlessUi, CheckNowSendsTheUsersCheckAndALocalScan) {
  Rig rig;
  // Differs from the fake's default time, so the last scan time checked below must have been read
  // from the backend's clock when check_now ran.
  rig.backend->now = 1'800'000'123;
  rig.ui->check_now();
  const auto commands = rig.backend->take_commands();
  // No pass has run yet, so the job preferences that a first pass sends are not among the commands
  // and exactly these two remain, the check first.
  ASSERT_EQ(commands.size(), 2u);
  const auto* check = std::get_if<backend::command::CheckForUpdates>(&commands[0]);
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->user_requested);
  EXPECT_TRUE(std::holds_alternative<backend::command::ScanLocalState>(commands[1]));
  EXPECT_EQ(rig.ui->last_scan_at(), 1'800'000'123);
}

TEST(HeadlessUi, SendsATimedCheckWhenTheLastOneIsAWholeIntervalOld) {
  constexpr std::int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    CheckSchedule schedule;
    bool sent;
  };
  // The first value is the last check, the second the interval in seconds. With 3600, an age of
  // 3599 waits and an age of 3600 is due. A time 50 seconds ahead gives a negative age and waits.
  // In the last row `now` minus the smallest 64-bit value does not fit the type, so the age must
  // be judged without overflowing and count as long past.
  const Case cases[] = {
      {"never checked", {std::nullopt, 3600}, true},
      {"one second early", {now - 3599, 3600}, false},
      {"exactly one interval", {now - 3600, 3600}, true},
      {"long ago", {now - 90'000, 3600}, true},
      {"no timed checks", {std::nullopt, std::nullopt}, false},
      {"a last check in the future", {now + 50, 3600}, false},
      {"the earliest time", {std::numeric_limits<std::int64_t>::min(), 3600}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row: a check sent or a last check stored in one row would otherwise
    // decide the next.
    Rig rig(c.schedule);
    rig.backend->now = now;
    rig.pass();
    // The braces make a list with one element, false: exactly one check went out and it was not
    // marked as the user's.
    EXPECT_EQ(rig.checks_sent(), c.sent ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(rig.settings->asked_newer, std::optional<bool>(true)) << "the built-in profile has the newer schedule";
  }
}

TEST(HeadlessUi, ARunningCheckHoldsTheTimedCheckAndItsEndMovesTheLastCheck) {
  Rig rig({std::nullopt, 3600});
  // The started event arrives in the very pass in which the check falls due, and that pass still
  // sends its one check. From the next pass on the running check holds back further ones.
  rig.pass({backend::event::CheckStarted{}});
  EXPECT_EQ(rig.checks_sent().size(), 1u) << "due at once: never checked";
  rig.pass();
  rig.pass();
  EXPECT_TRUE(rig.checks_sent().empty()) << "no second check while one runs";
  EXPECT_TRUE(rig.ui->check_running());

  backend::event::CheckFinished end;
  // Ten seconds before the current time, to show that the interval counts from the time in the
  // event and not from the pass that received it.
  end.checked_at = rig.backend->now - 10;
  rig.pass({end});
  EXPECT_FALSE(rig.ui->check_running());
  EXPECT_EQ(rig.settings->schedule.last_check, std::optional<std::int64_t>(rig.backend->now - 10));
  // The finished check is now 10 + 3589 = 3599 seconds old, one short of the interval. The single
  // second added below makes it 3600 and due.
  rig.backend->now += 3589;
  rig.pass();
  EXPECT_TRUE(rig.checks_sent().empty()) << "counted from the finished check";
  rig.backend->now += 1;
  rig.pass();
  EXPECT_EQ(rig.checks_sent().size(), 1u);
}

TEST(HeadlessUi, TheIntervalFollowsTheSchedule) {
  using ui::AutoCheck;
  using ui::CheckEvery;
  struct Case {
    bool newer;
    AutoCheck automatic_checks;
    std::uint16_t check_hours;
    CheckEvery check_every;
    std::optional<std::int64_t> interval;
  };
  // The newer schedule limits the hours to 1 to 168: 0 becomes 3600 seconds and 500 becomes 168 *
  // 3600 = 604800, the same as Weekly. Never, OnStart and Off give no interval, so no timed check
  // follows. The older schedule looks at the last setting alone: Hour and Day both give 300
  // seconds, Never gives none, whatever the newer fields say.
  const Case cases[] = {
      {true, AutoCheck::EveryHours, 6, CheckEvery::Hour, 6 * 3600},
      {true, AutoCheck::EveryHours, 0, CheckEvery::Hour, 3600},
      {true, AutoCheck::EveryHours, 168, CheckEvery::Hour, 168 * 3600},
      {true, AutoCheck::EveryHours, 500, CheckEvery::Hour, 168 * 3600},
      {true, AutoCheck::Daily, 6, CheckEvery::Hour, 86'400},
      {true, AutoCheck::Weekly, 6, CheckEvery::Hour, 604'800},
      {true, AutoCheck::Never, 6, CheckEvery::Hour, std::nullopt},
      {true, AutoCheck::OnStart, 6, CheckEvery::Hour, std::nullopt},
      {true, AutoCheck::Off, 6, CheckEvery::Hour, std::nullopt},
      {false, AutoCheck::EveryHours, 6, CheckEvery::Day, 300},
      {false, AutoCheck::Never, 6, CheckEvery::Hour, 300},
      {false, AutoCheck::EveryHours, 6, CheckEvery::Never, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "newer " << c.newer << ", schedule " << int(c.automatic_checks)
                                      << ", hours " << c.check_hours << ", every " << int(c.check_every));
    EXPECT_EQ(check_interval(c.newer, c.automatic_checks, c.check_hours, c.check_every), c.interval);
  }
}

TEST(HeadlessUi, TellsTheBackendTheJobPreferencesOnceAndAgainAfterAChange) {
  Rig rig;
  // Keeps the order and the number of the ApplySettings commands, so sending the same preferences
  // twice in one pass would fail the comparison.
  auto applied = [&] {
    std::vector<backend::JobPreferences> sent;
    for (const auto& command : rig.backend->take_commands()) {
      if (const auto* apply = std::get_if<backend::command::ApplySettings>(&command)) sent.push_back(apply->preferences);
    }
    return sent;
  };
  rig.pass();
  // The expected list holds one default record; it is not an empty list. The first pass has to
  // send the preferences even though they equal the defaults, because the backend has not been
  // told anything yet.
  EXPECT_EQ(applied(), std::vector<backend::JobPreferences>{{}});
  rig.pass();
  EXPECT_TRUE(applied().empty());
  rig.settings->preferences.keep_installers = true;
  rig.pass();
  // The fields are the preferred kinds, keep_installers and prereleases, in that order; the change
  // above touched the second.
  const backend::JobPreferences changed{{}, true, false};
  EXPECT_EQ(applied(), std::vector<backend::JobPreferences>{changed});
}

// The second pass has an operation under way and must ask for the same delay as the idle one. The
// request also has to name the context that the pass was given.
TEST(HeadlessUi, AsksItsContextForTheNextPassWithinAMinuteOnEveryPass) {
  Rig rig;
  rig.pass();
  rig.pass({progress("qostudio")});
  ASSERT_EQ(rig.repaints.size(), 2u);
  for (const auto& [context, delay] : rig.repaints) {
    EXPECT_EQ(context, &rig.opaque.context());
    EXPECT_EQ(delay, 60s);
  }
}

// The interface language is process-wide: put English back after a test.
struct EnglishAfterwards {
  // A destructor does this so that English returns even when a failed ASSERT leaves the test
  // early. The first entry of the language table is English.
  ~EnglishAfterwards() { ui::set_current_language(ui::LANGUAGES[0]); }
};

TEST(HeadlessUi, SpeaksEnglish) {
  EnglishAfterwards english;
  // Starts from German so that the pass has to make English current from the settings; with
  // English already current the test would prove nothing.
  ui::set_current_language(*ui::find_language("de"));
  Rig rig;
  rig.pass();
  const HeadlessUi& ui = *rig.ui;
  EXPECT_EQ(language_code(ui.current_language()), "en");
  // The English texts are themselves the lookup keys, so English has no translation to find and
  // callers fall back to the text they asked for.
  EXPECT_EQ(ui.lookup_translation(ui.current_language(), "Exit completely"), std::nullopt);
  const std::string_view one = "Qorvel Launcher · {n} update available";
  const std::string_view many = "Qorvel Launcher · {n} updates available";
  EXPECT_EQ(ui.format_plural(0, 1, one, many), "Qorvel Launcher · 1 update available");
  EXPECT_EQ(ui.format_plural(0, 0, one, many), "Qorvel Launcher · 0 updates available");
  // Another language's count takes its own form: Russian's first for 21.
  EXPECT_EQ(ui.format_plural(1, 21, one, many), "Qorvel Launcher · доступно 21 обновление");

  // The first pair gives "Qo {name} Studio {version}: Qo {name} Studio {other}", the second puts
  // in 1.2, and the third fills the {name} that the first value brought. A placeholder without a
  // pair stays as written.
  const Placeholder pairs[] = {{"name", "Qo {name} Studio"}, {"version", "1.2"}, {"name", "never"}};
  EXPECT_EQ(ui.fill_placeholders("{name} {version}: {name} {other}", pairs),
            "Qo never Studio 1.2: Qo never Studio {other}")
      << "every occurrence, the pairs one after the other: a later pair also fills what an earlier value brought, "
         "but a value is not filled again by its own pair";
}

// A language is handed around as a position, so both tables must have the same length and the same
// order. A language added to one alone, or at another place, would pair codes with the wrong
// catalogue.
TEST(HeadlessUi, TheLanguageCodesAreTheTables) {
  ASSERT_EQ(kLanguageCodes.size(), ui::LANGUAGES.size());
  for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) EXPECT_EQ(kLanguageCodes[i], ui::LANGUAGES[i].code) << i;
}

TEST(HeadlessUi, EachPassMakesTheSettingsLanguageCurrent) {
  EnglishAfterwards english;
  Rig rig;
  struct Case {
    std::string setting;
    const ui::Language* expected;
  };
  // Codes match without regard to case, and "auto" or an unknown code falls back to the detected
  // language. The detected one depends on the machine, so the expected value asks for it too
  // instead of naming a language.
  const std::vector<Case> cases = {
      {"de", ui::find_language("de")},        {"AR", ui::find_language("ar")},
      {"pt-br", ui::find_language("pt-BR")},  {"auto", &ui::detect_ui_language()},
      {"klingon", &ui::detect_ui_language()}, {"", &ui::detect_ui_language()},
      {"en", ui::find_language("en")},
  };
  for (const Case& c : cases) {
    rig.settings->language_setting = c.setting;
    rig.pass();
    // Compares addresses: the current language must be the table's own entry, not an equal copy.
    EXPECT_EQ(&ui::current_language(), c.expected) << c.setting;
    EXPECT_EQ(language_code(rig.ui->current_language()), c.expected->code) << c.setting;
  }
}

// The tray's labels and tool tip come from the interface language's
// catalogue; each is compared with the lookup of its own English text.
TEST(HeadlessUi, TheTraySpeaksTheSettingsLanguage) {
  EnglishAfterwards english;
  Rig rig;
  // Both products have an update. The last flag of the second one turns its item from "Update to
  // {version}" into "Close {name} to update".
  const std::vector<ui::TrayAppEntry> entries = {
      {"qostudio", "Qo Studio", "1.0", std::string("1.1"), false, false},
      {"qonotes", "Qo Notes", "2.0", std::string("2.1"), false, true},
  };
  const std::string_view one = "Qorvel Launcher · {n} update available";
  const std::string_view many = "Qorvel Launcher · {n} updates available";
  for (const std::string_view code : {"de", "ar"}) {
    SCOPED_TRACE(std::string(code));
    rig.settings->language_setting = std::string(code);
    rig.pass();
    const ui::Language& language = *ui::find_language(code);
    ASSERT_EQ(&ui::current_language(), &language);
    const TrayLanguage tray = ui_tray_language(*rig.ui);
    EXPECT_EQ(tray.code, code);

    const auto in_language = [](std::string_view english) { return std::string(ui::translate(english)); };
    // The count is passed separately from the two entries. Giving 3 shows that "Update all" prints
    // the argument and not the length of the list.
    const std::vector<TrayMenuItem> model = build_tray_menu_model(entries, 3, tray);
    // An ASSERT rather than an EXPECT, because the lines below index up to 7 and would read past
    // the end of a shorter menu. The same holds for the three items of the submenu.
    ASSERT_EQ(model.size(), 8u);
    ASSERT_EQ(model[0].items.size(), 3u);
    EXPECT_EQ(model[0].label, "Qo Studio 1.0") << "the submenu's label is not translated";
    EXPECT_EQ(model[0].items[0].label, in_language("Open"));
    EXPECT_EQ(model[0].items[1].label,
              ui::fill_placeholders(ui::translate("Update to {version}"), {{"version", "1.1"}}));
    EXPECT_EQ(model[0].items[2].label, in_language("Remove\u2026"));
    EXPECT_EQ(model[1].items[1].label,
              ui::fill_placeholders(ui::translate("Close {name} to update"), {{"name", "Qo Notes"}}));
    EXPECT_EQ(model[3].label, in_language("Check for updates"));
    EXPECT_EQ(model[4].label, ui::fill_placeholders(ui::translate("Update all ({count})"), {{"count", "3"}}));
    EXPECT_EQ(model[6].label, in_language("Show Qorvel Launcher"));
    EXPECT_EQ(model[7].label, in_language("Exit completely"));
    // Where the catalogue holds the label, the tray shows the translation.
    if (ui::lookup_translation(language.parsed_catalog(), "Exit completely")) {
      EXPECT_NE(model[7].label, "Exit completely");
    }

    // In Arabic these counts fall into four different plural forms: one, two, many for 11, and few
    // for 103, whose last two digits are 03. German separates just 1 from the rest.
    for (const std::uint64_t count : {1u, 2u, 11u, 103u}) {
      EXPECT_EQ(tray.plural(count, one, many), ui::format_plural(language, count, one, many)) << count;
    }
  }
}

// A real backend record in a throw-away home: the events its queue holds
// reach the headless interface on the next pass.
TEST(HeadlessUiBackendThreads, DrainsTheEventsOfARealBackendRecord) {
  // Must come before the backend and the interface are made, since both depend on the active
  // profile. The installation is for the whole process and fails if a different profile is already
  // in place.
  ASSERT_TRUE(core::install_brand_profile(native::backend::test::plain_profile()));
  testing::TempHome home;
  // Atomic because the backend may call the waker from its own threads. It is declared before the
  // interface that ends up owning the backend, so it outlives the callback that refers to it.
  std::atomic<int> wakes{0};
  auto built = backend::new_native_backend([&] { ++wakes; },
                                           backend::BackendSources{native::process_environment, std::nullopt, {}});
  ASSERT_TRUE(built) << built.error();
  // A second owner of the shared record, taken before the backend moves into the interface. The
  // test pushes its events through it afterwards.
  std::shared_ptr<backend::BackendShared> shared = (*built)->shared;
  // The first scan runs on its own thread; the home must outlive it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (shared->scan_running.load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scan did not end";
    std::this_thread::sleep_for(5ms);
  }

  auto settings = std::make_unique<FakeSettings>();  // no timed check: nothing goes out to the network
  FakeSettings* schedule = settings.get();
  int repaints = 0;
  HeadlessUi ui(std::move(*built), std::move(settings), [&](DrawingContext&, std::chrono::nanoseconds) { ++repaints; });
  Opaque opaque;
  // Takes whatever the start and the first scan left in the queue, so the later checks depend on
  // the events pushed below.
  ui.update_ui_state(opaque.context(), opaque.platform());
  EXPECT_TRUE(ui.is_idle());
  EXPECT_EQ(schedule->asked_newer, std::optional<bool>(false)) << "plain mode follows the older schedule";

  push_event(shared->event_sink, backend::event::Progress{"qostudio", native::Downloading{5, 10}});
  push_event(shared->event_sink, backend::event::CheckStarted{});
  // At least two, not exactly two: the start and the first scan may have woken the launcher
  // before.
  EXPECT_GE(wakes.load(), 2) << "the record wakes the launcher for each event";
  ui.update_ui_state(opaque.context(), opaque.platform());
  EXPECT_FALSE(ui.is_idle());
  EXPECT_TRUE(ui.check_running());

  backend::event::CheckFinished check;
  check.checked_at = 1'700'000'000;
  // The end of the check and the end of the operation wait in the queue together, and a single
  // pass has to apply both.
  push_event(shared->event_sink, std::move(check));
  push_event(shared->event_sink, backend::event::OperationFinished{std::string("installed"), "qostudio"});
  ui.update_ui_state(opaque.context(), opaque.platform());
  EXPECT_TRUE(ui.is_idle());
  EXPECT_FALSE(ui.check_running());
  EXPECT_EQ(schedule->schedule.last_check, std::optional<std::int64_t>(1'700'000'000));
  EXPECT_EQ(repaints, 3);
  EXPECT_TRUE(take_events(shared->event_sink).empty()) << "every pass took the whole queue";
}

TEST(HeadlessUi, ReadsTheScheduleAndThePreferencesOfTheSettingsRecord) {
  std::unique_ptr<SettingsAccess> access = make_default_settings_access();
  // A reference to the live record: edits made through it show in the next call on `access`
  // without saving or loading in between.
  ui::Settings& record = access->record();
  EXPECT_EQ(record, ui::default_settings());
  // The defaults give the newer schedule six hours, 21600 seconds.
  EXPECT_EQ(access->check_schedule(true).interval, std::optional<std::int64_t>(6 * 3600));
  EXPECT_EQ(access->check_schedule(true).last_check, std::nullopt);
  // The two schedules are set against each other, weekly in the newer and none in the older, so
  // each result below shows which field the flag made it read.
  record.qorvel.automatic_checks = ui::AutoCheck::Weekly;
  record.check_every = ui::CheckEvery::Never;
  EXPECT_EQ(access->check_schedule(true).interval, std::optional<std::int64_t>(604'800));
  EXPECT_EQ(access->check_schedule(false).interval, std::nullopt);
  access->set_last_check(1'700'000'000);
  EXPECT_EQ(record.last_check, std::optional<std::int64_t>(1'700'000'000));
  record.preferred_kinds = {core::PackageKind::Deb};
  record.qorvel.keep_installers = true;
  record.prereleases = true;
  // All three fields differ from their defaults here, so a preference that was not carried over
  // from the record would show.
  EXPECT_EQ(access->job_preferences(), (backend::JobPreferences{{core::PackageKind::Deb}, true, true}));
  EXPECT_EQ(access->language(), "auto");
  record.language = "ar";
  EXPECT_EQ(access->language(), "ar");
}

}  // namespace
}  // namespace qo::launcher

namespace qo::launcher {
namespace {

TEST(HeadlessUi, InstallsTheInterfaceFontsIntoTheContextsEngine) {
  Rig rig;
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  std::shared_ptr<DrawingContext> context = DrawingContext::create_headless(std::move(sender));
  rig.ui->install_fonts(*context);
  // The same engine that install_fonts has just filled; shaping through any other would not show
  // whether the fonts were registered.
  ui::TextEngine& text = context->text();
  const auto run = text.shape("Qorvel", ui::kProportionalFamily, 16, "en", ui::TextDirection::LeftToRight);
  // Stops the test before front() is called on an empty list, which would be undefined. The font
  // of the first glyph tells which face the family name led to.
  ASSERT_FALSE(run->glyphs.empty());
  EXPECT_EQ(text.font_name(run->glyphs.front().font), "Inter");
  EXPECT_EQ(text.font_name(text.shape("Qorvel", ui::kDisplayFamily, 16, "en", ui::TextDirection::LeftToRight)
                               ->glyphs.front()
                               .font),
            "Archivo-Display");
}

}  // namespace
}  // namespace qo::launcher

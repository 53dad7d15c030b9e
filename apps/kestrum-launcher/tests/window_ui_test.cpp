// The launcher's interface over the window's application state: what a frame
// of the drawing context hands the state, what the state's frame asks of the
// context, the services the launcher reads, and the state over a real backend
// record and in a real window.
#include "apps/kestrum-launcher/window_ui.h"

#include <SDL2/SDL_events.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/settings_file.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "apps/kestrum-launcher/tray.h"
#include "apps/kestrum-launcher/tray_sync.h"
#include "core/catalog.h"
#include "native/backend/event_queue.h"
#include "native/backend/tests/plain_profile.h"
#include "testing/recording_backend.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/settings.h"
#include "ui/text/interface_fonts.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace backend = native::backend;
namespace event = native::backend::event;

// A drawing context with no window behind it, kept together with the receiving end of the channel
// its repaint delays go into. The receiver sits in an optional because it exists only once the
// constructor body has made the channel.
struct Headless {
  Headless() {
    auto [sender, receiver] = make_channel<DrawingContext::Delay>();
    context = DrawingContext::create_headless(std::move(sender));
    delays.emplace(std::move(receiver));
  }
  // The delays the passes asked for so far.
  std::vector<DrawingContext::Delay> taken() {
    // Empties the channel without waiting, so a second call returns just what was asked for since
    // the first. A test can therefore check one pass at a time.
    std::vector<DrawingContext::Delay> out;
    while (auto d = delays->try_receive()) out.push_back(*d);
    return out;
  }
  std::shared_ptr<DrawingContext> context;
  std::optional<Receiver<DrawingContext::Delay>> delays;
};

// Pins the language, so that the texts a test compares do not follow the language of the system it
// runs on.
ui::Settings english() {
  ui::Settings s = ui::default_settings();
  s.language = "en";
  return s;
}

// A WindowUi over a recording backend, with the context and platform services its frames need. The
// brand profile goes in before the state is built. Members are destroyed in reverse order, so the
// state goes before the platform and the context it was driven with.
struct Rig {
  explicit Rig(ui::Settings settings = english()) {
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    auto fake = std::make_unique<qo::testing::RecordingBackend>();
    fake->reveal = {"Show in Files", true, true};
    // The pointer is taken before the move below hands ownership to the WindowUi. It stays valid
    // as long as that object lives, also after a test moves `ui` into a LauncherState.
    backend = fake.get();
    ui = std::make_unique<WindowUi>(std::move(settings), std::move(fake));
  }
  // Runs one frame as the window would: the events are queued first, then the state's update runs
  // between begin_pass and end_pass. A call without events still queues an empty batch, so batches
  // and passes stay in step. It needs `ui`, so it must not be called once a test has moved that
  // away.
  void pass(std::vector<backend::BackendEvent> events = {}) {
    backend->passes.push_back(std::move(events));
    headless.context->begin_pass();
    ui->update_ui_state(*headless.context, platform);
    headless.context->end_pass();
  }
  Headless headless;
  LauncherPlatform platform;
  qo::testing::RecordingBackend* backend = nullptr;
  std::unique_ptr<WindowUi> ui;
};

// The raw input claims both focus and a minimized window, but without a window neither claim may
// reach the state. The focus is a known false rather than an unknown, while the size is reported
// as not known.
TEST(WindowUi, AContextWithoutAWindowHasNoFocusAndNoSize) {
  Headless headless;
  RawInput raw;
  raw.focused = true;
  raw.minimized = true;
  headless.context->begin_pass(raw);
  const ui::FrameInput input = frame_input_of(*headless.context);
  headless.context->end_pass();
  EXPECT_EQ(input.viewport.focused, std::optional<bool>(false));
  EXPECT_FALSE(input.viewport.size_known);
  EXPECT_FALSE(input.viewport.minimized);
  EXPECT_EQ(input.screen, (ui::ScreenRect{0, 0, 1120, 760})) << "the context's own display size";
  EXPECT_GE(input.time, 0);
}

// The set-up commands go out once, with the first pass, and ElementsAre also fixes their order.
// The second pass sends no command but asks for its 60 seconds again, since a request covers just
// the pass that made it.
TEST(WindowUi, EachPassRunsTheStatesFrameAndAsksForTheNextWithinAMinute) {
  Rig rig;
  rig.pass();
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("SetRepositories 1", "ApplySettings 0",
                                                     "EnableAutomaticUpdates true", "CheckForUpdates timed"));
  EXPECT_THAT(rig.headless.taken(), ElementsAre(60s));
  rig.pass();
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty());
  EXPECT_THAT(rig.headless.taken(), ElementsAre(60s));
  EXPECT_EQ(rig.backend->drains, 2) << "one drain per pass";

  // A check the user asks for reaches the backend from the call itself, with no pass in between,
  // and brings a local scan with it.
  rig.ui->check_now();
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("CheckForUpdates user", "ScanLocalState"));
}

// Progress for an id makes the state busy until OperationFinished comes for that id. The same rule
// is checked for a product and for the launcher's own id, because an operation on the launcher
// also decides whether its update can start.
TEST(WindowUi, IsBusyWhileAProductOrTheLauncherItselfHasAnOperation) {
  Rig rig;
  EXPECT_TRUE(rig.ui->is_idle());
  rig.pass({event::Progress{"qostudio", native::Downloading{10, 100}}});
  EXPECT_FALSE(rig.ui->is_idle());
  rig.pass({event::OperationFinished{std::string("done"), "qostudio"}});
  EXPECT_TRUE(rig.ui->is_idle());
  EXPECT_EQ(rig.ui->notice_count(), 1u);

  rig.pass({event::Progress{"qolauncher", native::Waiting{}}});
  EXPECT_FALSE(rig.ui->is_idle());
  EXPECT_FALSE(rig.ui->can_start_launcher_update()) << "no offer, and an update runs";
  rig.pass({event::OperationFinished{std::string("done"), "qolauncher"}});
  EXPECT_TRUE(rig.ui->is_idle());

  // The offer alone makes the update possible, as the launcher's earlier operation has ended by
  // now. With one still running, can_start_launcher_update would stay false.
  core::Release offer;
  offer.tag = "0.6.1";
  offer.version = core::parse_version("0.6.1");
  rig.pass({event::LauncherUpdateAvailable{offer}});
  EXPECT_TRUE(rig.ui->can_start_launcher_update());
  // Drops what the passes have sent so far, so that the next check sees the tray's command alone.
  rig.backend->take_lines();
  rig.ui->tray_update_all();
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("UpdateApps")) << "the tray's Update all takes the offer";

  // The notices go and the fonts count as not ready, so a new window has to set up its own. The
  // applied theme and motion leave their earlier values for the same reason: a fresh context has
  // had neither applied.
  rig.ui->reset_window_state();
  EXPECT_EQ(rig.ui->notice_count(), 0u);
  EXPECT_FALSE(rig.ui->app().fonts_ready);
  EXPECT_EQ(rig.ui->app().applied_theme, 255);
  EXPECT_EQ(rig.ui->app().applied_motion, 2);
}

// Three syncs in a row: nothing to do, then the finished self-update, then nothing again. The
// middle one must return Quit in the call that drained the event, and must clear the request, or
// the third would quit a second time.
TEST(WindowUi, AQuitAfterTheLaunchersOwnUpdateIsTakenByTheSameFramesTraySync) {
  Rig rig;
  LauncherState state;
  // From here `rig.ui` is null and the state owns the interface. The test drives it through
  // sync_tray instead of Rig::pass, while `rig.backend` still points at the recorder inside.
  state.ui_app = std::move(rig.ui);
  // The cast is valid because Rig built this very object as a WindowUi; the state holds it through
  // its more general type.
  auto* window_ui = static_cast<WindowUi*>(state.ui_app.get());
  native::backend::ShowRequestChannel show;
  state.show_requests = std::move(show.receiver);
  Headless headless;

  rig.backend->passes.push_back({});
  EXPECT_THAT(sync_tray(state, *headless.context), IsEmpty());
  rig.backend->passes.push_back({event::SelfUpdateFinished{}});
  EXPECT_THAT(sync_tray(state, *headless.context), ElementsAre(WindowAction::Quit));
  EXPECT_FALSE(window_ui->app().quit_requested);
  EXPECT_THAT(sync_tray(state, *headless.context), IsEmpty());
}

// Nothing is drawn without the window's interface, so a first close into
// the tray goes there without the notice and leaves it owed.
// The tray lists what the backend reported installed and its per-app
// commands act on the window state.
TEST(WindowUi, TheTrayListsTheInstalledAppsAndActsOnThem) {
  Rig rig;
  // Before the backend has reported an installed copy there is nothing to list, although the brand
  // profile already names products.
  EXPECT_THAT(rig.ui->tray_menu_model(), IsEmpty());
  native::install::InstalledCopy copy;
  copy.location = "/home/user/Applications/qonotes";
  // The tray lists a display form of the version, so 1.2.300 comes out as 1.2.3 below.
  copy.version = core::parse_version("1.2.300");
  rig.pass({event::AppState{"qonotes", copy}});
  const std::vector<ui::TrayAppEntry> model = rig.ui->tray_menu_model();
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0].id, "qonotes");
  EXPECT_EQ(model[0].version, "1.2.3");
  EXPECT_FALSE(model[0].open);

  rig.pass({event::AppOpenState{"qonotes", true, true, true}});
  EXPECT_TRUE(rig.ui->tray_menu_model()[0].open);
  rig.backend->take_lines();
  rig.ui->tray_open("qonotes");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("OpenApp qonotes"));
  // A dialog is already up, to show that removing from the tray replaces it with the uninstall
  // question instead of waiting behind it.
  rig.ui->app().modal = ui::modal::About{};
  rig.ui->tray_remove("qonotes");
  EXPECT_EQ(rig.ui->app().modal, ui::Modal{ui::modal::Uninstall{"qonotes"}});
  // No update was offered for this app, so the call sends nothing. The check below also covers
  // tray_remove above, which may open its question but must not send a command before the answer.
  rig.ui->tray_update("qonotes");
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "no update offered, nothing removed";
}

// Runs one close request through a LauncherWindow twice, with a tray present both times, so
// can_hide alone makes the difference. A window that can hide ends up invisible; one that cannot
// stays visible with stay_in_tray set. In both cases the notice must stay unmarked, in memory and
// in what is saved.
TEST(WindowUi, AFirstCloseIntoTheTrayStoresNoNoticeItCouldNotShow) {
  struct Case {
    const char* name;
    bool can_hide;
    bool visible_after;
    bool stay_in_tray_after;
  };
  for (const Case& c : {Case{"hideable", true, false, false}, Case{"cannot hide", false, true, true}}) {
    SCOPED_TRACE(c.name);
    // Set up before the rig and the window, so that it captures whatever they log in this case. A
    // new set for each case keeps the first close from affecting the second.
    testing::LogCapture logs;
    Rig rig;
    LauncherState state;
    state.ui_app = std::move(rig.ui);
    native::backend::ShowRequestChannel show;
    state.show_requests = std::move(show.receiver);
    state.platform.set_has_tray(true);
    WindowView view;
    view.can_hide = c.can_hide;
    LauncherWindow window(state, rig.headless.context, view);

    RawInput close;
    close.close_requested = true;
    rig.backend->passes.push_back({});
    // The close request enters as raw input of this pass, and the window's logic reads it from the
    // context afterwards. Frame logic comes before drawing, as the decision to hide is made there.
    ASSERT_TRUE(rig.headless.context->begin_pass(close));
    window.run_frame_logic(*rig.headless.context);
    window.draw_frame(DrawArea{});
    rig.headless.context->end_pass();

    EXPECT_FALSE(window.notice_showing());
    EXPECT_EQ(window.view().visible, c.visible_after);
    EXPECT_EQ(state.stay_in_tray, c.stay_in_tray_after);
    EXPECT_FALSE(state.ui_app->settings().qorvel.tray_notice_shown);
    // Saves and reads back through the storage, because the flag that counts is the one the next
    // run will load, not the copy in memory.
    StorageMap storage;
    window.save_state(storage);
    const std::optional<ui::Settings> stored = read_stored_settings(storage);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->qorvel.tray_notice_shown) << "the next run still owes the notice";
    EXPECT_TRUE(stored->close_to_tray);
    const auto lines = logs.messages("QorvelLauncher", log::Level::Info);
    EXPECT_EQ(std::ranges::count(lines, std::string("closed to the tray (notice acknowledged)")), 0);
  }
}

// The stored settings say that the seen apps were not yet initialized. Replacing the settings must
// fill that list with the products of the profile and set the flag, while a plain choice such as
// `notify` comes through as stored.
TEST(WindowUi, TheStoredSettingsReplaceTheFirstOnesAndAreSeeded) {
  Rig rig;
  ui::Settings stored = english();
  stored.notify = false;
  stored.qorvel.seen_initialized = false;
  rig.ui->replace_settings(stored);
  EXPECT_FALSE(rig.ui->settings().notify);
  EXPECT_TRUE(rig.ui->settings().qorvel.seen_initialized);
  EXPECT_EQ(rig.ui->settings().qorvel.seen_apps.size(), core::BUILTIN_BRAND_PROFILE.products.size());
}

// Builds a wheel event with the exact movement in lines and the whole notches given separately, as
// SDL reports both. The time stamp, window id and mouse position are arbitrary marks that the
// split steps must carry on.
SDL_Event wheel_event(float lines_x, float lines_y, Sint32 notches_x, Sint32 notches_y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.timestamp = 77;
  e.wheel.windowID = 3;
  e.wheel.x = notches_x;
  e.wheel.y = notches_y;
  e.wheel.preciseX = lines_x;
  e.wheel.preciseY = lines_y;
  e.wheel.mouseX = 200;
  e.wheel.mouseY = 100;
  return e;
}

// Key presses stand before and after the wheel event, to show that splitting it keeps the order of
// the events around it.
SDL_Event key_event(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.timestamp = 76;
  e.key.keysym.sym = key;
  return e;
}

// A line of the state's is 40 points, and a step at most 4.
TEST(WindowUi, UnderReducedMotionAWheelReachesTheToolkitInSmallSteps) {
  // One line down is 40 points, which makes 10 steps of 4 points, or 0.1 line each. Three lines
  // are 120 points and 30 steps. For a diagonal turn both axes count together: 40 and 40 points
  // make 80, so 20 steps of 0.05 line per axis. A turn of 0.05 line is 2 points, already below the
  // limit, and passes as it is.
  const struct {
    const char* name;
    SDL_Event wheel;
    std::size_t steps;  // 1 for the event unchanged
    float step_x;
    float step_y;
  } cases[] = {
      {"a notch down", wheel_event(0, -1, 0, -1), 10, 0, -0.1f},
      {"three notches up at once", wheel_event(0, 3, 0, 3), 30, 0, 0.1f},
      {"a notch right and one down", wheel_event(1, -1, 1, -1), 20, 0.05f, -0.05f},
      {"a small turn of a fine wheel", wheel_event(0, 0.05f, 0, 0), 1, 0, 0.05f},
      {"no movement", wheel_event(0, 0, 0, 0), 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    RawInput raw;
    raw.events = {key_event(SDLK_a), c.wheel, key_event(SDLK_b)};
    // Without reduced motion the list must come back with the wheel event unchanged byte for byte.
    // That also lets the same list serve as the input of the second run below.
    rig.ui->adjust_raw_input(*rig.headless.context, raw);
    ASSERT_EQ(raw.events.size(), 3u) << "only under reduced motion";
    EXPECT_EQ(std::memcmp(&raw.events[1], &c.wheel, sizeof(SDL_Event)), 0);

    rig.ui->app().reduce_motion_active = true;
    rig.ui->adjust_raw_input(*rig.headless.context, raw);
    // The steps take the place of the one wheel event, and the two key presses remain around them.
    ASSERT_EQ(raw.events.size(), c.steps + 2);
    EXPECT_EQ(raw.events.front().key.keysym.sym, SDLK_a);
    EXPECT_EQ(raw.events.back().key.keysym.sym, SDLK_b);
    Sint32 notches_x = 0;
    Sint32 notches_y = 0;
    // Index 0 is the first key press, so the steps run from 1 to c.steps.
    for (std::size_t i = 1; i <= c.steps; ++i) {
      const SDL_MouseWheelEvent& step = raw.events[i].wheel;
      ASSERT_EQ(step.type, SDL_MOUSEWHEEL) << i;
      EXPECT_FLOAT_EQ(step.preciseX, c.step_x) << i;
      EXPECT_FLOAT_EQ(step.preciseY, c.step_y) << i;
      // The toolkit counts one notch per event and axis, whatever the number.
      EXPECT_LE(std::abs(step.x), 1) << i;
      EXPECT_LE(std::abs(step.y), 1) << i;
      EXPECT_EQ(step.windowID, 3u);
      EXPECT_EQ(step.timestamp, 77u);
      EXPECT_EQ(step.mouseY, 100);
      // The whole notches are spread over the steps and must add up to the original. With one
      // notch in 10 steps, one step carries it and the others carry 0; with three in 30, three
      // steps carry one each.
      notches_x += step.x;
      notches_y += step.y;
    }
    EXPECT_EQ(notches_x, c.wheel.wheel.x) << "as far as the wheel turned";
    EXPECT_EQ(notches_y, c.wheel.wheel.y);
  }
}

// The interface language is process-wide: put English back after a test.
struct EnglishAfterwards {
  // The first entry of the table is English. Being a destructor, this also runs when an ASSERT or
  // a skip leaves the test early.
  ~EnglishAfterwards() { ui::set_current_language(ui::LANGUAGES[0]); }
};

// German is made current first, so the English result can come only from the pass applying the
// settings. A language is passed as its index in the table: 0 is English and 1 is Russian.
TEST(WindowUi, SpeaksEnglish) {
  EnglishAfterwards english;
  ui::set_current_language(*ui::find_language("de"));
  Rig rig;
  rig.pass();
  const WindowUi& ui = *rig.ui;
  EXPECT_EQ(language_code(ui.current_language()), "en");
  // English texts are the keys of the catalogues, so there is no translation to find and the
  // caller keeps the text it asked with.
  EXPECT_EQ(ui.lookup_translation(ui.current_language(), "Exit completely"), std::nullopt);
  const std::string_view one = "Qorvel Launcher · {n} update available";
  const std::string_view many = "Qorvel Launcher · {n} updates available";
  EXPECT_EQ(ui.format_plural(0, 1, one, many), "Qorvel Launcher · 1 update available");
  // In English zero takes the plural form; the singular is for exactly 1.
  EXPECT_EQ(ui.format_plural(0, 0, one, many), "Qorvel Launcher · 0 updates available");
  // Another language's count takes its own form: Russian's first for 21.
  EXPECT_EQ(ui.format_plural(1, 21, one, many), "Qorvel Launcher · доступно 21 обновление");

  // The first pair turns the text into "Qo {name} Studio {version}: Qo {name} Studio {other}". The
  // second fills the version, and the third fills the two {name} marks that the first value
  // brought in. No pair names {other}, so it stays.
  const Placeholder pairs[] = {{"name", "Qo {name} Studio"}, {"version", "1.2"}, {"name", "never"}};
  EXPECT_EQ(ui.fill_placeholders("{name} {version}: {name} {other}", pairs),
            "Qo never Studio 1.2: Qo never Studio {other}")
      << "every occurrence, the pairs one after the other: a later pair also fills what an earlier value brought, "
         "but a value is not filled again by its own pair";
}

TEST(WindowUi, TheLanguageCodesAreTheTables) {
  // The loop indexes both tables with one counter, so a difference in length has to end the test
  // here.
  ASSERT_EQ(kLanguageCodes.size(), ui::LANGUAGES.size());
  for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) EXPECT_EQ(kLanguageCodes[i], ui::LANGUAGES[i].code) << i;
}

// Codes match without regard to case, as "AR" and "pt-br" show. "auto" and a name that is not in
// the table both fall back to the detected language.
TEST(WindowUi, EachPassMakesTheSettingsLanguageCurrent) {
  EnglishAfterwards restore;
  Rig rig;
  struct Case {
    std::string setting;
    const ui::Language* expected;
  };
  const std::vector<Case> cases = {
      {"de", ui::find_language("de")},        {"AR", ui::find_language("ar")},
      {"pt-br", ui::find_language("pt-BR")},  {"auto", &ui::detect_ui_language()},
      {"klingon", &ui::detect_ui_language()}, {"", &ui::detect_ui_language()},
      {"en", ui::find_language("en")},
  };
  for (const Case& c : cases) {
    // Changing the setting has no effect by itself; the pass makes the language current. The next
    // line but one compares addresses, since the current language is an entry of the table and not
    // a copy.
    rig.ui->settings().language = c.setting;
    rig.pass();
    EXPECT_EQ(&ui::current_language(), c.expected) << c.setting;
    EXPECT_EQ(language_code(rig.ui->current_language()), c.expected->code) << c.setting;
  }
}

// The tray's labels and tool tip come from the interface language's
// catalogue; each is compared with the lookup of its own English text.
TEST(WindowUi, TheTraySpeaksTheSettingsLanguage) {
  EnglishAfterwards restore;
  Rig rig;
  // Both apps have an update, but the last flag marks Qo Notes as open. Its update entry therefore
  // asks to close the app first, where Qo Studio's names the new version.
  const std::vector<ui::TrayAppEntry> entries = {
      {"qostudio", "Qo Studio", "1.0", std::string("1.1"), false, false},
      {"qonotes", "Qo Notes", "2.0", std::string("2.1"), false, true},
  };
  const std::string_view one = "Qorvel Launcher · {n} update available";
  const std::string_view many = "Qorvel Launcher · {n} updates available";
  for (const std::string_view code : {"de", "ar"}) {
    SCOPED_TRACE(std::string(code));
    rig.ui->settings().language = std::string(code);
    rig.pass();
    const ui::Language& language = *ui::find_language(code);
    ASSERT_EQ(&ui::current_language(), &language);
    // Taken after the pass, when the language of the settings is already the current one.
    const TrayLanguage tray = ui_tray_language(*rig.ui);
    EXPECT_EQ(tray.code, code);

    const auto in_language = [](std::string_view text) { return std::string(ui::translate(text)); };
    const std::vector<TrayMenuItem> model = build_tray_menu_model(entries, 3, tray);
    // The eight are two app submenus, a separator, the check, Update all, another separator, Show
    // and Exit. The separators are at 2 and 5, which is why those indexes are not compared below.
    // The count of 3 is passed in separately and is not derived from the two entries.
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
    // A lookup that falls back to English would make the comparisons above pass with nothing
    // translated. This one fails in that case.
    EXPECT_NE(model[7].label, "Exit completely") << "both catalogues hold the label";
    // Arabic has more plural forms than two, and these counts reach four of them: 1 is singular, 2
    // dual, 11 takes the form for 11 to 99 and 103 the one for 3 to 10.
    for (const std::uint64_t count : {1u, 2u, 11u, 103u}) {
      EXPECT_EQ(tray.plural(count, one, many), ui::format_plural(language, count, one, many)) << count;
    }
  }
}

// The Arabic setting is there from construction, so the first pass must already apply it. The
// calls with index 0 show that lookup and plural follow the language they are given and not the
// current one.
TEST(WindowUi, SpeaksTheLanguageOfTheSettings) {
  EnglishAfterwards restore;
  ui::Settings arabic = english();
  arabic.language = "ar";
  Rig rig(arabic);
  rig.pass();
  WindowUi& ui = *rig.ui;
  EXPECT_EQ(language_code(ui.current_language()), "ar");
  EXPECT_EQ(ui.lookup_translation(ui.current_language(), "Exit completely"), "الخروج تمامًا");
  EXPECT_EQ(ui.lookup_translation(0, "Exit completely"), std::nullopt) << "English has no catalogue";
  const std::string_view one = "Qorvel Launcher · {n} update available";
  const std::string_view many = "Qorvel Launcher · {n} updates available";
  EXPECT_EQ(ui.format_plural(0, 1, one, many), "Qorvel Launcher · 1 update available");
  EXPECT_EQ(ui.format_plural(0, 0, one, many), "Qorvel Launcher · 0 updates available");
  const Placeholder pairs[] = {{"name", "Qo {name} Studio"}, {"version", "1.2"}, {"name", "never"}};
  EXPECT_EQ(ui.fill_placeholders("{name} {version}: {name} {other}", pairs),
            "Qo never Studio 1.2: Qo never Studio {other}");
}

TEST(WindowUi, InstallsTheInterfaceFontsIntoTheContextsEngine) {
  Rig rig;
  // A second context beside the rig's own: the fonts must go into the engine of the context that
  // is passed in.
  Headless headless;
  rig.ui->install_fonts(*headless.context);
  ui::TextEngine& text = headless.context->text();
  const auto run = text.shape("Qorvel", ui::kProportionalFamily, 16, "en", ui::TextDirection::LeftToRight);
  // Reading the front of an empty list is undefined, so a run without glyphs has to stop the test
  // here.
  ASSERT_FALSE(run->glyphs.empty());
  EXPECT_EQ(text.font_name(run->glyphs.front().font), "Inter");
}

// The window's frame shapes its lines in the interface language: the
// Japanese and the Chinese form of one character come from one face.
TEST(WindowUi, EachPassShapesTheWindowsLinesInTheInterfaceLanguage) {
  EnglishAfterwards restore;
  ui::Settings japanese = english();
  japanese.language = "ja";
  Rig rig(japanese);
  rig.ui->install_fonts(*rig.headless.context);
  ui::TextEngine& text = rig.headless.context->text();
  // Where each draws its one glyph in the glyph pages.
  const auto glyph_in = [&](std::string_view language) {
    const auto run = text.shape("直", ui::kProportionalFamily, 20, language, ui::TextDirection::LeftToRight);
    // Anything but exactly one glyph gives an empty rectangle, which the check after the first
    // pass turns into a failure.
    return run->glyphs.size() == 1 ? run->glyphs[0].image.slot.rect : ui::GlyphRect{};
  };
  // This layout call names no language, so the form of the character it gets depends on the
  // language the pass has set in the engine.
  const auto line_glyph = [&] {
    const auto line = text.layout_text_line("直", {20, std::string(ui::kProportionalFamily)}, ui::kPlaceholderColor);
    return line->glyphs.size() == 1 ? line->glyphs[0].texels : ui::GlyphRect{};
  };
  rig.pass();
  // Where no font can show Japanese the pass does not make it current, and there would be nothing
  // to compare.
  if (ui::current_language().code != "ja") GTEST_SKIP() << "no Japanese font on this system";
  ASSERT_FALSE(glyph_in("ja").empty());
  ASSERT_NE(glyph_in("ja"), glyph_in("zh-CN")) << "the face has both forms";

  EXPECT_EQ(text.language(), "ja");
  EXPECT_EQ(line_glyph(), glyph_in("ja"));
  rig.ui->settings().language = "zh-CN";
  rig.pass();
  EXPECT_EQ(text.language(), "zh-CN");
  EXPECT_EQ(line_glyph(), glyph_in("zh-CN"));
  rig.ui->settings().language = "ar";
  rig.pass();
  EXPECT_EQ(text.language(), "ar");
}

// A backend record without HTTPS agents in a throw-away home: no check ever
// leaves the process, and the events its queue holds reach the state.
TEST(WindowUiBackendThreads, DrainsTheEventsOfARealBackendRecord) {
  // The order of the set-up matters here: the home exists before the record takes its directories
  // from it, and the counter is declared before the record whose callback refers to it, so it also
  // outlives that record.
  ASSERT_TRUE(core::install_brand_profile(native::backend::test::plain_profile()));
  qo::testing::TempHome home;
  std::atomic<int> wakes{0};
  auto record = std::make_unique<backend::NativeBackend>();
  record->data_dir = home.data_home() / "qolauncher";
  record->cache_dir = home.cache_home() / "qolauncher";
  record->shared =
      std::make_shared<backend::BackendShared>([&] { ++wakes; }, native::install::Manifest{}, native::ApiBackoff{});
  // A second owner of the shared part, taken before the record moves into the state. It gives the
  // test the event queue the backend would write to.
  std::shared_ptr<backend::BackendShared> shared = record->shared;
  WindowUi ui(english(), std::move(record));
  Headless headless;
  LauncherPlatform platform;
  const auto pass = [&] {
    headless.context->begin_pass();
    ui.update_ui_state(*headless.context, platform);
    headless.context->end_pass();
  };
  // The first pass gets the start-up work out of the way, so the idle check starts from a known
  // state.
  pass();
  EXPECT_TRUE(ui.is_idle());

  push_event(shared->event_sink, event::Progress{"qostudio", native::Downloading{5, 10}});
  push_event(shared->event_sink, event::CheckStarted{});
  // At least two and not exactly two, because work started by the first pass may wake the launcher
  // as well.
  EXPECT_GE(wakes.load(), 2) << "the record wakes the launcher for each event";
  pass();
  EXPECT_FALSE(ui.is_idle());
  EXPECT_TRUE(ui.app().check_running);

  // The time in the finished check must arrive in the settings as last_check. Both events wait in
  // the queue until the pass below, which has to end the check and the operation together.
  push_event(shared->event_sink, event::CheckFinished{std::nullopt, 1'700'000'000, 0});
  push_event(shared->event_sink, event::OperationFinished{std::string("installed"), "qostudio"});
  pass();
  EXPECT_TRUE(ui.is_idle());
  EXPECT_FALSE(ui.app().check_running);
  EXPECT_EQ(ui.settings().last_check, std::optional<std::int64_t>(1'700'000'000));
  EXPECT_TRUE(take_events(shared->event_sink).empty()) << "every pass took the whole queue";
}

// The window's state, telling another thread whether a frame is being drawn
// and whether the last one asked for another soon: a frame that takes over a
// second on a loaded machine must not pass for a settled window.
class FrameWatchUi : public WindowUi {
 public:
  using WindowUi::WindowUi;

  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override {
    // Raised before the base class draws and lowered last, after asked_soon_ has its new value. A
    // thread that sees the frame as over therefore also sees what that frame asked for, not the
    // answer of the one before.
    drawing_ = true;
    WindowUi::draw_window(context, area, platform, style);
    const auto after = context.frame_requests().repaint_after();
    asked_soon_ = after.has_value() && *after < kSoon;
    drawing_ = false;
  }

  // No frame is being drawn and the last one asked for none within kSoon.
  bool at_rest() const { return !drawing_ && !asked_soon_; }

  // In seconds. The idle request of 60 is not below it and counts as rest, while the short delays
  // of a running animation do not.
  static constexpr double kSoon = 10;

 private:
  std::atomic<bool> drawing_{false};
  // Starts as true, so a window that has not drawn its first frame cannot pass for one at rest.
  std::atomic<bool> asked_soon_{true};
};

// The state in a real window on a private display: after its first frames
// an idle window draws nothing until its minute is up.
TEST(WindowUiOnScreenThreads, AnIdleWindowRunsNoFrameForTwoSeconds) {
  // The private display and the environment have to be in place before the window opens, since SDL
  // reads the driver choice when it starts its video part.
  qo::testing::XDisplay display;
  qo::testing::ScopedEnv env;
  env.set("SDL_VIDEODRIVER", "x11");
  env.set("LIBGL_ALWAYS_SOFTWARE", "1");
  window_test::prepare_windows();
  core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  std::mt19937 random(std::random_device{}());
  const std::string title = "idle window " + std::to_string(random() % 1000000);

  auto fake = std::make_unique<qo::testing::RecordingBackend>();
  qo::testing::RecordingBackend* recording = fake.get();
  LauncherState state;
  auto watched = std::make_unique<FrameWatchUi>(english(), std::move(fake));
  const FrameWatchUi* watch = watched.get();
  state.ui_app = std::move(watched);
  state.tray_attempted = true;
  native::backend::ShowRequestChannel show;
  state.show_requests = std::move(show.receiver);
  WakeChannel wake = new_ui_context_cell();

  WindowOptions options;
  options.application_name = title;
  options.title = title;
  options.application_id = window_test::kTestWindowClass;
  // Plain variables, written by the helper thread and read here only after join(), which orders
  // the two.
  int frames_in_quiet = -1;
  bool settled = false;
  std::thread helper([&] {
    // Settled once no frame has come for a second, none is being drawn and
    // the last asked for no other soon; then two quiet seconds.
    int last = recording->drains.load();
    for (int i = 0; i < 60 && !settled; ++i) {
      std::this_thread::sleep_for(1s);
      const int now = recording->drains.load();
      // The number of drains serves as the frame count, as each frame drains the backend once. At
      // least one frame must have come, and none since the last look a second ago.
      settled = now > 0 && now == last && watch->at_rest();
      last = now;
    }
    // Reached also when the window never settled within the 60 looks. The helper must still go on
    // to ask for the quit, or run_window would not return.
    const int before = recording->drains.load();
    std::this_thread::sleep_for(2s);
    frames_in_quiet = recording->drains.load() - before;
    (void)show.sender.send(native::backend::ShowRequest::MakeWay);  // a newer launcher asks this one to go
    // An idle window would otherwise notice the request only with its next frame, up to a minute
    // later.
    wake_window(*wake.cell);
  });
  const auto ran = run_window(options, [&](CreationContext& creation) {
    auto app = create_window_app(creation, state, wake.cell, false);
    // The starter is replaced by one that reports success and starts nothing, so quitting the
    // window leaves no watchdog running against the test process.
    dynamic_cast<LauncherWindow&>(*app).set_quit_watchdog_starter(
        [](std::string_view, std::function<void()>) -> Expected<void, std::string> { return {}; });
    return app;
  });
  // Joined before the first ASSERT: one that failed earlier would leave the function with a
  // running thread, and destroying that ends the program.
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(settled) << "the window kept asking for frames within " << FrameWatchUi::kSoon << " s";
  EXPECT_EQ(frames_in_quiet, 0);
  EXPECT_GE(recording->drains.load(), 2) << "the first frames and the one that quit";
}

}  // namespace
}  // namespace qo::launcher

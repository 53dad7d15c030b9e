/*
 * Checks the tray from data to events: app entries become a menu model, the model becomes menu
 * objects with ids, and an id coming back from a click becomes a command on a channel plus a
 * wake-up. The link between the last two steps is TrayItemMap, which a successful build refills
 * and the event handler reads, so a menu must be built before its ids mean anything. Ids of a
 * replaced menu are ignored, and a failed build leaves the map as it was. Clicks on the icon
 * itself and the decoding of its embedded picture are tested separately.
 */
#include "apps/kestrum-launcher/tray.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"

namespace qo::launcher {
namespace {

using Kind = TrayItemKind;
using ui::TrayAppEntry;

TrayMenuItem item(Kind kind, std::string app_id, std::string label, bool enabled) {
  return TrayMenuItem{kind, std::move(app_id), std::move(label), enabled, {}};
}
// The submenu itself is enabled in each expected model, even when all its entries are off, so a
// busy app can still be opened to see its state.
TrayMenuItem submenu(std::string label, std::vector<TrayMenuItem> items) {
  return TrayMenuItem{Kind::Submenu, {}, std::move(label), true, std::move(items)};
}
// A default-constructed item has to be a separator with no label or children. The expected models
// rely on that default when they are compared field by field.
TrayMenuItem separator() { return TrayMenuItem{}; }

// The tail found at the end of each English menu, whatever apps are installed. Only the label and
// the state of the update-all entry vary.
std::vector<TrayMenuItem> launcher_entries(const std::string& update_all, bool update_all_enabled) {
  return {item(Kind::CheckForUpdates, "", "Check for updates", true),
          item(Kind::UpdateAll, "", update_all, update_all_enabled), separator(),
          item(Kind::ShowWindow, "", "Show Qorvel Launcher", true), item(Kind::ExitCompletely, "", "Exit completely", true)};
}

std::vector<TrayMenuItem> joined(std::vector<TrayMenuItem> front, const std::vector<TrayMenuItem>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Knows three of the labels, as a catalogue with gaps would.
TrayLanguage partial_german() {
  // Starting from the English language keeps its remaining fields valid. Only the code and the
  // lookup are replaced.
  TrayLanguage language = english_tray_language();
  language.code = "de";
  language.translate = [](std::string_view english) -> std::optional<std::string> {
    // The transparent comparator lets find take a string_view without building a string.
    // Translations keep the {count} and {name} placeholders, which are filled after the lookup.
    // Literals are split after the hex escapes because f and e are hex digits too and would
    // otherwise be read as part of the escape.
    static const std::map<std::string, std::string, std::less<>> known = {
        {"Open", "\xc3\x96" "ffnen"},
        {"Update all ({count})", "Alle aktualisieren ({count})"},
        {"Close {name} to update", "{name} zum Aktualisieren schlie\xc3\x9f" "en"},
    };
    auto found = known.find(english);
    // No value means "not translated", and the model then uses the English text. This is how
    // "Remove…" stays English next to a German "Open".
    if (found == known.end()) return std::nullopt;
    return found->second;
  };
  return language;
}

TEST(TrayMenuModel, FollowsTheEntriesTheCountAndTheLanguage) {
  // The last two flags of an entry have different effects. Here the second is set: the app is
  // open, so only its update is blocked, with a label asking to close it. In the next entry the
  // first is set: the app is busy, so opening, updating and removing are all disabled.
  const TrayAppEntry notes{"qonotes", "Qorvel Notes", "1.2.0", std::string("1.3.0"), false, true};
  const TrayAppEntry busy{"qomail", "Qorvel Mail", "2.0.0", std::string("2.1.0"), true, false};
  // The version text is appended to the name as it stands, giving "Qorvel Keys Installed". With no
  // newer version there is no update entry at all, rather than a disabled one.
  const TrayAppEntry plain{"qokeys", "Qorvel Keys", "Installed", std::nullopt, false, false};
  const TrayAppEntry idle_update{"qodrive", "Qorvel Drive", "0.9", std::string("1.0"), false, false};
  struct Case {
    const char* name;
    std::vector<TrayAppEntry> entries;
    // The count is passed in and not derived from the entries. The second case shows this: an app
    // with an update and a count of 0 still gives a disabled "Update all (0)".
    std::uint64_t count;
    TrayLanguage language;
    std::vector<TrayMenuItem> expected;
  };
  const std::vector<Case> cases = {
      {"no apps", {}, 0, english_tray_language(), launcher_entries("Update all (0)", false)},
      {"open app with an update",
       {notes},
       0,
       english_tray_language(),
       joined({submenu("Qorvel Notes 1.2.0", {item(Kind::Open, "qonotes", "Open", true),
                                              item(Kind::Update, "qonotes", "Close Qorvel Notes to update", false),
                                              item(Kind::Remove, "qonotes", "Remove\u2026", true)}),
               separator()},
              launcher_entries("Update all (0)", false))},
      {"busy app with an update",
       {busy},
       2,
       english_tray_language(),
       joined({submenu("Qorvel Mail 2.0.0", {item(Kind::Open, "qomail", "Open", false),
                                             item(Kind::Update, "qomail", "Update to 2.1.0", false),
                                             item(Kind::Remove, "qomail", "Remove\u2026", false)}),
               separator()},
              launcher_entries("Update all (2)", true))},
      {"apps with and without an update, in order",
       {plain, idle_update},
       1,
       english_tray_language(),
       joined({submenu("Qorvel Keys Installed",
                       {item(Kind::Open, "qokeys", "Open", true), item(Kind::Remove, "qokeys", "Remove\u2026", true)}),
               submenu("Qorvel Drive 0.9", {item(Kind::Open, "qodrive", "Open", true),
                                            item(Kind::Update, "qodrive", "Update to 1.0", true),
                                            item(Kind::Remove, "qodrive", "Remove\u2026", true)}),
               separator()},
              launcher_entries("Update all (1)", true))},
      {"untranslated labels stay English, placeholders filled either way",
       {notes, idle_update},
       12,
       partial_german(),
       joined({submenu("Qorvel Notes 1.2.0",
                       {item(Kind::Open, "qonotes", "\xc3\x96" "ffnen", true),
                        item(Kind::Update, "qonotes", "Qorvel Notes zum Aktualisieren schlie\xc3\x9f" "en", false),
                        item(Kind::Remove, "qonotes", "Remove\u2026", true)}),
               submenu("Qorvel Drive 0.9", {item(Kind::Open, "qodrive", "\xc3\x96" "ffnen", true),
                                            item(Kind::Update, "qodrive", "Update to 1.0", true),
                                            item(Kind::Remove, "qodrive", "Remove\u2026", true)}),
               separator(), item(Kind::CheckForUpdates, "", "Check for updates", true),
               item(Kind::UpdateAll, "", "Alle aktualisieren (12)", true), separator(),
               item(Kind::ShowWindow, "", "Show Qorvel Launcher", true),
               item(Kind::ExitCompletely, "", "Exit completely", true)},
              {})},
  };
  // Whole models are compared, so the order of apps, entries and separators is part of the
  // contract. Without apps the menu starts directly with the launcher's entries and has no leading
  // separator.
  for (const auto& c : cases) {
    EXPECT_EQ(build_tray_menu_model(c.entries, c.count, c.language), c.expected) << c.name;
  }
}

// The menu objects, flattened with their depth, to compare with a model.
void flatten(const std::vector<TrayMenuEntry>& entries, int depth, std::vector<std::string>& out) {
  for (const auto& e : entries) {
    const char* type = e.type == TrayMenuEntry::Type::Item ? "item" : e.type == TrayMenuEntry::Type::Submenu ? "sub" : "sep";
    // Each row reads depth, type, label, and "(off)" if disabled. A separator has an empty label,
    // so its row is "0 sep " with a trailing space.
    out.push_back(std::to_string(depth) + " " + type + " " + e.label + (e.enabled ? "" : " (off)"));
    flatten(e.children, depth + 1, out);
  }
}

// Gathers clickable entries at any depth. Submenus are walked but not collected, and separators
// are skipped. Two entries sharing an id would overwrite each other here, so a size check on the
// result also proves that ids are unique.
void collect_items(const std::vector<TrayMenuEntry>& entries, std::map<std::string, std::string>& id_to_label) {
  for (const auto& e : entries) {
    if (e.type == TrayMenuEntry::Type::Item) id_to_label[e.id] = e.label;
    collect_items(e.children, id_to_label);
  }
}

TEST(TrayMenuObjects, MirrorTheModelAndMapExactlyTheClickableEntries) {
  const TrayAppEntry notes{"qonotes", "Qorvel Notes", "1.2.0", std::string("1.3.0"), false, false};
  const auto model = build_tray_menu_model(std::vector<TrayAppEntry>{notes}, 1, english_tray_language());
  TrayItemMap items;
  // The map is an output as well: a successful build fills it with the target of each clickable
  // entry.
  auto menu = build_tray_menu(model, items);
  ASSERT_TRUE(menu) << menu.error();

  std::vector<std::string> shape;
  flatten(menu->entries, 0, shape);
  EXPECT_EQ(shape, (std::vector<std::string>{"0 sub Qorvel Notes 1.2.0", "1 item Open", "1 item Update to 1.3.0",
                                             "1 item Remove\u2026", "0 sep ", "0 item Check for updates",
                                             "0 item Update all (1)", "0 sep ", "0 item Show Qorvel Launcher",
                                             "0 item Exit completely"}));

  std::map<std::string, std::string> ids;
  collect_items(menu->entries, ids);
  // Ten rows minus one submenu and two separators leave seven clickable entries: three for the app
  // and four for the launcher. The map must have the same number, so nothing unclickable gets a
  // target.
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_EQ(items.size(), 7u);
  const std::map<std::string, TrayItemTarget> by_label = {
      {"Open", {Kind::Open, "qonotes"}},
      {"Update to 1.3.0", {Kind::Update, "qonotes"}},
      {"Remove\u2026", {Kind::Remove, "qonotes"}},
      {"Check for updates", {Kind::CheckForUpdates, ""}},
      {"Update all (1)", {Kind::UpdateAll, ""}},
      {"Show Qorvel Launcher", {Kind::ShowWindow, ""}},
      {"Exit completely", {Kind::ExitCompletely, ""}},
  };
  for (const auto& [id, label] : ids) {
    auto target = items.find(id);
    ASSERT_TRUE(target) << label;
    // App entries carry the id of their app, and the launcher's own entries an empty one. The at
    // call throws for a label missing from the table, so an unexpected entry fails the test as
    // well.
    EXPECT_EQ(*target, by_label.at(label)) << label;
  }

  // A second build gets new ids, and the map forgets the first build's.
  auto again = build_tray_menu(model, items);
  ASSERT_TRUE(again);
  std::map<std::string, std::string> new_ids;
  collect_items(again->entries, new_ids);
  // Seven and not fourteen: the new build replaces the content of the map instead of adding to it.
  EXPECT_EQ(items.size(), 7u);
  // Fresh ids matter because a click on the old menu can arrive after a rebuild. If ids were
  // reused, it could act on a different entry.
  for (const auto& [id, label] : ids) {
    EXPECT_FALSE(new_ids.contains(id)) << label;
    EXPECT_FALSE(items.find(id)) << label;
  }
}

TEST(TrayMenuObjects, ARefusedLabelFailsTheBuildAndKeepsTheMap) {
  TrayItemMap items;
  // Gives the map known content, so the failed builds below have something they could damage.
  auto first = build_tray_menu(build_tray_menu_model({}, 0, english_tray_language()), items);
  ASSERT_TRUE(first);
  std::map<std::string, std::string> ids;
  collect_items(first->entries, ids);

  // An app name from outside that D-Bus could not carry.
  const TrayAppEntry broken{"qonotes", "Notes\xff", "1.0", std::nullopt, false, false};
  // D-Bus strings must be valid UTF-8 without NUL. The entry above breaks the first rule with a
  // lone 0xff byte, this one the second. The length of 6 keeps the text after the NUL.
  const TrayAppEntry with_nul{"qonotes", std::string("No\0tes", 6), "1.0", std::nullopt, false, false};
  for (const auto& entry : {broken, with_nul}) {
    // The model takes the name as it is. The refusal comes from build_tray_menu, as an error value
    // that names the menu label.
    auto rebuilt = build_tray_menu(build_tray_menu_model(std::vector<TrayAppEntry>{entry}, 0, english_tray_language()),
                                   items);
    ASSERT_FALSE(rebuilt);
    EXPECT_NE(rebuilt.error().find("menu label"), std::string::npos) << rebuilt.error();
    EXPECT_EQ(items.size(), ids.size());
    // Equal size alone would not do, since new ids could have taken the place of the old ones.
    // Each earlier id must still resolve, because the old menu stays on screen after a failed
    // build.
    for (const auto& [id, label] : ids) EXPECT_TRUE(items.find(id)) << label;
  }
}

TEST(TrayItemMap, EachContentHashesWithItsOwnKey) {
  // A fixed key would give equal values for every id; 64 equal values out of
  // 64 by chance are out of reach.
  TrayItemMap::Hash a;
  TrayItemMap::Hash b;
  int equal = 0;
  // Counts the inputs on which both hashers agree. Each hasher is created separately, so with its
  // own key nearly all values should differ.
  for (int i = 0; i < 64; ++i) equal += a(std::to_string(i)) == b(std::to_string(i)) ? 1 : 0;
  EXPECT_LT(equal, 64);
  // Within one hasher the value must stay the same, or an id stored in the map could not be found
  // again.
  EXPECT_EQ(a("17"), a("17"));
}

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> lines;
};

class TrayHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets every level through, so an empty list of lines later proves that nothing was logged at
    // all.
    log::set_filter([](std::string_view, log::Level) { return true; });
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(logged.mutex);
      // Lines have the form "LEVEL target message", and the tests compare the whole text.
      logged.lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) + " " +
                             std::string(r.message));
    });
  }
  // The sink holds a pointer to this fixture, so it must be removed before the fixture is
  // destroyed. A later log line would otherwise write into freed memory.
  void TearDown() override {
    log::set_sink({});
    log::set_filter({});
  }

  // The context shares the map and the quit flag with the fixture, so a menu built into items
  // after this call is seen by the handler too. The two callbacks only count, so no real watchdog
  // is started.
  TrayMenuEventContext menu_context(Sender<TrayCommand> sender) {
    return TrayMenuEventContext{std::move(sender), items, quit, [this] { ++watchdogs; }, [this] { ++wakes; }};
  }

  std::shared_ptr<TrayItemMap> items = std::make_shared<TrayItemMap>();
  std::shared_ptr<std::atomic<std::uint8_t>> quit = std::make_shared<std::atomic<std::uint8_t>>(0);
  int watchdogs = 0;
  int wakes = 0;
  Recorded logged;
};

TEST_F(TrayHandlerTest, EachMenuEntrySendsItsCommandAndWakes) {
  using C = TrayCommand::Kind;
  const TrayAppEntry notes{"qonotes", "Qorvel Notes", "1.2.0", std::string("1.3.0"), false, false};
  auto menu = build_tray_menu(build_tray_menu_model(std::vector<TrayAppEntry>{notes}, 1, english_tray_language()), *items);
  ASSERT_TRUE(menu);
  std::map<std::string, std::string> label_to_id;
  {
    std::map<std::string, std::string> ids;
    collect_items(menu->entries, ids);
    // Turns the map around, so that a test can click by label. This works because no two clickable
    // labels in this menu are equal.
    for (const auto& [id, label] : ids) label_to_id[label] = id;
  }
  auto [sender, receiver] = make_channel<TrayCommand>();
  const auto context = menu_context(sender);
  // The exit entry is missing from this table because it does more than send a command. It is
  // tested on its own below.
  const std::vector<std::pair<std::string, TrayCommand>> cases = {
      {"Open", {C::OpenApp, "qonotes"}},
      {"Update to 1.3.0", {C::UpdateApp, "qonotes"}},
      {"Remove\u2026", {C::RemoveApp, "qonotes"}},
      {"Update all (1)", {C::UpdateAll, ""}},
      {"Check for updates", {C::CheckForUpdates, ""}},
      {"Show Qorvel Launcher", {C::ShowWindow, ""}},
  };
  int expected_wakes = 0;
  for (const auto& [label, command] : cases) {
    handle_tray_menu_event(context, label_to_id.at(label));
    auto got = receiver.try_receive();
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(*got, command) << label;
    EXPECT_EQ(wakes, ++expected_wakes) << label;
    // A second receive has to come back empty: one click sends exactly one command.
    EXPECT_FALSE(receiver.try_receive()) << label;
  }
  // None of the six ordinary entries may touch the quit flag, start a watchdog or log anything.
  EXPECT_EQ(*quit, 0);
  EXPECT_EQ(watchdogs, 0);
  EXPECT_TRUE(logged.lines.empty());

  // Exiting sends its command and wakes like the others, but also sets the quit flag to 1, starts
  // the watchdog and logs one line. The flag is later cleared by whoever handles the command,
  // which is how the watchdog knows that the exit was taken up.
  handle_tray_menu_event(context, label_to_id.at("Exit completely"));
  auto got = receiver.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (TrayCommand{C::ExitCompletely, ""}));
  EXPECT_EQ(*quit, 1);
  EXPECT_EQ(watchdogs, 1);
  EXPECT_EQ(wakes, expected_wakes + 1);
  EXPECT_EQ(logged.lines, std::vector<std::string>{"INFO QorvelLauncher::tray tray: Exit completely"});

  // Two quick clicks start two watchdogs.
  handle_tray_menu_event(context, label_to_id.at("Exit completely"));
  // The handler does not check whether the flag is already 1, so a repeated click starts another
  // watchdog.
  EXPECT_EQ(watchdogs, 2);
}

TEST_F(TrayHandlerTest, AnIdOfAReplacedMenuDoesNothing) {
  auto first = build_tray_menu(build_tray_menu_model({}, 0, english_tray_language()), *items);
  ASSERT_TRUE(first);
  std::map<std::string, std::string> old_ids;
  collect_items(first->entries, old_ids);
  // The returned menu is thrown away on purpose. Only its effect on the map matters, which now
  // knows none of the ids in old_ids.
  ASSERT_TRUE(build_tray_menu(build_tray_menu_model({}, 3, english_tray_language()), *items));

  auto [sender, receiver] = make_channel<TrayCommand>();
  const auto context = menu_context(sender);
  for (const auto& [id, label] : old_ids) handle_tray_menu_event(context, id);
  // An id that was never issued is treated like an outdated one: no command, no wake-up and no log
  // line.
  handle_tray_menu_event(context, "no such id");
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(watchdogs, 0);
  EXPECT_EQ(*quit, 0);
  EXPECT_TRUE(logged.lines.empty());
}

TEST_F(TrayHandlerTest, ACommandForAGoneReceiverIsDroppedAndStillWakes) {
  auto menu = build_tray_menu(build_tray_menu_model({}, 0, english_tray_language()), *items);
  ASSERT_TRUE(menu);
  std::map<std::string, std::string> ids;
  collect_items(menu->entries, ids);
  auto channel = make_channel<TrayCommand>();
  // The sender is copied out first, so it stays usable while the receiver is moved into the inner
  // scope below and destroyed at its end.
  Sender<TrayCommand> sender = channel.first;
  { auto gone = std::move(channel.second); }
  const auto context = menu_context(sender);
  for (const auto& [id, label] : ids)
    if (label == "Show Qorvel Launcher") handle_tray_menu_event(context, id);
  // The wake-up does not depend on the send succeeding, and the failed send must not throw or stop
  // the handler.
  EXPECT_EQ(wakes, 1);
}

// Kind, button and state must all match for a toggle. Each other case breaks one of the three, so
// dropping any single check would make a case fail. Reacting to Down as well as Up would toggle
// twice on one click.
TEST(TrayIconEvents, OnlyAReleasedPrimaryClickToggles) {
  using E = TrayIconEvent;
  struct Case {
    E event;
    bool toggles;
  };
  const std::vector<Case> cases = {
      {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
      {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
      {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
      {{E::Kind::Click, E::Button::Middle, E::State::Up}, false},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Move, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Leave, E::Button::Left, E::State::Up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new channel and counter for each case keep a stray command from being credited to the next
    // event.
    auto [sender, receiver] = make_channel<TrayCommand>();
    int wakes = 0;
    handle_tray_icon_event(TrayIconEventContext{sender, [&] { ++wakes; }}, cases[i].event);
    auto got = receiver.try_receive();
    EXPECT_EQ(got.has_value(), cases[i].toggles) << "case " << i;
    if (got) {
      EXPECT_EQ(got->kind, TrayCommand::Kind::ToggleWindow);
    }
    // An ignored event must not wake the launcher either, as plain pointer movement over the icon
    // would then cause needless frames.
    EXPECT_EQ(wakes, cases[i].toggles ? 1 : 0) << "case " << i;
  }
}

TEST(TrayIconImage, TheEmbeddedPictureDecodesTo64By64Rgba) {
  const auto png = tray_icon_png();
  ASSERT_GE(png.size(), 8u);
  // These are the eight signature bytes that open a PNG file. The size is asserted first, so that
  // a short picture stops the test before this comparison.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  auto image = decode_tray_icon(png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 64);
  // Four bytes a pixel without row padding, 16384 in all. The offset formula below relies on this,
  // and the assertion stops the test before it could read past the end.
  ASSERT_EQ(image->rgba.size(), 64u * 64u * 4u);
  // The middle of the top-left tile is opaque blue, the corner transparent.
  const auto at = [&](int x, int y) { return &image->rgba[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
  // Pixel (20, 20) starts at byte (20 * 64 + 20) * 4 = 5200. Index 3 from there is alpha, 2 is
  // blue and 0 is red.
  EXPECT_EQ(at(20, 20)[3], 255);
  EXPECT_GT(at(20, 20)[2], at(20, 20)[0]);
  EXPECT_EQ(at(0, 0)[3], 0);

  // Data that is no picture gives an error value with a fixed prefix, not an exception or an empty
  // image.
  auto junk = decode_tray_icon("not a picture");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("icon image does not decode: ")) << junk.error();
}

}  // namespace
}  // namespace qo::launcher

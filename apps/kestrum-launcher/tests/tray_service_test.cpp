// The tray on a private session bus, seen through `gdbus` as a tray host
// would see it, with the stand-in watcher that the item registers with.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tray.h"
#include "base/child_process.h"
#include "base/log.h"
#include "testing/child_processes.h"
#include "testing/fake_tray_watcher.h"
#include "testing/session_bus.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using ui::TrayAppEntry;

// A failed call gives a fixed text instead of a test failure. Callers compare or search the
// answer, so the failure shows up there.
std::string gdbus(std::vector<std::string> args) {
  ChildCommand command;
  command.program = qo::testing::installed_program("gdbus");
  command.args = std::move(args);
  command.time_limit = 10s;
  // 4 MiB. The longest answer is the icon: 64 x 64 x 4 = 16384 bytes, printed at six characters
  // each, is about 96 KiB.
  command.output_limit = 4 << 20;
  auto result = run_child(command);
  if (!result || !result->succeeded()) return "gdbus failed";
  return result->output;
}

// The "--" ends the options of gdbus, so an argument such as the "-1" of GetLayout is not taken
// for one.
std::string call(const std::string& dest, std::string_view path, const std::string& method,
                 std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"call", "--session", "--dest", dest, "--object-path", std::string(path), "--method",
                                   method, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return gdbus(std::move(argv));
}

// One exported entry of a GetLayout answer, in document order.
struct ShownEntry {
  int id = 0;
  std::string label;  // as exported
  bool enabled = true;
  bool separator = false;
  bool submenu = false;
};

// Text that is no layout answer, such as that of a failed call, leaves the revision at 0 and the
// entries empty.
struct ShownLayout {
  unsigned revision = 0;
  std::vector<ShownEntry> entries;  // the root first
};

// Reads the printed answer with patterns and flattens the tree. For example "(uint32 3, (0,
// {'children-display': <'submenu'>}, [<(1, {'label': <'Open'>}, @av [])>]))" gives revision 3, the
// root with id 0 and one entry "Open" with id 1.
ShownLayout parse_layout(const std::string& text) {
  ShownLayout layout;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(^\(uint32 (\d+),)"))) layout.revision = std::stoul(m[1]);
  // Matches an id and its properties up to the first closing brace. Labels in these tests must
  // therefore hold no closing brace, and no apostrophe either, as the label pattern stops there.
  static const std::regex node(R"(\((\d+), \{([^}]*)\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), node); it != std::sregex_iterator(); ++it) {
    ShownEntry e;
    e.id = std::stoi((*it)[1]);
    const std::string props = (*it)[2];
    std::smatch p;
    if (std::regex_search(props, p, std::regex(R"('label': <'([^']*)'>)"))) e.label = p[1];
    // A property at its default may be left out of the answer, and entries are enabled by default,
    // so only an explicit false counts.
    e.enabled = props.find("'enabled': <false>") == std::string::npos;
    e.separator = props.find("'type': <'separator'>") != std::string::npos;
    e.submenu = props.find("'children-display': <'submenu'>") != std::string::npos;
    layout.entries.push_back(e);
  }
  return layout;
}

// Holds one tray on a private bus, with hooks that only count their calls and a log sink that
// keeps each line. Tests start a watcher first and then call create().
class TrayServiceThreads : public ::testing::Test {
 protected:
  // The filter lets all levels through, because one test looks for an INFO line. Each record is
  // kept as level, target and message, separated by spaces. The lock is there because records can
  // come from other threads than the test's.
  void SetUp() override {
    log::set_filter([](std::string_view, log::Level) { return true; });
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      logged_.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) + " " +
                        std::string(r.message));
    });
  }
  void TearDown() override {
    // The tray goes first, while the sink and the counters its hooks refer to still exist. The
    // sink captures the fixture, so it must not outlive it.
    tray_.reset();
    log::set_sink({});
    log::set_filter({});
  }

  TrayHooks hooks() {
    return TrayHooks{quit_, [this] { ++wakes_; }, [this] { ++watchdogs_; }};
  }

  // Needs a watcher on the bus, as create_tray fails without one. A failed assertion leaves only
  // this method, and tray_ then stays empty.
  void create() {
    auto tray = create_tray(english_tray_language(), hooks());
    ASSERT_TRUE(tray) << tray.error();
    tray_.emplace(std::move(*tray));
  }

  // Valid only after create() succeeded, since it reads through tray_.
  const std::string& name() const { return tray_->icon->bus_name(); }

  // Asks from the root (0), for all levels (-1) and for all properties (the empty list).
  ShownLayout layout() {
    return parse_layout(call(name(), TrayService::kMenuPath, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"}));
  }

  // Replaces the menu as the frame logic does and waits until hosts see it.
  void show(const std::vector<TrayAppEntry>& entries, std::uint64_t count) {
    // Read before the change, as the loop below waits for the number to differ. The new menu must
    // look different from the old one: an equal one keeps the revision, and the wait would fail
    // after 10 s.
    const unsigned before = layout().revision;
    auto menu = build_tray_menu(build_tray_menu_model(entries, count, english_tray_language()), *tray_->items);
    ASSERT_TRUE(menu) << menu.error();
    tray_->icon->set_menu(std::move(*menu));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (layout().revision == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the menu did not change";
      std::this_thread::sleep_for(10ms);
    }
  }

  // Takes the label as exported, with underscores doubled, and gives the first match. Without a
  // match the test is marked as failed but goes on with -1.
  int id_of(const ShownLayout& shown, const std::string& label) {
    for (const auto& e : shown.entries)
      if (e.label == label) return e.id;
    ADD_FAILURE() << "no entry " << label;
    return -1;
  }

  // Sends what a host sends for a click: the entry's id, the event name, an unused value and a
  // time stamp of 0.
  void click(int id) {
    call(name(), TrayService::kMenuPath, "com.canonical.dbusmenu.Event",
         {std::to_string(id), "clicked", "<0>", "0"});
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(mutex_);
    return logged_;
  }

  // Declared first, so the bus is up before the other members exist and goes down after the tray
  // has been destroyed.
  qo::testing::SessionBus bus_;
  // Shared with the tray through the hooks. It stays 0 until "Exit completely" is clicked, which
  // sets it to 1.
  std::shared_ptr<std::atomic<std::uint8_t>> quit_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::atomic<int> wakes_{0};
  std::atomic<int> watchdogs_{0};
  std::optional<TrayHandle> tray_;
  // Guards logged_, which the sink fills and logged() copies.
  std::mutex mutex_;
  std::vector<std::string> logged_;
};

// Turns a well-known name into the unique name of its connection: "(':1.5',)" gives ":1.5". A
// registration's sender is compared with this. Other text is returned whole, so that it appears in
// the failure message.
std::string owner_of(const std::string& bus_name) {
  std::string out = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", {bus_name});
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(\('([^']+)',\))"))) return m[1];
  return out;
}

// Compares the whole printed answer with its line end. A gdbus call that fails therefore reads as
// "no owner".
bool name_has_owner(const std::string& bus_name) {
  return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", {bus_name}) ==
         "(true,)\n";
}

TEST_F(TrayServiceThreads, RegistersAndShowsTheFirstMenuToAHost) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  // Read without waiting, so this also checks that the item has registered by the time create()
  // returns.
  auto registrations = watcher.registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].service, name());
  EXPECT_TRUE(name().starts_with("org.kde.StatusNotifierItem-")) << name();
  EXPECT_EQ(registrations[0].sender, owner_of(name()));

  const auto shown = layout();
  // The root and the five rows compared below.
  ASSERT_EQ(shown.entries.size(), 6u);
  EXPECT_TRUE(shown.entries[0].submenu);  // the root
  std::vector<std::string> rows;
  for (std::size_t i = 1; i < shown.entries.size(); ++i) {
    const auto& e = shown.entries[i];
    // In "Update all (0) (off)" the "(0)" belongs to the label, while " (off)" is added here for a
    // disabled entry.
    rows.push_back(e.separator ? "---" : e.label + (e.enabled ? "" : " (off)"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Check for updates", "Update all (0) (off)", "---", "Show Qorvel Launcher",
                                            "Exit completely"}));

  const std::string all = call(name(), TrayService::kItemPath, "org.freedesktop.DBus.Properties.GetAll",
                               {"org.kde.StatusNotifierItem"});
  for (const char* expected : {"'Id': <'qolauncher'>", "'Title': <'Qorvel Launcher'>", "'ItemIsMenu': <false>",
                               "'Menu': <objectpath '/MenuBar'>", "'Status': <'Active'>",
                               "'Category': <'ApplicationStatus'>"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << " in " << all;
  }
  EXPECT_NE(all.find("'Qorvel Launcher', '')>"), std::string::npos) << all;  // the tool tip's title
  EXPECT_NE(call(name(), TrayService::kMenuPath, "org.freedesktop.DBus.Properties.Get",
                 {"com.canonical.dbusmenu", "Version"})
                .find("<uint32 3>"),
            std::string::npos);
}

// A watcher that reads the item before it answers must find it served.
TEST_F(TrayServiceThreads, AWatcherThatReadsTheItemFirstDoesNotStallTheStart) {
  std::mutex read_mutex;
  std::vector<std::string> read_ids;
  qo::testing::FakeTrayWatcher watcher([&](const qo::testing::FakeTrayWatcher::Registration& registration) {
    // The callback calls the item back while the item's own registration call is still waiting for
    // its answer. An item that served no calls during that wait would leave both sides stuck until
    // a time limit ends it.
    auto connection = sdbus::createSessionBusConnection();
    // Longer than the item's own limit: a stalled item shows as its failure.
    connection->setMethodCallTimeout(10s);
    auto item = sdbus::createProxy(*connection, registration.service, std::string(TrayService::kItemPath));
    const std::string id = item->getProperty("Id").onInterface("org.kde.StatusNotifierItem");
    std::lock_guard lock(read_mutex);
    read_ids.push_back(id);
  });
  const auto started = std::chrono::steady_clock::now();
  create();
  const auto took = std::chrono::steady_clock::now() - started;
  // Well under the 10 s that the callback allows its read, so a start that waited for that read to
  // time out fails here.
  EXPECT_LT(took, 4s) << "the start waited for the watcher's call to time out";
  {
    std::lock_guard lock(read_mutex);
    EXPECT_EQ(read_ids, std::vector<std::string>{"qolauncher"});
  }
  ASSERT_EQ(watcher.registrations().size(), 1u);
  EXPECT_EQ(watcher.registrations()[0].service, name());
}

TEST_F(TrayServiceThreads, IconPixmapIsTheDecodedPictureAsArgb) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  const std::string out = call(name(), TrayService::kItemPath, "org.freedesktop.DBus.Properties.Get",
                               {"org.kde.StatusNotifierItem", "IconPixmap"});
  // std::regex recurses per character: too deep for 16 KiB of bytes.
  const auto head = out.find("[(");
  const auto list = out.find("[byte ");
  ASSERT_NE(head, std::string::npos) << out.substr(0, 200);
  ASSERT_NE(list, std::string::npos) << out.substr(0, 200);
  // The text between the two marks is the width and height, ahead of the byte list.
  EXPECT_EQ(out.substr(head, list - head), "[(64, 64, ");
  std::vector<std::uint8_t> bytes;
  // Starts after the six characters of "[byte " and steps six more for each byte, as "0x1f, " is
  // six long; its two digits "1f" give 31. After the last byte the text no longer begins with
  // "0x", which ends the loop.
  for (std::size_t at = list + 6; at + 4 <= out.size() && out.compare(at, 2, "0x") == 0; at += 6)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(out.substr(at + 2, 2), nullptr, 16)));
  auto image = decode_tray_icon(tray_icon_png());
  ASSERT_TRUE(image);
  // Equal sizes keep the comparison below within both buffers.
  ASSERT_EQ(bytes.size(), image->rgba.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto* rgba = &image->rgba[i];
    // The item sends alpha first, the decoded picture has it last: a pixel 10 20 30 ff must arrive
    // as ff 10 20 30. Mismatches are counted, so a wrong order gives one failure and not
    // thousands.
    if (bytes[i] != rgba[3] || bytes[i + 1] != rgba[0] || bytes[i + 2] != rgba[1] || bytes[i + 3] != rgba[2])
      ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(TrayServiceThreads, HostClicksBecomeCommands) {
  using C = TrayCommand::Kind;
  qo::testing::FakeTrayWatcher watcher;
  create();
  const TrayAppEntry notes{"qonotes", "Q_Notes", "1.2.0", std::string("1.3.0"), false, false};
  show({notes}, 1);
  const auto shown = layout();
  // dbusmenu would read a lone "_" as an access key.
  EXPECT_NE(id_of(shown, "Q__Notes 1.2.0"), -1);

  // Each label is looked up in the menu shown above. With a single app in it, "Open" and the other
  // app entries each lead to one id.
  const std::vector<std::pair<std::string, TrayCommand>> cases = {
      {"Open", {C::OpenApp, "qonotes"}},
      {"Update to 1.3.0", {C::UpdateApp, "qonotes"}},
      {"Remove\u2026", {C::RemoveApp, "qonotes"}},
      {"Check for updates", {C::CheckForUpdates, ""}},
      {"Update all (1)", {C::UpdateAll, ""}},
      {"Show Qorvel Launcher", {C::ShowWindow, ""}},
  };
  int wakes = 0;
  for (const auto& [label, command] : cases) {
    click(id_of(shown, label));
    // The host's call returns after the handler ran.
    auto got = tray_->commands.try_receive();
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(*got, command) << label;
    // The local count goes up by one per click, so a command that woke the window twice, or not at
    // all, fails at its own label.
    EXPECT_EQ(wakes_, ++wakes) << label;
  }
  // The six commands so far must leave the quit flag and the watchdog alone.
  EXPECT_EQ(*quit_, 0);
  EXPECT_EQ(watchdogs_, 0);

  click(id_of(shown, "Exit completely"));
  auto got = tray_->commands.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, C::ExitCompletely);
  // Exit does more than queue its command: it also sets the quit flag and starts the watchdog
  // once.
  EXPECT_EQ(*quit_, 1);
  EXPECT_EQ(watchdogs_, 1);
  EXPECT_EQ(wakes_, ++wakes);
  const auto lines = logged();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO QorvelLauncher::tray tray: Exit completely"), 1);

  // Activate is the primary click; the secondary one and scrolling are not commands.
  call(name(), TrayService::kItemPath, "org.kde.StatusNotifierItem.SecondaryActivate", {"3", "4"});
  call(name(), TrayService::kItemPath, "org.kde.StatusNotifierItem.Scroll", {"1", "vertical"});
  EXPECT_FALSE(tray_->commands.try_receive());
  // Compared without counting up: these two calls must wake nothing either.
  EXPECT_EQ(wakes_, wakes);
  call(name(), TrayService::kItemPath, "org.kde.StatusNotifierItem.Activate", {"10", "20"});
  got = tray_->commands.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, C::ToggleWindow);
  EXPECT_EQ(wakes_, ++wakes);
  EXPECT_FALSE(tray_->commands.try_receive());
}

TEST_F(TrayServiceThreads, AnEntryOfAReplacedMenuGivesNothing) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  const auto old_layout = layout();
  show({TrayAppEntry{"qonotes", "Qorvel Notes", "1.2.0", std::nullopt, false, false}}, 0);
  const auto new_layout = layout();
  const int old_show = id_of(old_layout, "Show Qorvel Launcher");
  // The same label gets a new id in the replaced menu. If the ids were reused, a late click from a
  // host still showing the old menu would run an entry of the new one.
  EXPECT_NE(old_show, id_of(new_layout, "Show Qorvel Launcher"));

  // Clicks every old id, the root and the separator included.
  for (const auto& e : old_layout.entries) click(e.id);
  EXPECT_FALSE(tray_->commands.try_receive());
  EXPECT_EQ(wakes_, 0);
  // The new one works.
  click(id_of(new_layout, "Show Qorvel Launcher"));
  auto got = tray_->commands.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, TrayCommand::Kind::ShowWindow);
}

// Counts what the item and its menu emit, from a connection of its own.
class SignalMonitor {
 public:
  // Sees only signals sent after it was made, so it has to be built before the change under test.
  // All handlers are registered before the event loop starts.
  explicit SignalMonitor(const std::string& service) {
    connection_ = sdbus::createSessionBusConnection();
    menu_ = sdbus::createProxy(*connection_, service, std::string(TrayService::kMenuPath));
    menu_->uponSignal("LayoutUpdated").onInterface("com.canonical.dbusmenu").call([this](std::uint32_t revision, std::int32_t) {
      std::lock_guard lock(mutex_);
      revisions_.push_back(revision);
      changed_.notify_all();
    });
    menu_->finishRegistration();
    item_ = sdbus::createProxy(*connection_, service, std::string(TrayService::kItemPath));
    item_->uponSignal("NewToolTip").onInterface("org.kde.StatusNotifierItem").call([this] {
      std::lock_guard lock(mutex_);
      ++tool_tips_;
      changed_.notify_all();
    });
    item_->finishRegistration();
    menu_properties_ = sdbus::createProxy(*connection_, service, std::string(TrayService::kMenuPath));
    menu_properties_->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([this](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                     const std::vector<std::string>&) {
          const auto direction = changed.find("TextDirection");
          // The signal is shared by all properties of the object, so other interfaces and changes
          // without a direction are passed over.
          if (interface != "com.canonical.dbusmenu" || direction == changed.end()) return;
          std::lock_guard lock(mutex_);
          directions_.push_back(direction->second.get<std::string>());
          changed_.notify_all();
        });
    menu_properties_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~SignalMonitor() {
    // The loop stops first, so no handler runs while the proxies go. The proxies are dropped
    // before the connection they were made on.
    connection_->leaveEventLoop();
    menu_properties_.reset();
    item_.reset();
    menu_.reset();
  }

  // Returns what has arrived, even if that is too little after 10 s, so the caller must compare
  // the result. If enough is there already it returns at once and waits for no further signal. The
  // two methods below work the same way.
  std::vector<std::uint32_t> wait_for_revisions(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return revisions_.size() >= count; });
    return revisions_;
  }
  std::vector<std::string> wait_for_directions(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return directions_.size() >= count; });
    return directions_;
  }
  int wait_for_tool_tips(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return tool_tips_ >= count; });
    return tool_tips_;
  }

 private:
  // Guards the two lists and the count, which the event loop's thread fills while the test reads
  // them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> revisions_;
  int tool_tips_ = 0;
  std::vector<std::string> directions_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> menu_;
  std::unique_ptr<sdbus::IProxy> item_;
  std::unique_ptr<sdbus::IProxy> menu_properties_;
};

TEST_F(TrayServiceThreads, OnlyARealChangeTellsHostsOfANewLayout) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  SignalMonitor monitor(name());
  // Keeps the ids and the revision from before the rebuild, to click an old id and to compare the
  // revision later.
  const auto before = layout();
  const std::vector<TrayAppEntry> none;

  // Rebuilt with new ids but the same look: no LayoutUpdated, and the entry
  // a host shows still leads to its command through the new ids.
  auto same = build_tray_menu(build_tray_menu_model(none, 0, english_tray_language()), *tray_->items);
  ASSERT_TRUE(same);
  tray_->icon->set_menu(std::move(*same));
  // Changes apply in order, so once the next one is seen this one was handled.
  tray_->icon->set_tool_tip("mark");
  ASSERT_EQ(monitor.wait_for_tool_tips(1), 1);
  click(id_of(before, "Show Qorvel Launcher"));
  auto got = tray_->commands.try_receive();
  ASSERT_TRUE(got) << "a shown entry stopped working after an equal rebuild";
  EXPECT_EQ(got->kind, TrayCommand::Kind::ShowWindow);

  show(none, 1);  // "Update all (1)", enabled
  // Exactly one step up: had the equal rebuild counted as a change, the list would hold two
  // revisions.
  EXPECT_EQ(monitor.wait_for_revisions(1), std::vector<std::uint32_t>{before.revision + 1});
  const auto after = layout();
  EXPECT_EQ(after.revision, before.revision + 1);
  bool enabled_update_all = false;
  for (const auto& e : after.entries) enabled_update_all |= e.label == "Update all (1)" && e.enabled;
  EXPECT_TRUE(enabled_update_all);
  // Nothing more came meanwhile.
  tray_->icon->set_tool_tip("mark 2");
  // The second mark is sent after the menu change, so a further layout signal caused by that
  // change would have arrived before it.
  ASSERT_EQ(monitor.wait_for_tool_tips(2), 2);
  EXPECT_EQ(monitor.wait_for_revisions(1).size(), 1u);
}

TEST_F(TrayServiceThreads, AToolTipChangeReachesHostsOnce) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  SignalMonitor monitor(name());
  auto tool_tip = [&] {
    return call(name(), TrayService::kItemPath, "org.freedesktop.DBus.Properties.Get",
                {"org.kde.StatusNotifierItem", "ToolTip"});
  };
  // The closure asks the bus anew each time, so it shows what a host would read at that moment.
  EXPECT_NE(tool_tip().find("'Qorvel Launcher', ''"), std::string::npos) << tool_tip();

  const std::string text = "Qorvel Launcher \u00b7 1 update available";
  tray_->icon->set_tool_tip(text);
  ASSERT_EQ(monitor.wait_for_tool_tips(1), 1);
  EXPECT_NE(tool_tip().find("'" + text + "', ''"), std::string::npos) << tool_tip();

  // The same text again is no change; the next one is.
  tray_->icon->set_tool_tip(text);
  tray_->icon->set_tool_tip("Qorvel Launcher");
  EXPECT_EQ(monitor.wait_for_tool_tips(2), 2);
  EXPECT_NE(tool_tip().find("'Qorvel Launcher', ''"), std::string::npos) << tool_tip();
  // The second wait returns at once because two signals are already there. The pause gives a third
  // one, from the repeated text, time to arrive and be counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(monitor.wait_for_tool_tips(2), 2);
  // The title stays the display name.
  EXPECT_NE(call(name(), TrayService::kItemPath, "org.freedesktop.DBus.Properties.Get",
                 {"org.kde.StatusNotifierItem", "Title"})
                .find("'Qorvel Launcher'"),
            std::string::npos);
}

// Gives the printed answer unchanged, such as "(<'rtl'>,)" and a line end, so callers compare the
// full text.
std::string text_direction(const std::string& service) {
  return call(service, TrayService::kMenuPath, "org.freedesktop.DBus.Properties.Get",
              {"com.canonical.dbusmenu", "TextDirection"});
}

TEST_F(TrayServiceThreads, TheMenuReadsRightToLeftOnlyInArabic) {
  qo::testing::FakeTrayWatcher watcher;
  struct Case {
    const char* code;
    const char* direction;
  };
  for (const Case& c : {Case{"en", "ltr"}, Case{"ar", "rtl"}, Case{"ja", "ltr"}, Case{"de", "ltr"}}) {
    TrayLanguage language = english_tray_language();
    language.code = c.code;
    // Each language gets a tray of its own that ends with its round, so tray_ stays empty and the
    // bus name comes from the local one.
    auto tray = create_tray(language, hooks());
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_EQ(text_direction(tray->icon->bus_name()), fmt::format("(<'{}'>,)\n", c.direction)) << c.code;
  }
}

TEST_F(TrayServiceThreads, ADirectionChangeReachesHostsOnce) {
  qo::testing::FakeTrayWatcher watcher;
  create();
  SignalMonitor monitor(name());
  tray_->icon->set_text_direction(true);
  ASSERT_EQ(monitor.wait_for_directions(1), std::vector<std::string>{"rtl"});
  EXPECT_EQ(text_direction(name()), "(<'rtl'>,)\n");
  // The same direction again is no change; the next one is.
  tray_->icon->set_text_direction(true);
  tray_->icon->set_text_direction(false);
  // Had the repeated "rtl" been sent, it would stand in second place here.
  EXPECT_EQ(monitor.wait_for_directions(2), (std::vector<std::string>{"rtl", "ltr"}));
  EXPECT_EQ(text_direction(name()), "(<'ltr'>,)\n");
  // Leaves time for a late extra signal, which the wait below would not wait for with two already
  // there.
  std::this_thread::sleep_for(testing::kQuietPeriod);
  EXPECT_EQ(monitor.wait_for_directions(2).size(), 2u);
}

// A panel that restarts brings a new watcher, which must learn of the item.
TEST_F(TrayServiceThreads, AWatcherThatComesBackGetsTheItemRegisteredAgain) {
  // Optional, so that the watcher can be taken off the bus and started again within the test.
  std::optional<qo::testing::FakeTrayWatcher> watcher;
  watcher.emplace();
  create();
  // The second round shows that the item still listens for a new watcher after it has registered
  // again once.
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    watcher.reset();
    // The old watcher's name has to be off the bus first, so that the next one can take it and the
    // item sees a real change of owner.
    ASSERT_TRUE(testing::eventually([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }));
    watcher.emplace();
    ASSERT_TRUE(watcher->wait_for_registrations(1, 10s)) << "the new watcher never heard of the item";
    // The wait above ends with the first registration. The pause lets a second one show up, which
    // the size check then catches.
    std::this_thread::sleep_for(testing::kQuietPeriod);
    const auto registrations = watcher->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].service, name());
    EXPECT_EQ(registrations[0].sender, owner_of(name()));
  }
  EXPECT_EQ(layout().entries.size(), 6u) << "the item still serves its menu";
}

TEST_F(TrayServiceThreads, WithoutAWatcherTheTrayFailsWithTheServiceText) {
  // Kept in a local variable and not made through create(), which would report the expected
  // failure as an error.
  auto tray = create_tray(english_tray_language(), hooks());
  ASSERT_FALSE(tray);
  EXPECT_NE(tray.error().find("org.kde.StatusNotifierWatcher"), std::string::npos) << tray.error();
  EXPECT_NE(tray.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << tray.error();
  // The whole log is compared, so the failure is reported once and with the same text that the
  // caller gets.
  EXPECT_EQ(logged(), std::vector<std::string>{"WARN QorvelLauncher no tray icon: " + tray.error()});
  // The item's name went with the failed attempt.
  const std::string names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  EXPECT_EQ(names.find("org.kde.StatusNotifierItem-"), std::string::npos) << names;
}

TEST_F(TrayServiceThreads, IconPixelsThatDoNotMatchTheSizeAreRefused) {
  qo::testing::FakeTrayWatcher watcher;
  TrayServiceOptions options;
  options.id = "qolauncher";
  // 64 x 64 pixels of four bytes need 16384 bytes; this is one short, at 16383.
  options.icon = TrayIconImage{64, 64, std::vector<std::uint8_t>(64 * 64 * 4 - 1)};
  auto service = TrayService::create(std::move(options));
  ASSERT_FALSE(service);
  EXPECT_TRUE(service.error().starts_with("icon pixels do not match 64 x 64")) << service.error();
  // A watcher is running, so an empty list means the options were refused before the item
  // registered.
  EXPECT_TRUE(watcher.registrations().empty());
}

}  // namespace
}  // namespace qo::launcher

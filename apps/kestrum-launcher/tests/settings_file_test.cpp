/*
 * Checks how launcher settings are turned into text, read back and kept on disk. A record is
 * rendered as one compact text, which is stored under the key "settings" in a file that is itself
 * a map of texts to texts; loading undoes both layers. The tests compare exact texts, whole
 * records, and what gets logged when something is damaged or cannot be written. LogLines and
 * PlainLauncher change state of the whole process while they live, so they must be created before
 * the calls they are meant to affect.
 */
#include "apps/kestrum-launcher/settings_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "native/install/system_root.h"
#include "testing/private_network.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::ui {
// Failures show the record's own text.
void PrintTo(const Settings& s, std::ostream* os) {
  // Rendering can fail, for example on text that is not UTF-8, so the error is printed in that
  // case. The function sits in the namespace of Settings because GoogleTest finds PrintTo through
  // its argument's namespace.
  const auto text = launcher::render_settings(s);
  *os << (text ? *text : "unrenderable: " + text.error());
}
}  // namespace qo::ui

namespace qo::launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using feed::RepositoryConfig;
using ui::Settings;

struct Line {
  std::string target;
  log::Level level;
  std::string message;
};

// Every record logged while it lives, whatever its level.
class LogLines {
 public:
  LogLines() {
    // Lets Debug records through as well; the tests that expect silence depend on seeing them.
    log::set_filter([](std::string_view, log::Level) { return true; });
    log::set_sink([this](const log::Record& r) {
      // Records may come from other threads, so adding a line and copying the list take the same
      // lock.
      std::lock_guard lock(mutex_);
      // Target and message are copied into strings of their own, so a line can be read after the
      // logging call has returned.
      lines_.push_back({std::string(r.target), r.level, std::string(r.message)});
    });
  }
  ~LogLines() {
    // The sink holds a pointer to this object, so it is removed before the list and the lock are
    // destroyed. Clearing it also means that two of these must not overlap: the first to go would
    // silence the other.
    log::set_sink({});
    log::set_filter({});
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<Line> at_least(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const auto& l : lines_) {
      // More severe levels have smaller values, so asking for Warn gives warnings and errors but
      // no debug lines.
      if (l.level <= level) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The defaults of a launcher outside any sandbox and without APPIMAGE: the
// test owns the root under which "/.flatpak-info" is looked up.
class PlainLauncher {
 public:
  // set_system_root returns the previous root, which is kept so that the destructor can put it
  // back. The temporary folder is declared first because this initialiser already needs its path.
  PlainLauncher() : old_root_(native::install::set_system_root(root_.path())) {
    env_.unset("FLATPAK_ID").unset("APPIMAGE");
  }
  // Runs before the members are destroyed, so the root no longer refers to the temporary folder
  // when that goes away.
  ~PlainLauncher() { native::install::set_system_root(old_root_); }

 private:
  testing::TempDir root_;
  fs::path old_root_;
  testing::ScopedEnv env_;
};

Settings defaults_without_repositories() {
  Settings s = ui::default_settings();
  // Without the official repository, the expected file can be written out in full without its
  // public key.
  s.qorvel.repositories.clear();
  return s;
}

// A record with every field away from its default, and texts that need escapes.
Settings full_record() {
  Settings s = ui::default_settings();
  auto& q = s.qorvel;
  q.automatic_checks = ui::AutoCheck::Weekly;
  q.check_on_start = false;
  // The largest value an unsigned 16-bit field can hold.
  q.check_hours = 65535;
  q.auto_update_apps = {{"qonotes", true}, {"qomail", false}};
  q.keep_installers = true;
  q.reduce_motion = true;
  RepositoryConfig mine;
  mine.id = "mine";
  mine.name = {"Mine \"quoted\"", "مستودعي مَ"};
  mine.url = "https://example.test/repo.json";
  mine.public_key = "AAAA+/==";
  mine.enabled = false;
  mine.core = false;
  mine.product_count = 18446744073709551615u;
  // The smallest 64-bit value, written as a subtraction because its digits without the sign do not
  // fit a signed literal.
  mine.last_refresh = -9223372036854775807 - 1;
  mine.status = feed::RepositoryStatus::SignatureInvalid;
  mine.conflicts = {"qonotes (qorvel)", "qonotes (qorvel)"};
  // Added after the default entry, so the round trip covers a list with more than one repository.
  q.repositories.push_back(mine);
  q.navigation_visible = false;
  q.navigation_width = 0;
  // The length is given because the text contains a NUL, at which a plain C string would end: 15
  // characters, counting the last quote after it.
  q.selected_navigation = std::string("tab\there\r\n\\ '\0'", 15);
  // The zero-width joiner in the second entry has to be escaped, while the Chinese letters in the
  // third are written as they are.
  q.seen_apps = {"qorvel:qonotes", "mine:\u200d", "qorvel:中文"};
  q.seen_initialized = true;
  q.tray_notice_shown = true;
  s.view = ui::ViewMode::Table;
  s.filter = ui::Filter::NotInstalled;
  s.sort = ui::SortKey::Released;
  s.sort_descending = true;
  s.theme = ui::ThemeChoice::Light;
  s.language = "ar";
  s.close_to_tray = false;
  s.show_on_current_desktop = false;
  s.check_every = ui::CheckEvery::Never;
  s.auto_update = true;
  s.notify = false;
  s.prereleases = true;
  // One kind stands in the list twice, so a reader that sorted it or dropped repeats would fail
  // the round trip.
  s.preferred_kinds = {core::PackageKind::TarGz, core::PackageKind::Msi, core::PackageKind::TarGz};
  s.dismissed_notices = {"b", "a"};
  s.notified = {{"qonotes", "1.2.3-beta.1"}};
  s.last_check = 9223372036854775807;
  s.hidden = {"qomail"};
  return s;
}

// Written out so that the test does not lean on the writer it checks.
constexpr std::string_view kExampleFile =
    "{\n"
    "    \"settings\": \"(qorvel:(automatic_checks:EveryHours,check_on_start:true,check_hours:6,"
    "auto_update_apps:{},keep_installers:false,reduce_motion:false,repositories:[],navigation_visible:true,"
    "navigation_width:230,selected_navigation:\\\"all\\\",seen_apps:[],seen_initialized:false,"
    "tray_notice_shown:false),view:Grid,filter:All,sort:Suite,sort_descending:false,theme:System,"
    "language:\\\"auto\\\",close_to_tray:true,show_on_current_desktop:true,check_every:Hour,auto_update:false,"
    "notify:true,prereleases:false,preferred_kinds:[],dismissed_notices:[],notified:{},last_check:None,"
    "hidden:[])\",\n"
    "}";

TEST(SettingsFile, WritesTheDefaultRecordExactlyAsTheExampleFile) {
  PlainLauncher plain;
  testing::TempDir dir;
  // The folder above the file does not exist yet, so the save has to create it.
  const auto path = dir.path() / "com.qorvel.qolauncher" / "app.settings";
  save_settings_file(path, defaults_without_repositories());
  EXPECT_EQ(read_file(path), kExampleFile);

  // The official entry, as the default list holds it.
  const auto compact = render_settings(ui::default_settings()).value();
  // The entry is checked in two pieces, before and after the public key, so the key's text is not
  // repeated here.
  EXPECT_NE(compact.find("repositories:[(id:\"qorvel\",name:(en:\"Qorvel repository\",ar:\"مستودع Qorvel\"),"
                         "url:\"https://download.qorvel.com/repo/qorvel.json\",public_key:\""),
            std::string::npos)
      << compact;
  EXPECT_NE(compact.find("\",enabled:true,core:true,product_count:0,last_refresh:None,status:Offline,conflicts:[])],"),
            std::string::npos)
      << compact;
}

TEST(SettingsFile, MapIsWrittenOneEntryALineWithNoLineFeedAtTheEnd) {
  EXPECT_EQ(render_settings_map({}).value(), "{}");
  // Entries come out in key order, although "b" is given first, and each ends with a comma, the
  // last one included.
  EXPECT_EQ(render_settings_map({{"b", "2"}, {"a", "x\"y"}}).value(),
            "{\n    \"a\": \"x\\\"y\",\n    \"b\": \"2\",\n}");
}

TEST(SettingsFile, ReadsWhatItWritesForAFullRecord) {
  PlainLauncher plain;
  const Settings s = full_record();
  // Guards the test itself: if the record equalled the defaults, a reader that ignored its input
  // could pass.
  ASSERT_NE(s, ui::default_settings());
  const auto compact = render_settings(s);
  ASSERT_TRUE(compact.has_value()) << compact.error();
  const auto back = parse_settings(*compact);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);

  // Through the file's map as well, where the record text is escaped again.
  const auto file = render_settings_map({{"settings", *compact}, {"shell", "(a:1)"}}).value();
  const auto map = parse_settings_map(file);
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(read_stored_settings(*map), s);
  // An entry under another key is plain text to the map, even when it looks like a record.
  EXPECT_EQ(map->at("shell"), "(a:1)");
}

TEST(SettingsFile, EscapesWhatIsNotPrintableAndKeepsLettersOfAnyScript) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c\nd\u200De", R"("a\"b\\c\nd\u{200d}e")"},
      {std::string("\0\t\r'", 4), R"("\0\t\r\'")"},
      {"مستودع", "\"مستودع\""},
      {"مَ", "\"م\\u{64e}\""},           // an Arabic vowel sign: Grapheme_Extend
      {"e\u0301", "\"e\\u{301}\""},       // a combining accent
      {"中文 ✓ 😀", "\"中文 ✓ 😀\""},     // CJK, symbols, and the plain space
      {"\u0085\u2028\u2029", R"("\u{85}\u{2028}\u{2029}")"},  // Cc, Zl, Zp
      {"\u00a0\u3000", R"("\u{a0}\u{3000}")"},                 // Zs other than the space
      {"\ue000\U000F0000", R"("\u{e000}\u{f0000}")"},          // Co
      {"\u0378\U000E0080", R"("\u{378}\u{e0080}")"},           // Cn
      {"\u00ad\ufeff\x7f", R"("\u{ad}\u{feff}\u{7f}")"},       // Cf, Cf, Cc
  };
  for (const auto& c : cases) {
    Settings s;
    s.language = c.text;
    const auto compact = render_settings(s).value();
    // The field name and both commas are part of the search, so the whole value has to match and
    // not just a piece of it.
    const std::string field = ",language:" + c.written + ",";
    EXPECT_NE(compact.find(field), std::string::npos) << c.written << " in " << compact;
    // Reading the text back shows that the escape stands for the same characters, not merely that
    // it has the expected form.
    EXPECT_EQ(parse_settings(compact).value().language, c.text) << c.written;
  }
}

TEST(SettingsFile, TheRecordTextIsEscapedAgainInsideTheFile) {
  PlainLauncher plain;
  testing::TempDir dir;
  const auto path = dir.path() / "app.settings";
  Settings s = ui::default_settings();
  s.language = "a\"b\\c\nd\u200De";
  // Changes the official repository, so the default list must not be empty here.
  s.qorvel.repositories[0].name.ar = "مستودع مَ";
  save_settings_file(path, s);
  const auto file = read_file(path);
  EXPECT_NE(file.find(R"(language:\"a\\\"b\\\\c\\nd\\u{200d}e\")"), std::string::npos) << file;
  // The letters stay as they are in the file too; the vowel sign's escape
  // has its backslash doubled.
  EXPECT_NE(file.find(R"(ar:\"مستودع م\\u{64e}\")"), std::string::npos) << file;
  EXPECT_EQ(load_settings_before_window(path), s);
}

// One case: a record text, and what the read record is (nothing when it must
// not read).
struct ReadCase {
  const char* name;
  std::string text;
  // Starting from the defaults states a rule as well: fields the text does not mention keep their
  // default values.
  std::function<void(Settings&)> expect;  // applied to the defaults; empty: no record
};

// For 2 this gives "[[]]". Inside a record, 127 lists make 128 levels together with the record's
// own parentheses, which is the deepest text accepted; 128 lists make 129 and are refused.
std::string nested_lists(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SettingsFile, ReaderTakesWhatTheNotationAllowsAndRefusesTheRest) {
  PlainLauncher plain;
  // An empty function means that the text must be refused. The next one is different: it changes
  // nothing, so the text must be read and give the defaults.
  const auto none = std::function<void(Settings&)>{};
  const auto same = [](Settings&) {};
  // The cases fix what stays compatible. Unknown keys are skipped with whatever well-formed value
  // they carry, even twice, but a known key given twice is refused. Type names may be left out,
  // yet a wrong one is an error. Numbers must fit their field and have its kind, so 6.0 hours is
  // refused. Inside a quoted text a raw NUL is kept, while after the record it counts as trailing
  // text.
  const ReadCase cases[] = {
      {"only view", "(view:Table)", [](Settings& s) { s.view = ui::ViewMode::Table; }},
      {"empty record", "()", same},
      {"unknown key with any value",
       R"((extra:[1,-2,3.5,1e-3,(a:1,b:"x"),Other(c:[],d:None),Some(()),{"k":None,7:[]}],view:Table,other:Name))",
       [](Settings& s) { s.view = ui::ViewMode::Table; }},
      {"unknown key twice", "(extra:1,extra:2)", same},
      {"view twice", "(view:Table,view:Grid)", none},
      {"unknown theme", "(theme:Blue)", none},
      {"variant case", "(theme:dark)", none},
      {"own type name", "Settings (view:Table)", [](Settings& s) { s.view = ui::ViewMode::Table; }},
      {"nested type names", "Settings(qorvel:QoSettings(repositories:[RepositoryConfig(id:\"x\",name:Localized(en:\"X\",ar:\"س\"))]))",
       [](Settings& s) {
         RepositoryConfig r;
         r.id = "x";
         r.name = {"X", "س"};
         // An entry that does not mention enabled reads as enabled, so the expected records set it
         // by hand.
         r.enabled = true;
         s.qorvel.repositories = {r};
       }},
      {"other type name", "Other(view:Table)", none},
      {"wrong record's name", "QoSettings(view:Table)", none},
      {"bare last_check", "(last_check:5)", none},
      {"last_check", "(last_check:Some( -5 ))", [](Settings& s) { s.last_check = -5; }},
      {"last_check at the limit", "(last_check:Some(-9223372036854775808))",
       [](Settings& s) { s.last_check = -9223372036854775807 - 1; }},
      {"last_check past the limit", "(last_check:Some(9223372036854775808))", none},
      {"check_hours 65535", "(qorvel:(check_hours:65535))", [](Settings& s) { s.qorvel.check_hours = 65535; }},
      {"check_hours 65536", "(qorvel:(check_hours:65536))", none},
      {"check_hours -1", "(qorvel:(check_hours:-1))", none},
      {"check_hours huge", "(qorvel:(check_hours:99999999999999999999999))", none},
      {"check_hours fraction", "(qorvel:(check_hours:6.0))", none},
      {"bool as a number", "(notify:1)", none},
      {"variant as a text", "(view:\"Table\")", none},
      {"old sort name", "(sort:InspiredBy)", [](Settings& s) { s.sort = ui::SortKey::Suite; }},
      {"Released", "(sort:Released)", [](Settings& s) { s.sort = ui::SortKey::Released; }},
      {"older check schedule stays as read", "(qorvel:(automatic_checks:Daily))",
       [](Settings& s) { s.qorvel.automatic_checks = ui::AutoCheck::Daily; }},
      {"comments", "/* a /* nested */ comment */ ( // to the end\n view : Table , /**/ filter:Updates // last\n)",
       [](Settings& s) {
         s.view = ui::ViewMode::Table;
         s.filter = ui::Filter::Updates;
       }},
      {"unterminated comment", "(view:Table) /* /* */", none},
      {"trailing commas", "(hidden:[\"b\",\"a\",\"b\",],notified:{\"x\":\"1\",\"x\":\"2\",},preferred_kinds:[Deb,AppImage,Deb,],)",
       [](Settings& s) {
         // The three containers treat repeats differently: hidden ids are merged and sorted, a
         // later notified version replaces the earlier one, and the preferred kinds keep their
         // order and their repeats.
         s.hidden = {"a", "b"};
         s.notified = {{"x", "2"}};
         s.preferred_kinds = {core::PackageKind::Deb, core::PackageKind::AppImage, core::PackageKind::Deb};
       }},
      {"a lone comma", "(hidden:[,])", none},
      {"unknown package kind", "(preferred_kinds:[deb])", none},
      {"\\x forming UTF-8", R"((language:"\xc3\xa9\x41"))", [](Settings& s) { s.language = "éA"; }},
      {"\\x cut sequence", R"((language:"\xc3"))", none},
      {"\\x cut by another escape", R"((language:"\xc3\u{a9}"))", none},
      {"\\x invalid byte", R"((language:"\xff"))", none},
      {"\\u forms", R"((language:"\u{1F600}\u{0}"))", [](Settings& s) { s.language = std::string("😀\0", 5); }},
      {"\\u surrogate", R"((language:"\u{d800}"))", none},
      {"\\u past the last code point", R"((language:"\u{110000}"))", none},
      {"\\u without digits", R"((language:"\u{}"))", none},
      {"\\u seven digits", R"((language:"\u{0000041}"))", none},
      {"unknown escape", R"((language:"\q"))", none},
      {"unterminated text", "(language:\"auto)", none},
      {"raw NUL inside a text", std::string("(language:\"a\0b\")", 16),
       [](Settings& s) { s.language = std::string("a\0b", 3); }},
      {"NUL after the value", std::string("(view:Table)\0", 13), none},
      {"text after the value", "(view:Table) (view:Grid)", none},
      {"repository with only an id", "(qorvel:(repositories:[(id:\"mine\")]))",
       [](Settings& s) {
         RepositoryConfig r;
         r.id = "mine";
         r.enabled = true;
         // The absent fields are spelled out: such an entry is not a core one, and its status is
         // Offline.
         r.core = false;
         r.status = feed::RepositoryStatus::Offline;
         s.qorvel.repositories = {r};
       }},
      {"empty repository list", "(qorvel:(repositories:[]))", [](Settings& s) { s.qorvel.repositories.clear(); }},
      {"qorvel without repositories", "(qorvel:(navigation_width:300))",
       [](Settings& s) { s.qorvel.navigation_width = 300; }},
      {"name without ar", "(qorvel:(repositories:[(id:\"x\",name:(en:\"X\"))]))", none},
      {"name with an unknown key", "(qorvel:(repositories:[(name:(en:\"X\",ar:\"Y\",fr:\"Z\"))]))",
       [](Settings& s) {
         RepositoryConfig r;
         r.name = {"X", "Y"};
         r.enabled = true;
         s.qorvel.repositories = {r};
       }},
      {"repository status", "(qorvel:(repositories:[(status:Disabled,last_refresh:Some(7),product_count:3)]))",
       [](Settings& s) {
         RepositoryConfig r;
         // Stays true although the status read is Disabled; the reader does not derive one field
         // from the other.
         r.enabled = true;
         r.status = feed::RepositoryStatus::Disabled;
         r.last_refresh = 7;
         r.product_count = 3;
         s.qorvel.repositories = {r};
       }},
      {"nesting of 128 levels", "(extra:" + nested_lists(127) + ")", same},
      {"nesting of 129 levels", "(extra:" + nested_lists(128) + ")", none},
      {"not a record", "[]", none},
      {"nothing", "", none},
      {"not UTF-8", "(language:\"\xff\")", none},
  };
  for (const auto& c : cases) {
    // Goes through the stored map, as loading from a file does. This path reports only whether
    // there is a record, not why one was refused.
    const auto read = read_stored_settings({{"settings", c.text}});
    if (!c.expect) {
      EXPECT_FALSE(read.has_value()) << c.name;
      continue;
    }
    Settings expected = ui::default_settings();
    c.expect(expected);
    // The text is parsed a second time only when this assertion fails, to show the reason that the
    // stored read leaves out.
    ASSERT_TRUE(read.has_value()) << c.name << ": " << parse_settings(c.text).error();
    EXPECT_EQ(*read, expected) << c.name;
  }
}

// The old sort name is accepted on reading but does not survive a save, so an older file takes the
// new name the next time it is written.
TEST(SettingsFile, OldSortNameIsWrittenBackAsSuite) {
  PlainLauncher plain;
  const auto read = parse_settings("(sort:InspiredBy)").value();
  const auto text = render_settings(read).value();
  EXPECT_NE(text.find(",sort:Suite,"), std::string::npos) << text;
  EXPECT_EQ(text.find("InspiredBy"), std::string::npos) << text;
}

TEST(SettingsFile, ReaderErrorsSayWhereTheFaultIs) {
  const auto read = parse_settings("(\n  view:Table,\n  view:Grid)");
  ASSERT_FALSE(read.has_value());
  // Lines and columns count from 1, and the position is where the repeated key starts: two spaces
  // come before it on the third line.
  EXPECT_EQ(read.error(), "field `view` given twice at line 3, column 3");
  // The position is the first digit: (qorvel:( takes nine columns and check_hours: twelve more, so
  // the number starts at 22.
  EXPECT_EQ(parse_settings("(qorvel:(check_hours:65536))").error(),
            "65536 does not fit an unsigned 16-bit integer at line 1, column 22");
}

TEST(SettingsFile, ReaderMemoryStaysWithinItsInputSize) {
  PlainLauncher plain;
  // Tiny records that would each become a large repository entry.
  std::string text = "(qorvel:(repositories:[";
  // Three bytes for each entry make about 3 MB of text, while an entry read from them would hold
  // strings, counters and a list.
  for (int i = 0; i < 1'000'000; ++i) text += "(),";
  text += "]))";
  const auto read = parse_settings(text);
  ASSERT_FALSE(read.has_value());
  // The refusal must be about memory; a complaint about syntax would mean that the limit was not
  // reached.
  EXPECT_NE(read.error().find("memory"), std::string::npos) << read.error();

  // A large but real set reads.
  text = "(qorvel:(seen_apps:[";
  for (int i = 0; i < 20'000; ++i) text += fmt::format("\"qorvel:product-{}\",", i);
  text += "]))";
  const auto big = parse_settings(text);
  ASSERT_TRUE(big.has_value()) << big.error();
  // Length alone is no reason to refuse, so the limit must leave room for a set like this one.
  EXPECT_EQ(big->qorvel.seen_apps.size(), 20'000u);
}

TEST(SettingsFile, MapReaderTakesTextsToTextsOnly) {
  struct Case {
    const char* name;
    std::string text;
    // Empty when the text must be refused; an empty map is a valid result of its own.
    std::optional<SettingsMap> map;
  };
  // The second case holds several rules at once: line and block comments are skipped, a comma may
  // follow the last entry, and of two values for one key the later one holds.
  const Case cases[] = {
      {"empty", " {} ", SettingsMap{}},
      {"later key holds", "// shell\n{\n  \"a\": \"1\", /* c */\n  \"a\": \"2\",\n  \"b\":\"\",\n}",
       SettingsMap{{"a", "2"}, {"b", ""}}},
      {"value not a text", "{\"a\":1}", std::nullopt},
      {"key not a text", "{a:\"1\"}", std::nullopt},
      {"text after it", "{\"a\":\"1\"} x", std::nullopt},
      {"a list", "[]", std::nullopt},
      {"nothing", "", std::nullopt},
      {"cut", "{\"a\":\"1\"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_settings_map(c.text);
    EXPECT_EQ(read.has_value(), c.map.has_value()) << c.name;
    // The check above does not stop the test, so both sides are tested before they are
    // dereferenced.
    if (read && c.map) {
      EXPECT_EQ(*read, *c.map) << c.name;
    }
  }
}

TEST(SettingsFile, StorageFolderFollowsTheDataHome) {
  testing::TempHome home;
  testing::ScopedEnv env;
  const auto base = home.path();
  struct Case {
    // An absent value removes the variable, which is not the same as setting it to an empty text.
    std::optional<std::string> xdg;
    fs::path data_home;
  };
  // Only an absolute XDG_DATA_HOME is used. A relative or empty one is treated as if it were
  // unset, and the folder falls back to .local/share in the home.
  const Case cases[] = {
      {"/elsewhere/data", "/elsewhere/data"},
      {"relative/data", base / ".local/share"},
      {"", base / ".local/share"},
      {std::nullopt, base / ".local/share"},
  };
  for (const auto& c : cases) {
    c.xdg ? env.set("XDG_DATA_HOME", *c.xdg) : env.unset("XDG_DATA_HOME");
    // White space is removed wherever it stands in the name, not just at the ends, so this text
    // and "com.qorvel.qolauncher" give the same folder.
    EXPECT_EQ(storage_folder(" com.qorvel\t.qo\nlauncher\f\r"), c.data_home / "com.qorvel.qolauncher")
        << c.xdg.value_or("unset");
    EXPECT_EQ(settings_file_path(), c.data_home / "com.qorvel.qolauncher" / "app.settings");
  }
}

TEST(SettingsFile, MapReaderIsQuietForMissingLinkedAndForeignFiles) {
  testing::TempDir dir;
  write_file(dir.path() / "real", "{\"settings\":\"(view:Table)\"}");
  // The link leads to a file that reads well, so an empty result can only come from its being a
  // link.
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  // The byte \xe9 followed by a backslash is not valid UTF-8; apart from that the text is a proper
  // map.
  write_file(dir.path() / "latin1", "{\"settings\":\"(language:\\\"\xe9\\\")\"}");
  fs::create_directory(dir.path() / "folder");
  for (const char* name : {"missing", "link", "latin1", "folder"}) {
    // Made anew for each name, so a line logged for one file is not counted against another.
    LogLines lines;
    EXPECT_TRUE(read_settings_map(dir.path() / name).empty()) << name;
    EXPECT_TRUE(lines.at_least(log::Level::Debug).empty()) << name;
  }
  // The counterpart to the cases above: the link's target does read, with its one entry.
  EXPECT_EQ(read_settings_map(dir.path() / "real").size(), 1u);
}

TEST(SettingsFile, MapReaderWarnsAboutDamagedAndOversizedFiles) {
  testing::TempDir dir;
  write_file(dir.path() / "damaged", "{\"settings\":\"(view:Table)\"} trailing");
  // Quotes, braces and key add eight bytes to the limit. The content is a proper map, so its size
  // is the only reason to refuse it.
  write_file(dir.path() / "big", "{\"a\":\"" + std::string(kSettingsFileLimit, 'x') + "\"}");
  write_file(dir.path() / "only-map", "{}");
  for (const char* name : {"damaged", "big"}) {
    LogLines lines;
    const auto path = dir.path() / name;
    EXPECT_TRUE(read_settings_map(path).empty()) << name;
    const auto logged = lines.at_least(log::Level::Warn);
    // Stops here if nothing was logged, because the next lines use the first entry.
    ASSERT_EQ(logged.size(), 1u) << name;
    EXPECT_EQ(logged[0].level, log::Level::Warn);
    EXPECT_EQ(logged[0].target, "QorvelLauncher::settings_file");
    // The warning begins with the path, so a reader of the log can tell which file is meant.
    EXPECT_TRUE(logged[0].message.starts_with(path.string() + ": ")) << logged[0].message;
  }
  LogLines lines;
  // A map without a "settings" entry is a normal state, so it gives no record and logs nothing.
  EXPECT_FALSE(load_settings_before_window(dir.path() / "only-map").has_value());
  EXPECT_TRUE(lines.at_least(log::Level::Debug).empty());
  // A damaged record text reads as none, with a debug line only.
  EXPECT_FALSE(read_stored_settings({{"settings", "(view:Table"}}).has_value());
  const auto logged = lines.at_least(log::Level::Debug);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Debug);
  EXPECT_EQ(logged[0].target, "QorvelLauncher");
}

TEST(SettingsFile, SavingKeepsTheShellsEntriesAndReplacesTheRecord) {
  PlainLauncher plain;
  testing::TempDir dir;
  const auto path = dir.path() / "app.settings";
  // The map is sound but the record inside it is cut off. Saving must not need a readable old
  // record, and must carry the other entry over.
  write_file(path, "{\n    \"settings\": \"(view:\",\n    \"shell memory\": \"[window]\\npos=1,2\\n\",\n}");
  Settings s = ui::default_settings();
  s.theme = ui::ThemeChoice::Dark;
  LogLines lines;
  save_settings_file(path, s);
  EXPECT_TRUE(lines.at_least(log::Level::Warn).empty());
  const auto map = read_settings_map(path);
  ASSERT_EQ(map.size(), 2u);
  // The other entry is compared in its decoded form, with real line feeds, so saving may write it
  // anew but must not change its meaning.
  EXPECT_EQ(map.at("shell memory"), "[window]\npos=1,2\n");
  EXPECT_EQ(map.at("settings"), render_settings(s).value());
  EXPECT_EQ(load_settings_before_window(path), s);
  // Only the file is left: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A link at the settings path reads as an empty map; the save then replaces
  // the link itself, never the file it points to.
  const auto target = dir.path() / "elsewhere";
  write_file(target, "{\"mine\":\"x\"}");
  const auto linked = dir.path() / "linked.settings";
  fs::create_symlink(target, linked);
  EXPECT_TRUE(read_settings_map(linked).empty());
  save_settings_file(linked, s);
  // Writing through the link would have changed this file, so its old content shows that the link
  // itself was replaced.
  EXPECT_EQ(read_file(target), "{\"mine\":\"x\"}");
  EXPECT_FALSE(fs::is_symlink(linked));
  // The new file holds only the record: the target's own entry was not read and so was not copied.
  EXPECT_EQ(read_settings_map(linked).size(), 1u);
}

TEST(SettingsFile, StoringARecordThatCannotBeRenderedChangesNothing) {
  PlainLauncher plain;
  testing::TempDir dir;
  const auto path = dir.path() / "app.settings";
  Settings good = ui::default_settings();
  // Gives the failing save a good file that it could damage.
  save_settings_file(path, good);
  const auto before = read_file(path);

  Settings bad = good;
  // A lone \xff is not UTF-8, so the record has no text form.
  bad.language = "\xff";
  SettingsMap map{{"settings", "old"}, {"shell", "x"}};
  LogLines lines;
  store_settings(map, bad);
  // The old record text stays in the map; a failed rendering does not remove or empty it.
  EXPECT_EQ(map, (SettingsMap{{"settings", "old"}, {"shell", "x"}}));
  save_settings_file(path, bad);
  EXPECT_EQ(read_file(path), before);

  const auto logged = lines.at_least(log::Level::Warn);
  // One line for each failed call: an error from storing into the map, then a warning from saving
  // the file.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, log::Level::Error);
  EXPECT_EQ(logged[0].target, "QorvelLauncher");
  EXPECT_EQ(logged[1].level, log::Level::Warn);
  EXPECT_EQ(logged[1].target, "QorvelLauncher");
  EXPECT_TRUE(logged[1].message.starts_with("couldn't save the settings: ")) << logged[1].message;

  // The map that refused the bad record takes a good one afterwards, and the other entry is still
  // there.
  store_settings(map, good);
  EXPECT_EQ(map.at("settings"), render_settings(good).value());
  EXPECT_EQ(map.at("shell"), "x");
}

TEST(SettingsFile, AFolderThatCannotBeCreatedIsNamedInTheWarning) {
  PlainLauncher plain;
  testing::TempDir dir;
  // A regular file stands where a folder is needed, so creating the one below it fails. Unlike
  // missing permissions, this also stops root.
  write_file(dir.path() / "plain-file", "");
  const auto folder = dir.path() / "plain-file" / "sub";
  LogLines lines;
  save_settings_file(folder / "app.settings", ui::default_settings());
  const auto logged = lines.at_least(log::Level::Warn);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "QorvelLauncher");
  // Names the folder that could not be created and not the settings file, since that is the step
  // that failed.
  EXPECT_EQ(logged[0].message, "couldn't save the settings: " + folder.string() + ": Not a directory");
}

// Runs `body` in a forked child whose view of `folder` is a read-only bind
// mount, in a mount namespace of its own; returns what `body` returned or a
// "skip: " text. Mode bits cannot stop root, a read-only mount can.
std::string with_read_only_folder(const fs::path& folder, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  // The mounts are made in a child, so the test process keeps its own view of the folder and can
  // inspect it afterwards.
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    // errno is read as the first thing after the failed step, before another call could change it.
    const auto errno_text = [](const char* step) { return fmt::format("{}: {}", step, std::strerror(errno)); };
    // Each step runs only if the one before it succeeded. A failed unshare gives a "skip: " text,
    // because the process may simply lack the right to make a namespace; a failed mount later on
    // gives a text without that prefix and so fails the test. The mounts are made private before
    // the bind, so that it does not spread outside the namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      text = "skip: " + errno_text("unshare");
    } else if (std::string failed = testing::make_mounts_private(); !failed.empty()) {
      text = failed;
    } else if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      text = errno_text("bind mount");
    } else if (std::string shared = testing::refuse_shared_mount(folder); !shared.empty()) {
      text = shared;
    } else if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      // A second call is needed because Linux ignores the read-only flag while it creates a bind
      // mount; the remount then applies it to this mount alone.
      text = errno_text("read-only remount");
    } else {
      text = body();
    }
    // A short write ends the child with status 3, so a cut text can be told from a whole one.
    // _exit skips destructors and exit handlers, which in this copy of the process would do
    // cleaning up that belongs to the parent.
    const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(out[1]);
  // The parent has closed its own writing end by now; otherwise the end of the text would not be
  // seen. Reading comes before waiting, so a child with more text than the pipe holds is not left
  // blocked.
  std::string text = testing::private_network_detail::read_to_end(out[0]);
  ::close(out[0]);
  return testing::private_network_detail::wait_for_child(pid, std::move(text));
}

TEST(SettingsFile, AReadOnlyFolderGivesOneWarningNamingTheTemporaryAndKeepsTheFile) {
  PlainLauncher plain;
  testing::TempDir dir;
  const auto folder = dir.path() / "com.qorvel.qolauncher";
  const auto path = folder / "app.settings";
  // Written while the folder is still writable, so that there is an earlier file to keep.
  save_settings_file(path, ui::default_settings());
  const auto before = read_file(path);
  ASSERT_FALSE(before.empty());

  Settings changed = ui::default_settings();
  changed.view = ui::ViewMode::Table;
  // The body runs in the child, where a failed expectation would not reach this process. It
  // therefore returns its log as text, and the checks are made here.
  const std::string seen = with_read_only_folder(folder, [&] {
    LogLines lines;
    save_settings_file(path, changed);
    std::string text;
    for (const auto& l : lines.at_least(log::Level::Warn)) {
      text += fmt::format("{}|{}|{}\n", log::level_name(l.level), l.target, l.message);
    }
    return text;
  });
  if (seen.starts_with("skip: ")) GTEST_SKIP() << seen;

  // The temporary file's name has a part that varies between these two pieces, so only the
  // beginning and the end of the line are compared.
  const std::string prefix = "WARN|QorvelLauncher|couldn't save the settings: " + (folder / ".app.settings.").string();
  const std::string suffix = ".tmp: Read-only file system\n";
  // The first line feed must also be the last character, which means that exactly one record was
  // logged.
  EXPECT_TRUE(seen.starts_with(prefix) && seen.ends_with(suffix) && seen.find('\n') == seen.size() - 1) << seen;
  EXPECT_EQ(read_file(path), before);
  // One entry is left in the folder, the settings file, so the failed save left no temporary
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qo::launcher

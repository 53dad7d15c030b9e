/*
 * Tests the switch that starts the launcher with the desktop session, by writing and removing an
 * autostart entry under a temporary config folder. The code under test gets its environment as a
 * lookup built from a map, so the variables of the test process stay untouched. Most tests compare
 * the entry's text or the error's text; one also runs systemd's own generator to see whether a
 * session would accept the entry.
 */
#include "native/install/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "native/install/desktop_entry.h"
#include "native/install/tests/entry_checks.h"
#include "testing/child_processes.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::read_file;
using qo::testing::write_file;

// The generator through which systemd sessions start the autostart entries.
constexpr const char* kAutostartGenerator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// The home and config folders are plain paths and are not created here, so the tests also cover
// the making of missing folders.
class Autostart : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path config() const { return dir_.path() / "config"; }
  fs::path entry() const { return config() / "autostart/ai.vendrel.qolauncher.desktop"; }
  // With `appimage` the lookup describes a launcher run from an AppImage; without it APPIMAGE is
  // unset and the entry has to name the running program.
  EnvLookup env(std::optional<std::string> appimage = std::nullopt) const {
    std::map<std::string, std::string> vars = {{"HOME", home().string()}, {"XDG_CONFIG_HOME", config().string()}};
    if (appimage) vars["APPIMAGE"] = *appimage;
    return env_of(std::move(vars));
  }

  // Whether systemd's autostart generator makes a unit of the entries under
  // `config_home`; the unit's text, or none.
  std::optional<std::string> session_unit(const fs::path& config_home) const {
    const fs::path out = dir_.path() / "units";
    // Cleared for each call, as a unit left by an earlier one would pass for a fresh result.
    fs::remove_all(out);
    fs::create_directories(out);
    ChildCommand generator;
    generator.program = kAutostartGenerator;
    // A systemd generator takes three output folders, for units of normal, early and late
    // priority. One folder for all three means a single place to look.
    generator.args = {out.string(), out.string(), out.string()};
    // The system-wide config folder points at a path that doesn't exist, so the machine's own
    // autostart entries stay out of the result.
    generator.environment = std::vector<std::string>{
        "HOME=" + home().string(), "XDG_CONFIG_HOME=" + config_home.string(),
        "XDG_CONFIG_DIRS=" + (dir_.path() / "no-system-config").string(), "PATH=/usr/bin:/bin"};
    generator.time_limit = std::chrono::seconds(20);
    auto run = run_child(generator);
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(run && run->succeeded()) << kAutostartGenerator << " did not run (scripts/install-deps installs systemd)";
    const fs::path unit = out / "app-ai.vendrel.qolauncher@autostart.service";
    if (!fs::exists(unit)) return std::nullopt;
    return read_file(unit);
  }

  qo::testing::TempDir dir_;
};

// XDG_CONFIG_HOME counts when it is an absolute path. A relative one ("c") or an empty one is
// treated as unset, which gives $HOME/.config.
TEST_F(Autostart, EntryPathFollowsTheConfigFolderRule) {
  const std::pair<std::map<std::string, std::string>, fs::path> cases[] = {
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, "/c/autostart/ai.vendrel.qolauncher.desktop"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}}, "/h/.config/autostart/ai.vendrel.qolauncher.desktop"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}}, "/h/.config/autostart/ai.vendrel.qolauncher.desktop"},
      {{{"HOME", "/h"}}, "/h/.config/autostart/ai.vendrel.qolauncher.desktop"},
  };
  for (const auto& [vars, path] : cases) EXPECT_EQ(autostart_entry_path(env_of(vars)).value(), path);
}

// The path holds a blank, so the program in the Exec line must be quoted, with --hidden outside
// the quotes.
TEST_F(Autostart, SwitchingOnWritesTheEntryForTheAppImageAndOffRemovesIt) {
  const auto appimage = env("/opt/Qorvel Launcher/Launcher.AppImage");
  EXPECT_FALSE(autostart_enabled(appimage));
  const std::string expected =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Qorvel Launcher\n"
      "Comment=Install and update the application suite\n"
      "Exec=\"/opt/Qorvel Launcher/Launcher.AppImage\" --hidden\n"
      "Icon=ai.vendrel.qolauncher\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // The second round writes over an entry that is already there and must give the same text.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(set_autostart(true, appimage));
    EXPECT_EQ(read_file(entry()), expected);
    EXPECT_TRUE(autostart_enabled(appimage));
  }
  EXPECT_TRUE(passes_desktop_file_validate(entry()));
  // The second round finds no entry, which counts as success: switching off what is off is no
  // error.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(set_autostart(false, appimage));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(autostart_enabled(appimage));
  }
}

TEST_F(Autostart, OutsideAnAppImageStartsTheRunningProgram) {
  ASSERT_TRUE(set_autostart(true, env()));
  const auto program = desktop_entry_program(read_file(entry()));
  ASSERT_TRUE(program);
  // The running program is the test binary itself, so this name has to follow that of the test
  // target.
  EXPECT_EQ(fs::path(*program).filename(), "qo_install_tests");
  EXPECT_TRUE(fs::is_regular_file(*program));
  EXPECT_EQ(::access(program->c_str(), X_OK), 0);
  // The quote before the blank shows that the path is quoted here too.
  EXPECT_NE(read_file(entry()).find("\" --hidden\n"), std::string::npos);
}

// The session starts a launcher whose path holds a quote: the entry is quoted
// for both readers of its Exec line. Written with only one backslash before
// the quote, the same entry is refused and never starts.
TEST_F(Autostart, TheSessionStartsALauncherWhosePathHoldsAQuote) {
  const fs::path folder = dir_.path() / R"(q"uote $dollar blank)";
  fs::create_directories(folder);
  const fs::path launcher = folder / "Launcher.AppImage";
  qo::testing::write_script(launcher, "exit 0");

  ASSERT_TRUE(set_autostart(true, env(launcher.string())));
  const std::string text = read_file(entry());
  EXPECT_NE(text.find(fmt::format("\nExec=\"{}/q\\\\\"uote \\\\$dollar blank/Launcher.AppImage\" --hidden\n",
                                  dir_.path().string())),
            std::string::npos)
      << text;
  // Reading the entry back must undo both layers and give the very path that was put in.
  EXPECT_EQ(desktop_entry_program(text), launcher.string());
  EXPECT_TRUE(passes_desktop_file_validate(entry()));
  const auto unit = session_unit(config());
  ASSERT_TRUE(unit) << "the session refused the entry";
  EXPECT_NE(unit->find("--hidden"), std::string::npos) << *unit;

  const fs::path one_backslash = dir_.path() / "one-backslash";
  std::string escaped = launcher.string();
  // Steps over the added backslash and the quote after it; a step of one would find the same quote
  // again and never end.
  for (std::size_t at = 0; (at = escaped.find('"', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
  write_file(one_backslash / "autostart/ai.vendrel.qolauncher.desktop",
             fmt::format("[Desktop Entry]\nType=Application\nName=Qorvel Launcher\nExec=\"{}\" --hidden\n"
                         "Terminal=false\nX-GNOME-Autostart-enabled=true\n",
                         escaped));
  EXPECT_EQ(session_unit(one_backslash), std::nullopt);
}

// The entry's existence is what counts. The check follows links, so a link to a missing file means
// off, while a file with any text, or even a folder, means on.
TEST_F(Autostart, EnabledWhenTheEntryExistsThroughLinks) {
  fs::create_directories(entry().parent_path());
  const fs::path target = dir_.path() / "target.desktop";
  fs::create_symlink(target, entry());
  EXPECT_FALSE(autostart_enabled(env()));  // dangling
  write_file(target, "anything");
  EXPECT_TRUE(autostart_enabled(env()));
  fs::remove(entry());
  fs::create_directories(entry());
  EXPECT_TRUE(autostart_enabled(env()));  // content is not looked at
}

TEST_F(Autostart, ReportsWhatFailed) {
  // A line break can't stand in an Exec line, so the path is refused before an entry is written.
  EXPECT_EQ(set_autostart(true, env("/opt/bad\nname.AppImage")).error(),
            "/opt/bad\nname.AppImage can't be written into an autostart entry");
  EXPECT_FALSE(fs::exists(entry()));

  // A folder in the entry's place can't be removed as a file, and the error carries the path and
  // the system's text.
  fs::create_directories(entry() / "inside");
  EXPECT_EQ(set_autostart(false, env()).error(),
            fmt::format("couldn't remove {} (Is a directory (os error 21))", entry().string()));

  // Also clears the folder left by the step above, so that a file can take the name "autostart".
  fs::remove_all(config());
  write_file(config() / "autostart", "a file where the folder belongs");
  const auto written = set_autostart(true, env("/opt/Launcher.AppImage"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(fmt::format("couldn't create {} (", (config() / "autostart").string())))
      << written.error();
}

}  // namespace
}  // namespace qo::native::install

/*
 * These tests start the built launcher as a real process and judge it from outside: by its exit
 * status, standard error, log and settings files, its tray menu over D-Bus and its X window. The
 * fixture gives each test its own home folder and environment, which the child inherits at the
 * fork, so variables must be set before a Launcher is made. Tray tests wait for a registration,
 * read the menu layout, click an entry by the id found there, then wait for the process to end
 * before reading its final output.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "testing/child_processes.h"
#include "testing/fake_portal.h"
#include "testing/fake_tray_watcher.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"

namespace qo::launcher::test {
std::string& private_network_state();
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as empty text, so callers can poll a log before
// the launcher has created it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
// The limit is checked only between calls, so a slow condition can overrun it.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Runs an installed program and returns its output. A failed start, a timeout and a bad exit all
// give an empty string, so callers notice a failure as expected text that isn't there, and polling
// callers simply try again.
std::string tool(const std::string& name, std::vector<std::string> args) {
  ChildCommand command;
  command.program = qo::testing::installed_program(name);
  command.args = std::move(args);
  command.time_limit = 10s;
  command.output_limit = 4 << 20;
  const auto result = run_child(command);
  if (!result || !result->succeeded()) return {};
  return result->output;
}

// An unreadable or absent root sets the error code and gives false instead of throwing, and an
// error midway ends the search.
bool any_named(const fs::path& root, const std::string& name) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

// The tray menu of the item on the bus `item`, as gdbus prints it.
std::string menu_layout(const std::string& item) {
  // Parent 0 is the menu's root, depth -1 asks for all levels and the empty list for all
  // properties. The "--" keeps gdbus from taking -1 for an option.
  return tool("gdbus", {"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                        "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
}

// The entries of the menu in `layout` below its root, in order: each label,
// "(disabled)" after one that is off, "-" for a separator.
std::vector<std::string> menu_entries(const std::string& layout) {
  std::vector<std::string> out;
  // Matches an item's id and its property map up to the first closing brace. The text "(3,
  // {'label': <'Update all (0)'>, 'enabled': <false>}" gives id 3 and becomes "Update all (0)
  // (disabled)"; the "(0)" inside the label has no brace after it and starts no match.
  const std::regex entry(R"(\((\d+), \{([^}]*)\})");
  const std::regex label(R"('label': <'([^']*)'>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), entry); it != std::sregex_iterator(); ++it) {
    // Id 0 is the root, which isn't an entry of its own.
    if ((*it)[1] == "0") continue;
    const std::string properties = (*it)[2];
    std::smatch text;
    if (properties.find("'type': <'separator'>") != std::string::npos) {
      out.push_back("-");
    } else if (std::regex_search(properties, text, label)) {
      out.push_back(text[1].str() +
                    (properties.find("'enabled': <false>") != std::string::npos ? " (disabled)" : ""));
    }
  }
  return out;
}

// Sends "clicked" to the "Exit completely" entry of `layout`; false when the
// menu has no such entry.
bool click_exit_completely(const std::string& item, const std::string& layout) {
  std::smatch entry;
  // [^}]* can't cross a closing brace, so the captured id belongs to the same item as the label.
  if (!std::regex_search(layout, entry, std::regex(R"(\((\d+), \{[^}]*'label': <'Exit completely'>)"))) return false;
  // The arguments after the id are the event name, its data and a timestamp. The call's result is
  // dropped: true means only that the entry was found, and the caller's wait for the exit shows
  // whether the click worked.
  tool("gdbus", {"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                 "com.canonical.dbusmenu.Event", "--", entry[1].str(), "clicked", "<0>", "0"});
  return true;
}

// The launcher as a child with the test's environment; its standard error
// goes to a file.
class Launcher {
 public:
  Launcher(std::vector<std::string> args, const fs::path& stderr_file) : stderr_file_(stderr_file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(fd, 2);
      // The array only points into `program` and `args`, so both must stay alive and unchanged
      // until execv, which needs the closing null pointer.
      std::vector<char*> argv;
      std::string program = QO_LAUNCHER_PROGRAM;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Launcher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within `limit`.
  int wait(std::chrono::milliseconds limit = 20s) {
    // Polls with WNOHANG so a launcher that hangs can't block the test. After a timeout the pid is
    // kept, and the destructor still kills and reaps the child.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, so its pid may be reused; clearing it keeps the destructor from
        // signalling another process.
        pid_ = -1;
        // Death by a signal is reported the shell's way: SIGKILL, 9, gives 137. A failed execv
        // shows as 127.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string err() const { return read_file(stderr_file_); }

 private:
  pid_t pid_ = -1;
  fs::path stderr_file_;
};

class LauncherBlackbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& state = private_network_state();
    // A state starting with "skip" skips the test, an empty one lets it run, and other text fails
    // it with that text shown.
    if (state.starts_with("skip")) GTEST_SKIP() << state;
    ASSERT_EQ(state, "");
    env_.unset("WAYLAND_DISPLAY");
    env_.unset("WAYLAND_SOCKET");
    env_.set("SDL_VIDEODRIVER", "x11");
    env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
  }

  fs::path err_file(const std::string& name) const { return home_.path() / (name + ".stderr"); }
  fs::path settings_file() const { return home_.data_home() / "com.qorvel.qolauncher" / "app.settings"; }
  fs::path log_dir() const { return home_.data_home() / "qolauncher" / "logs"; }
  std::string log() const { return read_file(log_dir() / "qolauncher.log"); }

  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
};

TEST_F(LauncherBlackbox, VersionAndHelpPrintTheirTextsAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
  };
  // "--version" wins over "--help" even when it comes second, and an unknown option doesn't stop
  // "--help" from being answered.
  for (const Case& c : std::vector<Case>{{{"--version"}, false},
                                         {{"-V"}, false},
                                         {{"--help", "--version"}, false},
                                         {{"-h"}, true},
                                         {{"--frobnicate", "--help"}, true}}) {
    ChildCommand command;
    command.program = QO_LAUNCHER_PROGRAM;
    command.args = c.args;
    command.time_limit = 10s;
    const auto result = run_child(command);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded()) << c.args[0];
    const std::regex about(R"(^Qorvel Launcher \S+.*\n)");
    EXPECT_TRUE(std::regex_search(result->output, about)) << result->output;
    const std::string usage = "Usage: Qorvel Launcher [--version] [--help]\nCommand line: qolauncher-cli --help\n";
    EXPECT_EQ(result->output.ends_with(usage), c.usage) << result->output;
    // Exactly one newline means the version line stands alone.
    if (!c.usage) {
      EXPECT_EQ(std::ranges::count(result->output, '\n'), 1) << result->output;
    }
  }
  EXPECT_FALSE(any_named(home_.path(), "logs")) << "no log folder before these ends";
  EXPECT_FALSE(any_named(home_.path(), "app.settings"));
}

// A hidden start in a Wayland session with a tray: no window, the item on
// the bus with its empty menu and its 64 x 64 picture; "Exit completely" ends it.
TEST_F(LauncherBlackbox, AHiddenWaylandStartLivesInTheTrayUntilExitCompletely) {
  // Locals are destroyed in reverse order, so when an assertion ends the test early, the launcher
  // is killed before the tray watcher and the bus go away.
  qo::testing::SessionBus bus;
  qo::testing::FakeTrayWatcher watcher;
  env_.set("WAYLAND_DISPLAY", "wayland-none");
  env_.set("SDL_VIDEODRIVER", "wayland");
  Launcher launcher({"--hidden"}, err_file("hidden"));
  ASSERT_TRUE(watcher.wait_for_registrations(1, 30s)) << launcher.err();
  const std::string item = watcher.registrations().front().service;
  const std::string layout = menu_layout(item);
  EXPECT_EQ(menu_entries(layout), (std::vector<std::string>{"Check for updates", "Update all (0) (disabled)", "-",
                                                             "Show Qorvel Launcher", "Exit completely"}))
      << layout;
  const std::string pixmap = tool("gdbus", {"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                                            "--method", "org.freedesktop.DBus.Properties.Get", "--",
                                            "org.kde.StatusNotifierItem", "IconPixmap"});
  // The property prints as a list of width, height and bytes. The failure message is cut to 200
  // characters because the picture's data is long.
  EXPECT_NE(pixmap.find("[(64, 64, "), std::string::npos) << pixmap.substr(0, 200);
  ASSERT_TRUE(click_exit_completely(item, layout)) << layout;
  EXPECT_EQ(launcher.wait(), 0) << launcher.err();
  const std::string err = launcher.err();
  EXPECT_NE(err.find("tray: Exit completely"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("Qorvel Launcher exits\n")) << err;
  EXPECT_TRUE(log().ends_with("Qorvel Launcher exits\n")) << log();
}

// A hidden start on X with a tray keeps its window unmapped; a second start
// hands over to it, which maps the window, and leaves the logs alone.
TEST_F(LauncherBlackbox, ASecondStartShowsTheFirstAndExitCompletelyStoresTheSettings) {
  qo::testing::SessionBus bus;
  qo::testing::FakeTrayWatcher watcher;
  qo::testing::XDisplay display;
  qo::testing::FakePortal portal;
  portal.set("org.freedesktop.appearance", "color-scheme", qo::testing::PortalSetting{std::uint32_t{1}, 0});
  env_.set("QOLAUNCHER_LOG", "debug");
  // Gives empty text while no window has this title, so the polls below just go on until it
  // appears.
  const auto window_state = [] { return tool("xwininfo", {"-name", "Qorvel Launcher"}); };
  Launcher first({"--hidden"}, err_file("first"));
  ASSERT_TRUE(watcher.wait_for_registrations(1, 30s)) << first.err();
  ASSERT_TRUE(eventually([&] { return log().find("desktop appearance: Some(Dark)") != std::string::npos; }))
      << first.err();
  ASSERT_TRUE(eventually([&] { return window_state().find("IsUnMapped") != std::string::npos; }))
      << window_state() << first.err();

  // Taken before the second start. The first launcher may go on appending, so the later check asks
  // only that the log still begins with this text.
  const std::string log_before = log();
  Launcher second({}, err_file("second"));
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_TRUE(eventually([&] { return window_state().find("IsViewable") != std::string::npos; }))
      << window_state() << first.err();
  EXPECT_FALSE(fs::exists(log_dir() / "qolauncher.1.log")) << "the second start rotated the log";
  EXPECT_TRUE(log().starts_with(log_before)) << "the second start rewrote the log";

  const std::string item = watcher.registrations().front().service;
  const std::string layout = menu_layout(item);
  ASSERT_TRUE(click_exit_completely(item, layout)) << layout;
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_TRUE(first.err().ends_with("Qorvel Launcher exits\n")) << first.err();
  EXPECT_TRUE(log().ends_with("Qorvel Launcher exits\n")) << log();
  // Read only after the first launcher has ended, so what it stored on exit is in the file.
  const std::string stored = read_file(settings_file());
  EXPECT_NE(stored.find("\"settings\": \"(qorvel:("), std::string::npos) << stored;
}

}  // namespace
}  // namespace qo::launcher::test

// The real xdg-open of the system, with no display and no desktop it knows,
// hands an address to the program that BROWSER names: here a script that
// records what it was given. While a `RecordingBrowser` lives, every address
// the window opens ends up in its record instead of a browser.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::ui::testing {

class RecordingBrowser {
 public:
  RecordingBrowser() {
    qo::testing::installed_program("xdg-open");
    browser_ = dir_.path() / "browser";
    record_ = dir_.path() / "record";
    // A call's lines are appended in one write, so a reader never counts a
    // call whose arguments are not there yet.
    qo::testing::write_script(browser_, "entry=$(printf 'call %s\\n' \"$#\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; "
                                        "done)\nprintf '%s\\n' \"$entry\" >> '" + record_.string() + "'\n");
    env_.set("BROWSER", browser_.string()).set("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
          "DBUS_SESSION_BUS_ADDRESS", "FLATPAK_ID", "APPIMAGE"}) {
      env_.unset(name);
    }
  }
  RecordingBrowser(const RecordingBrowser&) = delete;
  RecordingBrowser& operator=(const RecordingBrowser&) = delete;

  // What the browser was given ("call {argc}" and one "arg {value}" line
  // each), once it has been called `calls` times (or after 20 s).
  std::string recorded(int calls) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    for (;;) {
      text = qo::testing::read_file(record_);
      int seen = 0;
      for (std::size_t at = text.find("call "); at != std::string::npos; at = text.find("call ", at + 1)) ++seen;
      if (seen >= calls || std::chrono::steady_clock::now() >= deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The record as it stands.
  std::string record() const { return qo::testing::read_file(record_); }

  const std::filesystem::path& folder() const { return dir_.path(); }
  qo::testing::ScopedEnv& env() { return env_; }

 private:
  qo::testing::TempDir dir_;
  qo::testing::ScopedEnv env_;
  std::filesystem::path browser_;
  std::filesystem::path record_;
};

}  // namespace qo::ui::testing

// What the window tests do before their first window.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "apps/kestrum-launcher/window_shell.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "base/child_process.h"
#include "testing/child_processes.h"

namespace qo::launcher::window_test {

// Mesa unloads its software driver when a window's display connection
// closes; what the driver still points at from its own globals then looks
// lost to the leak checker. Keeping the driver loaded keeps those roots.
inline void keep_software_driver_loaded() {
  static const bool done = [] {
    void* gl = ::dlopen("libGL.so.1", RTLD_NOW);
    void* symbol = gl != nullptr ? ::dlsym(gl, "glXGetProcAddress") : nullptr;
    Dl_info info{};
    if (symbol != nullptr && ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) {
      const auto driver = std::filesystem::path(info.dli_fname).parent_path() / "dri" / "swrast_dri.so";
      ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    return true;
  }();
  (void)done;
}

inline constexpr const char* kTestWindowClass = "com.qorvel.qolauncher";

// Before the test starts any thread, as the program does it.
inline void prepare_windows() {
  keep_software_driver_loaded();
  set_window_class(kTestWindowClass);
}

// The launcher's interface as a window test drives it: setting `closing`
// ends the window on the main thread through a close that goes ahead.
class ClosableUi : public WindowUi {
 public:
  using WindowUi::WindowUi;
  void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) override {
    WindowUi::update_ui_state(context, platform);
    if (closing) context.send_viewport_command(ViewportCommand::Close);
  }

  std::atomic<bool> closing{false};
};

// What an X tool printed, or nothing when it failed.
inline std::string run_tool(const std::string& tool, std::vector<std::string> args) {
  ChildCommand command;
  command.program = qo::testing::installed_program(tool);
  command.args = std::move(args);
  command.time_limit = std::chrono::milliseconds(5000);
  const auto result = run_child(command);
  if (!result || !result->succeeded()) return {};
  return result->output;
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The window's place and size as the X server has them, once it is viewable.
inline std::optional<Geometry> geometry(const std::string& title) {
  const std::string text = run_tool("xwininfo", {"-name", title});
  auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(std::string(name) + R"(:\s+(-?\d+))"))) return std::nullopt;
    return std::stoi(m[1]);
  };
  const auto x = field("Absolute upper-left X");
  const auto y = field("Absolute upper-left Y");
  const auto w = field("Width");
  const auto h = field("Height");
  if (!x || !y || !w || !h || text.find("IsViewable") == std::string::npos) return std::nullopt;
  return Geometry{*x, *y, *w, *h};
}

}  // namespace qo::launcher::window_test

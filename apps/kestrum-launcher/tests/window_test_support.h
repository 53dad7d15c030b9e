// What the window tests do before their first window.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "apps/kestrum-launcher/window_shell.h"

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

}  // namespace qo::launcher::window_test

// What the tests of the launcher's frame logic share: a state around a
// recording interface, and the tray's menu as a host reads it with gdbus.
#pragma once

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "apps/kestrum-launcher/launcher_state.h"
#include "apps/kestrum-launcher/tests/recording_ui.h"
#include "apps/kestrum-launcher/tray_service.h"
#include "base/child_process.h"
#include "native/backend/single_instance.h"
#include "testing/child_processes.h"
#include "ui/state/settings.h"

namespace qo::launcher::test {

// A launcher state over a `RecordingUi` with a settings record of its own,
// and the sending ends of its show requests and of the wake channel.
struct RecordedLauncher {
  RecordedLauncher() {
    auto ui_owned = std::make_unique<RecordingUi>();
    ui = ui_owned.get();
    ui->settings_record = &settings;
    state.ui_app = std::move(ui_owned);
    state.show_requests = std::move(show_channel.receiver);
    state.tray_cell = wake.cell;
  }

  ui::Settings settings = ui::default_settings();
  LauncherState state;
  RecordingUi* ui = nullptr;
  native::backend::ShowRequestChannel show_channel;
  WakeChannel wake = new_ui_context_cell();
};

inline std::string gdbus(std::vector<std::string> args) {
  ChildCommand command;
  command.program = qo::testing::installed_program("gdbus");
  command.args = std::move(args);
  command.time_limit = std::chrono::seconds(10);
  command.output_limit = 4 << 20;
  auto result = run_child(command);
  if (!result || !result->succeeded()) return "gdbus failed";
  return result->output;
}

inline std::string gdbus_call(const std::string& dest, std::string_view path, const std::string& method,
                              std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"call",          "--session",       "--dest", dest, "--object-path",
                                   std::string(path), "--method", method, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return gdbus(std::move(argv));
}

// One exported menu entry, in document order.
struct ShownEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

inline std::vector<ShownEntry> shown_menu(const std::string& bus_name) {
  const std::string text =
      gdbus_call(bus_name, TrayService::kMenuPath, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  std::vector<ShownEntry> out;
  static const std::regex node(R"(\((\d+), \{([^}]*)\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), node); it != std::sregex_iterator(); ++it) {
    ShownEntry entry;
    entry.id = std::stoi((*it)[1]);
    const std::string props = (*it)[2];
    std::smatch label;
    if (std::regex_search(props, label, std::regex(R"('label': <'([^']*)'>)"))) entry.label = label[1];
    entry.enabled = props.find("'enabled': <false>") == std::string::npos;
    out.push_back(entry);
  }
  return out;
}

inline const ShownEntry* find_entry(const std::vector<ShownEntry>& menu, const std::string& label) {
  for (const auto& entry : menu)
    if (entry.label == label) return &entry;
  return nullptr;
}

}  // namespace qo::launcher::test

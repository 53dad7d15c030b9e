// A `LauncherUi` for tests: every call is recorded in order as one line
// ("tray_open qostudio"), and every answer is a field the test sets.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/kestrum-launcher/launcher_ui.h"

namespace qo::launcher::test {

class RecordingUi final : public LauncherUi {
 public:
  // The answers.
  std::vector<std::string> updatable_ids;
  std::vector<ui::TrayAppEntry> tray_entries;
  std::map<std::string, std::string, std::less<>> translations;  // source text to translation
  std::size_t language = 0;
  CloseNoticeAnswer notice_answer = CloseNoticeAnswer::NoAnswer;
  ui::Settings* settings_record = nullptr;  // the test's own record
  bool idle = true;
  bool launcher_update_startable = false;
  std::size_t notices = 0;

  // Every call so far, oldest first; const calls are recorded too.
  mutable std::vector<std::string> calls;

  // Runs inside each `update_ui_state`, on the caller's thread.
  std::function<void(DrawingContext&, ui::PlatformServices&)> during_update;
  // Runs inside each `draw_window`, inside the frame.
  std::function<void(const DrawArea&)> during_draw;

  void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) override {
    calls.emplace_back("update_ui_state");
    if (during_update) during_update(context, platform);
  }
  void check_now() override { calls.emplace_back("check_now"); }
  std::vector<std::string> collect_updatable_ids() override {
    calls.emplace_back("collect_updatable_ids");
    return updatable_ids;
  }
  std::vector<ui::TrayAppEntry> tray_menu_model() override {
    calls.emplace_back("tray_menu_model");
    return tray_entries;
  }
  void tray_open(std::string_view id) override { calls.push_back(fmt::format("tray_open {}", id)); }
  void tray_update(std::string_view id) override { calls.push_back(fmt::format("tray_update {}", id)); }
  void tray_update_all() override { calls.emplace_back("tray_update_all"); }
  void tray_remove(std::string_view id) override { calls.push_back(fmt::format("tray_remove {}", id)); }

  std::optional<std::string> lookup_translation(std::size_t in, std::string_view text) const override {
    calls.push_back(fmt::format("lookup_translation {} {}", in, text));
    const auto found = translations.find(text);
    if (found == translations.end()) return std::nullopt;
    return found->second;
  }
  // Records the call and fills like the interface does: each {name} in turn.
  std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const override {
    calls.push_back(fmt::format("fill_placeholders {}", text));
    std::string out(text);
    for (const auto& [name, value] : pairs) {
      const std::string marker = fmt::format("{{{}}}", name);
      for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + value.size())) {
        out.replace(at, marker.size(), value);
      }
    }
    return out;
  }
  // The English rule whatever the language: `one` for 1, else `many`.
  std::string format_plural(std::size_t in, std::uint64_t count, std::string_view one,
                            std::string_view many) const override {
    calls.push_back(fmt::format("format_plural {} {}", in, count));
    std::string form(count == 1 ? one : many);
    const std::string number = fmt::format("{}", count);
    for (std::size_t at = form.find("{n}"); at != std::string::npos; at = form.find("{n}", at + number.size())) {
      form.replace(at, 3, number);
    }
    return form;
  }
  std::size_t current_language() const override {
    calls.emplace_back("current_language");
    return language;
  }

  void install_fonts(DrawingContext&) override { calls.emplace_back("install_fonts"); }
  void adjust_raw_input(DrawingContext&, RawInput&) override { calls.emplace_back("adjust_raw_input"); }
  void drive_account_ui(DrawingContext&, std::string_view version) override {
    calls.push_back(fmt::format("drive_account_ui {}", version));
  }
  void draw_window(DrawingContext&, const DrawArea& area, ui::PlatformServices&, const ui::Style&) override {
    calls.emplace_back("draw_window");
    if (during_draw) during_draw(area);
  }
  CloseNoticeAnswer close_to_tray_notice(DrawingContext&) override {
    calls.emplace_back("close_to_tray_notice");
    return notice_answer;
  }

  ui::Settings& settings() override {
    calls.emplace_back("settings");
    if (settings_record == nullptr) throw std::logic_error("RecordingUi: the test set no settings record");
    return *settings_record;
  }
  bool is_idle() const override {
    calls.emplace_back("is_idle");
    return idle;
  }
  bool can_start_launcher_update() const override {
    calls.emplace_back("can_start_launcher_update");
    return launcher_update_startable;
  }

  std::size_t notice_count() const override {
    calls.emplace_back("notice_count");
    return notices;
  }
  void reset_window_state() override {
    calls.emplace_back("reset_window_state");
    notices = 0;
  }

  // The calls recorded since the last take, and none kept.
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }
};

}  // namespace qo::launcher::test

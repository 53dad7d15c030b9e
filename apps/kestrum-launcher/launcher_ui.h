// What the launcher process asks of the window's interface state: the
// per-frame logic, the tray's handlers, the texts and the few fields of the
// state it reads or resets. The process holds the interface only through this
// seam, so it runs the same whether the full window interface or a headless
// stand-in fills it.
//
// The drawing context, a frame's drawing area and its raw input stay opaque
// here: the window shell defines them, and nothing of the toolkit is included.
// Every operation runs on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/state/close_notice.h"
#include "ui/state/settings.h"
#include "ui/state/tray_app_entry.h"

namespace qo::ui {
class PlatformServices;
struct Style;
}  // namespace qo::ui

namespace qo::launcher {

// The GUI toolkit's context of one window, or of the headless passes.
class DrawingContext;
// A frame's root drawing area.
struct DrawArea;
// A frame's raw input, before the toolkit reads it.
struct RawInput;

// The codes of the interface languages; the current language is an index
// into them, and an index past the end means English, the first row.
inline constexpr std::array<std::string_view, 12> kLanguageCodes = {
    "en", "ru", "zh-CN", "de", "fr", "pt-BR", "es", "cs", "pl", "hu", "ja", "ar"};

// The code of the language at `index`, English for an index past the end.
constexpr std::string_view language_code(std::size_t index) {
  return index < kLanguageCodes.size() ? kLanguageCodes[index] : kLanguageCodes[0];
}

// The answer of the first-close notice in one frame.
using ui::CloseNoticeAnswer;

// One {name} placeholder and its value.
using Placeholder = std::pair<std::string_view, std::string_view>;

class LauncherUi {
 public:
  virtual ~LauncherUi() = default;

  // The per-frame logic: language, settings sync, checks, the backend's
  // events, notifications, automatic updates. Asks `context` for a repaint
  // within 60 s on every call, so a pass follows within a minute.
  virtual void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) = 0;
  // A check the user asked for: CheckForUpdates (user flag set) and
  // ScanLocalState, the time recorded as the last scan.
  virtual void check_now() = 0;
  // The products that can be updated now.
  virtual std::vector<std::string> collect_updatable_ids() = 0;

  // The installed apps other than the launcher, in the order of the rows.
  virtual std::vector<ui::TrayAppEntry> tray_menu_model() = 0;
  virtual void tray_open(std::string_view id) = 0;
  virtual void tray_update(std::string_view id) = 0;
  virtual void tray_update_all() = 0;
  // Opens the window's uninstall confirmation; the caller shows the window.
  virtual void tray_remove(std::string_view id) = 0;

  // The translation of `text` in the language at index `language`, or none.
  virtual std::optional<std::string> lookup_translation(std::size_t language, std::string_view text) const = 0;
  // `text` with every {name} of each pair replaced by its value, the pairs
  // applied in order.
  virtual std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const = 0;
  // The plural form of `count` in the language at index `language` (the
  // English `one` and `many` as the fallback), with {n} replaced by the count.
  virtual std::string format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                                    std::string_view many) const = 0;
  // The index of the current interface language in `kLanguageCodes`.
  virtual std::size_t current_language() const = 0;

  // Installs the interface's fonts (its current font choice) into `context`.
  virtual void install_fonts(DrawingContext& context) = 0;
  // The interface's own changes to a frame's raw input.
  virtual void adjust_raw_input(DrawingContext& context, RawInput& raw) = 0;
  // The account interface's step of this frame; the first call creates it.
  virtual void drive_account_ui(DrawingContext& context, std::string_view version) = 0;
  // Draws the whole window for one frame into `context`'s window with the
  // style in force.
  virtual void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                           const ui::Style& style) = 0;
  // Shows the first-close notice for one frame and gives its answer;
  // `NotShown` when this interface has nothing to draw it into.
  virtual CloseNoticeAnswer close_to_tray_notice(DrawingContext& context) = 0;
  // Whether the first-close notice is up, so the window's rules for an open
  // dialog hold while it is; the process says so whenever that changes.
  virtual void set_close_notice_showing(bool) {}

  // The settings record at the start of the interface state; the process
  // compares, stores and replaces it.
  virtual ui::Settings& settings() = 0;
  // Puts the stored settings in place of the ones the interface began with.
  virtual void replace_settings(ui::Settings stored) { settings() = std::move(stored); }
  // No product has an operation in progress and the launcher's own update
  // is not running.
  virtual bool is_idle() const = 0;
  // The launcher's own update counts as one more update now: offered,
  // allowed, and no self-update in progress (the rule of `tray_update_all`).
  virtual bool can_start_launcher_update() const = 0;

  // How many of the window's notices are queued.
  virtual std::size_t notice_count() const = 0;
  // For a new window: what the state applied to the old one's drawing (the
  // fonts' first frame, the theme and motion marks) starts over and the
  // notices are emptied.
  virtual void reset_window_state() = 0;
};

}  // namespace qo::launcher

/*
 * Runs the interface state without drawing: each pass turns the drawing context's raw input into a
 * frame input, lets the shared frame logic work on the one application state, and hands the
 * resulting requests back to the context. The tray, translation, font and settings calls act on
 * that same state or on the language table.
 */
#include "apps/kestrum-launcher/headless_ui.h"

#include <utility>

#include "apps/kestrum-launcher/drawing_context.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/text/interface_fonts.h"

namespace qo::launcher {
namespace {

// An index past the table gives the first row, so callers may pass any index unchecked.
const ui::Language& language_at(std::size_t index) {
  return index < ui::LANGUAGES.size() ? ui::LANGUAGES[index] : ui::LANGUAGES[0];
}

}  // namespace

// Minimized and size_known are filled in only for a window; a headless pass leaves them at their
// defaults, though it still gets a screen rectangle.
ui::FrameInput frame_input_of(const DrawingContext& context) {
  const RawInput& raw = context.input();
  ui::FrameInput input;
  input.time = raw.time;
  input.screen = {0, 0, raw.screen_width, raw.screen_height};
  if (!context.headless()) {
    input.viewport.focused = raw.focused;
    input.viewport.minimized = raw.minimized;
    input.viewport.size_known = raw.screen_width > 0 && raw.screen_height > 0;
  } else {
    input.viewport.focused = false;  // no window to have the focus
  }
  return input;
}

HeadlessUi::HeadlessUi(ui::Settings settings, std::unique_ptr<native::backend::BackendHandle> backend)
    : app_(ui::create_ui_app(std::move(settings), frame_, std::move(backend))) {}

// Call it between the context's begin_pass and end_pass when headless: begin_pass empties the
// request list this appends to, and end_pass reads the repaint delay from it.
void HeadlessUi::update_ui_state(DrawingContext& context, ui::PlatformServices& platform) {
  frame_.begin_frame(frame_input_of(context));
  ui::update_ui_state(app_, frame_, platform);
  // The shell carries them out with the widgets' own after the frame.
  context.frame_requests().append(frame_.take_requests());
}

void HeadlessUi::check_now() { ui::check_now(app_); }

std::vector<std::string> HeadlessUi::collect_updatable_ids() { return ui::collect_updatable_ids(app_); }

std::optional<std::string> HeadlessUi::lookup_translation(std::size_t language, std::string_view text) const {
  const std::optional<std::string_view> found = ui::lookup_translation(language_at(language).parsed_catalog(), text);
  if (!found) return std::nullopt;
  return std::string(*found);
}

std::string HeadlessUi::fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const {
  return ui::fill_placeholders(text, pairs);
}

std::string HeadlessUi::format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                                      std::string_view many) const {
  return ui::format_plural(language_at(language), count, one, many);
}

std::size_t HeadlessUi::current_language() const { return ui::current_language_index(); }

void HeadlessUi::install_fonts(DrawingContext& context) {
  std::optional<ui::FontLanguage> language;
  // With no font language chosen, the optional stays empty and install_fonts gets none.
  if (app_.font_language != nullptr) {
    language = ui::FontLanguage{std::string(app_.font_language->code), app_.font_language->script};
  }
  ui::install_fonts(context.text(), language);
}

void HeadlessUi::replace_settings(ui::Settings stored) {
  app_.settings = std::move(stored);
  // Runs after the assignment so that it sees the stored settings, not the replaced ones.
  ui::seed_seen_apps(app_);
}

// One row with progress, or a self-update, is enough to make this false; with no rows only the
// self-update counts.
bool HeadlessUi::is_idle() const {
  if (app_.self_update_progress) return false;
  for (const ui::ProductRow& row : app_.products) {
    if (row.progress) return false;
  }
  return true;
}

bool HeadlessUi::can_start_launcher_update() const { return ui::can_start_launcher_update(app_); }

void HeadlessUi::tray_update_all() { ui::tray_update_all(app_); }

// Settings, product rows and running operations stay as they are.
void HeadlessUi::reset_window_state() {
  markers_ = WindowMarkers{};
  app_.notices.clear();
}

}  // namespace qo::launcher

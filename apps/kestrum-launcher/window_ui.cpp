/*
 * Joins the interface state in app_ to the launcher's drawing context, frame by frame.
 * update_ui_state feeds the frame's input to frame_, runs the state's logic and leaves the
 * requests it made with the context; draw_window then draws the same state through widgets_, and
 * close_to_tray_notice may draw over that result. Those two share widgets_, widgets_for_ and
 * screen_, so the notice depends on an earlier draw into the same context. Wheel events take a
 * separate path, through adjust_raw_input, which may split one into several. The remaining methods
 * mostly hand app_ to the matching ui function.
 */
#include "apps/kestrum-launcher/window_ui.h"

#include <SDL2/SDL_events.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_shell.h"
#include "ui/app.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/shell/close_to_tray_notice.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/state/tray_state.h"
#include "ui/text/interface_fonts.h"

namespace qo::launcher {
namespace {

const ui::Language& language_at(std::size_t index) {
  // An index past the end falls back to the first language, so a stale or wrong index still gives
  // a usable reference; the table must therefore hold at least one entry.
  return index < ui::LANGUAGES.size() ? ui::LANGUAGES[index] : ui::LANGUAGES[0];
}

}  // namespace

ui::FrameInput frame_input_of(const DrawingContext& context) {
  const RawInput& raw = context.input();
  ui::FrameInput input;
  input.time = raw.time;
  input.screen = {0, 0, raw.screen_width, raw.screen_height};
  // Without a window the minimised state and the size keep the defaults of FrameInput; only the
  // focus is set outright.
  if (!context.headless()) {
    input.viewport.focused = raw.focused;
    input.viewport.minimized = raw.minimized;
    input.viewport.size_known = raw.screen_width > 0 && raw.screen_height > 0;
  } else {
    input.viewport.focused = false;  // no window to have the focus
  }
  return input;
}

WindowUi::WindowUi(ui::Settings settings, std::unique_ptr<native::backend::BackendHandle> backend)
    : app_(ui::create_ui_app(std::move(settings), frame_, std::move(backend))) {}

void WindowUi::update_ui_state(DrawingContext& context, ui::PlatformServices& platform) {
  // The frame's input has to be in frame_ before the update, which reads its time and viewport
  // from there.
  frame_.begin_frame(frame_input_of(context));
  ui::update_ui_state(app_, frame_, platform);
  // The window's lines are shaped in the interface language the frame made
  // current (Japanese and Chinese forms differ in one face).
  ui::TextEngine& text = context.text();
  const std::string_view language = ui::current_language().code;
  // The language is handed over only when it differs, so an unchanged one costs a comparison per
  // frame and no string copy.
  if (text.language() != language) text.set_language(std::string(language));
  // The shell carries them out with the widgets' own after the frame.
  context.frame_requests().append(frame_.take_requests());
}

void WindowUi::adjust_raw_input(DrawingContext&, RawInput& raw) {
  const auto is_wheel = [](const SDL_Event& e) { return e.type == SDL_MOUSEWHEEL; };
  // Without a wheel event the list stays untouched and the state is not asked at all.
  if (std::ranges::none_of(raw.events, is_wheel)) return;
  // Each event goes to the state as a mark of its place, a wheel event
  // followed by its movement in lines; what comes back after a wheel's mark
  // is that wheel's steps.
  ui::RawInput state;
  // Each event yields at most two entries, its mark and its wheel movement.
  state.events.reserve(raw.events.size() * 2);
  for (std::size_t i = 0; i < raw.events.size(); ++i) {
    // The tag is the event's index in raw.events, which is how the loop below finds the original
    // again. Wheel, key, wheel becomes mark 0, wheel, mark 1, mark 2, wheel.
    state.events.emplace_back(ui::OtherInputEvent{static_cast<std::uint32_t>(i)});
    const SDL_Event& e = raw.events[i];
    if (is_wheel(e)) {
      state.events.emplace_back(ui::WheelEvent{e.wheel.preciseX, e.wheel.preciseY, ui::WheelUnit::Lines});
    }
  }
  if (raw.screen_width > 0 && raw.screen_height > 0) {
    state.screen_rect = ui::ScreenRect{0, 0, raw.screen_width, raw.screen_height};
  }
  ui::adjust_raw_input(app_, frame_, state);

  // Points per line: it turns steps given in points back into the lines SDL's precise fields
  // carry. With 40 points to a line, a step of 10 becomes 0.25.
  const double line = frame_.line_scroll_step();
  std::vector<SDL_Event> out;
  out.reserve(state.events.size());
  std::size_t at = 0;
  while (at < state.events.size()) {
    // Each round must start at a mark, since std::get throws on any other kind of entry. The
    // reference points into raw.events, so the new list is built apart and moved in only at the
    // end.
    const SDL_Event& original = raw.events[std::get<ui::OtherInputEvent>(state.events[at++]).tag];
    std::size_t end = at;
    while (end < state.events.size() && std::holds_alternative<ui::WheelEvent>(state.events[end])) ++end;
    const auto steps = static_cast<std::int64_t>(end - at);
    // No steps: not a wheel event; one in lines: the wheel event unchanged.
    if (steps == 0 || std::get<ui::WheelEvent>(state.events[at]).unit != ui::WheelUnit::Points) {
      out.push_back(original);
      at = end;
      continue;
    }
    for (std::int64_t k = 0; k < steps; ++k, ++at) {
      const auto& step = std::get<ui::WheelEvent>(state.events[at]);
      // Copying the original keeps the window, the device and the other fields; only the movement
      // is replaced.
      SDL_Event small = original;
      small.wheel.preciseX = static_cast<float>(step.dx / line);
      small.wheel.preciseY = static_cast<float>(step.dy / line);
      // ImGui 1.86's SDL back end reads only the whole notches, one per
      // event: the steps share the original's, so the toolkit scrolls by as
      // many notches as the wheel turned.
      const auto share = [&](Sint32 notches) {
        // The difference of two running totals, so the shares add up to exactly the original
        // notches. One notch over three steps gives 0, 0, 1; minus two over four gives 0, -1, 0,
        // -1.
        return static_cast<Sint32>(notches * (k + 1) / steps - notches * k / steps);
      };
      small.wheel.x = share(original.wheel.x);
      small.wheel.y = share(original.wheel.y);
      out.push_back(small);
    }
  }
  raw.events = std::move(out);
}

void WindowUi::check_now() { ui::check_now(app_); }

std::vector<std::string> WindowUi::collect_updatable_ids() { return ui::collect_updatable_ids(app_); }

std::optional<std::string> WindowUi::lookup_translation(std::size_t language, std::string_view text) const {
  const std::optional<std::string_view> found = ui::lookup_translation(language_at(language).parsed_catalog(), text);
  if (!found) return std::nullopt;
  // The view found is copied, so the caller's string does not depend on the catalogue's storage.
  return std::string(*found);
}

std::string WindowUi::fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const {
  return ui::fill_placeholders(text, pairs);
}

std::string WindowUi::format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                                      std::string_view many) const {
  return ui::format_plural(language_at(language), count, one, many);
}

std::size_t WindowUi::current_language() const { return ui::current_language_index(); }

void WindowUi::install_fonts(DrawingContext& context) {
  std::optional<ui::FontLanguage> language;
  // With no font language chosen the optional stays empty, and install_fonts gets no language to
  // pick by.
  if (app_.font_language != nullptr) {
    language = ui::FontLanguage{std::string(app_.font_language->code), app_.font_language->script};
  }
  ui::install_fonts(context.text(), language);
}

void WindowUi::replace_settings(ui::Settings stored) {
  app_.settings = std::move(stored);
  // Seeding comes after the assignment because it works on the settings now held in app_.
  ui::seed_seen_apps(app_);
}

bool WindowUi::is_idle() const {
  // Busy means progress on the launcher's own update or on any single product row.
  if (app_.self_update_progress) return false;
  for (const ui::ProductRow& row : app_.products) {
    if (row.progress) return false;
  }
  return true;
}

bool WindowUi::can_start_launcher_update() const { return ui::can_start_launcher_update(app_); }

std::vector<ui::TrayAppEntry> WindowUi::tray_menu_model() { return ui::tray_menu_model(app_); }
void WindowUi::tray_open(std::string_view id) { ui::tray_open(app_, id); }
void WindowUi::tray_update(std::string_view id) { ui::tray_update(app_, id); }
void WindowUi::tray_update_all() { ui::tray_update_all(app_); }
void WindowUi::tray_remove(std::string_view id) { ui::tray_remove(app_, id); }

void WindowUi::draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                             const ui::Style& style) {
  ui::GlyphTextures* textures = context.glyph_textures();
  // Leaving before widgets_ is touched keeps the last window's widgets through a pass that draws
  // nothing.
  if (textures == nullptr || context.imgui() == nullptr) return;
  // The widgets are tied to one context and its textures, so a change of either calls for new
  // ones; otherwise they live on from frame to frame.
  if (widgets_ == nullptr || widgets_for_ != &context || &widgets_->textures() != textures) {
    widgets_ = std::make_unique<ui::UiContext>(context.text(), *textures, &context.frame_requests());
    widgets_for_ = &context;
  }
  widgets_->begin_frame(style, ui::ViewportInfo{context.input().maximized});
  widgets_->set_text_input(&context.text_input());
  widgets_->set_images(context.images());
  // Kept in a member because close_to_tray_notice places its notice over this same area.
  screen_ = ui::Rect::from_min_size({area.origin.x, area.origin.y}, {area.size.x, area.size.y});
  ui::draw_window(app_, frame_, *widgets_, platform, screen_);
  context.frame_requests().append(frame_.take_requests());
}

CloseNoticeAnswer WindowUi::close_to_tray_notice(DrawingContext& context) {
  // Only right after this frame's window was drawn into the same context.
  if (widgets_ == nullptr || widgets_for_ != &context || context.imgui() == nullptr) {
    return CloseNoticeAnswer::NotShown;
  }
  const CloseNoticeAnswer answer = ui::close_to_tray_notice(*widgets_, frame_, screen_);
  context.frame_requests().append(frame_.take_requests());
  return answer;
}

void WindowUi::reset_window_state() {
  app_.fonts_ready = false;
  app_.applied_theme = 255;
  app_.applied_motion = 2;
  app_.next_motion_query = -1.0;
  app_.notices.clear();
  // With the widgets gone, the next draw_window builds new ones, and until then
  // close_to_tray_notice answers NotShown.
  widgets_.reset();
  widgets_for_ = nullptr;
}

}  // namespace qo::launcher

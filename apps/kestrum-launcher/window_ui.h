// The launcher's interface: the window's application state (`UiApp`) with
// its per-frame logic, checks, updatable products, translations and fonts,
// driven through the launcher's drawing context; the whole window drawn into
// it each frame with the shell's glyph pages and pictures, the first-close
// notice over it; and the tray's installed apps and per-app commands. The
// tray-only passes, which have no window, run the logic and draw nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/kestrum-launcher/launcher_ui.h"
#include "native/backend/native_backend.h"
#include "ui/state/frame_context.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::launcher {

// What the window state sees of a frame of `context`: its input time, the
// window's focus, minimised state and size (a context that is never drawn has
// none of them) and its screen.
ui::FrameInput frame_input_of(const DrawingContext& context);

class WindowUi : public LauncherUi {
 public:
  // Builds the window state around the backend with these settings.
  WindowUi(ui::Settings settings, std::unique_ptr<native::backend::BackendHandle> backend);

  void update_ui_state(DrawingContext& context, ui::PlatformServices& platform) override;
  void check_now() override;
  std::vector<std::string> collect_updatable_ids() override;

  // The tray's model and commands are the state's own.
  std::vector<ui::TrayAppEntry> tray_menu_model() override;
  void tray_open(std::string_view id) override;
  void tray_update(std::string_view id) override;
  void tray_update_all() override;
  void tray_remove(std::string_view id) override;

  std::optional<std::string> lookup_translation(std::size_t language, std::string_view text) const override;
  std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) const override;
  std::string format_plural(std::size_t language, std::uint64_t count, std::string_view one,
                            std::string_view many) const override;
  std::size_t current_language() const override;

  // The interface fonts with the CJK font of the state's font language.
  void install_fonts(DrawingContext& context) override;
  // The state's changes to the wheel events (small steps under reduced
  // motion); every other event stays as the shell reported it.
  void adjust_raw_input(DrawingContext& context, RawInput& raw) override;
  void drive_account_ui(DrawingContext&, std::string_view) override {}
  // The window's frame, drawn with the widgets' context of `context`'s
  // window; a context without page textures (the tray-only passes) draws nothing.
  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override;
  // The notice over the window last drawn, in its widgets' context; NotShown
  // for a context this has not drawn the window into (the tray-only passes).
  CloseNoticeAnswer close_to_tray_notice(DrawingContext& context) override;
  void set_close_notice_showing(bool showing) override { app_.close_notice_showing = showing; }

  ui::Settings& settings() override { return app_.settings; }
  // Also seeds the seen apps of settings that never had them.
  void replace_settings(ui::Settings stored) override;
  bool is_idle() const override;
  bool can_start_launcher_update() const override;

  std::size_t notice_count() const override { return app_.notices.size(); }
  void reset_window_state() override;

  ui::UiApp& app() { return app_; }
  const ui::UiApp& app() const { return app_; }
  ui::FrameContext& frame_context() { return frame_; }
  // The widgets' context of the window last drawn; none before its first frame.
  const ui::UiContext* widgets() const { return widgets_.get(); }

 private:
  // `frame_` first: the state is made with it.
  ui::FrameContext frame_;
  ui::UiApp app_;
  // The widgets' context of the window being drawn, made again for a new one.
  std::unique_ptr<ui::UiContext> widgets_;
  const DrawingContext* widgets_for_ = nullptr;
  ui::Rect screen_;  // the area the window was last drawn over
};

}  // namespace qo::launcher

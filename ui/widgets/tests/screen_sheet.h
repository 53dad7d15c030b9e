// What the widget sheets of the screen tests draw with: the window's text
// engine with its interface fonts, glyph pages on OpenGL, the widgets'
// context and the design in one theme.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/ui_screens.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/ui.h"

namespace qo::ui::testing {

// Made after the sheet's `ScreenRig`, whose OpenGL context the pages need.
// A Japanese sheet gets the CJK font; the engine shapes in `language`.
struct SheetStack {
  SheetStack(std::string_view language, bool dark)
      : textures(with_fonts(engine, language), make_gl_page_uploader()), context(engine, textures) {
    apply_palettes(styles, dark ? ThemeChoice::Dark : ThemeChoice::Light);
  }

  // Before the frame's NewFrame.
  void prepare() {
    begin_frame_style(styles, SystemTheme::Unknown, ImGui::GetStyle());
    engine.begin_frame();
  }
  // After its Render.
  void after_render() {
    textures.upload();
    engine.end_frame();
  }
  // The sheet's one borderless window over `width` x `height` points from
  // the top left, with the widgets' frame begun; ImGui::End closes it.
  void begin_window(float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin("##sheet", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    context.begin_frame(styles.style());
  }
  std::uint32_t background() const { return styles.palette().background.to_rgba(); }

  static TextEngine& with_fonts(TextEngine& engine, std::string_view language) {
    install_fonts(engine, language == "ja" ? std::optional<FontLanguage>(FontLanguage{"ja", kScriptJapanese})
                                           : std::nullopt);
    engine.set_language(std::string(language));
    return engine;
  }

  TextEngine engine;
  GlyphTextures textures;  // made once the fonts are in
  UiContext context;
  StyleContext styles;
};

}  // namespace qo::ui::testing

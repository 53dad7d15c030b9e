// A headless ImGui context for widget tests: no back end, a built ASCII
// atlas, one full-screen window to draw in, the window's fonts in a text
// engine and page textures that exist only as numbers.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/draw/glyph_textures.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/ui.h"

namespace qo::ui::testing {

// Page textures numbered from 100.
class NumberedPages : public PageUploader {
 public:
  ImTextureID create_page(int) override {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(100 + created_++));
  }
  void update_page(ImTextureID, const GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}

 private:
  int created_ = 0;
};

// The pointer for one frame, in screen points.
struct Pointer {
  ImVec2 pos{-1000, -1000};
  bool down = false;
};

// One textured quad of a draw list.
struct Quad {
  ImVec2 min;
  ImVec2 max;
  ImU32 colour;
  ImTextureID texture;
};

class WidgetFrames {
 public:
  WidgetFrames() : textures_(engine_, std::make_unique<NumberedPages>()), context_(engine_, textures_) {
    install_fonts(engine_, std::nullopt);
    apply_palettes(styles_, ThemeChoice::Dark);
  }
  WidgetFrames(const WidgetFrames&) = delete;
  WidgetFrames& operator=(const WidgetFrames&) = delete;

  // One whole frame with `pointer`; `draw` runs inside the window. Returns
  // the window's draw list as it stood when `draw` returned (valid until
  // the next frame).
  const ImDrawList& frame(Pointer pointer, const std::function<void(UiContext&)>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer.pos;
    io.MouseDown[0] = pointer.down;
    begin_frame_style(styles_, SystemTheme::Unknown, ImGui::GetStyle());
    engine_.begin_frame();
    ImGui::NewFrame();
    context_.begin_frame(styles_.style());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("widgets", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    draw(context_);
    const ImDrawList* list = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
    engine_.end_frame();
    return *list;
  }

  // Frames with the same pointer until ImGui has seen the window under it.
  const ImDrawList& settled_frame(Pointer pointer, const std::function<void(UiContext&)>& draw) {
    frame(pointer, draw);
    return frame(pointer, draw);
  }

  TextEngine& engine() { return engine_; }
  const Style& style() const { return styles_.style(); }
  const WidgetInfoLog& widget_log() const { return context_.widget_log(); }

 private:
  TextEngine engine_;
  GlyphTextures textures_;
  UiContext context_;
  StyleContext styles_;
  HeadlessImGui imgui_;
};

// Every colour a vertex of `list` has, straight alpha as ImGui keeps it.
inline std::set<ImU32> vertex_colours(const ImDrawList& list) {
  std::set<ImU32> out;
  for (const ImDrawVert& v : list.VtxBuffer) out.insert(v.col);
  return out;
}

// The glyph quads of `list` (those of page textures), in drawing order.
inline std::vector<Quad> glyph_quads(const ImDrawList& list) {
  std::vector<Quad> out;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.TextureId == kAtlasTexture || cmd.UserCallback != nullptr) continue;
    for (unsigned e = 0; e + 6 <= cmd.ElemCount; e += 6) {
      const auto at = [&](unsigned k) {
        return list
            .VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + k)])];
      };
      out.push_back({at(0).pos, at(2).pos, at(0).col, cmd.TextureId});
    }
  }
  return out;
}

}  // namespace qo::ui::testing

// A headless ImGui context for widget tests: no back end, a built ASCII
// atlas, one full-screen window to draw in, the window's fonts in a text
// engine and page textures that exist only as numbers.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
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
  int button = 0;  // the one that is down: 0 primary, 1 secondary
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
    for (int b = 0; b < 2; ++b) io.MouseDown[b] = pointer.down && pointer.button == b;
    if (time_) {
      // NewFrame adds one frame's step.
      ImGui::GetCurrentContext()->Time = *time_ - io.DeltaTime;
      time_.reset();
    }
    begin_frame_style(styles_, SystemTheme::Unknown, ImGui::GetStyle());
    engine_.begin_frame();
    ImGui::NewFrame();
    context_.requests().clear();
    context_.begin_frame(styles_.style(), viewport_);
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

  // The toolkit's input time in the next frame.
  void set_time(double seconds) { time_ = seconds; }
  // Lets `seconds` pass before the next frame, so no click before it makes a
  // double click with one after.
  void advance_time(double seconds) { time_ = ImGui::GetTime() + ImGui::GetIO().DeltaTime + seconds; }
  // What the window reports of itself from the next frame on.
  void set_viewport(const ViewportInfo& viewport) { viewport_ = viewport; }
  // The theme of the next frames; the frames start dark.
  void use_theme(ThemeChoice theme) { apply_palettes(styles_, theme); }

  TextEngine& engine() { return engine_; }
  UiContext& context() { return context_; }
  const Style& style() const { return styles_.style(); }
  const Palette& palette() const { return styles_.palette(); }
  const WidgetInfoLog& widget_log() const { return context_.widget_log(); }
  // What the last frame asked of the window.
  const FrameRequests& requests() const { return context_.requests(); }

 private:
  TextEngine engine_;
  GlyphTextures textures_;
  UiContext context_;
  StyleContext styles_;
  HeadlessImGui imgui_;
  std::optional<double> time_;
  ViewportInfo viewport_;
};

// The bounds of the vertices of `list` that have `colour`, in the order of
// their shapes; shapes whose bounds touch or overlap are merged.
inline std::vector<Rect> shapes_of_colour(const ImDrawList& list, ImU32 colour) {
  std::vector<Rect> out;
  for (int i = 0; i + 2 < list.IdxBuffer.Size; i += 3) {
    // Triangles of one command share a vertex offset.
    unsigned offset = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (static_cast<unsigned>(i) >= cmd.IdxOffset && static_cast<unsigned>(i) < cmd.IdxOffset + cmd.ElemCount) {
        offset = cmd.VtxOffset;
      }
    }
    bool all = true;
    Rect r{{1e9F, 1e9F}, {-1e9F, -1e9F}};
    for (int k = 0; k < 3; ++k) {
      const ImDrawVert& v = list.VtxBuffer[static_cast<int>(offset + list.IdxBuffer[i + k])];
      all = all && v.col == colour;
      r.min = {std::min(r.min.x, v.pos.x), std::min(r.min.y, v.pos.y)};
      r.max = {std::max(r.max.x, v.pos.x), std::max(r.max.y, v.pos.y)};
    }
    if (!all) continue;
    const auto touches = [&](const Rect& o) {
      return r.min.x <= o.max.x && o.min.x <= r.max.x && r.min.y <= o.max.y && o.min.y <= r.max.y;
    };
    if (!out.empty() && touches(out.back())) {
      Rect& o = out.back();
      o.min = {std::min(o.min.x, r.min.x), std::min(o.min.y, r.min.y)};
      o.max = {std::max(o.max.x, r.max.x), std::max(o.max.y, r.max.y)};
    } else {
      out.push_back(r);
    }
  }
  return out;
}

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

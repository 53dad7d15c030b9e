#include "ui/draw/text_painter.h"

#include "ui/design/imgui_style.h"

#include <algorithm>
#include <cmath>

namespace qo::ui {
void paint_galley(ImDrawList& draw_list, GlyphTextures& textures, const Galley& galley, ImVec2 pos,
                  Color32 fallback) {
  const float ppp = textures.pixels_per_point();
  const float texel = 1.0f / static_cast<float>(GlyphPage::kSize);
  auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
  const auto& glyphs = galley.glyphs;
  for (std::size_t begin = 0; begin < glyphs.size();) {
    // Consecutive glyphs of one page share a draw command.
    // Reserved in chunks that a 16-bit index can address.
    constexpr std::size_t kMaxGlyphs = 8192;
    std::size_t end = begin + 1;
    while (end < glyphs.size() && end - begin < kMaxGlyphs && glyphs[end].page == glyphs[begin].page) ++end;
    draw_list.PushTextureID(textures.texture(glyphs[begin].page));
    const int count = static_cast<int>(end - begin);
    draw_list.PrimReserve(6 * count, 4 * count);
    for (std::size_t i = begin; i < end; ++i) {
      const PlacedGlyph& g = glyphs[i];
      const ImU32 colour = to_straight_u32(g.color == kPlaceholderColor ? fallback : g.color);
      const ImVec2 a(snap(pos.x + g.x), snap(pos.y + g.y));
      const ImVec2 b(a.x + g.width, a.y + g.height);
      draw_list.PrimRectUV(a, b, ImVec2(static_cast<float>(g.texels.x0) * texel, static_cast<float>(g.texels.y0) * texel),
                           ImVec2(static_cast<float>(g.texels.x1) * texel, static_cast<float>(g.texels.y1) * texel),
                           colour);
    }
    draw_list.PopTextureID();
    begin = end;
  }
}

}  // namespace qo::ui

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
    const ImU32 fallback_colour = to_straight_u32(fallback);
    // The quads are written straight into the reserved buffers, as ImGui's
    // own text does: a call per glyph would cost more than the glyph.
    ImDrawVert* vtx = draw_list._VtxWritePtr;
    ImDrawIdx* idx = draw_list._IdxWritePtr;
    auto base = static_cast<ImDrawIdx>(draw_list._VtxCurrentIdx);
    // Glyphs of one colour come together; its straight form is worked out once.
    Color32 own = kPlaceholderColor;
    ImU32 own_colour = fallback_colour;
    for (std::size_t i = begin; i < end; ++i) {
      const PlacedGlyph& g = glyphs[i];
      if (g.color != own) {
        own = g.color;
        own_colour = own == kPlaceholderColor ? fallback_colour : to_straight_u32(own);
      }
      const ImU32 colour = own_colour;
      const float x0 = snap(pos.x + g.x);
      const float y0 = snap(pos.y + g.y);
      const float x1 = x0 + g.width;
      const float y1 = y0 + g.height;
      const float u0 = static_cast<float>(g.texels.x0) * texel;
      const float v0 = static_cast<float>(g.texels.y0) * texel;
      const float u1 = static_cast<float>(g.texels.x1) * texel;
      const float v1 = static_cast<float>(g.texels.y1) * texel;
      vtx[0] = {ImVec2(x0, y0), ImVec2(u0, v0), colour};
      vtx[1] = {ImVec2(x1, y0), ImVec2(u1, v0), colour};
      vtx[2] = {ImVec2(x1, y1), ImVec2(u1, v1), colour};
      vtx[3] = {ImVec2(x0, y1), ImVec2(u0, v1), colour};
      idx[0] = base;
      idx[1] = static_cast<ImDrawIdx>(base + 1);
      idx[2] = static_cast<ImDrawIdx>(base + 2);
      idx[3] = base;
      idx[4] = static_cast<ImDrawIdx>(base + 2);
      idx[5] = static_cast<ImDrawIdx>(base + 3);
      vtx += 4;
      idx += 6;
      base = static_cast<ImDrawIdx>(base + 4);
    }
    draw_list._VtxWritePtr = vtx;
    draw_list._IdxWritePtr = idx;
    draw_list._VtxCurrentIdx = base;
    draw_list.PopTextureID();
    begin = end;
  }
}

}  // namespace qo::ui

// Painting laid-out text into an ImGui draw list: one textured quad a glyph,
// sampled from the glyph page textures, each glyph's origin on a whole pixel.
#pragma once

#include <imgui.h>

#include "ui/draw/glyph_textures.h"
#include "ui/text/galley.h"

namespace qo::ui {

// Paints `galley` with its top left at `pos` (points). Glyphs laid out in
// the placeholder colour take `fallback`.
void paint_galley(ImDrawList& draw_list, GlyphTextures& textures, const Galley& galley, ImVec2 pos,
                  Color32 fallback);

}  // namespace qo::ui

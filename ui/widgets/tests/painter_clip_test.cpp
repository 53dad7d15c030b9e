// Shapes wholly outside the clip rectangle in force add nothing to the draw
// list; a shape that reaches into it, even by its stroke, is painted whole.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/painter.h"

namespace qo::ui {
namespace {

// Takes the place of a graphics backend, so glyph pages can be created without a GPU. The id is a
// constant other than zero, since a zero texture id commonly means none.
class NoPages : public PageUploader {
 public:
  ImTextureID create_page(int) override { return reinterpret_cast<ImTextureID>(std::intptr_t{999}); }
  void update_page(ImTextureID, const GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}
};

class PainterClip : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the ImGui context exists before `NewFrame` and the
  // engine before the pages that refer to it. The clip rectangle then stays in force for the whole
  // test.
  PainterClip() : pages_(engine_, std::make_unique<NoPages>()) {
    ImGui::NewFrame();
    list().PushClipRect(ImVec2(100, 100), ImVec2(200, 200));
  }
  // This body runs before the members are destroyed, so the clip is popped and the frame ended
  // while the ImGui context still exists.
  ~PainterClip() override {
    list().PopClipRect();
    ImGui::EndFrame();
  }
  ImDrawList& list() { return *ImGui::GetForegroundDrawList(); }
  // The vertices `paint` adds.
  template <class F>
  int added(F paint) {
    // The painter's own 400 by 300 area contains every case's rectangle, so only the clip pushed
    // on the draw list can cause a shape to be left out.
    const int before = list().VtxBuffer.Size;
    paint(Painter(list(), engine_, pages_, Rect{{0, 0}, {400, 300}}));
    return list().VtxBuffer.Size - before;
  }

  testing::HeadlessImGui imgui_;
  TextEngine engine_;
  GlyphTextures pages_;
};

TEST_F(PainterClip, OnlyShapesThatReachTheClipRectangleArePainted) {
  const Color32 fill{10, 20, 30, 255};
  const Stroke stroke{2, fill};
  struct Case {
    const char* what;
    Rect rect;
    bool painted;
  };
  // The stroke case starts at x = 201, one pixel right of the clip's edge at 200. Half of the
  // 2-pixel stroke reaches back to exactly 200, and that contact already counts as painted.
  const Case cases[] = {
      {"inside", {{120, 120}, {140, 140}}, true},
      {"across the edge", {{190, 150}, {260, 160}}, true},
      {"touching only with its stroke", {{201, 120}, {240, 140}}, true},
      {"below", {{120, 260}, {140, 280}}, false},
      {"left of it", {{10, 120}, {90, 140}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(added([&](const Painter& p) { p.rect(c.rect, {}, fill, stroke); }) > 0, c.painted);
    // The line is the rectangle's diagonal, so it has the same bounds and must be kept or dropped
    // just as the rectangle was.
    const Vec2 line[] = {c.rect.min, c.rect.max};
    EXPECT_EQ(added([&](const Painter& p) { p.line(line, stroke); }) > 0, c.painted);
  }
}

}  // namespace
}  // namespace qo::ui

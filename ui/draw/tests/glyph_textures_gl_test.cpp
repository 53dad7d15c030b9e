// The page textures drawn by the stock OpenGL 3 back end, in a real window
// on a private X display with Mesa's software renderer.
#include "ui/draw/glyph_textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "testing/scoped_env.h"
#include "testing/x_display.h"
#include "ui/draw/text_painter.h"
#include "ui/text/tests/font_test_files.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 80;

TEST(GlyphTexturesOnGl, PagesDrawAsTheirCoverageInTheVertexColour) {
  qo::testing::XDisplay display;
  qo::testing::ScopedEnv env;
  // Both variables have to be in place before SDL_Init picks its video driver and Mesa loads its
  // renderer.
  env.set("SDL_VIDEODRIVER", "x11");
  env.set("LIBGL_ALWAYS_SOFTWARE", "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // SDL reads these attributes when it creates the window and context, so they come first. Version
  // 3.3 matches the shader version given to the back end below and the texture swizzle the pages
  // rely on.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("glyph pages", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  ASSERT_NE(gl, nullptr) << SDL_GetError();

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Keeps ImGui from reading or writing a settings file.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(kWidth, kHeight);
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

  TextEngine engine;
  FontDefinitions defs;
  auto data = std::make_shared<FontData>();
  data->bytes = testing::system_font_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  defs.font_data["DejaVu"] = data;
  defs.families[std::string(kProportionalFamily)] = {"DejaVu"};
  engine.set_fonts(std::move(defs));
  GlyphTextures textures(engine, make_gl_page_uploader());

  engine.begin_frame();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  // This colour makes the blend easy to predict: over white, full coverage takes red and green
  // from 255 to 0, but blue only to 200.
  const auto galley = engine.layout_text_line("Wg", {40, std::string(kProportionalFamily)}, Color32{0, 0, 200, 255});
  ASSERT_EQ(galley->glyphs.size(), 2u);
  paint_galley(*ImGui::GetBackgroundDrawList(), textures, *galley, ImVec2(10, 10), kPlaceholderColor);
  ImGui::Render();
  // Painting has only recorded texture ids so far. The glyphs' texels must arrive before
  // RenderDrawData samples them, or the pages would draw as empty.
  textures.upload();
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  engine.end_frame();
  std::vector<std::uint8_t> rgba(kWidth * kHeight * 4);
  // The buffers are never swapped, so the finished frame is still in the back buffer.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  int dark = 0;
  // Counts pixels whose red fell below half. This stops the test early on a blank frame, before
  // the comparison pixel by pixel.
  for (std::size_t i = 0; i < rgba.size(); i += 4) dark += rgba[i] < 128;
  ASSERT_GT(dark, 50);
  // Each glyph's pixels are white blended towards blue by its coverage.
  const auto& page = engine.pages().page(0).pixels();
  int inked = 0;
  for (const PlacedGlyph& g : galley->glyphs) {
    // The 10 is the paint position. The glyph's corner is rounded to a whole pixel, since a texel
    // can be compared with exactly one pixel only when the two grids line up.
    const int left = static_cast<int>(std::lround(10 + g.x));
    const int top = static_cast<int>(std::lround(10 + g.y));
    for (int y = g.texels.y0; y < g.texels.y1; ++y) {
      for (int x = g.texels.x0; x < g.texels.x1; ++x) {
        const int px = left + (x - g.texels.x0);
        // With a height of 80, row 10 from the top is row 69 of the pixels read back.
        const int py = kHeight - 1 - (top + (y - g.texels.y0));  // GL rows run upwards
        if (px < 0 || px >= kWidth || py < 0 || py >= kHeight) continue;
        const std::uint8_t coverage = page[static_cast<std::size_t>(y) * GlyphPage::kSize + x];
        const std::uint8_t* p = &rgba[static_cast<std::size_t>(py * kWidth + px) * 4];
        ASSERT_NEAR(p[0], 255 - coverage, 3) << x << "," << y;
        ASSERT_NEAR(p[1], 255 - coverage, 3) << x << "," << y;
        // Blue runs from 255 to 200, hence the 55: coverage 128 expects 255 - 27 = 228. The
        // tolerance of 3 absorbs rounding in the blend.
        ASSERT_NEAR(p[2], 255 - coverage * 55 / 255, 3) << x << "," << y;
        inked += coverage > 128;
      }
    }
  }
  // Shows that the loop compared real ink and not just empty texels, which would match a white
  // window too.
  EXPECT_GT(inked, 100);
  // Outside the glyphs the window stays white.
  EXPECT_EQ(rgba[0], 255);
  // Blue of the last pixel, the top right corner; the check before it reads red at the bottom
  // left.
  EXPECT_EQ(rgba[(kWidth * kHeight - 1) * 4 + 2], 255);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  // No SDL_Quit: it unloads Mesa's driver, whose own allocations then read as
  // leaks. The process ends with the test.
}

}  // namespace
}  // namespace qo::ui

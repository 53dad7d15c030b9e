/*
 * Tests text painting without a GPU: the conversion of colours to ImGui's form, the quads that
 * paint_galley emits and the uploads that GlyphTextures asks for. RecordingUploader takes the
 * place of OpenGL and writes each call to a log that the fixture owns. The ids in that log then
 * pick the text's quads out of ImGui's draw data, so a test can compare them with the galley that
 * was laid out.
 */
#include "ui/draw/text_painter.h"
#include "ui/design/imgui_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <imgui.h>

#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/text/tests/font_test_files.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

// The font's bytes are checked here, so an empty font is reported by name of cause and not only as
// missing glyphs later.
FontDefinitions dejavu_fonts() {
  FontDefinitions defs;
  auto data = std::make_shared<FontData>();
  data->bytes = testing::system_font_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_FALSE(data->bytes->bytes().empty());
  defs.font_data["DejaVu"] = data;
  defs.families[std::string(kProportionalFamily)] = {"DejaVu"};
  return defs;
}

// Records what would go to the GPU; texture ids count up from 100.
class RecordingUploader : public PageUploader {
 public:
  // Holds a copy of the texels, because the pointer handed to update_page leads into a page that
  // later layouts may draw into.
  struct Update {
    ImTextureID texture;
    GlyphRect rect;
    std::vector<std::uint8_t> texels;  // the rectangle's rows, packed
  };
  // Kept apart from the uploader, which moves into GlyphTextures and is out of the test's reach
  // from then on.
  struct Log {
    std::vector<ImTextureID> created;
    std::vector<Update> updates;
    std::vector<ImTextureID> destroyed;
  };
  explicit RecordingUploader(Log& log) : log_(log) {}

  ImTextureID create_page(int size) override {
    EXPECT_EQ(size, GlyphPage::kSize);
    // Counts creations and ignores destructions, so no id comes twice: the first page gets 100,
    // the one made after a font change 101. Neither equals the atlas texture, 1.
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(100 + log_.created.size()));
    log_.created.push_back(id);
    return id;
  }
  void update_page(ImTextureID texture, const GlyphRect& rect, const std::uint8_t* pixels, int stride) override {
    Update u{texture, rect, {}};
    for (int y = rect.y0; y < rect.y1; ++y) {
      const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      u.texels.insert(u.texels.end(), row + rect.x0, row + rect.x1);
    }
    log_.updates.push_back(std::move(u));
  }
  void destroy_page(ImTextureID texture) override { log_.destroyed.push_back(texture); }

 private:
  Log& log_;
};

// A headless ImGui frame: no back end, only a display size and a built atlas.
// A headless ImGui frame, begun when made.
class ImGuiFrame {
 public:
  // The context is a member and so exists before this body runs. Draw data returned by render()
  // belongs to that context, so the frame object must stay alive while it is read.
  ImGuiFrame() { ImGui::NewFrame(); }
  ImDrawData* render() {
    ImGui::Render();
    return ImGui::GetDrawData();
  }

 private:
  testing::HeadlessImGui context_;
};

struct Quad {
  ImVec2 min;
  ImVec2 max;
  ImVec2 uv_min;
  ImVec2 uv_max;
  ImU32 colour;
};

// The quads drawn with `texture`, from the four vertices each command's
// index pairs of triangles refer to.
std::vector<Quad> quads_with(const ImDrawData& data, ImTextureID texture) {
  std::vector<Quad> out;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Leaves out whatever is drawn with other textures, such as the font atlas.
      if (cmd.TextureId != texture) continue;
      EXPECT_EQ(cmd.ElemCount % 6, 0u);
      // Each quad takes six indexes, two triangles. ImGui orders them 0, 1, 2, 0, 2, 3 around the
      // rectangle, so the first and third name opposite corners, which is enough to rebuild it.
      // The indexes count from the command's own vertex offset.
      for (unsigned e = 0; e < cmd.ElemCount; e += 6) {
        const ImDrawVert& a = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)])];
        const ImDrawVert& c = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + 2)])];
        out.push_back({a.pos, c.pos, a.uv, c.uv, a.col});
      }
    }
  }
  return out;
}

TEST(ColourBoundary, PremultipliedColoursBecomeStraightAlpha) {
  struct Case {
    Color32 in;
    ImU32 out;
  };
  // Straight alpha is channel * 255 / alpha, rounded: 64 at alpha 128 gives 127.5 and so 128, and
  // 112 at alpha 217 gives 131.6 and so 132. The last case would reach 510 and stops at 255.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},
      {{255, 255, 255, 255}, IM_COL32(255, 255, 255, 255)},
      {{64, 32, 0, 128}, IM_COL32(128, 64, 0, 128)},
      {{2, 112, 169, 217}, IM_COL32(2, 132, 199, 217)},
      {{9, 9, 9, 0}, 0},                           // no alpha, nothing to show
      {{200, 0, 0, 100}, IM_COL32(255, 0, 0, 100)},  // not premultiplied: clamped
  };
  for (const Case& c : cases) {
    // The casts print the channels as numbers; a byte would be streamed as a character.
    EXPECT_EQ(to_straight_u32(c.in), c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << ","
                                              << int(c.in.a);
  }
}

class TextPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.set_fonts(dejavu_fonts());
  }
  // The engine and the log are fixture members, so they outlive the GlyphTextures local to each
  // test, whose destructor still writes to the log through its uploader.
  TextEngine engine_;
  RecordingUploader::Log log_;
};

TEST_F(TextPainterTest, GalleyBecomesTexturedQuadsOfItsPageInStraightAlpha) {
  // At two pixels a point, half a pixel is 0.25 points, which is the tolerance used for positions
  // below.
  engine_.set_pixels_per_point(2);
  GlyphTextures textures(engine_, std::make_unique<RecordingUploader>(log_));
  // Premultiplied: 100 at alpha 128 becomes 199 and 50 becomes 100, the straight colour expected
  // of the first six quads.
  const Color32 colour{100, 50, 0, 128};
  const auto galley = engine_.layout_text_line("Hi, you", {16, std::string(kProportionalFamily)}, colour);
  const auto placeholder = engine_.layout_text_line("ok", {16, std::string(kProportionalFamily)}, kPlaceholderColor);
  ASSERT_EQ(galley->glyphs.size(), 6u);  // the space has no ink
  // At this scale 10.3 points is 20.6 pixels, so the painter has to snap to reach a whole pixel.
  const ImVec2 pos(10.3f, 20.0f);
  ImGuiFrame frame;
  // This galley has its own colour, so the white fallback must not show. The next one was laid out
  // in the placeholder and takes its fallback, where 80 at alpha 160 becomes 128.
  paint_galley(*ImGui::GetForegroundDrawList(), textures, *galley, pos, Color32{255, 255, 255, 255});
  paint_galley(*ImGui::GetForegroundDrawList(), textures, *placeholder, ImVec2(0, 100), Color32{0, 0, 80, 160});
  const ImDrawData* data = frame.render();
  ASSERT_EQ(log_.created.size(), 1u);
  const std::vector<Quad> quads = quads_with(*data, log_.created[0]);
  // Six inked glyphs and then the two of "ok", in the order they were painted.
  ASSERT_EQ(quads.size(), 8u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const PlacedGlyph& g = galley->glyphs[i];
    const Quad& q = quads[i];
    EXPECT_EQ(q.colour, IM_COL32(199, 100, 0, 128));
    // Texture coordinates are fractions of the page's side of 1024 texels.
    EXPECT_FLOAT_EQ(q.uv_min.x, g.texels.x0 / 1024.0f);
    EXPECT_FLOAT_EQ(q.uv_max.y, g.texels.y1 / 1024.0f);
    // On whole pixels of a 2x framebuffer, within half a pixel of the layout.
    EXPECT_FLOAT_EQ(q.min.x * 2, std::round(q.min.x * 2));
    EXPECT_NEAR(q.min.x, pos.x + g.x, 0.25f);
    EXPECT_NEAR(q.min.y, pos.y + g.y, 0.25f);
    EXPECT_FLOAT_EQ(q.max.x - q.min.x, g.width);
  }
  EXPECT_LT(quads[0].min.x, quads[1].min.x);
  EXPECT_EQ(quads[6].colour, IM_COL32(0, 0, 128, 160));  // the fallback colour
  EXPECT_EQ(quads[7].colour, IM_COL32(0, 0, 128, 160));
}

TEST_F(TextPainterTest, UploadSendsEachDirtyRectangleOnceAndNewFontsMakeNewTextures) {
  GlyphTextures textures(engine_, std::make_unique<RecordingUploader>(log_));
  const FontId font{14, std::string(kProportionalFamily)};
  engine_.layout_text_line("abc", font, kPlaceholderColor);
  // Copied before the upload, which empties the page's own rectangle.
  const GlyphRect dirty = engine_.pages().page(0).dirty();
  ASSERT_FALSE(dirty.empty());
  textures.upload();
  ASSERT_EQ(log_.created.size(), 1u);
  ASSERT_EQ(log_.updates.size(), 1u);
  EXPECT_EQ(log_.updates[0].texture, log_.created[0]);
  EXPECT_EQ(log_.updates[0].rect, dirty);
  // The texels sent are the page's.
  const auto& page = engine_.pages().page(0).pixels();
  // Walks the recorded texels row by row, in the order the uploader packed them.
  std::size_t k = 0;
  for (int y = dirty.y0; y < dirty.y1; ++y) {
    for (int x = dirty.x0; x < dirty.x1; ++x) ASSERT_EQ(log_.updates[0].texels[k++], page[static_cast<std::size_t>(y) * 1024 + x]);
  }
  EXPECT_TRUE(engine_.pages().page(0).dirty().empty());

  textures.upload();  // nothing new
  EXPECT_EQ(log_.updates.size(), 1u);
  // These glyphs are already on the page, so laying them out again dirties nothing and the update
  // count stays at one.
  engine_.layout_text_line("abc", font, kPlaceholderColor);
  textures.upload();  // the same glyphs
  EXPECT_EQ(log_.updates.size(), 1u);
  engine_.layout_text_line("x", font, kPlaceholderColor);
  textures.upload();
  ASSERT_EQ(log_.updates.size(), 2u);
  // Only "x" was new, so the second update covers exactly its texels. Laying it out once more
  // finds the same place on the page.
  EXPECT_EQ(log_.updates[1].rect, engine_.layout_text_line("x", font, kPlaceholderColor)->glyphs[0].texels);

  engine_.set_fonts(dejavu_fonts());
  const auto again = engine_.layout_text_line("abc", font, kPlaceholderColor);
  const ImTextureID old_texture = log_.created[0];
  // Asking for a texture is enough to notice the new page set: the old texture is destroyed and
  // another made before any upload.
  EXPECT_NE(textures.texture(again->glyphs[0].page), old_texture);
  EXPECT_EQ(log_.destroyed, std::vector<ImTextureID>{old_texture});
  ASSERT_EQ(log_.created.size(), 2u);
  textures.upload();
  EXPECT_EQ(log_.updates.back().texture, log_.created[1]);
}

}  // namespace
}  // namespace qo::ui

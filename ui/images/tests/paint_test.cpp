// Painting a registered image into an ImGui draw list, read back from the
// list's vertices and commands: fitted and centred on whole pixels, tinted,
// clipped, rounded, and absent until the image is decoded.
#include "ui/images/paint.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>

#include "ui/design/imgui_style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/images/tests/image_fixtures.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

// Fitting takes the smaller of the two scales and centres what is left over, so one side fills the
// box and the other gets equal margins.
TEST(ImageFit, KeepsTheAspectRatioAndCentres) {
  const Rect box{{10, 10}, {110, 110}};
  // The box is 100 by 100. A 40 by 20 picture scales by 2.5 to 100 by 50, which leaves 25 above
  // and below, so y runs from 35 to 85. The 10 by 20 picture scales by 5 and gets its margins at
  // the sides.
  EXPECT_EQ(fit_image_rect(box, 40, 20), (Rect{{10, 35}, {110, 85}}));
  EXPECT_EQ(fit_image_rect(box, 10, 20), (Rect{{35, 10}, {85, 110}}));
  EXPECT_EQ(fit_image_rect(box, 500, 500), box);
  // A picture without a width has no aspect ratio to keep, so the box comes back unchanged.
  EXPECT_EQ(fit_image_rect(box, 0, 20), box);
}

// These tests paint no text, but a painter needs glyph pages. Each page gets the same made-up id,
// and pixel updates are dropped.
class NoPages : public PageUploader {
 public:
  ImTextureID create_page(int) override { return reinterpret_cast<ImTextureID>(std::intptr_t{999}); }
  void update_page(ImTextureID, const GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}
};

// One ImGui frame with a draw list to paint into; images decode on the
// cache's worker.
class ImagePaintThreads : public ::testing::Test {
 protected:
  // The initialisers lean on the order of the members below: the pages take the engine and the
  // cache's uploader takes the texture record, so both must be declared first.
  ImagePaintThreads()
      : pages_(engine_, std::make_unique<NoPages>()),
        cache_(std::make_unique<testing::RecordingUploader>(textures_), [] {}) {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    // With no ini file name ImGui neither reads nor writes window settings, so runs leave nothing
    // behind for each other.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the font atlas, which NewFrame expects to be ready. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
  }
  ~ImagePaintThreads() override {
    // The frame is ended without being rendered: the tests read the draw list directly, while the
    // frame is still open.
    ImGui::EndFrame();
    ImGui::DestroyContext(imgui_);
  }

  // The foreground list belongs to no window, so a test can paint without opening one, and the new
  // context of each test gives it a fresh list.
  ImDrawList& list() { return *ImGui::GetForegroundDrawList(); }
  Painter painter(Rect clip = {{0, 0}, {400, 300}}, float opacity = 1) {
    return Painter(list(), engine_, pages_, clip, opacity);
  }
  // Asked for in a box larger than the picture, so it decodes at its own size.
  void register_and_settle(std::string_view uri, const std::string& bytes) {
    // The order matters: the bytes must be registered before a size is asked for, and the upload
    // comes after the worker is idle so that the finished picture gets its texture on this thread.
    cache_.load_image_from_bytes(uri, bytes);
    cache_.find(uri, 1024, 1024);
    // A failed ASSERT returns from this helper alone. The calling test goes on, without the
    // upload.
    ASSERT_TRUE(cache_.wait_until_idle(20s));
    cache_.upload();
  }
  // The textured quad last added: its corners and colour.
  struct Quad {
    ImVec2 min;
    ImVec2 max;
    ImU32 colour;
    ImTextureID texture;
    ImVec4 clip;
  };
  // Bounds, colour, texture and clip come from the last command that has indices. ImGui merges
  // neighbouring draws that share texture and clip, so two such pictures in a row would be
  // measured as one.
  Quad last_quad() {
    const ImDrawList& l = list();
    // The bounds start inside out, so the first vertex sets both corners. With nothing drawn they
    // are returned that way, with a null texture.
    Quad q{{1e9F, 1e9F}, {-1e9F, -1e9F}, 0, nullptr, {}};
    const ImDrawCmd* image_command = nullptr;
    for (const ImDrawCmd& c : l.CmdBuffer) {
      // Changing the clip rectangle can leave an empty command at the end of the list, which must
      // not be taken for the picture.
      if (c.ElemCount > 0) image_command = &c;
    }
    if (image_command == nullptr) return q;
    q.texture = image_command->TextureId;
    q.clip = image_command->ClipRect;
    for (unsigned i = 0; i < image_command->ElemCount; ++i) {
      // The vertex index is used without the command's VtxOffset, which stays 0 because the
      // fixture does not set the backend flag that permits other values.
      const ImDrawVert& v = l.VtxBuffer[l.IdxBuffer[static_cast<int>(image_command->IdxOffset + i)]];
      q.min = ImVec2(std::min(q.min.x, v.pos.x), std::min(q.min.y, v.pos.y));
      q.max = ImVec2(std::max(q.max.x, v.pos.x), std::max(q.max.y, v.pos.y));
      // The last vertex wins. That is enough for a plain quad, whose corners share one tint.
      q.colour = v.col;
    }
    return q;
  }

  // Destruction runs upwards from the last member, so the cache and its uploader are gone before
  // the texture record they write to.
  TextEngine engine_;
  GlyphTextures pages_;
  testing::RecordingUploader::Record textures_;
  ImageCache cache_;
  ImGuiContext* imgui_ = nullptr;
};

TEST_F(ImagePaintThreads, FitsOnWholePixelsWithTheTintAndTheOpacity) {
  register_and_settle("bytes://a.png", testing::make_png(40, 20, [](int, int) { return 0xFFFFFFFFu; }));
  const ImTextureID texture = cache_.find("bytes://a.png").texture;
  ASSERT_NE(texture, nullptr);

  // Premultiplied half-transparent red reaches ImGui straight.
  const ImageStyle red{Color32{0x80, 0, 0, 0x80}, 0};
  // The box is 100 wide and starts at 10.3, so the fitted picture would lie between pixels. The
  // expected edges, 10 and 110, show the snap.
  ASSERT_TRUE(paint_image(painter(), cache_, "bytes://a.png", Rect{{10.3F, 10}, {110.3F, 110}}, red));
  Quad q = last_quad();
  EXPECT_EQ(q.texture, texture);
  EXPECT_FLOAT_EQ(q.min.x, 10);
  EXPECT_FLOAT_EQ(q.min.y, 35);
  EXPECT_FLOAT_EQ(q.max.x, 110);
  EXPECT_FLOAT_EQ(q.max.y, 85);
  // Red 0x80 divided by alpha 0x80 gives a full 255, while alpha itself stays 128.
  EXPECT_EQ(q.colour, IM_COL32(255, 0, 0, 128));

  ASSERT_TRUE(paint_image(painter({{0, 0}, {400, 300}}, 0.5F), cache_, "bytes://a.png", Rect{{0, 0}, {40, 20}}));
  // Half of 255 is 127.5, rounded to 128. Opacity lowers only the alpha here, because the colour
  // is straight again by the time it reaches the vertex.
  EXPECT_EQ(last_quad().colour, IM_COL32(255, 255, 255, 128));
}

TEST_F(ImagePaintThreads, IsClippedToThePainter) {
  register_and_settle("bytes://a.png", testing::make_png(40, 20, [](int, int) { return 0xFFFFFFFFu; }));
  ASSERT_TRUE(paint_image(painter({{0, 0}, {60, 60}}), cache_, "bytes://a.png", Rect{{10, 10}, {110, 110}}));
  const Quad q = last_quad();
  // The fitted picture covers 10,35 to 110,85 and the painter ends at 60,60, so the command's clip
  // is their overlap.
  EXPECT_FLOAT_EQ(q.clip.x, 10);
  EXPECT_FLOAT_EQ(q.clip.y, 35);
  EXPECT_FLOAT_EQ(q.clip.z, 60);
  EXPECT_FLOAT_EQ(q.clip.w, 60);
  // Wholly outside the painter's rectangle: nothing.
  const int vertices = list().VtxBuffer.Size;
  EXPECT_FALSE(paint_image(painter({{0, 0}, {60, 60}}), cache_, "bytes://a.png", Rect{{70, 70}, {90, 90}}));
  EXPECT_EQ(list().VtxBuffer.Size, vertices);
}

TEST_F(ImagePaintThreads, RoundedCornersFollowTheFittedRectangle) {
  register_and_settle("bytes://a.png", testing::make_png(10, 10, [](int, int) { return 0xFFFFFFFFu; }));
  ASSERT_TRUE(paint_image(painter(), cache_, "bytes://a.png", Rect{{0, 0}, {64, 64}}, {kWhite, 14}));
  // ImGui's antialiased fringe reaches half a point out.
  const Quad q = last_quad();
  // The tolerance is that half point plus a little for float rounding.
  EXPECT_NEAR(q.min.x, 0, 0.51);
  EXPECT_NEAR(q.max.x, 64, 0.51);
  EXPECT_GT(list().VtxBuffer.Size, 4 * 4);  // arcs, not a quad
}

TEST_F(ImagePaintThreads, DrawsNothingUntilDecodedNorWhenDecodingFailed) {
  const int vertices = list().VtxBuffer.Size;
  const std::string png = testing::make_png(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  EXPECT_FALSE(paint_image(painter(), cache_, "bytes://never.png", Rect{{0, 0}, {8, 8}}));
  // This source carries its bytes, so painting it also registers them. No upload has run since, so
  // there is no texture to draw yet.
  EXPECT_FALSE(paint_image(painter(), cache_, ImageSource{"bytes://pending.png", png}, Rect{{0, 0}, {8, 8}}));
  // Half of a PNG still has its header but lacks the end of its data, so the decode starts and
  // fails.
  register_and_settle("bytes://bad.png", png.substr(0, png.size() / 2));
  EXPECT_EQ(cache_.find("bytes://bad.png").state, ImageState::Failed);
  EXPECT_FALSE(paint_image(painter(), cache_, "bytes://bad.png", Rect{{0, 0}, {8, 8}}));
  // The count dates from the start of the test, so it covers the unknown, the pending and the
  // failed picture together.
  EXPECT_EQ(list().VtxBuffer.Size, vertices);

  // Once decoded it does draw; not into an empty rectangle or at opacity 0.
  ASSERT_TRUE(cache_.wait_until_idle(20s));
  cache_.upload();
  EXPECT_FALSE(paint_image(painter(), cache_, "bytes://pending.png", Rect{{0, 0}, {0, 8}}));
  EXPECT_FALSE(paint_image(painter({{0, 0}, {400, 300}}, 0), cache_, "bytes://pending.png", Rect{{0, 0}, {8, 8}}));
  EXPECT_FALSE(paint_image(painter(), cache_, "bytes://pending.png", Rect{{0, 0}, {8, 8}}, {kTransparent, 0}));
  EXPECT_EQ(list().VtxBuffer.Size, vertices);
  // The same picture draws with an ordinary rectangle, opacity and tint, which shows that the
  // refusals above did not come from a missing texture.
  EXPECT_TRUE(paint_image(painter(), cache_, "bytes://pending.png", Rect{{0, 0}, {8, 8}}));
}

TEST_F(ImagePaintThreads, SvgIsRenderedAtTheRectanglesPixelSize) {
  engine_.set_pixels_per_point(2);
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="#fff"/></svg>)";
  // The fixture gives the cache no SVG renderer program, so the document has to be marked as built
  // in to be rendered in this process.
  const ImageSource source{"bytes://../../../assets/social/x.svg", svg, ImageKind::Icon, ImageOrigin::BuiltIn};
  EXPECT_FALSE(paint_image(painter(), cache_, source, Rect{{10, 10}, {26, 26}}));
  ASSERT_TRUE(cache_.wait_until_idle(20s));
  cache_.upload();
  ASSERT_TRUE(paint_image(painter(), cache_, source, Rect{{10, 10}, {26, 26}}, {Color32::from_rgba(0x5A6170FF), 0}));
  const Quad q = last_quad();
  ASSERT_EQ(textures_.alive.count(testing::id_of(q.texture)), 1u);
  EXPECT_EQ(textures_.alive.at(testing::id_of(q.texture)).width, 32);  // 16 points at 2 pixels a point
  // The corners remain in points although the texture is twice as dense: 10 to 26 is 16 points.
  EXPECT_FLOAT_EQ(q.min.x, 10);
  EXPECT_FLOAT_EQ(q.max.x, 26);
  // The document is filled with white, so the drawn colour is that of the tint alone.
  EXPECT_EQ(q.colour, IM_COL32(0x5A, 0x61, 0x70, 0xFF));
}

}  // namespace
}  // namespace qo::ui

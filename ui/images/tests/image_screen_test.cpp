// Images as they reach the screen: decoded on the cache's worker, uploaded
// to OpenGL textures between frames and drawn by ImGui's OpenGL 3 back end
// on Mesa's software renderer, compared pixel for pixel with a reviewed
// picture.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/draw/glyph_textures.h"
#include "ui/images/cache.h"
#include "ui/images/paint.h"
#include "ui/images/tests/image_fixtures.h"
#include "ui/images/textures.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Straight alpha falling off to the right over four colour bands.
std::uint32_t bands(int x, int y) {
  static constexpr std::uint32_t kColours[] = {0xE53935, 0xFDD835, 0x43A047, 0x1E88E5};
  const auto alpha = static_cast<std::uint32_t>(255 - x * 255 / 47);
  return (kColours[y / 8] << 8) | alpha;
}

std::uint32_t gradient(int x, int y) {
  return (static_cast<std::uint32_t>(x * 4) << 24) | (static_cast<std::uint32_t>(y * 8) << 16) | (0x80u << 8) | 0xFF;
}

// A white logo, as the social icons are, to be tinted.
constexpr std::string_view kWhiteLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#ffffff" d="M12 2l10 20H2z"/>)"
    R"(<circle cx="12" cy="15" r="3" fill="#000" fill-opacity="0"/></svg>)";

TEST(ImageSheetThreads, MatchesItsReviewedPicture) {
  qo::testing::ScreenRig rig(240, 96);
  const Palette& palette = palette_for(false);
  TextEngine engine;
  GlyphTextures pages(engine, make_gl_page_uploader());
  ImageCache images(make_gl_image_uploader(), [] {});

  const std::string png = testing::make_png(48, 32, bands);
  const std::string jpeg = testing::make_jpeg(64, 32, gradient);
  const std::string icon = read_file(std::filesystem::path(QO_SOURCE_ROOT) / "core/builtin/icons/qostudio.svg");
  ASSERT_FALSE(icon.empty());

  const auto draw = [&] {
    Painter painter(*ImGui::GetBackgroundDrawList(), engine, pages, Rect{{0, 0}, {240, 96}});
    // Wider than its box: fitted to the width, centred vertically.
    paint_image(painter, images, ImageSource{"bytes://sheet/bands.png", png}, Rect{{8, 8}, {56, 88}});
    // Clipped by a painter narrower than the picture.
    const Painter clipped(*ImGui::GetBackgroundDrawList(), engine, pages, Rect{{64, 8}, {104, 88}});
    paint_image(clipped, images, ImageSource{"bytes://sheet/gradient.jpg", jpeg, ImageKind::Picture},
                Rect{{64, 32}, {128, 64}});
    // Rounded corners over a built-in icon rendered at its drawn size.
    paint_image(painter, images,
                ImageSource{"bytes://qorvel/qostudio.svg", icon, ImageKind::Icon, ImageOrigin::BuiltIn},
                Rect{{112, 16}, {176, 80}}, {kWhite, 14});
    // A white logo in the accent colour, and in subtle text at half opacity.
    paint_image(painter, images,
                ImageSource{"bytes://../../../assets/social/x.svg", kWhiteLogo, ImageKind::Icon, ImageOrigin::BuiltIn},
                Rect{{184, 16}, {208, 40}}, {palette.accent, 0});
    paint_image(painter.multiplied_opacity(0.5F), images,
                ImageSource{"bytes://../../../assets/social/x.svg", kWhiteLogo, ImageKind::Icon, ImageOrigin::BuiltIn},
                Rect{{184, 56}, {232, 80}}, {palette.subtle_text, 0});
  };

  // The first frame registers everything and asks for the SVG sizes.
  rig.render({.prepare = [&] { images.upload(); }, .draw = draw, .after_render = {}}, 1, palette.background.to_rgba());
  ASSERT_TRUE(images.wait_until_idle(20s));
  const qo::testing::Screen screen = rig.render({.prepare = [&] { images.upload(); }, .draw = draw, .after_render = {}},
                                                2, palette.background.to_rgba());
  for (const char* uri : {"bytes://sheet/bands.png", "bytes://sheet/gradient.jpg", "bytes://qorvel/qostudio.svg",
                          "bytes://../../../assets/social/x.svg"}) {
    EXPECT_EQ(images.find(uri).state, ImageState::Ready) << uri;
  }
  // The icon's own blue shows inside its rounded square, and the corner
  // outside the rounding stays the background.
  EXPECT_EQ(screen.pixel(144, 20), 0x2370B4FFu);
  EXPECT_EQ(screen.pixel(113, 17), palette.background.to_rgba());
  expect_screen("image-sheet", screen);
}

// A texture given other pixels draws them, and the texture bound before
// stays bound.
TEST(ImageSheetThreads, AReplacedTextureDrawsItsNewPixels) {
  qo::testing::ScreenRig rig(16, 16);
  const auto uploader = make_gl_image_uploader();
  const auto solid = [](std::uint32_t rgba) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8 * 8; ++i) {
      for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    return out;
  };
  const std::vector<std::uint8_t> red = solid(0xFF0000FF);
  const std::vector<std::uint8_t> green = solid(0x00FF00FF);
  ImTextureID texture = nullptr;
  GLuint other = 0;
  GLint bound_after = 0;
  bool replaced = false;
  const auto prepare = [&] {
    if (texture != nullptr) return;
    texture = uploader->create_texture(8, 8, red.data());
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    replaced = uploader->replace_texture(texture, 8, 8, green.data());
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_after);
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  const auto draw = [&] { ImGui::GetBackgroundDrawList()->AddImage(texture, {0, 0}, {16, 16}); };
  const qo::testing::Screen screen = rig.render({.prepare = prepare, .draw = draw, .after_render = {}}, 2);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(bound_after, static_cast<GLint>(other));
  EXPECT_EQ(screen.pixel(8, 8), 0x00FF00FFu);
  uploader->destroy_texture(texture);
  glDeleteTextures(1, &other);
}

}  // namespace
}  // namespace qo::ui

// The window's text as it reaches the screen: the interface fonts shaped by
// the engine, rasterised into its pages and painted through ImGui on Mesa's
// software renderer, compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/text_painter.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

// The language belongs to the line and not to the sheet, so one picture can show the same
// characters shaped for two languages.
struct Line {
  std::string text;
  std::string family;
  float size;
  std::string language;
};

struct SheetCase {
  std::string name;
  int width;
  int height;
  std::vector<Line> lines;
};

// GoogleTest finds this by argument lookup and prints a failing case by its name instead of its
// raw bytes.
void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

class TextSheet : public ::testing::TestWithParam<std::tuple<SheetCase, bool>> {};

TEST_P(TextSheet, MatchesItsReviewedPicture) {
  const auto& [sheet, dark] = GetParam();
  // Made before the textures and so destroyed after them: the GL uploader needs a current context
  // on every call, the deletions in the destructor of GlyphTextures included.
  qo::testing::ScreenRig rig(sheet.width, sheet.height);
  TextEngine engine;
  install_fonts(engine, FontLanguage{"ja", kScriptJapanese});
  GlyphTextures textures(engine, make_gl_page_uploader());
  const Palette& palette = palette_for(dark);

  // The hooks follow the order the engine needs: begin its frame, lay out and paint, then upload
  // the pages once ImGui has rendered and before the frame ends.
  const qo::testing::Screen screen = rig.render(
      {.prepare = [&] { engine.begin_frame(); },
       .draw =
           [&] {
             ImDrawList& list = *ImGui::GetBackgroundDrawList();
             float y = 8;
             for (const Line& line : sheet.lines) {
               // Set before each layout, because it steers the choice of glyph forms: the CJK
               // sheet writes the same four Han characters as Japanese and as Simplified Chinese.
               engine.set_language(line.language);
               const auto galley =
                   engine.layout_text_line(line.text, FontId{line.size, line.family}, kPlaceholderColor);
               // The line was laid out in the placeholder colour, so the palette's text colour
               // takes effect here and the layout need not know the style.
               paint_galley(list, textures, *galley, ImVec2(8, y), palette.text);
               // Lines stack by their own height plus a gap of 6: one that is 30 high at 8 puts
               // the next at 44.
               y += galley->height + 6;
             }
           },
       .after_render =
           [&] {
             textures.upload();
             engine.end_frame();
           }},
      2, palette.background.to_rgba());
  expect_screen(sheet.name + (dark ? "-dark" : "-light"), screen);
}

// Every sheet runs once light and once dark, so three sheets make six pictures.
INSTANTIATE_TEST_SUITE_P(
    Sheets, TextSheet,
    ::testing::Combine(
        ::testing::Values(
            SheetCase{"text-latin",
                      360,
                      150,
                      {{"AVATAR Wave Tollen", std::string(kProportionalFamily), 24, "en"},
                       {"Qorvel Studio 2.4.1", std::string(kSemiboldFamily), 16, "en"},
                       {"Qorvel Tollen", std::string(kDisplayFamily), 28, "en"},
                       {"fit-index --json", std::string(kMonospaceFamily), 14, "en"}}},
            SheetCase{"text-arabic",
                      360,
                      200,
                      // Words: a paragraph's order is the bidi layout's.
                      {{"سلام", std::string(kProportionalFamily), 24, "ar"},
                       {"لا", std::string(kProportionalFamily), 24, "ar"},
                       {"مُحَمَّدٌ", std::string(kProportionalFamily), 36, "ar"}}},
            SheetCase{"text-cjk",
                      360,
                      110,
                      {{"直骨角写 日本語", std::string(kProportionalFamily), 36, "ja"},
                       {"直骨角写 中文", std::string(kProportionalFamily), 36, "zh-Hans"}}}),
        ::testing::Bool()),
    [](const auto& info) {
      // GoogleTest allows no dash in a test name, so the "text-" prefix is cut: "text-latin"
      // becomes "latinDark" or "latinLight". A new sheet's name needs that same prefix and no
      // further dash.
      return std::get<0>(info.param).name.substr(5) + (std::get<1>(info.param) ? "Dark" : "Light");
    });

}  // namespace
}  // namespace qo::ui

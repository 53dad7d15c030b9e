/*
 * Draws small sheets through a ScreenRig and compares the pictures with reference PNGs, and tests
 * that comparison itself. The palette tests hold the light and dark sheets to their reviewed
 * pictures; several ScreenComparison tests then take the reviewed light sheet as raw material,
 * alter it, and expect the right verdict and output files in a temporary folder. Tests that draw
 * with the text engine call begin_frame() before the drawing, and upload() and end_frame() after
 * it. The last test checks that glyphs of ImGui's own font are reported, while shapes and the
 * engine's text are not.
 */
#include "testing/ui_screens.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "ui/design/imgui_style.h"
#include "ui/design/palette.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/text_painter.h"
#include "ui/text/galley.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"

namespace qo::testing {
namespace {

namespace fs = std::filesystem;

// The swatch coordinates and the pixel counts expected further down follow from this size: a lost
// row is 160 pixels, an added column 100.
constexpr int kWidth = 160;
constexpr int kHeight = 100;

// A filled swatch of one palette role, and where to probe it.
struct Swatch {
  const char* role;
  // A pointer to member lets one table serve both themes: the drawing and the probe apply it to
  // the palette in force.
  ui::Color32 ui::Palette::*colour;
  float x0, y0, x1, y1;
};

// Drawn in this order, so the panel has to come first or it would cover the others. Its probe
// falls at (80, 10), above the row of swatches that starts at y 16, and so meets the panel's bare
// colour.
constexpr std::array kSwatches = {
    Swatch{"raised surface (panel)", &ui::Palette::raised_surface, 8, 8, 152, 92},
    Swatch{"accent", &ui::Palette::accent, 16, 16, 32, 32},
    Swatch{"success", &ui::Palette::success, 38, 16, 54, 32},
    Swatch{"warning", &ui::Palette::warning, 60, 16, 76, 32},
    Swatch{"danger", &ui::Palette::danger, 82, 16, 98, 32},
    Swatch{"text", &ui::Palette::text, 104, 16, 120, 32},
    Swatch{"muted text", &ui::Palette::muted_text, 126, 16, 142, 32},
    Swatch{"sunken", &ui::Palette::sunken, 16, 40, 144, 48},
};

// The window's design in force for `theme`, set before each frame as the
// window does, then a panel of swatches and one of ImGui's own buttons.
Sheet palette_sheet(ui::StyleContext& context) {
  // Both callbacks hold the context by reference, so it must outlive the sheet. The system theme
  // is a fixed Unknown, which keeps the machine's own setting out of the picture.
  return {.prepare = [&context] { ui::begin_frame_style(context, ui::SystemTheme::Unknown, ImGui::GetStyle()); },
          .draw = [&context] {
            const ui::Palette& palette = context.palette();
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({kWidth, kHeight});
            ImGui::Begin("##sheet", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImDrawList& draw = *ImGui::GetWindowDrawList();
            for (const Swatch& swatch : kSwatches) {
              // The panel takes the same 6 pixel corners as the border drawn over it; the other
              // swatches stay square.
              const float rounding = swatch.colour == &ui::Palette::raised_surface ? 6.0F : 0.0F;
              draw.AddRectFilled({swatch.x0, swatch.y0}, {swatch.x1, swatch.y1}, ui::to_straight_u32(palette.*swatch.colour), rounding);
            }
            draw.AddRect({8, 8}, {152, 92}, ui::to_straight_u32(palette.border), 6.0F);
            ImGui::SetCursorScreenPos({16, 58});
            // ImGui shows nothing of a label from ## on, so the button adds no glyph of ImGui's
            // own font, which the rig would report as a failure.
            ImGui::Button("##action", {72, 24});
            ImGui::End();
          },
          .after_render = {}};
}

struct SheetCase {
  const char* name;
  ui::ThemeChoice theme;
};

void PrintTo(const SheetCase& c, std::ostream* out) { *out << c.name; }

class PaletteSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(PaletteSheet, MatchesItsReviewedPictureInThePalettesColours) {
  ui::StyleContext context;
  ui::apply_palettes(context, GetParam().theme);
  ScreenRig rig(kWidth, kHeight);
  const Screen screen = rig.render(palette_sheet(context));

  // The reviewed picture shows the palette's own bytes: no colour space,
  // blending or rounding on the way may shift a channel.
  const ui::Palette& palette = context.palette();
  for (const Swatch& swatch : kSwatches) {
    const ui::Color32 colour = palette.*swatch.colour;
    // A translucent colour would blend with what lies beneath it, and the pixel would no longer
    // equal the palette's bytes.
    ASSERT_EQ(colour.a, 255) << swatch.role << " must be opaque to be probed";
    // Half way across and two pixels below the top: the accent swatch, 16 to 32 both ways, is
    // probed at (24, 18).
    const int x = static_cast<int>((swatch.x0 + swatch.x1) / 2);
    const int y = static_cast<int>(swatch.y0 + 2);
    EXPECT_EQ(screen.pixel(x, y), colour.to_rgba()) << swatch.role << " at (" << x << ", " << y << ")";
  }
  // The name also picks the file: light-sheet is compared with light-sheet.png, the picture the
  // ScreenComparison tests start from.
  expect_screen(GetParam().name, screen);
}

// The case names hold a dash, which GoogleTest does not allow in a test name, so the suffix is
// made from the theme.
INSTANTIATE_TEST_SUITE_P(Themes, PaletteSheet,
                         ::testing::Values(SheetCase{"light-sheet", ui::ThemeChoice::Light},
                                           SheetCase{"dark-sheet", ui::ThemeChoice::Dark}),
                         [](const auto& info) { return info.param.theme == ui::ThemeChoice::Light ? "Light" : "Dark"; });

// The comparison against folders of the test's own, with updating off.
class ScreenComparison : public ::testing::Test {
 protected:
  ScreenComparison() {
    // If the caller's environment had this set to 1, expect_screen would overwrite the references
    // instead of judging against them, and the failures expected in these tests would not come.
    env_.unset("QO_UPDATE_SCREENS");
    folders_ = {home_.path() / "references", home_.path() / "out"};
    fs::create_directories(folders_.references);
  }

  static Screen sheet() {
    // Read from the real references and not from folders_, so the tests have a true picture to
    // alter.
    Screen screen = read_png(default_screen_folders().references / "light-sheet.png");
    EXPECT_EQ(screen.width, kWidth) << "the reviewed light sheet is missing";
    return screen;
  }

  static int red_pixels(const Screen& diff) {
    int count = 0;
    for (int y = 0; y < diff.height; ++y) {
      // Pixels read as 0xRRGGBBAA, so this is opaque pure red, the mark of a differing pixel.
      for (int x = 0; x < diff.width; ++x) count += diff.pixel(x, y) == 0xFF0000FF ? 1 : 0;
    }
    return count;
  }

  ScopedEnv env_;
  TempDir home_;
  ScreenFolders folders_;
};

TEST_F(ScreenComparison, AnAlteredPictureFailsAndLeavesTheActualAndADiffMarkingOnlyTheChange) {
  struct Case {
    const char* change;
    std::function<Screen(Screen)> alter;
    const char* message;
    int red;  // pixels marked in the diff
    int x = -1;  // the one marked, if one
    int y = -1;
  };
  const std::array cases = {
      Case{"one channel of one pixel by one",
           [](Screen s) {
             // Flips the lowest bit of blue, a change of one level. Edge pixels may move by two,
             // so this fails because (70, 60) lies on the button's flat face.
             s.set_pixel(70, 60, s.pixel(70, 60) ^ 0x00000100);
             return s;
           },
           "1 pixel(s) differ", 1, 70, 60},
      Case{"the alpha of one corner pixel",
           [](Screen s) {
             s.set_pixel(kWidth - 1, kHeight - 1, s.pixel(kWidth - 1, kHeight - 1) & 0xFFFFFF00);
             return s;
           },
           "1 pixel(s) differ", 1, kWidth - 1, kHeight - 1},
      Case{"one row fewer",
           [](Screen s) {
             s.height -= 1;
             // Rows lie one after another, so cutting the buffer to 160 * 99 * 4 = 63360 bytes
             // drops the last one. Its 160 pixels count as differing, yet the diff marks none, as
             // the actual picture has no place for them.
             s.rgba.resize(static_cast<std::size_t>(s.width) * s.height * 4);
             return s;
           },
           "160 pixel(s) differ", 0},
      Case{"one column more",
           [](Screen s) {
             // The buffer starts zeroed, so the 161st column stays transparent black after the
             // copy. It has no counterpart in the reference, and its 100 pixels are marked.
             Screen wider{s.width + 1, s.height, std::vector<std::uint8_t>((s.width + 1) * s.height * 4)};
             for (int y = 0; y < s.height; ++y) {
               for (int x = 0; x < s.width; ++x) wider.set_pixel(x, y, s.pixel(x, y));
             }
             return wider;
           },
           "100 pixel(s) differ", 100},
  };
  fs::copy_file(default_screen_folders().references / "light-sheet.png", folders_.references / "sheet.png");
  const Screen original = sheet();
  // The unaltered picture must pass first, or the failures below would say nothing about the
  // alterations.
  ASSERT_TRUE(expect_screen("sheet", original, folders_));
  EXPECT_FALSE(fs::exists(folders_.output / "sheet.actual.png")) << "a match writes nothing";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const Screen altered = c.alter(original);
    // Starts as true, so the check after the call shows that expect_screen returned false and did
    // not merely report a failure.
    bool matched = true;
    // The macro wants exactly one non-fatal failure whose text contains the message. It catches
    // that failure, so the test itself still passes.
    EXPECT_NONFATAL_FAILURE(matched = expect_screen("sheet", altered, folders_), c.message);
    EXPECT_FALSE(matched);
    EXPECT_EQ(read_png(folders_.output / "sheet.actual.png"), altered);
    const Screen diff = read_png(folders_.output / "sheet.diff.png");
    ASSERT_EQ(diff.width, altered.width);
    EXPECT_EQ(red_pixels(diff), c.red);
    if (c.x >= 0) {
      EXPECT_EQ(diff.pixel(c.x, c.y), 0xFF0000FFU);
    }
    EXPECT_EQ(read_png(folders_.references / "sheet.png"), original) << "a failure leaves the reference alone";
  }
}

// Pictures llvmpipe drew here with fewer of the processor's features
// (GALLIUM_OVERRIDE_CPU_CAPS), as another machine draws them.
TEST_F(ScreenComparison, APictureDrawnWithOtherProcessorFeaturesMatches) {
  struct Case {
    const char* drawn;
    const char* reference;
  };
  constexpr std::array kCases = {
      Case{"light-sheet-nosse.png", "light-sheet"},       // one level on 65 edge pixels
      Case{"widgets-en-light-sse4.1.png", "widgets-en-light"},  // two levels at two pixels
  };
  const fs::path drawn = default_screen_folders().references.parent_path() / "other-processors";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.drawn);
    const Screen picture = read_png(drawn / c.drawn);
    const Screen reference = read_png(default_screen_folders().references / (std::string(c.reference) + ".png"));
    // An unreadable picture has no width and would also differ from the reference, so it is ruled
    // out before the next check.
    ASSERT_GT(picture.width, 0);
    ASSERT_NE(picture, reference) << "the picture shows no rounding to tolerate";
    fs::copy_file(default_screen_folders().references / (std::string(c.reference) + ".png"),
                  folders_.references / (std::string(c.reference) + ".png"));
    EXPECT_TRUE(expect_screen(c.reference, picture, folders_));
  }
}

// Rounding passes on the reference's edges, within two levels a channel;
// a flat pixel is held exactly.
TEST_F(ScreenComparison, RoundingPassesOnlyOnEdgesAndWithinTwoLevels) {
  const Screen original = sheet();
  // True when the 3 by 3 block around a pixel, cut off at the picture's borders, holds another
  // colour. It looks at the original and not at the picture being altered, so a pixel keeps its
  // class while its neighbours move.
  const auto on_edge = [&](int x, int y) {
    for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, original.height - 1); ++ny) {
      for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, original.width - 1); ++nx) {
        if (original.pixel(nx, ny) != original.pixel(x, y)) return true;
      }
    }
    return false;
  };
  const auto flat = [&](int x, int y) { return !on_edge(x, y); };
  const auto corner = [](int x, int y) { return x == 5 && y == 0; };
  // A flat pixel would fail at three levels just for being flat, so the corner case tests the
  // limit on edges only if (5, 0) is one.
  ASSERT_TRUE(on_edge(5, 0)) << "the window's corner is an edge";
  struct Case {
    const char* change;
    std::function<bool(int, int)> where;
    int levels;  // each channel moved towards the middle
    bool matches;
  };
  const std::array cases = {
      Case{"every edge pixel by two levels", on_edge, 2, true},
      Case{"one edge pixel by three levels", corner, 3, false},
      Case{"every flat pixel by one level", flat, 1, false},
  };
  fs::copy_file(default_screen_folders().references / "light-sheet.png", folders_.references / "sheet.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Screen picture = original;
    int moved = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (!c.where(x, y)) continue;
        // Four bytes a pixel, row after row: in a picture 160 wide, (5, 1) starts at byte (160 +
        // 5) * 4 = 660.
        std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
        for (int channel = 0; channel < 4; ++channel) {
          // Moving towards the middle keeps the byte from wrapping: with two levels, 255 becomes
          // 253 and 0 becomes 2.
          p[channel] = static_cast<std::uint8_t>(p[channel] < 128 ? p[channel] + c.levels : p[channel] - c.levels);
        }
        ++moved;
      }
    }
    ASSERT_GT(moved, 0);
    if (c.matches) {
      EXPECT_TRUE(expect_screen("sheet", picture, folders_));
      continue;
    }
    bool matched = true;
    // The message must name the number of moved pixels, so a comparison that caught some of them
    // and passed over the rest does not satisfy the test.
    EXPECT_NONFATAL_FAILURE(matched = expect_screen("sheet", picture, folders_),
                            std::to_string(moved) + " pixel(s) differ");
    EXPECT_FALSE(matched);
  }
}

// Faults that stay within rounding on most of their pixels still fail:
// words in the window's own antialiased text, drawn again with one fault.
TEST_F(ScreenComparison, AMovedOrMissingGlyphAWrongColourOrASwappedWordFails) {
  struct Case {
    const char* fault;
    // The defaults describe the faultless drawing and a case names just what it changes, so one
    // fault is tested at a time.
    const char* text = "on no";
    std::function<void(ui::Galley&)> alter = {};
    ui::Color32 ui::Palette::*ink = &ui::Palette::text;
    std::uint32_t background_flip = 0;  // bits flipped in the background
  };
  const std::array cases = {
      Case{.fault = "the first glyph one pixel to the right", .alter = [](ui::Galley& g) { g.glyphs.front().x += 1; }},
      Case{.fault = "the first glyph one pixel down", .alter = [](ui::Galley& g) { g.glyphs.front().y += 1; }},
      Case{.fault = "the last glyph missing", .alter = [](ui::Galley& g) { g.glyphs.pop_back(); }},
      Case{.fault = "the words swapped", .text = "no on"},
      Case{.fault = "the muted text colour", .ink = &ui::Palette::muted_text},
      Case{.fault = "the background one level bluer", .background_flip = 0x00000100},
  };
  ScreenRig rig(120, 48);
  ui::TextEngine engine;
  ui::install_fonts(engine, std::nullopt);
  ui::GlyphTextures textures(engine, ui::make_gl_page_uploader());
  const ui::Palette& palette = ui::palette_for(false);
  const auto draw = [&](const Case* fault) {
    const Case plain{.fault = "none"};
    const Case& c = fault != nullptr ? *fault : plain;
    return rig.render({.prepare = [&] { engine.begin_frame(); },
                       .draw =
                           [&] {
                             // A copy of the laid out line, so moving or dropping a glyph leaves
                             // whatever the engine holds alone.
                             ui::Galley galley = *engine.layout_text_line(
                                 c.text, ui::FontId{24, std::string(ui::kProportionalFamily)}, ui::kPlaceholderColor);
                             if (c.alter) c.alter(galley);
                             ui::paint_galley(*ImGui::GetBackgroundDrawList(), textures, galley, ImVec2(8, 8),
                                              palette.*c.ink);
                           },
                       .after_render =
                           [&] {
                             // The upload waits until the drawing has asked for its glyphs, and
                             // comes before the engine ends the frame.
                             textures.upload();
                             engine.end_frame();
                           }},
                      2, palette.background.to_rgba() ^ c.background_flip);
  };
  const Screen words = draw(nullptr);
  // The reference is drawn by the same rig in the same run, so a later failure comes from the
  // fault and not from another machine's rounding.
  ASSERT_TRUE(write_png(folders_.references / "words.png", words));
  ASSERT_TRUE(expect_screen("words", draw(nullptr), folders_)) << "the same drawing matches";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Screen faulty = draw(&c);
    bool matched = true;
    EXPECT_NONFATAL_FAILURE(matched = expect_screen("words", faulty, folders_), "pixel(s) differ");
    EXPECT_FALSE(matched);
  }
}

TEST_F(ScreenComparison, AMissingOrUnreadableReferenceOrABadNameFails) {
  struct Case {
    const char* name;
    const char* reference_bytes;  // nullptr: no file
    const char* message;
    // A usable name gets its actual and diff pictures even when there is no reference to read; a
    // refused name gets neither.
    bool writes_actual;
  };
  constexpr std::array kCases = {
      Case{"absent", nullptr, "no reference", true},
      Case{"not-a-png", "not a picture", "cannot read the reference", true},
      Case{"../escape", nullptr, "is not letters, digits", false},
      Case{"", nullptr, "is not letters, digits", false},
  };
  const Screen screen = sheet();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path reference = folders_.references / (std::string(c.name) + ".png");
    if (c.reference_bytes != nullptr) write_file(reference, c.reference_bytes);
    EXPECT_NONFATAL_FAILURE(expect_screen(c.name, screen, folders_), c.message);
    EXPECT_EQ(fs::exists(folders_.output / (std::string(c.name) + ".actual.png")), c.writes_actual);
    // A diff that was not written reads back with a width of 0.
    const Screen diff = read_png(folders_.output / (std::string(c.name) + ".diff.png"));
    EXPECT_EQ(diff.width > 0, c.writes_actual);
    if (diff.width > 0) {
      EXPECT_EQ(red_pixels(diff), screen.width * screen.height) << "with nothing to compare, every pixel is marked";
    }
    EXPECT_EQ(fs::exists(reference), c.reference_bytes != nullptr) << "no reference is made without asking";
  }
  // This is where ../escape would have led, one step up from the output folder.
  EXPECT_FALSE(fs::exists(home_.path() / "escape.actual.png"));
}

TEST_F(ScreenComparison, UpdatingWritesTheActualAsTheReferenceWhichThenMatches) {
  const Screen screen = sheet();
  Screen other = screen;
  other.set_pixel(0, 0, 0x123456FF);
  {
    ScopedEnv update;
    update.set("QO_UPDATE_SCREENS", "1");
    EXPECT_TRUE(expect_screen("fresh", screen, folders_)) << "a missing reference is written";
    EXPECT_EQ(read_png(folders_.references / "fresh.png"), screen);
    EXPECT_TRUE(expect_screen("fresh", other, folders_)) << "a differing one is replaced";
    EXPECT_EQ(read_png(folders_.references / "fresh.png"), other);
    EXPECT_FALSE(fs::exists(folders_.output / "fresh.actual.png")) << "an update leaves no failure pictures";
  }
  {
    ScopedEnv update;
    // The value counts, not the mere presence of the variable: with 0 the pictures are compared.
    // The reference is now the altered picture, so the original differs from it at (0, 0).
    update.set("QO_UPDATE_SCREENS", "0");
    EXPECT_NONFATAL_FAILURE(expect_screen("fresh", screen, folders_), "1 pixel(s) differ");
  }
  // A match shows that the run with 0 left the reference as it was.
  EXPECT_TRUE(expect_screen("fresh", other, folders_));
}

// The window draws its texts itself; any glyph of ImGui's own font on a
// screen is a text that went to ImGui instead, ASCII as much as the rest.
TEST(ImGuiGlyphs, AnyTextOfImGuisOwnFontFailsAScreenAndShapesOurTextAndIdLabelsDoNot) {
  ui::TextEngine engine;
  ui::install_fonts(engine, std::nullopt);
  struct Case {
    const char* what;
    std::function<void()> draw;
    // Spaces are not counted: "What? ~ {}" gives 4 + 1 + 1 + 2 = 8.
    int glyphs;
    int fallback = 0;  // of them the fallback glyph
    bool our_pages = false;  // draws from the text engine's glyph pages
  };
  ScreenRig rig(kWidth, kHeight);
  ui::GlyphTextures textures(engine, ui::make_gl_page_uploader());
  // The closure keeps just the pointer, which is enough for string literals, as they live as long
  // as the program.
  const auto text = [](const char* t) { return [t] { ImGui::TextUnformatted(t); }; };
  const std::array cases = {
      Case{"Text(\"Hello\")", [] { ImGui::Text("Hello"); }, 5},
      Case{"a button's English label", [] { ImGui::Button("OK"); }, 2},
      Case{"a literal question mark and brackets", text("What? ~ {}"), 8},
      Case{"a character the atlas lacks", text("\u03A9"), 1, 1},
      Case{"ASCII around two it lacks", text("a \u03A9 b \u03A9"), 4, 2},
      Case{"Japanese", text("\u65E5\u672C"), 2, 2},
      Case{"Latin-1, outside ASCII too", text("caf\u00E9"), 4, 1},
      Case{"an ##id button", [] { ImGui::Button("##action", {72, 24}); }, 0},
      Case{"an ##id check box", [] {
             bool on = true;
             ImGui::Checkbox("##on", &on);
           }, 0},
      Case{"shapes on the white pixel and textured lines", [] {
             // These shapes sample the font's texture as well, so the texture alone cannot tell a
             // glyph from a shape.
             ImDrawList& draw = *ImGui::GetWindowDrawList();
             draw.AddRectFilled({10, 10}, {60, 40}, IM_COL32(200, 40, 40, 255), 6);
             draw.AddLine({10, 50}, {150, 90}, IM_COL32_WHITE, 1.0F);  // a whole width takes the textured line
             draw.AddCircle({120, 30}, 14, IM_COL32_WHITE, 0, 2);
           }, 0},
      Case{"our own text", [&] {
             const ui::Galley galley = *engine.layout_text_line(
                 "Hello \u0645\u0631\u062D\u0628\u0627", ui::FontId{18, std::string(ui::kProportionalFamily)},
                 ui::kPlaceholderColor);
             ui::paint_galley(*ImGui::GetWindowDrawList(), textures, galley, ImVec2(8, 8),
                              ui::palette_for(false).text);
           }, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sheet sheet{.prepare = [&] { engine.begin_frame(); },
                      .draw =
                          [&c] {
                            ImGui::SetNextWindowPos({0, 0});
                            ImGui::SetNextWindowSize({kWidth, kHeight});
                            ImGui::Begin("text window", nullptr, ImGuiWindowFlags_NoDecoration);
                            c.draw();
                            ImGui::End();
                          },
                      .after_render =
                          [&] {
                            textures.upload();
                            engine.end_frame();
                          }};
    if (c.glyphs > 0) {
      // The rig itself reports the glyphs and names the window that drew them, so a screen test
      // needs no check of its own.
      EXPECT_NONFATAL_FAILURE(rig.render(sheet), "drew glyphs of ImGui's own font in \"text window\"");
    } else {
      rig.render(sheet);
    }
    // The draw data of the last frame stays until the next one starts.
    const auto uses = find_imgui_glyphs(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts);
    int glyphs = 0;
    int fallback = 0;
    for (const ImGuiGlyphUse& use : uses) {
      EXPECT_EQ(use.owner, "text window");
      glyphs += use.glyphs;
      fallback += use.fallback;
    }
    EXPECT_EQ(glyphs, c.glyphs);
    EXPECT_EQ(fallback, c.fallback);
    // Looks for something drawn from a texture other than the font's. Our own text must show one,
    // or a drawing that painted nothing would pass with its zero glyphs. Commands without elements
    // draw nothing and do not count.
    bool pages = false;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int l = 0; l < data.CmdListsCount; ++l) {
      for (const ImDrawCmd& command : data.CmdLists[l]->CmdBuffer) {
        pages = pages || (command.ElemCount > 0 && command.TextureId != ImGui::GetIO().Fonts->TexID);
      }
    }
    EXPECT_EQ(pages, c.our_pages);
  }
}

}  // namespace
}  // namespace qo::testing

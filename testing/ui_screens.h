// Screen tests: draw a sheet of the window's widgets with Dear ImGui into a
// real OpenGL framebuffer on Mesa's software rasteriser, with no display,
// and compare the pixels with a reviewed PNG: exactly, but for a rounding of
// at most two levels a channel where the reference's pixel lies on an edge,
// which llvmpipe makes differently on another processor.
//
//   ScreenRig rig(160, 100);
//   expect_screen("light-sheet", rig.render({.draw = [&] { ... }}));
//
// A missing or differing reference fails the test and leaves
// <name>.actual.png and <name>.diff.png in the output folder named in the
// failure. With QO_UPDATE_SCREENS=1 the actual picture becomes the reference
// instead, for a reviewer to look at and commit.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/scoped_env.h"

struct SDL_Window;

namespace qo::testing {

// RGBA, 8 bits a channel, straight alpha, the top row first.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA
  void set_pixel(int x, int y, std::uint32_t rgba_value);
  friend bool operator==(const Screen&, const Screen&) = default;
};

// One frame's work, run the same way every frame.
struct Sheet {
  // Before ImGui's NewFrame: where the window sets its style for the frame.
  std::function<void()> prepare;
  // Between NewFrame and Render.
  std::function<void()> draw;
  // After Render, before the draw data is drawn: where textures that the
  // frame's drawing filled are uploaded.
  std::function<void()> after_render;
};

// What one ImGui window drew with ImGui's own font: the window's texts are
// ours, so any of it is a label that skipped the text engine.
struct ImGuiGlyphUse {
  std::string owner;  // the ImGui window that drew it
  int glyphs = 0;     // glyphs of the atlas's fonts, the fallback's included
  int fallback = 0;   // the glyph ImGui draws for a character it has not baked
};

// The glyphs of `atlas`'s fonts in `data`: every draw command whose texture
// is `atlas` is walked, and each quad whose vertices lie in a visible
// glyph's rectangle of the atlas is one. The white pixel and the atlas's
// other rectangles that are no glyph (lines, cursors) do not count.
std::vector<ImGuiGlyphUse> find_imgui_glyphs(const ImDrawData& data, const ImFontAtlas& atlas);

// An OpenGL 3.3 core context on SDL's offscreen driver and Mesa's software
// rasteriser, drawing into a framebuffer of `width` x `height` pixels with
// an ImGui context over the OpenGL 3 back end. The frame is fixed: that
// display size, a framebuffer scale of 1, 1/60 s a frame, no pointer, no ini
// file; the font atlas holds ImGui's own font for ASCII only, with a glyph
// of its own for the fallback so that it is told from a literal "?".
// One rig at a time, on the thread that made it. Throws std::runtime_error
// when the context cannot be made or is not llvmpipe's.
class ScreenRig {
 public:
  ScreenRig(int width, int height);
  ~ScreenRig();
  ScreenRig(const ScreenRig&) = delete;
  ScreenRig& operator=(const ScreenRig&) = delete;

  // Clears the framebuffer to `clear` (0xRRGGBBAA) and runs `frames` frames
  // of `sheet` (a new ImGui window is laid out in its first frame and drawn
  // from its second), then reads the last one back. The first frame whose
  // draw data holds a glyph of ImGui's own font adds a test failure naming
  // the window: the window draws its texts itself and gives ImGui only
  // "##id" labels, which draw nothing.
  Screen render(const Sheet& sheet, int frames = 2, std::uint32_t clear = 0x000000FF);
  // The same with the pointer resting at `pointer` (points, no button down)
  // in every frame.
  Screen render(const Sheet& sheet, int frames, std::uint32_t clear, ImVec2 pointer);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  ScopedEnv env_;
  bool sdl_started_ = false;
  SDL_Window* window_ = nullptr;
  void* gl_context_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  bool backend_started_ = false;
  unsigned framebuffer_ = 0;
  unsigned colour_buffer_ = 0;

  void shut_down();
  Screen render_with(const Sheet& sheet, int frames, std::uint32_t clear, std::optional<ImVec2> pointer);
};

// Where references are read and failures are written.
struct ScreenFolders {
  std::filesystem::path references;
  std::filesystem::path output;
};

// testdata/ui/screens of the source tree, and $QO_SCREENS_OUT or the build
// tree's "screens" folder.
ScreenFolders default_screen_folders();

// Compares `actual` pixel for pixel with <references>/<name>.png; `name` is
// letters, digits, '-' and '_'. A pixel matches when it is the same or, where
// a neighbour of the reference's pixel has another value, each channel lies
// within two levels of it. On a difference or a missing reference it
// adds a test failure and writes <name>.actual.png and <name>.diff.png (the
// differing pixels red, the others darkened) into the output folder; with
// QO_UPDATE_SCREENS=1 it writes the reference instead. True when the
// reference matched or was written.
bool expect_screen(std::string_view name, const Screen& actual,
                   const ScreenFolders& folders = default_screen_folders());

// One language and theme of a sheet; its picture is "<sheet>-<name>".
struct SheetCase {
  const char* language;
  bool dark;
};
// "en-light", "ar-dark", …
std::string sheet_case_name(const SheetCase& c);
// The languages the shared sheets are drawn in, light and dark.
inline constexpr SheetCase kSheetCases[] = {{"en", false}, {"en", true}, {"ar", false},
                                            {"ar", true},  {"ja", false}, {"ja", true}};
// A parameterised test's name for a case ("enlight": letters and digits only).
struct SheetCaseTestName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = sheet_case_name(info.param);
    std::erase(name, '-');
    return name;
  }
};

// Reads a PNG as RGBA; an empty screen when it cannot be read.
Screen read_png(const std::filesystem::path& path);
// False when the file cannot be written.
bool write_png(const std::filesystem::path& path, const Screen& screen);

}  // namespace qo::testing

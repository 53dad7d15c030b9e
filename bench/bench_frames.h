// Frame timing for the window benchmarks on a headless ImGui context: the
// window's engine, glyph pages that go nowhere and a dark style, and a timer
// that runs one of our frames and one of ImGui's own in turn, so both arms
// see the same machine.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/ui.h"

namespace qo::bench {

struct FrameTimes {
  double first_ms = 0;  // nothing shaped or rasterised yet
  double median_ms = 0;
};

class HeadlessFrames {
 public:
  HeadlessFrames(const std::optional<ui::FontLanguage>& fonts, float width, float height);

  ui::TextEngine& engine() { return engine_; }

  // CPU from NewFrame to Render of one frame of `ours`, drawn with the
  // window's context inside a root area.
  double frame(const std::function<void(ui::UiContext&)>& ours);

  // CPU from NewFrame to Render of `ours`, drawn with the window's context
  // inside a root area, and of `peer`, ImGui alone in the same area: the
  // first frame of each, then the medians of `timed` frames after a warm-up.
  std::pair<FrameTimes, FrameTimes> time_against(const std::function<void(ui::UiContext&)>& ours,
                                                 const std::function<void()>& peer, int timed);

 private:
  ui::TextEngine engine_;
  ui::GlyphTextures textures_;
  ui::UiContext context_;
  ui::StyleContext styles_;
  ui::testing::HeadlessImGui imgui_;
};

}  // namespace qo::bench

/*
 * Measures the CPU time of ImGui frames without a window on screen. HeadlessFrames::frame prepares
 * style and text engine first, then times the part from NewFrame to Render, then uploads textures
 * and ends the engine's frame. time_against alternates such frames with plain ImGui ones in the
 * same root window.
 */
#include "bench/bench_frames.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "ui/design/imgui_style.h"

namespace qo::bench {
namespace {

class NoPages : public ui::PageUploader {
 public:
  // No texture is made; a non-zero constant serves as the handle for any page, and updates to it
  // are dropped.
  ImTextureID create_page(int) override { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(100)); }
  void update_page(ImTextureID, const ui::GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}
};

// Opens one undecorated window over the whole display; the caller must close it with ImGui::End.
// Both arms use it, so its cost is in both times.
void begin_root_window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

}  // namespace

HeadlessFrames::HeadlessFrames(const std::optional<ui::FontLanguage>& fonts, float width, float height)
    : textures_(engine_, std::make_unique<NoPages>()), context_(engine_, textures_) {
  ui::install_fonts(engine_, fonts);
  ui::apply_palettes(styles_, ui::ThemeChoice::Dark);
  ImGui::GetIO().DisplaySize = ImVec2(width, height);
}

double HeadlessFrames::frame(const std::function<void(ui::UiContext&)>& ours) {
  ui::begin_frame_style(styles_, ui::SystemTheme::Unknown, ImGui::GetStyle());
  engine_.begin_frame();
  const double start = cpu_ms();
  ImGui::NewFrame();
  context_.requests().clear();
  context_.begin_frame(styles_.style());
  begin_root_window();
  ours(context_);
  ImGui::End();
  ImGui::Render();
  const double took = cpu_ms() - start;
  // Outside the timed span, as the engine's own begin and end are, so the figure covers building
  // the frame and not the upload of glyph pages.
  textures_.upload();
  engine_.end_frame();
  return took;
}

std::pair<FrameTimes, FrameTimes> HeadlessFrames::time_against(const std::function<void(ui::UiContext&)>& ours,
                                                               const std::function<void()>& peer, int timed) {
  const auto our_frame = [&] { return frame(ours); };
  const auto peer_frame = [&] {
    const double start = cpu_ms();
    ImGui::NewFrame();
    begin_root_window();
    peer();
    ImGui::End();
    ImGui::Render();
    return cpu_ms() - start;
  };

  std::pair<FrameTimes, FrameTimes> out;
  out.first.first_ms = our_frame();
  out.second.first_ms = peer_frame();
  for (int i = 0; i < 20; ++i) {
    our_frame();
    peer_frame();
  }
  std::vector<double> our_times;
  std::vector<double> peer_times;
  for (int i = 0; i < timed; ++i) {
    our_times.push_back(our_frame());
    peer_times.push_back(peer_frame());
  }
  // Medians keep a few interrupted frames from moving the result, as a mean would let them.
  out.first.median_ms = median(our_times);
  out.second.median_ms = median(peer_times);
  return out;
}

}  // namespace qo::bench

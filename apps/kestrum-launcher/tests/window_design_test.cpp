// The launcher window's design over a context without a window: the stored
// theme writes both styles, and the desktop's colour scheme, as the portal
// monitor leaves it in its cell, picks the one in force frame by frame.
#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/system_theme.h"
#include "core/catalog.h"
#include "testing/recording_backend.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

std::uint32_t packed(const ImVec4& colour) {
  const auto channel = [](float v) { return static_cast<std::uint32_t>(v * 255.0F + 0.5F); };
  return channel(colour.x) << 24 | channel(colour.y) << 16 | channel(colour.z) << 8 | channel(colour.w);
}

TEST(LauncherWindowDesign, TheDesktopsSchemePicksTheStyleOfEachFrame) {
  core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  ui::Settings settings = ui::default_settings();
  settings.language = "en";
  LauncherState state;
  state.ui_app = std::make_unique<WindowUi>(settings, std::make_unique<qo::testing::RecordingBackend>());
  state.color_scheme = std::make_shared<ColorSchemeCell>();
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  const std::shared_ptr<DrawingContext> context = DrawingContext::create_headless(std::move(sender));
  ImGui::SetCurrentContext(context->imgui());
  LauncherWindow window(state, context, WindowView{});

  // One window, frame after frame: a flip of the desktop's scheme shows in
  // the very next frame, and a new stored theme overrides it.
  struct Frame {
    std::uint8_t scheme;  // the portal's byte: 0 unknown, 1 dark, 2 light
    ui::ThemeChoice theme;
    std::uint32_t fill;
  };
  constexpr Frame kFrames[] = {
      {1, ui::ThemeChoice::System, 0x14161AFF}, {2, ui::ThemeChoice::System, 0xF3F4F6FF},
      {0, ui::ThemeChoice::System, 0x14161AFF}, {1, ui::ThemeChoice::Light, 0xF3F4F6FF},
      {2, ui::ThemeChoice::Dark, 0x14161AFF},   {2, ui::ThemeChoice::System, 0xF3F4F6FF},
  };
  for (std::size_t i = 0; i < std::size(kFrames); ++i) {
    const Frame& f = kFrames[i];
    SCOPED_TRACE(fmt::format("frame {}", i));
    state.color_scheme->scheme.store(f.scheme);
    state.ui_app->settings().theme = f.theme;
    RawInput input;
    window.hook_raw_input(*context, input);
    EXPECT_EQ(fmt::format("{:08X}", packed(ImGui::GetStyle().Colors[ImGuiCol_WindowBg])),
              fmt::format("{:08X}", f.fill));
    const auto clear = window.clear_color(context->visuals());
    EXPECT_EQ(fmt::format("{:08X}", packed(ImVec4(clear[0], clear[1], clear[2], clear[3]))),
              fmt::format("{:08X}", f.fill))
        << "the window is cleared to the panel fill in force";
  }
}

}  // namespace
}  // namespace qo::launcher

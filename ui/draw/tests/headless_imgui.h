// An ImGui context for tests that need no back end: an 800 x 600 display
// and a built ASCII atlas whose texture is the number 1.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace qo::ui::testing {

inline const ImTextureID kAtlasTexture = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1));

class HeadlessImGui {
 public:
  HeadlessImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(kAtlasTexture);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace qo::ui::testing

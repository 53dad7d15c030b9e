#include "ui/widgets/animation.h"

#include <imgui.h>

#include <algorithm>

namespace qo::ui {

float animate_bool(Ui& ui, std::string_view key, bool on, double seconds) {
  const float target = on ? 1.0F : 0.0F;
  ImGui::PushID(key.data(), key.data() + key.size());
  const ImGuiID value_id = ImGui::GetID("anim-value");
  const ImGuiID time_id = ImGui::GetID("anim-time");
  ImGui::PopID();
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const float now = static_cast<float>(ImGui::GetTime());
  float* value = storage.GetFloatRef(value_id, -1);
  float* last = storage.GetFloatRef(time_id, now);
  if (*value < 0 || seconds <= 0) {
    *value = target;
    *last = now;
    return *value;
  }
  const float step = static_cast<float>(std::max(0.0F, now - *last) / seconds);
  *last = now;
  *value = on ? std::min(1.0F, *value + step) : std::max(0.0F, *value - step);
  if (*value != target) ui.context().requests().request_repaint();
  return *value;
}

}  // namespace qo::ui

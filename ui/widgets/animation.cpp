/*
 * Steps a stored value towards its target by the time since the key's last call, and requests a
 * repaint until the two are equal.
 */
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
  // Read and written by value: an insertion may move the storage's entries.
  const float last = storage.GetFloat(time_id, now);
  // Stored values stay within 0 and 1, so -1 can only mean a new key.
  float value = storage.GetFloat(value_id, -1);
  if (value < 0 || seconds <= 0) {
    value = target;
  } else {
    // With `seconds` 0.2, a frame 0.05 s after the last moves the value by 0.25.
    const float step = static_cast<float>(std::max(0.0F, now - last) / seconds);
    value = on ? std::min(1.0F, value + step) : std::max(0.0F, value - step);
  }
  storage.SetFloat(value_id, value);
  storage.SetFloat(time_id, now);
  if (value != target) ui.context().requests().request_repaint();
  return value;
}

}  // namespace qo::ui

#include "ui/design/imgui_style.h"

namespace qo::ui {
namespace {

// c / a scaled back to 0..255, rounded to the nearest; a premultiplied
// channel above its alpha is out of form and saturates.
std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  const unsigned straight = (unsigned{channel} * 255U + alpha / 2U) / alpha;
  return static_cast<std::uint8_t>(straight > 255U ? 255U : straight);
}

struct Straight {
  std::uint8_t r, g, b, a;
};

Straight straight(Color32 c) {
  if (c.a == 0) return {0, 0, 0, 0};
  return {unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a};
}

}  // namespace

ImU32 to_straight_u32(Color32 color) {
  const Straight s = straight(color);
  return IM_COL32(s.r, s.g, s.b, s.a);
}

ImVec4 to_straight_vec4(Color32 color) {
  // From the rounded bytes, so ImGui packing the colour again gives them back.
  const Straight s = straight(color);
  constexpr float kScale = 1.0F / 255.0F;
  return {s.r * kScale, s.g * kScale, s.b * kScale, s.a * kScale};
}

void map_onto_imgui_style(const Style& style, ImGuiStyle& imgui) {
  const Visuals& v = style.visuals;
  const Widgets& w = v.widgets;
  if (v.dark_mode) {
    ImGui::StyleColorsDark(&imgui);
  } else {
    ImGui::StyleColorsLight(&imgui);
  }
  ImVec4* c = imgui.Colors;
  c[ImGuiCol_Text] = to_straight_vec4(v.override_text_color.value_or(w.inactive.fg_stroke.color));
  c[ImGuiCol_TextDisabled] = to_straight_vec4(v.weak_text_color);
  c[ImGuiCol_WindowBg] = to_straight_vec4(v.window_fill);
  c[ImGuiCol_PopupBg] = to_straight_vec4(v.window_fill);
  c[ImGuiCol_MenuBarBg] = to_straight_vec4(v.panel_fill);
  c[ImGuiCol_TitleBg] = to_straight_vec4(v.panel_fill);
  c[ImGuiCol_TitleBgActive] = to_straight_vec4(v.panel_fill);
  c[ImGuiCol_TitleBgCollapsed] = to_straight_vec4(v.panel_fill);
  // ImGui outlines windows, popups and frames in one colour.
  c[ImGuiCol_Border] = to_straight_vec4(v.window_stroke.color);
  c[ImGuiCol_FrameBg] = to_straight_vec4(v.text_edit_bg_color.value_or(v.extreme_bg_color));
  c[ImGuiCol_FrameBgHovered] = to_straight_vec4(w.hovered.bg_fill);
  c[ImGuiCol_FrameBgActive] = to_straight_vec4(w.active.bg_fill);
  c[ImGuiCol_Button] = to_straight_vec4(w.inactive.weak_bg_fill);
  c[ImGuiCol_ButtonHovered] = to_straight_vec4(w.hovered.weak_bg_fill);
  c[ImGuiCol_ButtonActive] = to_straight_vec4(w.active.weak_bg_fill);
  // Selectables, menu entries and open combo boxes: the open state at rest,
  // so their text keeps its contrast.
  c[ImGuiCol_Header] = to_straight_vec4(w.open.bg_fill);
  c[ImGuiCol_HeaderHovered] = to_straight_vec4(w.hovered.bg_fill);
  c[ImGuiCol_HeaderActive] = to_straight_vec4(w.active.bg_fill);
  c[ImGuiCol_CheckMark] = to_straight_vec4(w.inactive.fg_stroke.color);
  c[ImGuiCol_SliderGrab] = to_straight_vec4(v.selection.bg_fill);
  c[ImGuiCol_SliderGrabActive] = to_straight_vec4(v.selection.bg_fill);
  c[ImGuiCol_Separator] = to_straight_vec4(w.noninteractive.bg_stroke.color);
  c[ImGuiCol_SeparatorHovered] = to_straight_vec4(w.hovered.bg_stroke.color);
  c[ImGuiCol_SeparatorActive] = to_straight_vec4(w.active.bg_stroke.color);
  c[ImGuiCol_TableRowBgAlt] = to_straight_vec4(v.faint_bg_color);
  c[ImGuiCol_TextSelectedBg] = to_straight_vec4(v.selection.bg_fill);

  // ImGui rounds every corner alike.
  imgui.WindowRounding = v.window_corner_radius.nw;
  imgui.PopupRounding = v.menu_corner_radius.nw;
  imgui.FrameRounding = w.inactive.corner_radius.nw;
  imgui.GrabRounding = w.inactive.corner_radius.nw;
  imgui.WindowBorderSize = v.window_stroke.width;
  imgui.PopupBorderSize = v.window_stroke.width;
  imgui.FrameBorderSize = w.inactive.bg_stroke.width;

  const Spacing& s = style.spacing;
  imgui.ItemSpacing = {s.item_spacing.x, s.item_spacing.y};
  imgui.FramePadding = {s.button_padding.x, s.button_padding.y};
  // One padding for windows and popups, the same on opposite sides.
  imgui.WindowPadding = {s.window_margin.left, s.window_margin.top};
  imgui.ItemInnerSpacing.x = s.icon_spacing;
}

void begin_frame_style(StyleContext& context, SystemTheme system_theme, ImGuiStyle& imgui) {
  context.system_theme = system_theme;
  map_onto_imgui_style(context.style(), imgui);
}

}  // namespace qo::ui

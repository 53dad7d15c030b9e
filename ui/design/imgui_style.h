// Where the window's styles meet Dear ImGui: its own widgets (labels,
// buttons, menus, text fields, windows) take their colours and sizes from
// one `ImGuiStyle`, and it blends straight (not premultiplied) alpha.
#pragma once

#include <imgui.h>

#include "ui/design/style.h"

namespace qo::ui {

// The straight-alpha form of a premultiplied colour, as ImGui packs it
// (IM_COL32). A colour with alpha 0 is transparent black whatever its other
// channels say.
ImU32 to_straight_u32(Color32 color);
ImVec4 to_straight_vec4(Color32 color);

// Writes `style` onto ImGui's style: ImGui's own dark or light colours first,
// then those the visuals name, the corner radii, outlines and the design's
// sizes. ImGui has no shadows and no least widget height, so those stay with
// the program's own widgets.
void map_onto_imgui_style(const Style& style, ImGuiStyle& imgui);

// A frame's first step, before ImGui's NewFrame: takes the desktop's current
// scheme and maps the style it puts in force onto `imgui`. A change of the
// desktop's scheme shows in the very frame it is fed, with no new
// `apply_palettes`.
void begin_frame_style(StyleContext& context, SystemTheme system_theme, ImGuiStyle& imgui);

}  // namespace qo::ui

/*
 * Checks the path from palette to pixels: premultiplied colours become straight ones,
 * `begin_frame_style` writes them into ImGui's style, and drawn frames carry them in their
 * vertices. The conversion tests need no ImGui context; the others create a `HeadlessImGui` first,
 * because the style and the draw data belong to the current context. Frame tests call
 * `draw_panel_frame`, then search its output with `colours_within` and `contains` before the next
 * frame replaces it. Colours are compared exactly, so expected values are the rounded
 * straight-alpha bytes.
 */
#include "ui/design/imgui_style.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace qo::ui {
namespace {

// 0xRRGGBBAA as ImGui packs it.
constexpr ImU32 packed(std::uint32_t rgba) {
  // IM_COL32 shifts its arguments without masking them, so each channel is cut to 8 bits here;
  // otherwise the higher bits would spill into its neighbours. 0x14161AFF splits into 0x14, 0x16,
  // 0x1A and 0xFF.
  return IM_COL32(rgba >> 24, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}

// Unpacks through ImGui itself, so the text reads red, green, blue, alpha whichever channel order
// the library packs in.
std::string hex(ImU32 c) {
  const ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
  // The cast truncates, so half a unit is added first; a byte that comes back from float a hair
  // under 128 still prints as 80, not 7F.
  const auto byte = [](float f) { return static_cast<unsigned>(f * 255.0F + 0.5F); };
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", byte(v.x), byte(v.y), byte(v.z), byte(v.w));
}

// Expected values follow the rounding in `unpremultiply`. The dark hairline's red is 0x20 over
// alpha 0x22: (32 * 255 + 17) / 34 gives 240, or 0xF0. With alpha 0x80 a channel of 0xFF would
// come to 508 and is held at 255.
TEST(StraightAlphaTest, PremultipliedColoursCrossToImGuisForm) {
  struct Case {
    const char* name;
    std::uint32_t premultiplied;
    std::uint32_t straight;
  };
  constexpr std::array kCases = {
      Case{"opaque", 0x14161AFF, 0x14161AFF},
      Case{"half alpha grey", 0x40404080, 0x80808080},
      Case{"half alpha white", 0x80808080, 0xFFFFFF80},
      Case{"dark hairline, rounded to nearest", 0x20212122, 0xF0F8F822},
      Case{"light scrim, rounded to nearest", 0x08090B66, 0x14171C66},
      Case{"zero alpha", 0x00000000, 0x00000000},
      Case{"zero alpha with colour stays zero", 0xFF804000, 0x00000000},
      Case{"channel over its alpha saturates", 0xFF000080, 0xFF000080},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Color32 colour = Color32::from_rgba(c.premultiplied);
    EXPECT_EQ(hex(to_straight_u32(colour)), hex(packed(c.straight)));
    // The float form packs back to the same bytes, as ImGui will pack it.
    EXPECT_EQ(hex(ImGui::ColorConvertFloat4ToU32(to_straight_vec4(colour))), hex(packed(c.straight)));
  }
  // Looks at the floats themselves, since packing rounds and would hide a small non-zero channel.
  const ImVec4 clear = to_straight_vec4(Color32::from_rgba(0xFF804000));
  EXPECT_TRUE(clear.x == 0 && clear.y == 0 && clear.z == 0 && clear.w == 0);
}

// A Dear ImGui context with no back end: a built font atlas and a display size.
class HeadlessImGui {
 public:
  // CreateContext makes the new context current when there is none, which is what lets GetIO work
  // below. Keep one instance alive at a time: with a second, the first would stay current.
  HeadlessImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving its ini file, so no window state passes between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = {kWidth, kHeight};
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect of building the font atlas, which text drawing needs; the pixels
    // are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  // A copy would destroy the same context twice.
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  static constexpr float kWidth = 400;
  static constexpr float kHeight = 300;

 private:
  ImGuiContext* context_;
};

struct Rect {
  ImVec2 min;
  ImVec2 max;
};

// The colours of the vertices drawn inside `r` (one point of slack for
// outlines drawn on the edge).
std::vector<ImU32> colours_within(Rect r) {
  std::vector<ImU32> colours;
  // Filled by ImGui::Render and good until the next NewFrame, so colours must be collected before
  // another frame is drawn.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
      // Tests vertices, not covered area: a large rectangle is found near its corners and missed
      // in its middle. Callers therefore look for the panel's fill at a corner of the panel.
      if (v.pos.x >= r.min.x - 1 && v.pos.x <= r.max.x + 1 && v.pos.y >= r.min.y - 1 && v.pos.y <= r.max.y + 1) {
        colours.push_back(v.col);
      }
    }
  }
  return colours;
}

bool contains(const std::vector<ImU32>& colours, std::uint32_t rgba) {
  return std::find(colours.begin(), colours.end(), packed(rgba)) != colours.end();
}

// One frame: a full-screen panel with a text line and a button, the pointer at `mouse`.
struct PanelFrame {
  Rect panel;
  Rect text;
  Rect button;
};

// Draws one complete frame and needs a live `HeadlessImGui`. The default pointer lies outside the
// panel, so nothing is hovered. The returned rectangles are in the same coordinates as the
// vertices.
PanelFrame draw_panel_frame(StyleContext& context, SystemTheme desktop, ImVec2 mouse = {-1, -1}) {
  ImGuiIO& io = ImGui::GetIO();
  // ImGui requires a positive time step after the first frame, and no back end is there to set it.
  io.DeltaTime = 1.0F / 60.0F;
  io.MousePos = mouse;
  begin_frame_style(context, desktop, ImGui::GetStyle());
  ImGui::NewFrame();
  PanelFrame frame;
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({HeadlessImGui::kWidth, HeadlessImGui::kHeight});
  // Without decoration there is no title bar, scrollbar or resize grip to add its own colours at
  // the corner the scheme test reads.
  ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  frame.panel = {ImGui::GetWindowPos(), {HeadlessImGui::kWidth, HeadlessImGui::kHeight}};
  ImGui::SetCursorPos({40, 20});
  ImGui::TextUnformatted("Probe");
  // Refers to the item submitted last, so it must be read before the button is added.
  frame.text = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  ImGui::SetCursorPos({40, 60});
  ImGui::Button("Install", {120, 36});
  frame.button = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  ImGui::End();
  ImGui::Render();
  return frame;
}

// The design is applied once, before the loop, so the second pass can turn dark through the fed
// scheme alone. The outline and separator rows hold converted values: the dark scrim 0x5B5C5D60
// becomes 0xF2F4F760, its red being (91 * 255 + 48) / 96 = 242.
TEST(ImGuiStyleTest, RolesReachImGuisColoursInBothDesigns) {
  HeadlessImGui imgui;
  StyleContext context;
  apply_palettes(context, ThemeChoice::System);
  struct Case {
    const char* name;
    ImGuiCol colour;
    std::uint32_t light;
    std::uint32_t dark;
  };
  constexpr std::array kCases = {
      Case{"window fill", ImGuiCol_WindowBg, 0xF3F4F6FF, 0x14161AFF},
      Case{"popup fill", ImGuiCol_PopupBg, 0xF3F4F6FF, 0x14161AFF},
      Case{"text", ImGuiCol_Text, 0x15171BFF, 0xF3F4F6FF},
      Case{"weak text", ImGuiCol_TextDisabled, 0x4B5260FF, 0xB8BDC8FF},
      Case{"scrim outline, straight", ImGuiCol_Border, 0x14171C66, 0xF2F4F760},
      Case{"hairline separator, straight", ImGuiCol_Separator, 0x15151C24, 0xF0F8F822},
      Case{"button at rest", ImGuiCol_Button, 0xFFFFFFFF, 0x1D2025FF},
      Case{"button hovered", ImGuiCol_ButtonHovered, 0xFFFFFFFF, 0x0C0D10FF},
      Case{"text field", ImGuiCol_FrameBg, 0xFFFFFFFF, 0x0C0D10FF},
      Case{"selected text", ImGuiCol_TextSelectedBg, 0x0B5FD9FF, 0x2B6BDCFF},
  };
  for (const SystemTheme desktop : {SystemTheme::Light, SystemTheme::Dark}) {
    const bool dark = desktop == SystemTheme::Dark;
    begin_frame_style(context, desktop, ImGui::GetStyle());
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const Case& c : kCases) {
      SCOPED_TRACE(fmt::format("{} {}", dark ? "dark" : "light", c.name));
      EXPECT_EQ(hex(ImGui::ColorConvertFloat4ToU32(style.Colors[c.colour])), hex(packed(dark ? c.dark : c.light)));
    }
    // The sizes do not depend on the scheme, so both passes expect the same numbers. Each radius
    // comes from one corner of the design, and the inner spacing from its icon spacing.
    EXPECT_EQ(style.WindowRounding, 8);
    EXPECT_EQ(style.PopupRounding, 8);
    EXPECT_EQ(style.FrameRounding, 8);
    EXPECT_EQ(style.FrameBorderSize, 1);
    EXPECT_EQ(style.WindowBorderSize, 1);
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.ItemSpacing.y, 6);
    EXPECT_EQ(style.FramePadding.x, 12);
    EXPECT_EQ(style.FramePadding.y, 6);
    EXPECT_EQ(style.WindowPadding.x, 4);
    EXPECT_EQ(style.WindowPadding.y, 4);
    EXPECT_EQ(style.ItemInnerSpacing.x, 10);
  }
}

// The System case goes dark, light and dark again, so a switch has to work in both directions; the
// two forced choices must ignore what is fed.
TEST(ImGuiStyleTest, PanelAndTextFollowTheFedSchemeFrameByFrame) {
  struct Frame {
    SystemTheme fed;
    bool dark;
  };
  struct Case {
    ThemeChoice choice;
    std::vector<Frame> frames;
  };
  const std::vector<Case> cases = {
      {ThemeChoice::System, {{SystemTheme::Dark, true}, {SystemTheme::Light, false}, {SystemTheme::Dark, true}}},
      {ThemeChoice::Light, {{SystemTheme::Dark, false}, {SystemTheme::Light, false}}},
      {ThemeChoice::Dark, {{SystemTheme::Light, true}, {SystemTheme::Dark, true}}},
  };
  for (const Case& c : cases) {
    // Made anew for each case and destroyed at the end of it, so no window state carries over.
    HeadlessImGui imgui;
    StyleContext context;
    apply_palettes(context, c.choice);
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      SCOPED_TRACE(fmt::format("choice {} frame {}", static_cast<int>(c.choice), i));
      const PanelFrame drawn = draw_panel_frame(context, f.fed);
      // The panel's corner, away from the text drawn on it.
      const std::vector<ImU32> corner =
          colours_within({{drawn.panel.max.x - 20, drawn.panel.max.y - 20}, drawn.panel.max});
      // 0xF3F4F6FF is the panel in light and the text in dark, so the two areas are searched
      // apart. The panel's own vertices lie at its edges, outside the text's rectangle.
      const std::vector<ImU32> text = colours_within(drawn.text);
      // Presence of one colour and absence of the other are both checked, so a frame mixing the
      // two designs fails.
      EXPECT_EQ(contains(corner, 0x14161AFF), f.dark);
      EXPECT_EQ(contains(corner, 0xF3F4F6FF), !f.dark);
      EXPECT_EQ(contains(text, 0xF3F4F6FF), f.dark);
      EXPECT_EQ(contains(text, 0x15171BFF), !f.dark);
    }
  }
}

TEST(ImGuiStyleTest, ButtonAtRestIsCardOutlinedInScrimAndRaisedUnderThePointer) {
  HeadlessImGui imgui;
  StyleContext context;
  // Dark, where card and raised surface differ.
  apply_palettes(context, ThemeChoice::Dark);
  constexpr std::uint32_t kCard = 0x1D2025FF;
  constexpr std::uint32_t kRaised = 0x0C0D10FF;
  constexpr std::uint32_t kScrimStraight = 0xF2F4F760;

  // Unknown has no effect here, as the dark choice is forced.
  const PanelFrame rest = draw_panel_frame(context, SystemTheme::Unknown);
  std::vector<ImU32> button = colours_within(rest.button);
  EXPECT_TRUE(contains(button, kCard));
  EXPECT_TRUE(contains(button, kScrimStraight));
  EXPECT_FALSE(contains(button, kRaised));

  // ImGui learns which window is under the pointer one frame late.
  const ImVec2 centre{(rest.button.min.x + rest.button.max.x) / 2, (rest.button.min.y + rest.button.max.y) / 2};
  // This frame only tells ImGui where the pointer is; its rectangles are dropped and the next
  // frame is the one examined.
  draw_panel_frame(context, SystemTheme::Unknown, centre);
  const PanelFrame hovered = draw_panel_frame(context, SystemTheme::Unknown, centre);
  button = colours_within(hovered.button);
  EXPECT_TRUE(contains(button, kRaised));
  EXPECT_TRUE(contains(button, kScrimStraight));
  // The resting fill must be gone, which shows the hover colour replaced it while the outline
  // stayed.
  EXPECT_FALSE(contains(button, kCard));
}

}  // namespace
}  // namespace qo::ui

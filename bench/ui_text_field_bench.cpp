// The text field with 10,000 characters of mixed Arabic and Latin, in an
// Arabic interface (right to left) and an English one: the CPU time of the
// frame that answers one keystroke, from NewFrame to Render, for a typed
// character, a caret move and a Backspace. Each median must stay within
// 1 ms (a Release build); the program exits non-zero over the limit.
#include <imgui.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/text_field.h"
#include "ui/widgets/ui.h"

namespace {

using qo::bench::cpu_ms;
using qo::bench::median;

constexpr std::size_t kCharacters = 10000;
constexpr int kRounds = 200;
constexpr double kKeystrokeLimitMs = 1.0;

// Stands in for the graphics side: each page gets a new non-null id, counting from 101, and pixel
// uploads are dropped, so the timings hold CPU work alone.
class Pages : public qo::ui::PageUploader {
 public:
  ImTextureID create_page(int) override { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++pages_)); }
  void update_page(ImTextureID, const qo::ui::GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}

 private:
  int pages_ = 100;
};

// Words of both scripts, cut at `kCharacters` code points.
std::string mixed_text() {
  static const char* const kWords[] = {"\u0643\u062A\u0627\u0628", "Qorvel", "\u0645\u0631\u062D\u0628\u0627",
                                       "studio", "\u0627\u0644\u062A\u062D\u062F\u064A\u062B", "2.4.1"};
  std::string text;
  std::size_t characters = 0;
  // One pass over the six words and their spaces adds 39 code points, 55 bytes in UTF-8; 256
  // passes give 9,984, and the rest comes from a partial pass.
  for (std::size_t i = 0; characters < kCharacters; ++i) {
    const std::string word = std::string(kWords[i % 6]) + " ";
    for (std::size_t b = 0; b < word.size() && characters < kCharacters; ++b) {
      text.push_back(word[b]);
      // UTF-8 continuation bytes (10xxxxxx) are not counted: the Arabic letter D8 A8 counts once,
      // at D8.
      if ((static_cast<unsigned char>(word[b]) & 0xC0) != 0x80) ++characters;
    }
  }
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
  // The loop stops once a lead byte reaches the count, so a two-byte letter at the cut would be
  // left as half a character; that byte has been dropped by now.
  return text;
}

struct Figures {
  double typed_ms = 0;
  double moved_ms = 0;
  double deleted_ms = 0;
};

// Builds its own engine, textures and ImGui for each direction, so the second run cannot profit
// from text the first one shaped.
Figures measure(bool rtl) {
  qo::ui::TextEngine engine;
  qo::ui::install_fonts(engine, std::nullopt);
  engine.set_language(rtl ? "ar" : "en");
  qo::ui::GlyphTextures textures(engine, std::make_unique<Pages>());
  qo::ui::UiContext context(engine, textures);
  qo::ui::StyleContext styles;
  qo::ui::apply_palettes(styles, qo::ui::ThemeChoice::Dark);
  qo::ui::testing::HeadlessImGui imgui;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1120, 760);
  // ImGui looks keys up through this map, so 1, 2 and 3 are just the slots of `KeysDown` that
  // `frame` sets.
  io.KeyMap[ImGuiKey_LeftArrow] = 1;
  io.KeyMap[ImGuiKey_RightArrow] = 2;
  io.KeyMap[ImGuiKey_Backspace] = 3;

  std::string text = mixed_text();
  bool first = true;
  // One frame with `key` down and `typed` from the input method; its CPU ms.
  auto frame = [&](int key, const char* typed) {
    // Releases the previous frame's key, since ImGui sees a press only when a key goes from up to
    // down.
    for (bool& down : io.KeysDown) down = false;
    if (key != 0) io.KeysDown[key] = true;
    context.text_input().typed = typed;
    const double start = cpu_ms();
    qo::ui::begin_frame_style(styles, qo::ui::SystemTheme::Unknown, ImGui::GetStyle());
    engine.begin_frame();
    ImGui::NewFrame();
    context.requests().clear();
    context.begin_frame(styles.style());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    qo::ui::Ui ui(context, {{20, 20}, {1100, 80}},
                  rtl ? qo::ui::LayoutDirection::RightToLeft : qo::ui::LayoutDirection::LeftToRight, "bench");
    qo::ui::TextFieldOptions options{.base_rtl = rtl, .width = 600, .request_focus = first};
    // Equal ends make a caret, not a selection, at byte 7,051 of 14,102, between two letters of a
    // Latin word. Later frames leave it unset, so the caret stays where the keystrokes took it.
    if (first) options.selection = qo::ui::TextSelection{text.size() / 2, text.size() / 2};
    first = false;
    qo::ui::show_text_field(ui, text, options);
    ImGui::End();
    ImGui::Render();
    engine.end_frame();
    return cpu_ms() - start;
  };

  // Warm-up, not recorded: focus, first shaping and glyph rasterising would otherwise count as
  // keystroke cost.
  for (int i = 0; i < 20; ++i) frame(0, "");
  std::vector<double> typed;
  std::vector<double> moved;
  std::vector<double> deleted;
  // Backspace takes back the letter just typed, and the arrows alternate left and right, so text
  // length and caret stay about the same in all rounds. The idle frames between release the key
  // and clear the typed text.
  for (int round = 0; round < kRounds; ++round) {
    typed.push_back(frame(0, "\u0628"));
    frame(0, "");
    deleted.push_back(frame(3, ""));
    frame(0, "");
    moved.push_back(frame(round % 2 == 0 ? 1 : 2, ""));
    frame(0, "");
  }
  return {median(typed), median(moved), median(deleted)};
}

}  // namespace

int main() {
  bool within = true;
  for (const bool rtl : {true, false}) {
    const Figures f = measure(rtl);
    std::printf("text field, %zu characters, %s: typed %.3f ms, caret move %.3f ms, Backspace %.3f ms (limit %.1f)\n",
                kCharacters, rtl ? "Arabic interface" : "English interface", f.typed_ms, f.moved_ms, f.deleted_ms,
                kKeystrokeLimitMs);
    // Collects the verdict without leaving the loop, so the English figures are printed even when
    // the Arabic ones are over the limit.
    within = within && f.typed_ms <= kKeystrokeLimitMs && f.moved_ms <= kKeystrokeLimitMs &&
             f.deleted_ms <= kKeystrokeLimitMs;
  }
  return qo::bench::limits_exit_status(within);
}

// The window's text per frame: 512 rows of name, version and category (40 %
// Arabic, 15 % Japanese) through `show_bidi_label` under ImGui's list
// clipper. A frame's CPU time from NewFrame to Render must stay within 4 ms
// and within twice ImGui's own unshaped AddText of the same strings, timed in
// the same run; the first, uncached frame is printed. Then the real window
// shell on SDL's offscreen driver: its resident memory with the rows drawn
// (at most 120 MB) beside an empty shell's, and no frame in 2 s of idleness.
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_frames.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "ui/design/style.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/ui.h"

namespace {

using qo::bench::cpu_ms;
using qo::bench::median;
using qo::ui::BidiAlign;
using qo::ui::FontId;
using qo::ui::LabelTone;

constexpr int kRows = 512;
constexpr float kRowHeight = 24;
constexpr float kDisplayWidth = 1120;
constexpr float kDisplayHeight = 760;
constexpr int kTimedFrames = 300;
constexpr double kFrameLimitMs = 4.0;
constexpr double kPeerRatioLimit = 2.0;
constexpr double kResidentLimitMb = 120.0;

struct Row {
  std::string name;
  std::string version;
  std::string category;
  bool rtl = false;
};

// Every row's texts differ, so no row is served from another row's shaping.
std::vector<Row> make_rows() {
  static const char* const kArabicNames[] = {"استوديو قورفل", "محرر الصور", "مشغل الموسيقى", "مدير الملفات",
                                             "دفتر الملاحظات"};
  static const char* const kArabicCategories[] = {"أدوات", "تصميم", "صوت وفيديو", "مكتب"};
  static const char* const kJapaneseNames[] = {"写真編集", "音楽プレーヤー", "文書作成", "画像ビューア"};
  static const char* const kJapaneseCategories[] = {"画像", "音楽", "オフィス"};
  static const char* const kLatinNames[] = {"Qorvel Studio", "Tollen Notes", "Kestrum Player", "Vault Sync",
                                            "Frame Editor"};
  static const char* const kLatinCategories[] = {"Tools", "Design", "Audio & video", "Office", "Development"};
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const int kind = i % 20;  // 8 of 20 Arabic, 3 of 20 Japanese, the rest Latin
    Row row;
    row.version = fmt::format("{}.{}.{}", 1 + i % 4, i % 10, i);
    if (kind < 8) {
      row.name = fmt::format("{} {}", kArabicNames[i % 5], i);
      row.category = kArabicCategories[i % 4];
      row.rtl = true;
    } else if (kind < 11) {
      row.name = fmt::format("{} {}", kJapaneseNames[i % 4], i);
      row.category = kJapaneseCategories[i % 3];
    } else {
      row.name = fmt::format("{} {}", kLatinNames[i % 5], i);
      row.category = kLatinCategories[i % 5];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const float kColumnWidths[3] = {420, 160, 260};

// The rows the clipper shows, each column a label of its own area.
void draw_label_rows(qo::ui::UiContext& context, const std::vector<Row>& rows) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      const ImVec2 at = ImGui::GetCursorScreenPos();
      float x = at.x;
      const std::string* texts[3] = {&row.name, &row.version, &row.category};
      for (int c = 0; c < 3; ++c) {
        qo::ui::Ui ui(context, qo::ui::Rect{{x, at.y}, {x + kColumnWidths[c], at.y + kRowHeight}},
                      qo::ui::LayoutDirection::LeftToRight);
        qo::ui::show_bidi_label(ui, *texts[c], row.rtl, FontId{}, LabelTone::Normal,
                                row.rtl ? BidiAlign::Right : BidiAlign::Left);
        x += kColumnWidths[c];
      }
      ImGui::Dummy(ImVec2(x - at.x, kRowHeight));
    }
  }
}

// ImGui's own text, unshaped, of the same strings in the same places.
void draw_plain_rows(const std::vector<Row>& rows) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      const ImVec2 at = ImGui::GetCursorScreenPos();
      float x = at.x;
      const std::string* texts[3] = {&row.name, &row.version, &row.category};
      for (int c = 0; c < 3; ++c) {
        list->AddText(ImGui::GetFont(), 15, ImVec2(x, at.y), IM_COL32_WHITE, texts[c]->data(),
                      texts[c]->data() + texts[c]->size());
        x += kColumnWidths[c];
      }
      ImGui::Dummy(ImVec2(x - at.x, kRowHeight));
    }
  }
}

}  // namespace

int main() {
  const std::vector<Row> rows = make_rows();
  bool ok = true;

  // The shells first, so the resident figures are not those of the timing's
  // own engine.
  if (!qo::bench::check_shell_against_empty(
          {.name = "text bench",
           .width = kDisplayWidth,
           .height = kDisplayHeight,
           .prepare =
               [](qo::launcher::DrawingContext& context) {
                 qo::ui::install_fonts(context.text(), qo::ui::FontLanguage{"ja", qo::ui::kScriptJapanese});
               },
           .draw = [&](qo::ui::UiContext& context) { draw_label_rows(context, rows); }},
          kResidentLimitMb, "the rows drawn"))
    ok = false;

  qo::bench::HeadlessFrames frames(qo::ui::FontLanguage{"ja", qo::ui::kScriptJapanese}, kDisplayWidth, kDisplayHeight);
  const auto [labels, plain] = frames.time_against([&](qo::ui::UiContext& context) { draw_label_rows(context, rows); },
                                                   [&] { draw_plain_rows(rows); }, kTimedFrames);
  const double ratio = labels.median_ms / plain.median_ms;
  std::printf("first frame, nothing shaped or rasterised yet: %.2f ms CPU\n", labels.first_ms);
  std::printf("a frame of %d rows through the window's labels: %.3f ms CPU (at most %.0f)\n", kRows, labels.median_ms,
              kFrameLimitMs);
  std::printf("the same strings through ImGui's unshaped AddText: %.3f ms CPU; ratio %.2f (at most %.0f)\n",
              plain.median_ms, ratio, kPeerRatioLimit);
  if (labels.median_ms > kFrameLimitMs || ratio > kPeerRatioLimit) ok = false;

  return qo::bench::limits_exit_status(ok);
}

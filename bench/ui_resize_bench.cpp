// The window's labels while it is resized: 300 short labels (40 % Arabic,
// 15 % Japanese) in six columns of `show_bidi_label`, each as wide as a sixth
// of a window that grows by 1 pt every frame, against the same labels at a
// fixed width, the two frames taken in turn. Every label fits its column, so
// a resized frame must cost at most 1.5 times a fixed one, and a frame at a
// fixed width must allocate nothing (every operator new of the frame is
// counted, ImGui's and the engine's too).
#define QO_COUNT_ALLOCATION_CALLS
#include "testing/allocation_count.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_frames.h"
#include "bench/bench_support.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/ui.h"

namespace {

using qo::bench::median;
using qo::ui::BidiAlign;
using qo::ui::FontId;
using qo::ui::LabelTone;

constexpr int kLabels = 300;
constexpr int kColumns = 6;
constexpr float kRowHeight = 15;
constexpr float kDisplayWidth = 1120;
constexpr float kDisplayHeight = 760;
constexpr float kFixedWindowWidth = 1080;
constexpr float kFirstWindowWidth = 900;  // then 1 pt wider each resized frame
constexpr int kWarmUpFrames = 20;
constexpr int kTimedFrames = 300;
constexpr double kResizeRatioLimit = 1.5;

struct Label {
  std::string text;
  bool rtl = false;
};

// Every label differs and is narrower than the narrowest column (150 pt).
std::vector<Label> make_labels() {
  static const char* const kArabic[] = {"تحديث", "تثبيت", "فتح", "إزالة", "أدوات"};
  static const char* const kJapanese[] = {"更新", "インストール", "開く", "削除"};
  static const char* const kLatin[] = {"Update", "Install", "Open", "Remove", "Tools"};
  std::vector<Label> labels;
  for (int i = 0; i < kLabels; ++i) {
    const int kind = i % 20;  // 8 of 20 Arabic, 3 of 20 Japanese, the rest Latin
    if (kind < 8) {
      labels.push_back({fmt::format("{} {}", kArabic[i % 5], i), true});
    } else if (kind < 11) {
      labels.push_back({fmt::format("{} {}", kJapanese[i % 4], i), false});
    } else {
      labels.push_back({fmt::format("{} {}", kLatin[i % 5], i), false});
    }
  }
  return labels;
}

void draw_labels(qo::ui::UiContext& context, const std::vector<Label>& labels, float window_width) {
  const float column = window_width / kColumns;
  for (int i = 0; i < kLabels; ++i) {
    const Label& label = labels[static_cast<std::size_t>(i)];
    const float x = static_cast<float>(i % kColumns) * column;
    const float y = static_cast<float>(i / kColumns) * kRowHeight;
    qo::ui::Ui ui(context, qo::ui::Rect{{x, y}, {x + column, y + kRowHeight}}, qo::ui::LayoutDirection::LeftToRight);
    qo::ui::show_bidi_label(ui, label.text, label.rtl, FontId{}, LabelTone::Normal,
                            label.rtl ? BidiAlign::Right : BidiAlign::Left);
  }
}

struct Counted {
  double ms = 0;
  long allocations = 0;
};

Counted counted_frame(qo::bench::HeadlessFrames& frames, const std::vector<Label>& labels, float window_width) {
  Counted out;
  out.allocations = qo::testing::allocations_during([&] {
    out.ms = frames.frame([&](qo::ui::UiContext& context) { draw_labels(context, labels, window_width); });
  });
  return out;
}

}  // namespace

int main() {
  const std::vector<Label> labels = make_labels();
  qo::bench::HeadlessFrames frames(qo::ui::FontLanguage{"ja", qo::ui::kScriptJapanese}, kDisplayWidth, kDisplayHeight);

  float resized_width = kFirstWindowWidth;
  for (int i = 0; i < kWarmUpFrames; ++i) {
    counted_frame(frames, labels, kFixedWindowWidth);
    counted_frame(frames, labels, resized_width++);
  }
  std::vector<double> fixed_ms;
  std::vector<double> resized_ms;
  long fixed_most = 0;
  long resized_total = 0;
  for (int i = 0; i < kTimedFrames; ++i) {
    const Counted fixed = counted_frame(frames, labels, kFixedWindowWidth);
    const Counted resized = counted_frame(frames, labels, resized_width++);
    fixed_ms.push_back(fixed.ms);
    resized_ms.push_back(resized.ms);
    fixed_most = std::max(fixed_most, fixed.allocations);
    resized_total += resized.allocations;
  }
  const double fixed = median(fixed_ms);
  const double resized = median(resized_ms);
  const double ratio = resized / fixed;
  std::printf("a frame of %d labels at a fixed width: %.3f ms CPU, at most %ld allocations (at most 0)\n", kLabels,
              fixed, fixed_most);
  std::printf("the same labels, the window 1 pt wider every frame: %.3f ms CPU, %.1f allocations a frame; "
              "ratio %.2f (at most %.1f)\n",
              resized, static_cast<double>(resized_total) / kTimedFrames, ratio, kResizeRatioLimit);
  std::printf("layouts kept after the run: %zu; shaped runs kept: %zu\n", frames.engine().cached_layouts(),
              frames.engine().cached_runs());
  return qo::bench::limits_exit_status(fixed_most == 0 && ratio <= kResizeRatioLimit);
}

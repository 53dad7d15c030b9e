// The shared widgets per frame: 512 rows of a product wordmark, a pill, the
// translated "Update to {v}" action button and a filled progress bar, in
// Arabic (translations, display order and right-to-left rows), under
// ImGui's list clipper. A frame's CPU time from NewFrame to Render must stay
// within 4 ms and within twice ImGui's own Button and Text of ASCII labels in
// the same places, timed in the same run. Then the real window shell on
// SDL's offscreen driver: its resident memory with the rows drawn (at most
// 120 MB) beside an empty shell's, and no frame while it is idle. Last, a
// `translate` hit against a heterogeneous unordered_map lookup (at most 1.5x).
#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "ui/design/style.h"
#include "ui/i18n/catalog.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace {

using qo::bench::cpu_ms;
using qo::bench::median;

constexpr int kRows = 512;
constexpr float kRowHeight = 40;
constexpr float kDisplayWidth = 1120;
constexpr float kDisplayHeight = 760;
constexpr float kBarWidth = 220;
constexpr int kTimedFrames = 300;
constexpr double kFrameLimitMs = 4.0;
constexpr double kPeerRatioLimit = 2.0;
constexpr double kResidentLimitMb = 120.0;
constexpr int kLookupRounds = 200;
constexpr double kLookupRatioLimit = 1.5;
constexpr float kNoMinimum = std::numeric_limits<float>::quiet_NaN();

struct Row {
  qo::core::ProfileProduct product;
  std::string version;
  std::string pill;
  float fraction = 0;
  // The same texts in ASCII for ImGui's own widgets.
  std::string plain_button;
};

// Every row's texts differ, so no row is served from another row's layout.
// The product names live in `names`, which must outlive the rows.
std::vector<Row> make_rows(std::deque<std::string>& names) {
  static const char* const kNames[] = {"Studio", "Canvas", "Frame", "Notes", "Vault"};
  static const char* const kPills[] = {"New", "Installed", "Beta"};
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Row row;
    names.push_back(fmt::format("{} {}Tollen", kNames[i % 5], i));
    row.product.id = "qobench";
    row.product.name = names.back();
    row.product.dark_color = {0x19, 0x4B, 0x82};
    row.product.light_color = {0x82, 0xBE, 0xFF};
    row.version = fmt::format("{}.{}.{}", 1 + i % 4, i % 10, i);
    row.pill = kPills[i % 3];
    row.fraction = static_cast<float>(i) / kRows;
    row.plain_button = fmt::format("Update to {}##{}", row.version, i);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The rows the clipper shows, each a row area read from the right.
void draw_widget_rows(qo::ui::UiContext& context, const std::vector<Row>& rows) {
  const qo::ui::Palette& palette = qo::ui::palette_in_force(context.style());
  const std::string_view caption = qo::ui::translate("Downloading\u2026");
  const std::string_view update = qo::ui::translate("Update to {v}");
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float width = ImGui::GetContentRegionAvail().x;
      qo::ui::Ui ui(context, qo::ui::Rect{{at.x, at.y}, {at.x + width, at.y + kRowHeight}},
                    qo::ui::LayoutDirection::RightToLeft, row.version, qo::ui::CrossAlign::Center);
      qo::ui::show_product_wordmark(ui, row.product, 20);
      qo::ui::show_pill(ui, qo::ui::translate(row.pill), palette.accent, palette.on_accent);
      qo::ui::show_action_button(ui, qo::ui::fill_placeholders(update, {{"v", row.version}}),
                                 qo::ui::ButtonKind::Primary, kNoMinimum);
      qo::ui::show_progress_bar(ui, qo::ui::kDeterminateProgress, caption, palette.accent, row.fraction, kBarWidth);
      ImGui::Dummy(ImVec2(width, kRowHeight));
    }
  }
}

// ImGui's own Button and Text of ASCII labels in the same rows.
void draw_plain_rows(const std::vector<Row>& rows) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      const float top = ImGui::GetCursorPosY();
      ImGui::TextUnformatted(row.product.name.data(), row.product.name.data() + row.product.name.size());
      ImGui::SameLine();
      ImGui::TextUnformatted(row.pill.c_str());
      ImGui::SameLine();
      ImGui::Button(row.plain_button.c_str());
      ImGui::SameLine();
      ImGui::TextUnformatted("Downloading...");
      ImGui::SetCursorPosY(top + kRowHeight);
    }
  }
}

// CPU of looking every plain text of the current language's catalogue up
// through `translate` and through a heterogeneous unordered_map holding the
// same entries, alternating round by round.
std::pair<double, double> time_lookups() {
  const qo::ui::TextMap<std::string>& plain = qo::ui::current_language().parsed_catalog().plain;
  const qo::ui::TextMap<std::string> copy(plain.begin(), plain.end());
  std::vector<std::string> keys;
  for (const auto& [key, value] : plain) keys.push_back(key);
  std::vector<std::string_view> views(keys.begin(), keys.end());
  std::size_t sink = 0;
  const auto translated = [&] {
    const double start = cpu_ms();
    for (int round = 0; round < kLookupRounds; ++round) {
      for (const std::string_view key : views) sink += qo::ui::translate(key).size();
    }
    return cpu_ms() - start;
  };
  const auto found = [&] {
    const double start = cpu_ms();
    for (int round = 0; round < kLookupRounds; ++round) {
      for (const std::string_view key : views) {
        const auto it = copy.find(key);
        sink += it == copy.end() ? key.size() : it->second.size();
      }
    }
    return cpu_ms() - start;
  };
  translated();
  found();
  std::vector<double> translate_times;
  std::vector<double> find_times;
  for (int i = 0; i < 21; ++i) {
    translate_times.push_back(translated());
    find_times.push_back(found());
  }
  if (sink == 0) std::printf("no text was found\n");
  return {median(translate_times), median(find_times)};
}

}  // namespace

int main() {
  std::deque<std::string> names;
  const std::vector<Row> rows = make_rows(names);
  qo::ui::set_current_language(*qo::ui::find_language("ar"));
  bool ok = true;

  // The shells first, so the resident figures are not those of the timing's
  // own engine. No bar moves, so the idle window draws nothing.
  if (!qo::bench::check_shell_against_empty(
          {.name = "widgets bench",
           .width = kDisplayWidth,
           .height = kDisplayHeight,
           .prepare = [](qo::launcher::DrawingContext& context) { qo::ui::install_fonts(context.text(), std::nullopt); },
           .draw = [&](qo::ui::UiContext& context) { draw_widget_rows(context, rows); }},
          kResidentLimitMb, "the rows drawn"))
    ok = false;

  qo::bench::HeadlessFrames frames(std::nullopt, kDisplayWidth, kDisplayHeight);
  frames.engine().set_language("ar");
  const auto [widgets, plain] = frames.time_against(
      [&](qo::ui::UiContext& context) { draw_widget_rows(context, rows); }, [&] { draw_plain_rows(rows); }, kTimedFrames);
  const double ratio = widgets.median_ms / plain.median_ms;
  std::printf("first frame, nothing shaped or rasterised yet: %.2f ms CPU\n", widgets.first_ms);
  std::printf("a frame of %d rows of wordmark, pill, button and progress bar: %.3f ms CPU (at most %.0f)\n", kRows,
              widgets.median_ms, kFrameLimitMs);
  std::printf("ImGui's own Button and Text of ASCII labels in the same rows: %.3f ms CPU; ratio %.2f (at most %.0f)\n",
              plain.median_ms, ratio, kPeerRatioLimit);
  if (widgets.median_ms > kFrameLimitMs || ratio > kPeerRatioLimit) ok = false;

  const auto [translate_ms, find_ms] = time_lookups();
  const double lookup_ratio = translate_ms / find_ms;
  std::printf("%d rounds of the catalogue's plain texts through translate: %.3f ms; through an unordered_map: %.3f ms; "
              "ratio %.2f (at most %.1f)\n",
              kLookupRounds, translate_ms, find_ms, lookup_ratio, kLookupRatioLimit);
  if (lookup_ratio > kLookupRatioLimit) ok = false;

  return qo::bench::limits_exit_status(ok);
}

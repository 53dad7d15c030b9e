// The window's text per frame: 512 rows of name, version and category (40 %
// Arabic, 15 % Japanese) through `show_bidi_label` under ImGui's list
// clipper. A frame's CPU time from NewFrame to Render must stay within 4 ms
// and within twice ImGui's own unshaped AddText of the same strings, timed in
// the same run; the first, uncached frame is printed. Then the real window
// shell on SDL's offscreen driver: its resident memory with the rows drawn
// (at most 120 MB) beside an empty shell's, and no frame in 2 s of idleness.
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_shell.h"
#include "testing/scoped_env.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/ui.h"

namespace {

using namespace std::chrono_literals;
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

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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

void begin_root_window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

class NoPages : public qo::ui::PageUploader {
 public:
  ImTextureID create_page(int) override { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(100)); }
  void update_page(ImTextureID, const qo::ui::GlyphRect&, const std::uint8_t*, int) override {}
  void destroy_page(ImTextureID) override {}
};

struct FrameTimes {
  double first_ms = 0;
  double median_ms = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU per frame with the window's labels and with ImGui's AddText,
// alternating frame by frame so both arms see the same machine.
std::pair<FrameTimes, FrameTimes> time_frames(const std::vector<Row>& rows) {
  qo::ui::TextEngine engine;
  qo::ui::GlyphTextures textures(engine, std::make_unique<NoPages>());
  qo::ui::UiContext context(engine, textures);
  qo::ui::StyleContext styles;
  qo::ui::install_fonts(engine, qo::ui::FontLanguage{"ja", qo::ui::kScriptJapanese});
  qo::ui::apply_palettes(styles, qo::ui::ThemeChoice::Dark);
  qo::ui::testing::HeadlessImGui imgui;
  ImGui::GetIO().DisplaySize = ImVec2(kDisplayWidth, kDisplayHeight);

  const auto labels_frame = [&] {
    qo::ui::begin_frame_style(styles, qo::ui::SystemTheme::Unknown, ImGui::GetStyle());
    engine.begin_frame();
    const double start = cpu_ms();
    ImGui::NewFrame();
    context.begin_frame(styles.style());
    begin_root_window();
    draw_label_rows(context, rows);
    ImGui::End();
    ImGui::Render();
    const double took = cpu_ms() - start;
    textures.upload();
    engine.end_frame();
    return took;
  };
  const auto plain_frame = [&] {
    const double start = cpu_ms();
    ImGui::NewFrame();
    begin_root_window();
    draw_plain_rows(rows);
    ImGui::End();
    ImGui::Render();
    return cpu_ms() - start;
  };

  FrameTimes labels;
  FrameTimes plain;
  labels.first_ms = labels_frame();
  plain.first_ms = plain_frame();
  for (int i = 0; i < 20; ++i) {
    labels_frame();
    plain_frame();
  }
  std::vector<double> label_times;
  std::vector<double> plain_times;
  for (int i = 0; i < kTimedFrames; ++i) {
    label_times.push_back(labels_frame());
    plain_times.push_back(plain_frame());
  }
  labels.median_ms = median(label_times);
  plain.median_ms = median(plain_times);
  return {labels, plain};
}

// The window shell with an application that draws the rows, or nothing.
struct ShellProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  bool close = false;
  std::shared_ptr<qo::launcher::DrawingContext> context;
};

class RowsApp : public qo::launcher::WindowApp {
 public:
  RowsApp(ShellProbe& probe, const std::vector<Row>* rows) : probe_(probe), rows_(rows) {}

  void run_frame_logic(qo::launcher::DrawingContext& context) override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.frames;
    if (probe_.close) context.send_viewport_command(qo::launcher::ViewportCommand::Close);
    probe_.changed.notify_all();
    context_ = &context;
  }
  void draw_frame(const qo::launcher::DrawArea& area) override {
    ImGui::SetNextWindowPos(area.origin);
    ImGui::SetNextWindowSize(area.size);
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    if (rows_ != nullptr && context_->glyph_textures() != nullptr) {
      qo::ui::UiContext ui(context_->text(), *context_->glyph_textures());
      ui.begin_frame(style_);
      draw_label_rows(ui, *rows_);
    }
    ImGui::End();
  }
  void save_state(qo::launcher::StorageMap&) override {}
  void handle_exit() override {}
  std::chrono::milliseconds auto_save_interval() const override { return std::chrono::hours(1); }
  std::array<float, 4> clear_color(const qo::launcher::Visuals&) const override { return {0, 0, 0, 1}; }
  bool persist_ui_memory() const override { return false; }
  void hook_raw_input(qo::launcher::DrawingContext&, qo::launcher::RawInput&) override {}

 private:
  ShellProbe& probe_;
  const std::vector<Row>* rows_;
  qo::launcher::DrawingContext* context_ = nullptr;
  qo::ui::Style style_ = qo::ui::default_style(true);
};

struct ShellResult {
  bool ran = false;
  double resident_mb = 0;
  int idle_frames = -1;
};

// Runs one window until it has settled (no frame for 300 ms), measures it,
// watches it for 2 s of idleness when asked, then closes it.
ShellResult run_shell(const std::vector<Row>* rows, bool watch_idle) {
  ShellProbe probe;
  ShellResult result;
  std::jthread watcher([&] {
    std::unique_lock lock(probe.mutex);
    if (!probe.changed.wait_for(lock, 60s, [&] { return probe.frames > 0; })) return;
    for (int seen = -1; seen != probe.frames;) {
      seen = probe.frames;
      probe.changed.wait_for(lock, 300ms, [&] { return probe.frames != seen; });
    }
    result.resident_mb = resident_mb();
    if (watch_idle) {
      const int before = probe.frames;
      probe.changed.wait_for(lock, 2s, [&] { return probe.frames != before; });
      result.idle_frames = probe.frames - before;
    }
    probe.close = true;
    auto context = probe.context;
    lock.unlock();
    if (context) context->request_repaint();
  });
  qo::launcher::WindowOptions options;
  options.application_name = "TextBench";
  options.title = "text bench";
  options.application_id = "qo-ui-text-bench";
  options.inner_width = static_cast<int>(kDisplayWidth);
  options.inner_height = static_cast<int>(kDisplayHeight);
  const auto ran = qo::launcher::run_window(options, [&](qo::launcher::CreationContext& creation) {
    if (rows != nullptr) {
      qo::ui::install_fonts(creation.drawing_context->text(), qo::ui::FontLanguage{"ja", qo::ui::kScriptJapanese});
    }
    {
      std::lock_guard lock(probe.mutex);
      probe.context = creation.drawing_context;
    }
    return std::make_unique<RowsApp>(probe, rows);
  });
  watcher.join();
  if (!ran) {
    std::fprintf(stderr, "the window shell did not run: %s\n", ran.error().c_str());
    return result;
  }
  result.ran = true;
  return result;
}

}  // namespace

int main() {
  const std::vector<Row> rows = make_rows();
  bool ok = true;

  // The shells first, so the resident figures are not those of the timing's
  // own engine.
  {
    qo::testing::ScopedEnv env;
    env.set("SDL_VIDEODRIVER", "offscreen").set("LIBGL_ALWAYS_SOFTWARE", "1").set("GALLIUM_DRIVER", "llvmpipe");
    env.set("LP_NUM_THREADS", "0");
    const ShellResult empty = run_shell(nullptr, false);
    const ShellResult drawn = run_shell(&rows, true);
    if (!empty.ran || !drawn.ran) return 1;
    std::printf("resident: %.1f MB with the rows drawn (at most %.0f), %.1f MB for the empty shell\n",
                drawn.resident_mb, kResidentLimitMb, empty.resident_mb);
    std::printf("frames drawn in 2 s of idleness: %d (none expected)\n", drawn.idle_frames);
    if (drawn.resident_mb > kResidentLimitMb || drawn.idle_frames != 0) ok = false;
  }

  const auto [labels, plain] = time_frames(rows);
  const double ratio = labels.median_ms / plain.median_ms;
  std::printf("first frame, nothing shaped or rasterised yet: %.2f ms CPU\n", labels.first_ms);
  std::printf("a frame of %d rows through the window's labels: %.3f ms CPU (at most %.0f)\n", kRows, labels.median_ms,
              kFrameLimitMs);
  std::printf("the same strings through ImGui's unshaped AddText: %.3f ms CPU; ratio %.2f (at most %.0f)\n",
              plain.median_ms, ratio, kPeerRatioLimit);
  if (labels.median_ms > kFrameLimitMs || ratio > kPeerRatioLimit) ok = false;

  if (!ok) std::printf("FAILED: a figure is over its limit\n");
  return ok ? 0 : 1;
}

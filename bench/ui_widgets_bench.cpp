// The shared widgets per frame: 512 rows of a product wordmark, a pill, the
// translated "Update to {v}" action button and a filled progress bar, in
// Arabic (translations, display order and right-to-left rows), under
// ImGui's list clipper. A frame's CPU time from NewFrame to Render must stay
// within 4 ms and within twice ImGui's own Button and Text of ASCII labels in
// the same places, timed in the same run. Then the real window shell on
// SDL's offscreen driver: its resident memory with the rows drawn (at most
// 120 MB) beside an empty shell's.
#include <fmt/format.h>
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_shell.h"
#include "testing/scoped_env.h"
#include "ui/design/imgui_style.h"
#include "ui/design/style.h"
#include "ui/draw/glyph_textures.h"
#include "ui/draw/tests/headless_imgui.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRows = 512;
constexpr float kRowHeight = 40;
constexpr float kDisplayWidth = 1120;
constexpr float kDisplayHeight = 760;
constexpr float kBarWidth = 220;
constexpr int kTimedFrames = 300;
constexpr double kFrameLimitMs = 4.0;
constexpr double kPeerRatioLimit = 2.0;
constexpr double kResidentLimitMb = 120.0;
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

// CPU per frame with the window's widgets and with ImGui's own, alternating
// frame by frame so both arms see the same machine.
std::pair<FrameTimes, FrameTimes> time_frames(const std::vector<Row>& rows) {
  qo::ui::TextEngine engine;
  qo::ui::GlyphTextures textures(engine, std::make_unique<NoPages>());
  qo::ui::UiContext context(engine, textures);
  qo::ui::StyleContext styles;
  qo::ui::install_fonts(engine, std::nullopt);
  engine.set_language("ar");
  qo::ui::apply_palettes(styles, qo::ui::ThemeChoice::Dark);
  qo::ui::testing::HeadlessImGui imgui;
  ImGui::GetIO().DisplaySize = ImVec2(kDisplayWidth, kDisplayHeight);

  const auto widgets_frame = [&] {
    qo::ui::begin_frame_style(styles, qo::ui::SystemTheme::Unknown, ImGui::GetStyle());
    engine.begin_frame();
    const double start = cpu_ms();
    ImGui::NewFrame();
    context.requests().clear();
    context.begin_frame(styles.style());
    begin_root_window();
    draw_widget_rows(context, rows);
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

  FrameTimes widgets;
  FrameTimes plain;
  widgets.first_ms = widgets_frame();
  plain.first_ms = plain_frame();
  for (int i = 0; i < 20; ++i) {
    widgets_frame();
    plain_frame();
  }
  std::vector<double> widget_times;
  std::vector<double> plain_times;
  for (int i = 0; i < kTimedFrames; ++i) {
    widget_times.push_back(widgets_frame());
    plain_times.push_back(plain_frame());
  }
  widgets.median_ms = median(widget_times);
  plain.median_ms = median(plain_times);
  return {widgets, plain};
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
  RowsApp(ShellProbe& probe, const std::vector<Row>* rows) : probe_(probe), rows_(rows) {
    qo::ui::apply_palettes(styles_, qo::ui::ThemeChoice::Dark);
  }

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
      qo::ui::UiContext ui(context_->text(), *context_->glyph_textures(), &context_->frame_requests());
      ui.begin_frame(styles_.style());
      draw_widget_rows(ui, *rows_);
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
  qo::ui::StyleContext styles_;
};

struct ShellResult {
  bool ran = false;
  double resident_mb = 0;
};

// Runs one window until it has settled (no frame for 300 ms), measures it,
// then closes it.
ShellResult run_shell(const std::vector<Row>* rows) {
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
    probe.close = true;
    auto context = probe.context;
    lock.unlock();
    if (context) context->request_repaint();
  });
  qo::launcher::WindowOptions options;
  options.application_name = "WidgetsBench";
  options.title = "widgets bench";
  options.application_id = "qo-ui-widgets-bench";
  options.inner_width = static_cast<int>(kDisplayWidth);
  options.inner_height = static_cast<int>(kDisplayHeight);
  const auto ran = qo::launcher::run_window(options, [&](qo::launcher::CreationContext& creation) {
    if (rows != nullptr) qo::ui::install_fonts(creation.drawing_context->text(), std::nullopt);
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
  std::deque<std::string> names;
  const std::vector<Row> rows = make_rows(names);
  qo::ui::set_current_language(*qo::ui::find_language("ar"));
  bool ok = true;

  // The shells first, so the resident figures are not those of the timing's
  // own engine.
  {
    qo::testing::ScopedEnv env;
    env.set("SDL_VIDEODRIVER", "offscreen").set("LIBGL_ALWAYS_SOFTWARE", "1").set("GALLIUM_DRIVER", "llvmpipe");
    env.set("LP_NUM_THREADS", "0");
    const ShellResult empty = run_shell(nullptr);
    const ShellResult drawn = run_shell(&rows);
    if (!empty.ran || !drawn.ran) return 1;
    std::printf("resident: %.1f MB with the rows drawn (at most %.0f), %.1f MB for the empty shell\n",
                drawn.resident_mb, kResidentLimitMb, empty.resident_mb);
    if (drawn.resident_mb > kResidentLimitMb) ok = false;
  }

  const auto [widgets, plain] = time_frames(rows);
  const double ratio = widgets.median_ms / plain.median_ms;
  std::printf("first frame, nothing shaped or rasterised yet: %.2f ms CPU\n", widgets.first_ms);
  std::printf("a frame of %d rows of wordmark, pill, button and progress bar: %.3f ms CPU (at most %.0f)\n", kRows,
              widgets.median_ms, kFrameLimitMs);
  std::printf("ImGui's own Button and Text of ASCII labels in the same rows: %.3f ms CPU; ratio %.2f (at most %.0f)\n",
              plain.median_ms, ratio, kPeerRatioLimit);
  if (widgets.median_ms > kFrameLimitMs || ratio > kPeerRatioLimit) ok = false;

  if (!ok) std::printf("FAILED: a figure is over its limit\n");
  return ok ? 0 : 1;
}

/*
 * Runs the launcher's window off screen and measures its resident memory and whether it stays
 * still when nothing happens. The window loop holds the calling thread, so a watcher thread does
 * the measuring: RowsApp counts frames into a ShellProbe, and the watcher waits on that count,
 * takes the figures and asks for the close. check_shell_against_empty runs this twice, without and
 * with drawn content, and holds the second run to its limits.
 */
#include "bench/bench_shell.h"

#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/kestrum-launcher/window_shell.h"
#include "bench/bench_support.h"
#include "testing/scoped_env.h"
#include "ui/design/style.h"

namespace qo::bench {
namespace {

using namespace std::chrono_literals;

// Shared by the window's frames and the watcher; mutex guards the other fields, and changed is
// notified when a frame is counted.
struct ShellProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  bool close = false;
  std::shared_ptr<launcher::DrawingContext> context;
};

class RowsApp : public launcher::WindowApp {
 public:
  RowsApp(ShellProbe& probe, const ShellRun& run) : probe_(probe), run_(run) {
    ui::apply_palettes(styles_, ui::ThemeChoice::Dark);
  }

  void run_frame_logic(launcher::DrawingContext& context) override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.frames;
    if (probe_.close) context.send_viewport_command(launcher::ViewportCommand::Close);
    probe_.changed.notify_all();
    // draw_frame reads this pointer, so the logic step must have run before the first draw with
    // content.
    context_ = &context;
  }
  void draw_frame(const launcher::DrawArea& area) override {
    ImGui::SetNextWindowPos(area.origin);
    ImGui::SetNextWindowSize(area.size);
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // An empty draw leaves the window bare, which is the baseline run; the context is not touched
    // then.
    if (run_.draw && context_->glyph_textures() != nullptr) {
      ui::UiContext context(context_->text(), *context_->glyph_textures(), &context_->frame_requests());
      context.begin_frame(styles_.style());
      run_.draw(context);
    }
    ImGui::End();
  }
  void save_state(launcher::StorageMap&) override {}
  void handle_exit() override {}
  std::chrono::milliseconds auto_save_interval() const override { return std::chrono::hours(1); }
  std::array<float, 4> clear_color(const launcher::Visuals&) const override { return {0, 0, 0, 1}; }
  bool persist_ui_memory() const override { return false; }
  void hook_raw_input(launcher::DrawingContext&, launcher::RawInput&) override {}

 private:
  ShellProbe& probe_;
  const ShellRun& run_;
  launcher::DrawingContext* context_ = nullptr;
  ui::StyleContext styles_;
};

}  // namespace

ShellResult run_shell(const ShellRun& run) {
  testing::ScopedEnv env;
  // Set before run_window, since SDL and Mesa read these while starting: no display is needed and
  // drawing is done in software.
  env.set("SDL_VIDEODRIVER", "offscreen").set("LIBGL_ALWAYS_SOFTWARE", "1").set("GALLIUM_DRIVER", "llvmpipe");
  env.set("LP_NUM_THREADS", "0");

  ShellProbe probe;
  ShellResult result;
  // Waits until no frame came for a second (a loaded machine can hold a
  // frame back for a few hundred milliseconds), measures, watches 2 s of
  // idleness, then closes the window. A window that keeps drawing is
  // measured after 30 s all the same, and its idle frames tell.
  std::jthread watcher([&] {
    std::unique_lock lock(probe.mutex);
    if (!probe.changed.wait_for(lock, 60s, [&] { return probe.frames > 0; })) return;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // No frame count is -1, so the loop body is entered at first. If it wakes at frame 4 after
    // noting 3 it goes round again; a full second at the same count ends it.
    int seen = -1;
    while (seen != probe.frames && std::chrono::steady_clock::now() < give_up) {
      seen = probe.frames;
      probe.changed.wait_for(lock, 1s, [&] { return probe.frames != seen; });
    }
    if (seen != probe.frames) std::fprintf(stderr, "the window still drew frames after 30 s\n");
    result.resident_mb = resident_mb();
    const int before = probe.frames;
    // The wait releases the mutex so frames can be counted, and ends at the first new one; zero is
    // the result that check_shell_against_empty accepts.
    probe.changed.wait_for(lock, 2s, [&] { return probe.frames != before; });
    result.idle_frames = probe.frames - before;
    probe.close = true;
    // The context is copied under the lock and used after the unlock, because a frame needs the
    // same mutex. Without the repaint an idle window would draw no frame and not see the close
    // flag.
    auto context = probe.context;
    lock.unlock();
    if (context) context->request_repaint();
  });
  launcher::WindowOptions options;
  options.application_name = run.name;
  options.title = run.name;
  options.application_id = "qo-ui-bench";
  options.inner_width = static_cast<int>(run.width);
  options.inner_height = static_cast<int>(run.height);
  const auto ran = launcher::run_window(options, [&](launcher::CreationContext& creation) {
    if (run.prepare) run.prepare(*creation.drawing_context);
    {
      std::lock_guard lock(probe.mutex);
      probe.context = creation.drawing_context;
    }
    return std::make_unique<RowsApp>(probe, run);
  });
  // The watcher writes result, so it must have ended before result is returned.
  watcher.join();
  if (!ran) {
    std::fprintf(stderr, "the window shell did not run: %s\n", ran.error().c_str());
    return result;
  }
  result.ran = true;
  return result;
}

bool check_shell_against_empty(const ShellRun& drawn, double resident_limit_mb, const char* drawn_what) {
  // The empty shell first, so its figure is not the drawn one's leftovers.
  const ShellResult empty = run_shell({.name = drawn.name, .prepare = {}, .draw = {}});
  const ShellResult full = run_shell(drawn);
  if (!empty.ran || !full.ran) return false;
  std::printf("resident: %.1f MB with %s (at most %.0f), %.1f MB for the empty shell\n", full.resident_mb, drawn_what,
              resident_limit_mb, empty.resident_mb);
  std::printf("frames drawn in 2 s of idleness: %d (none expected)\n", full.idle_frames);
  // The empty shell's figure is printed for comparison and does not decide; a figure exactly at
  // the limit still passes.
  return full.resident_mb <= resident_limit_mb && full.idle_frames == 0;
}

}  // namespace qo::bench

// The window's frame at its largest: 512 published products in the newer
// design, the side bar counting them under a typed query, in English and in
// Arabic. A frame of `draw_window` must cost at most 4 ms of CPU from
// NewFrame to Render (the median of 300), the frame in which the query
// changes too. In the real window shell the window with its state must stay
// within 120 MB resident (the empty shell's figure is printed beside it) and
// must draw no frame in 2 s of idleness.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/bench_frames.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "bench/null_platform.h"
#include "core/catalog.h"
#include "testing/recording_backend.h"
#include "ui/app.h"
#include "ui/i18n/languages.h"
#include "ui/state/frame_logic.h"
#include "ui/state/ui_app.h"
#include "ui/state/window_catalogue.h"

namespace {

namespace core = qo::core;
namespace ui = qo::ui;

constexpr int kProducts = 512;
constexpr int kWarmUpFrames = 30;
constexpr int kTimedFrames = 300;
constexpr double kFrameLimitMs = 4.0;
constexpr double kResidentLimitMb = 120.0;
constexpr float kWidth = 1120;
constexpr float kHeight = 760;

std::vector<core::RepositoryProduct> catalogue() {
  static const char* const kCategories[][2] = {
      {"Tools", "أدوات"}, {"Graphics", "رسوميات"}, {"Audio", "صوت"}, {"Office", "مكتب"}, {"Games", "ألعاب"}};
  std::vector<core::RepositoryProduct> out;
  for (int i = 0; i < kProducts; ++i) {
    core::RepositoryProduct p;
    p.id = fmt::format("app-{:03}", i);
    p.name = fmt::format("Product {}", i);
    p.app_id = "com.example." + p.id;
    p.category = {kCategories[i % 5][0], kCategories[i % 5][1]};
    p.tagline = {"A product", "منتج"};
    p.source = core::QorvelChannel{"https://example.com/index.json"};
    p.repo_id = "qorvel";
    p.listed = true;
    out.push_back(std::move(p));
  }
  return out;
}

using qo::bench::NullPlatform;

struct Times {
  double steady_ms = 0;    // the query stays
  double changing_ms = 0;  // the query changes every frame
};

// The frames of one interface language, over a state of its own.
Times time_language(std::string_view language) {
  ui::FrameContext frame;
  frame.begin_frame({.time = 1});
  ui::Settings settings = ui::default_settings();
  settings.language = std::string(language);
  ui::UiApp app = ui::create_ui_app(std::move(settings), frame, std::make_unique<qo::testing::RecordingBackend>());
  NullPlatform platform;
  qo::bench::HeadlessFrames frames(std::nullopt, kWidth, kHeight);
  const ui::Rect screen{{0, 0}, {kWidth, kHeight}};
  const auto draw = [&](ui::UiContext& context) { ui::draw_window(app, frame, context, platform, screen); };

  double time = 1;
  const auto step = [&] {
    time += 1.0 / 60;
    frame.begin_frame({.time = time, .viewport = {.focused = true, .minimized = false, .size_known = true},
                       .screen = {0, 0, kWidth, kHeight}});
  };
  app.search_query = "product 1";
  for (int i = 0; i < kWarmUpFrames; ++i) {
    step();
    frames.frame(draw);
  }
  std::vector<double> steady;
  for (int i = 0; i < kTimedFrames; ++i) {
    step();
    steady.push_back(frames.frame(draw));
  }
  // Typing and deleting one letter at a time.
  static const char* const kQueries[] = {"p", "pr", "pro", "prod", "produ", "produc", "product", "product ",
                                         "product 4", "product 42", "product 4", "product "};
  std::vector<double> changing;
  for (int i = 0; i < kTimedFrames; ++i) {
    app.search_query = kQueries[i % std::size(kQueries)];
    step();
    changing.push_back(frames.frame(draw));
  }
  return {qo::bench::median(steady), qo::bench::median(changing)};
}

}  // namespace

int main() {
  qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Warn; });
  const qo::bench::ShellResult empty = qo::bench::run_shell({.name = "shell bench", .prepare = {}, .draw = {}});
  if (!empty.ran) return 1;

  core::CatalogueState state;
  (void)state.install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  ui::set_window_catalogue(&state);
  if (state.publish_catalogue(catalogue())) {
    std::fprintf(stderr, "the catalogue was not published\n");
    return 1;
  }

  bool ok = true;
  for (const std::string_view language : {"en", "ar"}) {
    const Times t = time_language(language);
    std::printf("draw_window, %d products, %s, a query typed: %.3f ms CPU a frame, %.3f ms while the query changes "
                "(at most %.0f)\n",
                kProducts, std::string(language).c_str(), t.steady_ms, t.changing_ms, kFrameLimitMs);
    ok = ok && t.steady_ms <= kFrameLimitMs && t.changing_ms <= kFrameLimitMs;
  }

  // The real shell drawing the window over the state, at rest.
  ui::FrameContext frame;
  frame.begin_frame({.time = 1});
  ui::Settings settings = ui::default_settings();
  settings.language = "en";
  ui::UiApp app = ui::create_ui_app(std::move(settings), frame, std::make_unique<qo::testing::RecordingBackend>());
  app.search_query = "product 1";
  NullPlatform platform;
  const qo::bench::ShellResult drawn = qo::bench::run_shell(
      {.name = "shell bench", .width = kWidth, .height = kHeight, .prepare = {}, .draw = [&](ui::UiContext& context) {
         ui::draw_window(app, frame, context, platform, ui::Rect{{0, 0}, {kWidth, kHeight}});
       }});
  if (!drawn.ran) return 1;
  std::printf("resident: %.1f MB for the window with its state (at most %.0f), %.1f MB for the empty shell\n",
              drawn.resident_mb, kResidentLimitMb, empty.resident_mb);
  std::printf("frames drawn in 2 s at rest: %d (at most 0)\n", drawn.idle_frames);
  ok = ok && drawn.resident_mb <= kResidentLimitMb && drawn.idle_frames == 0;
  ui::set_window_catalogue(nullptr);
  return qo::bench::limits_exit_status(ok);
}

// The window's per-product pieces and dialogs at their largest, over 512
// published products in the newer design. Each measurement draws its pieces
// on a headless context, where a frame must cost at most 4 ms of CPU from
// NewFrame to Render (the median of 300), and then in the real window shell,
// where the process's peak resident memory (VmHWM) must stay within 120 MB;
// the empty shell's peak is printed first. The measurements run one after
// the other in one process, so a later one's peak includes the earlier ones'.
//
// Measured: 512 action rows with one product's context menu open, and the
// whole window with "Review updates" open over 512 updatable products. A
// measurement is one entry of `measurements()`.
#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/bench_frames.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "bench/null_platform.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "testing/recording_backend.h"
#include "ui/app.h"
#include "ui/shell/action_row.h"
#include "ui/state/command_bridge.h"
#include "ui/state/hand_over.h"
#include "ui/state/product_status.h"
#include "ui/state/ui_app.h"
#include "ui/state/window_catalogue.h"
#include "ui/widgets/menus.h"

namespace {

namespace core = qo::core;
namespace ui = qo::ui;

constexpr int kProducts = 512;
constexpr int kWarmUpFrames = 30;
constexpr int kTimedFrames = 300;
constexpr double kFrameLimitMs = 4.0;
constexpr double kPeakLimitMb = 120.0;
constexpr float kWidth = 1120;
constexpr float kHeight = 760;

std::vector<core::RepositoryProduct> catalogue() {
  std::vector<core::RepositoryProduct> out;
  for (int i = 0; i < kProducts; ++i) {
    core::RepositoryProduct p;
    p.id = fmt::format("app-{:03}", i);
    p.name = fmt::format("Product {}", i);
    p.app_id = "com.example." + p.id;
    p.category = {"Tools", "أدوات"};
    p.tagline = {"A product", "منتج"};
    p.source = core::QorvelChannel{"https://example.com/index.json"};
    p.repo_id = "qorvel";
    p.listed = true;
    out.push_back(std::move(p));
  }
  return out;
}

// The process's peak resident memory so far, in MB.
double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
  }
  return 0;
}

// The window's state over a recording backend, every row with a release
// for this computer.
struct BenchState {
  ui::FrameContext frame;
  ui::UiApp app;

  BenchState() : app(make(frame)) {}

  static ui::UiApp make(ui::FrameContext& frame) {
    frame.begin_frame({.time = 1});
    ui::Settings settings = ui::default_settings();
    settings.language = "en";
    return ui::create_ui_app(std::move(settings), frame, std::make_unique<qo::testing::RecordingBackend>());
  }
  void step(double time) {
    frame.begin_frame({.time = time, .viewport = {.focused = true, .minimized = false, .size_known = true},
                       .screen = {0, 0, kWidth, kHeight}});
  }
};

core::Release release_of(const ui::ProductRow& row) {
  core::Release r;
  r.tag = "2.1.0";
  r.version = core::parse_version("2.1.0");
  r.name = std::string(row.product->name) + " 2.1.0";
  const std::string file = std::string(row.id()) + "-2.1.0-linux-x86_64.AppImage";
  r.assets.push_back(core::Asset{file, 48'300'000, "https://example.com/" + file, std::nullopt});
  return r;
}

// One of the states a catalogue shows side by side: offered, up to date,
// updatable, downloading, a kept download and a running app.
void set_state(ui::ProductRow& row, int kind) {
  const auto installed = [&](std::string_view version) {
    qo::native::install::InstalledCopy copy;
    copy.location = "/home/user/Applications/app";
    copy.version = core::parse_version(version);
    row.installed = copy;
  };
  switch (kind) {
    case 1:
      installed("2.1.0");
      break;
    case 2:
      installed("2.0.0");
      break;
    case 3:
      row.progress = qo::native::Downloading{20'971'520, 52'428'800};
      break;
    case 4:
      row.kept_download = qo::native::backend::event::PartialBytes{20'971'520, 52'428'800};
      break;
    case 5:
      installed("2.0.0");
      row.open_state = ui::kOpenSwitchable;
      row.open_detail = true;
      break;
    default:
      break;
  }
}

// As the verified channels answer for every published product: its latest
// build is for this computer.
void give_release(ui::ProductRow& row) {
  row.local_state_known = true;
  row.latest = ui::LatestRelease{release_of(row)};
  row.channel_answer = ui::ChannelAnswer{};
}

void fill_rows(ui::UiApp& app) {
  int i = 0;
  for (ui::ProductRow& row : app.products) {
    give_release(row);
    set_state(row, i++ % 6);
  }
}

// 512 action rows in three columns, as the card grid lays them out, with
// the first up-to-date product's menu open from the first frame on.
struct ActionRows {
  static constexpr float kColumn = 360;
  static constexpr float kGap = 12;
  static constexpr float kRowStep = 44;

  BenchState state;
  bool opened = false;

  ActionRows() { fill_rows(state.app); }

  void draw(ui::UiContext& context) {
    ui::UiApp& app = state.app;
    for (std::size_t i = 0; i < app.products.size(); ++i) {
      const ui::ProductRow& row = app.products[i];
      const float x = kGap + static_cast<float>(i % 3) * (kColumn + kGap);
      const float y = kGap + static_cast<float>(i / 3) * kRowStep;
      ui::Ui line(context, ui::Rect{{x, y}, {x + kColumn, y + 36}}, ui::LayoutDirection::LeftToRight, row.id(),
                  ui::CrossAlign::Center);
      if (!opened && i == 1) {
        ui::open_menu_popup(ui::product_menu_id(row.id()));
        opened = true;
      }
      const core::ProductStatus status = ui::product_status(row, app.platform_os, app.platform_arch, true);
      ui::action_row(line, app, state.frame, row, status, true, kColumn);
    }
    for (const ui::WidgetRecord& r : context.widget_log().records()) {
      if (r.info.kind == ui::WidgetKind::MenuItem) menu_drawn = true;
    }
  }
  bool menu_drawn = false;
};

using qo::bench::NullPlatform;

// The whole window with every product installed at an older version and
// "Review updates" open over all of them, as "Update all" leaves it.
struct ReviewAll {
  BenchState state;
  NullPlatform platform;
  double time = 1;
  std::size_t listed = 0;

  ReviewAll() {
    for (ui::ProductRow& row : state.app.products) {
      give_release(row);
      set_state(row, 2);
    }
    std::vector<std::string> ids = ui::collect_updatable_ids(state.app);
    listed = ids.size();
    state.frame.store().put(ui::kReviewRequestKey, ui::ReviewRequest{std::move(ids), true});
  }

  void draw(ui::UiContext& context) {
    time += 1.0 / 60;
    state.step(time);
    ui::draw_window(state.app, state.frame, context, platform, ui::Rect{{0, 0}, {kWidth, kHeight}});
  }
  // The dialog stayed open over every product.
  bool complete() const {
    const ui::ReviewRequest* open = state.frame.store().find(ui::kReviewRequestKey);
    return listed == static_cast<std::size_t>(kProducts) && open != nullptr && open->product_ids.size() == listed;
  }
};

// What a measurement draws each frame, and whether its last frame drew
// everything it was to measure (an open menu, a dialog).
struct Drawing {
  std::function<void(ui::UiContext&)> draw;
  std::function<bool()> complete;
};

struct Measurement {
  const char* what;
  // A fresh drawing of the measured pieces, each call its own state.
  std::function<Drawing()> make;
};

std::vector<Measurement> measurements() {
  return {
      {"512 action rows, one product menu open",
       [] {
         auto rows = std::make_shared<ActionRows>();
         return Drawing{[rows](ui::UiContext& context) { rows->draw(context); }, [rows] { return rows->menu_drawn; }};
       }},
      {"draw_window with Review updates open over 512 updatable products",
       [] {
         auto review = std::make_shared<ReviewAll>();
         return Drawing{[review](ui::UiContext& context) { review->draw(context); },
                        [review] { return review->complete(); }};
       }},
  };
}

// The median CPU of a frame on a headless context; none when the frames did
// not draw what they were to.
std::optional<double> time_headless(const Measurement& m) {
  qo::bench::HeadlessFrames frames(std::nullopt, kWidth, kHeight);
  // As the window's OpenGL renderer does: one window's list may pass 64K
  // vertices with 16-bit indices.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  const Drawing drawing = m.make();
  for (int i = 0; i < kWarmUpFrames; ++i) frames.frame(drawing.draw);
  std::vector<double> times;
  for (int i = 0; i < kTimedFrames; ++i) times.push_back(frames.frame(drawing.draw));
  if (!drawing.complete()) return std::nullopt;
  return qo::bench::median(times);
}

}  // namespace

int main() {
  qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Warn; });
  const qo::bench::ShellResult empty = qo::bench::run_shell({.name = "dialogs bench", .prepare = {}, .draw = {}});
  if (!empty.ran) return 1;
  std::printf("peak resident (VmHWM) of the empty shell: %.1f MB\n", peak_resident_mb());

  core::CatalogueState catalogue_state;
  (void)catalogue_state.install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  ui::set_window_catalogue(&catalogue_state);
  if (catalogue_state.publish_catalogue(catalogue())) {
    std::fprintf(stderr, "the catalogue was not published\n");
    return 1;
  }

  bool ok = true;
  for (const Measurement& m : measurements()) {
    const std::optional<double> cpu = time_headless(m);
    if (!cpu) {
      std::printf("%s: the frames did not draw everything measured\n", m.what);
      return qo::bench::limits_exit_status(false);
    }
    std::printf("%s: %.3f ms CPU a frame (at most %.0f)\n", m.what, *cpu, kFrameLimitMs);
    const Drawing drawing = m.make();
    const qo::bench::ShellResult drawn = qo::bench::run_shell(
        {.name = "dialogs bench", .width = kWidth, .height = kHeight, .prepare = {}, .draw = drawing.draw});
    if (!drawn.ran || !drawing.complete()) return qo::bench::limits_exit_status(false);
    const double peak = peak_resident_mb();
    std::printf("%s in the window shell: peak resident (VmHWM) %.1f MB (at most %.0f)\n", m.what, peak, kPeakLimitMb);
    ok = ok && *cpu <= kFrameLimitMs && peak <= kPeakLimitMb;
  }
  ui::set_window_catalogue(nullptr);
  return qo::bench::limits_exit_status(ok);
}

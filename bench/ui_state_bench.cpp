// The window state's frame at its largest: 512 published products, 1,000
// events queued for one frame (progress of running jobs, installed states,
// channel answers, release answers, open apps), then the texts every row
// shows (status, version line, updatable test). A frame's CPU time must stay
// within 4 ms. A rebuild of the 512 rows after a publication must stay within
// three times the cost of an unordered_map of the same ids, timed in the same
// run. The resident memory of the real window shell with the state built
// (at most 120 MB) is printed beside the empty shell's.
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "bench/null_platform.h"
#include "testing/recording_backend.h"
#include "ui/state/backend_events.h"
#include "ui/state/command_bridge.h"
#include "ui/state/frame_logic.h"
#include "ui/state/product_status.h"
#include "ui/state/ui_app.h"
#include "ui/state/window_catalogue.h"

namespace {

namespace backend = qo::native::backend;
namespace event = qo::native::backend::event;
namespace core = qo::core;
namespace ui = qo::ui;

constexpr int kProducts = 512;
constexpr int kEvents = 1000;
constexpr int kTimedFrames = 200;
constexpr int kTimedRebuilds = 2000;
constexpr double kFrameLimitMs = 4.0;
constexpr double kRebuildRatioLimit = 3.0;
constexpr double kResidentLimitMb = 120.0;

using qo::bench::cpu_ms;
using qo::bench::median;

std::string product_id(int i) { return fmt::format("app-{:03}", i); }

std::vector<core::RepositoryProduct> catalogue() {
  std::vector<core::RepositoryProduct> out;
  for (int i = 0; i < kProducts; ++i) {
    core::RepositoryProduct p;
    p.id = product_id(i);
    p.name = fmt::format("Product {}", i);
    p.app_id = "com.example." + p.id;
    p.category = {"Tools", "أدوات"};
    p.tagline = {"A product", "منتج"};
    p.source = core::QorvelChannel{"https://example.com/index.json"};
    p.repo_id = "qorvel";
    out.push_back(std::move(p));
  }
  return out;
}

core::Release release_of(std::string_view id, std::string_view name, int minor) {
  core::Release r;
  r.tag = fmt::format("2.{}.0", minor);
  r.version = core::parse_version(r.tag);
  r.name = fmt::format("{} {}", name, r.tag);
  r.assets.push_back({fmt::format("{}-{}-linux-x86_64.AppImage", id, r.tag), 48'300'000, "https://example.com/a", {}});
  return r;
}

// One frame's worth of events, spread over the products: mostly progress of
// downloads, and the answers of a check.
std::vector<backend::BackendEvent> frame_events(const ui::UiApp& app) {
  std::vector<backend::BackendEvent> out;
  out.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const ui::ProductRow& row = app.products[static_cast<std::size_t>(i * 7 % kProducts)];
    const std::string id(row.id());
    switch (i % 10) {
      case 0: {
        qo::native::install::InstalledCopy copy;
        copy.location = "/opt/" + id;
        copy.version = core::parse_version("1.0.0");
        out.push_back(event::AppState{id, copy});
        break;
      }
      case 1:
        out.push_back(event::ReleaseState{qo::native::Offered{release_of(id, row.product->name, 1)}, id, false});
        break;
      case 2:
        out.push_back(event::ChannelAnswer{id, {{"Fits this computer", "يناسب هذا الحاسوب"}}, false});
        break;
      case 3:
        out.push_back(event::AppOpenState{id, i % 20 == 3, false, true});
        break;
      default:
        out.push_back(event::Progress{id, qo::native::Downloading{static_cast<std::uint64_t>(i) * 1000, 48'300'000}});
    }
  }
  return out;
}

using qo::bench::NullPlatform;

}  // namespace

int main() {
  // Each of the 1,000 events would log a line on its first frame.
  qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Warn; });
  // The empty shell first, before anything of the state exists.
  const qo::bench::ShellResult empty = qo::bench::run_shell({.name = "state bench", .prepare = {}, .draw = {}});
  if (!empty.ran) return 1;
  core::CatalogueState state;
  (void)state.install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  ui::set_window_catalogue(&state);
  const std::vector<core::RepositoryProduct> products = catalogue();
  if (state.publish_catalogue(products)) {
    std::fprintf(stderr, "the catalogue was not published\n");
    return 1;
  }

  ui::FrameContext context;
  context.begin_frame({.time = 1});
  auto fake = std::make_unique<qo::testing::RecordingBackend>();
  qo::testing::RecordingBackend* recording = fake.get();
  ui::Settings settings = ui::default_settings();
  settings.language = "en";
  ui::UiApp app = ui::create_ui_app(std::move(settings), context, std::move(fake));
  NullPlatform platform;
  const std::vector<backend::BackendEvent> events = frame_events(app);

  std::vector<double> frames;
  std::size_t text_bytes = 0;
  for (int f = 0; f < kTimedFrames + 1; ++f) {
    recording->passes.push_back(events);
    recording->commands.clear();
    context.begin_frame({.time = 1.0 + f / 60.0});
    const double start = cpu_ms();
    ui::update_ui_state(app, context, platform);
    for (const ui::ProductRow& row : app.products) {
      text_bytes += ui::describe_installed_version(row).size();
      text_bytes += static_cast<std::size_t>(ui::product_status(row, app.platform_os, app.platform_arch, true));
      text_bytes += ui::installed_version_label(row).value_or("").size();
    }
    text_bytes += ui::collect_updatable_ids(app).size();
    const double spent = cpu_ms() - start;
    if (f > 0) frames.push_back(spent);  // the first frame also sends the start-up commands
  }
  const double frame_ms = median(frames);

  // The rebuild after a publication against a hash map of the same ids.
  std::vector<double> rebuilds;
  std::vector<double> maps;
  std::size_t found = 0;
  for (int r = 0; r < kTimedRebuilds; ++r) {
    double start = cpu_ms();
    ui::rebuild_products(app);
    rebuilds.push_back(cpu_ms() - start);
    start = cpu_ms();
    std::unordered_map<std::string_view, std::size_t> ids;
    ids.reserve(app.products.size());
    for (std::size_t i = 0; i < app.products.size(); ++i) ids.try_emplace(app.products[i].id(), i);
    maps.push_back(cpu_ms() - start);
    found += ids.size();
  }
  const double rebuild_ms = median(rebuilds);
  const double map_ms = median(maps);
  const double ratio = rebuild_ms / map_ms;
  // The same shell again, now beside the built state and its rows' texts.
  const qo::bench::ShellResult with_state = qo::bench::run_shell({.name = "state bench", .prepare = {}, .draw = {}});
  if (!with_state.ran) return 1;
  const double state_mb = with_state.resident_mb;

  std::printf("a frame of %d products with %d queued events and the rows' texts: %.3f ms CPU (at most %.0f)\n",
              kProducts, kEvents, frame_ms, kFrameLimitMs);
  std::printf("a rebuild of the %zu rows: %.4f ms; an unordered_map of their ids: %.4f ms; ratio %.2f (at most %.0f)\n",
              app.products.size(), rebuild_ms, map_ms, ratio, kRebuildRatioLimit);
  std::printf("resident: %.1f MB for the window shell with the state built (at most %.0f), %.1f MB for the empty "
              "shell\n",
              state_mb, kResidentLimitMb, empty.resident_mb);
  std::printf("(%zu text bytes, %zu ids)\n", text_bytes, found);
  ui::set_window_catalogue(nullptr);
  const bool ok = frame_ms <= kFrameLimitMs && ratio <= kRebuildRatioLimit && state_mb <= kResidentLimitMb &&
                  app.products.size() == static_cast<std::size_t>(kProducts);
  return qo::bench::limits_exit_status(ok);
}

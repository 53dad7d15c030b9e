// The catalogue screen at its largest: 512 products of a brand profile of
// our own, each with an SVG icon of its own and a release for this
// computer, some installed, some updatable. The whole window (`draw_window`)
// is timed on a headless context with the window's images: the newer
// design's tiles in English and in Arabic, its list rows, and the classic
// table sorted by latest version. Each must cost at most 4 ms of CPU from
// NewFrame to Render, the median of 300 frames, and the frame right after
// the sort changes too (the median of 50 changes).
//
// Peak resident memory (VmHWM) must stay within 120 MB after the window
// shell has scrolled its tiles from top to bottom, every tile drawn and its
// icon decoded; the empty shell's peak is printed first, for comparison.
// The memory run comes before the timings, so its peak is not theirs.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "base/log.h"
#include "bench/bench_frames.h"
#include "bench/bench_shell.h"
#include "bench/bench_support.h"
#include "bench/null_platform.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "testing/recording_backend.h"
#include "ui/app.h"
#include "ui/i18n/languages.h"
#include "ui/images/cache.h"
#include "ui/images/textures.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"
#include "ui/state/window_catalogue.h"
#include "ui/views/app_tile.h"

namespace {

namespace core = qo::core;
namespace ui = qo::ui;
using namespace std::chrono_literals;

constexpr int kProducts = 512;
constexpr int kWarmUpFrames = 30;
constexpr int kTimedFrames = 300;
constexpr int kSortChanges = 50;
constexpr double kFrameLimitMs = 4.0;
constexpr double kPeakLimitMb = 120.0;
constexpr float kWidth = 1120;
constexpr float kHeight = 760;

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

// A small icon of its own for product `i`: its colour, a disc and a stroke
// placed by the index, so no two share bytes.
std::string icon_svg(int i) {
  const int r = 40 + (i * 37) % 180;
  const int g = 40 + (i * 91) % 180;
  const int b = 40 + (i * 53) % 180;
  const int cx = 18 + i % 29;
  const int cy = 18 + (i / 29) % 29;
  const int radius = 6 + i % 9;
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" height=\"64\">\n"
      "<rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"14\" fill=\"#{:02X}{:02X}{:02X}\"/>\n"
      "<circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"#FFFFFF\" fill-opacity=\"0.85\"/>\n"
      "<path fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"5\" stroke-linecap=\"round\" d=\"M14 {}L{} 50\"/>\n"
      "</svg>\n",
      r, g, b, cx, cy, radius, 14 + i % 23, 20 + (i * 7) % 31);
}

// The profiles the window reads: one publishable like the built-in one,
// with a note, an application id and an icon per product, and a copy of it
// that is not publishable (the classic design). Built once and never freed,
// as profiles must outlive every reader.
struct Catalogue {
  std::deque<std::string> texts;  // a deque keeps the views into it valid
  std::vector<core::ProfileProduct> products;
  std::vector<core::ProductNote> notes;
  std::vector<core::AppIdEntry> app_ids;
  std::vector<core::ProfileIcon> icons;
  std::vector<std::string_view> icon_uris;  // the products' own, in order
  core::BrandProfile newer = core::BUILTIN_BRAND_PROFILE;
  core::BrandProfile classic = core::BUILTIN_BRAND_PROFILE;

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }

  Catalogue() {
    static const char* const kWords[] = {"Studio", "Canvas", "Frame", "Notes", "Planner", "Mail", "Sheets", "Forge",
                                         "Terminal", "Probe", "Vault", "Shield", "Keys", "Sync", "Drive", "Atlas"};
    static const char* const kCategories[] = {"Creative Studio", "Productivity", "Engineering", "Security", "Platform"};
    // The launcher's own entries stay as the built-in profile has them.
    app_ids.push_back(core::BUILTIN_BRAND_PROFILE.app_ids.front());
    icons.push_back(core::BUILTIN_BRAND_PROFILE.icons.front());
    for (int i = 0; i < kProducts; ++i) {
      const std::string_view id = keep(fmt::format("qoapp{:03}", i));
      const std::string_view name = keep(fmt::format("Qorvel {} {}", kWords[i % 16], i / 16 + 1));
      const std::string_view category = kCategories[i % 5];
      core::ProfileProduct p{};
      p.id = id;
      p.name = name;
      p.category = category;
      p.repo_slug = keep(fmt::format("qorvel/{}", id));
      p.accent_color = core::DEFAULT_ACCENT_COLOR;
      p.dark_color = core::DEFAULT_DARK_COLOR;
      p.light_color = core::DEFAULT_LIGHT_COLOR;
      p.is_new = i % 3 == 0;
      products.push_back(p);
      notes.push_back({id, category,
                       keep(fmt::format("{} is a planned product of Qorvel Desktop. Installers appear here when they "
                                        "are published to the verified download channel.",
                                        name)),
                       {}, {}, "Published builds only"});
      app_ids.push_back({id, keep(fmt::format("com.qorvel.{}", id))});
      const std::string_view uri = keep(fmt::format("bytes://qorvel/{}.svg", id));
      icon_uris.push_back(uri);
      icons.push_back({id, uri, keep(icon_svg(i)), 1.0f});
    }
    newer.products = products;
    newer.notes = notes;
    newer.app_ids = app_ids;
    newer.icons = icons;
    newer.publishable = true;
    classic = newer;
    classic.publishable = false;
  }
};

const Catalogue& catalogue() {
  static const Catalogue* const kept = new Catalogue();
  return *kept;
}

// Latest versions spread over the products, so a sort by them has work.
std::string latest_version(std::size_t i) { return fmt::format("{}.{}.{}", 2 + i % 3, (i * 7) % 10, (i * 13) % 17); }

core::Release release_of(const ui::ProductRow& row, std::size_t i) {
  core::Release r;
  r.tag = latest_version(i);
  r.version = core::parse_version(r.tag);
  r.name = std::string(row.product->name) + " " + r.tag;
  r.published_at = 1'700'000'000 + static_cast<std::int64_t>((i * 7919) % 4000) * 3600;
  const std::string file = fmt::format("{}-{}-linux-x86_64.AppImage", row.id(), r.tag);
  r.assets.push_back(core::Asset{file, 48'300'000, "https://example.com/" + file, std::nullopt});
  return r;
}

// One of the states a catalogue shows side by side: offered, up to date,
// updatable, downloading, a kept download and a running updatable app.
void set_state(ui::ProductRow& row, std::size_t i) {
  const auto installed = [&](const std::string& version) {
    qo::native::install::InstalledCopy copy;
    copy.location = fmt::format("/home/user/Applications/{}.AppImage", row.id());
    copy.version = core::parse_version(version);
    row.installed = copy;
  };
  switch (i % 6) {
    case 1:
      installed(latest_version(i));
      break;
    case 2:
      installed("1.0.0");
      break;
    case 3:
      row.progress = qo::native::Downloading{20'971'520, 52'428'800};
      break;
    case 4:
      row.kept_download = qo::native::backend::event::PartialBytes{20'971'520, 52'428'800};
      break;
    case 5:
      installed("1.0.0");
      row.open_state = ui::kOpenSwitchable;
      row.open_detail = true;
      break;
    default:
      break;
  }
}

// As the verified channels answer for every product: its latest build is
// for this computer.
void fill_rows(ui::UiApp& app) {
  std::size_t i = 0;
  for (ui::ProductRow& row : app.products) {
    row.local_state_known = true;
    row.latest = ui::LatestRelease{release_of(row, i)};
    row.channel_answer = ui::ChannelAnswer{};
    set_state(row, i);
    ++i;
  }
  ++app.rows_version;
}

using qo::bench::NullPlatform;

// The window's state over a recording backend, in the window catalogue in
// force when it is made.
struct WindowState {
  ui::FrameContext frame;
  ui::UiApp app;
  NullPlatform platform;
  double time = 1;

  WindowState(std::string_view language, ui::ViewMode view, ui::SortKey sort)
      : app(make(frame, language, view, sort)) {
    fill_rows(app);
  }
  static ui::UiApp make(ui::FrameContext& frame, std::string_view language, ui::ViewMode view, ui::SortKey sort) {
    frame.begin_frame({.time = 1});
    ui::Settings settings = ui::default_settings();
    settings.language = std::string(language);
    settings.view = view;
    settings.sort = sort;
    return ui::create_ui_app(std::move(settings), frame, std::make_unique<qo::testing::RecordingBackend>());
  }
  void draw(ui::UiContext& context) {
    time += 1.0 / 60;
    frame.begin_frame({.time = time, .viewport = {.focused = true, .minimized = false, .size_known = true},
                       .screen = {0, 0, kWidth, kHeight}});
    ui::draw_window(app, frame, context, platform, ui::Rect{{0, 0}, {kWidth, kHeight}});
  }
  const ui::CatalogueList* list() const { return frame.store().find(ui::kCatalogueListKey); }
};

// The catalogue's scroll area in this frame: the tallest child window of a
// scroll area ("…/area_…") begun in it, as 512 tiles are.
ImGuiWindow* catalogue_area() {
  ImGuiWindow* best = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) == 0 || !w->Active) continue;
    if (std::string_view(w->Name).find("/area_") == std::string_view::npos) continue;
    if (best == nullptr || w->ContentSize.y > best->ContentSize.y) best = w;
  }
  return best;
}

// The real shell scrolling the English tiles from top to bottom, nine
// tenths of a page a step, each step taken once the icons the last one
// asked for are decoded; the window's images use the shell's OpenGL.
class TileScroll {
 public:
  static constexpr int kMaxSteps = 2000;

  TileScroll() : state_("en", ui::ViewMode::Grid, ui::SortKey::Suite), ready_(catalogue().icon_uris.size(), false) {}

  void attach(qo::launcher::DrawingContext& drawing) {
    std::lock_guard lock(mutex_);
    drawing_ = &drawing;
  }
  // After the shell: no repaint goes to its context, and a cache the shell
  // did not let us free is left alone (freeing needs its OpenGL context).
  void detach() {
    {
      std::lock_guard lock(mutex_);
      drawing_ = nullptr;
    }
    if (images_) (void)images_.release();
  }

  void draw(ui::UiContext& context) {
    // An offscreen surface's swap draws nothing, so the software renderer
    // would queue frame upon frame, and their memory, where a window's swap
    // draws each one; the frame before is drawn here instead.
    glFlush();
    if (finished_) {
      // The frame before is drawn already, so its textures may go.
      images_.reset();
      state_.draw(context);
      // Rows that download keep the window drawing; nothing more to see.
      context.requests().send(ui::ViewportRequest::Close);
      return;
    }
    if (!images_) images_ = std::make_unique<ui::ImageCache>(ui::make_gl_image_uploader(), [this] { wake(); });
    images_->upload();
    context.set_images(images_.get());
    state_.draw(context);
    record_ready();
    if (ImGuiWindow* area = catalogue_area()) {
      advance(area);
    } else if (++frames_without_area_ > 100) {
      finished_ = true;
    }
    highest_resident_mb_ = std::max(highest_resident_mb_, qo::bench::resident_mb());
    context.requests().request_repaint();
  }

  std::size_t icons_ready() const { return static_cast<std::size_t>(std::count(ready_.begin(), ready_.end(), true)); }
  std::size_t tiles_measured() const {
    const ui::TileHeights* heights = state_.frame.store().find(ui::kTileHeightsKey);
    return heights != nullptr ? heights->size() : 0;
  }
  int steps() const { return steps_; }
  bool reached_bottom() const { return reached_bottom_; }
  bool decodes_kept_up() const { return !decode_timed_out_; }
  double highest_resident_mb() const { return highest_resident_mb_; }

 private:
  void wake() {
    std::lock_guard lock(mutex_);
    if (drawing_ != nullptr) drawing_->request_repaint();
  }

  // Which products' icons are decoded and uploaded, at the size a tile
  // asked for in this frame or before.
  void record_ready() {
    const auto& uris = catalogue().icon_uris;
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (!ready_[i] && images_->find(uris[i]).state == ui::ImageState::Ready) ready_[i] = true;
    }
  }

  // A step's scroll lands in the next frame, which asks for the icons it
  // shows; the frame after uploads them. The bottom is held two frames so
  // its icons are uploaded too.
  void advance(ImGuiWindow* area) {
    ++since_step_;
    if (!images_->wait_until_idle(10s)) decode_timed_out_ = true;
    if (steps_ > 0 && area->Scroll.y >= area->ScrollMax.y - 0.5F) {
      if (since_step_ >= 2) {
        reached_bottom_ = true;
        finished_ = true;
      }
      return;
    }
    if (steps_ >= kMaxSteps) {
      finished_ = true;
      return;
    }
    ImGui::SetScrollY(area, area->Scroll.y + area->InnerRect.GetHeight() * 0.9F);
    since_step_ = 0;
    ++steps_;
  }

  WindowState state_;
  std::unique_ptr<ui::ImageCache> images_;
  std::mutex mutex_;
  qo::launcher::DrawingContext* drawing_ = nullptr;
  std::vector<bool> ready_;
  int since_step_ = 0;
  int steps_ = 0;
  int frames_without_area_ = 0;
  bool finished_ = false;
  bool reached_bottom_ = false;
  bool decode_timed_out_ = false;
  double highest_resident_mb_ = 0;
};

// Textures that are only numbers, for the headless frames; the live ones
// are counted so a frame's draw data tells which icons it drew.
class NumberedTextures final : public ui::ImageUploader {
 public:
  explicit NumberedTextures(std::set<ImTextureID>& live) : live_(live) {}
  ImTextureID create_texture(int, int, const std::uint8_t*) override {
    const auto id = reinterpret_cast<ImTextureID>(next_++);
    live_.insert(id);
    return id;
  }
  void destroy_texture(ImTextureID texture) override { live_.erase(texture); }

 private:
  std::set<ImTextureID>& live_;
  std::intptr_t next_ = 0x10000;  // clear of the atlas and glyph pages
};

// The picture textures the last rendered frame drew with.
std::size_t pictures_drawn(const std::set<ImTextureID>& live) {
  std::set<ImTextureID> seen;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return 0;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
      if (live.contains(cmd.TextureId)) seen.insert(cmd.TextureId);
    }
  }
  return seen.size();
}

struct View {
  const char* what;
  core::CatalogueState* catalogue;
  std::string_view language;
  ui::ViewMode view;
  ui::SortKey sort;
};

struct ViewTimes {
  double steady_ms = 0;
  double sort_change_ms = 0;
  std::size_t shown = 0;           // products in the list
  std::size_t icons_in_frame = 0;  // distinct icons the last frame drew
  std::uint64_t rebuilds = 0;      // list builds over the sort changes
  std::vector<core::ProductStatus> statuses;
  std::string language;  // the interface's language at the end
};

ViewTimes time_view(const View& v) {
  ui::set_window_catalogue(v.catalogue);
  WindowState state(v.language, v.view, v.sort);
  qo::bench::HeadlessFrames frames(std::nullopt, kWidth, kHeight);
  // As the window's OpenGL renderer does: one window's list may pass 64K
  // vertices with 16-bit indices.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  std::set<ImTextureID> live;
  ui::ImageCache images(std::make_unique<NumberedTextures>(live), [] {});
  const auto draw = [&](ui::UiContext& context) {
    context.set_images(&images);
    state.draw(context);
  };
  // Uploads stay between frames, outside the timing, as in the window.
  std::size_t icons_in_frame = 0;
  const auto frame = [&] {
    const double took = frames.frame(draw);
    icons_in_frame = pictures_drawn(live);
    images.upload();
    return took;
  };

  for (int i = 0; i < kWarmUpFrames; ++i) frame();
  if (!images.wait_until_idle(30s)) std::fprintf(stderr, "%s: the icons did not finish decoding\n", v.what);
  for (int i = 0; i < kWarmUpFrames; ++i) frame();

  ViewTimes out;
  std::vector<double> steady;
  for (int i = 0; i < kTimedFrames; ++i) steady.push_back(frame());
  out.icons_in_frame = icons_in_frame;
  out.steady_ms = qo::bench::median(steady);

  const std::uint64_t builds_before = state.list() != nullptr ? state.list()->builds : 0;
  std::vector<double> changed;
  for (int i = 0; i < kSortChanges; ++i) {
    state.app.settings.sort_descending = !state.app.settings.sort_descending;
    changed.push_back(frame());
    for (int k = 0; k < 3; ++k) frame();
  }
  out.sort_change_ms = qo::bench::median(changed);
  out.language = std::string(ui::current_language().code);
  if (const ui::CatalogueList* list = state.list()) {
    out.rebuilds = list->builds - builds_before;
    out.shown = list->rows.size();
    out.statuses = list->statuses;
  }
  return out;
}

// How many rows hold each status the list derived.
std::string status_summary(const std::vector<core::ProductStatus>& statuses, std::size_t& updatable,
                           std::size_t& installed) {
  std::size_t counts[7] = {};
  for (const core::ProductStatus s : statuses) {
    const auto k = static_cast<std::size_t>(s);
    if (k < 7) ++counts[k];
  }
  updatable = counts[static_cast<int>(core::ProductStatus::UpdateAvailable)];
  installed = counts[static_cast<int>(core::ProductStatus::UpToDate)] + updatable +
              counts[static_cast<int>(core::ProductStatus::Installed)];
  return fmt::format("{} checking, {} to install, {} up to date, {} updatable, {} installed (no comparison), "
                     "{} not for this computer, {} coming soon",
                     counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6]);
}

}  // namespace

int main() {
  qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Warn; });
  const qo::bench::ShellResult empty = qo::bench::run_shell({.name = "catalogue bench", .prepare = {}, .draw = {}});
  if (!empty.ran) return 1;
  std::printf("peak resident (VmHWM) of the empty shell: %.1f MB\n", peak_resident_mb());

  const Catalogue& data = catalogue();
  core::CatalogueState newer;
  if (!newer.install_brand_profile(data.newer)) {
    std::fprintf(stderr, "the profile was not installed\n");
    return 1;
  }

  bool ok = true;
  {
    ui::set_window_catalogue(&newer);
    TileScroll scroll;
    const qo::bench::ShellResult ran = qo::bench::run_shell(
        {.name = "catalogue bench",
         .width = kWidth,
         .height = kHeight,
         .prepare = [&](qo::launcher::DrawingContext& drawing) { scroll.attach(drawing); },
         .draw = [&](ui::UiContext& context) { scroll.draw(context); }});
    scroll.detach();
    if (!ran.ran) return qo::bench::limits_exit_status(false);
    // VmHWM lags when freed memory leaves without an unmap, so the highest
    // resident size seen at a frame's end counts too.
    const double hwm = peak_resident_mb();
    const double peak = std::max(hwm, scroll.highest_resident_mb());
    const bool complete = scroll.reached_bottom() && scroll.decodes_kept_up() &&
                          scroll.icons_ready() == static_cast<std::size_t>(kProducts) &&
                          scroll.tiles_measured() == static_cast<std::size_t>(kProducts);
    std::printf("tiles scrolled %s in %d steps: %zu of %d icons decoded, %zu of %d tiles drawn%s\n",
                scroll.reached_bottom() ? "to the bottom" : "short of the bottom", scroll.steps(),
                scroll.icons_ready(), kProducts, scroll.tiles_measured(), kProducts,
                scroll.decodes_kept_up() ? "" : ", a decode wait timed out");
    std::printf("peak resident (VmHWM) after scrolling through %d tiles in the window shell: %.1f MB (at most %.0f); "
                "highest resident at a frame's end %.1f MB\n",
                kProducts, hwm, kPeakLimitMb, scroll.highest_resident_mb());
    ok = ok && complete && peak <= kPeakLimitMb;
  }

  // Installed only now: the window holds one design's catalogue at a time.
  core::CatalogueState classic;
  if (!classic.install_brand_profile(data.classic)) {
    std::fprintf(stderr, "the classic profile was not installed\n");
    return 1;
  }
  const View views[] = {
      {"tiles, en", &newer, "en", ui::ViewMode::Grid, ui::SortKey::Suite},
      {"tiles, ar", &newer, "ar", ui::ViewMode::Grid, ui::SortKey::Suite},
      {"list rows, en", &newer, "en", ui::ViewMode::Table, ui::SortKey::Suite},
      {"classic table by latest, en", &classic, "en", ui::ViewMode::Table, ui::SortKey::Latest},
  };
  bool statuses_printed = false;
  for (const View& v : views) {
    const ViewTimes t = time_view(v);
    if (!statuses_printed) {
      std::size_t updatable = 0;
      std::size_t installed = 0;
      std::printf("statuses of the %d products: %s\n", kProducts, status_summary(t.statuses, updatable, installed).c_str());
      ok = ok && updatable > 0 && installed > updatable;
      statuses_printed = true;
    }
    // The frames must have drawn the whole list with its icons, and each
    // sort change must have made the list again.
    const bool drew = t.language == v.language && t.shown == static_cast<std::size_t>(kProducts) && t.icons_in_frame > 0 &&
                      t.rebuilds >= static_cast<std::uint64_t>(kSortChanges);
    std::printf("draw_window, %s: %.3f ms CPU a frame, %.3f ms the frame after a sort change (at most %.0f each); "
                "%zu products listed, %zu icons in the last frame, %llu list builds over %d sort changes\n",
                v.what, t.steady_ms, t.sort_change_ms, kFrameLimitMs, t.shown, t.icons_in_frame,
                static_cast<unsigned long long>(t.rebuilds), kSortChanges);
    ok = ok && drew && t.steady_ms <= kFrameLimitMs && t.sort_change_ms <= kFrameLimitMs;
  }
  ui::set_window_catalogue(nullptr);
  return qo::bench::limits_exit_status(ok);
}

// The real window's pictures on a private X display, over the real backend
// and a signed loopback channel: the icons of the catalogue's tiles (the
// repository's copies of the built-in ones, rendered by the SVG renderer),
// and in the classic design its cards' built-in icons and the top bar's
// logo, are drawn, in a light and a dark theme. The pixels
// are read back from the X server where each picture's draw command stands
// and compared with the icon decoded at that size, so a frame that lays a
// picture out but never shows it fails.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/window_ui.h"
#include "apps/kestrum-launcher/launcher_window.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/window_test_support.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/background_work.h"
#include "native/backend/update_check.h"
#include "testing/channel_documents.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"
#include "testing/x_capture.h"
#include "testing/x_display.h"
#include "ui/images/decode.h"
#include "ui/state/settings.h"

namespace qo::launcher {
namespace {

namespace backend = native::backend;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_test::geometry;
using window_test::Geometry;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr int kTopBarHeight = 48;
// A picture is an icon when its mean difference a channel from the icon
// decoded at its size is below this, and the next nearest icon's is this
// much further.
constexpr double kMostDifference = 16;
constexpr double kLeastLead = 8;

// A picture as the frame drew it: the box its draw command covers in the
// window, in pixels.
struct DrawnPicture {
  ImVec2 min;
  ImVec2 max;
  bool operator==(const DrawnPicture& other) const {
    return min.x == other.min.x && min.y == other.min.y && max.x == other.max.x && max.y == other.max.y;
  }
};

struct Seen {
  std::mutex mutex;
  std::vector<DrawnPicture> pictures;
  std::vector<DrawnPicture> previous;  // of the frame before
};

// Whether `texture` holds colour pixels: the pictures' textures do, the
// glyph pages hold coverage only. Needs the window's GL context.
bool is_colour_texture(ImTextureID texture) {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture)));
  GLint format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return format == GL_RGBA8 || format == GL_RGBA;
}

// The box of every draw command that samples a picture's texture, over all
// windows; the toolkit's own font atlas is no picture.
std::vector<DrawnPicture> drawn_pictures() {
  std::vector<DrawnPicture> out;
  const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (!window->Active) continue;
    const ImDrawList& list = *window->DrawList;
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.ElemCount == 0 || command.UserCallback != nullptr || command.TextureId == atlas ||
          !is_colour_texture(command.TextureId)) {
        continue;
      }
      DrawnPicture box{ImVec2(1e9F, 1e9F), ImVec2(-1e9F, -1e9F)};
      for (unsigned i = 0; i < command.ElemCount; ++i) {
        const auto index = list.IdxBuffer[static_cast<int>(command.IdxOffset + i)];
        const ImVec2 at = list.VtxBuffer[static_cast<int>(command.VtxOffset + index)].pos;
        box.min = ImVec2(std::min(box.min.x, at.x), std::min(box.min.y, at.y));
        box.max = ImVec2(std::max(box.max.x, at.x), std::max(box.max.y, at.y));
      }
      out.push_back(box);
    }
  }
  return out;
}

// The launcher's interface, telling the test where the frame drew pictures.
class ObservedUi final : public window_test::ClosableUi {
 public:
  ObservedUi(ui::Settings settings, std::unique_ptr<backend::BackendHandle> backend, Seen& seen)
      : ClosableUi(std::move(settings), std::move(backend)), seen_(seen) {}

  void draw_window(DrawingContext& context, const DrawArea& area, ui::PlatformServices& platform,
                   const ui::Style& style) override {
    WindowUi::draw_window(context, area, platform, style);
    std::vector<DrawnPicture> drawn = drawn_pictures();
    std::lock_guard lock(seen_.mutex);
    seen_.previous = std::move(seen_.pictures);
    seen_.pictures = std::move(drawn);
  }
 private:
  Seen& seen_;
};

// How far the screen's pixels inside `box` are from `expected` laid over
// them: the mean difference a channel over the pixels the picture covers
// wholly, away from its rounded corners, and how many there were.
struct Comparison {
  double mean_difference = 0;
  int pixels = 0;
};

Comparison compare(const qo::testing::Screen& screen, const ui::DecodedImage& expected, int left, int top,
                   int corner) {
  Comparison out;
  double total = 0;
  for (int y = 0; y < expected.height; ++y) {
    if (top + y < 0 || top + y >= screen.height) continue;
    for (int x = 0; x < expected.width; ++x) {
      if (left + x < 0 || left + x >= screen.width) continue;
      const bool in_corner = (x < corner || x >= expected.width - corner) && (y < corner || y >= expected.height - corner);
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(expected.width) +
                              static_cast<std::size_t>(x)) * 4;
      if (in_corner || expected.rgba[at + 3] != 255) continue;
      const std::uint32_t shown = screen.pixel(left + x, top + y);
      for (int c = 0; c < 3; ++c) {
        const int want = expected.rgba[at + static_cast<std::size_t>(c)];
        const int got = static_cast<int>((shown >> (24 - 8 * c)) & 0xFF);
        total += std::abs(want - got);
      }
      ++out.pixels;
    }
  }
  out.mean_difference = out.pixels > 0 ? total / (3.0 * out.pixels) : 255;
  return out;
}

struct Look {
  bool classic = false;
  ui::ThemeChoice theme = ui::ThemeChoice::Light;
};

// The built-in profile in the classic design, whose top bar holds the logo.
const core::BrandProfile& classic_profile() {
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    p.publishable = false;
    return p;
  }();
  return profile;
}

class WindowPicturesThreads : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    env_.set("SDL_VIDEODRIVER", "x11").set("LIBGL_ALWAYS_SOFTWARE", "1").set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
    window_test::prepare_windows();
    (void)core::install_brand_profile(GetParam().classic ? classic_profile() : core::BUILTIN_BRAND_PROFILE);
    ASSERT_EQ(core::active_brand_profile().publishable, !GetParam().classic)
        << "an earlier case of this process installed another brand profile; each case runs in its own process";
    native::test::serve_builtin_repository(site_, *signer_, kNow, native::test::RepositoryIcons::Builtin);
    backend::set_update_check_fetcher(
        [](const native::HttpAgents& agents) { return native::test::loopback_only(agents); });
    std::mt19937 random(std::random_device{}());
    title_ = "window pictures " + std::to_string(random() % 1000000);

    auto real = std::make_unique<backend::NativeBackend>();
    real->data_dir = home_.data_home() / "qolauncher";
    real->cache_dir = home_.cache_home() / "qolauncher";
    real->http_agents = agents_;
    real->shared = std::make_shared<backend::BackendShared>([cell = wake_.cell] { wake_window(*cell); },
                                                            native::install::Manifest{}, native::ApiBackoff{});
    native_ = real.get();
    ui::Settings settings = ui::default_settings();
    settings.language = "en";
    settings.theme = GetParam().theme;
    settings.notify = false;
    settings.close_to_tray = false;
    auto owned = std::make_unique<ObservedUi>(std::move(settings), std::move(real), seen_);
    ui_ = owned.get();
    state_.ui_app = std::move(owned);
    state_.tray_cell = wake_.cell;
    state_.tray_attempted = true;  // no tray: a close ends the window
  }

  void TearDown() override {
    // The backend's detached jobs read the environment and the home folder.
    if (native_ != nullptr) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (backend::test::background_work_running(*native_->shared) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
    }
    state_.ui_app.reset();
    backend::set_update_check_fetcher({});
  }

  WindowOptions options() const {
    WindowOptions out;
    out.application_name = title_;
    out.title = title_;
    out.application_id = window_test::kTestWindowClass;
    out.decorations = false;
    out.inner_width = 1200;
    out.inner_height = 960;
    out.svg_renderer = QO_SVG_RENDERER;
    return out;
  }

  AppCreator creator() {
    return [this](CreationContext& creation) { return create_window_app(creation, state_, wake_.cell, false); };
  }

  // The pictures of the last frame once the frame before drew the same.
  std::vector<DrawnPicture> steady_pictures() {
    std::lock_guard lock(seen_.mutex);
    return seen_.pictures == seen_.previous ? seen_.pictures : std::vector<DrawnPicture>{};
  }

  // Room for the featured tile and a row of tiles below it.
  qo::testing::XDisplay display_{1280, 1024};
  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  native::HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  std::string title_;
  Seen seen_;
  WakeChannel wake_ = new_ui_context_cell();
  LauncherState state_;
  ObservedUi* ui_ = nullptr;
  backend::NativeBackend* native_ = nullptr;
};

TEST_P(WindowPicturesThreads, TheCataloguesIconsAndTheClassicTopBarsLogoAreOnTheScreen) {
  std::vector<DrawnPicture> pictures;
  std::optional<qo::testing::Screen> screen;
  std::optional<Geometry> at;
  std::thread helper([&] {
    // The icons decode off the main thread; each finished one wakes the
    // window, so no input is needed for them to appear. The wake-ups here
    // only ask for frames until two in a row agree: a window at rest may
    // have stopped drawing one frame after its last change.
    (void)testing::eventually(
        [&] {
          wake_window(*wake_.cell);
          pictures = steady_pictures();
          return pictures.size() >= (GetParam().classic ? 4U : 3U);
        },
        30s);
    if ((at = geometry(title_))) {
      // Once two looks a little apart agree, what the server shows is the
      // window at rest, any fade or hover look played out.
      const qo::testing::XScreen x;
      std::optional<qo::testing::Screen> last;
      (void)testing::eventually(
          [&] {
            const std::optional<qo::testing::Screen> now = x.capture({at->x, at->y, at->width, at->height});
            const bool same = now.has_value() && last == now;
            last = now;
            if (same) screen = now;
            std::this_thread::sleep_for(300ms);
            return same;
          },
          20s);
    }
    ui_->closing = true;
    wake_window(*wake_.cell);
  });
  const auto ran = run_window(options(), creator());
  helper.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(at.has_value()) << "the window is viewable";
  ASSERT_TRUE(screen.has_value()) << "the window's pixels are read back";
  if (const char* keep = std::getenv("QO_KEEP_WINDOW_PICTURE")) (void)qo::testing::write_png(keep, *screen);
  ASSERT_GE(pictures.size(), 3U) << "three icons of the catalogue are drawn";

  // Each picture on the screen is told by its pixels: the icon of the
  // built-in profile that, decoded at the picture's size, matches them.
  const core::BrandProfile& profile = core::active_brand_profile();
  std::map<std::string, int> found;  // by product id, how many times
  bool logo = false;
  for (const DrawnPicture& picture : pictures) {
    const int left = static_cast<int>(std::lround(picture.min.x));
    const int top = static_cast<int>(std::lround(picture.min.y));
    const int width = static_cast<int>(std::lround(picture.max.x)) - left;
    const int height = static_cast<int>(std::lround(picture.max.y)) - top;
    const std::string where = fmt::format("the picture at {},{} {}x{}", left, top, width, height);
    ASSERT_GT(width, 8) << where;
    ASSERT_LE(left + width, screen->width) << where;
    ASSERT_LE(top + height, screen->height) << where;
    std::optional<std::string> best;
    double best_difference = 255;
    std::map<std::string, double> nearest;
    for (const core::ProfileIcon& icon : profile.icons) {
      const auto expected = ui::decode_image(icon.bytes, ui::kIconLimits, width, height);
      ASSERT_TRUE(expected.has_value()) << icon.id;
      // The rounded corners show what lies under them; the rest is the icon,
      // placed on whole pixels within one of where its box rounds to.
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const Comparison match = compare(*screen, *expected, left + (width - expected->width) / 2 + dx,
                                           top + (height - expected->height) / 2 + dy, std::max(2, width / 4));
          if (match.pixels > expected->width * expected->height / 4 && match.mean_difference < best_difference) {
            best_difference = match.mean_difference;
            best = std::string(icon.id);
          }
          if (match.pixels > expected->width * expected->height / 4) {
            auto [it, fresh] = nearest.emplace(std::string(icon.id), match.mean_difference);
            if (!fresh) it->second = std::min(it->second, match.mean_difference);
          }
        }
      }
    }
    ASSERT_TRUE(best.has_value()) << where;
    double second = 255;
    for (const auto& [id, d] : nearest) if (id != *best) second = std::min(second, d);
    // The texture's filtering softens thin strokes by a few levels; another
    // icon, or none, is far further off.
    const bool matches = best_difference < kMostDifference && second - best_difference > kLeastLead;
    EXPECT_TRUE(matches) << where << " is no icon of the profile; nearest " << *best << " at " << best_difference
                         << ", the next at " << second;
    if (!matches) continue;
    // The classic top bar holds the launcher's logo.
    if (top < kTopBarHeight && *best == "qolauncher") {
      logo = true;
    } else {
      ++found[*best];
    }
  }
  EXPECT_EQ(logo, GetParam().classic) << "the classic top bar's logo, and no logo in the page design's bar";
  EXPECT_GE(found.size(), 3U) << "three products' icons";
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowPicturesThreads,
                         ::testing::Values(Look{false, ui::ThemeChoice::Light}, Look{false, ui::ThemeChoice::Dark},
                                           Look{true, ui::ThemeChoice::Light}, Look{true, ui::ThemeChoice::Dark}),
                         [](const auto& info) {
                           return std::string(info.param.classic ? "Classic" : "Page") +
                                  (info.param.theme == ui::ThemeChoice::Light ? "Light" : "Dark");
                         });

}  // namespace
}  // namespace qo::launcher

// SVG from outside rendered in a child process: a document that crashes
// librsvg, one that holds it for minutes and one that takes gigabytes each
// end as a failed picture while this process lives and a PNG queued after
// them decodes at once; built-in SVG stays in this process; the parent takes
// only answers that fit the box; a cache that goes kills and reaps its child.
#include "ui/images/svg_child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ui/images/cache.h"
#include "ui/images/svg.h"
#include "ui/images/tests/image_fixtures.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;
using testing::RecordingUploader;

constexpr auto kDecodeTimeout = 20s;

// librsvg 2.54 panics on a convolution kernel of this order, and the panic
// aborts the process that called it.
std::string convolve_svg() {
  std::string kernel;
  for (int i = 0; i < 21 * 21; ++i) kernel += i == 0 ? "1" : " 1";
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><filter id="f">)svg"
         R"svg(<feConvolveMatrix order="21" kernelMatrix=")svg" +
         kernel + R"svg("/></filter><rect width="64" height="64" fill="#3a7" filter="url(#f)"/></svg>)svg";
}

// Minutes of noise at any size.
constexpr std::string_view kTurbulenceSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><filter id="t">)svg"
    R"svg(<feTurbulence baseFrequency="0.05" numOctaves="100000"/></filter>)svg"
    R"svg(<rect width="64" height="64" filter="url(#t)"/></svg>)svg";

// Just under the byte cap of plain rectangles: no reference to count, but
// librsvg takes about 800 MiB and ten seconds for it.
std::string many_rects_svg() {
  const std::string head = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)svg";
  const std::string rect = "<rect x=\"1\" y=\"1\" width=\"9\" height=\"9\"/>\n";
  std::string svg = head;
  svg.reserve(kMaxImageBytes);
  while (svg.size() + rect.size() + 6 <= kMaxImageBytes) svg += rect;
  return svg + "</svg>";
}

constexpr std::string_view kSquareSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#3a7"/></svg>)";

std::string png_of(int width, int height) {
  return testing::make_png(width, height, [](int, int) { return 0x336699FFu; });
}

// Uploads until the image is Ready or `within` has passed.
bool ready_within(ImageCache& cache, std::string_view uri, int size, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    cache.upload();
    if (cache.find(uri, size, size).state == ImageState::Ready) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

TEST(SvgFromOutsideThreads, AHostileDocumentFailsAloneAndAPngAfterItIsReadyWithinASecond) {
  struct Case {
    const char* name;
    std::string svg;
  };
  const Case cases[] = {{"a convolution that aborts librsvg", convolve_svg()},
                        {"turbulence of 100000 octaves", std::string(kTurbulenceSvg)},
                        {"16 MiB of rectangles", many_rects_svg()}};
  const std::string png = png_of(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.svg.size(), kMaxImageBytes);
    RecordingUploader::Record textures;
    ImageCache cache(
        std::make_unique<RecordingUploader>(textures), [] {}, ImageCache::kDefaultMaxBytes, testing::svg_renderer());
    cache.load_image_from_bytes("bytes://repo/r/hostile.svg", c.svg);
    EXPECT_EQ(cache.find("bytes://repo/r/hostile.svg", 64, 64).state, ImageState::Pending);
    cache.load_image_from_bytes("bytes://repo/r/next.png", png);
    EXPECT_TRUE(ready_within(cache, "bytes://repo/r/next.png", 64, 1s)) << "the PNG waited for the SVG";

    ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
    cache.upload();
    const ImageLookup failed = cache.find("bytes://repo/r/hostile.svg", 64, 64);
    EXPECT_EQ(failed.state, ImageState::Failed);
    EXPECT_NE(failed.error.find("SVG"), std::string_view::npos) << failed.error;
    // The bytes are at fault: no other size starts another child.
    EXPECT_EQ(cache.find("bytes://repo/r/hostile.svg", 32, 32).state, ImageState::Failed);
    EXPECT_TRUE(cache.wait_until_idle(0ms));
  }
}

TEST(SvgFromOutsideThreads, TheChildsPixelsAreThoseOfARenderInThisProcess) {
  SvgChildren children;
  const auto own = render_svg(kSquareSvg, 40, 20, kIconLimits);
  ASSERT_TRUE(own);
  const auto child = render_svg_in_child(testing::svg_renderer(), kSquareSvg, 40, 20, kIconLimits, children);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->width, 20);
  EXPECT_EQ(child->height, 20);
  EXPECT_EQ(child->rgba, own->rgba);

  // The checks run in the child, and their errors come back as they are.
  const auto refused =
      render_svg_in_child(testing::svg_renderer(), testing::nested_use_svg(5, 10), 64, 64, kIconLimits, children);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ImageErrorCode::Refused);
  EXPECT_NE(refused.error().detail.find("copied by <use>"), std::string::npos) << refused.error().detail;
  const auto damaged = render_svg_in_child(testing::svg_renderer(), "<svg", 64, 64, kIconLimits, children);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, ImageErrorCode::Damaged);
}

TEST(SvgFromOutsideThreads, BuiltInSvgIsRenderedHereAndOutsideSvgNeedsTheRenderer) {
  RecordingUploader::Record textures;
  // No renderer: only SVG compiled into the program can be drawn.
  ImageCache cache(
      std::make_unique<RecordingUploader>(textures), [] {}, ImageCache::kDefaultMaxBytes, "");
  cache.load_image_from_bytes("bytes://qorvel/a.svg", kSquareSvg, ImageKind::Icon, ImageOrigin::BuiltIn);
  // A uri does not make bytes built in.
  cache.load_image_from_bytes("bytes://qorvel/b.svg", kSquareSvg);
  cache.find("bytes://qorvel/a.svg", 16, 16);
  cache.find("bytes://qorvel/b.svg", 16, 16);
  ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
  cache.upload();
  EXPECT_EQ(cache.find("bytes://qorvel/a.svg", 16, 16).state, ImageState::Ready);
  const ImageLookup outside = cache.find("bytes://qorvel/b.svg", 16, 16);
  EXPECT_EQ(outside.state, ImageState::Failed);
  EXPECT_NE(outside.error.find("no SVG renderer"), std::string_view::npos) << outside.error;
}

// A stand-in renderer that reads the document and answers `answer` (printf
// format), then exits with `code`.
class FakeRenderer {
 public:
  FakeRenderer(const std::string& answer, int code) {
    char pattern[] = "/tmp/qo-svg-renderer-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    path_ = folder_ + "/renderer";
    std::ofstream(path_) << "#!/bin/sh\ncat >/dev/null\n" << answer << "\nexit " << code << "\n";
    ::chmod(path_.c_str(), 0700);
  }
  ~FakeRenderer() { std::filesystem::remove_all(folder_); }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

TEST(SvgFromOutsideThreads, AnAnswerThatDoesNotFitTheBoxIsTheRenderersFailure) {
  struct Case {
    const char* name;
    std::string answer;
    int code;
    std::optional<ImageErrorCode> expected;  // none: the answer is taken
  };
  const Case cases[] = {
      {"fits", "printf 'ok 16 8\\n'; head -c 512 /dev/zero", 0, std::nullopt},
      {"larger than the box", "printf 'ok 32 32\\n'; head -c 4096 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"narrower on both sides", "printf 'ok 8 4\\n'; head -c 128 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"short of pixels", "printf 'ok 16 8\\n'; head -c 511 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"pixels to spare", "printf 'ok 16 8\\n'; head -c 513 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"endless", "printf 'ok 16 8\\n'; head -c 100000000 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"no header", "head -c 512 /dev/zero", 0, ImageErrorCode::RendererFailed},
      {"an error of its own", "printf 'error 3 bad path\\n'", 0, ImageErrorCode::Damaged},
      {"an error it may not give", "printf 'error 7 no worker\\n'", 0, ImageErrorCode::RendererFailed},
      {"a good answer, then a failed exit", "printf 'ok 16 8\\n'; head -c 512 /dev/zero", 1,
       ImageErrorCode::RendererFailed},
      {"crashed", "kill -SEGV $$", 0, ImageErrorCode::RendererFailed},
      {"silent", "exec sleep 30", 0, ImageErrorCode::TimedOut},
  };
  SvgChildren children;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeRenderer renderer(c.answer, c.code);
    const auto started = std::chrono::steady_clock::now();
    const auto result = render_svg_in_child(renderer.path(), kSquareSvg, 16, 16, kIconLimits, children);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSvgChildWallTime + 1s);
    if (!c.expected) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->width, 16);
      EXPECT_EQ(result->height, 8);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, *c.expected) << result.error().text();
  }
}

// The children of this process that run `program`.
std::vector<pid_t> children_running(const std::string& program) {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() == program) {
        out.push_back(pid);
      }
    }
  }
  return out;
}

TEST(SvgFromOutsideThreads, ACacheDestroyedWhileAChildRendersKillsAndReapsIt) {
  RecordingUploader::Record textures;
  auto cache = std::make_unique<ImageCache>(
      std::make_unique<RecordingUploader>(textures), [] {}, ImageCache::kDefaultMaxBytes, testing::svg_renderer());
  cache->load_image_from_bytes("bytes://repo/r/slow.svg", kTurbulenceSvg);
  cache->find("bytes://repo/r/slow.svg", 64, 64);
  std::vector<pid_t> running;
  for (int i = 0; i < 400 && running.empty(); ++i) {
    std::this_thread::sleep_for(5ms);
    running = children_running(std::filesystem::canonical(testing::svg_renderer()).string());
  }
  ASSERT_EQ(running.size(), 1u) << "the renderer never started";

  const auto started = std::chrono::steady_clock::now();
  cache.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kSvgChildWallTime / 2) << "it waited for the render";
  // Reaped: not even a zombie is left under its pid.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(running.front())));
}

}  // namespace
}  // namespace qo::ui

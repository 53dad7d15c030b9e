// The image cache with its decoding thread: decodes happen off the main
// thread and become textures only in `upload`, a finished decode asks for a
// repaint, new bytes under a known uri are a new image whose predecessor's
// texture is freed, SVG sizes are rendered as drawn and a few are kept.
#include "ui/images/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/images/tests/image_fixtures.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;
using testing::id_of;
using testing::RecordingUploader;

constexpr auto kDecodeTimeout = 20s;

std::uint32_t solid(std::uint32_t rgba, int, int) { return rgba; }

std::string png_of(int width, int height, std::uint32_t rgba = 0x336699FF) {
  return testing::make_png(width, height, [rgba](int x, int y) { return solid(rgba, x, y); });
}

constexpr std::string_view kSquareSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#fff"/></svg>)";

class ImageCacheThreads : public ::testing::Test {
 protected:
  ImageCacheThreads()
      : repaints_(std::make_shared<std::atomic<int>>(0)),
        cache_(std::make_unique<RecordingUploader>(textures_), [repaints = repaints_] { ++*repaints; }) {}

  // Lets the worker finish, then runs one frame's upload.
  void settle() {
    ASSERT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
    cache_.upload();
  }

  RecordingUploader::Record textures_;
  std::shared_ptr<std::atomic<int>> repaints_;
  ImageCache cache_;
};

TEST_F(ImageCacheThreads, DecodesOffTheFrameAndShowsOnlyAfterAnUpload) {
  const std::string png = png_of(5, 3, 0x11223344);
  EXPECT_EQ(cache_.find("bytes://pictures/a.png", 50, 30).state, ImageState::Unknown);
  cache_.load_image_from_bytes("bytes://pictures/a.png", png, ImageKind::Picture);
  EXPECT_EQ(cache_.find("bytes://pictures/a.png", 50, 30).state, ImageState::Pending);

  ASSERT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
  // Decoded, but no texture is made outside `upload`.
  EXPECT_EQ(cache_.find("bytes://pictures/a.png", 50, 30).state, ImageState::Pending);
  EXPECT_EQ(textures_.created, 0);
  EXPECT_EQ(repaints_->load(), 1);

  cache_.upload();
  const ImageLookup found = cache_.find("bytes://pictures/a.png", 50, 30);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 5);
  EXPECT_EQ(found.height, 3);
  ASSERT_EQ(textures_.alive.count(id_of(found.texture)), 1u);
  const auto& texture = textures_.alive.at(id_of(found.texture));
  EXPECT_EQ(texture.width, 5);
  EXPECT_EQ(testing::rgba_at(texture.rgba, 5, 4, 2), 0x11223344u);
  EXPECT_EQ(cache_.find("bytes://pictures/a.png").width, 5);
}

TEST_F(ImageCacheThreads, NewBytesUnderAKnownUriAreANewImageAndFreeTheOld) {
  const std::string first = png_of(4, 4);
  cache_.load_image_from_bytes("bytes://repo/x/icon.png", first);
  settle();
  const ImTextureID old_texture = cache_.find("bytes://repo/x/icon.png", 8, 8).texture;
  ASSERT_NE(old_texture, nullptr);

  const std::string second = png_of(7, 2);
  cache_.load_image_from_bytes("bytes://repo/x/icon.png", second);
  EXPECT_EQ(cache_.find("bytes://repo/x/icon.png", 8, 8).state, ImageState::Pending);
  settle();
  const ImageLookup found = cache_.find("bytes://repo/x/icon.png", 8, 8);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 7);
  EXPECT_NE(found.texture, old_texture);
  // A frame drawn before the replacement may still use the old texture in
  // its draw data, so it goes one upload later.
  EXPECT_EQ(textures_.alive.count(id_of(old_texture)), 1u);
  cache_.upload();
  EXPECT_EQ(textures_.alive.count(id_of(old_texture)), 0u);
  EXPECT_EQ(textures_.destroyed, std::vector<std::intptr_t>{id_of(old_texture)});
  EXPECT_EQ(cache_.texture_count(), 1u);
}

TEST_F(ImageCacheThreads, TheSameBytesInOtherStorageKeepTheirImage) {
  const std::string bytes = png_of(3, 3);
  cache_.load_image_from_bytes("bytes://qorvel/a.png", bytes);
  settle();
  const ImTextureID texture = cache_.find("bytes://qorvel/a.png", 3, 3).texture;
  const std::string copy = bytes;
  cache_.load_image_from_bytes("bytes://qorvel/a.png", copy);
  settle();
  EXPECT_EQ(cache_.find("bytes://qorvel/a.png", 3, 3).texture, texture);
  EXPECT_EQ(textures_.created, 1);

  // The same bytes under another uri are an image of their own.
  cache_.load_image_from_bytes("bytes://qorvel/b.png", copy);
  settle();
  EXPECT_EQ(textures_.created, 2);
}

TEST_F(ImageCacheThreads, SvgIsRenderedForEachDrawnSizeAndKeepsAFew) {
  cache_.load_image_from_bytes("bytes://../../../assets/social/x.svg", kSquareSvg);
  // Nothing is rendered before a size is asked for.
  ASSERT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
  EXPECT_EQ(repaints_->load(), 0);
  EXPECT_EQ(cache_.find("bytes://../../../assets/social/x.svg", 16, 16).state, ImageState::Pending);
  settle();
  ImageLookup found = cache_.find("bytes://../../../assets/social/x.svg", 16, 16);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 16);

  // A new size is pending; the size already rendered stands in meanwhile.
  found = cache_.find("bytes://../../../assets/social/x.svg", 40, 20);
  EXPECT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 16);
  settle();
  found = cache_.find("bytes://../../../assets/social/x.svg", 40, 20);
  EXPECT_EQ(found.width, 20);  // fitted into the box, square kept
  EXPECT_EQ(found.height, 20);

  for (int size : {24, 32, 48, 64, 96}) {
    cache_.find("bytes://../../../assets/social/x.svg", size, size);
    settle();
  }
  cache_.upload();
  cache_.upload();
  EXPECT_EQ(textures_.alive.size(), ImageCache::kMaxSvgSizes);
  EXPECT_EQ(cache_.find("bytes://../../../assets/social/x.svg", 96, 96).width, 96);
}

TEST_F(ImageCacheThreads, FailuresDrawNothingAndSayWhy) {
  const std::string damaged = png_of(8, 8).substr(0, 40);
  cache_.load_image_from_bytes("bytes://a.png", damaged);
  std::string over(kMaxImageBytes + 1, 'x');
  over.replace(0, 8, "\x89PNG\r\n\x1A\n");
  cache_.load_image_from_bytes("bytes://big.png", over, ImageKind::Picture);
  cache_.load_image_from_bytes("bytes://a.gif", "GIF89a......");
  cache_.load_image_from_bytes("bytes://bad.svg", "<svg");
  cache_.load_image_from_bytes("bytes://huge.png", testing::png_header_only(2000, 2000));
  // The caps and the format are known at once.
  EXPECT_EQ(cache_.find("bytes://big.png", 8, 8).state, ImageState::Failed);
  EXPECT_EQ(cache_.find("bytes://a.gif", 8, 8).state, ImageState::Failed);
  EXPECT_EQ(cache_.find("bytes://bad.svg", 8, 8).state, ImageState::Pending);
  settle();
  for (const char* uri : {"bytes://a.png", "bytes://big.png", "bytes://a.gif", "bytes://bad.svg", "bytes://huge.png"}) {
    const ImageLookup found = cache_.find(uri, 8, 8);
    EXPECT_EQ(found.state, ImageState::Failed) << uri;
    EXPECT_EQ(found.texture, nullptr) << uri;
    EXPECT_FALSE(found.error.empty()) << uri;
  }
  EXPECT_NE(cache_.find("bytes://huge.png").error.find("too large"), std::string_view::npos);
  EXPECT_NE(cache_.find("bytes://big.png").error.find("too many bytes"), std::string_view::npos);
  // Each decode that failed on the worker asks for a repaint, so the frame
  // learns of it; the caps and the format failed in the frame itself.
  EXPECT_EQ(repaints_->load(), 3) << "a.png, bad.svg and huge.png";
  // A failed SVG asks for no more sizes.
  EXPECT_EQ(cache_.find("bytes://bad.svg", 32, 32).state, ImageState::Failed);
  EXPECT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
  EXPECT_EQ(repaints_->load(), 3);
  EXPECT_EQ(textures_.created, 0);
}

TEST_F(ImageCacheThreads, AResultForReplacedBytesIsDropped) {
  const std::string first = png_of(600, 600);
  const std::string second = png_of(2, 2);
  for (int round = 0; round < 20; ++round) {
    const std::string& bytes = round % 2 == 0 ? first : second;
    cache_.load_image_from_bytes("bytes://screenshots/p/1.jpg", bytes, ImageKind::Picture);
  }
  settle();
  const ImageLookup found = cache_.find("bytes://screenshots/p/1.jpg", 10, 10);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 2);
  EXPECT_EQ(textures_.created, 1);
}

TEST_F(ImageCacheThreads, ManyUrisReplacedWhileTheWorkerRunsEachShowTheirLastBytes) {
  std::vector<std::string> bytes;
  for (int i = 1; i <= 30; ++i) bytes.push_back(png_of(i, 1));
  for (int i = 0; i < 30; ++i) {
    cache_.load_image_from_bytes("bytes://many/" + std::to_string(i % 6), bytes[static_cast<std::size_t>(i)]);
    if (i % 7 == 0) cache_.upload();
  }
  settle();
  for (int uri = 0; uri < 6; ++uri) {
    const ImageLookup found = cache_.find("bytes://many/" + std::to_string(uri), 40, 1);
    ASSERT_EQ(found.state, ImageState::Ready) << uri;
    EXPECT_EQ(found.width, 24 + uri + 1) << uri;
  }
  cache_.upload();
  cache_.upload();
  EXPECT_EQ(textures_.alive.size(), 6u);
}

// A callback that holds the worker until it is let go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  int calls = 0;
  bool destroyed = false;
  bool called_after_destruction = false;

  void pass() {
    std::unique_lock lock(mutex);
    if (destroyed) called_after_destruction = true;
    ++calls;
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDecodeTimeout, [&] { return entered; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

TEST(ImageCacheQueueThreads, BytesReplacedBeforeTheirDecodeStartsAreNeverDecoded) {
  auto gate = std::make_shared<Gate>();
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [gate] { gate->pass(); });
  const std::string first = png_of(2, 2);
  cache.load_image_from_bytes("bytes://other.png", first);
  ASSERT_TRUE(gate->wait_entered());
  // The worker is held in the repaint of the first decode; these queue up,
  // each replacing the one before.
  std::vector<std::string> versions;
  for (int i = 1; i <= 20; ++i) versions.push_back(png_of(i, 1));
  for (const std::string& bytes : versions) cache.load_image_from_bytes("bytes://p.png", bytes);
  gate->release();
  ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
  cache.upload();
  EXPECT_EQ(cache.find("bytes://p.png", 1, 1).width, 20);
  const std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->calls, 2);  // the first picture and the last version only
}

// The destructor waits for a repaint callback in progress, so nothing calls
// back into a window that has gone; what is still queued then never runs.
TEST(ImageCacheShutdownThreads, WaitsForARepaintInProgressAndRunsNothingAfter) {
  auto gate = std::make_shared<Gate>();
  RecordingUploader::Record textures;
  auto cache = std::make_unique<ImageCache>(std::make_unique<RecordingUploader>(textures), [gate] { gate->pass(); });
  const std::string small = png_of(2, 2);
  const std::string queued = png_of(300, 300);
  cache->load_image_from_bytes("bytes://first.png", small);
  ASSERT_TRUE(gate->wait_entered());
  // The worker is inside the callback; this one waits in the queue.
  cache->load_image_from_bytes("bytes://queued.png", queued, ImageKind::Picture);

  std::atomic<bool> destructor_returned = false;
  std::thread destroyer([&] {
    cache.reset();
    destructor_returned = true;
    const std::lock_guard lock(gate->mutex);
    gate->destroyed = true;
  });
  EXPECT_FALSE(destructor_returned.load());
  gate->release();
  destroyer.join();
  EXPECT_TRUE(destructor_returned.load());
  const std::lock_guard lock(gate->mutex);
  // Two calls when the destroyer started only after the release and the
  // queued picture was decoded first; never one after the destructor.
  EXPECT_GE(gate->calls, 1);
  EXPECT_LE(gate->calls, 2);
  EXPECT_FALSE(gate->called_after_destruction);
}

}  // namespace
}  // namespace qo::ui

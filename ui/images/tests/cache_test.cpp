// The image cache with its decoding thread: decodes happen off the main
// thread and become textures only in `upload`, a finished decode asks for a
// repaint, new bytes under a known uri are a new image whose predecessor's
// texture is freed, SVG sizes are rendered as drawn and a few are kept.
#include "ui/images/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        cache_(
            std::make_unique<RecordingUploader>(textures_), [repaints = repaints_] { ++*repaints; },
            ImageCache::kDefaultMaxBytes, testing::svg_renderer()) {}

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
  cache_.find("bytes://repo/x/icon.png", 8, 8);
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
  cache_.find("bytes://qorvel/a.png", 3, 3);
  settle();
  const ImTextureID texture = cache_.find("bytes://qorvel/a.png", 3, 3).texture;
  const std::string copy = bytes;
  cache_.load_image_from_bytes("bytes://qorvel/a.png", copy);
  settle();
  EXPECT_EQ(cache_.find("bytes://qorvel/a.png", 3, 3).texture, texture);
  EXPECT_EQ(textures_.created, 1);

  // The same bytes under another uri are an image of their own.
  cache_.load_image_from_bytes("bytes://qorvel/b.png", copy);
  cache_.find("bytes://qorvel/b.png", 3, 3);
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
  EXPECT_EQ(textures_.alive.size(), ImageCache::kMaxSizes);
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
  // Rasters decode for the size they are drawn at.
  cache_.find("bytes://a.png", 8, 8);
  cache_.find("bytes://huge.png", 8, 8);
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
    cache_.find("bytes://screenshots/p/1.jpg", 10, 10);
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
    cache_.find("bytes://many/" + std::to_string(i % 6), 40, 1);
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

// A callback that, while closed, holds the worker until it is let go; a gate
// made open passes the worker until it is closed.
struct Gate {
  explicit Gate(bool closed = true) : released(!closed) {}

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released;
  int calls = 0;
  bool destroyed = false;
  bool called_after_destruction = false;

  void pass() {
    std::unique_lock lock(mutex);
    if (destroyed) called_after_destruction = true;
    ++calls;
    if (released) return;
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  void close() {
    const std::lock_guard lock(mutex);
    released = false;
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
  cache.find("bytes://other.png", 2, 2);
  ASSERT_TRUE(gate->wait_entered());
  // The worker is held in the repaint of the first decode; these queue up,
  // each replacing the one before.
  std::vector<std::string> versions;
  for (int i = 1; i <= 20; ++i) versions.push_back(png_of(i, 1));
  for (const std::string& bytes : versions) {
    cache.load_image_from_bytes("bytes://p.png", bytes);
    cache.find("bytes://p.png", 64, 64);
  }
  gate->release();
  ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
  cache.upload();
  EXPECT_EQ(cache.find("bytes://p.png", 64, 64).width, 20);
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
  cache->find("bytes://first.png", 2, 2);
  ASSERT_TRUE(gate->wait_entered());
  // The worker is inside the callback; this one waits in the queue.
  cache->load_image_from_bytes("bytes://queued.png", queued, ImageKind::Picture);
  cache->find("bytes://queued.png", 300, 300);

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

// --- Memory ----------------------------------------------------------------

std::string jpeg_of(int width, int height, std::uint32_t rgb) {
  return testing::make_jpeg(width, height, [rgb](int, int) { return rgb << 8; });
}

// Bytes of the textures the uploader holds.
std::size_t alive_bytes(const RecordingUploader::Record& textures) {
  std::size_t bytes = 0;
  for (const auto& [id, texture] : textures.alive) bytes += texture.rgba.size();
  return bytes;
}

TEST_F(ImageCacheThreads, HoldsLargePicturesAtTheSizeTheyAreDrawn) {
  // Twelve 4096 x 4096 pictures seen once hold twelve 64 x 64 textures.
  const std::string jpeg = jpeg_of(4096, 4096, 0x2060A0);
  for (int i = 0; i < 12; ++i) {
    const std::string uri = "bytes://screenshots/p/" + std::to_string(i) + ".jpg";
    cache_.load_image_from_bytes(uri, jpeg, ImageKind::Picture);
    cache_.find(uri, 64, 64);
  }
  settle();
  const ImageLookup found = cache_.find("bytes://screenshots/p/3.jpg", 64, 64);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 64);
  EXPECT_EQ(found.height, 64);
  EXPECT_EQ(cache_.accounted_bytes(), 12u * 64 * 64 * 4);
  EXPECT_EQ(alive_bytes(textures_), cache_.accounted_bytes());
}

TEST_F(ImageCacheThreads, DecodesAgainWhenDrawnLargerAndNeverAboveItsOwnSize) {
  const std::string png = png_of(400, 200);
  const std::string_view uri = "bytes://pictures/wide.png";
  cache_.load_image_from_bytes(uri, png, ImageKind::Picture);
  cache_.find(uri, 40, 40);
  settle();
  EXPECT_EQ(cache_.find(uri, 40, 40).width, 40);
  EXPECT_EQ(cache_.find(uri, 40, 40).height, 20);

  // Larger: the small one stands in until the larger is decoded.
  ImageLookup found = cache_.find(uri, 200, 200);
  EXPECT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(found.width, 40);
  settle();
  found = cache_.find(uri, 200, 200);
  EXPECT_EQ(found.width, 200);
  EXPECT_EQ(found.height, 100);

  // Every box beyond its own size is the one texture of its own size.
  cache_.find(uri, 800, 800);
  settle();
  const int created = textures_.created;
  for (int side : {500, 1000, 4000}) {
    found = cache_.find(uri, side, side);
    settle();
    EXPECT_EQ(cache_.find(uri, side, side).width, 400) << side;
  }
  EXPECT_EQ(textures_.created, created);
}

TEST_F(ImageCacheThreads, ForgetsAPictureNotDrawnForAWhileAndShowsItAgainWhenDrawn) {
  const std::string kept_png = png_of(30, 30, 0x10203040);
  const std::string gone_png = png_of(20, 20, 0x50607080);
  const auto draw = [&](std::string_view uri, const std::string& bytes) {
    cache_.load_image_from_bytes(uri, bytes, ImageKind::Picture);
    return cache_.find(uri, 20, 20);
  };
  draw("bytes://kept.png", kept_png);
  draw("bytes://gone.png", gone_png);
  settle();
  const ImTextureID kept = draw("bytes://kept.png", kept_png).texture;
  const ImTextureID gone = draw("bytes://gone.png", gone_png).texture;
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(gone, nullptr);

  // One picture drawn every frame, the other no more.
  for (std::uint64_t frame = 0; frame < ImageCache::kUnusedFrames; ++frame) {
    cache_.upload();
    EXPECT_EQ(draw("bytes://kept.png", kept_png).texture, kept);
  }
  EXPECT_EQ(textures_.alive.count(id_of(gone)), 1u) << "not yet past the limit";
  cache_.upload();
  EXPECT_EQ(textures_.alive.count(id_of(gone)), 0u);
  EXPECT_EQ(cache_.find("bytes://gone.png", 20, 20).state, ImageState::Unknown);
  EXPECT_EQ(cache_.accounted_bytes(), 20u * 20 * 4);
  EXPECT_EQ(draw("bytes://kept.png", kept_png).texture, kept);

  // Drawn again, it is decoded again.
  EXPECT_EQ(draw("bytes://gone.png", gone_png).state, ImageState::Pending);
  settle();
  const ImageLookup back = draw("bytes://gone.png", gone_png);
  ASSERT_EQ(back.state, ImageState::Ready);
  EXPECT_EQ(testing::rgba_at(textures_.alive.at(id_of(back.texture)).rgba, 20, 3, 3), 0x50607080u);
}

// One frame: each picture registered and asked for at 32 x 32, then the
// worker's results uploaded. Returns what each lookup found.
std::vector<ImageLookup> frame_of(ImageCache& cache, const std::vector<std::pair<std::string, std::string>>& pictures) {
  std::vector<ImageLookup> found;
  for (const auto& [uri, bytes] : pictures) {
    cache.load_image_from_bytes(uri, bytes, ImageKind::Picture);
    found.push_back(cache.find(uri, 32, 32));
  }
  EXPECT_TRUE(cache.wait_until_idle(kDecodeTimeout));
  cache.upload();
  EXPECT_LE(cache.accounted_bytes(), cache.max_bytes());
  return found;
}

// Room for three 32 x 32 textures and one decode waiting for them.
constexpr std::size_t kThreePictures = 4 * 32 * 32 * 4;

// `count` 32 x 32 pictures of other colours under `prefix`.
std::vector<std::pair<std::string, std::string>> squares(const std::string& prefix, int count, std::uint32_t step) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(prefix + std::to_string(i), png_of(32, 32, step * i));
  return out;
}

bool failed_for_room(const ImageLookup& found) {
  return found.state == ImageState::Failed && found.error.find("no room") != std::string_view::npos;
}

TEST(ImageCacheBoundThreads, FreesTheLeastRecentlyDrawnFirst) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {}, kThreePictures);
  std::vector<std::pair<std::string, std::string>> pictures;
  for (int i = 0; i < 5; ++i) pictures.emplace_back("bytes://p/" + std::to_string(i), png_of(32, 32, 0x10u * i));
  const auto only = [&](std::initializer_list<int> which) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i : which) out.push_back(pictures[static_cast<std::size_t>(i)]);
    return out;
  };
  const auto ready = [&](int i) {
    return cache.find(pictures[static_cast<std::size_t>(i)].first).state == ImageState::Ready;
  };

  frame_of(cache, only({0}));
  frame_of(cache, only({1}));
  frame_of(cache, only({2}));
  frame_of(cache, only({0}));  // 0 is drawn again: 1 is now the oldest
  frame_of(cache, only({3}));
  EXPECT_TRUE(ready(0));
  EXPECT_FALSE(ready(1));
  EXPECT_TRUE(ready(2));
  EXPECT_TRUE(ready(3));
  frame_of(cache, only({4}));
  EXPECT_FALSE(ready(2));
  EXPECT_TRUE(ready(0) && ready(3) && ready(4));
  EXPECT_EQ(textures.alive.size(), 3u);

  // Drawn again, a freed picture is decoded again, in place of the oldest.
  frame_of(cache, only({1}));
  frame_of(cache, only({1}));
  EXPECT_TRUE(ready(1));
  EXPECT_FALSE(ready(0));
}

TEST(ImageCacheBoundThreads, APictureFreedForRoomHandsItsTextureToTheOneThatNeededIt) {
  RecordingUploader::Record textures;
  textures.replaceable = true;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {}, kThreePictures);
  const auto five = squares("bytes://r/", 5, 0x01000000u);
  for (const auto& picture : five) frame_of(cache, {picture});
  EXPECT_EQ(textures.created, 3);
  EXPECT_EQ(textures.replaced, 2);
  EXPECT_TRUE(textures.destroyed.empty());
  EXPECT_EQ(cache.accounted_bytes(), 3u * 32 * 32 * 4);
  const ImageLookup last = cache.find(five.back().first);
  ASSERT_EQ(last.state, ImageState::Ready);
  EXPECT_EQ(testing::rgba_at(textures.alive.at(id_of(last.texture)).rgba, 32, 7, 7), 0x04000000u);
  EXPECT_NE(cache.find(five[0].first).state, ImageState::Ready);
}

TEST(ImageCacheBoundThreads, NeverFreesAPictureDrawnInTheFrameJustDrawnAndRetriesWhenRoomCame) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {}, kThreePictures);
  const auto four = squares("bytes://q/", 4, 0x20u);
  // Four drawn in every frame where three fit: three show and one fails
  // for want of room; none is freed for another.
  std::vector<ImageLookup> found;
  for (int frame = 0; frame < 8; ++frame) found = frame_of(cache, four);
  found = frame_of(cache, four);
  int shown = 0;
  int no_room = 0;
  for (const ImageLookup& f : found) {
    shown += f.state == ImageState::Ready ? 1 : 0;
    no_room += failed_for_room(f) ? 1 : 0;
  }
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(no_room, 1);
  EXPECT_TRUE(textures.destroyed.empty());

  // Only the one without room is drawn now: once the others have gone
  // undrawn, their textures may go for it.
  const auto failed = std::find_if(found.begin(), found.end(), failed_for_room);
  ASSERT_NE(failed, found.end());
  const auto& alone = four[static_cast<std::size_t>(failed - found.begin())];
  ImageLookup last;
  for (int frame = 0; frame < 50; ++frame) last = frame_of(cache, {alone}).front();
  EXPECT_EQ(last.state, ImageState::Ready) << last.error;
  EXPECT_EQ(textures.alive.size(), 3u);
}

TEST(ImageCacheBoundThreads, FreesNothingWhenFreeingWouldNotMakeRoom) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {}, kThreePictures);
  // Two large and one small drawn in every frame, one small drawn only at
  // first: a third large one needs more than the undrawn small one frees.
  const std::pair<std::string, std::string> large_a{"bytes://s/a", png_of(32, 32, 0x102030FF)};
  const std::pair<std::string, std::string> large_b{"bytes://s/b", png_of(32, 32, 0x203040FF)};
  const std::pair<std::string, std::string> small_c{"bytes://s/c", png_of(16, 16, 0x304050FF)};
  const std::pair<std::string, std::string> small_d{"bytes://s/d", png_of(16, 16, 0x405060FF)};
  const std::pair<std::string, std::string> large_e{"bytes://s/e", png_of(32, 32, 0x506070FF)};
  for (int frame = 0; frame < 3; ++frame) frame_of(cache, {large_a, large_b, small_c, small_d});
  for (int frame = 0; frame < 3; ++frame) frame_of(cache, {large_a, large_b, small_d});
  ImageLookup found;
  for (int frame = 0; frame < 3; ++frame) found = frame_of(cache, {large_a, large_b, small_d, large_e}).back();
  EXPECT_TRUE(failed_for_room(found)) << found.error;
  EXPECT_TRUE(textures.destroyed.empty());
  EXPECT_EQ(cache.find(small_c.first).state, ImageState::Ready);
}

TEST(ImageCacheMemoryThreads, TwoHundredPicturesScrolledPastStayWithinTheBound) {
  RecordingUploader::Record textures;
  // Twelve 128 x 80 textures and three waiting decodes: less than a tenth
  // of the 200 pictures.
  constexpr std::size_t kBound = 16 * 128 * 80 * 4;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {}, kBound);
  std::vector<std::string> bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(png_of(256, 160, 0x01000000u * static_cast<std::uint32_t>(i) | 0xFF));
  const auto uri_of = [](int i) { return "bytes://screenshots/p/" + std::to_string(i) + ".jpg"; };

  // Six in view, scrolled by one picture a frame.
  constexpr int kInView = 6;
  std::size_t peak = 0;
  for (int top = 0; top + kInView <= 200; ++top) {
    for (int i = top; i < top + kInView; ++i) {
      cache.load_image_from_bytes(uri_of(i), bytes[static_cast<std::size_t>(i)], ImageKind::Picture);
      cache.find(uri_of(i), 128, 80);
    }
    ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
    cache.upload();
    peak = std::max(peak, cache.accounted_bytes());
    ASSERT_LE(cache.accounted_bytes(), kBound) << "at " << top;
    ASSERT_LE(alive_bytes(textures), cache.accounted_bytes()) << "at " << top;
    // What was in view in the frame just drawn is shown; the first frame
    // asks for six at once, and the worker gives four a frame.
    for (int i = top; i < top + kInView && top > 0; ++i) {
      ASSERT_EQ(cache.find(uri_of(i)).state, ImageState::Ready) << i << " at " << top;
    }
  }
  EXPECT_EQ(textures.created, 200);
  EXPECT_GT(textures.destroyed.size(), 150u) << "the bound freed the pictures scrolled past";
  EXPECT_GT(peak, kBound / 2);

  // Scrolled away: frames pass without drawing them, and all is let go.
  for (std::uint64_t frame = 0; frame <= ImageCache::kUnusedFrames; ++frame) {
    cache.upload();
    ASSERT_LE(cache.accounted_bytes(), kBound);
  }
  EXPECT_EQ(cache.accounted_bytes(), 0u);
  EXPECT_EQ(cache.texture_count(), 0u);
  EXPECT_TRUE(textures.alive.empty());
}

// --- Icons scrolled past ---------------------------------------------------

constexpr int kIconSide = 64;
constexpr std::size_t kIconBytes = std::size_t{kIconSide} * kIconSide * 4;
// The icons of 64 x 64 pixels the undrawn bound keeps.
constexpr int kUndrawnIcons = static_cast<int>(ImageCache::kUndrawnIconBytes / kIconBytes);
static_assert(kUndrawnIcons * kIconBytes == ImageCache::kUndrawnIconBytes);

std::uint32_t colour_of(int i) { return 0x01000000u * static_cast<std::uint32_t>(i % 251 + 1) | 0x8040FFu; }

// A list of 64 x 64 icons (or pictures) of their own colours, drawn a view
// at a time as a catalogue draws its tiles.
class IconList {
 public:
  IconList(ImageCache& cache, int count, ImageKind kind = ImageKind::Icon) : cache_(cache), kind_(kind) {
    for (int i = 0; i < count; ++i) bytes_.push_back(png_of(kIconSide, kIconSide, colour_of(i)));
  }
  static std::string uri_of(int i) { return "bytes://qorvel/icon" + std::to_string(i) + ".png"; }

  // Draws icon `i` in this frame.
  void draw(int i) {
    cache_.load_image_from_bytes(uri_of(i), bytes_[static_cast<std::size_t>(i)], kind_);
    cache_.find(uri_of(i), kIconSide, kIconSide);
  }
  // One frame drawing [first, first + count), then its upload.
  void frame(int first, int count) {
    for (int i = first; i < first + count; ++i) draw(i);
    ASSERT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
    cache_.upload();
  }
  bool ready(int i) const { return cache_.find(uri_of(i)).state == ImageState::Ready; }
  ImTextureID texture(int i) const { return cache_.find(uri_of(i)).texture; }

 private:
  ImageCache& cache_;
  ImageKind kind_;
  std::vector<std::string> bytes_;
};

// The icon's texture is alive and has the icon's own pixels.
::testing::AssertionResult shows_its_own(const IconList& list, const RecordingUploader::Record& textures, int i) {
  const ImTextureID texture = list.texture(i);
  if (!list.ready(i) || texture == nullptr) return ::testing::AssertionFailure() << "icon " << i << " is not ready";
  const auto alive = textures.alive.find(id_of(texture));
  if (alive == textures.alive.end()) return ::testing::AssertionFailure() << "icon " << i << "'s texture is gone";
  const std::uint32_t pixel = testing::rgba_at(alive->second.rgba, kIconSide, 5, 5);
  if (pixel != colour_of(i)) {
    return ::testing::AssertionFailure() << "icon " << i << " shows " << std::hex << pixel << ", not " << colour_of(i);
  }
  return ::testing::AssertionSuccess();
}

// Eight icons in view, scrolled by four a frame, from the top of the list
// to `last_top`; checks after every upload that the view shows and that
// the icons out of it are within the bound.
void scroll_down(IconList& list, const RecordingUploader::Record& textures, int last_top) {
  for (int top = 0; top <= last_top; top += 4) {
    list.frame(top, 8);
    for (int i = top; i < top + 8; ++i) ASSERT_TRUE(shows_its_own(list, textures, i)) << "at " << top;
    // Every icon above the view was drawn, the nearest last.
    const int kept = std::min(top, kUndrawnIcons);
    ASSERT_EQ(textures.alive.size(), static_cast<std::size_t>(8 + kept)) << "at " << top;
    for (int i = top - kept; i < top; ++i) ASSERT_TRUE(list.ready(i)) << i << " at " << top;
    for (int i = 0; i < top - kept; ++i) ASSERT_FALSE(list.ready(i)) << i << " at " << top;
  }
}

TEST(ImageCacheIconThreads, KeepsTheIconsScrolledPastLastWithinTheBoundAndDecodesTheOthersAgain) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  IconList list(cache, 300);
  scroll_down(list, textures, 292);
  EXPECT_EQ(textures.created, 300);
  EXPECT_EQ(textures.destroyed.size(), static_cast<std::size_t>(300 - 8 - kUndrawnIcons));
  EXPECT_EQ(cache.accounted_bytes(), (8 + kUndrawnIcons) * kIconBytes);

  // Back up a view: those kept show at once, with the textures they had.
  const int back = 292 - kUndrawnIcons;
  const ImTextureID kept = list.texture(back);
  list.frame(back, 8);
  EXPECT_EQ(textures.created, 300);
  EXPECT_EQ(list.texture(back), kept);
  for (int i = back; i < back + 8; ++i) EXPECT_TRUE(shows_its_own(list, textures, i));
  // Far back: freed, it is decoded again and shows its own pixels.
  EXPECT_EQ(cache.find(IconList::uri_of(3), kIconSide, kIconSide).state, ImageState::Pending);
  list.frame(0, 8);
  EXPECT_EQ(textures.created, 308);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(shows_its_own(list, textures, i));
}

TEST(ImageCacheIconThreads, NeverFreesAnIconDrawnInTheFrameJustDrawnThoughTheyPassTheBound) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  constexpr int kShown = kUndrawnIcons + 40;
  IconList list(cache, kShown);
  for (int frame = 0; frame < 4; ++frame) list.frame(0, kShown);
  for (int i = 0; i < kShown; ++i) ASSERT_TRUE(shows_its_own(list, textures, i));
  EXPECT_TRUE(textures.destroyed.empty());

  // A frame that draws none of them: they are out of view now.
  cache.upload();
  EXPECT_EQ(textures.alive.size(), static_cast<std::size_t>(kUndrawnIcons));
  EXPECT_EQ(textures.destroyed.size(), 40u);
}

TEST(ImageCacheIconThreads, TheLeastRecentlyDrawnIconGoesFirst) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  IconList list(cache, kUndrawnIcons + 3);
  // One icon a frame; icon 0 is drawn again before the last two.
  for (int i = 0; i < kUndrawnIcons; ++i) list.frame(i, 1);
  list.frame(0, 1);
  list.frame(kUndrawnIcons, 1);
  EXPECT_EQ(textures.destroyed.size(), 0u) << "exactly the bound out of view";
  list.frame(kUndrawnIcons + 1, 1);
  EXPECT_TRUE(list.ready(0));
  EXPECT_FALSE(list.ready(1));
  EXPECT_TRUE(list.ready(2));
  EXPECT_EQ(textures.destroyed.size(), 1u);
}

TEST(ImageCacheIconThreads, AnIconDecodedAfterItLeftTheViewCountsInTheBound) {
  auto gate = std::make_shared<Gate>(false);
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [gate] { gate->pass(); });
  IconList list(cache, kUndrawnIcons + 2);
  for (int i = 0; i <= kUndrawnIcons; ++i) list.frame(i, 1);

  // In view for one frame, the last icon's decode waits behind a picture's
  // whose repaint holds the worker past that frame's upload.
  const int late = kUndrawnIcons + 1;
  const std::string picture = png_of(kIconSide, kIconSide, 0x0A0B0CFF);
  gate->close();
  cache.load_image_from_bytes("bytes://qorvel/picture.png", picture, ImageKind::Picture);
  cache.find("bytes://qorvel/picture.png", kIconSide, kIconSide);
  list.draw(late);
  const bool held = gate->wait_entered();
  cache.upload();
  // Out of view when its decode comes.
  gate->release();
  ASSERT_TRUE(held);
  ASSERT_TRUE(cache.wait_until_idle(kDecodeTimeout));
  cache.upload();
  EXPECT_TRUE(shows_its_own(list, textures, late));
  EXPECT_FALSE(list.ready(0));
  EXPECT_FALSE(list.ready(1)) << "the oldest out of view when it came";
  EXPECT_TRUE(list.ready(2));
  EXPECT_EQ(textures.alive.size(), static_cast<std::size_t>(kUndrawnIcons) + 1) << "the icons and the picture";
}

TEST(ImageCacheIconThreads, PicturesScrolledPastAreNotBoundAsIcons) {
  RecordingUploader::Record textures;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  constexpr int kPictures = kUndrawnIcons + 72;
  IconList list(cache, kPictures, ImageKind::Picture);
  for (int top = 0; top + 8 <= kPictures; top += 8) list.frame(top, 8);
  EXPECT_TRUE(textures.destroyed.empty());
  for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(shows_its_own(list, textures, i));
}

TEST(ImageCacheIconThreads, IconsComingIntoViewTakeOverTheTexturesOfThoseFreed) {
  RecordingUploader::Record textures;
  textures.replaceable = true;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  IconList list(cache, 300);
  // The same as without taking textures over, every view checked.
  scroll_down(list, textures, 292);
  EXPECT_EQ(textures.created, 8 + kUndrawnIcons);
  EXPECT_EQ(textures.replaced, 300 - 8 - kUndrawnIcons);
  EXPECT_TRUE(textures.destroyed.empty());
  EXPECT_EQ(cache.accounted_bytes(), (8 + kUndrawnIcons) * kIconBytes);
}

TEST(ImageCacheIconThreads, ATextureIsTakenOverOnlyAtItsOwnSize) {
  RecordingUploader::Record textures;
  textures.replaceable = true;
  ImageCache cache(std::make_unique<RecordingUploader>(textures), [] {});
  IconList list(cache, kUndrawnIcons + 1);
  for (int i = 0; i <= kUndrawnIcons; ++i) list.frame(i, 1);
  // Icon 0 is now the oldest out of view, past the bound by one; a new
  // icon of another size comes into view.
  const std::string small = png_of(32, 32, 0x204060FF);
  cache.load_image_from_bytes("bytes://qorvel/small.png", small);
  cache.find("bytes://qorvel/small.png", 32, 32);
  list.frame(kUndrawnIcons + 1, 0);
  EXPECT_FALSE(list.ready(0));
  EXPECT_EQ(textures.replaced, 0);
  EXPECT_EQ(textures.destroyed.size(), 1u);
  const ImageLookup found = cache.find("bytes://qorvel/small.png", 32, 32);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(textures.alive.at(id_of(found.texture)).width, 32);
}

// --- Bytes registered again -------------------------------------------------

TEST_F(ImageCacheThreads, OtherBytesOfTheSameLengthInOtherStorageAreANewImage) {
  const std::string first = png_of(6, 6, 0x102030FF);
  const std::string second = png_of(6, 6, 0x302010FF);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_NE(first, second);
  cache_.load_image_from_bytes("bytes://qorvel/same.png", first);
  cache_.find("bytes://qorvel/same.png", 6, 6);
  settle();
  cache_.load_image_from_bytes("bytes://qorvel/same.png", second);
  EXPECT_EQ(cache_.find("bytes://qorvel/same.png", 6, 6).state, ImageState::Pending);
  settle();
  const ImageLookup found = cache_.find("bytes://qorvel/same.png", 6, 6);
  ASSERT_EQ(found.state, ImageState::Ready);
  EXPECT_EQ(testing::rgba_at(textures_.alive.at(id_of(found.texture)).rgba, 6, 2, 2), 0x302010FFu);
}

TEST_F(ImageCacheThreads, AFailedImageIsKnownAgainByItsBytesAlone) {
  // Damaged when decoded: the same bytes elsewhere are not decoded again.
  const std::string damaged = png_of(8, 8).substr(0, 40);
  const std::string damaged_copy = damaged;
  cache_.load_image_from_bytes("bytes://qorvel/bad.png", damaged);
  cache_.find("bytes://qorvel/bad.png", 8, 8);
  settle();
  ASSERT_EQ(cache_.find("bytes://qorvel/bad.png", 8, 8).state, ImageState::Failed);
  ASSERT_EQ(repaints_->load(), 1);
  cache_.load_image_from_bytes("bytes://qorvel/bad.png", damaged_copy);
  EXPECT_EQ(cache_.find("bytes://qorvel/bad.png", 8, 8).state, ImageState::Failed);
  ASSERT_TRUE(cache_.wait_until_idle(kDecodeTimeout));
  EXPECT_EQ(repaints_->load(), 1);

  // Of no known format, then an SVG of the same length: that one shows.
  std::string svg(kSquareSvg);
  std::string unknown(svg.size(), 'x');
  cache_.load_image_from_bytes("bytes://qorvel/later.svg", unknown);
  ASSERT_EQ(cache_.find("bytes://qorvel/later.svg", 8, 8).state, ImageState::Failed);
  const std::string unknown_copy = unknown;
  cache_.load_image_from_bytes("bytes://qorvel/later.svg", unknown_copy);
  EXPECT_EQ(cache_.find("bytes://qorvel/later.svg", 8, 8).state, ImageState::Failed);
  cache_.load_image_from_bytes("bytes://qorvel/later.svg", svg);
  EXPECT_EQ(cache_.find("bytes://qorvel/later.svg", 8, 8).state, ImageState::Pending);
  settle();
  EXPECT_EQ(cache_.find("bytes://qorvel/later.svg", 8, 8).state, ImageState::Ready);
}

// --- SVG that copies itself ----------------------------------------------

TEST_F(ImageCacheThreads, ANestedUseSvgFailsAtOnceAndThePictureQueuedAfterItDecodes) {
  const std::string bomb = testing::nested_use_svg(5, 10);
  const std::string png = png_of(16, 16, 0x445566FF);
  cache_.load_image_from_bytes("bytes://repo/bomb/icon.svg", bomb);
  cache_.load_image_from_bytes("bytes://repo/next/icon.png", png);
  cache_.find("bytes://repo/bomb/icon.svg", 1024, 1024);
  cache_.find("bytes://repo/next/icon.png", 16, 16);
  // librsvg would hold the worker for a minute over the first.
  ASSERT_TRUE(cache_.wait_until_idle(std::chrono::seconds(5)));
  cache_.upload();
  const ImageLookup refused = cache_.find("bytes://repo/bomb/icon.svg", 1024, 1024);
  EXPECT_EQ(refused.state, ImageState::Failed);
  EXPECT_NE(refused.error.find("copied by <use>"), std::string_view::npos) << refused.error;
  // Refused at every size: the document is at fault.
  EXPECT_EQ(cache_.find("bytes://repo/bomb/icon.svg", 16, 16).state, ImageState::Failed);
  EXPECT_EQ(cache_.find("bytes://repo/next/icon.png", 16, 16).state, ImageState::Ready);
}

TEST_F(ImageCacheThreads, AnSvgTooComplexForALargeSizeStillDrawsSmall) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                    R"(<defs><rect id="r" width="10" height="10" fill="#fff"/></defs>)";
  for (int i = 0; i < 200; ++i) svg += R"(<use href="#r"/>)";
  svg += "</svg>";
  cache_.load_image_from_bytes("bytes://logo.svg", svg);
  cache_.find("bytes://logo.svg", 1024, 1024);
  settle();
  EXPECT_EQ(cache_.find("bytes://logo.svg", 1024, 1024).state, ImageState::Failed);
  cache_.find("bytes://logo.svg", 32, 32);
  settle();
  EXPECT_EQ(cache_.find("bytes://logo.svg", 32, 32).state, ImageState::Ready);
}

}  // namespace
}  // namespace qo::ui

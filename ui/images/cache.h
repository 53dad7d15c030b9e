// The window's images. Bytes are registered under a "bytes://" uri, which is
// only a key and never names a file. A worker thread decodes them (PNG and
// JPEG once, SVG once for each size it is drawn at); the main thread turns
// finished decodes into textures between frames and asks for a repaint
// through a callback, since the window sleeps until something asks.
//
// Entries are keyed by uri and content hash: other bytes under a known uri
// are a new image, and the old one's textures are freed. Until an image is
// decoded, and when it cannot be, it has no texture and nothing is drawn.
//
// Everything but the repaint callback runs on the main thread.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"
#include "ui/images/decode.h"
#include "ui/images/textures.h"

namespace qo::ui {

enum class ImageState : std::uint8_t { Unknown, Pending, Ready, Failed };

// What a draw finds under a uri.
struct ImageLookup {
  ImageState state = ImageState::Unknown;
  ImTextureID texture = nullptr;  // Ready only
  int width = 0;                  // the texture's pixels (Ready only)
  int height = 0;
  std::string_view error;  // Failed only; valid until the cache next changes
};

class ImageCache {
 public:
  // Called on the worker thread when a decode has finished; it must only
  // wake the window (it must not wait for the main thread).
  using RepaintRequest = std::function<void()>;

  // The SVG sizes kept for one image; the one used longest ago goes first.
  static constexpr std::size_t kMaxSvgSizes = 4;

  ImageCache(std::unique_ptr<ImageUploader> uploader, RepaintRequest request_repaint);
  // Frees every texture (the GL context must be current) and tells the
  // worker to stop; a decode in progress ends unseen, and no repaint is
  // asked once this has returned.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Registers `bytes` under `uri` with the caps of `kind`. Bytes over the cap
  // or of an unknown format fail at once; PNG and JPEG are queued for
  // decoding; an SVG waits for the size of its first draw. Calling it every
  // frame is cheap: a view of the same address and length as the last one
  // under `uri` is taken as the same bytes without hashing it again, so
  // bytes changed in place must come back in other storage. Any other view
  // is hashed, and bytes equal to those registered keep their image.
  void load_image_from_bytes(std::string_view uri, std::string_view bytes, ImageKind kind = ImageKind::Icon);

  // The image under `uri` as drawn into a box of `box_width` x `box_height`
  // pixels. An SVG is rendered fitted into that box (capped to its kind's
  // limit); while that size is pending, another size already rendered
  // stands in for it. Marks what it answers as in use.
  ImageLookup find(std::string_view uri, int box_width, int box_height);
  // The same without asking for any size: a raster image, or the SVG size
  // used last.
  ImageLookup find(std::string_view uri) const;

  // Between frames, before the frame's drawing: turns finished decodes into
  // textures and frees textures that were replaced before the last call
  // (a frame's draw data may still name those replaced during it).
  void upload();

  // Waits until nothing is queued or being decoded and every finished decode
  // has asked for its repaint (the results then wait for `upload`); false
  // when `timeout` passed first. For tests and tools: the window never waits.
  bool wait_until_idle(std::chrono::milliseconds timeout);

  // Textures alive, those waiting to be freed included.
  std::size_t texture_count() const;

 private:
  struct Shared;
  struct Raster {
    int box_width = 0;  // SVG only: the box it was rendered for
    int box_height = 0;
    ImageState state = ImageState::Pending;
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
    std::string error;
    std::uint64_t job = 0;   // the decode that fills it while pending
    std::uint64_t used = 0;  // the `upload` count when last found
  };
  struct Entry {
    const char* data = nullptr;  // the view registered last
    std::size_t size = 0;
    std::optional<Sha256Digest> hash;  // none for bytes over the cap
    ImageKind kind = ImageKind::Icon;
    bool svg = false;
    std::shared_ptr<const std::string> svg_bytes;  // kept to render new sizes
    std::optional<std::string> error;              // the whole image failed
    std::vector<Raster> rasters;                   // one for PNG and JPEG
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  // Hands the textures to the next uploads to free and forgets pending
  // decodes, dropping those not yet started.
  void retire(Raster& raster);
  void retire(Entry& entry);
  void enqueue(std::string_view uri, Raster& raster, std::shared_ptr<const std::string> bytes,
               const ImageLimits& limits, int box_width, int box_height);
  static ImageLookup lookup_of(const Raster& raster);

  std::unique_ptr<ImageUploader> uploader_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
  std::unordered_map<std::uint64_t, std::string> job_uris_;  // pending decodes
  std::uint64_t next_job_ = 1;
  std::uint64_t uploads_ = 0;
  std::vector<ImTextureID> retired_;       // replaced since the last `upload`
  std::vector<ImTextureID> retired_last_;  // replaced before it
};

}  // namespace qo::ui

// The window's images. Bytes are registered under a "bytes://" uri, which is
// only a key and never names a file. A worker thread decodes them for the
// size they are drawn at (a raster picture reduced to it, an SVG rendered at
// it); the main thread turns finished decodes into textures between frames
// and asks for a repaint through a callback, since the window sleeps until
// something asks.
//
// Entries are keyed by uri and content: other bytes under a known uri
// are a new image, and the old one's textures are freed. Until an image is
// decoded, and when it cannot be, it has no texture and nothing is drawn.
//
// Memory is bounded three times. An image not drawn for `kUnusedFrames`
// frames is forgotten, bytes and textures; counted in frames, not seconds,
// because an idle window draws rarely and a picture still on screen is drawn
// in every frame it does draw. The textures of icons not drawn in the frame
// just drawn stay within `kUndrawnIconBytes`: a long list scrolled through
// keeps the icons near the view, not all it passed, and an icon costs little
// to render again when it comes back. And the textures with the decoded
// pixels waiting for them stay within the byte bound given at construction.
// In both byte bounds the texture drawn longest ago goes first, never one
// drawn in the frame just drawn. A texture freed in an `upload` is given to
// a new image of its size in the same call when there is one: a renderer
// that keeps textures in process memory would otherwise leave its heap
// full of holes that new textures do not fit.
//
// SVG from outside the program is rendered in child processes
// (svg_child.h) by workers of their own, so a document that stalls or crashes
// its renderer fails alone and never holds the PNG, JPEG and built-in SVG
// decodes queued beside it.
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

#include "ui/images/decode.h"
#include "ui/images/svg_child.h"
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

  // The sizes kept for one image; the one used longest ago goes first.
  static constexpr std::size_t kMaxSizes = 4;
  // Workers that render SVG from outside, each through one child at a time.
  static constexpr std::size_t kSvgChildWorkers = 2;
  // About five seconds of drawing at the display's rate.
  static constexpr std::uint64_t kUnusedFrames = 300;
  // About 128 icons of 64 x 64 pixels: a few pages scrolled back show at
  // once, without a render.
  static constexpr std::size_t kUndrawnIconBytes = std::size_t{2} << 20;
  // Room for what a large window shows at once, a 4096-pixel lightbox
  // picture among them.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

  // `max_bytes` bounds the textures and decoded pixels; a quarter of it is
  // kept for decodes waiting to become textures, and a single image drawn
  // larger than that quarter fails with NoRoom. `svg_renderer` is the
  // absolute path of the program that renders SVG from outside.
  ImageCache(std::unique_ptr<ImageUploader> uploader, RepaintRequest request_repaint,
             std::size_t max_bytes = kDefaultMaxBytes, std::string svg_renderer = svg_renderer_beside_executable());
  // Frees every texture (the GL context must be current) and tells the
  // workers to stop; a decode in progress ends unseen, a child rendering an
  // SVG is killed and reaped before this returns, and no repaint is asked
  // once this has returned.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Registers `bytes` under `uri` with the caps of `kind`, keeping a copy to
  // decode from. An SVG is rendered in this process only when `origin` says
  // it was compiled into the program. Bytes over the cap or of an unknown format fail at once;
  // nothing is decoded before the image is asked for at a size. Calling it
  // every frame is cheap: a view of the same address and length as the last
  // one under `uri` is taken as the same bytes without reading it again, so
  // bytes changed in place must come back in other storage. Any other view
  // is compared with the copy (an image that failed keeps only a 64-bit
  // fingerprint of its bytes), and bytes equal to those registered keep
  // their image. An image forgotten as unused is Unknown until it is
  // registered again (as `paint_image` with a source does every frame).
  void load_image_from_bytes(std::string_view uri, std::string_view bytes, ImageKind kind = ImageKind::Icon,
                             ImageOrigin origin = ImageOrigin::Outside);

  // The image under `uri` as drawn into a box of `box_width` x `box_height`
  // pixels: fitted into that box (capped to its kind's limit), a PNG or JPEG
  // never larger than its own size. Each size is decoded when first asked
  // for, a larger one again from the bytes; while it is pending, another
  // size already decoded stands in for it. Marks what it answers as drawn
  // in this frame.
  ImageLookup find(std::string_view uri, int box_width, int box_height);
  // The same without asking for any size: the size used last.
  ImageLookup find(std::string_view uri) const;

  // Between frames, before the frame's drawing: forgets images unused for
  // `kUnusedFrames`, turns finished decodes into textures within the bound,
  // frees icon textures past `kUndrawnIconBytes` and frees textures that
  // were replaced before the last call (a frame's draw data may still name
  // those replaced during it). One call is one frame for the counts above.
  void upload();

  // Waits until no worker has anything it may start (nothing queued, or no
  // room left for more results before the next `upload`), nothing is being
  // decoded or rendered in a child and every finished decode has asked for
  // its repaint; false when
  // `timeout` passed first. For tests and tools: the window never waits.
  bool wait_until_idle(std::chrono::milliseconds timeout);

  // Textures alive, those waiting to be freed included.
  std::size_t texture_count() const;
  // What the bound counts: four bytes a pixel of every texture alive (those
  // waiting to be freed included), of every decode waiting for `upload` and
  // of the one being decoded (as large as its box, until it is done). Not
  // the registered bytes, which the caller holds too and which go with an
  // unused image, nor a PNG's full size while the worker reduces it.
  std::size_t accounted_bytes() const;
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  struct Shared;
  struct Raster {
    int box_width = 0;  // the box it is decoded for
    int box_height = 0;
    ImageState state = ImageState::Pending;
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
    std::string error;
    std::uint64_t job = 0;   // the decode that fills it while pending
    std::uint64_t used = 0;  // the `upload` count when last found
    std::size_t no_room = 0;  // the bytes a result found no room for; 0 otherwise
    std::size_t bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
  };
  struct Entry {
    const char* data = nullptr;  // the view registered last
    std::size_t size = 0;
    ImageKind kind = ImageKind::Icon;
    ImageOrigin origin = ImageOrigin::Outside;
    bool svg = false;
    std::shared_ptr<const std::string> bytes;  // kept to decode new sizes
    std::optional<std::string> error;          // the whole image failed
    std::size_t fingerprint = 0;               // of the bytes, once failed within the cap
    int source_width = 0;                      // PNG and JPEG, once decoded
    int source_height = 0;
    std::uint64_t used = 0;  // the `upload` count when last registered or found
    std::vector<Raster> rasters;
  };
  struct Retired {
    ImTextureID texture = nullptr;
    std::size_t bytes = 0;
  };
  struct Spare {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  // Hands the textures to the next uploads to free and forgets pending
  // decodes, dropping those not yet started.
  void retire(Raster& raster);
  void retire(Entry& entry);
  void enqueue(std::string_view uri, Raster& raster, const Entry& entry, const ImageLimits& limits, int box_width,
               int box_height);
  static ImageLookup lookup_of(const Raster& raster);
  void destroy(ImTextureID texture, std::size_t bytes);
  // Takes a texture not drawn in the frame just drawn off its raster; a
  // texture made later in the same `upload` may take it over, or it is
  // freed at the end of that call.
  void spare(Raster& raster);
  // As `spare`, and the raster is Pending again with no decode queued: a
  // later draw decodes it anew.
  void spare_to_pending(Raster& raster);
  // A texture of the image's pixels: a spare of its size given them, so the
  // renderer frees and allocates nothing, or a new one.
  ImTextureID texture_of(const DecodedImage& image);
  // The textures not drawn since the last upload whose freeing, least
  // recently drawn first, lets `bytes` more fit in the textures' share;
  // none when even all of them would not.
  std::optional<std::vector<Raster*>> room_for(std::size_t bytes);
  // Frees those textures; false, freeing nothing, when they would not do.
  bool make_room(std::size_t bytes);
  void forget_unused();
  // Frees the textures of icons not drawn in the frame just drawn, least
  // recently drawn first, until they are within `kUndrawnIconBytes`.
  void bound_undrawn_icons();
  void take_finished();

  std::unique_ptr<ImageUploader> uploader_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
  std::unordered_map<std::uint64_t, std::string> job_uris_;  // pending decodes
  std::uint64_t next_job_ = 1;
  std::uint64_t uploads_ = 0;
  std::size_t max_bytes_;
  std::size_t waiting_share_;  // of `max_bytes_`, for decodes not yet uploaded
  std::size_t texture_bytes_ = 0;      // every texture alive, retired ones included, spares not
  std::vector<Retired> retired_;       // replaced since the last `upload`
  std::vector<Retired> retired_last_;  // replaced before it
  std::vector<Spare> spare_;           // taken off during `upload`, empty outside it
};

}  // namespace qo::ui

// The glyph pages: square one-byte coverage images that glyph bitmaps are
// packed into as they are first needed. Pages only grow until they are all
// dropped together (a new font set or pixel density); each keeps the
// rectangle written since its last upload, so the drawing side sends only
// that part to its texture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qo::ui {

// A rectangle of texels, x1 and y1 exclusive.
struct GlyphRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const GlyphRect&, const GlyphRect&) = default;
};

// Where one glyph bitmap sits: its page and texel rectangle.
struct GlyphSlot {
  std::uint32_t page = 0;
  GlyphRect rect;
};

class GlyphPage {
 public:
  static constexpr int kSize = 1024;

  GlyphPage();
  // Row-major coverage, kSize bytes a row.
  std::span<const std::uint8_t> pixels() const { return pixels_; }
  // Written since the last `mark_uploaded`; empty when nothing was.
  const GlyphRect& dirty() const { return dirty_; }
  void mark_uploaded() { dirty_ = {}; }

 private:
  friend class GlyphPages;
  struct Shelf {
    int y;
    int height;
    int x;  // first free column
  };
  std::optional<GlyphRect> reserve(int width, int height);
  void write(const GlyphRect& at, const std::uint8_t* rows, int pitch);

  std::vector<std::uint8_t> pixels_;
  std::vector<Shelf> shelves_;
  int next_shelf_y_ = 0;
  GlyphRect dirty_;
};

class GlyphPages {
 public:
  // Copies a `width` x `height` coverage bitmap (rows `pitch` bytes apart)
  // into the first page with room, opening a page when none has. Nothing for
  // an empty bitmap or one larger than a page.
  std::optional<GlyphSlot> add(int width, int height, const std::uint8_t* rows, int pitch);

  std::size_t size() const { return pages_.size(); }
  const GlyphPage& page(std::size_t i) const { return pages_[i]; }
  GlyphPage& page(std::size_t i) { return pages_[i]; }

  // Drops every page; the generation then differs, so textures made from the
  // old pages are known to be stale.
  void clear();
  std::uint64_t generation() const { return generation_; }

 private:
  std::vector<GlyphPage> pages_;
  std::uint64_t generation_ = 0;
};

}  // namespace qo::ui

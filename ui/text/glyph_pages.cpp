/*
 * Packs glyph bitmaps into square pages by shelves, rows of fixed height filled from left to
 * right. GlyphPages::add tries the pages in order, and the first whose reserve finds room gets the
 * bitmap through write, which also widens that page's dirty rectangle. Space is never handed back
 * singly; clear drops all pages at once.
 */
#include "ui/text/glyph_pages.h"

#include <algorithm>
#include <cstring>

namespace qo::ui {
namespace {

// Empty texels around each glyph, so filtering never samples a neighbour.
constexpr int kPadding = 1;

}  // namespace

GlyphPage::GlyphPage() : pixels_(static_cast<std::size_t>(kSize) * kSize, 0) {}

std::optional<GlyphRect> GlyphPage::reserve(int width, int height) {
  const int w = width + 2 * kPadding;
  const int h = height + 2 * kPadding;
  if (w > kSize || h > kSize) return std::nullopt;
  // The tightest shelf that wastes at most half its height keeps glyphs of one
  // size together.
  Shelf* best = nullptr;
  for (Shelf& shelf : shelves_) {
    // A bitmap 10 high needs h = 12 and takes shelves 12 to 24 high; on a taller one it would
    // waste over half.
    if (h <= shelf.height && shelf.height <= h * 2 && shelf.x + w <= kSize &&
        (best == nullptr || shelf.height < best->height)) {
      best = &shelf;
    }
  }
  if (best == nullptr) {
    if (next_shelf_y_ + h > kSize) return std::nullopt;
    shelves_.push_back({next_shelf_y_, h, 0});
    next_shelf_y_ += h;
    best = &shelves_.back();
  }
  // The rectangle leaves out the padding, while the shelf advances by the padded width.
  const GlyphRect at{best->x + kPadding, best->y + kPadding, best->x + kPadding + width,
                     best->y + kPadding + height};
  best->x += w;
  return at;
}

void GlyphPage::write(const GlyphRect& at, const std::uint8_t* rows, int pitch) {
  const int width = at.x1 - at.x0;
  for (int y = at.y0; y < at.y1; ++y) {
    std::memcpy(&pixels_[static_cast<std::size_t>(y) * kSize + at.x0],
                rows + static_cast<std::ptrdiff_t>(y - at.y0) * pitch, static_cast<std::size_t>(width));
  }
  if (dirty_.empty()) {
    dirty_ = at;
  } else {
    // One rectangle has to cover all writes, so it may include texels that did not change.
    dirty_ = {std::min(dirty_.x0, at.x0), std::min(dirty_.y0, at.y0), std::max(dirty_.x1, at.x1),
              std::max(dirty_.y1, at.y1)};
  }
}

std::optional<GlyphSlot> GlyphPages::add(int width, int height, const std::uint8_t* rows, int pitch) {
  if (width <= 0 || height <= 0 || width + 2 * kPadding > GlyphPage::kSize ||
      height + 2 * kPadding > GlyphPage::kSize) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (auto at = pages_[i].reserve(width, height)) {
      pages_[i].write(*at, rows, pitch);
      return GlyphSlot{static_cast<std::uint32_t>(i), *at};
    }
  }
  pages_.emplace_back();
  // Cannot come back empty: the size was checked above and the page is new.
  auto at = pages_.back().reserve(width, height);
  pages_.back().write(*at, rows, pitch);
  return GlyphSlot{static_cast<std::uint32_t>(pages_.size() - 1), *at};
}

void GlyphPages::clear() {
  pages_.clear();
  ++generation_;
}

}  // namespace qo::ui

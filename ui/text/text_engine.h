// The window's text engine: the installed font set (FreeType faces with
// HarfBuzz fonts over them), shaping of runs split by font coverage, a cache
// of shaped runs across frames, layout of single lines and layout jobs into
// galleys, and the glyph pages their glyphs are rasterised into.
//
// Sizes are em sizes in points; glyphs are shaped and rasterised at that size
// times the pixel density. Fonts, density and pages change only between
// frames (`begin_frame` / `end_frame`). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/font_definitions.h"
#include "ui/text/galley.h"
#include "ui/text/glyph_pages.h"

namespace qo::ui {

enum class TextDirection : std::uint8_t { LeftToRight, RightToLeft };

// Where a rasterised glyph's coverage is; no page for a glyph without ink.
struct GlyphImage {
  bool has_page = false;
  GlyphSlot slot;
  float left = 0;  // points from the pen to the bitmap's left edge
  float top = 0;   // points from the baseline up to the bitmap's top edge
  float width = 0;
  float height = 0;
};

struct ShapedGlyph {
  std::uint32_t font = 0;  // index in the installed set
  std::uint32_t glyph_id = 0;
  std::uint32_t cluster = 0;  // byte offset in the run's text
  float x_advance = 0;        // points
  float x_offset = 0;
  float y_offset = 0;  // points, up
  GlyphImage image;
};

// A shaped run: glyphs left to right as shown, whatever the direction.
struct ShapedRun {
  std::string text;
  TextDirection direction = TextDirection::LeftToRight;
  std::vector<ShapedGlyph> glyphs;
  float width = 0;
  float ascent = 0;   // points above the baseline
  float descent = 0;  // points below it
  float row_height = 0;
};

struct TextCounters {
  std::uint64_t runs_shaped = 0;
  std::uint64_t glyphs_rasterised = 0;
  std::uint64_t layouts_kept = 0;  // given to `keep_layout`
};

// The most the run cache and the layout cache hold between frames, in
// estimated heap bytes.
struct CacheBounds {
  std::size_t run_bytes = std::size_t{16} << 20;
  std::size_t layout_bytes = std::size_t{16} << 20;
};

// One cluster of a shaped run (its byte offset in the run's text) and its
// horizontal extent in points from the run's left edge.
struct ClusterExtent {
  std::uint32_t cluster = 0;
  float left = 0;
  float right = 0;
};
// The clusters of `run` in text order, each glyph of a cluster merged in.
std::vector<ClusterExtent> cluster_extents(const ShapedRun& run);

// The x of the caret before the byte `offset` (a cluster boundary, or the
// text's size for its end): left edges in left-to-right runs, right edges in
// right-to-left ones.
float caret_x(const ShapedRun& run, std::size_t offset);
// The cluster boundary whose caret is nearest `x`.
std::size_t hit_test(const ShapedRun& run, float x);

class TextEngine {
 public:
  // An entry of the run or layout cache unused for this many frames is
  // dropped.
  static constexpr std::uint64_t kUnusedFramesKept = 120;

  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // Replaces the whole font set; fonts whose bytes FreeType cannot read are
  // left out with a warning. Drops the run cache and the glyph pages. Called
  // inside a frame, it takes effect when the frame ends, so what the frame
  // painted still finds its glyphs.
  void set_fonts(FontDefinitions definitions);
  // The framebuffer's pixels per point; a change drops the cache and pages,
  // at the end of the frame when called inside one.
  void set_pixels_per_point(float pixels_per_point);
  float pixels_per_point() const { return pixels_per_point_; }
  // The language (BCP 47) that single lines and layout jobs are shaped in.
  void set_language(std::string language) { language_ = std::move(language); }
  const std::string& language() const { return language_; }

  // Held from the end of the current frame on (of the next one, between
  // frames).
  void set_cache_bounds(CacheBounds bounds) { cache_bounds_ = bounds; }
  const CacheBounds& cache_bounds() const { return cache_bounds_; }

  void begin_frame();
  // Drops the runs and layouts that no frame used for `kUnusedFramesKept`
  // frames, then, least recently used first, those beyond the byte bounds
  // (the ones this frame used too: a frame that alone needs more than a bound
  // keeps all it uses until it ends); then applies a font set or density
  // given during the frame. Nothing is dropped at any other time.
  void end_frame();

  // `text` in one direction, split along the family's fallback list by the
  // first font that covers each whole grapheme cluster. An unknown family
  // falls back to the proportional one.
  std::shared_ptr<const ShapedRun> shape(std::string_view text, std::string_view family, float size,
                                         std::string_view language, TextDirection direction);

  // One unwrapped line: each maximal run of Arabic-block characters other
  // than the digits and the decimal and thousands separators is shaped right
  // to left, everything else left to right, the runs in string order.
  std::shared_ptr<const Galley> layout_text_line(std::string_view text, const FontId& font, Color32 color);
  // One unwrapped line shaped wholly in `direction`.
  std::shared_ptr<const Galley> layout_text_line(std::string_view text, const FontId& font, Color32 color,
                                                 TextDirection direction);
  // The width of `layout_text_line`.
  float measure(std::string_view text, const FontId& font);
  // One line no wider than `max_width` of a paragraph read in `paragraph`:
  // the text when it fits, else its longest start of whole grapheme clusters
  // that fits with "…" after it (spaces before the "…" dropped); the "…"
  // alone when nothing fits. Laid out in display order, the "…" at the
  // paragraph's visual end: right, or left when it reads from the right.
  std::shared_ptr<const Galley> elide(std::string_view text, const FontId& font, Color32 color, float max_width,
                                      TextDirection paragraph);
  // The same for a left-to-right paragraph.
  std::shared_ptr<const Galley> elide(std::string_view text, const FontId& font, Color32 color, float max_width);
  // Rows broken at line-break opportunities; a word wider than the job's
  // wrap width overflows a row of its own.
  std::shared_ptr<const Galley> layout(const LayoutJob& job);

  // The name a glyph's font was installed under; empty for an unknown index.
  std::string_view font_name(std::uint32_t font) const;

  // Layouts that callers build from this engine's galleys, kept under their
  // own keys and dropped like shaped runs: unused for `kUnusedFramesKept`
  // frames, beyond the layout bound, or with the fonts or the density, never
  // before the current frame ends, so the pointers stay valid until then. A
  // key must name everything the layout depends on besides the fonts and the
  // density.
  const void* find_layout(std::string_view key);
  // Keeps `layout` under `key` (replacing what was there) and returns it;
  // `heap_bytes` is what it holds (`heap_bytes.h`), the key counted apart.
  const void* keep_layout(std::string_view key, std::shared_ptr<const void> layout, std::size_t heap_bytes);

  const GlyphPages& pages() const { return pages_; }
  GlyphPages& pages() { return pages_; }
  const TextCounters& counters() const { return counters_; }
  std::size_t cached_runs() const;
  std::size_t cached_layouts() const;
  // The estimated heap bytes of each cache, its keys and table included.
  std::size_t cached_run_bytes() const;
  std::size_t cached_layout_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  GlyphPages pages_;
  TextCounters counters_;
  void apply_fonts(FontDefinitions definitions);
  void apply_pixels_per_point(float pixels_per_point);

  float pixels_per_point_ = 1;
  bool in_frame_ = false;
  std::optional<FontDefinitions> pending_fonts_;
  std::optional<float> pending_pixels_per_point_;
  CacheBounds cache_bounds_;
  std::string language_ = "en";
};

}  // namespace qo::ui

/*
 * Turns text into positioned glyphs with HarfBuzz, draws those glyphs with FreeType into shared
 * pages, and answers caret and hit-test questions about a finished run. A request first looks in
 * the run cache; on a miss the text is cut into grapheme clusters, each cluster gets a font and a
 * script, and neighbours that agree on both are shaped and rasterised together. Runs, caller-built
 * layouts and glyph images depend on the loaded fonts and the pixel scale, so a change of either
 * empties these caches along with the pages. Such a change waits for end_frame when it arrives
 * between begin_frame and end_frame. The frame counter stamps each cache use, and end_frame evicts
 * by that age and by total size.
 */
#include "ui/text/text_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include "base/log.h"
#include "base/utf8.h"
#include "ui/text/heap_bytes.h"
#include "ui/text/text_breaks.h"

namespace qo::ui {
namespace {

constexpr std::string_view kLogTarget = "kestrum_launcher_ui::text";

struct LoadedFont {
  std::string name;
  std::shared_ptr<const FontData> data;
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
  float pixel_size = 0;  // the size FreeType and HarfBuzz are set to
};

// Being transparent, together with std::equal_to<>, it lets the map be searched by string_view
// without building a std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Values by key in the order they were last used, each with its estimated
// heap bytes, so the least recently used can go first. A hit allocates
// nothing: the order is a list through the map's own nodes, which never move.
template <class Value>
class UseOrderedCache {
 public:
  struct Entry {
    Value value;
    std::size_t bytes = 0;
    std::uint64_t last_used = 0;  // frame
    Entry* newer = nullptr;
    Entry* older = nullptr;
    // Points at the key inside the map's own node, so eviction can get from the list back to the
    // map.
    const std::string* key = nullptr;
  };

  // A hit refreshes the frame and moves the entry to the newest end in one go. As the frame number
  // only grows, the list stays sorted by last_used, which is what lets eviction stop at the first
  // entry it wants to keep. The returned pointer is into the node and dies with the entry.
  const Value* find(std::string_view key, std::uint64_t frame) {
    const auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    Entry& entry = it->second;
    entry.last_used = frame;
    unlink(entry);
    link_newest(entry);
    return &entry.value;
  }

  // Replacing a value under an existing key first takes out its old bytes and its list links;
  // otherwise the total would count it twice and the list would be corrupted by linking the entry
  // again.
  const Value& keep(std::string_view key, Value value, std::size_t value_bytes, std::uint64_t frame) {
    auto [it, inserted] = map_.try_emplace(std::string(key));
    Entry& entry = it->second;
    if (!inserted) {
      bytes_ -= entry.bytes;
      unlink(entry);
    }
    entry.value = std::move(value);
    entry.bytes = value_bytes + heap_bytes_of(it->first) + kNodeBytes;
    entry.last_used = frame;
    entry.key = &it->first;
    link_newest(entry);
    bytes_ += entry.bytes;
    return entry.value;
  }

  // Drops from the least recently used end for as long as `drop` says so.
  template <class Drop>
  void drop_oldest_while(Drop drop) {
    // Compared afterwards so that the table is only resized when this call dropped something. With
    // 10 entries left it takes more than 256 buckets to trigger, with 1000 entries more than 4000.
    const std::size_t size_before = map_.size();
    while (oldest_ != nullptr && drop(*oldest_)) {
      // Unlinking and subtracting come before the erase, which destroys the entry. The total is up
      // to date before `drop` is asked again, so a predicate that reads bytes() sees the effect of
      // each removal.
      Entry& entry = *oldest_;
      unlink(entry);
      bytes_ -= entry.bytes;
      map_.erase(map_.find(*entry.key));
    }
    // A table left far larger than its entries gives its buckets back; an
    // empty one without allocating.
    if (map_.size() < size_before && map_.bucket_count() > 4 * std::max<std::size_t>(map_.size(), 64)) {
      if (map_.empty()) {
        map_ = {};
      } else {
        // Rehashing moves no nodes, so the list's pointers and the key pointers stay valid.
        map_.rehash(0);
      }
    }
  }

  void clear() {
    map_.clear();
    newest_ = oldest_ = nullptr;
    bytes_ = 0;
  }
  std::size_t size() const { return map_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  // A node of the map (its link, its pair and the cached hash) and its
  // share of the bucket array, which grows to twice the entries.
  static constexpr std::size_t kNodeBytes =
      heap_block_bytes(sizeof(void*) + sizeof(std::pair<const std::string, Entry>) + sizeof(std::size_t)) +
      2 * sizeof(void*);

  // A missing neighbour means the entry is at that end, so the list's own end pointer moves
  // instead. The entry must be linked: with both links null it is taken for the sole entry, and
  // the whole list would be forgotten.
  void unlink(Entry& entry) {
    (entry.newer != nullptr ? entry.newer->older : newest_) = entry.older;
    (entry.older != nullptr ? entry.older->newer : oldest_) = entry.newer;
    entry.newer = entry.older = nullptr;
  }
  // Expects an entry that is not in the list. In an empty list it becomes both the newest and the
  // oldest.
  void link_newest(Entry& entry) {
    entry.older = newest_;
    entry.newer = nullptr;
    (newest_ != nullptr ? newest_->newer : oldest_) = &entry;
    newest_ = &entry;
  }

  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> map_;
  Entry* newest_ = nullptr;
  Entry* oldest_ = nullptr;
  std::size_t bytes_ = 0;
};

// Counts the run with its text and glyph array; the glyphs' pixels live in the pages and are not
// part of it.
std::size_t heap_bytes(const ShapedRun& run) {
  return shared_block_bytes<ShapedRun>() + heap_bytes_of(run.text) + heap_bytes_of(run.glyphs);
}

// The size is held in whole 64ths of a pixel, the same rounding set_pixel_size hands to FreeType,
// so equal keys mean equal rendered sizes: 13.3 px becomes 851.
struct GlyphKey {
  std::uint32_t font;
  std::uint32_t glyph;
  std::int32_t pixel_size_64;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// Font and glyph fill separate halves of the 64 bits, and the odd multiplier spreads small
// differences in size over the upper bits. Going through uint32 first keeps a negative size from
// sign-extending.
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const {
    std::uint64_t h = (static_cast<std::uint64_t>(k.font) << 32) ^ k.glyph;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.pixel_size_64)) * 0x9E3779B97F4A7C15ull;
    return std::hash<std::uint64_t>{}(h);
  }
};

// Characters that take no font of their own: joiners, variation selectors
// and controls follow whatever font their cluster has.
bool needs_no_glyph(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x200C || cp == 0x200D ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

hb_script_t script_of(char32_t cp) {
  return hb_unicode_script(hb_unicode_funcs_get_default(), static_cast<hb_codepoint_t>(cp));
}

// Spaces, digits and much punctuation are Common, and many combining marks are Inherited. Counting
// these as scripts of their own would cut a sentence into a new piece at each space.
bool is_weak_script(hb_script_t s) {
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

}  // namespace

struct TextEngine::Impl {
  FT_Library library = nullptr;
  // A position in this vector is the font number used by the family lists, glyph keys and shaped
  // glyphs, so these numbers mean nothing once the fonts are replaced.
  std::vector<LoadedFont> fonts;
  // Font numbers in order of preference: shaping tries them from the front.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> families;
  UseOrderedCache<std::shared_ptr<const ShapedRun>> runs;
  UseOrderedCache<std::shared_ptr<const void>> layouts;
  // Not evicted by age; entries stay until the fonts or the scale change, when the pages they
  // point into are cleared as well.
  std::unordered_map<GlyphKey, GlyphImage, GlyphKeyHash> glyphs;
  hb_buffer_t* buffer = nullptr;
  std::string key;  // reused, so a cache hit allocates nothing
  std::uint64_t frame = 0;

  Impl() {
    // Without a library apply_fonts loads nothing, so no family exists and shaping returns runs
    // that have text but no glyphs.
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      log::error(kLogTarget, "FreeType cannot start; no text is drawn");
    }
    buffer = hb_buffer_create();
  }
  // Fonts go before the library, because each HarfBuzz font still holds a reference to a FreeType
  // face that the library owns.
  ~Impl() {
    drop_fonts();
    hb_buffer_destroy(buffer);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // The HarfBuzz font gives back its own reference to the face, then FT_Done_Face gives back the
  // one from opening it. Only then may the LoadedFont go, since its shared data holds the bytes
  // FreeType reads in place.
  void drop_fonts() {
    for (LoadedFont& f : fonts) {
      hb_font_destroy(f.hb);
      FT_Done_Face(f.face);
    }
    fonts.clear();
    families.clear();
  }

  // An unknown name falls back to the proportional family; the result is null when that is absent
  // too.
  const std::vector<std::uint32_t>* family(std::string_view name) const {
    auto it = families.find(name);
    if (it == families.end()) it = families.find(kProportionalFamily);
    return it == families.end() ? nullptr : &it->second;
  }

  // At 72 dpi a point is a pixel, so the 26.6 size is simply px times 64. HarfBuzz keeps its own
  // scale taken from the face and has to be told of the change, or advances would stay at the
  // former size.
  void set_pixel_size(LoadedFont& f, float px) {
    if (f.pixel_size == px) return;
    FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72);
    hb_ft_font_changed(f.hb);
    f.pixel_size = px;
  }

  static bool skips(const LoadedFont& f, char32_t cp) {
    return std::ranges::any_of(f.data->skipped, [cp](const CodePointRange& r) { return cp >= r.first && cp <= r.last; });
  }

  // Characters that need no glyph are passed over, so a base with a variation selector only needs
  // the base, while a letter with a combining accent needs both. A cluster made up solely of such
  // characters counts as not covered and is left to the caller's later passes.
  bool covers(const LoadedFont& f, const char32_t* cps, std::size_t n) const {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (needs_no_glyph(cps[i])) continue;
      if (skips(f, cps[i]) || FT_Get_Char_Index(f.face, cps[i]) == 0) return false;
      any = true;
    }
    return any;
  }

  GlyphImage rasterise(std::uint32_t font, std::uint32_t glyph, float px, float pixels_per_point,
                       GlyphPages& pages, TextCounters& counters);
  ShapedRun shape(std::string_view text, std::string_view family_name, float size, std::string_view language,
                  TextDirection direction, float pixels_per_point, GlyphPages& pages, TextCounters& counters);
};

// The face must already be set to `px`, which shape does before calling; this method does not set
// it. The outcome is cached even when nothing could be drawn, so a glyph that fails or is too
// large is not tried again until the cache is cleared.
GlyphImage TextEngine::Impl::rasterise(std::uint32_t font, std::uint32_t glyph, float px, float pixels_per_point,
                                       GlyphPages& pages, TextCounters& counters) {
  const GlyphKey key{font, glyph, static_cast<std::int32_t>(std::lround(px * 64))};
  if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
  GlyphImage image;
  FT_Face face = fonts[font].face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = face->glyph;
    bool fits = true;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Only a bitmap that a page can hold is rendered, so a huge size never
      // allocates more than a page.
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      // The box is in 64ths of a pixel, and the extra 2 covers the truncated division and the
      // rounding out to whole pixels at both edges. From 30 to 700 the division gives 10, while
      // the glyph touches 11 pixel columns; the estimate is 12.
      const long w = (box.xMax - box.xMin) / 64 + 2;
      const long h = (box.yMax - box.yMin) / 64 + 2;
      fits = w < GlyphPage::kSize && h < GlyphPage::kSize;
    }
    if (fits && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      ++counters.glyphs_rasterised;
      const FT_Bitmap& bitmap = slot->bitmap;
      std::optional<GlyphSlot> at;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.pitch >= 0) {
        at = pages.add(static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), bitmap.buffer, bitmap.pitch);
      } else {
        FT_Bitmap gray;
        FT_Bitmap_Init(&gray);
        if (FT_Bitmap_Convert(library, &bitmap, &gray, 1) == 0) {
          // The converted bitmap keeps its few gray levels, which are stretched here to 0..255.
          // With 2 levels a value of 1 becomes 255; with 4 levels a value of 2 becomes 2 * 255 / 3
          // = 170.
          const int levels = gray.num_grays > 1 ? gray.num_grays - 1 : 1;
          for (unsigned y = 0; y < gray.rows; ++y) {
            for (unsigned x = 0; x < gray.width; ++x) {
              std::uint8_t& v = gray.buffer[y * static_cast<unsigned>(gray.pitch) + x];
              v = static_cast<std::uint8_t>(std::min(255, v * 255 / levels));
            }
          }
          at = pages.add(static_cast<int>(gray.width), static_cast<int>(gray.rows), gray.buffer, gray.pitch);
        }
        FT_Bitmap_Done(library, &gray);
      }
      if (at) {
        image.has_page = true;
        image.slot = *at;
        // The bitmap is measured in physical pixels and the image in points: at a scale of 2, a
        // bitmap 18 pixels wide is 9 points wide. FreeType's top is the distance from the baseline
        // up to the first row.
        image.left = static_cast<float>(slot->bitmap_left) / pixels_per_point;
        image.top = static_cast<float>(slot->bitmap_top) / pixels_per_point;
        image.width = static_cast<float>(bitmap.width) / pixels_per_point;
        image.height = static_cast<float>(bitmap.rows) / pixels_per_point;
      }
    }
  }
  glyphs.emplace(key, image);
  return image;
}

ShapedRun TextEngine::Impl::shape(std::string_view text, std::string_view family_name, float size,
                                  std::string_view language, TextDirection direction, float pixels_per_point,
                                  GlyphPages& pages, TextCounters& counters) {
  ShapedRun run;
  run.text = std::string(text);
  run.direction = direction;
  const std::vector<std::uint32_t>* family_fonts = family(family_name);
  // Writing the test as !(size > 0) also turns away NaN. The early returns still carry the text
  // and direction, with no glyphs.
  if (family_fonts == nullptr || family_fonts->empty() || !(size > 0) || !std::isfinite(size)) return run;

  // HarfBuzz counts code points in an int.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return run;
  // Code points with the byte each starts at; an ill-formed byte is U+FFFD.
  std::u32string cps;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    auto cp = next_utf8_code_point(text, i);
    if (!cp) {
      cp = U'\uFFFD';
      // Resuming exactly one byte on guarantees progress and gives each bad byte its own entry:
      // 'a', 0xFF, 'b' yields three code points starting at 0, 1 and 2.
      i = at + 1;
    }
    cps.push_back(*cp);
    starts.push_back(at);
  }

  // Each grapheme cluster goes whole to the first font that covers it, so
  // marks stay with their base; its script is its first strong one.
  struct Cluster {
    std::size_t first;  // code point index
    std::size_t end;
    std::uint32_t font;
    hb_script_t script;
  };
  std::vector<Cluster> clusters;
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  // Both the boundaries and the code point starts ascend, so one index walks the code points once
  // across all clusters.
  std::size_t cp_index = 0;
  for (std::size_t b = 1; b < bounds.size(); ++b) {
    const std::size_t first = cp_index;
    while (cp_index < cps.size() && starts[cp_index] < bounds[b]) ++cp_index;
    // No code point starts between these two boundaries. Skipping it keeps clusters non-empty,
    // which the uses of c[0] below rely on.
    if (cp_index == first) continue;
    const char32_t* c = cps.data() + first;
    const std::size_t n = cp_index - first;
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t f : *family_fonts) {
      if (covers(fonts[f], c, n)) {
        chosen = f;
        break;
      }
    }
    // No font has the whole cluster, so settle for one that has at least its first character; a
    // mark may then be missing, but the base is still drawn.
    if (!chosen) {
      for (std::uint32_t f : *family_fonts) {
        if (!skips(fonts[f], c[0]) && FT_Get_Char_Index(fonts[f].face, c[0]) != 0) {
          chosen = f;
          break;
        }
      }
    }
    // A font's skipped characters are still better than a missing glyph.
    if (!chosen) {
      for (std::uint32_t f : *family_fonts) {
        if (FT_Get_Char_Index(fonts[f].face, c[0]) != 0) {
          chosen = f;
          break;
        }
      }
    }
    hb_script_t script = HB_SCRIPT_INVALID;
    for (std::size_t k = 0; k < n && script == HB_SCRIPT_INVALID; ++k) {
      if (const hb_script_t s = script_of(c[k]); !is_weak_script(s)) script = s;
    }
    // When no font knows even the first character, the family's first font takes the cluster and
    // shows its missing-glyph shape.
    clusters.push_back({first, cp_index, chosen.value_or((*family_fonts)[0]), script});
  }
  // Neutral clusters take the script of the text before them, or after them
  // at the start.
  for (std::size_t k = 1; k < clusters.size(); ++k) {
    // In a Latin word followed by a comma, a space and a Cyrillic word, the comma and space become
    // Latin, so the text makes two pieces and not three or more.
    if (clusters[k].script == HB_SCRIPT_INVALID) clusters[k].script = clusters[k - 1].script;
  }
  // After the forward pass only clusters at the very start can still lack a script, and walking
  // backwards carries the first strong one to them. Text with no strong character keeps
  // HB_SCRIPT_INVALID and is shaped as Common.
  for (std::size_t k = clusters.size(); k-- > 1;) {
    if (clusters[k - 1].script == HB_SCRIPT_INVALID) clusters[k - 1].script = clusters[k].script;
  }

  const hb_language_t hb_language =
      language.empty() ? HB_LANGUAGE_INVALID
                       : hb_language_from_string(language.data(), static_cast<int>(language.size()));
  const hb_direction_t hb_direction = direction == TextDirection::RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;

  // Widens the run's vertical metrics to include this font, so a fallback font can make a row
  // taller but never shorter. The pixel scale cancels out: at size 14 with scale 1 and 2000 units
  // per em, an ascender of 1900 gives 13.3 points and a descender of -500 gives 3.5. Fonts without
  // an em size are treated as having 1000 units.
  auto note_metrics = [&](std::uint32_t f) {
    LoadedFont& font = fonts[f];
    const float px = size * font.data->tweak.scale * pixels_per_point;
    const FT_Face face = font.face;
    const float units = face->units_per_EM > 0 ? static_cast<float>(face->units_per_EM) : 1000.0f;
    const float per_unit = px / units / pixels_per_point;
    const float ascent = static_cast<float>(face->ascender) * per_unit;
    const float descent = -static_cast<float>(face->descender) * per_unit;
    const float height = std::max(static_cast<float>(face->height) * per_unit, ascent + descent);
    run.ascent = std::max(run.ascent, ascent);
    run.descent = std::max(run.descent, descent);
    run.row_height = std::max(run.row_height, height);
  };
  // The family's first font counts even if no cluster uses it, so empty text still has a row
  // height.
  note_metrics((*family_fonts)[0]);

  // Pieces of one font and script, each shaped with the whole text as its
  // context so joining sees across a change of font.
  std::vector<std::vector<ShapedGlyph>> pieces;
  for (std::size_t k = 0; k < clusters.size();) {
    std::size_t end = k + 1;
    while (end < clusters.size() && clusters[end].font == clusters[k].font &&
           clusters[end].script == clusters[k].script) {
      ++end;
    }
    const std::uint32_t f = clusters[k].font;
    LoadedFont& font = fonts[f];
    const float px = size * font.data->tweak.scale * pixels_per_point;
    // Must precede both hb_shape and rasterise: the face is shared between runs, and an earlier
    // one may have left it at another size.
    set_pixel_size(font, px);
    note_metrics(f);

    // Clearing also resets direction, script and language, so each is set again for every piece
    // and no language leaks in from an earlier run.
    hb_buffer_clear_contents(buffer);
    hb_buffer_set_direction(buffer, hb_direction);
    hb_buffer_set_script(buffer, clusters[k].script == HB_SCRIPT_INVALID ? HB_SCRIPT_COMMON : clusters[k].script);
    if (hb_language != HB_LANGUAGE_INVALID) hb_buffer_set_language(buffer, hb_language);
    const std::size_t first = clusters[k].first;
    const std::size_t last = clusters[end - 1].end;
    // The whole text is passed, with the piece marked as a range in it. The cluster values that
    // come back are therefore indexes into `cps`, not into the piece.
    hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(cps.data()),
                             static_cast<int>(cps.size()), static_cast<unsigned>(first),
                             static_cast<int>(last - first));
    hb_shape(font.hb, buffer, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // HarfBuzz reports 64ths of a pixel here: an advance of 1152 at a scale of 2 is 18 pixels, or
    // 9 points.
    const float to_points = 1.0f / 64.0f / pixels_per_point;
    // The factor is of the font's own size, its scale applied.
    const float down = font.data->tweak.y_offset_factor * size * font.data->tweak.scale + font.data->tweak.y_offset;
    std::vector<ShapedGlyph> piece;
    piece.reserve(count);
    for (unsigned g = 0; g < count; ++g) {
      ShapedGlyph glyph;
      glyph.font = f;
      glyph.glyph_id = infos[g].codepoint;
      // Turns the code point index back into a byte offset, the unit the caret functions use. In
      // "éa" encoded with a two-byte é, index 1 becomes offset 2.
      glyph.cluster = static_cast<std::uint32_t>(starts[std::min<std::size_t>(infos[g].cluster, starts.size() - 1)]);
      glyph.x_advance = static_cast<float>(positions[g].x_advance) * to_points;
      glyph.x_offset = static_cast<float>(positions[g].x_offset) * to_points;
      // HarfBuzz offsets grow upwards, so a positive tweak is subtracted to lower the glyph. A
      // factor of 0.1 at size 20 and scale 1, with an offset of 1, lowers it by 3 points.
      glyph.y_offset = static_cast<float>(positions[g].y_offset) * to_points - down;
      glyph.image = rasterise(f, glyph.glyph_id, px, pixels_per_point, pages, counters);
      piece.push_back(glyph);
    }
    // HarfBuzz already returns a right-to-left piece in visual order, left to right, so only the
    // order of the pieces is reversed later, not the glyphs inside them.
    pieces.push_back(std::move(piece));
    k = end;
  }
  // Pieces are in text order; right to left the first one is rightmost.
  if (direction == TextDirection::RightToLeft) std::reverse(pieces.begin(), pieces.end());
  for (auto& piece : pieces) {
    for (const ShapedGlyph& g : piece) {
      run.width += g.x_advance;
      run.glyphs.push_back(g);
    }
  }
  return run;
}

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {}
TextEngine::~TextEngine() = default;

// Within a frame the change is only stored, because runs already handed out refer to the present
// font numbers and page slots. A second call in the same frame replaces the first.
void TextEngine::set_fonts(FontDefinitions definitions) {
  if (in_frame_) {
    pending_fonts_ = std::move(definitions);
  } else {
    apply_fonts(std::move(definitions));
  }
}

void TextEngine::set_pixels_per_point(float pixels_per_point) {
  if (in_frame_) {
    pending_pixels_per_point_ = pixels_per_point;
  } else {
    apply_pixels_per_point(pixels_per_point);
  }
}

// The caches and pages go first since they hold numbers of the fonts being dropped. A font that
// cannot be used is left out and the rest still load.
void TextEngine::apply_fonts(FontDefinitions definitions) {
  impl_->runs.clear();
  impl_->layouts.clear();
  impl_->glyphs.clear();
  pages_.clear();
  impl_->drop_fonts();
  if (impl_->library == nullptr) return;
  // Maps a name to its place among the fonts that did load, so an unreadable font leaves no gap in
  // the numbering. The views point into `definitions`, which lives until the end of this method.
  std::map<std::string_view, std::uint32_t> index_of;
  for (auto& [name, data] : definitions.font_data) {
    if (!data || !data->bytes) continue;
    const auto bytes = data->bytes->bytes();
    // FreeType takes both values as signed longs, so they are checked before the casts below.
    if (bytes.size() > static_cast<std::size_t>(LONG_MAX) || data->index > static_cast<std::uint32_t>(LONG_MAX)) {
      continue;
    }
    FT_Face face = nullptr;
    if (const FT_Error error = FT_New_Memory_Face(impl_->library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                                  static_cast<FT_Long>(data->index), &face);
        error != 0) {
      log::warn(kLogTarget, "font {} cannot be read (FreeType error {})", name, error);
      continue;
    }
    if (!data->axes.empty()) {
      FT_MM_Var* mm = nullptr;
      if (FT_Get_MM_Var(face, &mm) == 0) {
        std::vector<FT_Fixed> coords(mm->num_axis);
        // FreeType is given a value for every axis, so the ones not asked for start at the font's
        // default.
        for (FT_UInt a = 0; a < mm->num_axis; ++a) coords[a] = mm->axis[a].def;
        for (const FontAxisValue& value : data->axes) {
          const FT_ULong tag = FT_MAKE_TAG(value.tag[0], value.tag[1], value.tag[2], value.tag[3]);
          for (FT_UInt a = 0; a < mm->num_axis; ++a) {
            if (mm->axis[a].tag == tag) {
              // Axis values are 16.16 fixed point: a weight of 650 becomes 42598400. It is then
              // held within the range the font declares.
              const auto fixed = static_cast<FT_Fixed>(std::lround(static_cast<double>(value.value) * 65536.0));
              coords[a] = std::clamp(fixed, mm->axis[a].minimum, mm->axis[a].maximum);
            }
          }
        }
        FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
        FT_Done_MM_Var(impl_->library, mm);
      } else {
        // Expected for system fonts given a weight they may not have.
        log::debug(kLogTarget, "font {} has no variation axes; its axis values are ignored", name);
      }
    }
    // Created after the axis coordinates are set, so that HarfBuzz takes up the chosen variation.
    // It holds its own reference to the face, released in drop_fonts.
    hb_font_t* hb = hb_ft_font_create_referenced(face);
    // Advances come from unhinted outlines and so scale evenly with the size, while rasterise
    // loads its glyphs with light hinting.
    hb_ft_font_set_load_flags(hb, FT_LOAD_NO_HINTING);
    index_of.emplace(name, static_cast<std::uint32_t>(impl_->fonts.size()));
    // A pixel size of 0 differs from any positive size, so the first use sets up the face. Keeping
    // `data` here keeps the font's bytes alive for as long as the face reads them.
    impl_->fonts.push_back({name, data, face, hb, 0});
  }
  for (auto& [family, names] : definitions.families) {
    // Names that did not load are dropped and the order of the others is kept. A family left with
    // no fonts is still registered, so it yields runs without glyphs and does not fall back to the
    // proportional family.
    std::vector<std::uint32_t> list;
    for (const std::string& name : names) {
      if (auto it = index_of.find(name); it != index_of.end()) list.push_back(it->second);
    }
    impl_->families.emplace(family, std::move(list));
  }
}

void TextEngine::apply_pixels_per_point(float pixels_per_point) {
  // Ignores zero, negative, infinite and NaN scales, and leaves the caches alone when nothing
  // changes. The faces need no work here, as the next shaping sets them to the new pixel size.
  if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point) || pixels_per_point == pixels_per_point_) return;
  pixels_per_point_ = pixels_per_point;
  impl_->runs.clear();
  impl_->layouts.clear();
  impl_->glyphs.clear();
  pages_.clear();
}

void TextEngine::begin_frame() {
  ++impl_->frame;
  in_frame_ = true;
}

void TextEngine::end_frame() {
  // With a limit of 3, an entry last used in frame 10 survives the end of frame 12 and is dropped
  // at the end of frame 13.
  const auto unused = [&](const auto& entry) { return impl_->frame - entry.last_used >= kUnusedFramesKept; };
  // Age and size are enforced only here, so adding entries during a frame evicts nothing. If the
  // total is over its bound, entries used in this very frame can go too, oldest use first.
  impl_->runs.drop_oldest_while(
      [&](const auto& entry) { return unused(entry) || impl_->runs.bytes() > cache_bounds_.run_bytes; });
  impl_->layouts.drop_oldest_while(
      [&](const auto& entry) { return unused(entry) || impl_->layouts.bytes() > cache_bounds_.layout_bytes; });
  in_frame_ = false;
  if (pending_fonts_) {
    // Applied after eviction and once in_frame_ is false; these changes empty the caches anyway.
    FontDefinitions definitions = std::move(*pending_fonts_);
    pending_fonts_.reset();
    apply_fonts(std::move(definitions));
  }
  if (pending_pixels_per_point_) {
    apply_pixels_per_point(*pending_pixels_per_point_);
    pending_pixels_per_point_.reset();
  }
}

std::size_t TextEngine::cached_runs() const { return impl_->runs.size(); }

std::size_t TextEngine::cached_layouts() const { return impl_->layouts.size(); }

std::size_t TextEngine::cached_run_bytes() const { return impl_->runs.bytes(); }

std::size_t TextEngine::cached_layout_bytes() const { return impl_->layouts.bytes(); }

// The cache keeps ownership, so the pointer is good only while the entry stays. The type is
// erased, and the caller must cast back to what it stored under that key.
const void* TextEngine::find_layout(std::string_view key) {
  const auto* kept = impl_->layouts.find(key, impl_->frame);
  return kept != nullptr ? kept->get() : nullptr;
}

// `heap_bytes` is the caller's own estimate and counts towards the layout bound that end_frame
// enforces.
const void* TextEngine::keep_layout(std::string_view key, std::shared_ptr<const void> layout, std::size_t heap_bytes) {
  ++counters_.layouts_kept;
  return impl_->layouts.keep(key, std::move(layout), heap_bytes, impl_->frame).get();
}

std::string_view TextEngine::font_name(std::uint32_t font) const {
  return font < impl_->fonts.size() ? std::string_view(impl_->fonts[font].name) : std::string_view();
}

std::shared_ptr<const ShapedRun> TextEngine::shape(std::string_view text, std::string_view family, float size,
                                                   std::string_view language, TextDirection direction) {
  // The separators keep family and language apart, so "ab" with "c" differs from "a" with "bc".
  // The size has a fixed length and the text comes last, so neither needs one. The pixel scale is
  // left out because changing it clears the cache.
  std::string& key = impl_->key;
  key.clear();
  key.append(family).push_back('\x1f');
  key.append(language).push_back('\x1f');
  char size_bytes[sizeof(float)];
  std::memcpy(size_bytes, &size, sizeof size);
  key.append(size_bytes, sizeof size_bytes);
  key.push_back(direction == TextDirection::RightToLeft ? 'r' : 'l');
  key.append(text);
  if (const auto* kept = impl_->runs.find(key, impl_->frame)) return *kept;
  auto run = std::make_shared<const ShapedRun>(
      impl_->shape(text, family, size, language, direction, pixels_per_point_, pages_, counters_));
  ++counters_.runs_shaped;
  // Measured beforehand, because `run` is moved away in the argument list of the next call. The
  // caller gets its own shared_ptr, so the run outlives its eviction.
  const std::size_t bytes = heap_bytes(*run);
  return impl_->runs.keep(key, std::move(run), bytes, impl_->frame);
}

namespace {

// Each cluster's horizontal extent, in text order.
using ClusterSpan = ClusterExtent;

// Walks the glyphs from left to right, adding up advances, then sorts by text offset. Right to
// left, a glyph of cluster 3 advancing 5 followed by one of cluster 0 advancing 7 gives cluster 0
// from 5 to 12, then cluster 3 from 0 to 5.
std::vector<ClusterSpan> cluster_spans(const ShapedRun& run) {
  std::vector<ClusterSpan> spans;
  float x = 0;
  for (const ShapedGlyph& g : run.glyphs) {
    const float right = x + g.x_advance;
    // A cluster's glyphs are adjacent; a cluster met again is merged below.
    if (!spans.empty() && spans.back().cluster == g.cluster) {
      // Taking the larger edge keeps the extent from shrinking when a glyph in the cluster has a
      // negative advance.
      spans.back().right = std::max(spans.back().right, right);
    } else {
      spans.push_back({g.cluster, x, right});
    }
    x = right;
  }
  std::sort(spans.begin(), spans.end(), [](const ClusterSpan& a, const ClusterSpan& b) { return a.cluster < b.cluster; });
  std::vector<ClusterSpan> merged;
  for (const ClusterSpan& s : spans) {
    if (!merged.empty() && merged.back().cluster == s.cluster) {
      merged.back().left = std::min(merged.back().left, s.left);
      merged.back().right = std::max(merged.back().right, s.right);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// `spans` must be sorted by cluster, as cluster_spans returns them. An offset inside a cluster
// gives that cluster's leading edge, which is the right one in right-to-left text: with clusters
// at 0 and 3, offset 2 belongs to the first. The end of the text is at the width, or at 0 right to
// left.
float caret_of(const ShapedRun& run, const std::vector<ClusterSpan>& spans, std::size_t offset) {
  const bool rtl = run.direction == TextDirection::RightToLeft;
  if (spans.empty()) return 0;
  if (offset >= run.text.size()) return rtl ? 0 : run.width;
  // The cluster that holds the offset.
  auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                             [](std::size_t o, const ClusterSpan& s) { return o < s.cluster; });
  const ClusterSpan& span = it == spans.begin() ? *it : *(it - 1);
  return rtl ? span.right : span.left;
}

}  // namespace

std::vector<ClusterExtent> cluster_extents(const ShapedRun& run) { return cluster_spans(run); }

float caret_x(const ShapedRun& run, std::size_t offset) { return caret_of(run, cluster_spans(run), offset); }

// Tries the caret of each cluster and of the text's end and returns the nearest one's byte offset,
// so the result never falls inside a cluster. On a tie the smaller offset wins: with carets at 0,
// 10 and 20, x = 5 picks the first and x = 6 the second. A run without glyphs gives the text's
// size.
std::size_t hit_test(const ShapedRun& run, float x) {
  const std::vector<ClusterSpan> spans = cluster_spans(run);
  std::size_t best = 0;
  float best_distance = std::numeric_limits<float>::infinity();
  auto consider = [&](std::size_t offset) {
    const float d = std::fabs(caret_of(run, spans, offset) - x);
    if (d < best_distance) {
      best_distance = d;
      best = offset;
    }
  };
  for (const ClusterSpan& s : spans) consider(s.cluster);
  consider(run.text.size());
  return best;
}

}  // namespace qo::ui

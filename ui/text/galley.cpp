/*
 * Turns a LayoutJob into a Galley of placed rows and glyphs. Layouter::run cuts the text at
 * newlines, break_paragraph wraps each piece into byte ranges, items shapes a range into Items,
 * and place_row turns those into quads. Rows stack downward through galley.height, so they have to
 * be placed in order. When a job with a row limit has text left over or an over-wide last row,
 * elide shapes that row again with the overflow character. The TextEngine layout functions hand a
 * Layouter the job and the directions to use.
 */
#include "ui/text/galley.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/text/heap_bytes.h"
#include "ui/text/text_breaks.h"
#include "ui/text/text_engine.h"

namespace qo::ui {
namespace {

// Equals the default of LayoutJob::max_rows, so a job left at its default counts as unlimited in
// run; the two have to change together.
constexpr std::size_t kNoRowLimit = std::numeric_limits<std::size_t>::max();

// Shaped right to left when no direction is given: Arabic-block characters
// other than the digits and the decimal and thousands separators.
bool is_right_to_left(char32_t cp) {
  return bidi::is_arabic_block(cp) && !(cp >= 0x0660 && cp <= 0x0669) && !(cp >= 0x06F0 && cp <= 0x06F9) && cp != 0x066B &&
         cp != 0x066C;
}

// A malformed byte yields U+FFFD and a step of one byte from where the call began, wherever the
// decoder left `i`, so bad input cannot stall a loop.
char32_t code_point_at(std::string_view text, std::size_t& i) {
  const std::size_t at = i;
  if (auto cp = next_utf8_code_point(text, i)) return *cp;
  i = at + 1;
  return U'\uFFFD';
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// A piece of a row: one format and one direction, shaped as one run.
struct Item {
  std::size_t start;  // bytes of the job's text; an overflow item is empty
  std::size_t end;
  // Points into the job's sections or at the Layouter's default_format_, so an Item must not
  // outlive either.
  const TextFormat* format;
  std::shared_ptr<const ShapedRun> run;
};

// Letter spacing is added once per cluster, at its last glyph: clusters 0, 0, 2 get it twice.
// break_paragraph and place_row repeat this rule and have to agree with it, or rows are measured
// at one width and placed at another.
float item_width(const Item& item) {
  float w = item.run->width;
  const auto& glyphs = item.run->glyphs;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (i + 1 == glyphs.size() || glyphs[i + 1].cluster != glyphs[i].cluster) w += item.format->letter_spacing;
  }
  return w;
}

float items_width(const std::vector<Item>& items) {
  float w = 0;
  for (const Item& item : items) w += item_width(item);
  return w;
}

class Layouter {
 public:
  // With a `paragraph` direction the rows are put into display order (the
  // format of each run is the one at its start); without one, pieces follow
  // the string, each shaped in `direction` or by its characters.
  Layouter(TextEngine& engine, const LayoutJob& job, std::optional<TextDirection> direction,
           std::optional<TextDirection> paragraph = std::nullopt)
      : engine_(engine), job_(job), direction_(direction), paragraph_(paragraph) {}

  std::shared_ptr<const Galley> run();

 private:
  const TextFormat& format_at(std::size_t byte) const;
  std::shared_ptr<const ShapedRun> shape(std::string_view text, const TextFormat& format, TextDirection dir) {
    return engine_.shape(text, format.font.family, format.font.size, engine_.language(), dir);
  }
  std::vector<Item> items(std::size_t start, std::size_t end);
  std::vector<Item> display_items(std::size_t start, std::size_t end);
  // The overflow ends a row at its left: the paragraph, or the whole line,
  // reads from the right.
  bool overflow_at_left() const {
    return paragraph_.value_or(direction_.value_or(TextDirection::LeftToRight)) == TextDirection::RightToLeft;
  }
  Item overflow_item(std::size_t at);
  std::vector<std::pair<std::size_t, std::size_t>> break_paragraph(std::size_t start, std::size_t end);
  std::size_t trim_end(std::size_t start, std::size_t end) const;
  std::vector<Item> elide(std::size_t start, std::size_t end, float max_width);
  void place_row(const std::vector<Item>& items, std::size_t start, std::size_t end, bool elided, Galley& galley);

  TextEngine& engine_;
  const LayoutJob& job_;
  std::optional<TextDirection> direction_;
  std::optional<TextDirection> paragraph_;
  TextFormat default_format_;
};

// The first listed section covering the byte wins, then the last listed one starting at or before
// it, then the first section. With sections 0-5 and 8-12 (ends exclusive), byte 6 takes the first
// format and byte 12 the second.
const TextFormat& Layouter::format_at(std::size_t byte) const {
  const LayoutSection* before = nullptr;
  for (const LayoutSection& s : job_.sections) {
    if (s.byte_start <= byte && byte < s.byte_end) return s.format;
    if (s.byte_start <= byte) before = &s;
  }
  if (before != nullptr) return before->format;
  return job_.sections.empty() ? default_format_ : job_.sections.front().format;
}

// Items come back in the order place_row sets them, from left to right on screen.
std::vector<Item> Layouter::items(std::size_t start, std::size_t end) {
  if (paragraph_) return display_items(start, end);
  std::vector<Item> out;
  const std::string_view text = job_.text;
  std::size_t i = start;
  while (i < end) {
    const std::size_t item_start = i;
    const TextFormat* format = &format_at(i);
    std::size_t next = i;
    // The first character is taken without a test, so each piece holds at least one and the outer
    // loop moves on.
    const bool rtl = is_right_to_left(code_point_at(text, next));
    i = next;
    while (i < end) {
      next = i;
      const char32_t cp = code_point_at(text, next);
      // Formats are compared by address, so two sections with equal formats still split the run
      // and are shaped apart.
      if (&format_at(i) != format || (!direction_ && is_right_to_left(cp) != rtl)) break;
      i = next;
    }
    // Decoding reads from the whole text, so a character straddling `end` can carry `i` past it.
    i = std::min(i, end);
    const TextDirection dir = direction_.value_or(rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight);
    out.push_back({item_start, i, format, shape(text.substr(item_start, i - item_start), *format, dir)});
  }
  if (direction_ == TextDirection::RightToLeft) std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Item> Layouter::display_items(std::size_t start, std::size_t end) {
  const bool base_rtl = paragraph_ == TextDirection::RightToLeft;
  const std::vector<bidi::BidiRun> runs =
      bidi::split_bidi_runs(std::string_view(job_.text).substr(start, end - start), base_rtl);
  // Neighbouring runs of one direction are shaped as one, so joining and
  // kerning see across them; their order does not change by it.
  std::vector<bidi::BidiRun> merged;
  // Parallel to `merged`: each run's byte offset in the job, found by adding up run lengths. This
  // needs the runs in string order with their bytes unchanged.
  std::vector<std::size_t> starts;
  std::size_t at = start;
  for (const bidi::BidiRun& run : runs) {
    if (!merged.empty() && merged.back().rtl == run.rtl) {
      merged.back().text += run.text;
    } else {
      merged.push_back({run.text, run.rtl, false});
      starts.push_back(at);
    }
    at += run.text.size();
  }
  std::vector<Item> out;
  for (const std::size_t index : bidi::compute_visual_run_order(merged, base_rtl)) {
    const bidi::BidiRun& run = merged[index];
    const TextFormat& format = format_at(starts[index]);
    // Shaped right to left, brackets come out mirrored.
    out.push_back({starts[index], starts[index] + run.text.size(), &format,
                   shape(run.text, format, run.rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight)});
  }
  return out;
}

// Takes the format at the byte before the cut, so the overflow matches the text it follows.
// Without a set direction, one right-to-left character is enough to shape the whole overflow text
// that way.
Item Layouter::overflow_item(std::size_t at) {
  const TextFormat& format = format_at(at > 0 ? at - 1 : 0);
  std::string_view text = job_.overflow_character;
  bool rtl = false;
  for (std::size_t i = 0; i < text.size();) rtl = rtl || is_right_to_left(code_point_at(text, i));
  const TextDirection dir = direction_.value_or(rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight);
  return {at, at, &format, shape(text, format, dir)};
}

// Returns `start` when the range is all white space; spaces between words stay. For "a b  " from 0
// to 5 the result is 3.
std::size_t Layouter::trim_end(std::size_t start, std::size_t end) const {
  // Walk forward, remembering where the last non-space character ended.
  std::size_t kept = start;
  for (std::size_t i = start; i < end;) {
    const char32_t cp = code_point_at(job_.text, i);
    if (!is_white_space(cp)) kept = std::min(i, end);
  }
  return kept;
}

// The ranges join without gaps, each still holding the spaces it ends in; run trims them.
std::vector<std::pair<std::size_t, std::size_t>> Layouter::break_paragraph(std::size_t start, std::size_t end) {
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  const float wrap = job_.wrap_width;
  // The negated comparison makes a NaN width mean no wrapping too. An empty paragraph still gives
  // one empty row, which keeps blank lines.
  if (!(wrap < std::numeric_limits<float>::infinity()) || start == end) {
    rows.emplace_back(start, end);
    return rows;
  }
  // Each cluster's advance, from the paragraph shaped whole.
  std::vector<float> advance(end - start + 1, 0);
  for (const Item& item : items(start, end)) {
    const auto& glyphs = item.run->glyphs;
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
      float w = glyphs[g].x_advance;
      if (g + 1 == glyphs.size() || glyphs[g + 1].cluster != glyphs[g].cluster) w += item.format->letter_spacing;
      // Clusters count bytes from the item's start, so the item's own offset is added. Summing by
      // byte makes the result independent of the order the items are displayed in.
      advance[item.start - start + glyphs[g].cluster] += w;
    }
  }
  std::vector<float> before(advance.size(), 0);  // width of the bytes before an offset
  // Advances 5, 3, 4 give sums 0, 5, 8, 12, so the last two bytes measure 12 - 5 = 7.
  for (std::size_t b = 0; b + 1 < advance.size(); ++b) before[b + 1] = before[b] + advance[b];
  auto width = [&](std::size_t a, std::size_t b) { return before[b - start] - before[a - start]; };

  std::size_t row_start = start;
  std::size_t segment_start = start;
  float running = 0;
  bool has_content = false;
  for (std::size_t opportunity : line_break_opportunities(std::string_view(job_.text).substr(start, end - start))) {
    const std::size_t segment_end = start + opportunity;
    // The fit test leaves out the segment's own trailing spaces, while `running` counts them for
    // the next word. At 1 per character and a wrap of 5, "ab cd ef" gives 3 + 2 = 5, which fits,
    // then 6 + 2 = 8, so "ef" starts a new row.
    const std::size_t visible_end = trim_end(segment_start, segment_end);
    // A word moves to a new row only when the row holds more than spaces, so
    // an over-wide word overflows a row of its own.
    if (has_content && running + width(segment_start, visible_end) > wrap) {
      rows.emplace_back(row_start, segment_start);
      row_start = segment_start;
      running = 0;
      has_content = false;
    }
    running += width(segment_start, segment_end);
    has_content = has_content || visible_end > segment_start;
    segment_start = segment_end;
  }
  rows.emplace_back(row_start, end);
  return rows;
}

// Searches for the longest cut at a grapheme boundary that fits with the overflow, taking width to
// grow with the text kept. When no cut fits, the shortest is returned anyway and overflows.
std::vector<Item> Layouter::elide(std::size_t start, std::size_t end, float max_width) {
  // The kept text is shaped again with the overflow after it, so a cut word
  // takes its final form instead of keeping the glyphs it had mid-word.
  const std::vector<std::size_t> bounds = grapheme_boundaries(std::string_view(job_.text).substr(start, end - start));
  auto candidate = [&](std::size_t k) {
    // Trimming sets the overflow right after the last word, not after a space.
    const std::size_t kept = trim_end(start, start + bounds[k]);
    std::vector<Item> out = items(start, kept);
    // After the kept text: at its right end, or its left end right to left.
    if (overflow_at_left()) {
      out.insert(out.begin(), overflow_item(kept));
    } else {
      out.push_back(overflow_item(kept));
    }
    return out;
  };
  std::size_t lo = 0;
  std::size_t hi = bounds.size() - 1;
  while (lo < hi) {
    // Rounding up makes `lo = mid` move each time; rounded down, lo 2 and hi 3 would repeat
    // forever. From hi 4 the search tries 2, then 3 or 1.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (items_width(candidate(mid)) <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return candidate(lo);
}

// Appends to the end of galley.glyphs, so a row's quads are the glyph_count entries from
// first_glyph on.
void Layouter::place_row(const std::vector<Item>& row_items, std::size_t start, std::size_t end, bool elided,
                         Galley& galley) {
  GalleyRow row;
  row.top = galley.height;
  row.byte_start = start;
  row.byte_end = end;
  row.elided = elided;
  row.first_glyph = galley.glyphs.size();
  float ascent = 0;
  float descent = 0;
  float height = 0;
  // Shaping empty text yields the font's metrics, so a blank line keeps its height.
  if (row_items.empty()) {
    const TextFormat& format = format_at(start);
    const auto empty = shape({}, format, direction_.value_or(TextDirection::LeftToRight));
    ascent = empty->ascent;
    descent = empty->descent;
    height = empty->row_height;
  }
  for (const Item& item : row_items) {
    ascent = std::max(ascent, item.run->ascent);
    descent = std::max(descent, item.run->descent);
    height = std::max(height, item.run->row_height);
  }
  // Spare height is split evenly above and below: height 20, ascent 12 and descent 4 put the
  // baseline 12 + 2 = 14 under the row's top.
  const float baseline = row.top + ascent + (height - ascent - descent) / 2;
  float x = 0;
  for (const Item& item : row_items) {
    const auto& glyphs = item.run->glyphs;
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
      const ShapedGlyph& glyph = glyphs[g];
      // A glyph with no image on a page gets no quad, but its advance still counts.
      if (glyph.image.has_page) {
        galley.glyphs.push_back({x + glyph.x_offset + glyph.image.left, baseline - glyph.y_offset - glyph.image.top,
                                 glyph.image.width, glyph.image.height, glyph.image.slot.page, glyph.image.slot.rect,
                                 item.format->color});
      }
      x += glyph.x_advance;
      if (g + 1 == glyphs.size() || glyphs[g + 1].cluster != glyph.cluster) x += item.format->letter_spacing;
    }
  }
  row.width = x;
  row.height = height;
  row.glyph_count = galley.glyphs.size() - row.first_glyph;
  galley.width = std::max(galley.width, row.width);
  galley.height += height;
  galley.rows.push_back(row);
}

// Collects the ranges of the whole text before placing anything, since the row limit is checked
// against the full count.
std::shared_ptr<const Galley> Layouter::run() {
  auto galley = std::make_shared<Galley>();
  galley->text = job_.text;
  const std::string_view text = job_.text;
  struct RowRange {
    std::size_t start;
    std::size_t end;
    std::size_t paragraph_end;
  };
  std::vector<RowRange> ranges;
  for (std::size_t p = 0;;) {
    const std::size_t newline = text.find('\n', p);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    for (auto [s, e] : break_paragraph(p, end)) ranges.push_back({s, e, end});
    // Text ending in a newline has gone round once more by now, adding an empty last row.
    if (newline == std::string_view::npos) break;
    p = newline + 1;
  }
  const bool limited = job_.max_rows != kNoRowLimit;
  const bool more_rows = ranges.size() > job_.max_rows;
  // With a limit of 0 no row is placed, yet the galley is marked elided.
  if (more_rows) {
    ranges.resize(job_.max_rows);
    galley->elided = true;
  }
  // Rows of a wrapped job drop the spaces they end in; a job that never
  // wraps keeps them, so " / " is as wide as its three characters.
  const bool wraps = job_.wrap_width < std::numeric_limits<float>::infinity();
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const RowRange& range = ranges[r];
    const std::size_t visible_end = wraps || limited ? trim_end(range.start, range.end) : range.end;
    std::vector<Item> row_items = items(range.start, visible_end);
    const bool last = r + 1 == ranges.size();
    if (last && limited && (more_rows || items_width(row_items) > job_.wrap_width)) {
      // Elision runs to the paragraph's end, so the row can fill up with part of a word that
      // wrapping had moved down. When only later paragraphs were dropped the row may keep all its
      // text: "a\nb" limited to one row shows "a" and the overflow, given room.
      row_items = elide(range.start, trim_end(range.start, range.paragraph_end), job_.wrap_width);
      std::size_t kept = range.start;
      // The overflow item starts and ends at the cut, so the maximum is right in either display
      // order.
      for (const Item& item : row_items) kept = std::max(kept, item.end);
      place_row(row_items, range.start, kept, true, *galley);
      galley->elided = true;
    } else {
      place_row(row_items, range.start, visible_end, false, *galley);
    }
  }
  return galley;
}

}  // namespace

std::shared_ptr<const Galley> TextEngine::layout(const LayoutJob& job) { return Layouter(*this, job, std::nullopt).run(); }

std::shared_ptr<const Galley> TextEngine::layout_text_line(std::string_view text, const FontId& font, Color32 color) {
  // The Layouter only refers to this temporary job, which lives until the end of the full
  // expression, so run() has to be chained here.
  return Layouter(*this, build_layout_job(std::string(text), font, color, std::numeric_limits<float>::infinity()),
                  std::nullopt)
      .run();
}

std::shared_ptr<const Galley> TextEngine::layout_text_line(std::string_view text, const FontId& font, Color32 color,
                                                           TextDirection direction) {
  return Layouter(*this, build_layout_job(std::string(text), font, color, std::numeric_limits<float>::infinity()),
                  direction)
      .run();
}

// Lays the text out in full and returns the width of its widest row, as newlines still start rows.
float TextEngine::measure(std::string_view text, const FontId& font) {
  return layout_text_line(text, font, kPlaceholderColor)->width;
}

std::shared_ptr<const Galley> TextEngine::elide(std::string_view text, const FontId& font, Color32 color,
                                                float max_width) {
  return elide(text, font, color, max_width, TextDirection::LeftToRight);
}

std::shared_ptr<const Galley> TextEngine::elide(std::string_view text, const FontId& font, Color32 color,
                                                float max_width, TextDirection paragraph) {
  // The runs are cut from well-formed text, so their bytes are the job's.
  LayoutJob job =
      build_layout_job(is_valid_utf8(text) ? std::string(text) : utf8_lossy(text), font, color, max_width);
  // A newline in the text also leads to elision: only the first line is shown, ending in the
  // overflow even where it fits.
  job.max_rows = 1;
  return Layouter(*this, job, std::nullopt, paragraph).run();
}

LayoutJob build_layout_job(std::string text, const FontId& font, Color32 color, float wrap_width) {
  LayoutJob job;
  // Read before the move, after which the size of `text` can no longer be relied on.
  const std::size_t size = text.size();
  job.text = std::move(text);
  job.sections.push_back({0, size, TextFormat{font, color, 0}});
  job.wrap_width = wrap_width;
  return job;
}

// Counts capacities, not sizes. A new Galley member that owns heap has to be added here.
std::size_t heap_bytes(const Galley& galley) {
  return shared_block_bytes<Galley>() + heap_bytes_of(galley.text) + heap_bytes_of(galley.rows) +
         heap_bytes_of(galley.glyphs);
}

float measure_row_height_gap(TextEngine& engine, const FontId& first, const FontId& second) {
  const float a = engine.layout_text_line({}, first, kPlaceholderColor)->height;
  const float b = engine.layout_text_line({}, second, kPlaceholderColor)->height;
  return std::max(0.0f, a + 4 + b);
}

}  // namespace qo::ui

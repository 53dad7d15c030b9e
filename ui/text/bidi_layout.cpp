#include "ui/text/bidi_layout.h"

#include "ui/text/text_breaks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/text/heap_bytes.h"

namespace qo::ui {
namespace {

using bidi::BidiRun;

// The pieces of one run, left to right (none for a space), and its width.
struct MeasuredRun {
  std::vector<std::shared_ptr<const Galley>> pieces;
  float width = 0;
};

constexpr std::pair<char32_t, char32_t> kMirrorPairs[] = {
    {U'(', U')'}, {U'<', U'>'}, {U'[', U']'}, {U'{', U'}'}, {U'\u00AB', U'\u00BB'},
};

char32_t mirror_pair(char32_t c) {
  for (const auto& [open, close] : kMirrorPairs) {
    if (c == open) return close;
    if (c == close) return open;
  }
  return c;
}

// Split runs are well-formed UTF-8.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  if (!decode_utf8(text, out)) decode_utf8(utf8_lossy(text), out);
  return out;
}

bool has_arabic_block(const std::u32string& chars) {
  return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return bidi::is_arabic_block(c); });
}

// Neutral characters that resolved to right to left read backwards, so they
// are laid out reversed with each bracket turned to face the other way.
std::string reversed_mirrored(const std::u32string& chars) {
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) append_utf8(out, mirror_pair(*it));
  return out;
}

}  // namespace

std::string run_in_display_order(std::string_view text, bool rtl) {
  if (!rtl) return std::string(text);
  const std::u32string chars = code_points(text);
  return has_arabic_block(chars) ? std::string(text) : reversed_mirrored(chars);
}

namespace {

MeasuredRun measure_run(TextEngine& engine, const BidiRun& run, const FontId& font, float space_width) {
  MeasuredRun measured;
  if (run.is_space) {
    measured.width = space_width;  // a space run is one U+0020
    return measured;
  }
  const std::u32string chars = code_points(run.text);
  const bool arabic = has_arabic_block(chars);
  if (run.rtl) {
    measured.pieces.push_back(
        layout_text_line(engine, arabic ? run.text : reversed_mirrored(chars), font, kPlaceholderColor));
  } else if (arabic) {
    // Arabic-Indic digits and separators: one galley each, so the engine
    // cannot shape them as part of a right-to-left run.
    measured.pieces = char_galleys(run.text, engine, font, kPlaceholderColor);
  } else {
    measured.pieces.push_back(layout_text_line(engine, run.text, font, kPlaceholderColor));
  }
  for (const auto& piece : measured.pieces) measured.width += piece->width;
  return measured;
}

struct RowRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Greedy wrapping between words (runs that follow a space of the base
// direction, or that `break_before` marks): a row closes before a word that would pass
// `max_width`, unless the row holds nothing but spaces yet. `widest` is
// raised to every width held against `max_width` where a row could close.
std::vector<RowRange> wrap_runs(std::span<const BidiRun> runs, std::span<const MeasuredRun> measured,
                                std::span<const std::uint8_t> break_before, bool base_rtl, float max_width,
                                float& widest) {
  auto is_break = [&](std::size_t i) { return runs[i].is_space && runs[i].rtl == base_rtl; };
  std::vector<RowRange> rows;
  std::size_t row_start = 0;
  float running = 0;
  bool row_has_content = false;  // a run other than a space so far
  std::size_t i = 0;
  while (i < runs.size()) {
    if (is_break(i)) {
      running += measured[i].width;
      ++i;
      continue;
    }
    const std::size_t word_start = i;
    float word_width = 0;
    bool word_has_content = false;  // not when made of spaces of the other direction
    for (; i < runs.size() && !is_break(i) && !(i > word_start && break_before[i] != 0); ++i) {
      word_width += measured[i].width;
      word_has_content = word_has_content || !runs[i].is_space;
    }
    const float reach = running + word_width;
    if (row_has_content && reach > widest) widest = reach;  // NaN never wins
    if (reach > max_width && row_has_content) {
      rows.push_back({row_start, word_start});
      row_start = word_start;
      running = 0;
      row_has_content = false;
    }
    running += word_width;
    row_has_content = row_has_content || word_has_content;
  }
  rows.push_back({row_start, runs.size()});
  return rows;
}

BidiRow build_row(std::span<const BidiRun> runs, std::span<const MeasuredRun> measured, RowRange range, bool base_rtl,
                  float base_height) {
  while (range.begin < range.end && runs[range.begin].is_space) ++range.begin;
  while (range.end > range.begin && runs[range.end - 1].is_space) --range.end;
  const auto row_runs = runs.subspan(range.begin, range.end - range.begin);
  BidiRow row;
  float x = 0;
  float content_height = base_height;
  for (const std::size_t index : bidi::compute_visual_run_order(row_runs, base_rtl)) {
    const MeasuredRun& run = measured[range.begin + index];
    if (row_runs[index].is_space) {
      x += run.width;
      continue;
    }
    for (const auto& galley : run.pieces) {
      row.pieces.push_back({galley, x});
      x += galley->width;
      if (galley->height > content_height) content_height = galley->height;  // NaN never wins
    }
  }
  row.width = x;
  row.height = content_height + 2.0f;
  return row;
}

}  // namespace

std::shared_ptr<const Galley> layout_text_line(TextEngine& engine, std::string_view text, const FontId& font,
                                               Color32 color) {
  return engine.layout_text_line(text, font, color);
}

std::vector<std::shared_ptr<const Galley>> char_galleys(std::string_view text, TextEngine& engine, const FontId& font,
                                                        Color32 color) {
  std::vector<std::shared_ptr<const Galley>> galleys;
  std::string one;
  for (const char32_t c : code_points(text)) {
    one.clear();
    append_utf8(one, c);
    galleys.push_back(layout_text_line(engine, one, font, color));
  }
  return galleys;
}

namespace {

// A text's paragraphs split into runs and measured, ready to wrap at any width.
struct MeasuredParagraph {
  std::vector<BidiRun> runs;
  std::vector<MeasuredRun> measured;
  std::vector<std::uint8_t> break_before;  // 1: a row may begin at this run though no space precedes it
};

// Ideographs, kana, their punctuation and the full-width forms: text written
// without spaces, which breaks between most of its characters.
bool has_east_asian_text(std::string_view text) {
  for (const char32_t c : code_points(text)) {
    if ((c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF)) {
      return true;
    }
  }
  return false;
}

// Splits the left-to-right runs of East Asian text at their line-break
// opportunities, so that a row can end inside them as the script allows.
void split_east_asian_runs(MeasuredParagraph& paragraph) {
  std::vector<BidiRun> runs;
  std::vector<std::uint8_t> breaks;
  runs.reserve(paragraph.runs.size());
  for (BidiRun& run : paragraph.runs) {
    if (run.rtl || run.is_space || !has_east_asian_text(run.text)) {
      runs.push_back(std::move(run));
      breaks.push_back(0);
      continue;
    }
    std::size_t start = 0;
    for (const std::size_t end : line_break_opportunities(run.text)) {
      if (end <= start) continue;
      runs.push_back(BidiRun{run.text.substr(start, end - start), false, false});
      breaks.push_back(start == 0 ? 0 : 1);
      start = end;
    }
  }
  paragraph.runs = std::move(runs);
  paragraph.break_before = std::move(breaks);
}

struct MeasuredText {
  float base_height = 0;
  float space_width = 0;
  std::vector<MeasuredParagraph> paragraphs;
};

// The runs of one row with the pieces of a run split for wrapping joined
// again, so a row shapes as the unsplit text does.
struct JoinedRow {
  std::vector<BidiRun> runs;
  std::vector<MeasuredRun> measured;
};

JoinedRow join_split_runs(TextEngine& engine, const FontId& font, float space_width, const MeasuredParagraph& paragraph,
                          RowRange range) {
  JoinedRow row;
  std::vector<bool> joined;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    if (i > range.begin && paragraph.break_before[i] != 0 && !row.runs.empty()) {
      row.runs.back().text += paragraph.runs[i].text;
      joined.back() = true;
      continue;
    }
    row.runs.push_back(paragraph.runs[i]);
    row.measured.push_back(paragraph.measured[i]);
    joined.push_back(false);
  }
  for (std::size_t k = 0; k < row.runs.size(); ++k) {
    if (joined[k]) row.measured[k] = measure_run(engine, row.runs[k], font, space_width);
  }
  return row;
}

MeasuredText measure_text(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font) {
  MeasuredText out;
  out.base_height = layout_text_line(engine, " ", font, kPlaceholderColor)->height;
  float space_width = layout_text_line(engine, "a a", font, kPlaceholderColor)->width -
                      layout_text_line(engine, "aa", font, kPlaceholderColor)->width;
  if (!(space_width >= 1.0f)) space_width = 1.0f;  // NaN too
  out.space_width = space_width;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    MeasuredParagraph& paragraph = out.paragraphs.emplace_back();
    paragraph.runs = bidi::split_bidi_runs(text.substr(start, end - start), base_rtl);
    split_east_asian_runs(paragraph);
    paragraph.measured.reserve(paragraph.runs.size());
    for (const BidiRun& run : paragraph.runs) paragraph.measured.push_back(measure_run(engine, run, font, space_width));
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// `widest` as `wrap_runs` leaves it over all paragraphs.
BidiLayout wrap_text(TextEngine& engine, const FontId& font, const MeasuredText& text, bool base_rtl, float max_width,
                     float& widest) {
  BidiLayout layout;
  for (const MeasuredParagraph& paragraph : text.paragraphs) {
    for (const RowRange range :
         wrap_runs(paragraph.runs, paragraph.measured, paragraph.break_before, base_rtl, max_width, widest)) {
      const bool split = std::any_of(paragraph.break_before.begin() + static_cast<std::ptrdiff_t>(range.begin),
                                     paragraph.break_before.begin() + static_cast<std::ptrdiff_t>(range.end),
                                     [](std::uint8_t b) { return b != 0; });
      if (!split) {
        layout.rows.push_back(build_row(paragraph.runs, paragraph.measured, range, base_rtl, text.base_height));
        continue;
      }
      const JoinedRow row = join_split_runs(engine, font, text.space_width, paragraph, range);
      layout.rows.push_back(build_row(row.runs, row.measured, {0, row.runs.size()}, base_rtl, text.base_height));
    }
  }
  for (const BidiRow& row : layout.rows) {
    if (row.width > layout.width) layout.width = row.width;  // NaN never wins
    layout.height += row.height;
  }
  return layout;
}

// A text laid out without wrapping and the least width that wraps it: at
// any width not below it (NaN too) every test that could close a row fails
// as it does at infinity, so the layout there is this one.
struct NaturalLayout {
  BidiLayout layout;
  float wraps_below = -std::numeric_limits<float>::infinity();
  bool fits(float max_width) const { return !(max_width < wraps_below); }
};

std::size_t heap_bytes(const BidiLayout& layout) {
  std::size_t bytes = heap_bytes_of(layout.rows);
  for (const BidiRow& row : layout.rows) {
    bytes += heap_bytes_of(row.pieces);
    for (const BidiPiece& piece : row.pieces) bytes += heap_bytes(*piece.galley);
  }
  return bytes;
}

}  // namespace

BidiLayout layout_bidi_text(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                            float max_width) {
  float widest = 0;
  return wrap_text(engine, font, measure_text(engine, text, base_rtl, font), base_rtl, max_width, widest);
}

const BidiLayout& cached_bidi_layout(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                                     float max_width) {
  // Reused, so a hit allocates nothing; the engine is used on one thread.
  // The unwrapped layout is kept under the text alone ('n'); a width it
  // wraps at keeps its own under the text and the width ('w').
  static std::string key;
  key.clear();
  key.push_back(base_rtl ? 'r' : 'l');
  key.push_back('n');
  char size[sizeof(float)];
  std::memcpy(size, &font.size, sizeof size);
  key.append(size, sizeof size);
  key.append(font.family).push_back('\x1f');
  key.append(engine.language()).push_back('\x1f');
  key.append(text);

  std::optional<MeasuredText> measured;
  const auto* natural = static_cast<const NaturalLayout*>(engine.find_layout(key));
  if (natural == nullptr) {
    measured = measure_text(engine, text, base_rtl, font);
    NaturalLayout made;
    made.layout = wrap_text(engine, font, *measured, base_rtl, std::numeric_limits<float>::infinity(), made.wraps_below);
    const std::size_t bytes = shared_block_bytes<NaturalLayout>() + heap_bytes(made.layout);
    natural = static_cast<const NaturalLayout*>(
        engine.keep_layout(key, std::make_shared<const NaturalLayout>(std::move(made)), bytes));
  }
  if (natural->fits(max_width)) return natural->layout;

  key[1] = 'w';
  char width[sizeof(float)];
  std::memcpy(width, &max_width, sizeof width);
  key.append(width, sizeof width);
  if (const void* kept = engine.find_layout(key)) return *static_cast<const BidiLayout*>(kept);
  if (!measured) measured = measure_text(engine, text, base_rtl, font);
  float unused = 0;
  auto wrapped = std::make_shared<const BidiLayout>(wrap_text(engine, font, *measured, base_rtl, max_width, unused));
  const std::size_t bytes = shared_block_bytes<BidiLayout>() + heap_bytes(*wrapped);
  return *static_cast<const BidiLayout*>(engine.keep_layout(key, std::move(wrapped), bytes));
}

}  // namespace qo::ui

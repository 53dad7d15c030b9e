// Directional runs of one paragraph and the order in which they are shown.
//
// Much simpler than full bidirectional text handling, on purpose: the caller
// gives the base direction, there are three character classes only (numbers
// read left to right), no embeddings, and levels 0 to 2. Bracket pairs are
// resolved as one, so "(" and ")" of a pair always read the same way, and
// "#", "%" and the like stick to a number beside them ("#42"). Texts
// stay in typed order everywhere else; these functions put them into display
// order only for drawing. Nothing here mirrors brackets: whoever draws a
// right-to-left run turns its brackets.
//
// All functions are pure, keep no state and cannot fail. Ill-formed UTF-8 is
// read as U+FFFD (one per maximal ill-formed part), so every byte range they
// return is well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qo::bidi {

// The direction class of one character; the values matter only inside the
// algorithm.
enum class BidiClass : std::uint8_t {
  Rtl = 0,
  Ltr = 1,
  Neutral = 2,
};

// One run of a paragraph, in logical order.
struct BidiRun {
  // The run's characters as typed; never empty.
  std::string text;
  // Its characters resolved to right to left.
  bool rtl = false;
  // The run is exactly one U+0020.
  bool is_space = false;

  friend bool operator==(const BidiRun&, const BidiRun&) = default;
};

// True for a code point of the Arabic blocks: U+0600-U+06FF, U+0750-U+077F,
// U+08A0-U+08FF, U+FB50-U+FDFF and U+FE70-U+FEFF, digits and separators
// included.
bool is_arabic_block(char32_t c);

// Digits (ASCII, Arabic-Indic, extended Arabic-Indic) are left to right;
// every other Arabic-block character except U+066B and U+066C is right to
// left; other Alphabetic characters (other right-to-left scripts too) are
// left to right; the rest is neutral.
BidiClass classify_bidi_char(char32_t c);

// Cuts one paragraph into runs. Brackets are paired first (up to 63 open at
// once); a pair takes the base direction when strong text of the base lies
// inside it, the other direction when only that lies inside and the strong
// text before the pair (or the paragraph's start, as the base) reads that
// way too, else the base; a pair with no strong text inside, and a bracket
// without a partner, stay neutral. Then neutral stretches take the direction
// of their two neighbours when these agree, else the base direction. A run
// never mixes directions; each U+0020 is a run of its own; a right-to-left
// run is either all Arabic-block characters or all others. A line feed is an
// ordinary neutral character. An empty text gives no runs.
std::vector<BidiRun> split_bidi_runs(std::string_view text, bool base_rtl);

// Indices into `runs`, leftmost run first: a permutation of 0..n-1. With a
// left-to-right base each sequence of right-to-left runs is reversed; with a
// right-to-left base each sequence of left-to-right runs keeps its order
// and the line as a whole reads from the right.
std::vector<std::size_t> compute_visual_run_order(std::span<const BidiRun> runs, bool base_rtl);

// `text` in display order: its runs concatenated in visual order, each run's
// characters as typed.
std::string to_visual_order(std::string_view text, bool base_rtl);

}  // namespace qo::bidi

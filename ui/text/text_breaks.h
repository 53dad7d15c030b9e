// Boundaries of a UTF-8 text as byte offsets, from ICU's break rules.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qo::ui {

// The starts of the grapheme clusters of `text`, then its size (just {0} for
// the empty text).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The grapheme-cluster boundary before `offset` (0 at the start), the one
// after it (the text's size at the end), and the last one at or before it.
// Only the text around `offset` is read: its window ends where a boundary is
// certain (between two characters of the break class Other, or at an end),
// so a long text costs no more than a short one.
std::size_t previous_grapheme(std::string_view text, std::size_t offset);
std::size_t next_grapheme(std::string_view text, std::size_t offset);
std::size_t grapheme_at_or_before(std::string_view text, std::size_t offset);

// The offsets after which a row may end (after the spaces that follow a
// word), ending with the text's size; empty for the empty text.
std::vector<std::size_t> line_break_opportunities(std::string_view text);

}  // namespace qo::ui

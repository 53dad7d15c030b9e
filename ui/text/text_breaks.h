// Boundaries of a UTF-8 text as byte offsets, from ICU's break rules.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qo::ui {

// The starts of the grapheme clusters of `text`, then its size (just {0} for
// the empty text).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The offsets after which a row may end (after the spaces that follow a
// word), ending with the text's size; empty for the empty text.
std::vector<std::size_t> line_break_opportunities(std::string_view text);

}  // namespace qo::ui

// Reading the characters of a text on the search's hot paths. ASCII and
// two-byte sequences (Latin accents, Greek, Cyrillic, Arabic) are read inline,
// every other sequence by base's strict decoder, so the answers are the same.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/utf8.h"

namespace qo::search {

// The character at byte `i` (below the text's size), with `i` moved past it;
// none for an ill-formed sequence, `i` then unchanged.
inline std::optional<char32_t> read_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // C2 to DF with one continuation byte is always well-formed: never
  // overlong, never a surrogate.
  if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) == 0x80) {
      i += 2;
      return static_cast<char32_t>(((lead & 0x1F) << 6) | (next & 0x3F));
    }
  }
  return next_utf8_code_point(text, i);
}

}  // namespace qo::search

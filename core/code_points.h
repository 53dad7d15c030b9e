// Code-point rules over UTF-8 text that the document checks share: control
// characters, a scan over every code point, and the full upper-case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qo::core {

// A code point below 32 or from 127 to 159.
constexpr bool is_control_character(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// True when `s` is well-formed UTF-8 and `pred` holds for none of its code points.
template <class Pred>
bool none_of_code_points(std::string_view s, Pred pred);

// Byte length of the first code point of `s` (1 for an ill-formed byte, 0 for
// an empty text).
std::size_t first_code_point_length(std::string_view s);

// The full Unicode upper-case mapping (root locale), which may lengthen the
// text ("ß" gives "SS"). Text that is not well-formed UTF-8 comes back unchanged.
std::string unicode_upper(std::string_view s);

namespace detail {
// Decodes the code point at `i` and advances past it; -1, one byte on, for an
// ill-formed sequence.
std::int32_t next_code_point(std::string_view s, std::size_t& i);
}  // namespace detail

template <class Pred>
bool none_of_code_points(std::string_view s, Pred pred) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::int32_t c = detail::next_code_point(s, i);
    if (c < 0 || pred(static_cast<char32_t>(c))) return false;
  }
  return true;
}

}  // namespace qo::core

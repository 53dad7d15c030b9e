// The search's white space: the Unicode White_Space property, which splits
// texts into words for scoring and for the fallback text match.
#pragma once

#include <cstddef>
#include <string_view>

namespace qo::search {

// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits a text into its words (maximal runs of characters that are not
// white space) one at a time; ill-formed bytes count as word characters.
class WordCursor {
 public:
  explicit WordCursor(std::string_view text) : text_(text) {}
  // The next word, or false at the end.
  bool next(std::string_view& word);

 private:
  // The length of the white-space character at `i`, else 0.
  std::size_t white_space_at(std::size_t i) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace qo::search

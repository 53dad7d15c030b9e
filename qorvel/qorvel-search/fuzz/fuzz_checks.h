// What both search fuzzers check of a normalised text.
#pragma once

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qo::search::fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

inline bool is_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Well-formed; words of word characters split by single spaces, none at
// either end. U+0307 is the one mark a lower-case mapping writes (after the
// "i" of U+0130).
inline void check_normalised(std::string_view text) {
  std::u32string chars;
  check(decode_utf8(text, chars), "normalised text is well-formed");
  check(text.empty() || (text.front() != ' ' && text.back() != ' '), "no space at either end");
  check(text.find("  ") == std::string_view::npos, "no double space");
  for (char32_t c : chars) {
    check(c == U' ' || c == 0x0307 || is_word_char(c), "only word characters and spaces");
  }
}

}  // namespace qo::search::fuzz

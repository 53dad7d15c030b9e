// Small text helpers over ICU that the core model's readers share: Unicode
// White_Space trimming, full lower case, shortening at a character boundary
// and the ASCII-only case rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qo::core {

// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without Unicode White_Space at either end. Bytes that are not valid
// UTF-8 count as ordinary characters.
std::string_view trim_unicode_white_space(std::string_view text);

// True when some character of `text` is Unicode White_Space.
bool contains_unicode_white_space(std::string_view text);

// Full Unicode lower case (root locale). Invalid UTF-8 is given back unchanged.
std::string unicode_lower(std::string_view text);

// A text of at most `max_bytes` bytes is kept whole; a longer one is cut at the
// largest character boundary at or below `max_bytes` and "…" is appended.
std::string shorten_text(std::string_view text, std::size_t max_bytes);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), by
// base's one decoder.
using qo::decode_utf8;
inline bool is_utf8(std::string_view bytes) { return is_valid_utf8(bytes); }
std::string encode_utf8(std::u32string_view code_points);

// A letter or a decimal digit of any script.
bool is_unicode_letter_or_digit(char32_t c);

// Words of `text` separated by runs of Unicode White_Space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// The ASCII-only case rules are base's.
using qo::ascii_lower;
using qo::equals_ignoring_ascii_case;
using qo::is_ascii_digit;
using qo::is_ascii_hex;

}  // namespace qo::core

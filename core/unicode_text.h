// Small text helpers over ICU that the core model's readers share: Unicode
// White_Space trimming, full lower case, shortening at a character boundary
// and the ASCII-only case rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Maps only A to Z onto a to z.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qo::core

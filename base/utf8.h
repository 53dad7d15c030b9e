// The one strict UTF-8 decoder and encoder: no overlong forms, no surrogates, nothing
// past U+10FFFF and no cut sequences, so every reader agrees on what is text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qo {

// The code point that starts at byte `i` of `bytes` (`i` below its size), with
// `i` moved past it. Nothing for an ill-formed sequence; `i` then stays put.
std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& i);

// True when all of `bytes` is well-formed UTF-8 (an empty text is).
bool is_valid_utf8(std::string_view bytes);

// The code points of `bytes` into `out` (cleared first); false, with `out`
// holding those before the first ill-formed sequence, when there is one.
bool decode_utf8(std::string_view bytes, std::u32string& out);

// Appends the UTF-8 form of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with each ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart (the longest start of a well-formed sequence, or one
// byte), as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qo

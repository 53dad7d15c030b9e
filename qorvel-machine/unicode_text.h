// UTF-8 and white-space helpers shared by the probes. Texts from system files
// and tools are bytes until these routines say they are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qo::machine::text {

// Decodes strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool decode_utf8(std::string_view bytes, std::u32string& out);
bool is_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view code_points);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// A code point below U+0020 or from U+007F to U+009F.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `utf8` without Unicode white space at either end; the input must be UTF-8.
std::string_view trim(std::string_view utf8);
// Words of `utf8` separated by runs of Unicode white space.
std::vector<std::string_view> split_space(std::string_view utf8);
// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace qo::machine::text

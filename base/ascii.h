// ASCII-only case and digit rules, for protocol text where "I" is "i" in
// every locale and nothing past 0x7F changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qo {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value, 0 to 15, of `c`, which must satisfy `is_ascii_hex`.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// True when `text` is exactly `length` hexadecimal digits of either case.
bool is_hex_text(std::string_view text, std::size_t length);

// Maps only A to Z onto a to z.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qo

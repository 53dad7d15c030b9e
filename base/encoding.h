// Hexadecimal and Base64 (RFC 4648) in the strict forms the signed documents use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qo {

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_encode(std::string_view bytes);

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::string_view bytes);

// The canonical standard form only: length a multiple of 4, "=" padding as
// required and nowhere else, no unused bits set in the last character, no
// whitespace. Anything else gives nothing.
std::optional<std::string> base64_decode_canonical(std::string_view text);

}  // namespace qo

/*
 * Decodes, checks, encodes and repairs UTF-8. The readers share one decoding step,
 * next_utf8_code_point, which moves the caller's index only on success. is_valid_utf8 and
 * decode_utf8 stop at its first refusal, while utf8_lossy goes on from the unmoved index and asks
 * maximal_subpart how many bytes one replacement character stands for.
 */
#include "base/utf8.h"

namespace qo {

std::optional<char32_t> next_utf8_code_point(std::string_view bytes, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  // The smallest value that needs this many bytes; C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t least;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // A continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (!next_utf8_code_point(bytes, i)) return false;
  }
  return true;
}

bool decode_utf8(std::string_view bytes, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = next_utf8_code_point(bytes, i);
    if (!c) return false;
    out.push_back(*c);
  }
  return true;
}

namespace {

// How many bytes from `i` start a well-formed sequence that is cut or broken
// later: at least 1, at most 3.
std::size_t maximal_subpart(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  std::size_t len = 0;
  // Bounds for the second byte, narrowed below where the lead byte would otherwise allow an
  // overlong form (E0, F0), a surrogate (ED) or a value past U+10FFFF (F4); later bytes get the
  // full range back.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  // F0 9F 98 41 gives 3: the first three bytes could open a four-byte sequence and 41 cannot
  // continue it, so they become one replacement and the 41 is read afresh.
  while (n < len && i + n < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i + n]);
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  return n;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    // A good sequence just lengthens the pending run, so text without errors is copied once, by
    // the append after the loop.
    if (next_utf8_code_point(bytes, i)) continue;
    out.append(bytes.substr(run, at - run));
    out.append("\xEF\xBF\xBD");
    i = at + maximal_subpart(bytes, at);
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

}  // namespace qo

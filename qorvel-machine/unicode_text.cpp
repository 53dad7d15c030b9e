/*
 * Decodes, checks and encodes UTF-8, and cuts text into trimmed pieces, words and lines. The
 * strict decoder next_code_point is the base: decoding and checking stop at its first failure,
 * while trimming and word splitting use it to find whole white-space characters. The trimming and
 * splitting functions return views into the caller's text, so that text must outlive the results.
 */
#include "qorvel-machine/unicode_text.h"

#include <unicode/uchar.h>

namespace qo::machine::text {
namespace {

// Decodes one code point at `i`; false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t cp;
  // The smallest value that needs this many bytes. Anything below it is an overlong form: C0 80
  // decodes to 0, which is under 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  // Position and result are written only on success, so after a failure the caller still stands at
  // the bad byte.
  out = cp;
  i += len;
  return true;
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  std::size_t i = start;
  char32_t c;
  // The character must end exactly at `end`. With a stray 0x80 after "a", the walk back lands on
  // "a", which ends one byte early, so 0 is returned.
  if (!next_code_point(s, i, c) || i != end) return 0;
  return is_unicode_space(c) ? end - start : 0;
}

}  // namespace

// On failure `out` keeps the code points decoded before the bad byte. Empty input succeeds with an
// empty result.
bool decode_utf8(std::string_view bytes, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    if (!next_code_point(bytes, i, c)) return false;
    out.push_back(c);
  }
  return true;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t c;
  while (i < bytes.size()) {
    if (!next_code_point(bytes, i, c)) return false;
  }
  return true;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9: the top bits give 3 and the low six give 0x29.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Malformed bytes count as text and stop the trimming. If everything is white space, the first
// loop reaches the end and the result is empty.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    char32_t c;
    if (!next_code_point(s, i, c) || !is_unicode_space(c)) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // npos means no word is open, so runs of white space produce no empty words.
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    char32_t c;
    if (!next_code_point(s, i, c)) {
      i = at + 1;  // not reached for UTF-8 input; keep the byte in the word
      c = 0xFFFD;
    }
    if (is_unicode_space(c)) {
      if (word_start != std::string_view::npos) words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The equality lets a final line feed yield one last empty line: "a\r\nb\n" gives "a", "b" and
  // "". Empty text gives one empty line.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The first test keeps an empty line from looking at a byte before its own start.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// Bytes of multi-byte UTF-8 characters are 0x80 or above, so they pass through unchanged, whatever
// the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace qo::machine::text

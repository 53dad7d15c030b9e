/*
 * Wraps ICU and the base UTF-8 decoder in helpers that take and return whole strings. Trimming
 * walks in from both ends and the splitters walk forward; all of them return views into the
 * caller's text, which must outlive the result. ICU counts in int32, so lengths are checked before
 * they are narrowed. When lower-casing can't be done, the input comes back as it was, with no
 * error reported.
 */
#include "core/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "core/code_points.h"

namespace qo::core {

namespace {

// Steps `end` back over one character and returns it, or a negative value for ill-formed bytes.
// `end` must be above 0.
UChar32 previous_code_point(std::string_view s, std::size_t& end) {
  UChar32 c;
  auto pos = static_cast<std::int32_t>(end);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
  end = static_cast<std::size_t>(pos);
  return c;
}

// The sign test comes first so that the negative value for bad bytes counts as no space, which is
// what stops a trim at them.
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool is_unicode_white_space(char32_t c) { return is_space(static_cast<UChar32>(c)); }

bool is_unicode_letter_or_digit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

std::string_view trim_unicode_white_space(std::string_view text) {
  // Texts of a few hundred megabytes never reach here, but the int32 cursor of
  // the ICU macros must not wrap.
  if (text.size() > INT32_MAX) return text;
  std::size_t begin = 0;
  // `begin` moves only once the character is known to be a space, so the first other character is
  // kept whole.
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(detail::next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // For text that is all space the first loop has already reached the end, so this one doesn't run
  // and the result is empty.
  while (end > begin) {
    std::size_t prev = end;
    if (!is_space(previous_code_point(text, prev))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

bool contains_unicode_white_space(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(detail::next_code_point(text, i))) return true;
  }
  return false;
}

std::string unicode_lower(std::string_view text) {
  // The margin leaves room for the 16 spare bytes and for text that grows, so the sizes still fit
  // in int32.
  if (text.size() > INT32_MAX / 4) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::string(text);
  // The spare bytes usually spare a second pass. Seventeen U+0130 do need one: 34 bytes in gives a
  // buffer of 50, but the result takes 51.
  std::string out(text.size() + 16, '\0');
  auto written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                      static_cast<std::int32_t>(text.size()), &status);
  // On overflow ICU still returns the full length needed, which sizes the second buffer exactly.
  // The status must be cleared first, because ICU calls do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // A few characters grow when lowered (U+0130 becomes two code points).
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string shorten_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // `text[cut]` is in range because the text is longer than the limit. Continuation bytes are
  // stepped over backwards: in "abéd" with limit 3, byte 3 is the second half of "é", so the cut
  // moves to 2.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // npos means that no word is open.
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    // U+FFFD isn't white space, so a byte that can't be decoded stays in its word.
    char32_t c = 0xFFFD;
    if (const auto decoded = next_utf8_code_point(s, i)) {
      c = *decoded;
    } else {
      i = at + 1;  // not reached for UTF-8 input; keep the byte in the word
    }
    if (is_unicode_white_space(c)) {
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
  // `<=` lets the pass after a final line feed add an empty last line: "a\n" gives "a" and "", and
  // an empty text gives one empty line.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The comparison with `start` keeps an empty first line from reading before the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace qo::core

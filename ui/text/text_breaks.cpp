#include "ui/text/text_breaks.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "base/utf8.h"

namespace qo::ui {
namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// Opening an iterator loads its rules; one of each kind is kept per thread.
UBreakIterator* iterator(UBreakIteratorType type) {
  thread_local BreakIterator characters;
  thread_local BreakIterator lines;
  BreakIterator& slot = type == UBRK_CHARACTER ? characters : lines;
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(ubrk_open(type, "", nullptr, 0, &status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

// The boundaries after the start, as byte offsets: a UTF-8 UText indexes by
// bytes, ill-formed sequences included.
std::vector<std::size_t> boundaries(std::string_view text, UBreakIteratorType type) {
  std::vector<std::size_t> out;
  if (text.empty()) return out;
  UBreakIterator* it = iterator(type);
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it != nullptr && U_SUCCESS(status)) {
    ubrk_setUText(it, ut, &status);
    if (U_SUCCESS(status)) {
      for (int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) {
        if (at > 0 && static_cast<std::size_t>(at) <= text.size()) out.push_back(static_cast<std::size_t>(at));
      }
    }
    // The iterator must not keep pointing at a text about to go away.
    UErrorCode reset = U_ZERO_ERROR;
    ubrk_setText(it, nullptr, 0, &reset);
  }
  utext_close(ut);
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> out{0};
  const auto rest = boundaries(text, UBRK_CHARACTER);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

namespace {

// How far from the offset a window starts looking for a certain boundary.
constexpr std::size_t kWindowReach = 32;

std::size_t code_point_start(std::string_view text, std::size_t i) {
  while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return std::min(i, text.size());
}

bool is_break_class_other(std::string_view text, std::size_t at) {
  const std::optional<char32_t> c = next_utf8_code_point(text, at);
  return c && u_getIntPropertyValue(static_cast<UChar32>(*c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
}

// No rule joins two characters of the class Other, nor looks past them.
bool certain_boundary(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  return is_break_class_other(text, code_point_start(text, at - 1)) && is_break_class_other(text, at);
}

// The boundaries of a window around `offset` that starts and ends on
// certain boundaries, as offsets of the whole text.
std::vector<std::size_t> boundaries_around(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t start = code_point_start(text, offset > kWindowReach ? offset - kWindowReach : 0);
  while (!certain_boundary(text, start)) start = code_point_start(text, start - 1);
  std::size_t end = std::max(offset, code_point_start(text, std::min(text.size(), offset + kWindowReach)));
  while (!certain_boundary(text, end)) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  std::vector<std::size_t> out = grapheme_boundaries(text.substr(start, end - start));
  for (std::size_t& b : out) b += start;
  return out;
}

}  // namespace

std::size_t previous_grapheme(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  const std::vector<std::size_t> around = boundaries_around(text, offset);
  const auto it = std::lower_bound(around.begin(), around.end(), std::min(offset, text.size()));
  return it == around.begin() ? 0 : *(it - 1);
}

std::size_t next_grapheme(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  const std::vector<std::size_t> around = boundaries_around(text, offset);
  const auto it = std::upper_bound(around.begin(), around.end(), offset);
  return it == around.end() ? text.size() : *it;
}

std::size_t grapheme_at_or_before(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  const std::vector<std::size_t> around = boundaries_around(text, offset);
  const auto it = std::upper_bound(around.begin(), around.end(), offset);
  return it == around.begin() ? 0 : *(it - 1);
}

std::vector<std::size_t> line_break_opportunities(std::string_view text) {
  return boundaries(text, UBRK_LINE);
}

}  // namespace qo::ui

#include "ui/text/text_breaks.h"

#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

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

std::vector<std::size_t> line_break_opportunities(std::string_view text) {
  return boundaries(text, UBRK_LINE);
}

}  // namespace qo::ui

/*
 * Cuts a text into words at Unicode white space, as views into the text, with no copying.
 */
#include "qorvel/qorvel-search/white_space.h"

#include <optional>

#include "qorvel/qorvel-search/code_points.h"

namespace qo::search {

std::size_t WordCursor::white_space_at(std::size_t i) const {
  const auto byte = static_cast<unsigned char>(text_[i]);
  if (byte < 0x80) return is_white_space(byte) ? 1 : 0;
  // Every non-ASCII white-space character starts with C2, E1, E2 or E3.
  if (byte != 0xC2 && (byte < 0xE1 || byte > 0xE3)) return 0;
  std::size_t next = i;
  const std::optional<char32_t> c = read_code_point(text_, next);
  // The length comes from how far the decoder moved `next`.
  return c && is_white_space(*c) ? next - i : 0;
}

bool WordCursor::next(std::string_view& word) {
  while (pos_ < text_.size()) {
    const std::size_t n = white_space_at(pos_);
    if (n == 0) break;
    pos_ += n;
  }
  if (pos_ >= text_.size()) return false;
  // Stepping by single bytes cannot split a character, as continuation bytes (80 to BF) never test
  // as white space.
  const std::size_t start = pos_;
  while (pos_ < text_.size() && white_space_at(pos_) == 0) ++pos_;
  word = text_.substr(start, pos_ - start);
  return true;
}

}  // namespace qo::search

/*
 * Walks UTF-8 text one code point at a time and maps whole texts to upper case through ICU.
 * Ill-formed bytes count as one step each, and the mapping checks the entire text before ICU sees
 * it.
 */
#include "core/code_points.h"

#include <unicode/ucasemap.h>

#include <climits>
#include <memory>

#include "base/utf8.h"

namespace qo::core {

namespace detail {
std::int32_t next_code_point(std::string_view s, std::size_t& i) {
  if (const auto c = next_utf8_code_point(s, i)) return static_cast<std::int32_t>(*c);
  ++i;
  return -1;
}
}  // namespace detail

std::size_t first_code_point_length(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  detail::next_code_point(s, i);
  return i;
}

// A quarter of INT32_MAX leaves room for a text that triples in length. The predicate that is
// always false turns the scan into a pure check for well-formed UTF-8.
std::string unicode_upper(std::string_view s) {
  // The ICU cursor is 32 bits wide.
  if (s.empty() || s.size() > INT32_MAX / 4 || !none_of_code_points(s, [](char32_t) { return false; })) {
    return std::string(s);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(s);
  std::string out(s.size() + 16, '\0');
  auto n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                static_cast<std::int32_t>(s.size()), &status);
  // The first call then returns the length needed: ten U+0390 are 20 bytes, get a 36-byte buffer
  // and need 60. The status is cleared because ICU does nothing when entered with a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                             static_cast<std::int32_t>(s.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace qo::core

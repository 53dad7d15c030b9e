// A libFuzzer program over the search's text rules: any bytes normalise to
// well-formed words split by single spaces, normalising that again changes
// nothing (unless a mapping wrote a mark), and both keyboard-layout variants
// give well-formed text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "qorvel/qorvel-search/fuzz/fuzz_checks.h"
#include "qorvel/qorvel-search/normalize.h"

using qo::search::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string normalised = qo::search::normalize_search_text(text);
  qo::search::fuzz::check_normalised(normalised);
  if (normalised.find("\xCC\x87") == std::string::npos) {
    check(qo::search::normalize_search_text(normalised) == normalised, "normalised text stays as it is");
  }
  check(qo::search::normalize_search_text(qo::utf8_lossy(text)) == normalised, "ill-formed bytes read as U+FFFD");
  const std::string repaired = qo::search::repair_keyboard_layout(text);
  check(qo::is_valid_utf8(repaired), "the Arabic-to-Latin variant is well-formed");
  const std::string arabic = qo::search::latin_keys_to_arabic(text);
  check(qo::is_valid_utf8(arabic), "the Latin-to-Arabic variant is well-formed");
  qo::search::fuzz::check_normalised(qo::search::normalize_search_text(arabic));
  return 0;
}

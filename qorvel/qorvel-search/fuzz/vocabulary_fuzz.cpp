// A libFuzzer program over the vocabulary reader: any text gives rows whose
// labels and terms are normalised and never empty, whose terms begin with
// its labels, and no more rows than the text has lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qorvel/qorvel-search/fuzz/fuzz_checks.h"
#include "qorvel/qorvel-search/vocabulary.h"

using qo::search::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = qo::search::parse_vocabulary(text);
  check(rows.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
        "at most one row a line");
  for (const auto& row : rows) {
    check(row.terms.size() >= row.labels.size() && std::equal(row.labels.begin(), row.labels.end(), row.terms.begin()),
          "a row's terms begin with its labels");
    for (const auto& piece : row.terms) {
      check(!piece.empty(), "no empty piece");
      qo::search::fuzz::check_normalised(piece);
    }
  }
  return 0;
}

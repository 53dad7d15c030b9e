// The built-in vocabulary of the search: rows of canonical English labels
// with their English and Arabic synonyms, which widen an item's name when the
// name is one of a row's labels. The text describes image-editor tools and
// commands generically; it says nothing about which of them exist.
//
// Text format: one row a line (a carriage return before the line feed is
// dropped), three columns split at tabs: canonical labels, English aliases,
// Arabic aliases, each "|"-separated. Empty or blank lines, lines whose first
// byte is "#" and lines without exactly three columns are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qo::search {

// The built-in vocabulary text: two comment lines and 83 rows.
extern const std::string_view SEARCH_VOCABULARY;

struct VocabularyRow {
  // The normalised pieces of the first column, in order; a row without one
  // never attaches to an item.
  std::vector<std::string> labels;
  // The normalised pieces of all three columns in column order; repeats kept.
  std::vector<std::string> terms;

  friend bool operator==(const VocabularyRow&, const VocabularyRow&) = default;
};

// The rows of `text` in line order; pieces that normalise to nothing are
// dropped. Never fails: malformed lines are skipped.
std::vector<VocabularyRow> parse_vocabulary(std::string_view text);

// SEARCH_VOCABULARY parsed on the first call (concurrent first callers wait),
// then shared read-only. Never destroyed, so threads still running at exit
// may use it.
const std::vector<VocabularyRow>& load_search_vocabulary();

// How many times this process has parsed SEARCH_VOCABULARY: 0 before the
// first load, 1 after.
std::uint64_t search_vocabulary_parses();

}  // namespace qo::search

// The ranking half of the search: one normalised query scored against one
// normalised text, against one prepared item, and a whole index answered with
// ranked hits grouped by item kind. When the query finds nothing convincing
// (best below 5000) it is tried again as typed on the other keyboard layout.
// Also the looser text test the product search uses to thin out its hits.
//
// Texts are compared as UTF-8 bytes; lengths are counted in code points.
// Everything here is pure and may run concurrently on one index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorvel/qorvel-search/index.h"

namespace qo::search {

// A query or keyboard variant longer than this, in characters after
// normalisation, is not searched: the scan is linear in its length.
inline constexpr std::size_t MAX_QUERY_CHARS = 512;
// The kind of the one group that answers a query without letters or digits.
inline constexpr std::uint8_t PREFERRED_KIND = 6;

struct SearchHit {
  std::size_t position = 0;  // into the index's items and entries
  std::int32_t score = 0;    // never clamped; from -267 to 10120
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchGroup {
  std::vector<SearchHit> hits;  // best first, never empty
  std::uint8_t kind = 0;
  friend bool operator==(const SearchGroup&, const SearchGroup&) = default;
};

// The score of `text` for `query` (both normally normalised, but any texts
// do), 1600 to 10000, or none for no match: equal 10000; a prefix 8000; every
// query word begins a text word 6000; contained 4000; the query's characters
// in order 2000 less the characters skipped (at most 200); each less the
// text's extra length (at most 200).
std::optional<std::uint32_t> score_text(std::string_view query, std::string_view text);

// The best field score of `entry` for the normalised `query`: names in full,
// keywords less 400, vocabulary terms less 700, descriptions a third; none
// when no field matches.
std::optional<std::int32_t> score_search_item(const SearchEntry& entry, std::string_view query);

// Answers `query` as typed over `index`: groups in rank order, each at most
// `limit` hits. A query without letters or digits is answered by
// `preferred_ids` alone (kind 6); otherwise the first 120 of them raise their
// items' scores. A query (or keyboard variant) over MAX_QUERY_CHARS after
// normalisation gives nothing.
std::vector<SearchGroup> search_index(const SearchIndex& index, std::string_view query, std::size_t limit,
                                      std::span<const std::string> preferred_ids);

// The length of `text` in characters as the search counts it (an ill-formed
// byte counts as one).
std::size_t count_search_chars(std::string_view text);

// True when the normalised `text` contains the normalised `query`, or every
// word of the query begins some word of the text; an empty query matches.
bool matches_query(std::string_view query, std::string_view text);

// `matches_query` for a text that is already normalised: the same answer
// without normalising it again.
bool matches_normalized_query(std::string_view query, std::string_view normalized_text);

}  // namespace qo::search

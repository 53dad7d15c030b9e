// The data half of the search: the items a caller hands in, their prepared
// (normalised, vocabulary-widened) form and the index that holds both. An
// index is built once per set of items and is then only read, from any
// number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qo::search {

// One searchable thing, as the caller describes it.
struct SearchItem {
  std::string id;                     // the caller's key; a search reports positions
  std::string name;                   // full weight; compared with vocabulary labels
  std::string alt_name;               // treated exactly like `name`
  std::string description;            // a third of the weight
  std::string alt_description;        // treated exactly like `description`
  std::vector<std::string> keywords;  // each 400 below a name match
  bool enabled = true;                // false: each hit loses 600
  std::uint8_t kind = 0;              // hits are grouped by it
};

// An item prepared for scoring: its texts normalised, and the vocabulary
// terms its names attract, sorted byte-wise without repeats.
struct SearchEntry {
  std::string name;
  std::string alt_name;
  std::string description;
  std::string alt_description;
  std::vector<std::string> keywords;  // same count and order as the item's
  std::vector<std::string> vocabulary;
};

struct SearchIndex {
  std::vector<SearchItem> items;
  std::vector<SearchEntry> entries;  // entry i prepared from item i
  // Each id to the position of the first item that carries it.
  std::unordered_map<std::string, std::size_t> positions;
};

// Prepares `items` (taken over) in their order. Loads the vocabulary on the
// first call in the process. Never fails.
SearchIndex build_search_index(std::vector<SearchItem> items);

}  // namespace qo::search

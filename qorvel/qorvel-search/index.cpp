/*
 * Builds the index by normalising an item's texts and widening it with the terms of vocabulary
 * rows that carry one of its two names as a label. Labels resolve through a process-wide map made
 * on first use, whose keys are views into the loaded vocabulary's own strings. Building reads the
 * items first and moves them into the result last, so entry, item and position numbers agree.
 */
#include "qorvel/qorvel-search/index.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/vocabulary.h"

namespace qo::search {

namespace {

// The vocabulary's rows by each of their labels, in file order; built once
// with the vocabulary and, like it, never destroyed.
using LabelIndex = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// The static initialiser runs once even when several threads make the first call; afterwards the
// map is only read.
const LabelIndex& label_index() {
  static const LabelIndex* index = [] {
    auto* out = new LabelIndex();
    const std::vector<VocabularyRow>& rows = load_search_vocabulary();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (const std::string& label : rows[r].labels) {
        std::vector<std::size_t>& listed = (*out)[label];
        // Rows are visited in ascending order, so a label repeated within row r finds r at the
        // back and is not listed twice.
        if (listed.empty() || listed.back() != r) listed.push_back(r);
      }
    }
    return out;
  }();
  return *index;
}

const std::vector<std::size_t>* rows_labelled(const LabelIndex& labels, const std::string& name) {
  if (name.empty()) return nullptr;
  const auto found = labels.find(name);
  return found == labels.end() ? nullptr : &found->second;
}

SearchEntry prepare(const SearchItem& item, const std::vector<VocabularyRow>& vocabulary, const LabelIndex& labels) {
  SearchEntry entry;
  entry.name = normalize_search_text(item.name);
  entry.alt_name = normalize_search_text(item.alt_name);
  // The rows one of whose labels is either name, each once, in file order.
  std::vector<std::size_t> rows;
  for (const std::string* name : {&entry.name, &entry.alt_name}) {
    if (const std::vector<std::size_t>* found = rows_labelled(labels, *name)) {
      rows.insert(rows.end(), found->begin(), found->end());
    }
  }
  // std::unique removes only neighbouring repeats, hence the sort: a name giving rows 2, 5 and an
  // alt_name giving 2 become 2, 5.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (std::size_t r : rows) {
    entry.vocabulary.insert(entry.vocabulary.end(), vocabulary[r].terms.begin(), vocabulary[r].terms.end());
  }
  // Distinct rows can share a term, so removing repeated rows is not enough.
  if (entry.vocabulary.size() > 1) {
    std::sort(entry.vocabulary.begin(), entry.vocabulary.end());
    entry.vocabulary.erase(std::unique(entry.vocabulary.begin(), entry.vocabulary.end()), entry.vocabulary.end());
  }
  entry.description = normalize_search_text(item.description);
  entry.alt_description = normalize_search_text(item.alt_description);
  entry.keywords.reserve(item.keywords.size());
  // A keyword without word characters becomes an empty string but stays, keeping its place; an
  // empty text scores as no match.
  for (const std::string& keyword : item.keywords) entry.keywords.push_back(normalize_search_text(keyword));
  return entry;
}

}  // namespace

SearchIndex build_search_index(std::vector<SearchItem> items) {
  const std::vector<VocabularyRow>& vocabulary = load_search_vocabulary();
  const LabelIndex& labels = label_index();
  SearchIndex index;
  index.entries.reserve(items.size());
  for (const SearchItem& item : items) index.entries.push_back(prepare(item, vocabulary, labels));
  index.positions.reserve(items.size());
  // try_emplace leaves an existing id alone, so a repeated id keeps its first position.
  for (std::size_t i = 0; i < items.size(); ++i) index.positions.try_emplace(items[i].id, i);
  index.items = std::move(items);
  return index;
}

}  // namespace qo::search

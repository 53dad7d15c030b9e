#include "qorvel/qorvel-search/index.h"

#include <algorithm>
#include <utility>

#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/vocabulary.h"

namespace qo::search {

namespace {

bool has_label(const VocabularyRow& row, const std::string& name) {
  return !name.empty() && std::find(row.labels.begin(), row.labels.end(), name) != row.labels.end();
}

SearchEntry prepare(const SearchItem& item, const std::vector<VocabularyRow>& vocabulary) {
  SearchEntry entry;
  entry.name = normalize_search_text(item.name);
  entry.alt_name = normalize_search_text(item.alt_name);
  for (const VocabularyRow& row : vocabulary) {
    if (has_label(row, entry.name) || has_label(row, entry.alt_name)) {
      entry.vocabulary.insert(entry.vocabulary.end(), row.terms.begin(), row.terms.end());
    }
  }
  if (entry.vocabulary.size() > 1) {
    std::sort(entry.vocabulary.begin(), entry.vocabulary.end());
    entry.vocabulary.erase(std::unique(entry.vocabulary.begin(), entry.vocabulary.end()), entry.vocabulary.end());
  }
  entry.description = normalize_search_text(item.description);
  entry.alt_description = normalize_search_text(item.alt_description);
  entry.keywords.reserve(item.keywords.size());
  for (const std::string& keyword : item.keywords) entry.keywords.push_back(normalize_search_text(keyword));
  return entry;
}

}  // namespace

SearchIndex build_search_index(std::vector<SearchItem> items) {
  const std::vector<VocabularyRow>& vocabulary = load_search_vocabulary();
  SearchIndex index;
  index.entries.reserve(items.size());
  for (const SearchItem& item : items) index.entries.push_back(prepare(item, vocabulary));
  index.positions.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) index.positions.try_emplace(items[i].id, i);
  index.items = std::move(items);
  return index;
}

}  // namespace qo::search

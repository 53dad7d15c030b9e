/*
 * Turns the tab-separated vocabulary text into rows of normalised labels and terms, and keeps one
 * parsed copy of the built-in text for the whole process. The parser walks the text with views and
 * copies only the pieces it keeps. The shared copy is made by the first caller, and a counter
 * beside it records that parse.
 */
#include "qorvel/qorvel-search/vocabulary.h"

#include <array>
#include <atomic>
#include <optional>

#include "base/utf8.h"
#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/white_space.h"

namespace qo::search {

namespace {

constexpr std::size_t kColumns = 3;

// Relaxed order is enough, as the number stands alone and no other data is read on the strength of
// it.
std::atomic<std::uint64_t> g_parses{0};

// Appends the normalised, non-empty "|"-separated pieces of `column`.
void append_pieces(std::vector<std::string>& out, std::string_view column) {
  while (true) {
    const std::size_t bar = column.find('|');
    std::string piece = normalize_search_text(column.substr(0, bar));
    // Drops empty pieces and those of punctuation alone: "a||b|" gives "a" and "b".
    if (!piece.empty()) out.push_back(std::move(piece));
    if (bar == std::string_view::npos) return;
    column.remove_prefix(bar + 1);
  }
}

bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::optional<char32_t> c = next_utf8_code_point(line, i);
    // An ill-formed byte makes the line not blank, so such a line still goes on to the column
    // count.
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

}  // namespace

std::vector<VocabularyRow> parse_vocabulary(std::string_view text) {
  std::vector<VocabularyRow> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only a carriage return that belongs to a line feed is dropped; one at the very end of the
    // text stays in the line.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test must come first: it is true for an empty line, on which front() would be
    // undefined.
    if (is_blank(line) || line.front() == '#') continue;

    std::array<std::string_view, kColumns> columns;
    std::size_t count = 0;
    bool too_many = false;
    std::string_view rest = line;
    while (true) {
      const std::size_t tab = rest.find('\t');
      // Tested before storing, since a fourth column would be written past the end of the array.
      if (count == kColumns) {
        too_many = true;
        break;
      }
      columns[count++] = rest.substr(0, tab);
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (too_many || count != kColumns) continue;

    VocabularyRow row;
    append_pieces(row.labels, columns[0]);
    // Copied before the aliases are added, so the terms begin with the labels and the labels stay
    // free of aliases.
    row.terms = row.labels;
    append_pieces(row.terms, columns[1]);
    append_pieces(row.terms, columns[2]);
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<VocabularyRow>& load_search_vocabulary() {
  // Leaked on purpose: detached threads may still search while the process exits.
  static const std::vector<VocabularyRow>* rows = [] {
    // Counted inside the initialiser, which runs once even when several threads arrive together.
    g_parses.fetch_add(1, std::memory_order_relaxed);
    return new std::vector<VocabularyRow>(parse_vocabulary(SEARCH_VOCABULARY));
  }();
  return *rows;
}

std::uint64_t search_vocabulary_parses() { return g_parses.load(std::memory_order_relaxed); }

}  // namespace qo::search

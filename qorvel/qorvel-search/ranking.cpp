/*
 * Scores a query against texts in falling tiers, takes an item's best field, and sorts the hits
 * into groups by kind. A search normalises the query, scores all entries, and retries with
 * keyboard variants when the best score is low. Preferred-id bonuses and the disabled cost are
 * applied after that, so they never influence whether variants are tried. Queries are prepared
 * once as views, so the normalised strings must outlive the scoring loops.
 */
#include "qorvel/qorvel-search/ranking.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "qorvel/qorvel-search/code_points.h"
#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/white_space.h"

namespace qo::search {

namespace {

// The tiers lie 2000 apart while the deductions reach at most 400, so a weaker kind of match never
// overtakes a stronger one within a field: the worst prefix is 7800, the best word match 6000.
constexpr std::uint32_t kEqualScore = 10000;
constexpr std::uint32_t kPrefixScore = 8000;
constexpr std::uint32_t kWordsScore = 6000;
constexpr std::uint32_t kContainsScore = 4000;
constexpr std::uint32_t kInOrderScore = 2000;
constexpr std::size_t kMaxExtraChars = 200;
constexpr std::size_t kMaxSkipped = 200;

constexpr std::int32_t kKeywordCost = 400;
constexpr std::int32_t kVocabularyCost = 700;
constexpr std::int32_t kDescriptionDivisor = 3;
constexpr std::int32_t kVariantCost = 200;
constexpr std::int32_t kDisabledCost = 600;
// Below this best score the keyboard-layout variants are tried too.
constexpr std::int32_t kConvincingScore = 5000;
// Bonuses run from 120 for the first preferred id down to 1 for the 120th.
constexpr std::size_t kPreferredPlaces = 120;

// The character at `i`, with `i` moved past it; an ill-formed byte reads as
// U+FFFD on its own.
char32_t next_char(std::string_view s, std::size_t& i) {
  const std::optional<char32_t> c = read_code_point(s, i);
  if (!c) {
    ++i;
    return 0xFFFD;
  }
  return *c;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

bool has_word(std::string_view s) {
  std::string_view word;
  return WordCursor(s).next(word);
}

// Every word of `query` begins some word of `text`; the same text word may
// serve several query words.
bool every_word_begins_a_word(std::string_view query, std::string_view text) {
  WordCursor query_words(query);
  std::string_view q;
  while (query_words.next(q)) {
    WordCursor text_words(text);
    std::string_view t;
    bool found = false;
    while (!found && text_words.next(t)) found = t.starts_with(q);
    if (!found) return false;
  }
  return true;
}

// The query's characters other than white space occur in `text` in order:
// the number of text characters skipped before the last one matched.
std::optional<std::size_t> skipped_in_order(std::string_view query, std::string_view text) {
  // Matches greedily at the earliest place: "cp" in "crop" matches c, skips r and o, matches p,
  // and gives 2. The query position moves past a character only when it is matched, while the text
  // position moves on every comparison.
  std::size_t qi = 0;
  std::size_t ti = 0;
  std::size_t skipped = 0;
  while (true) {
    char32_t wanted = 0;
    std::size_t after = qi;
    while (true) {
      // Tested before the end of the text, so a query whose last character matches the text's last
      // one still succeeds.
      if (qi >= query.size()) return skipped;
      after = qi;
      wanted = next_char(query, after);
      if (!is_white_space(wanted)) break;
      qi = after;
    }
    if (ti >= text.size()) return std::nullopt;
    if (next_char(text, ti) == wanted) {
      qi = after;
    } else {
      ++skipped;
    }
  }
}

// A query prepared once for every text it is scored against.
struct Query {
  // A view, not a copy: the string behind it must live as long as the Query.
  std::string_view text;
  std::size_t chars = 0;
  bool has_word = false;

  // The search:: qualifier is needed because the member has_word hides the function of that name
  // here.
  explicit Query(std::string_view q) : text(q), chars(count_chars(q)), has_word(search::has_word(q)) {}
};

// Tries the tiers from strongest to weakest and returns at the first that holds; an equal text
// would also pass as a prefix, so the order matters. "crop" against "crop tool" has 5 extra
// characters and scores 7995; "cp" against "crop" scores 2000 - 2 - 2 = 1996. An empty text
// matches nothing, not even an empty query.
std::optional<std::uint32_t> score_prepared(const Query& query, std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::size_t text_chars = count_chars(text);
  const auto extra =
      static_cast<std::uint32_t>(std::min(text_chars > query.chars ? text_chars - query.chars : 0, kMaxExtraChars));
  if (text == query.text) return kEqualScore;
  if (text.starts_with(query.text)) return kPrefixScore - extra;
  // A query of white space alone has no word that could fail, so it matches here without scanning
  // the text.
  if (!query.has_word || every_word_begins_a_word(query.text, text)) return kWordsScore - extra;
  if (text.find(query.text) != std::string_view::npos) return kContainsScore - extra;
  if (const std::optional<std::size_t> skipped = skipped_in_order(query.text, text)) {
    return kInOrderScore - extra - static_cast<std::uint32_t>(std::min(*skipped, kMaxSkipped));
  }
  return std::nullopt;
}

// Keeps the highest weighted score over all fields. After a name score of 7995, keywords (ceiling
// 9600) and vocabulary (9300) are still tried, but descriptions (3333) are not.
std::optional<std::int32_t> score_entry(const SearchEntry& entry, const Query& query) {
  std::optional<std::int32_t> best;
  const auto consider = [&best](std::optional<std::uint32_t> score, auto weigh) {
    if (!score) return;
    const std::int32_t candidate = weigh(static_cast<std::int32_t>(*score));
    if (!best || candidate > *best) best = candidate;
  };
  const auto full = [](std::int32_t s) { return s; };
  const auto keyword = [](std::int32_t s) { return s - kKeywordCost; };
  const auto term = [](std::int32_t s) { return s - kVocabularyCost; };
  const auto described = [](std::int32_t s) { return s / kDescriptionDivisor; };
  // A field group is skipped once it cannot beat the best so far: same answer.
  const auto can_beat = [&best](std::int32_t ceiling) { return !best || *best < ceiling; };
  constexpr auto kTop = static_cast<std::int32_t>(kEqualScore);

  consider(score_prepared(query, entry.name), full);
  consider(score_prepared(query, entry.alt_name), full);
  if (can_beat(kTop - kKeywordCost)) {
    for (const std::string& k : entry.keywords) consider(score_prepared(query, k), keyword);
  }
  if (can_beat(kTop - kVocabularyCost)) {
    for (const std::string& t : entry.vocabulary) consider(score_prepared(query, t), term);
  }
  if (can_beat(kTop / kDescriptionDivisor)) {
    consider(score_prepared(query, entry.description), described);
    consider(score_prepared(query, entry.alt_description), described);
  }
  return best;
}

// Lists the preferred items in the caller's order, disabled ones included. Unknown and repeated
// ids take up no place: with an unknown id first, the next two score 120 and 119. Hits past the
// 120th score 0.
std::vector<SearchGroup> preferred_answer(const SearchIndex& index, std::size_t limit,
                                          std::span<const std::string> preferred_ids) {
  SearchGroup group;
  group.kind = PREFERRED_KIND;
  for (const std::string& id : preferred_ids) {
    if (group.hits.size() >= limit) break;
    const auto found = index.positions.find(id);
    if (found == index.positions.end()) continue;
    const std::size_t position = found->second;
    const bool listed = std::any_of(group.hits.begin(), group.hits.end(),
                                    [position](const SearchHit& h) { return h.position == position; });
    if (listed) continue;
    const auto n = static_cast<std::int32_t>(std::min(group.hits.size(), kPreferredPlaces));
    group.hits.push_back({position, static_cast<std::int32_t>(kPreferredPlaces) - n});
  }
  // Returning no group at all keeps the rule that a group's hits are never empty, which sorting by
  // the front hit relies on.
  if (group.hits.empty()) return {};
  return {std::move(group)};
}

// Positions differ within a list, so no two hits tie and std::sort gives the same order on every
// run.
bool ranks_before(const SearchHit& a, const SearchHit& b) {
  return a.score != b.score ? a.score > b.score : a.position < b.position;
}

}  // namespace

std::size_t count_search_chars(std::string_view text) { return count_chars(text); }

std::optional<std::uint32_t> score_text(std::string_view query, std::string_view text) {
  return score_prepared(Query(query), text);
}

std::optional<std::int32_t> score_search_item(const SearchEntry& entry, std::string_view query) {
  return score_entry(entry, Query(query));
}

std::vector<SearchGroup> search_index(const SearchIndex& index, std::string_view query, std::size_t limit,
                                      std::span<const std::string> preferred_ids) {
  if (limit == 0) return {};
  const std::string q = normalize_search_text(query);
  if (q.empty()) return preferred_answer(index, limit, preferred_ids);
  const Query prepared(q);
  if (prepared.chars > MAX_QUERY_CHARS) return {};

  const std::size_t count = index.entries.size();
  std::vector<std::optional<std::int32_t>> scores(count);
  // Best raw score of the query as typed; variant scores do not update it.
  std::optional<std::int32_t> best;
  for (std::size_t i = 0; i < count; ++i) {
    scores[i] = score_entry(index.entries[i], prepared);
    if (scores[i] && (!best || *scores[i] > *best)) best = scores[i];
  }

  if (!best || *best < kConvincingScore) {
    // Built from the raw query because normalising drops punctuation keys that carry Arabic
    // letters: "a;" normalises to "a", but its Arabic variant is "شك".
    std::array<std::string, 2> variants = {normalize_search_text(latin_keys_to_arabic(query)),
                                           normalize_search_text(repair_keyboard_layout(query))};
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const std::string& variant = variants[v];
      // Skips a variant that would only repeat a scan already covered, at a lower score.
      if (variant.empty() || variant == q || (v == 1 && variant == variants[0])) continue;
      const Query prepared_variant(variant);
      // A variant is bounded like the query itself: a short query can have
      // a very long variant (a comma types an Arabic letter).
      if (prepared_variant.chars > MAX_QUERY_CHARS) continue;
      for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::int32_t> r = score_entry(index.entries[i], prepared_variant);
        if (!r) continue;
        const std::int32_t lowered = *r - kVariantCost;
        // The better reading wins per item: 3000 as typed and 10000 through a variant give 9800.
        scores[i] = scores[i] ? std::max(*scores[i], lowered) : lowered;
      }
    }
  }

  std::unordered_map<std::string_view, std::int32_t> bonus;
  const std::size_t places = std::min(preferred_ids.size(), kPreferredPlaces);
  for (std::size_t p = 0; p < places; ++p) {
    // Counts places in the list as given, so unknown ids use up a place here, unlike in
    // preferred_answer. A repeated id keeps its first, higher bonus.
    bonus.try_emplace(preferred_ids[p], static_cast<std::int32_t>(kPreferredPlaces - p));
  }

  // One list for every value of the 8-bit kind, so indexing by kind stays in range.
  std::array<std::vector<SearchHit>, 256> by_kind;
  for (std::size_t i = 0; i < count; ++i) {
    // Unmatched items are dropped before the bonus, so being preferred never brings in an item by
    // itself.
    if (!scores[i]) continue;
    const SearchItem& item = index.items[i];
    std::int32_t score = *scores[i];
    if (!bonus.empty()) {
      if (const auto found = bonus.find(item.id); found != bonus.end()) score += found->second;
    }
    if (!item.enabled) score -= kDisabledCost;
    by_kind[item.kind].push_back({i, score});
  }

  std::vector<SearchGroup> groups;
  for (std::size_t kind = 0; kind < by_kind.size(); ++kind) {
    std::vector<SearchHit>& hits = by_kind[kind];
    if (hits.empty()) continue;
    std::sort(hits.begin(), hits.end(), ranks_before);
    // Cut after sorting, so the hits lost are the lowest ranked.
    if (hits.size() > limit) hits.resize(limit);
    groups.push_back({std::move(hits), static_cast<std::uint8_t>(kind)});
  }
  // Groups rank by their best hit, with the smaller kind first on a tie; front() is valid because
  // empty lists were passed over above.
  std::sort(groups.begin(), groups.end(), [](const SearchGroup& a, const SearchGroup& b) {
    const std::int32_t sa = a.hits.front().score;
    const std::int32_t sb = b.hits.front().score;
    return sa != sb ? sa > sb : a.kind < b.kind;
  });
  return groups;
}

// "tool cr" is not contained in "crop tool", yet matches because both words begin a word there. An
// empty query is found at position 0.
bool matches_normalized_query(std::string_view query, std::string_view normalized_text) {
  if (normalized_text.find(query) != std::string_view::npos) return true;
  return every_word_begins_a_word(query, normalized_text);
}

// Normalises the text but not the query; the caller must pass the query already normalised.
bool matches_query(std::string_view query, std::string_view text) {
  return matches_normalized_query(query, normalize_search_text(text));
}

}  // namespace qo::search

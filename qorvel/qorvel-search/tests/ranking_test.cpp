/*
 * Pins down the exact scores, order and grouping of search hits, from one text scored against one
 * query up to a whole index. The helpers build a small index from items and flatten the resulting
 * groups into (position, score) pairs, so a test can compare a whole answer at once. An expected
 * number adds up from parts: a base for the kind of text match, an adjustment for the field, 200
 * off for a keyboard variant, 600 off for a disabled item and up to 120 on top for a preferred id.
 * Changing one of these amounts therefore shifts expectations in several tests.
 */
#include "qorvel/qorvel-search/ranking.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorvel/qorvel-search/index.h"

namespace qo::search {
namespace {

// An enabled item with only a name to match; keywords or the disabled state are set by the test
// afterwards. The shared default kind puts the hits of a test in one group unless it passes
// another.
SearchItem item(std::string id, std::string name, std::uint8_t kind = 1) {
  SearchItem i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.kind = kind;
  return i;
}

// An item's place in `items` is the position its hits report, so the order of the list matters to
// the expectations.
SearchIndex index_of(std::vector<SearchItem> items) { return build_search_index(std::move(items)); }

// The hits of every group, as (position, score), groups in order.
std::vector<std::pair<std::size_t, std::int32_t>> flat(const std::vector<SearchGroup>& groups) {
  std::vector<std::pair<std::size_t, std::int32_t>> out;
  for (const SearchGroup& g : groups) {
    // An empty group would leave no trace in the flattened list, so it has to be caught here.
    EXPECT_FALSE(g.hits.empty());
    for (const SearchHit& h : g.hits) out.emplace_back(h.position, h.score);
  }
  return out;
}

// Single spaces between the copies and none at the ends, so the length is known: 200 one-letter
// words make 399 characters. A count of 0 still gives one copy.
std::string words(std::string_view word, std::size_t count) {
  std::string out(word);
  for (std::size_t i = 1; i < count; ++i) out += " " + std::string(word);
  return out;
}

// The bases step down from 10000 for equal texts to 8000 for a prefix, 6000 when each query word
// begins a text word, 4000 for containment and 2000 for letters found in order. Below equality,
// each extra character costs 1, up to 200: "photo" in "photo editor" gives 8000 - 7 = 7993.
// Letters in order also pay for those skipped between them, again up to 200: "pto" in "photo" is 2
// longer and skips 2, so 2000 - 2 - 2 = 1996.
TEST(ScoreText, ScoresEachTestInTurnLessTheExtraLength) {
  struct Case {
    std::string query;
    std::string text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"photo", "photo", 10000},
      {"photo", "photo editor", 7993},
      {"photo", "my photo", 5997},
      {"ed ph", "photo editor", 5993},
      {"ph ph", "photo", 6000},  // one text word may serve two query words
      {"hot", "photo", 3998},
      {"pto", "photo", 1996},
      {"to ed", "photo editor", 3993},
      {"xyz", "photo", std::nullopt},
      {"photo", "", std::nullopt},
      {"photos", "photo", std::nullopt},
      {" ", "abc", 5998},  // a query without words
      {"a", "a" + std::string(300, 'b'), 7800},
      {"ab", "a" + std::string(300, 'x') + "b", 1600},  // both deductions at their caps
      {"صور", "صور العطلة", 7993},                      // lengths in characters, not bytes
      {"صر", "صور", 1998},
  };
  for (const Case& c : cases) EXPECT_EQ(score_text(c.query, c.text), c.expected) << c.query << " / " << c.text;
}

// Names count in full, a keyword loses 400 and a vocabulary term 700, while descriptions keep a
// third, rounded down: "a photo" scores 5998, and 5998 / 3 gives 1999. The best field wins rather
// than the first: with both a name and a keyword, the keyword's 9600 beats the name's 7993.
TEST(ScoreSearchItem, WeighsEachFieldAndKeepsTheBest) {
  struct Case {
    std::string_view what;
    SearchEntry entry;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"name", {"photo", "", "", "", {}, {}}, 10000},
      {"alt name", {"x", "photo editor", "", "", {}, {}}, 7993},
      {"keyword", {"x", "", "", "", {"", "photo"}, {}}, 9600},
      {"vocabulary", {"x", "", "", "", {}, {"photo"}}, 9300},
      {"description", {"x", "", "photo", "", {}, {}}, 3333},
      {"alt description", {"x", "", "", "a photo", {}, {}}, 1999},
      {"name and keyword", {"photo editor", "", "", "", {"photo"}, {}}, 9600},
      {"nothing", {"x", "y", "z", "w", {"v"}, {"u"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(score_search_item(c.entry, "photo"), c.expected) << c.what;
}

TEST(SearchIndex, AQueryWithoutWordsIsAnsweredByThePreferredIds) {
  const SearchIndex index = index_of({item("a", "A"), item("b", "B"), item("c", "C"), item("d", "D"), item("e", "E")});
  const std::vector<std::string> preferred = {"b", "x", "a", "b"};
  // The unknown "x" uses up no score and the second "b" is dropped, so "a" comes directly after
  // "b" with 119 although it stands third in the list.
  EXPECT_EQ(flat(search_index(index, "  ?! ", 10, preferred)),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 120}, {0, 119}}));
  EXPECT_EQ(search_index(index, "  ?! ", 10, preferred).at(0).kind, PREFERRED_KIND);
  EXPECT_TRUE(search_index(index, "", 10, {}).empty());
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  // The limit cuts the preferred hits as well, and a limit of 0 gives no group at all rather than
  // an empty one.
  EXPECT_EQ(search_index(index, "", 2, five).at(0).hits.size(), 2u);
  EXPECT_TRUE(search_index(index, "", 0, five).empty());
  EXPECT_TRUE(search_index(index, "a", 0, five).empty());
}

TEST(SearchIndex, RefusesAQueryOverFiveHundredTwelveCharacters) {
  const SearchIndex index = index_of({item("a", std::string(512, 'a')), item("b", std::string(513, 'a'))});
  // The longest query still answered; its capitals also show that the query is normalised before
  // it is compared.
  EXPECT_EQ(flat(search_index(index, std::string(512, 'A'), 10, {})).at(0),
            (std::pair<std::size_t, std::int32_t>{0, 10000}));
  EXPECT_TRUE(search_index(index, std::string(513, 'a'), 10, {}).empty());
  EXPECT_TRUE(search_index(index, std::string(1 << 20, 'a'), 10, {}).empty());
  std::string spaced;
  while (spaced.size() < (1u << 20)) spaced += "a, ";
  EXPECT_TRUE(search_index(index, spaced, 10, {}).empty());
}

// A comma is a separator in the query but types an Arabic letter, so a short
// query can have a long variant; it is bounded like the query.
TEST(SearchIndex, RefusesAKeyboardVariantOverFiveHundredTwelveCharacters) {
  // On the Arabic layout z types "ئ" and the comma types "و". The plain query shrinks to "zz",
  // while the variant has 2 + 2 * 200 = 402 characters here and 2 + 2 * 300 = 602 for the long
  // query, one on each side of the limit.
  std::string short_query = "zz";
  for (int i = 0; i < 200; ++i) short_query += " ,";
  std::string long_query = "zz";
  for (int i = 0; i < 300; ++i) long_query += " ,";
  const SearchIndex index = index_of({item("short", "ئئ " + words("و", 200)), item("long", "ئئ " + words("و", 300))});
  // The variant equals the name of the first item: 10000 less the 200 that a variant costs.
  EXPECT_EQ(flat(search_index(index, short_query, 10, {})).at(0), (std::pair<std::size_t, std::int32_t>{0, 9800}));
  for (const auto& [position, score] : flat(search_index(index, long_query, 10, {}))) {
    EXPECT_LT(score, 9800) << position;  // only the plain query's weak matches are left
  }
}

TEST(SearchIndex, TriesKeyboardVariantsOnlyWhenNothingConvincingMatched) {
  // "photo" typed with the Arabic layout active is "حاخفخ".
  const SearchIndex weak = index_of({item("a", "aphotob"), item("b", "حاخفخ")});
  // Containment in "aphotob" gives only 4000 - 2, so the variant is tried too and its hit ranks
  // first.
  EXPECT_EQ(flat(search_index(weak, "photo", 10, {})),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 9800}, {0, 3998}}));
  const SearchIndex strong = index_of({item("a", "photos"), item("b", "حاخفخ")});
  // The prefix match of 8000 - 1 is enough to leave the variant untried, so item "b" stays out
  // although its name would equal it.
  EXPECT_EQ(flat(search_index(strong, "photo", 10, {})),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{0, 7999}}));
  // A vocabulary word match of 5300 is convincing too.
  const SearchIndex term = index_of({item("a", "Crop"), item("b", "سقخح")});
  // The name "Crop" is a label of the row that also holds "crop tool", so the item can be found by
  // that term: a prefix 3 characters short gives 7997, less 700 for vocabulary.
  EXPECT_EQ(flat(search_index(term, "crop t", 10, {})), (std::vector<std::pair<std::size_t, std::int32_t>>{{0, 7297}}));
}

TEST(SearchIndex, FindsTextTypedOnTheOtherLayout) {
  const SearchIndex index = index_of({item("photo", "photo"), item("pictures", "صور")});
  // Variants work both ways: Arabic letters are read back as Latin keys here, and Latin keys as
  // Arabic letters in the next check.
  EXPECT_EQ(flat(search_index(index, "حاخفخ", 10, {})), (std::vector<std::pair<std::size_t, std::int32_t>>{{0, 9800}}));
  EXPECT_EQ(flat(search_index(index, "w,v", 10, {})), (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 9800}}));
}

TEST(SearchIndex, ADisabledItemLosesSixHundred) {
  SearchItem off = item("off", "photo");
  off.enabled = false;
  SearchItem on = item("on", "x");
  on.keywords = {"photo"};
  const SearchIndex index = index_of({off, on});
  EXPECT_EQ(flat(search_index(index, "photo", 10, {})),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 9600}, {0, 9400}}));
  // Through the variant: 9800 less 600 ranks below the enabled keyword's 9400.
  EXPECT_EQ(flat(search_index(index, "حاخفخ", 10, {})),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 9400}, {0, 9200}}));
}

// Both groups lead with 10000, so the lower kind goes first even though the other group's hit has
// the lower position.
TEST(SearchIndex, OrdersHitsByScoreThenPositionAndGroupsByFirstScoreThenKind) {
  const SearchIndex index = index_of({item("a", "photo", 2), item("b", "photo editor", 1), item("c", "photo", 1)});
  const auto groups = search_index(index, "photo", 10, {});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].kind, 1);
  EXPECT_EQ(groups[0].hits, (std::vector<SearchHit>{{2, 10000}, {1, 7993}}));
  EXPECT_EQ(groups[1].kind, 2);
  EXPECT_EQ(groups[1].hits, (std::vector<SearchHit>{{0, 10000}}));
  // The limit holds for each group separately: with a limit of 1 there are still two groups.
  const auto one = search_index(index, "photo", 1, {});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].hits, (std::vector<SearchHit>{{2, 10000}}));

  const SearchIndex same = index_of({item("a", "photo"), item("b", "photo")});
  EXPECT_EQ(flat(search_index(same, "photo", 10, {})),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{0, 10000}, {1, 10000}}));
}

// With words in the query the bonus is 120 less the index in the list as given, repeats counted:
// "a" at index 2 gets 118, not 119. It is added to the match score, so "c", which is not listed,
// still appears with its plain 10000.
TEST(SearchIndex, PreferredIdsRaiseTheirItemsByTheirFirstPlace) {
  std::vector<SearchItem> items = {item("a", "photo"), item("b", "photo"), item("c", "photo")};
  const SearchIndex index = index_of(std::move(items));
  std::vector<std::string> preferred = {"b", "b", "a"};
  EXPECT_EQ(flat(search_index(index, "photo", 10, preferred)),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{1, 10120}, {0, 10118}, {2, 10000}}));
  std::vector<std::string> late(120, "x");
  late.push_back("c");                   // place 120: no bonus
  late.insert(late.begin() + 119, "a");  // place 119: 1
  EXPECT_EQ(flat(search_index(index, "photo", 10, late)),
            (std::vector<std::pair<std::size_t, std::int32_t>>{{0, 10001}, {1, 10000}, {2, 10000}}));
}

// Either test suffices: "ditor" and "to ed" pass only as contained text, "ed pho" only by word
// beginnings. Both arguments are normalised first, which is why "strasse" finds "STRAẞE". An empty
// query matches, but a query with words never matches an empty text here.
TEST(MatchesQuery, ContainmentOrEveryQueryWordBeginsATextWord) {
  struct Case {
    std::string_view query;
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"photo", "Photo Editor", true}, {"ed pho", "Photo Editor", true},
      {"edx", "Photo Editor", false},  {"", "Photo Editor", true},
      {" ", "Photo Editor", true},     {"to ed", "Photo Editor", true},
      {"pho pho", "Photo", true},      {"strasse", "STRAẞE", true},
      {"ditor", "Photo Editor", true}, {"ab", "", false},
      {"مدرسه", "مَدْرَسَةٌ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_query(c.query, c.text), c.expected) << c.query << " / " << c.text;
}

}  // namespace
}  // namespace qo::search

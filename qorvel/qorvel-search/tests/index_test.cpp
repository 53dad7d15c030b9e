/*
 * Checks index building through its public function, against the vocabulary the process really
 * loads rather than a fixture. The expected term lists therefore depend on the vocabulary's rows
 * and must change with them. Small helpers make an item from its names and fetch the terms it
 * attracted.
 */
#include "qorvel/qorvel-search/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qo::search {
namespace {

using Texts = std::vector<std::string>;

SearchItem named(std::string id, std::string name, std::string alt_name = {}) {
  SearchItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.alt_name = std::move(alt_name);
  return item;
}

// The return value is copied out of the entry before the temporary index is destroyed.
Texts vocabulary_of(SearchItem item) {
  std::vector<SearchItem> items;
  items.push_back(std::move(item));
  return build_search_index(std::move(items)).entries.at(0).vocabulary;
}

// Expected terms are in byte order, with digits before Latin letters and those before Arabic, and
// in normalised spelling, so a final teh marbuta appears as heh. In the last case the terms come
// from alt_name alone, as "Save" is the label.
TEST(BuildSearchIndex, ANameThatIsALabelAttractsItsRowSortedWithoutRepeats) {
  struct Case {
    std::string name;
    std::string alt_name;
    Texts expected;
  };
  const Case cases[] = {
      {"Crop", "", {"crop", "crop tool", "trim", "اداه القص", "اقتصاص", "قص"}},
      {"Brush Tool",
       "",
       {"brush", "brush tool", "paintbrush", "painting", "اداه الفرشاه", "الفرشاه", "رسم بالفرشاه", "فرشاه"}},
      {"Rotate 180°", "", {"180", "half turn", "rotate 180", "تدوير 180", "نصف دوره"}},
      {"brush", "", {}},  // an alias, not a label
      {"", "", {}},
      {"Photo Editor", "Save", {"save", "save as", "write file", "حفظ", "حفظ باسم"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vocabulary_of(named("x", c.name, c.alt_name)), c.expected) << c.name << " / " << c.alt_name;
  }
}

// Looks for single terms instead of whole lists, so other terms may join these rows without
// breaking the test.
TEST(BuildSearchIndex, TypeIsHeldOnceAndSettingsAttractsOnlyTheRowWhoseLabelItIs) {
  const Texts type = vocabulary_of(named("t", "Type"));
  EXPECT_EQ(std::count(type.begin(), type.end(), "type"), 1);
  const Texts settings = vocabulary_of(named("s", "Settings"));
  EXPECT_NE(std::find(settings.begin(), settings.end(), "تفضيلات"), settings.end());
  EXPECT_EQ(std::find(settings.begin(), settings.end(), "properties"), settings.end());
}

// Covers trimming, case, punctuation and Arabic vowel marks, which vanish without splitting the
// word. "!!!" has no word character and must stay as an empty keyword, so that later keywords keep
// their positions.
TEST(BuildSearchIndex, NormalisesEveryFieldAndKeepsEmptyKeywordsInPlace) {
  SearchItem item = named("a", "  Photo EDITOR ", "مُحَرِّر");
  item.description = "Edits, photos!";
  item.alt_description = "تحرير الصور";
  item.keywords = {"Raw", "!!!", "ÄRGER"};
  std::vector<SearchItem> items = {item};
  const SearchIndex index = build_search_index(std::move(items));
  const SearchEntry& e = index.entries.at(0);
  EXPECT_EQ(e.name, "photo editor");
  EXPECT_EQ(e.alt_name, "محرر");
  EXPECT_EQ(e.description, "edits photos");
  EXPECT_EQ(e.alt_description, "تحرير الصور");
  EXPECT_EQ(e.keywords, (Texts{"raw", "", "ärger"}));
  EXPECT_EQ(index.items.at(0).name, "  Photo EDITOR ");  // the items are kept as handed in
}

// Only the id lookup merges the repeated "a"; the third item still gets its own entry and can be
// found by a search.
TEST(BuildSearchIndex, AnIdNamedTwiceMapsToItsFirstItem) {
  std::vector<SearchItem> items = {named("a", "One"), named("b", "Two"), named("a", "Three")};
  const SearchIndex index = build_search_index(std::move(items));
  ASSERT_EQ(index.entries.size(), 3u);
  EXPECT_EQ(index.positions.size(), 2u);
  EXPECT_EQ(index.positions.at("a"), 0u);
  EXPECT_EQ(index.positions.at("b"), 1u);
  EXPECT_EQ(index.entries[2].name, "three");
}

}  // namespace
}  // namespace qo::search

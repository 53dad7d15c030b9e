/*
 * Runs product search over small or built-in profiles and checks which ids come back and in what
 * order. The search functions take no profile, so a search test first builds a TestCatalogue,
 * which decides what they see. product_search_items turns products into searchable items,
 * search_products ranks and thins the hits, and product_matches_query tells whether a single item
 * contains a query. The last test calls that function alone, on an item made by hand.
 */
#include "ui/state/product_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_profile.h"
#include "ui/i18n/languages.h"
#include "ui/state/product_keywords.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using Ids = std::vector<std::string>;

// Fields not set here stay value-initialised.
core::ProfileProduct product(std::string_view id, std::string_view name, std::string_view category = "Tools") {
  core::ProfileProduct p{};
  p.id = id;
  p.name = name;
  p.category = category;
  return p;
}

// The classic built-in profile over `products`, which must outlive it.
core::BrandProfile classic_profile(std::span<const core::ProfileProduct> products) {
  core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
  p.products = products;
  p.publishable = false;
  return p;
}

// Reads the window's current profile, so a TestCatalogue has to be in place before the call.
Ids profile_ids() {
  Ids ids;
  for (const core::ProfileProduct& p : window_profile().products) ids.emplace_back(p.id);
  return ids;
}

TEST(ProductSearch, AQueryWithoutLettersGivesEveryProductInProfileOrder) {
  test::TestCatalogue catalogue(core::BUILTIN_BRAND_PROFILE);
  // Without this check, two empty lists would compare equal below and prove nothing.
  ASSERT_EQ(profile_ids().size(), 15u);
  for (std::string_view query : {"", "   ", " ?! — "}) EXPECT_EQ(search_products(query), profile_ids()) << query;
}

TEST(ProductSearch, StudioTypedOnTheArabicLayoutPutsStudioFirst) {
  test::TestCatalogue catalogue(core::BUILTIN_BRAND_PROFILE);
  // The second query is what the keys s, t, u, d, i, o type on the Arabic layout.
  for (std::string_view query : {"studio", "سفعيهخ"}) {
    const Ids found = search_products(query);
    ASSERT_FALSE(found.empty()) << query;
    EXPECT_EQ(found.front(), "qostudio") << query;
    // Only products that really hold the word are kept.
    const std::vector<search::SearchItem> items = product_search_items();
    for (const std::string& id : found) {
      const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
      ASSERT_NE(item, items.end());
      // The Latin word is used for both queries, since it is what the mistyped one stands for.
      EXPECT_TRUE(product_matches_query(*item, "studio")) << query << ": " << id;
    }
  }
}

TEST(ProductSearch, KeepsOnlyTheHitsThatContainTheQuery) {
  // "qostudio" has "photo" among its keywords; the other name holds its
  // letters only in order, a loose hit.
  static const std::array<core::ProfileProduct, 2> products = {product("qostudio", "Alpha"),
                                                               product("loose", "Pxhxoxtxo")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  // One product that contains the query is enough to drop the loose hit. The next test covers the
  // case where none does.
  EXPECT_EQ(search_products("photo"), (Ids{"qostudio"}));
}

TEST(ProductSearch, GivesEveryRankedHitWhenNoneContainsTheQuery) {
  // The profile order is a, b, so the result b, a shows that hits come back by rank.
  static const std::array<core::ProfileProduct, 2> products = {product("a", "Photo"), product("b", "Pint")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  // Both only hold "p" and "t" in order: "Pint" skips fewer characters.
  EXPECT_EQ(search_products("pt"), (Ids{"b", "a"}));
  // A query with letters and no hit gives an empty list, unlike a query without letters, which
  // gives the whole profile.
  EXPECT_TRUE(search_products("zzz").empty());
}

TEST(ProductSearch, AQueryOverFiveHundredTwelveCharactersFindsNothing) {
  static const std::string name(513, 'p');
  static const std::array<core::ProfileProduct, 1> products = {product("a", name)};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  // The limit is inclusive: 512 characters are still searched and are found inside the name of
  // 513.
  EXPECT_EQ(search_products(std::string(512, 'p')), (Ids{"a"}));
  EXPECT_TRUE(search_products(name).empty());  // equal to the name, but too long to search
  EXPECT_TRUE(search_products(std::string(1 << 20, 'p')).empty());
}

TEST(ProductSearch, KeepsTheHitsThatContainTheQueryTypedOnTheOtherLayout) {
  // The queries each have a product that contains the intended word and a rival with letters
  // merely in order: "Sxtxuxdxixo" against "Studio", and "Wxvx", with its w and v, against "صور".
  static const std::array<core::ProfileProduct, 4> products = {product("a", "Studio"), product("loose", "Sxtxuxdxixo"),
                                                               product("b", "صور"), product("c", "Wxvx")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  EXPECT_EQ(search_products("سفعيهخ"), (Ids{"a"}));  // "studio" with the Arabic layout active
  // On the Arabic layout w types ص, the comma types و and v types ر, so punctuation in a query can
  // stand for a letter.
  EXPECT_EQ(search_products("w,v"), (Ids{"b"}));     // "صور" with the Latin layout active
}

// A comma types an Arabic letter, so "zz , , ..." has a variant of 300 words
// that the engine does not search; it does not thin the hits either.
TEST(ProductSearch, AVariantTooLongToSearchDoesNotThinTheHits) {
  // The category of a holds just what z and the comma type on the Arabic layout, so it contains
  // the words of the long variant. If that variant took part in the thinning, a would be kept
  // alone. Neither name contains "zz", they only hold it loosely, so both must stay.
  static const std::array<core::ProfileProduct, 2> products = {product("a", "zaz", "ئئ و"), product("b", "zbz")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  std::string query = "zz";
  for (int i = 0; i < 300; ++i) query += " ,";
  EXPECT_EQ(search_products(query), (Ids{"a", "b"}));
}

TEST(ProductSearch, SharpSAndCapitalSharpSFindTheSameProducts) {
  // The word sits in the category, which is searched because the product has not been published.
  // The three spellings differ in case and in ß, ẞ or ss, so they meet only if query and text are
  // folded alike.
  static const std::array<core::ProfileProduct, 2> products = {product("maps", "Maps", "Straße und Karten"),
                                                               product("other", "Other")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  for (std::string_view query : {"Straße", "STRAẞE", "strasse"}) EXPECT_EQ(search_products(query), (Ids{"maps"}));
}

TEST(ProductSearch, AProductMissingFromTheCatalogueIsFoundByItsCategory) {
  const core::BrandProfile& profile = test::small_profile(false);  // foo and bar: Tools; baz: Media
  test::TestCatalogue catalogue(profile);
  std::vector<core::RepositoryProduct> published = {test::repository_product("foo", "Foo")};
  published[0].category = {"Utilities", "خدمات"};
  // A true result stops the test, because the checks below need foo to be published.
  ASSERT_FALSE(catalogue.state().publish_catalogue(published));

  const std::vector<search::SearchItem> items = product_search_items();
  ASSERT_EQ(items.size(), 3u);
  // Item 0 is the published foo: its texts come from the catalogue entry and its two category
  // names become keywords. Item 1 is the missing bar, whose profile category serves as the
  // description, with the translation beside it.
  EXPECT_EQ(items[0].description, "A Foo");
  EXPECT_EQ(items[0].alt_description, "تطبيق");
  EXPECT_EQ(items[0].keywords, (std::vector<std::string>{"Utilities", "خدمات"}));
  EXPECT_EQ(items[1].description, "Tools");
  EXPECT_EQ(items[1].alt_description, "أدوات");  // from the Arabic catalogue, whatever the interface language
  EXPECT_TRUE(items[1].keywords.empty());

  EXPECT_EQ(search_products("media"), (Ids{"baz"}));
  // foo has the category Tools in the profile as well, but it is not found here because its
  // published entry replaces that text.
  EXPECT_EQ(search_products("أدوات"), (Ids{"bar"}));
  EXPECT_EQ(search_products("utilities"), (Ids{"foo"}));
}

TEST(ProductSearch, TheArabicCategoryOfAMissingProductComesFromItsOwnContext) {
  static const std::array<core::ProfileProduct, 2> products = {product("qostudio", "Qorvel Studio", "Creative Studio"),
                                                               product("foo", "Foo")};
  const core::BrandProfile profile = classic_profile(products);
  test::TestCatalogue catalogue(profile);
  // Publishing foo alone leaves qostudio missing, so its texts come from the profile category.
  ASSERT_FALSE(catalogue.state().publish_catalogue(std::vector{test::repository_product("foo", "Foo")}));
  const Language& before = current_language();
  set_current_language(*find_language("ru"));  // the interface language plays no part
  // EXPECT rather than ASSERT lets the test run on after a mismatch and reach the line that
  // restores the language, which other tests share.
  EXPECT_EQ(product_search_items().at(0).alt_description, "استوديو إبداعي");
  EXPECT_EQ(search_products("إبداعي"), (Ids{"qostudio"}));
  set_current_language(before);
}

TEST(ProductSearch, KeywordLinesBecomeTheAlternativeNameAndItsWords) {
  test::TestCatalogue catalogue(core::BUILTIN_BRAND_PROFILE);
  const std::vector<search::SearchItem> items = product_search_items();
  ASSERT_EQ(items.size(), 15u);
  for (const search::SearchItem& item : items) {
    const std::optional<std::string_view> line = product_keyword_line(item.id);
    EXPECT_EQ(item.alt_name, line.value_or("")) << item.id;
    EXPECT_EQ(item.kind, 1);
    EXPECT_TRUE(item.enabled);
    // For a line of one word, find returns npos and substr yields the whole line.
    if (line) EXPECT_EQ(item.keywords.front(), line->substr(0, line->find(' '))) << item.id;
  }
  // These are the two products without a keyword line, whose alternative name stays empty.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.alt_name.empty(); }), 2);
}

TEST(ProductMatchesQuery, TriesEachFieldInTurn) {
  search::SearchItem item;
  item.name = "Qorvel Mail";
  item.alt_name = "";
  item.description = "Read your mail";
  item.alt_description = "اقرأ بريدك";
  // "!!" has no letters and alt_name is empty. Neither may count as containing a query, or "xyz"
  // would match.
  item.keywords = {"inbox", "!!"};
  struct Case {
    std::string_view query;
    bool expected;
  };
  // "qor ma" matches because both parts are in the name, while "mail inbox" fails because no
  // single field holds both words. "اقرا" finds "اقرأ", so the hamza on the alef is ignored, and
  // "box" shows that a match may start inside a word.
  const Case cases[] = {{"mail", true}, {"qor ma", true}, {"اقرا", true}, {"inb", true},
                        {"box", true},  {"xyz", false},   {"", true},     {"mail inbox", false}};
  for (const Case& c : cases) EXPECT_EQ(product_matches_query(item, c.query), c.expected) << c.query;
}

}  // namespace
}  // namespace qo::ui

/*
 * Holds the keyword table to the built-in brand profile. One test compares ids in both directions,
 * from table to profile and back, and the other splits the lines into words and checks their form.
 * Small helpers look up a product, cut a line at its spaces and test a word against one script.
 */
#include "ui/state/product_keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/brand_profile.h"

namespace qo::ui {
namespace {

// Gives a pointer into the profile's own list, or null for an unknown id.
const core::ProfileProduct* builtin_product(std::string_view id) {
  for (const auto& product : core::BUILTIN_BRAND_PROFILE.products) {
    if (product.id == id) return &product;
  }
  return nullptr;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The bound includes line.size() so that a trailing space still yields an empty last piece: "a "
  // gives "a" and then "". An empty line gives one empty piece, so front() on the result is valid.
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool all_code_points(std::string_view word, bool (*accept)(char32_t)) {
  std::u32string points;
  // Empty words are refused here because all_of is true for an empty range, and a stray space
  // would then count as a word of either script. Broken UTF-8 is refused too.
  if (!decode_utf8(word, points) || points.empty()) return false;
  return std::all_of(points.begin(), points.end(), accept);
}

bool is_arabic_letter(char32_t c) { return c >= 0x0621 && c <= 0x064A; }
bool is_latin_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

TEST(ProductKeywords, GiveALineToEveryBuiltInProductButTheVaultAndOneOther) {
  std::set<std::string_view> ids;
  for (const auto& row : PRODUCT_KEYWORDS) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second) << "listed twice";
    EXPECT_NE(builtin_product(row.id), nullptr) << "not a product of the built-in profile";
    EXPECT_EQ(product_keyword_line(row.id), row.line);
  }
  EXPECT_FALSE(ids.contains("qovault"));

  std::size_t without_line = 0;
  for (const auto& product : core::BUILTIN_BRAND_PROFILE.products) {
    if (!product_keyword_line(product.id)) ++without_line;
  }
  // With 15 products and 2 without a line, 13 have one. A product or row added later changes these
  // numbers.
  EXPECT_EQ(core::BUILTIN_BRAND_PROFILE.products.size(), 15u);
  EXPECT_EQ(without_line, 2u);

  // Lookup is exact: neither capitals nor a trailing space are forgiven.
  for (std::string_view id : {"qovault", "qolauncher", "", "QOSTUDIO", "qostudio "}) {
    EXPECT_EQ(product_keyword_line(id), std::nullopt) << id;
  }
}

TEST(ProductKeywords, AreSingleSpacedWordsOpenedByTheProductWordInBothScripts) {
  for (const auto& row : PRODUCT_KEYWORDS) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(is_valid_utf8(row.line));
    const std::vector<std::string_view> words = words_of(row.line);

    // An empty piece is a double, leading or trailing space.
    EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](std::string_view w) { return w.empty(); }));
    EXPECT_EQ(row.line.find_first_of("\t\n\r"), std::string_view::npos);
    EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), words.size()) << "a word repeats";

    const core::ProfileProduct* product = builtin_product(row.id);
    ASSERT_NE(product, nullptr);
    const std::string_view name = product->name;
    // The first keyword is the last word of the name in lower case: "Qorvel Studio" gives
    // "studio". For a name without a space, rfind returns npos, adding 1 wraps to 0, and the whole
    // name is used.
    EXPECT_EQ(words.front(), ascii_lower(name.substr(name.rfind(' ') + 1)));

    EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                            [](std::string_view w) { return all_code_points(w, is_latin_letter); }));
    EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                            [](std::string_view w) { return all_code_points(w, is_arabic_letter); }));
  }
}

}  // namespace
}  // namespace qo::ui

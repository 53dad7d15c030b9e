// The search words of the maker's products: one line per product id of the
// product word, English synonyms and Arabic synonyms, separated by single
// spaces. The product search reads a line as a second name and splits it into
// keywords. Constant data: nothing is computed or kept.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qo::ui {

struct ProductKeywordLine {
  std::string_view id;
  std::string_view line;
};

// Thirteen of the built-in profile's fifteen products; the others have no line.
extern const std::array<ProductKeywordLine, 13> PRODUCT_KEYWORDS;

// The line of the product `id`, or nothing when it has none.
std::optional<std::string_view> product_keyword_line(std::string_view id);

}  // namespace qo::ui

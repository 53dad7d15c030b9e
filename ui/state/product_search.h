// The product search: the active brand profile's products turned into search
// items (names, keyword lines, taglines or categories in English and Arabic)
// and searched for the text of the search field, with a stricter test on top
// of the engine's ranking so that loose hits drop out whenever some hit
// really contains the query. Main thread (it reads the window's catalogue).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qorvel/qorvel-search/index.h"

namespace qo::ui {

// The ids of the products that match `query` (as typed), best first; every
// product in profile order when the query has no letter or digit. Never fails.
std::vector<std::string> search_products(std::string_view query);

// True when the normalised `query` matches the item's name, alternative name,
// description, alternative description or one of its keywords, in that order.
bool product_matches_query(const search::SearchItem& item, std::string_view query);

// The search items of the active profile's products, in profile order.
std::vector<search::SearchItem> product_search_items();

}  // namespace qo::ui

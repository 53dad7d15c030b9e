// The one rule for the ids of products and repositories.
#pragma once

#include <string_view>

namespace qo::feed {

// 1 to 64 bytes of "a" to "z", "0" to "9" and "-".
bool is_valid_product_id(std::string_view id);

}  // namespace qo::feed

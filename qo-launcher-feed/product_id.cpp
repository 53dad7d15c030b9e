/*
 * Accepts an id by comparing each byte with fixed ASCII ranges, so upper case and non-ASCII bytes
 * fail in any locale.
 */
#include "qo-launcher-feed/product_id.h"

#include <cstddef>

namespace qo::feed {
namespace {

constexpr std::size_t kMaxProductIdLength = 64;

}  // namespace

bool is_valid_product_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxProductIdLength) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace qo::feed

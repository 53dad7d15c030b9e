/*
 * Orders catalogue entries by one key and one direction. sort_catalogue hands pairs to
 * compare_products, which asks key_order for a verdict and settles ties by position. The row
 * helpers return null for a missing value, and present_first turns that null into a decision the
 * direction cannot reverse. The two apply functions only write the settings; the sort reads its
 * key and direction from the SortContext it is given.
 */
#include "ui/state/catalogue_order.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/install_types.h"
#include "core/qo_version.h"

namespace qo::ui {
namespace {

using core::ProductStatus;

// The outcome of the key's test: an order of two present values (which the
// direction reverses), or a decision over a missing value (which it does
// not).
struct KeyOrder {
  std::strong_ordering order = std::strong_ordering::equal;
  // Set when exactly one value is missing; compare_products then returns before it looks at the
  // direction.
  bool final = false;
};

// Byte by byte as unsigned bytes; a proper prefix first.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  // Plain char may be signed, and then a UTF-8 lead byte such as 0xC3 would count as -61 and sort
  // before "A"; as unsigned it is 195 and sorts after "z" (122).
  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (byte(a[i]) != byte(b[i])) return byte(a[i]) <=> byte(b[i]);
  }
  // Reached when the shared part is equal, so "Note" goes before "Notes" and two empty names are
  // equal.
  return a.size() <=> b.size();
}

// Both present: `compare` decides and the direction may reverse it; one
// present: that one first, whatever the direction; neither: equal.
template <class T, class Compare>
KeyOrder present_first(const T* a, const T* b, Compare&& compare) {
  if (a != nullptr && b != nullptr) return {compare(*a, *b), false};
  if (a != nullptr) return {std::strong_ordering::less, true};
  if (b != nullptr) return {std::strong_ordering::greater, true};
  // Equal but not final, so compare_products goes on to the positions.
  return {};
}

// A null row, an unset latest state and a state without a release all give null, which
// latest_version and release_date pass on as a missing value.
const core::Release* known_release(const ProductRow* row) {
  return row != nullptr && row->latest ? row->latest->release() : nullptr;
}

const core::Version* installed_version(const ProductRow* row) {
  return row != nullptr && row->installed && row->installed->version ? &*row->installed->version : nullptr;
}

const core::Version* latest_version(const ProductRow* row) {
  const core::Release* release = known_release(row);
  return release != nullptr && release->version ? &*release->version : nullptr;
}

// A pending state (no answer yet) counts as undated.
const std::int64_t* release_date(const ProductRow* row) {
  const core::Release* release = known_release(row);
  return release != nullptr && release->published_at ? &*release->published_at : nullptr;
}

// A missing product gives an empty name, which still counts as a present value: it comes first
// ascending and last descending, unlike a missing version.
std::string_view product_name(const ProductRow* row) {
  return row != nullptr && row->product != nullptr ? std::string_view(row->product->name) : std::string_view();
}

// Semantic Versioning precedence: build metadata plays no part.
std::strong_ordering by_precedence(const core::Version& a, const core::Version& b) {
  return core::compare_precedence(a, b);
}

KeyOrder key_order(SortKey key, const SortEntry& a, const SortEntry& b) {
  switch (key) {
    case SortKey::Suite:
      // Positions are compared as a reversible key here, so descending turns the suite order 0, 1,
      // 2 into 2, 1, 0.
      return {a.position <=> b.position, false};
    case SortKey::Name:
      return {compare_bytes(product_name(a.row), product_name(b.row)), false};
    case SortKey::Status:
      return {status_sort_rank(a.status) <=> status_sort_rank(b.status), false};
    case SortKey::Installed:
      return present_first(installed_version(a.row), installed_version(b.row), by_precedence);
    case SortKey::Latest:
      return present_first(latest_version(a.row), latest_version(b.row), by_precedence);
    case SortKey::Released:
      return present_first(release_date(a.row), release_date(b.row),
                           [](std::int64_t x, std::int64_t y) { return x <=> y; });
  }
  return {};
}

}  // namespace

int status_sort_rank(ProductStatus status) {
  switch (status) {
    case ProductStatus::UpdateAvailable:
      return 0;
    case ProductStatus::Installed:
      return 1;
    case ProductStatus::UpToDate:
      return 2;
    case ProductStatus::Available:
      return 3;
    case ProductStatus::Checking:
      return 4;
    case ProductStatus::NotAvailableHere:
      return 5;
    case ProductStatus::ComingSoon:
      return 6;
  }
  // A value outside the named ones ranks after them all when ascending.
  return 7;
}

// With versions 1.2.0 at position 4, 1.10.0 at position 1 and none at position 0, ascending gives
// 1.2.0, 1.10.0, none and descending gives 1.10.0, 1.2.0, none.
bool compare_products(const SortContext& context, const SortEntry& a, const SortEntry& b) {
  const KeyOrder by_key = key_order(context.key, a, b);
  if (by_key.final) return by_key.order < 0;
  // Descending tests for greater instead of negating less: a negation would call equal entries
  // smaller both ways, which breaks the strict weak ordering std::stable_sort requires.
  if (by_key.order != 0) return context.descending ? by_key.order > 0 : by_key.order < 0;
  // The direction plays no part in a tie, so equal entries keep ascending positions even in a
  // descending list.
  return a.position < b.position;
}

void sort_catalogue(std::span<SortEntry> entries, const SortContext& context) {
  if (entries.size() < 2) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const SortEntry& a, const SortEntry& b) { return compare_products(context, a, b); });
}

bool sorts_descending_first(SortKey key) {
  return key == SortKey::Installed || key == SortKey::Latest || key == SortKey::Released;
}

// From Name, a first click on Latest sorts it descending, a second ascending, a third descending
// again.
void apply_header_click(Settings& settings, SortKey clicked) {
  if (settings.sort == clicked) {
    settings.sort_descending = !settings.sort_descending;
    return;
  }
  settings.sort = clicked;
  settings.sort_descending = sorts_descending_first(clicked);
}

void apply_sort_menu_choice(Settings& settings, SortKey chosen) {
  settings.sort = chosen;
  settings.sort_descending = sorts_descending_first(chosen);
}

}  // namespace qo::ui

// The order of the classic design's catalogue: a stable sort of the visible
// rows by the settings' sort key and direction, where a product that lacks
// the key's value (no installed version, no latest version, no release date)
// always closes the list, and every tie falls back to the row's position.
// Also the two rules that change the key: a click on a table column's header
// and a choice in the toolbar's "Sort" menu. Pure; main thread.
#pragma once

#include <cstddef>
#include <span>

#include "core/status.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// One visible row: its position in `UiApp::products`, the row, and its
// status as the frame derived it.
struct SortEntry {
  std::size_t position = 0;
  const ProductRow* row = nullptr;
  core::ProductStatus status = core::ProductStatus::Checking;
};

// The key and the direction, both taken when the sort begins.
struct SortContext {
  SortKey key = SortKey::Suite;
  bool descending = false;
};

// Where a status goes when the list runs by status, ascending: updates
// first, then installed, up to date, available, checking, not available
// here and coming soon.
int status_sort_rank(core::ProductStatus status);

// True when `a` goes before `b`.
bool compare_products(const SortContext& context, const SortEntry& a, const SortEntry& b);

// Sorts `entries` stably with `compare_products`; a list of fewer than two
// is left alone.
void sort_catalogue(std::span<SortEntry> entries, const SortContext& context);

// Whether a key starts out descending when it is chosen: the installed and
// latest versions and the release date (newest first), not the others.
bool sorts_descending_first(SortKey key);

// A click on the header of the column that sorts by `clicked`: the same key
// reverses the direction; another key becomes the key with its first
// direction.
void apply_header_click(Settings& settings, SortKey clicked);

// A choice of `chosen` in the "Sort" menu: the key with its first direction,
// also when it was already the key (the menu never reverses).
void apply_sort_menu_choice(Settings& settings, SortKey chosen);

}  // namespace qo::ui

// Product texts in the interface language: release notes that may carry one
// text per language, category names and taglines from the catalogue (English
// and Arabic) or the catalogues' product contexts, the channel's reasons, and
// the address of a product's page on the maker's site.
//
// "Arabic" here means a language code of at least two bytes that begins with
// "ar", except in `join_product_notes`, which asks for exactly "ar". Each
// function reads the window's catalogue and the current language at the
// moment of the call and keeps nothing. Main thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "core/product_record.h"

namespace qo::ui {

// Release notes in the current language. Notes that are a JSON object give
// the first of its members named by the current language's code, "en" and
// "ar" whose value is a string with something besides white space (as
// stored), else the empty text; a repeated member counts as its later value.
// Notes that are not JSON, or JSON but no object, are given back unchanged.
std::string pick_localized_text(const core::Release& release);

// The catalogue's category of the entry's product in English or Arabic, else
// the entry's own category through the catalogues' context of its id.
std::string localize_category_name(const core::ProfileProduct& entry);

// `english` unchanged while the active profile is not publishable; the
// catalogue product's tagline or category when `english` is exactly its
// English form; otherwise through the catalogues' context of `id`.
std::string localize_product_text(std::string_view id, std::string_view english);

// Each reason's Arabic text in an Arabic interface, else its English text,
// with only the fitting half of lines that carry both languages; one line
// each.
std::string join_product_notes(std::span<const core::Localized> reasons);

// The catalogue product's own page address for `language_code`; without a
// catalogue entry "{site}/[ar/]products/{id}/" on the active profile's site,
// where an id that is neither a product of the profile nor its launcher's
// becomes the launcher's, "qolauncher".
std::string build_product_page_url(std::string_view id, std::string_view language_code);

}  // namespace qo::ui

/*
 * Chooses the wording or page address of a product that suits the interface language. Catalogue
 * products carry English and Arabic themselves and are asked first; other products fall back to
 * the translation catalogues or to the active profile. Release notes take their own path, read as
 * a JSON object with one text per language. Results are returned as strings of their own, so they
 * stay valid when the catalogue or the current language changes.
 */
#include "ui/i18n/product_texts.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "base/json.h"
#include "core/unicode_text.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

// Where an unknown product's page link leads: the launcher's own page.
constexpr std::string_view kLauncherPageId = "qolauncher";

bool interface_is_arabic() { return is_arabic_language_code(current_language().code); }

// The result refers into `text`; the callers copy it into a string while the product is still in
// scope.
const std::string& in_language(const core::Localized& text, bool arabic) { return arabic ? text.ar : text.en; }

bool has_visible_text(std::string_view text) { return !core::trim_unicode_white_space(text).empty(); }

}  // namespace

std::string pick_localized_text(const core::Release& release) {
  const std::string_view notes = release.notes;
  // The order is the preference, whatever the order in the notes: a German interface given "ar"
  // and then "en" shows the English text. In an English interface the first two names are equal.
  const std::array<std::string_view, 3> wanted = {current_language().code, "en", "ar"};
  // The later of two equal names counts, so each candidate keeps the value
  // of its last member; a member that is no usable string clears it.
  std::array<std::optional<std::string>, 3> found;
  // Read straight from the text: ignored members are checked, never stored.
  json::Cursor cursor(notes);
  if (!cursor.begin_object()) return std::string(notes);
  while (cursor.next_member()) {
    const std::string_view key = cursor.key();
    std::size_t slot = 0;
    while (slot < wanted.size() && wanted[slot] != key) ++slot;
    if (slot == wanted.size()) {
      cursor.skip();
      continue;
    }
    const std::string name(key);  // the key's view ends with the next read
    std::optional<std::string> value;
    if (const auto text = cursor.read_string()) {
      // White space only decides whether the text counts; a text that does is stored with its
      // surrounding white space.
      if (has_visible_text(*text)) value = std::string(*text);
    } else {
      // A value of another type must still be passed over before the next member can be read.
      cursor.skip();
    }
    // Fills every slot with this name, since the current code may also be "en" or "ar". Assigning
    // an empty `value` is what clears an earlier text of the same name.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == name) found[i] = value;
    }
  }
  // Checked before any text is used, so notes that fail here come back whole even if a fitting
  // member was already found.
  if (!cursor.finish()) return std::string(notes);
  for (auto& text : found) {
    if (text) return std::move(*text);
  }
  return {};
}

std::string localize_category_name(const core::ProfileProduct& entry) {
  if (const auto product = window_catalogue().find_catalogue_product(entry.id)) {
    return in_language(product->category, interface_is_arabic());
  }
  return std::string(translate_in_context(current_language(), entry.id, entry.category));
}

std::string localize_product_text(std::string_view id, std::string_view english) {
  if (!window_profile().publishable) return std::string(english);
  if (const auto product = window_catalogue().find_catalogue_product(id)) {
    const bool arabic = interface_is_arabic();
    // The caller does not say which field it passed, so equality with the English form tells. The
    // tagline is tried first and wins if both fields read the same; a text equal to neither goes
    // on to the translation below.
    if (english == product->tagline.en) return in_language(product->tagline, arabic);
    if (english == product->category.en) return in_language(product->category, arabic);
  }
  return std::string(translate_in_context(current_language(), id, english));
}

std::string join_product_notes(std::span<const core::Localized> reasons) {
  const std::string_view code = current_language().code;
  // A code such as "ar-EG" counts as English here, unlike in the other functions.
  const bool arabic = code == "ar";
  std::string out;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    // The break goes before every reason but the first, so the result has no trailing newline and
    // no reasons give an empty text.
    if (i > 0) out += '\n';
    out += localize_bilingual_text(in_language(reasons[i], arabic), code);
  }
  return out;
}

std::string build_product_page_url(std::string_view id, std::string_view language_code) {
  const bool arabic = is_arabic_language_code(language_code);
  core::CatalogueState& catalogue = window_catalogue();
  if (const auto product = catalogue.find_catalogue_product(id)) return in_language(product->page, arabic);
  const core::BrandProfile& profile = catalogue.active_brand_profile();
  // A profile may have no launcher product, hence the null test before its id is read.
  const bool launcher = profile.launcher_product != nullptr && profile.launcher_product->id == id;
  const std::string_view page_id = launcher || catalogue.find_profile_product(id) != nullptr ? id : kLauncherPageId;
  // The format supplies the slash after the site, so `site_url` should not end in one. An unknown
  // id with an Arabic code gives the site followed by "/ar/products/qolauncher/".
  return fmt::format("{}/{}products/{}/", profile.site_url, arabic ? "ar/" : "", page_id);
}

}  // namespace qo::ui

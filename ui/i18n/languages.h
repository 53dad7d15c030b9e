// The twelve interface languages, the process-wide current language and the
// choice of a language from the setting or the user's environment.
//
// The setting `language` holds a code or "auto"; `resolve_ui_language` turns
// it into a row the same way wherever the window needs one. Lookups read the
// current language on every call, from any thread; only the main thread
// changes it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/thread_start.h"
#include "native/net/environment.h"
#include "ui/i18n/catalog.h"

namespace qo::ui {

inline constexpr std::size_t kLanguageCount = 12;

// A count to the index of its plural form.
using PluralRule = std::size_t (*)(std::uint64_t n);

// A language's catalogue, parsed on first use on whatever thread asks first
// (the others wait) and then kept, unchanged, as long as the cell: the
// table's rows are never destroyed, so views into their catalogues never
// dangle.
class CatalogCell {
 public:
  constexpr CatalogCell() = default;
  constexpr ~CatalogCell() {
    if
      !consteval { delete parsed_.load(std::memory_order_acquire); }
  }
  CatalogCell(const CatalogCell&) = delete;
  CatalogCell& operator=(const CatalogCell&) = delete;

  const TranslationCatalog& get(std::string_view catalog_text) const;

 private:
  mutable std::once_flag once_;
  mutable std::atomic<const TranslationCatalog*> parsed_{nullptr};
};

// One row of `LANGUAGES`.
struct Language {
  CatalogCell catalog;
  std::string_view code;         // ASCII: "en", "zh-CN", "pt-BR"
  std::string_view native_name;  // the language's name in itself
  std::string_view english_name;
  std::string_view catalog_text;  // compiled in; empty for English
  std::size_t plural_forms = 2;   // the forms its "@plural" lines carry
  PluralRule plural_rule = nullptr;
  std::uint8_t script = 2;          // the extra font: kScriptSimplifiedChinese, kScriptJapanese or kScriptNoCjk
  std::uint8_t review_pending = 0;  // 1: machine-made translations awaiting review

  // The parsed catalogue (through `catalog`).
  const TranslationCatalog& parsed_catalog() const { return catalog.get(catalog_text); }
};

// en, ru, zh-CN, de, fr, pt-BR, es, cs, pl, hu, ja, ar; the index is the
// position. Never destroyed.
extern const std::array<Language, kLanguageCount>& LANGUAGES;

// The first row whose code has the same length as `code` and equals it with
// A to Z folded to lower case on both sides; null for none.
const Language* find_language(std::string_view code);

// Makes the first row with `language`'s code (byte for byte) the current
// language; English when no row has it.
void set_current_language(const Language& language);
// Stores `index` as it is; an index past the table reads as English.
void set_current_language_index(std::size_t index);
// The current language's index, 0 (English) for anything past the table.
std::size_t current_language_index();
const Language& current_language();

// The user's language from the environment `env` gives, without the cell:
// KESTRUM_LAUNCHER_LOCALE's pieces, then LANGUAGE's pieces, LC_ALL,
// LC_MESSAGES and LANG, else English.
const Language& detect_language_from(const native::EnvLookup& env);
// The process's detected language: the first call reads the environment, on
// whatever thread comes first; every call returns that row.
const Language& detect_ui_language();
// The row a locale tag ("de_DE.UTF-8", "zh-Hans-HK", "C") names; null when
// the table has none for it.
const Language* parse_locale_tag(std::string_view tag);

// Whether texts kept in English and Arabic take their Arabic half for the
// language `code`: any code that begins with "ar" ("ar", "ar-EG", "arz").
bool is_arabic_language_code(std::string_view code);

// Starts the thread "locale-probe" (through `start`, when given) that runs
// `detect_ui_language` early; returns at once. A thread that cannot start
// leaves it to the first reader.
void spawn_locale_probe(const ThreadStarter& start = {});

// The setting's row, else (for "auto", an empty or unknown code) the detected
// language.
const Language& resolve_ui_language(std::string_view code);

// The language picker's label of `code`: translated "Auto" for a code of no
// row; the native name for a language without a CJK font; for Chinese and
// Japanese the English name, followed by the native name in parentheses when
// `installed_font_language` (null: none) has the same code.
std::string make_language_label(std::string_view code, const Language* installed_font_language);

}  // namespace qo::ui

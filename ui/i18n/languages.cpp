/*
 * Keeps a fixed table of interface languages and turns codes, locale tags and environment
 * variables into references to its rows. Detection cuts each variable into pieces, hands them to
 * `parse_locale_tag`, and that ends in `find_language`, so every route yields a row of the same
 * table. The current language is only an index into that table, held in one atomic that any thread
 * may read. A row's catalogue text is parsed the first time someone asks for it and then shared.
 */
#include "ui/i18n/languages.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/thread_start.h"
#include "base/utf8.h"
#include "ui/i18n/catalog_texts.h"
#include "ui/i18n/translate.h"
#include "ui/text/system_fonts.h"

namespace qo::ui {

const TranslationCatalog& CatalogCell::get(std::string_view catalog_text) const {
  // Once the catalogue exists this load is the whole cost. The acquire pairs with the release
  // store below, so a thread that sees the pointer also sees the finished catalogue behind it.
  if (const TranslationCatalog* parsed = parsed_.load(std::memory_order_acquire)) return *parsed;
  // If parsing throws, the flag stays unset and the pointer null, so the next caller tries again.
  // Only the text of the call that succeeds is used; later calls ignore their argument.
  std::call_once(
      once_, [&] { parsed_.store(new TranslationCatalog(parse_catalog(catalog_text)), std::memory_order_release); });
  return *parsed_.load(std::memory_order_acquire);
}

namespace {

namespace texts = catalog_texts;

// A `Language` cannot be copied, because its cell holds a once flag and an atomic. Returning the
// braced value directly builds it in place inside the array.
constexpr Language row(std::string_view code, std::string_view native_name, std::string_view english_name,
                       std::string_view catalog_text, std::size_t plural_forms, PluralRule plural_rule,
                       std::uint8_t script, std::uint8_t review_pending) {
  return Language{.catalog = {},
                  .code = code,
                  .native_name = native_name,
                  .english_name = english_name,
                  .catalog_text = catalog_text,
                  .plural_forms = plural_forms,
                  .plural_rule = plural_rule,
                  .script = script,
                  .review_pending = review_pending};
}

// A union, so the rows are never destroyed: threads that outlive `main` may
// still be translating while the process exits.
union LanguageTable {
  // clang-format off
  constexpr LanguageTable() : rows{{
      row("en", "English", "English", {}, 2, plural_rule_one_other, kScriptNoCjk, 0),
      row("ru", "Русский", "Russian", texts::ru, 3, plural_rule_russian, kScriptNoCjk, 1),
      row("zh-CN", "简体中文", "Simplified Chinese", texts::zh_CN, 1, plural_rule_single, kScriptSimplifiedChinese, 1),
      row("de", "Deutsch", "German", texts::de, 2, plural_rule_one_other, kScriptNoCjk, 1),
      row("fr", "Français", "French", texts::fr, 2, plural_rule_french, kScriptNoCjk, 1),
      row("pt-BR", "Português (Brasil)", "Portuguese (Brazil)", texts::pt_BR, 2, plural_rule_one_other, kScriptNoCjk, 1),
      row("es", "Español", "Spanish", texts::es, 2, plural_rule_one_other, kScriptNoCjk, 1),
      row("cs", "Čeština", "Czech", texts::cs, 3, plural_rule_czech, kScriptNoCjk, 1),
      row("pl", "Polski", "Polish", texts::pl, 3, plural_rule_polish, kScriptNoCjk, 1),
      row("hu", "Magyar", "Hungarian", texts::hu, 2, plural_rule_one_other, kScriptNoCjk, 1),
      row("ja", "日本語", "Japanese", texts::ja, 1, plural_rule_single, kScriptJapanese, 1),
      row("ar", "العربية", "Arabic", texts::ar, 6, plural_rule_arabic, kScriptNoCjk, 0),
  }} {}
  // clang-format on
  constexpr ~LanguageTable() {}
  // English must stay first: `english()` and the fallbacks to index 0 depend on it. A row missing
  // from the list would still compile, leaving a last element with an empty code and a null plural
  // rule.
  std::array<Language, kLanguageCount> rows;
};

// With `constinit` the build fails if the rows ever need run-time construction, so static
// initializers elsewhere can already read them.
constinit LanguageTable table;

}  // namespace

const std::array<Language, kLanguageCount>& LANGUAGES = table.rows;

namespace {

constexpr std::string_view kLocaleVariable = "KESTRUM_LAUNCHER_LOCALE";

// Read by every thread that translates, written by the main thread; a reader
// takes either the old or the new value, so no ordering is needed.
std::atomic<std::size_t> current_index{0};

const Language& english() { return LANGUAGES[0]; }

// The pieces are views into `text`, whose storage must outlive them. Empty pieces are kept: "a::b"
// gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> unicode_variable(const native::EnvLookup& env, std::string_view name) {
  // A view need not end in a zero byte, so the name is copied into a string that lives until the
  // call is over.
  std::optional<std::string> value = env(std::string(name).c_str());
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// A locale without its codeset or modifier, "_" made "-".
std::string locale_entry(std::string_view locale) {
  // "de_DE.UTF-8@euro" is cut at the dot and becomes "de-DE". Case is left as it was;
  // `parse_locale_tag` folds it.
  std::string out(locale.substr(0, locale.find_first_of(".@")));
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

// Compares whole codes and never shortens them: "de-AT" gives null here, while `parse_locale_tag`
// would go on to "de".
const Language* find_language(std::string_view code) {
  for (const Language& language : LANGUAGES) {
    if (equals_ignoring_ascii_case(language.code, code)) return &language;
  }
  return nullptr;
}

void set_current_language(const Language& language) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    if (LANGUAGES[i].code == language.code) {
      index = i;
      break;
    }
  }
  current_index.store(index, std::memory_order_relaxed);
}

void set_current_language_index(std::size_t index) { current_index.store(index, std::memory_order_relaxed); }

std::size_t current_language_index() {
  // Loaded once, so the value that is checked is the value returned even if another thread stores
  // in between. The range check belongs here because `set_current_language_index` stores whatever
  // it is given.
  const std::size_t index = current_index.load(std::memory_order_relaxed);
  return index < LANGUAGES.size() ? index : 0;
}

const Language& current_language() { return LANGUAGES[current_language_index()]; }

const Language* parse_locale_tag(std::string_view tag) {
  // The subtags below are views into this string, so it has to stay alive and unchanged until the
  // function returns.
  const std::string lowered = ascii_lower(locale_entry(tag));
  std::vector<std::string_view> subtags;
  for (std::string_view piece : split_at(lowered, '-')) {
    if (!piece.empty()) subtags.push_back(piece);
  }
  // Reached for an empty piece or one such as ".UTF-8", where nothing is left before the dot.
  if (subtags.empty()) return nullptr;
  const auto has = [&](std::string_view wanted) {
    for (std::string_view subtag : subtags) {
      if (subtag == wanted) return true;
    }
    return false;
  };

  const std::string_view primary = subtags.front();
  // "C" counts as a real answer and ends the search: with LC_ALL=C and LANG=de_DE, and nothing set
  // before them, the result is English, not German.
  if (primary == "c" || primary == "posix") return &english();
  if (primary == "zh") {
    // Traditional Chinese has no catalogue: the next locale is tried.
    if (has("hant")) return nullptr;
    // "zh-Hans-HK" passes by its script although its region is not listed, and plain "zh" and
    // "zh-SG" pass too. "zh-TW" matches none of these and gives null.
    if (has("hans") || subtags.size() == 1 || has("cn") || has("sg")) return find_language("zh-CN");
    return nullptr;
  }
  // The table has no plain "pt" row, so the shortening loop below would find nothing for "pt-PT".
  if (primary == "pt") return find_language("pt-BR");
  // Drops one subtag from the end each round: "fr_CA.UTF-8" arrives as "fr-ca", which has no row,
  // and then "fr" matches.
  for (std::size_t count = subtags.size(); count > 0; --count) {
    std::string candidate(subtags.front());
    for (std::size_t i = 1; i < count; ++i) {
      candidate += '-';
      candidate += subtags[i];
    }
    if (const Language* found = find_language(candidate)) return found;
  }
  return nullptr;
}

const Language& detect_language_from(const native::EnvLookup& env) {
  if (const std::optional<std::string> own = unicode_variable(env, kLocaleVariable)) {
    // If no piece names a row, the search goes on with the standard variables instead of settling
    // for English.
    for (std::string_view piece : split_at(*own, ':')) {
      if (const Language* found = parse_locale_tag(piece)) return *found;
    }
  }

  std::vector<std::string> entries;
  const auto add = [&](std::string_view locale) {
    // Repeats are recognised after the codeset is cut, so "de_DE" and "de_DE.UTF-8" make one
    // entry. The first match wins, so leaving out a repeat cannot change the result.
    std::string entry = locale_entry(locale);
    for (const std::string& earlier : entries) {
      if (earlier == entry) return;
    }
    entries.push_back(std::move(entry));
  };
  // The order of adding is the priority. LANGUAGE=fr therefore wins even over LC_ALL=C.
  if (const auto language = unicode_variable(env, "LANGUAGE"); language && !language->empty()) {
    for (std::string_view piece : split_at(*language, ':')) add(piece);
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = unicode_variable(env, name); value && !value->empty()) add(*value);
  }
  for (const std::string& entry : entries) {
    if (const Language* found = parse_locale_tag(entry)) return *found;
  }
  return english();
}

const Language& detect_ui_language() {
  // The language initializes a local static once and makes other callers wait meanwhile. Changes
  // to the environment after that go unnoticed.
  static const Language& detected = detect_language_from(native::process_environment);
  return detected;
}

bool is_arabic_language_code(std::string_view code) { return code.starts_with("ar"); }

void spawn_locale_probe(const ThreadStarter& start) {
  // The returned row is dropped on purpose: the thread's lasting effect is the filled static
  // inside `detect_ui_language`.
  auto body = [] { detect_ui_language(); };
  // A thread that cannot start costs nothing: the first reader detects.
  (void)(start ? start("locale-probe", std::move(body)) : start_thread("locale-probe", std::move(body)));
}

const Language& resolve_ui_language(std::string_view code) {
  if (const Language* chosen = find_language(code)) return *chosen;
  return detect_ui_language();
}

std::string make_language_label(std::string_view code, const Language* installed_font_language) {
  const Language* language = find_language(code);
  if (language == nullptr) return std::string(translate("Auto"));
  if (language->script == kScriptNoCjk) return std::string(language->native_name);
  // Compares the row's own code rather than the argument, so the argument's case does not matter.
  // For "ja" the label is "Japanese (日本語)" when that font is installed and "Japanese" otherwise.
  if (installed_font_language != nullptr && installed_font_language->code == language->code) {
    return fmt::format("{} ({})", language->english_name, language->native_name);
  }
  return std::string(language->english_name);
}

}  // namespace qo::ui

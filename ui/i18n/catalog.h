// The translation catalogues: the text format compiled into the program, one
// file a language, and its parsed form. A line is three tab-separated fields,
// context, source and translation; the context picks the map the line goes
// to ("" plain texts, "@id", "@msg", "@plural", any other name its own map).
// Malformed lines are logged and skipped; a parse never fails.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qo::ui {

// The log target of the parse's warnings.
inline constexpr std::string_view kCatalogLogTarget = "kestrum_launcher_ui::i18n::catalog";

// Hashes owned and borrowed texts alike, so a map keyed by std::string is
// searched with a std::string_view without building a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// A hash map from text to `Value` that is searched with any text view.
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// One "@msg" line whose English source holds placeholders.
struct MessageTemplate {
  // The source's texts around its placeholders: one more than `names`; only
  // the first and the last may be empty.
  std::vector<std::string> literals;
  // The placeholder names in order of appearance, braces dropped; may repeat.
  std::vector<std::string> names;
  // The line's translation, its placeholders left as written.
  std::string translation;

  friend bool operator==(const MessageTemplate&, const MessageTemplate&) = default;
};

// The parsed catalogue of one language.
struct TranslationCatalog {
  // Longest literal text first; equal lengths keep the order of their lines.
  std::vector<MessageTemplate> templates;
  TextMap<std::string> plain;                 // empty context
  TextMap<TextMap<std::string>> contexts;     // context name to its own map
  TextMap<std::string> ids;                   // "@id": message id to translation
  TextMap<std::vector<std::string>> plurals;  // "@plural": "singular|plural" to 1 to 6 forms
  TextMap<std::string> messages;              // "@msg": English message to translation
};

// Parses a whole catalogue text; an empty text gives an empty catalogue. Each
// malformed line is logged at warning level under `kCatalogLogTarget` and
// skipped; a later line with the key of an earlier one replaces it.
TranslationCatalog parse_catalog(std::string_view text);

// The line cut at every tab, empty pieces kept: k tabs give k + 1 fields,
// each a view into `line`.
std::vector<std::string_view> split_catalog_line(std::string_view line);

// The field with "\n", "\t" and "\\" undone; a backslash before any other
// character, or at the very end, stays as written.
std::string unescape_catalog_field(std::string_view field);

}  // namespace qo::ui

/*
 * Finds translations in a language's parsed catalogue and falls back to the English text on a
 * miss. Plain and context lookups return views, while plural forms and messages are built as new
 * strings through `fill_placeholders`. A message already formatted in English is matched back
 * against templates to recover its values, which then fill the translated template. The cached
 * form keeps the latest such result behind a mutex; it is the only mutable state held here.
 */
#include "ui/i18n/translate.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace qo::ui {
namespace {

// The bytes of the UTF-8 character that `text` starts with (1 for a byte
// that starts none), so a capture never ends inside a character.
std::size_t first_character_size(std::string_view text) {
  // `text` must not be empty, which `match_template` checks before it calls. A lead byte C3 gives
  // 2; the final `min` keeps a sequence cut short by the end of the text within bounds.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t size = 1;
  if (lead >= 0xF0) {
    size = 4;
  } else if (lead >= 0xE0) {
    size = 3;
  } else if (lead >= 0xC0) {
    size = 2;
  }
  return std::min(size, text.size());
}

// The captures of `text` for `t`'s placeholders, each as short as it can be;
// none when `t` does not match.
std::optional<std::vector<std::string_view>> match_template(const MessageTemplate& t, std::string_view text) {
  // The literals are the texts before, between and after the captures, so two captures take three
  // literals, and the first or last may be empty. The captures are views into `text`.
  const std::vector<std::string>& literals = t.literals;
  if (!text.starts_with(literals.front())) return std::nullopt;
  std::string_view rest = text.substr(literals.front().size());
  std::vector<std::string_view> captures;
  captures.reserve(t.names.size());
  for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
    if (rest.empty()) return std::nullopt;
    // Starting behind the first character makes each capture at least one character long. In ": x"
    // the literal ": " at position 0 is therefore not found, and the template fails.
    const std::size_t at = rest.find(literals[i], first_character_size(rest));
    if (at == std::string_view::npos) return std::nullopt;
    captures.push_back(rest.substr(0, at));
    rest.remove_prefix(at + literals[i].size());
  }
  const std::string& last = literals.back();
  // With `<=`, a rest that is just the final literal is refused, as its capture would be empty.
  // The final literal must end the text, so the last capture takes all before it, even further
  // copies of earlier literals.
  if (rest.size() <= last.size() || !rest.ends_with(last)) return std::nullopt;
  captures.push_back(rest.substr(0, rest.size() - last.size()));
  return captures;
}

// While `filled` is true, `result` is the translation of `text` into the language `code`. The
// mutex guards every field, and the strings are copies, so the entry doesn't depend on the
// caller's text.
struct MessageCache {
  std::mutex mutex;
  bool filled = false;
  std::string text;
  std::string code;
  std::string result;
};

MessageCache& message_cache() {
  // Never destroyed: detached threads may translate while the process exits.
  static MessageCache* cache = new MessageCache;
  return *cache;
}

}  // namespace

std::optional<std::string_view> lookup_translation(const TranslationCatalog& catalog, std::string_view text) {
  // An entry with an empty translation counts as found, so `translate` returns an empty text for
  // it and not the English one.
  const auto found = catalog.plain.find(text);
  if (found == catalog.plain.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::string_view translate(std::string_view text) {
  return lookup_translation(current_language().parsed_catalog(), text).value_or(text);
}

std::string_view translate_in_context(const Language& language, std::string_view context, std::string_view text) {
  const TranslationCatalog& catalog = language.parsed_catalog();
  // An unknown context and a text that the context lacks both leave this block and reach the plain
  // lookup.
  if (const auto inner = catalog.contexts.find(context); inner != catalog.contexts.end()) {
    if (const auto found = inner->second.find(text); found != inner->second.end()) return found->second;
  }
  return lookup_translation(catalog, text).value_or(text);
}

std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) {
  std::string out(text);
  std::string next;
  for (const auto& [name, value] : pairs) {
    // Doubled braces are literal ones in a format string, so the name n gives "{n}".
    const std::string marker = fmt::format("{{{}}}", name);
    std::size_t from = 0;
    std::size_t at = out.find(marker);
    if (at == std::string::npos) continue;
    next.clear();
    // The search goes on in `out` while the result grows in `next`, so an inserted value is not
    // searched again for its own marker. For "{n} of {n}" with 5, the markers are at 0 and 7; the
    // pieces "", "5", " of " and "5" give "5 of 5".
    for (; at != std::string::npos; at = out.find(marker, from)) {
      next.append(out, from, at - from);
      next.append(value);
      from = at + marker.size();
    }
    next.append(out, from);
    // The next pair works on this result, which is how a value can hold a marker for a later pair.
    out.swap(next);
  }
  return out;
}

std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs) {
  return fill_placeholders(text, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

std::string format_plural(const Language& language, std::uint64_t n, std::string_view singular,
                          std::string_view plural) {
  const std::size_t index = language.plural_rule != nullptr ? language.plural_rule(n) : (n == 1 ? 0 : 1);
  // The English choice is made from `n` alone and stands unless the catalogue has forms; `index`
  // serves only those.
  std::string_view chosen = n == 1 ? singular : plural;
  const TranslationCatalog& catalog = language.parsed_catalog();
  const std::string key = fmt::format("{}|{}", singular, plural);
  // An empty list must not get past this test, because `forms.size() - 1` would wrap round to a
  // huge index.
  if (const auto found = catalog.plurals.find(key); found != catalog.plurals.end() && !found->second.empty()) {
    const std::vector<std::string>& forms = found->second;
    chosen = forms[std::min(index, forms.size() - 1)];
  }
  const std::string digits = fmt::format("{}", n);
  return fill_placeholders(chosen, {{"n", digits}});
}

std::string translate_message(const Language& language, std::string_view text) {
  const TranslationCatalog& catalog = language.parsed_catalog();
  if (const auto found = catalog.messages.find(text); found != catalog.messages.end()) return found->second;
  // The first match wins, so the result depends on the catalogue keeping its longer templates
  // ahead of shorter ones that fit the same text.
  for (const MessageTemplate& t : catalog.templates) {
    const auto captures = match_template(t, text);
    if (!captures) continue;
    std::vector<Placeholder> pairs;
    pairs.reserve(captures->size());
    // When a name occurs twice in a template, its first pair replaces every marker and the second
    // finds none left.
    for (std::size_t i = 0; i < captures->size(); ++i) pairs.emplace_back(t.names[i], (*captures)[i]);
    return fill_placeholders(t.translation, pairs);
  }
  return std::string(text);
}

std::string translate_message_cached(std::string_view text) {
  // The current language is read once and passed on, so the code in the cache key and the
  // catalogue used belong to the same language even if another thread switches it meanwhile.
  return translate_message_cached(current_language(), text);
}

std::string translate_message_cached(const Language& language, std::string_view text) {
  MessageCache& cache = message_cache();
  // Held during the translation as well, so a second thread asking for the same message waits and
  // then finds the entry.
  const std::lock_guard lock(cache.mutex);
  if (cache.filled && cache.code == language.code && cache.text == text) return cache.result;
  std::string result = translate_message(language, text);
  // Emptied first, so an entry half replaced is never served.
  cache.filled = false;
  cache.text.assign(text);
  cache.code.assign(language.code);
  cache.result = result;
  cache.filled = true;
  return result;
}

std::size_t plural_rule_one_other(std::uint64_t n) { return n == 1 ? 0 : 1; }

std::size_t plural_rule_french(std::uint64_t n) { return n <= 1 ? 0 : 1; }

std::size_t plural_rule_single(std::uint64_t) { return 0; }

// Looks at the whole count, not its last digit: 22 gives 2, as does 0.
std::size_t plural_rule_czech(std::uint64_t n) {
  if (n == 1) return 0;
  if (n >= 2 && n <= 4) return 1;
  return 2;
}

std::size_t plural_rule_polish(std::uint64_t n) {
  if (n == 1) return 0;
  const std::uint64_t tens = n % 100;
  // Counts ending in 2 to 4 take form 1 except the teens: 22 gives 1, but 12 and 112 give 2.
  if (n % 10 >= 2 && n % 10 <= 4 && !(tens >= 12 && tens <= 14)) return 1;
  return 2;
}

std::size_t plural_rule_russian(std::uint64_t n) {
  const std::uint64_t tens = n % 100;
  // The teens must be tested first: 111 ends in 1 and would otherwise take form 0.
  if (tens >= 11 && tens <= 14) return 2;
  if (n % 10 == 1) return 0;
  if (n % 10 >= 2 && n % 10 <= 4) return 1;
  return 2;
}

std::size_t plural_rule_arabic(std::uint64_t n) {
  if (n <= 2) return static_cast<std::size_t>(n);
  // From 3 on only the last two digits count: 103 gives 3 and 111 gives 4, while 100 and 102 leave
  // 0 and 2, fit neither range and give 5.
  const std::uint64_t hundreds = n % 100;
  if (hundreds >= 3 && hundreds <= 10) return 3;
  if (hundreds >= 11 && hundreds <= 99) return 4;
  return 5;
}

}  // namespace qo::ui

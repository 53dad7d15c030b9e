// Translating the window's English texts when they are drawn: the plain
// lookup, lookups by context, placeholders, plural forms and messages that
// were formatted in English elsewhere. Every operation may run on any thread
// and reads the current language at the moment of the call; none fails, a
// text without a translation stays English.
//
// The usual pattern: translate the English template, then fill it:
//   fill_placeholders(translate("Downloading {done} of {total}"), {{"done", a}, {"total", b}})
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ui/i18n/catalog.h"
#include "ui/i18n/languages.h"

namespace qo::ui {

// The `plain` entry of `text` in `catalog`; a view into the catalogue.
std::optional<std::string_view> lookup_translation(const TranslationCatalog& catalog, std::string_view text);

// The current language's translation of `text`, else `text` itself. The
// result views either the catalogue (alive until the process ends) or the
// caller's own `text`, so it lives no longer than `text` does. Allocates
// nothing once the language's catalogue is parsed.
std::string_view translate(std::string_view text);

// `text` in `context`'s own entries of `language`, else its plain entry, else
// `text`; the result lives as `translate`'s does.
std::string_view translate_in_context(const Language& language, std::string_view context, std::string_view text);

// One {name} placeholder and its value.
using Placeholder = std::pair<std::string_view, std::string_view>;

// `text` with every "{name}" of each pair replaced by its value, left to
// right, the pairs applied one after the other to the whole result: a value
// holding "{other}" is filled by a later pair named other, never again by its
// own pair. Placeholders without a pair stay.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs);
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs);

// The form of `n` in `language` of the "@plural" entry `singular|plural`
// (its last form when the rule's index is past them), else the English
// `singular` for exactly 1 and `plural` otherwise; {n} filled with n.
std::string format_plural(const Language& language, std::uint64_t n, std::string_view singular,
                          std::string_view plural);

// A message formatted in English elsewhere, in `language`: its exact "@msg"
// entry, else the first message template (longest first) that matches it,
// refilled with what its placeholders captured, else the text unchanged.
std::string translate_message(const Language& language, std::string_view text);
// `translate_message` in the current language through a one-entry cache, so a
// message drawn frame after frame is matched once.
std::string translate_message_cached(std::string_view text);
// The same for `language`: the one entry holds a text, the code of the
// language it was translated into, and the result.
std::string translate_message_cached(const Language& language, std::string_view text);

// The plural rules of the table: a count to its form index.
std::size_t plural_rule_one_other(std::uint64_t n);  // en, de, pt-BR, es, hu: 1 -> 0, else 1
std::size_t plural_rule_french(std::uint64_t n);     // 0 and 1 -> 0, else 1
std::size_t plural_rule_single(std::uint64_t n);     // zh-CN, ja: always 0
std::size_t plural_rule_czech(std::uint64_t n);
std::size_t plural_rule_polish(std::uint64_t n);
std::size_t plural_rule_russian(std::uint64_t n);
std::size_t plural_rule_arabic(std::uint64_t n);  // zero, one, two, few, many, other

}  // namespace qo::ui

/*
 * Turns catalogue text into a TranslationCatalog in one pass from the first line to the last.
 * parse_catalog cuts the text at line feeds and hands each piece with its number to Parser::line,
 * which trims it, splits it at tabs, undoes the escapes and files the result by its context.
 * Trimming comes before splitting, and splitting before unescaping; the field count and escaped
 * tabs depend on that order. Parser::finish must come last, since it orders the templates and
 * moves the catalogue out.
 */
#include "ui/i18n/catalog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"

namespace qo::ui {
namespace {

// The warning for too many forms spells this limit out as "1 to 6", so the two must change
// together.
constexpr std::size_t kMostPluralForms = 6;

// The Unicode White_Space characters in UTF-8 (tab to carriage return, space,
// next line, no-break space, the Ogham and general-punctuation spaces, the
// line and paragraph separators, narrow, mathematical and ideographic space).
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Compares whole UTF-8 sequences, so a multi-byte space is removed entirely or not at all. Only
// the end is trimmed: a leading tab has to stay, because it marks an empty context.
std::string_view trim_end_white_space(std::string_view line) {
  for (;;) {
    const auto found = std::find_if(kWhiteSpace.begin(), kWhiteSpace.end(),
                                    [&](std::string_view space) { return line.ends_with(space); });
    if (found == kWhiteSpace.end()) return line;
    line.remove_suffix(found->size());
  }
}

// A text as the warnings show it: in double quotes, with backslash escapes for
// quotes, backslashes and control characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control, U+0080 to U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += text[i];
    }
  }
  out += '"';
  return out;
}

// The template of a "@msg" source that holds a "{"; none when a "{" is never
// closed or two placeholders touch.
std::optional<MessageTemplate> build_template(std::string_view source, std::string_view translation) {
  // "Hi {name}, {n} left" gives the literals "Hi ", ", " and " left" and the names "name" and "n".
  // A "}" with no "{" before it stays part of a literal.
  MessageTemplate out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = source.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = source.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    out.literals.emplace_back(source.substr(at, open - at));
    out.names.emplace_back(source.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  // The text after the last placeholder is added even when empty, which keeps literals one longer
  // than names.
  out.literals.emplace_back(source.substr(at));
  // The first and last literals are skipped because a placeholder may open or close the message.
  // "{a}{b}" yields three empty literals, and the middle one rejects it.
  for (std::size_t i = 1; i + 1 < out.literals.size(); ++i) {
    if (out.literals[i].empty()) return std::nullopt;
  }
  out.translation = std::string(translation);
  return out;
}

std::size_t literal_bytes(const MessageTemplate& t) {
  return std::accumulate(t.literals.begin(), t.literals.end(), std::size_t{0},
                         [](std::size_t sum, const std::string& literal) { return sum + literal.size(); });
}

// Gathers one catalogue: line() is called for each line in order, then finish() once, on an
// rvalue, because it empties the parser.
class Parser {
 public:
  void line(std::size_t number, std::string_view text) {
    // Trailing tabs go too, so a line whose translation is empty is left with two fields and is
    // skipped with a warning.
    text = trim_end_white_space(text);
    if (text.empty() || text.front() == '#') return;
    const std::vector<std::string_view> fields = split_catalog_line(text);
    if (fields.size() != 3) {
      log::warn(kCatalogLogTarget, "i18n catalog: line {}: expected 3 tab-separated fields, got {}", number,
                fields.size());
      return;
    }
    // Unescaping after the split lets a field hold a tab written as "\t" without being cut there.
    std::string context = unescape_catalog_field(fields[0]);
    std::string source = unescape_catalog_field(fields[1]);
    std::string translation = unescape_catalog_field(fields[2]);

    if (context.empty()) {
      store(catalog_.plain, number, context, std::move(source), std::move(translation));
    } else if (context == "@id") {
      store(catalog_.ids, number, context, std::move(source), std::move(translation));
    } else if (context == "@msg") {
      if (source.find('{') != std::string::npos) {
        // The template copies what it needs, because the store below moves source and translation
        // away. A source that can't become a template is still stored as a plain message.
        if (auto built = build_template(source, translation)) {
          catalog_.templates.push_back(std::move(*built));
        } else {
          log::warn(kCatalogLogTarget, "i18n catalog: line {}: @msg template can't be matched: {}", number,
                    quoted(source));
        }
      }
      store(catalog_.messages, number, context, std::move(source), std::move(translation));
    } else if (context == "@plural") {
      std::vector<std::string> forms;
      // There is at least one form, and empty pieces count: "a|b|" gives three. The bars are
      // sought after unescaping, so a bar can't be escaped.
      for (std::string_view rest = translation;;) {
        const std::size_t bar = rest.find('|');
        forms.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
      if (forms.size() > kMostPluralForms) {
        log::warn(kCatalogLogTarget, "i18n catalog: line {}: @plural expects 1 to 6 forms separated by '|', got {}",
                  number, forms.size());
        return;
      }
      store(catalog_.plurals, number, context, std::move(source), std::move(forms));
    } else {
      // The inner map is created the first time its context appears. An unknown name starting with
      // "@" lands here as well.
      store(catalog_.contexts[context], number, context, std::move(source), std::move(translation));
    }
  }

  TranslationCatalog finish() && {
    // The sort has to be stable so that templates with equally many literal bytes stay in line
    // order.
    std::stable_sort(
        catalog_.templates.begin(), catalog_.templates.end(),
        [](const MessageTemplate& a, const MessageTemplate& b) { return literal_bytes(a) > literal_bytes(b); });
    return std::move(catalog_);
  }

 private:
  template <class Value>
  void store(TextMap<Value>& map, std::size_t number, std::string_view context, std::string key, Value value) {
    // Looking the key up first keeps it intact for the duplicate warning; it is moved only when it
    // is new.
    auto found = map.find(key);
    if (found == map.end()) {
      map.emplace(std::move(key), std::move(value));
      return;
    }
    log::warn(kCatalogLogTarget, "i18n catalog: line {}: duplicate key {} {}", number, quoted(context), quoted(key));
    found->second = std::move(value);
  }

  TranslationCatalog catalog_;
};

}  // namespace

TranslationCatalog parse_catalog(std::string_view text) {
  Parser parser;
  std::size_t number = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number in a warning is the line's real
    // position in the text.
    ++number;
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    parser.line(number, line);
    // Without a feed the rest is dropped explicitly: npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
  return std::move(parser).finish();
}

std::vector<std::string_view> split_catalog_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string unescape_catalog_field(std::string_view field) {
  std::string out;
  // Unescaping never lengthens a field, so this one reservation is enough.
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[i + 1];
    if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (next == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += next;
    }
    // Steps over the character after the backslash, so that an escaped backslash followed by "n"
    // gives a backslash and an "n", not a line feed.
    ++i;
  }
  return out;
}

}  // namespace qo::ui

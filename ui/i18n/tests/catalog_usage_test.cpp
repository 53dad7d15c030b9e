// The code and the catalogues in step: every English text the window's code
// hands to a lookup as a literal is in each of the eleven catalogues. The
// scan reads the sources under ui/ and qorvel/ except the tests, whose
// lookups use catalogues of their own (this file's fixtures among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ui/i18n/catalog.h"
#include "ui/i18n/languages.h"

namespace qo::ui {
namespace {

namespace fs = std::filesystem;

// The kind decides which map of a catalogue must hold the key: `plain`, `contexts` or `plurals`.
enum class KeyKind { Plain, Context, Plural };

// One English text that the code looks up.
struct UsedKey {
  KeyKind kind;
  std::string context;  // for `Context`
  std::string text;     // the source, or "singular|plural"
  std::string where;    // "path:line"
  friend bool operator==(const UsedKey&, const UsedKey&) = default;
};

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One argument of a call: its value when it is nothing but string literals.
struct Argument {
  // Both flags are needed. An empty argument never meets anything that would clear `literal_only`,
  // so only `any_literal` tells it from a real string.
  bool literal_only = true;
  bool any_literal = false;
  // Neighbouring literals are joined as the compiler joins them: "Check " "for updates" becomes
  // "Check for updates".
  std::string value;
};

// A small C++ reader with one cursor, `at_`, that moves forward through the text and is shared by
// all the methods. It knows comments, literals, names and brackets, just enough to find calls by
// name and split their arguments. It keeps a view of the text, so the text must outlive it, and
// `scan` moves the result out, so one scanner serves one scan.
class SourceScanner {
 public:
  SourceScanner(std::string_view text, std::string path) : text_(text), path_(std::move(path)) {}

  std::vector<UsedKey> scan() {
    while (at_ < text_.size()) {
      // Comments and literals go first so that a lookup written inside them is not taken for code.
      // Literals must also come before names, because a prefix such as u8 or R is itself made of
      // name characters.
      if (skip_comment() || read_literal(nullptr)) continue;
      if (!is_identifier_char(text_[at_])) {
        ++at_;
        continue;
      }
      const std::size_t start = at_;
      while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
      // The whole run of name characters is compared, so `lookup_translate` and
      // `translate_message` do not count as `translate`.
      const std::string_view name = text_.substr(start, at_ - start);
      if (name == "translate" || name == "translate_in_context" || name == "format_plural" ||
          name == "show_menu_item") {
        call(name, line_at(start));
      }
    }
    return std::move(keys_);
  }

 private:
  // Lines count from 1: the number is one more than the line feeds before the offset. The caller
  // passes the start of the function's name, so a call spread over several lines is reported where
  // it begins.
  std::size_t line_at(std::size_t offset) const {
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<long>(offset), '\n'));
  }

  bool skip_comment() {
    if (text_.compare(at_, 2, "//") == 0) {
      // The cursor stops at the line feed, not behind it; it is then passed over like other white
      // space. A comment that nothing closes runs to the end of the text.
      const std::size_t end = text_.find('\n', at_);
      at_ = end == std::string_view::npos ? text_.size() : end;
      return true;
    }
    if (text_.compare(at_, 2, "/*") == 0) {
      const std::size_t end = text_.find("*/", at_ + 2);
      at_ = end == std::string_view::npos ? text_.size() : end + 2;
      return true;
    }
    return false;
  }

  // A string or character literal at `at_`, its encoding prefix included;
  // moves past it. A string's value is appended to `out` and true returned
  // through `is_string`.
  bool read_literal(std::string* out, bool* is_string = nullptr) {
    // Work is done on a copy of the cursor. `at_` moves only when a literal was really read, so
    // after `false` the caller can read the same character as something else.
    std::size_t i = at_;
    if (is_identifier_char(text_[i])) {
      // `arguments` moves one character at a time and may ask in the middle of a name; without
      // this test the last letter of a name could pass for an encoding prefix.
      if (i > 0 && is_identifier_char(text_[i - 1])) return false;  // inside a name
      std::size_t end = i;
      while (end < text_.size() && is_identifier_char(text_[end])) ++end;
      const std::string_view prefix = text_.substr(i, end - i);
      if (end >= text_.size()) return false;
      const bool raw = prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR";
      const bool plain = prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
      if (raw && text_[end] == '"') return read_raw(end, out, is_string);
      if (!plain || (text_[end] != '"' && text_[end] != '\'')) return false;
      i = end;
    } else if (text_[i] == '\'' && i > 0 && is_identifier_char(text_[i - 1])) {
      // In 1'000 the quote follows a digit. Taken as the start of a character literal, it would
      // swallow the code up to the next single quote.
      return false;  // a digit separator
    }
    if (text_[i] != '"' && text_[i] != '\'') return false;
    const char quote = text_[i];
    std::string value;
    for (++i; i < text_.size() && text_[i] != quote; ++i) {
      if (text_[i] == '\\') {
        // `unescape` returns the index of the escape's last character and the loop's own step
        // moves past it. An escaped quote is used up here, so it cannot end the literal.
        i = unescape(i, value);
      } else {
        value += text_[i];
      }
    }
    // An unterminated literal leaves `i` at the end of the text, where adding one would put the
    // cursor outside it.
    at_ = std::min(i + 1, text_.size());
    if (quote == '"' && out != nullptr) out->append(value);
    if (is_string != nullptr) *is_string = quote == '"';
    return true;
  }

  // The raw string whose quote is at `quote`.
  bool read_raw(std::size_t quote, std::string* out, bool* is_string) {
    const std::size_t open = text_.find('(', quote + 1);
    if (open == std::string_view::npos) return false;
    // A raw string ends at its own delimiter: R"src( is closed only by )src", while R"( is closed
    // by )". Quotes and backslashes in between are copied as they are, without unescaping.
    const std::string closing = ")" + std::string(text_.substr(quote + 1, open - quote - 1)) + "\"";
    const std::size_t end = text_.find(closing, open + 1);
    if (end == std::string_view::npos) return false;
    if (out != nullptr) out->append(text_.substr(open + 1, end - open - 1));
    if (is_string != nullptr) *is_string = true;
    at_ = end + closing.size();
    return true;
  }

  // The escape whose backslash is at `i` appended to `value`; the index of
  // its last character.
  std::size_t unescape(std::size_t i, std::string& value) const {
    if (i + 1 >= text_.size()) return i;
    const char c = text_[++i];
    // Reads at most `most` digits in the given base and stops at the first character that is not
    // one. It moves `i` along, so `i` ends on the last digit used. For \x41 the value goes from 4
    // to 4 * 16 + 1 = 65, the letter A.
    const auto number = [&](std::size_t most, int base) {
      std::uint32_t code = 0;
      for (std::size_t n = 0; n < most && i + 1 < text_.size(); ++n) {
        const char d = text_[i + 1];
        int digit = -1;
        if (d >= '0' && d <= '9') digit = d - '0';
        if (base == 16 && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
        if (base == 16 && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
        if (digit < 0 || digit >= base) break;
        code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        ++i;
      }
      return code;
    };
    switch (c) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'a':
        value += '\a';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'v':
        value += '\v';
        break;
      case 'x':
        value += static_cast<char>(number(8, 16));
        break;
      case 'u':
        append_utf8(value, static_cast<char32_t>(number(4, 16)));
        break;
      case 'U':
        append_utf8(value, static_cast<char32_t>(number(8, 16)));
        break;
      default:
        if (c >= '0' && c <= '7') {
          // An octal escape has no letter in front of its digits. Stepping back to the backslash
          // lets `number`, which reads from the next position, see the first digit again: \101 is
          // 64 + 0 + 1 = 65.
          --i;
          value += static_cast<char>(number(3, 8));
        } else {
          value += c;  // \\ \" \' \?
        }
    }
    return i;
  }

  // Skips any mix of white space and comments and tells whether the cursor moved. The cursor may
  // then be at the end of the text, so callers check the bounds again before reading.
  bool skip_space() {
    const std::size_t before = at_;
    while (at_ < text_.size()) {
      if (skip_comment()) continue;
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
    return at_ != before;
  }

  // The call's arguments split at its top-level commas; none when no
  // argument list follows.
  std::optional<std::vector<Argument>> arguments() {
    skip_space();
    // A name without a parenthesis after it, such as a function passed by name, is not a call.
    if (at_ >= text_.size() || text_[at_] != '(') return std::nullopt;
    ++at_;
    // The list starts with one argument, so "()" gives one empty argument, which `call` does not
    // accept as a literal.
    std::vector<Argument> out(1);
    int depth = 0;
    while (at_ < text_.size()) {
      if (skip_space()) continue;
      std::string value;
      bool is_string = false;
      if (read_literal(&value, &is_string)) {
        // Only a string directly at the top level counts. One inside brackets belongs to an inner
        // expression, and a character literal is not text, so either makes the argument more than
        // a plain string.
        if (is_string && depth == 0) {
          out.back().any_literal = true;
          out.back().value += value;
        } else {
          out.back().literal_only = false;
        }
        continue;
      }
      const char c = text_[at_++];
      // Only a comma outside inner brackets separates arguments: `area.child(1, 2), "Quit"` gives
      // two, not three.
      if (c == ',' && depth == 0) {
        out.emplace_back();
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        // A closing bracket with nothing open is the end of the call, and the cursor is left just
        // behind it.
        if (depth == 0) return out;
        --depth;
      }
      // Any other character, operators and brackets included, rules the argument out: in
      // "Tab\there" + suffix the plus sign is enough, since the final text is not known from the
      // source.
      out.back().literal_only = false;
    }
    return std::nullopt;
  }

  void call(std::string_view name, std::size_t line) {
    const std::optional<std::vector<Argument>> args = arguments();
    if (!args) return;
    // The value of an argument that is nothing but strings, or null when there is no such argument
    // or it holds anything else. The pointer leads into `args`, so it is good only within this
    // call.
    const auto literal = [&](std::size_t index) -> const std::string* {
      if (index >= args->size()) return nullptr;
      const Argument& a = (*args)[index];
      return a.literal_only && a.any_literal ? &a.value : nullptr;
    };
    const std::string where = path_ + ":" + std::to_string(line);
    if (name == "translate") {
      if (const std::string* text = literal(0)) keys_.push_back({KeyKind::Plain, {}, *text, where});
    } else if (name == "show_menu_item") {
      // The text has no fixed place here, so the first argument made only of strings is taken and
      // the search ends there.
      for (std::size_t i = 0; i < args->size(); ++i) {
        if (const std::string* text = literal(i)) {
          keys_.push_back({KeyKind::Plain, {}, *text, where});
          break;
        }
      }
    } else if (name == "translate_in_context") {
      // The number of arguments must match and both parts must be literals. A context known only
      // at run time, such as `product.id`, gives no key that could be looked up here.
      if (args->size() == 3 && literal(1) && literal(2)) {
        keys_.push_back({KeyKind::Context, *literal(1), *literal(2), where});
      }
    } else if (name == "format_plural") {
      if (args->size() == 4 && literal(2) && literal(3)) {
        // Joined with '|' as the catalogue writes its plural sources: "{n} app" and "{n} apps"
        // give the key "{n} app|{n} apps".
        keys_.push_back({KeyKind::Plural, {}, *literal(2) + "|" + *literal(3), where});
      }
    }
  }

  std::string_view text_;
  std::string path_;
  std::size_t at_ = 0;
  std::vector<UsedKey> keys_;
};

std::vector<UsedKey> scan_source(std::string_view text, std::string path = "fixture") {
  return SourceScanner(text, std::move(path)).scan();
}

// Checks that the key is there, not what its translation says. For a context both steps must
// succeed, and an unknown context simply counts as missing.
bool catalog_has(const TranslationCatalog& catalog, const UsedKey& key) {
  switch (key.kind) {
    case KeyKind::Plain:
      return catalog.plain.contains(key.text);
    case KeyKind::Plural:
      return catalog.plurals.contains(key.text);
    case KeyKind::Context: {
      const auto inner = catalog.contexts.find(key.context);
      return inner != catalog.contexts.end() && inner->second.contains(key.text);
    }
  }
  return false;
}

std::string describe(const UsedKey& key) {
  switch (key.kind) {
    case KeyKind::Plain:
      return "\"" + key.text + "\"";
    case KeyKind::Plural:
      return "@plural \"" + key.text + "\"";
    case KeyKind::Context:
      return key.context + " \"" + key.text + "\"";
  }
  return {};
}

TEST(CatalogUsage, TheScannerFindsLiteralLookupsOnly) {
  constexpr std::string_view fixture = R"src(
    auto a = translate("Settings");
    auto b = translate ( "Check " "for updates" );
    auto c = translate(name);
    auto d = translate_in_context(language, "column", "Installed");
    auto e = translate_in_context(language, product.id, "Category");
    auto f = format_plural(current_language(), count, "{n} app", "{n} apps");
    if (show_menu_item(area.child(1, 2), "Quit")) {}
    auto g = lookup_translate("Not a lookup");
    auto h = translate_message("Not a key");
    // translate("In a comment")
    /* format_plural(l, n, "in", "comment") */
    auto i = "translate(\"In a string\")";
    auto j = translate(u8"Remove\u2026");
    auto k = translate(R"(Raw "text")");
    auto l = translate("Tab\there" + suffix);
    std::string_view translate(std::string_view text);
    auto m = translate("Line\nfeed \x41\101");
  )src";
  const std::vector<UsedKey> keys = scan_source(fixture);
  std::vector<std::string> found;
  for (const UsedKey& key : keys) found.push_back(describe(key));
  // Absent are the lookups with a variable or a computed text, the longer names that contain a
  // lookup's name, the two comments, the call inside a string and the declaration.
  EXPECT_EQ(found, (std::vector<std::string>{"\"Settings\"", "\"Check for updates\"", "column \"Installed\"",
                                             "@plural \"{n} app|{n} apps\"", "\"Quit\"", "\"Remove\u2026\"",
                                             "\"Raw \"text\"\"", "\"Line\nfeed AA\""}));
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0].where, "fixture:2");
  EXPECT_EQ(keys[4].where, "fixture:8");
}

std::vector<UsedKey> scan_the_sources() {
  std::vector<UsedKey> keys;
  const fs::path root = QO_SOURCE_ROOT;
  for (const char* folder : {"ui", "qorvel"}) {
    // The directory iterator would throw for a folder that does not exist.
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      const std::string extension = path.extension().string();
      if (extension != ".cpp" && extension != ".h" && extension != ".cc" && extension != ".hpp") continue;
      const fs::path relative = fs::relative(path, root);
      // Whole path parts below the root are compared. A folder named tests above the root
      // therefore does not exclude everything, and a name that merely contains the word is still
      // scanned.
      if (std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == "tests"; })) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (UsedKey& key : scan_source(text.str(), relative.string())) keys.push_back(std::move(key));
    }
  }
  return keys;
}

TEST(CatalogUsage, EveryLiteralLookupIsInEveryCatalogue) {
  const std::vector<UsedKey> used = scan_the_sources();
  // Guards against an empty success: if the scan found no files, the loop below would have nothing
  // to check and the test would pass.
  EXPECT_TRUE(std::any_of(used.begin(), used.end(), [&](const UsedKey& key) {
    return key.kind == KeyKind::Plain && key.text == "Auto";
  })) << "the scan reached the language picker's translate(\"Auto\")";

  for (const UsedKey& key : used) {
    std::vector<std::string> lacking;
    for (const Language& language : LANGUAGES) {
      // The lookup keys are the English texts themselves, so English needs no entry for them.
      if (language.code == "en") continue;
      if (!catalog_has(language.parsed_catalog(), key)) lacking.emplace_back(language.code);
    }
    if (!lacking.empty()) {
      std::string languages;
      for (const std::string& code : lacking) languages += (languages.empty() ? "" : ", ") + code;
      // The failure is recorded without ending the test, so one run lists each missing key
      // together with all the languages that lack it.
      ADD_FAILURE() << key.where << ": " << describe(key) << " is missing from " << languages;
    }
  }

  // What the catalogues hold that no code asks for by a literal yet.
  std::set<std::string> unused;
  for (const Language& language : LANGUAGES) {
    const TranslationCatalog& catalog = language.parsed_catalog();
    // Compares everything but `where`, since a catalogue entry has no place in the sources; the
    // probes leave it empty.
    const auto used_as = [&](const UsedKey& probe) {
      return std::any_of(used.begin(), used.end(), [&](const UsedKey& key) {
        return key.kind == probe.kind && key.context == probe.context && key.text == probe.text;
      });
    };
    // Only the three kinds the scanner collects are compared. Entries in `ids` and `messages` have
    // no matching `KeyKind` and are left out of the list.
    for (const auto& [source, translation] : catalog.plain) {
      if (!used_as({KeyKind::Plain, {}, source, {}})) unused.insert(describe({KeyKind::Plain, {}, source, {}}));
    }
    for (const auto& [key, forms] : catalog.plurals) {
      if (!used_as({KeyKind::Plural, {}, key, {}})) unused.insert(describe({KeyKind::Plural, {}, key, {}}));
    }
    for (const auto& [context, entries] : catalog.contexts) {
      for (const auto& [source, translation] : entries) {
        if (!used_as({KeyKind::Context, context, source, {}})) {
          unused.insert(describe({KeyKind::Context, context, source, {}}));
        }
      }
    }
  }
  // This list is printed for information and fails nothing. The set shows an entry once even if
  // several languages hold it.
  if (!unused.empty()) {
    std::cout << unused.size() << " catalogue entries that no literal lookup uses yet:\n";
    for (const std::string& entry : unused) std::cout << "  " << entry << "\n";
  }
}

}  // namespace
}  // namespace qo::ui

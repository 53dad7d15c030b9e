/*
 * Feeds small catalogue texts to `parse_catalog` and compares the maps, the template list and the
 * logged warnings with what each text should give. Most of it is one table: a case pairs a text
 * with a check of the parsed catalogue and the exact warnings expected, and one loop runs them
 * all. The log capture has to start before the parse, because malformed lines are reported only
 * through the log while parsing goes on with the next line. Two short tests at the end pin down
 * the field splitting and the unescaping that the table relies on.
 */
#include "ui/i18n/catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/log_capture.h"

namespace qo::ui {
namespace {

using Strings = std::vector<std::string>;

// Every map and the template list empty.
bool is_empty(const TranslationCatalog& c) {
  return c.templates.empty() && c.plain.empty() && c.contexts.empty() && c.ids.empty() && c.plurals.empty() &&
         c.messages.empty();
}

std::string plain_of(const TranslationCatalog& c, std::string_view source) {
  const auto found = c.plain.find(source);
  return found == c.plain.end() ? "<none>" : found->second;
}

// Bytes of fixed text per template, in the catalogue's own order: "{name} updated to {version}"
// has the literals "", " updated to " and "", so its total is 12. Placeholder names do not count.
std::vector<std::size_t> literal_totals(const TranslationCatalog& c) {
  std::vector<std::size_t> out;
  for (const MessageTemplate& t : c.templates) {
    std::size_t total = 0;
    for (const std::string& literal : t.literals) total += literal.size();
    out.push_back(total);
  }
  return out;
}

TEST(ParseCatalog, ReadsTheFormatAndWarnsAboutEveryMalformedLine) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const TranslationCatalog&)> check;
    Strings warnings;
  };
  // Trimming comes before splitting and takes tabs too: "\tFoo\t" loses its last tab and leaves
  // the two fields "" and "Foo", hence "got 2" for an empty translation. A line of spaces is
  // skipped without a warning, but "  # not a comment" is a line with one field, since only a # in
  // the first column starts a comment.
  const std::vector<Case> cases = {
      {"an empty text", "", [](const TranslationCatalog& c) { EXPECT_TRUE(is_empty(c)); }, {}},
      {"carriage return before the line feed",
       "\tFoo\tBar\r\n",
       [](const TranslationCatalog& c) {
         EXPECT_EQ(plain_of(c, "Foo"), "Bar");
         EXPECT_EQ(c.plain.size(), 1u);
       },
       {}},
      {"trailing spaces are trimmed, leading ones kept",
       "\tFoo\tBar   \n\tLead\t  Bar",
       [](const TranslationCatalog& c) {
         EXPECT_EQ(plain_of(c, "Foo"), "Bar");
         EXPECT_EQ(plain_of(c, "Lead"), "  Bar");
       },
       {}},
      {"trailing Unicode spaces are trimmed",
       "\tFoo\tBar\u00A0\u3000\u2009\v\n",
       [](const TranslationCatalog& c) { EXPECT_EQ(plain_of(c, "Foo"), "Bar"); },
       {}},
      {"an empty translation leaves two fields",
       "\tFoo\t\n",
       [](const TranslationCatalog& c) { EXPECT_TRUE(is_empty(c)); },
       {"i18n catalog: line 1: expected 3 tab-separated fields, got 2"}},
      {"white space before # is no comment",
       "  # not a comment\n",
       [](const TranslationCatalog& c) { EXPECT_TRUE(is_empty(c)); },
       {"i18n catalog: line 1: expected 3 tab-separated fields, got 1"}},
      {"comments and empty lines count as lines",
       "# comment\n\n   \n\tA\tB\nbad\ta\tb\tc\n",
       [](const TranslationCatalog& c) {
         // The bad line is the fifth: a comment, an empty line, a line of spaces and the good
         // entry come before it. Skipped lines must still be counted, or the warning would point
         // to the wrong place in the file.
         EXPECT_EQ(plain_of(c, "A"), "B");
         EXPECT_EQ(c.plain.size(), 1u);
       },
       {"i18n catalog: line 5: expected 3 tab-separated fields, got 4"}},
      {"escapes",
       "\ta\\nb\tc\\xd\n\tp\\tq\tv\\\n\tback\\\\n\tslash\\\\\n",
       [](const TranslationCatalog& c) {
         // The C++ literals double each backslash, so the catalogue text here holds a backslash
         // and an n, not a line feed. Fields are unescaped after the line is split, which is why
         // an escaped tab can stand inside a field.
         EXPECT_EQ(plain_of(c, "a\nb"), "c\\xd") << "backslash n is a line feed, backslash x stays";
         EXPECT_EQ(plain_of(c, "p\tq"), "v\\") << "an escaped tab splits nothing; a final backslash stays";
         EXPECT_EQ(plain_of(c, "back\\n"), "slash\\") << "a doubled backslash is one, and escapes nothing after it";
         EXPECT_EQ(c.plain.size(), 3u);
       },
       {}},
      {"seven plural forms are refused, one is stored",
       "@plural\t{n} a|{n} as\t1|2|3|4|5|6|7\n@plural\tk|ks\tone\n"
       "@plural\tx|xs\ta||b\n@plural\ts|ss\t1|2|3|4|5|6\n",
       [](const TranslationCatalog& c) {
         // The source itself contains a '|', but only the forms in the third field are counted.
         // One form and six forms are the accepted ends of the range; the refused first line does
         // not keep the three after it from being stored.
         EXPECT_FALSE(c.plurals.contains("{n} a|{n} as"));
         EXPECT_EQ(c.plurals.at("k|ks"), Strings{"one"});
         EXPECT_EQ(c.plurals.at("x|xs"), (Strings{"a", "", "b"})) << "empty forms are kept";
         EXPECT_EQ(c.plurals.at("s|ss").size(), 6u);
         EXPECT_EQ(c.plurals.size(), 3u);
       },
       {"i18n catalog: line 1: @plural expects 1 to 6 forms separated by '|', got 7"}},
      {"templates that cannot match are refused but their entries stored",
       "@msg\t{a}{b}\tX\n@msg\t{a\tY\n@msg\tno brace\tZ\n@msg\tx}y {n}\tW {n}\n",
       [](const TranslationCatalog& c) {
         // Two placeholders with no text between them, or an unclosed brace, cannot make a
         // template, yet the exact text stays in `messages`. A source without any placeholder is
         // stored the same way but gives no warning.
         EXPECT_EQ(c.messages.at("{a}{b}"), "X");
         EXPECT_EQ(c.messages.at("{a"), "Y");
         EXPECT_EQ(c.messages.at("no brace"), "Z");
         ASSERT_EQ(c.templates.size(), 1u) << "only x}y {n} makes a template";
         // A closing brace with no opening one before it is ordinary text, so it ends up in the
         // first literal.
         EXPECT_EQ(c.templates[0], (MessageTemplate{{"x}y ", ""}, {"n"}, "W {n}"}));
       },
       {"i18n catalog: line 1: @msg template can't be matched: \"{a}{b}\"",
        "i18n catalog: line 2: @msg template can't be matched: \"{a\""}},
      {"a template's literals and names",
       "@msg\t{name} installed: {version}\tT\n@msg\t{} and {}!\tE\n",
       [](const TranslationCatalog& c) {
         ASSERT_EQ(c.templates.size(), 2u);
         // There is one more literal than there are names, with literals and placeholders
         // alternating. A source that begins or ends with a placeholder therefore has an empty
         // first or last literal.
         EXPECT_EQ(c.templates[0], (MessageTemplate{{"", " installed: ", ""}, {"name", "version"}, "T"}));
         EXPECT_EQ(c.templates[1], (MessageTemplate{{"", " and ", "!"}, {"", ""}, "E"}));
       },
       {}},
      {"the later of two equal keys wins, in every map",
       "\tFoo\tA\n\tFoo\tB\nctx\tFoo\tC\nctx\tFoo\tD\n@id\tapp.x\tE\n@id\tapp.x\tF\n@plural\tk|ks\tG\n"
       "@plural\tk|ks\tH\n@msg\t{n} left\tI\n@msg\t{n} left\tJ\nq\"\\\\\tFoo\tK\nq\"\\\\\tFoo\tL\n",
       [](const TranslationCatalog& c) {
         // A later entry replaces the earlier one and the warning carries the later line's number.
         // It quotes the context and the source; for a plain entry the context is empty.
         EXPECT_EQ(plain_of(c, "Foo"), "B");
         EXPECT_EQ(c.contexts.at("ctx").at("Foo"), "D");
         EXPECT_EQ(c.ids.at("app.x"), "F");
         EXPECT_EQ(c.plurals.at("k|ks"), Strings{"H"});
         EXPECT_EQ(c.messages.at("{n} left"), "J");
         EXPECT_EQ(c.templates.size(), 2u) << "a repeated @msg source appends a second template";
         // The text holds q, a quote and two backslashes, which unescape to a single backslash in
         // the stored key. The warning escapes the key again, so quote and backslash each appear
         // there with a backslash before them.
         EXPECT_EQ(c.contexts.at("q\"\\").at("Foo"), "L");
       },
       {"i18n catalog: line 2: duplicate key \"\" \"Foo\"", "i18n catalog: line 4: duplicate key \"ctx\" \"Foo\"",
        "i18n catalog: line 6: duplicate key \"@id\" \"app.x\"",
        "i18n catalog: line 8: duplicate key \"@plural\" \"k|ks\"",
        "i18n catalog: line 10: duplicate key \"@msg\" \"{n} left\"",
        "i18n catalog: line 12: duplicate key \"q\\\"\\\\\" \"Foo\""}},
      {"one source in two contexts is no duplicate",
       "\tInstalled\tA\ncolumn\tInstalled\tB\nfilter\tInstalled\tC\n",
       [](const TranslationCatalog& c) {
         EXPECT_EQ(plain_of(c, "Installed"), "A");
         EXPECT_EQ(c.contexts.at("column").at("Installed"), "B");
         EXPECT_EQ(c.contexts.at("filter").at("Installed"), "C");
       },
       {}},
      {"@ID in capitals is an ordinary context",
       "@ID\tapp.install\tX\n@Msg\t{n}\tY\n",
       [](const TranslationCatalog& c) {
         // The special contexts are matched by exact case. "@ID" and "@Msg" go to `contexts` like
         // any other word, and no template is made from the second.
         EXPECT_TRUE(c.ids.empty());
         EXPECT_TRUE(c.messages.empty());
         EXPECT_TRUE(c.templates.empty());
         EXPECT_EQ(c.contexts.at("@ID").at("app.install"), "X");
         EXPECT_EQ(c.contexts.at("@Msg").at("{n}"), "Y");
       },
       {}},
      {"templates longest first, equal lengths in line order",
       "@msg\t{name} updated to {version}\tshort\n"
       "@msg\t{name} updated to {version} (this release publishes no checksum, so only its size was checked)\tlong\n"
       "@msg\t{name} was removed\tremoved\n@msg\t{a} b {c}\tfirst four\n@msg\t{a} cd\tsecond four\n",
       [](const TranslationCatalog& c) {
         // The long source adds 67 bytes of literal text to the 12 of " updated to ", which makes
         // 79. Whatever the long template produces also contains the short one's literals in
         // order, so the sort by length puts the more specific template first. The two ties, 12
         // with 12 and 3 with 3, show that equal lengths keep their line order.
         EXPECT_EQ(literal_totals(c), (std::vector<std::size_t>{79, 12, 12, 3, 3}));
         ASSERT_EQ(c.templates.size(), 5u);
         EXPECT_EQ(c.templates[0].translation, "long");
         EXPECT_EQ(c.templates[1].translation, "short");
         EXPECT_EQ(c.templates[2].translation, "removed");
         EXPECT_EQ(c.templates[3].translation, "first four");
         EXPECT_EQ(c.templates[4].translation, "second four");
       },
       {}},
      {"a control character in a warning is escaped",
       "@msg\t{a\x01\tX\n",
       [](const TranslationCatalog& c) { EXPECT_EQ(c.messages.size(), 1u); },
       {"i18n catalog: line 1: @msg template can't be matched: \"{a\\u{1}\""}},
      {"the last line needs no line feed",
       "\tA\tB\n\tC\tD",
       [](const TranslationCatalog& c) { EXPECT_EQ(plain_of(c, "C"), "D"); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, opened before the parse, so that a case sees its own warnings
    // and none from the case before.
    testing::LogCapture log;
    const TranslationCatalog catalog = parse_catalog(c.text);
    c.check(catalog);
    EXPECT_EQ(log.messages(kCatalogLogTarget, log::Level::Warn), c.warnings);
    // The comparison above sees one log target at one level. Counting all captured lines also
    // catches a message logged elsewhere or at another level.
    EXPECT_EQ(log.lines().size(), c.warnings.size()) << "nothing else is logged";
  }
}

TEST(ParseCatalog, SplitsAtEveryTabKeepingEmptyFields) {
  // The number of fields is the number of tabs plus one, so an empty line has one empty field, not
  // none. The field counts in the parser's warnings follow from this.
  EXPECT_EQ(split_catalog_line(""), std::vector<std::string_view>{""});
  EXPECT_EQ(split_catalog_line("a\t\tb\t"), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(split_catalog_line("\tFoo\tBar"), (std::vector<std::string_view>{"", "Foo", "Bar"}));
}

TEST(ParseCatalog, UndoesOnlyItsThreeEscapes) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a\\nb", "a\nb"}, {"a\\tb", "a\tb"}, {"a\\\\b", "a\\b"}, {"\\x", "\\x"}, {"end\\", "end\\"},
      {"\\\\n", "\\n"},  {"\\é", "\\é"},    {"\\\\\\", "\\\\"}, {"", ""},
  };
  // Reading goes from left to right and a pair is used up at once: in two backslashes and an n,
  // the pair becomes one backslash and the n stays a letter. Of three backslashes the first two
  // become one and the last, with nothing after it, is kept. An unknown escape keeps its
  // backslash, also before a character of several bytes.
  for (const auto& [field, expected] : cases) EXPECT_EQ(unescape_catalog_field(field), expected) << field;
}

}  // namespace
}  // namespace qo::ui

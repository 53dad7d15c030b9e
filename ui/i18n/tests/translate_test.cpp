/*
 * Checks the lookups, placeholder filling, plural forms and message matching of translate.h, often
 * through tables of cases. Catalogues come either from the rows of `LANGUAGES` or from
 * `test::language_row`, which takes a language code and lines of three tab-separated fields: a
 * context or an "@" keyword, the English source and the translation. An empty first field makes a
 * plain entry. Two pieces of state outlive a test: the current language, which `Lookups` resets,
 * and the one-entry message cache, whose test therefore depends on the order of its calls.
 */
#include "ui/i18n/translate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/tests/test_languages.h"

namespace qo::ui {
namespace {

// A German catalogue of the test's own.
constexpr std::string_view kGermanText =
    "\tInstalled\tInstalliert\n"
    "\tSettings\tEinstellungen\n"
    "column\tInstalled\tLokal\n"
    "month\tMar\tMärz\n"
    "@plural\t{n} day ago|{n} days ago\tvor {n} Tag|vor {n} Tagen\n";

// The messages of a catalogue, the short "updated to" template before the
// long one, so only the sort puts the long one first.
constexpr std::string_view kMessagesText =
    "@msg\tDownload cancelled\tX-cancelled\n"
    "@msg\t{name} was removed\tX-removed {name}\n"
    "@msg\t{name} updated to {version}\tX-updated {name} {version}\n"
    "@msg\t{name} updated to {version} (this release publishes no checksum, so only its size was checked)\t"
    "X-updated-no-checksum {version} {name}\n"
    "@msg\tCouldn't open {name}: {e}\tX-open [{name}] [{e}]\n"
    "@msg\t{a}, {a}!\tX-twice {a}\n";

// The current language back to English after each test.
class Lookups : public ::testing::Test {
 protected:
  // The language set by a test stays set after it, so without this reset a later test would start
  // in whatever language the last loop stopped at.
  void TearDown() override { set_current_language(LANGUAGES[0]); }
};

TEST_F(Lookups, EnglishAndIndicesPastTheTableGiveTheTextItself) {
  const std::string text = "Check for updates";
  set_current_language(LANGUAGES[0]);
  const std::string_view english = translate(text);
  EXPECT_EQ(english.data(), text.data()) << "the caller's own text, not a copy";
  EXPECT_EQ(english.size(), text.size());

  // Index 12 is expected to lie outside the table already, so a table that grows to 13 rows needs
  // other numbers here. Reading the index back as 0 shows that the number passed in is not what is
  // kept.
  for (const std::size_t index : {std::size_t{12}, std::size_t{13}, std::size_t{1} << 40}) {
    set_current_language_index(index);
    EXPECT_EQ(current_language_index(), 0u) << index;
    EXPECT_EQ(current_language().code, "en") << index;
    EXPECT_EQ(translate(text).data(), text.data()) << index;
  }
}

TEST_F(Lookups, TranslateReadsTheCurrentLanguagesPlainEntries) {
  for (const Language& language : LANGUAGES) {
    set_current_language(language);
    const TranslationCatalog& catalog = language.parsed_catalog();
    for (const auto& [source, translation] : catalog.plain) {
      // Comparing addresses rather than characters proves that no copy was made. A language
      // without plain entries skips this loop and is covered by the miss below alone.
      EXPECT_EQ(translate(source).data(), translation.data()) << language.code << ": a view into the catalogue";
    }
    EXPECT_EQ(translate("no catalogue has this text"), "no catalogue has this text") << language.code;
  }
}

TEST_F(Lookups, AContextFallsBackToThePlainEntryThenToTheText) {
  const Language german = test::language_row("de", kGermanText);
  struct Case {
    std::string_view context, text, expected;
  };
  // "Installed" has a plain entry and a "column" entry with different translations, so the result
  // tells which of the two was read. "Settings" is plain only and "Mar" stands only under "month",
  // which gives the two one-sided cases.
  const std::vector<Case> cases = {
      {"column", "Installed", "Lokal"},
      {"filter", "Installed", "Installiert"},   // no such context
      {"column", "Settings", "Einstellungen"},  // the context lacks the text
      {"month", "Mar", "März"},
      {"", "Settings", "Einstellungen"},
      {"column", "Nothing", "Nothing"},
      {"Column", "Installed", "Installiert"},  // contexts compare case-sensitively
  };
  for (const Case& c : cases) EXPECT_EQ(translate_in_context(german, c.context, c.text), c.expected) << c.context;
  // This reads the plain entries alone. A result here would mean that an entry of a context had
  // leaked into the lookup without one.
  EXPECT_EQ(lookup_translation(german.parsed_catalog(), "Mar"), std::nullopt) << "month names are no plain entries";
}

TEST(FillPlaceholders, FillsEveryOccurrencePairByPair) {
  struct Case {
    std::string_view text;
    std::vector<Placeholder> pairs;
    std::string expected;
  };
  // The order of the pairs decides the chained cases. For "{a}{b}", the pair a gives "{b}{b}" and
  // the pair b then gives "BB". A value that holds its own marker, as in "{a}" filled with "{a}",
  // must come out once and not loop. An empty name is a legal pair and fills "{}", and names
  // compare case-sensitively.
  const std::vector<Case> cases = {
      {"{n} of {n}", {{"n", "5"}}, "5 of 5"}, {"{name} {missing}", {{"name", "A"}}, "A {missing}"},
      {"a{}b{}c", {{"", "-"}}, "a-b-c"},      {"{a}{b}", {{"a", "{b}"}, {"b", "B"}}, "BB"},
      {"{a}", {{"a", "{a}"}}, "{a}"},         {"{a} {b}", {{"b", "{a}"}, {"a", "A"}}, "A A"},
      {"no pairs {x}", {}, "no pairs {x}"},   {"{N}", {{"n", "1"}}, "{N}"},
      {"{{n}}", {{"n", "7"}}, "{7}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.expected) << c.text;
  // The braced list picks the initializer_list overload, while the table above passes vectors and
  // so goes through the span one.
  EXPECT_EQ(fill_placeholders("Downloading {done} of {total}", {{"done", "1 MB"}, {"total", "2 MB"}}),
            "Downloading 1 MB of 2 MB");
}

TEST(PluralRules, GiveEachLanguagesFormIndex) {
  struct Case {
    std::string_view code;
    std::uint64_t n;
    std::size_t form;
  };
  // The counts sit on the edges of the rules. For "ru", 21 ends in 1 and takes form 0, but 11 and
  // 111 are teens and take form 2. For "pl", 21 takes form 2, because only exactly 1 is singular
  // there. For "ar", 102 leaves 2 after the hundreds and takes form 5, not the form 2 of a bare 2.
  const std::vector<Case> cases = {
      {"ru", 1, 0},      {"ru", 2, 1},          {"ru", 5, 2},   {"ru", 11, 2},  {"ru", 21, 0},
      {"ru", 111, 2},    {"ru", 0, 2},          {"ru", 12, 2},  {"ru", 22, 1},  {"ar", 0, 0},
      {"ar", 1, 1},      {"ar", 2, 2},          {"ar", 3, 3},   {"ar", 11, 4},  {"ar", 100, 5},
      {"ar", 103, 3},    {"ar", 99, 4},         {"ar", 102, 5}, {"pl", 1, 0},   {"pl", 22, 1},
      {"pl", 12, 2},     {"pl", 21, 2},         {"pl", 0, 2},   {"pl", 112, 2}, {"cs", 0, 2},
      {"cs", 1, 0},      {"cs", 4, 1},          {"cs", 5, 2},   {"cs", 22, 2},  {"fr", 0, 0},
      {"fr", 1, 0},      {"fr", 2, 1},          {"en", 0, 1},   {"en", 1, 0},   {"pt-BR", 0, 1},
      {"de", 1, 0},      {"es", 2, 1},          {"hu", 0, 1},   {"ja", 1, 0},   {"ja", 7, 0},
      {"zh-CN", 100, 0}, {"ru", UINT64_MAX, 2},  // ...15: ends in 5
  };
  for (const Case& c : cases) {
    const Language* language = find_language(c.code);
    // A fatal assertion, since the next line dereferences the pointer: an unknown code must end
    // the test here.
    ASSERT_NE(language, nullptr) << c.code;
    EXPECT_EQ(language->plural_rule(c.n), c.form) << c.code << " " << c.n;
  }
}

TEST(FormatPlural, TakesTheRulesFormOrTheEnglishFallback) {
  // The forms carry their own index or name, so a wrong choice shows in the text of the failure.
  const Language ru = test::language_row("ru", "@plural\t{n} app|{n} apps\tf0 {n}|f1 {n}|f2 {n}\n");
  const Language ar =
      test::language_row("ar", "@plural\t{n} app|{n} apps\tzero {n}|one {n}|two {n}|few {n}|many {n}|other {n}\n");
  // Two forms for a rule that goes up to index 2: a count of 5 asks for form 2 and gets form 1,
  // the last one.
  const Language short_ru = test::language_row("ru", "@plural\t{n} app|{n} apps\tf0 {n}|last {n}\n");
  const Language de = test::language_row("de", kGermanText);
  // No entry at all. The French rule gives index 0 for a count of 0, yet "0 apps" is expected,
  // because the fallback chooses by the English test of n being 1 and not by the language's index.
  const Language fr = test::language_row("fr", "");
  struct Case {
    const Language* language;
    std::uint64_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&ru, 1, "f0 1"},        {&ru, 2, "f1 2"},         {&ru, 5, "f2 5"},      {&ru, 21, "f0 21"},
      {&ar, 0, "zero 0"},      {&ar, 2, "two 2"},        {&ar, 103, "few 103"}, {&ar, 11, "many 11"},
      {&ar, 100, "other 100"}, {&short_ru, 5, "last 5"},  // fewer forms than the index: the last one
      {&short_ru, 1, "f0 1"},  {&fr, 0, "0 apps"},        // a missing key: English, where 0 takes the plural
      {&fr, 1, "1 app"},       {&fr, 2, "2 apps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_plural(*c.language, c.n, "{n} app", "{n} apps"), c.expected) << c.language->code << " " << c.n;
  }
  EXPECT_EQ(format_plural(de, 3, "{n} day ago", "{n} days ago"), "vor 3 Tagen");
  EXPECT_EQ(format_plural(de, 1, "{n} day ago", "{n} days ago"), "vor 1 Tag");
  EXPECT_EQ(format_plural(de, 1, "{n} day", "{n} days ago"), "1 day") << "the key is both English texts";
}

TEST(TranslateMessage, UsesTheExactEntryThenTheLongestMatchingTemplate) {
  const Language row = test::language_row("xx", kMessagesText);
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Each translation starts with "X-", so a matched message can't be mistaken for an unchanged
  // one. In "Couldn't open A: disk: full" the first capture stops at the first ": " and gives "A",
  // and the last one takes all that is left, "disk: full". The long "updated to" text would also
  // fit the short template, with the bracketed remark captured as part of the version, so this
  // case fails if the templates aren't sorted.
  const std::vector<Case> cases = {
      {"Download cancelled", "X-cancelled"},
      {"Qo Studio was removed", "X-removed Qo Studio"},
      {" was removed", " was removed"},  // an empty name matches nothing
      {"Qo Notes updated to 2.0", "X-updated Qo Notes 2.0"},
      {"Qo Notes updated to 2.0 (this release publishes no checksum, so only its size was checked)",
       "X-updated-no-checksum 2.0 Qo Notes"},
      {"Couldn't open A: disk: full", "X-open [A] [disk: full]"},  // captures as short as possible
      {"Couldn't open : x", "Couldn't open : x"},                  // a capture takes at least one character
      {"é, x!", "X-twice é"},  // a repeated name: the first capture fills its every placeholder
      {"Something else entirely", "Something else entirely"},
      {"download cancelled", "download cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_message(row, c.text), c.expected) << c.text;
}

TEST(TranslateMessage, ACaptureStartsWithAWholeCharacter) {
  // The middle literal "\xA9" would be found inside "é" (C3 A9) if the search
  // began at its second byte.
  const Language row = test::language_row("xx", "@msg\t<{a}\xC2\xA9{b}>\t{b}|{a}\n");
  // After "<", the search for the middle literal starts past the two bytes of "é" and finds it
  // right there, so a is "é" and b is "z". The translation names b first, which shows that
  // captures are filled in by name and not by position.
  EXPECT_EQ(translate_message(row, "<é\xC2\xA9z>"), "z|é");
}

TEST(TranslateMessageCached, KeepsOneEntryKeyedByTheLanguageCodeAndTheText) {
  const Language first = test::language_row("xa", "@msg\tDownload cancelled\tfirst\n@msg\tOther\tfirst other\n");
  // The same code over another catalogue: only the cache can make it answer
  // like `first`.
  const Language same_code = test::language_row("xa", "@msg\tDownload cancelled\tsame code\n");
  // A different code with the same message text, so a cache keyed by the text alone would answer
  // wrongly below.
  const Language second = test::language_row("xb", "@msg\tDownload cancelled\tsecond\n");
  const std::string_view message = "Download cancelled";
  // The calls build on each other and can't be reordered. This one fills the entry for "xa", the
  // next is answered from it, and "xb" replaces it. Only then does the second "xa" row get its own
  // catalogue read, because a single entry remembers nothing older.
  EXPECT_EQ(translate_message_cached(first, message), "first");
  EXPECT_EQ(translate_message_cached(same_code, message), "first") << "served from the entry";
  EXPECT_EQ(translate_message_cached(second, message), "second") << "another language recomputes";
  EXPECT_EQ(translate_message_cached(same_code, message), "same code") << "the entry now held the other language";
  EXPECT_EQ(translate_message_cached(first, "Other"), "first other") << "another text recomputes";
  EXPECT_EQ(translate_message_cached(first, message), "first");
}

TEST_F(Lookups, TheCachedMessageFollowsTheCurrentLanguage) {
  const std::string_view message = "Qo Studio was removed";
  for (const Language& language : LANGUAGES) {
    set_current_language(language);
    EXPECT_EQ(translate_message_cached(message), translate_message(language, message)) << language.code;
    // The same comparison again: the call before has filled the entry, so this one checks the
    // stored result instead of a fresh one.
    EXPECT_EQ(translate_message_cached(message), translate_message(language, message)) << language.code;
  }
}

}  // namespace
}  // namespace qo::ui

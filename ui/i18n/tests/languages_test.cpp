/*
 * Checks how a locale or a setting becomes a row of LANGUAGES and how that row becomes the
 * process's current language. Detection runs on maps that stand in for the environment, so most
 * cases don't depend on the machine. Tag parsing and code lookup return a pointer that may be
 * null, while detection and resolving return a reference and fall back instead. Where identity
 * matters the tests compare addresses, because callers are to get the table's own row and no copy.
 * Tests that switch the language share process-wide state and use a fixture that puts row 0 back.
 */
#include "ui/i18n/languages.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/tests/test_languages.h"
#include "ui/i18n/translate.h"

namespace qo::ui {
namespace {

using Environment = std::map<std::string, std::string>;

// The returned function refers to `env` and copies nothing, so the map must outlive it. A variable
// set to "" comes back as an empty string and a missing one as nullopt, which lets the cases tell
// the two apart.
native::EnvLookup lookup_in(const Environment& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

std::string_view code_of(const Language* language) { return language == nullptr ? "<none>" : language->code; }

TEST(DetectLanguage, ReadsTheOwnVariableThenThePreferredLocales) {
  struct Case {
    std::string name;
    Environment env;
    std::string_view expected;
  };
  // In the first case "xx" names no row, "de_DE.UTF-8" gives "de", and LANG's Japanese doesn't
  // count. A C or POSIX locale is an answer too: it gives English and stops the search, while an
  // unknown locale such as "xx_YY" lets the next variable decide.
  const std::vector<Case> cases = {
      {"the first piece that names a row", {{"KESTRUM_LAUNCHER_LOCALE", "xx:de_DE.UTF-8"}, {"LANG", "ja_JP"}}, "de"},
      {"no piece names one: the system decides", {{"KESTRUM_LAUNCHER_LOCALE", "zh_TW"}, {"LANG", "fr_FR.UTF-8"}}, "fr"},
      {"an empty own variable", {{"KESTRUM_LAUNCHER_LOCALE", ""}, {"LANG", "de_DE.UTF-8"}}, "de"},
      {"an own variable that is not UTF-8", {{"KESTRUM_LAUNCHER_LOCALE", "ru\xff"}, {"LANG", "hu_HU"}}, "hu"},
      {"doubled separators", {{"KESTRUM_LAUNCHER_LOCALE", "de--DE"}}, "de"},
      {"LANGUAGE's pieces in order", {{"LANGUAGE", "zh_HK:en_US"}, {"LANG", "fr_FR.UTF-8"}}, "en"},
      {"Chinese with its script", {{"LANGUAGE", "zh_Hans_HK"}}, "zh-CN"},
      {"Traditional Chinese has no row", {{"LANGUAGE", "zh_Hant_TW:ja_JP"}}, "ja"},
      {"C before LANG", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "en"},
      {"POSIX", {{"LC_MESSAGES", "POSIX"}, {"LANG", "de_DE"}}, "en"},
      {"Portuguese of Portugal", {{"LANG", "pt_PT.UTF-8"}}, "pt-BR"},
      {"nothing found: English", {{"LANG", "sr_RS@latin"}}, "en"},
      {"nothing set: English", {}, "en"},
      {"every variable counts", {{"LC_ALL", "xx_YY.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "ja"},
      {"LC_ALL over LC_MESSAGES over LANG", {{"LC_ALL", "pl_PL"}, {"LC_MESSAGES", "cs_CZ"}, {"LANG", "es_ES"}}, "pl"},
      {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "cs_CZ"}, {"LANG", "es_ES"}}, "cs"},
      {"an empty LANGUAGE is skipped", {{"LANGUAGE", ""}, {"LC_MESSAGES", "hu_HU"}}, "hu"},
      {"a variable that is not UTF-8 is skipped", {{"LC_ALL", "de\xff"}, {"LANG", "ar_EG.UTF-8"}}, "ar"},
      {"a modifier is cut", {{"LANG", "ru_RU@cyrillic"}}, "ru"},
      {"Chinese of Singapore", {{"LANG", "zh_SG.GBK"}}, "zh-CN"},
      {"Chinese alone", {{"LANGUAGE", "zh"}}, "zh-CN"},
      {"British English", {{"LANGUAGE", "en_GB:de"}}, "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_language_from(lookup_in(c.env)).code, c.expected) << c.name;
}

// A script outranks a region: "zh-Hant-CN" names no row although "zh_CN" does. Tags made of
// nothing but a separator, an encoding or a modifier give null, not English.
TEST(DetectLanguage, ParsesLocaleTags) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"de_DE.UTF-8", "de"}, {"DE-de", "de"},      {"de", "de"},          {"pt", "pt-BR"},
      {"pt_BR", "pt-BR"},    {"zh-hans", "zh-CN"}, {"zh_CN", "zh-CN"},    {"zh-Hant-CN", "<none>"},
      {"zh_TW", "<none>"},   {"zh_HK", "<none>"},  {"c", "en"},           {"en_US", "en"},
      {"", "<none>"},        {"-", "<none>"},      {".UTF-8", "<none>"},  {"@euro", "<none>"},
      {"xx", "<none>"},      {"ar", "ar"},         {"ja_JP.eucJP", "ja"}, {"ZH", "zh-CN"},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(code_of(parse_locale_tag(tag)), expected) << tag;
}

// This lookup is stricter than parse_locale_tag: "zh" gives no row here but zh-CN there, and
// neither an underscore nor a trailing space is forgiven.
TEST(FindLanguage, FoldsOnlyAsciiLettersAndNeedsTheWholeCode) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"ZH-cn", "zh-CN"}, {"zh", "<none>"},   {"", "<none>"},      {"pt-br", "pt-BR"}, {"de ", "<none>"},
      {"AR", "ar"},       {"auto", "<none>"}, {"zh_CN", "<none>"}, {"en", "en"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(code_of(find_language(code)), expected) << code;
  EXPECT_EQ(find_language("ZH-cn"), &LANGUAGES[2]) << "the table's own row";
}

class CurrentLanguage : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a language left behind by one test can't reach the next.
  void TearDown() override { set_current_language(LANGUAGES[0]); }
};

TEST_F(CurrentLanguage, StoresTheIndexOfTheRowWithTheSameCode) {
  set_current_language(*find_language("ar"));
  EXPECT_EQ(current_language_index(), 11u);
  EXPECT_EQ(&current_language(), &LANGUAGES[11]);

  // A row of its own with a table code stores that row's index; one with a
  // code the table lacks stores English.
  const Language own_german = test::language_row("de", "");
  // `own_german` is a local, yet current_language() stays valid after it is gone, because only the
  // index 3 is kept and the answer is read from the table.
  set_current_language(own_german);
  EXPECT_EQ(current_language_index(), 3u);
  EXPECT_EQ(&current_language(), &LANGUAGES[3]);
  const Language unknown = test::language_row("xx", "");
  set_current_language(unknown);
  // The index was 3 just before, so 0 shows that an unknown code overwrites the stored language
  // instead of leaving it.
  EXPECT_EQ(current_language_index(), 0u);
  const Language capitals = test::language_row("DE", "");
  set_current_language(capitals);
  EXPECT_EQ(current_language_index(), 0u) << "codes compare byte for byte here";
}

TEST_F(CurrentLanguage, ResolvesTheSettingOrTheDetectedLanguage) {
  EXPECT_EQ(&resolve_ui_language("de"), find_language("de"));
  EXPECT_EQ(&resolve_ui_language("ZH-cn"), find_language("zh-CN"));
  // "zh" belongs with the unknown settings because a setting must be a whole code, unlike a locale
  // tag.
  for (std::string_view setting : {"auto", "", "klingon", "zh"}) {
    EXPECT_EQ(&resolve_ui_language(setting), &detect_ui_language()) << setting;
  }
  EXPECT_EQ(&detect_ui_language(), &detect_language_from(native::process_environment))
      << "the cell holds what the environment gives";
}

TEST_F(CurrentLanguage, LabelsALanguageChoice) {
  const Language* japanese = find_language("ja");
  const Language* chinese = find_language("zh-CN");
  struct Case {
    std::string_view code;
    const Language* installed;
    std::string expected;
  };
  // Japanese and Chinese show their English names, and add their own in brackets only when
  // `installed` is that same language. The other rows show their own name whatever is installed.
  const std::vector<Case> cases = {
      {"ja", nullptr, "Japanese"},
      {"ja", japanese, "Japanese (日本語)"},
      {"ja", chinese, "Japanese"},
      {"zh-CN", chinese, "Simplified Chinese (简体中文)"},
      {"ZH-cn", nullptr, "Simplified Chinese"},
      {"de", japanese, "Deutsch"},
      {"ar", nullptr, "العربية"},
      {"pt-BR", nullptr, "Português (Brasil)"},
      {"en", nullptr, "English"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_language_label(c.code, c.installed), c.expected) << c.code;
  // The fallback label follows the current language, so it is checked under each row. The loop
  // leaves the last row current, and TearDown undoes that.
  for (const Language& language : LANGUAGES) {
    set_current_language(language);
    EXPECT_EQ(make_language_label("auto", nullptr), translate("Auto")) << language.code;
    EXPECT_EQ(make_language_label("xx", nullptr), translate("Auto")) << language.code;
  }
}

}  // namespace
}  // namespace qo::ui

// Lookups on many threads while the main thread switches the language: each
// answer is one language's, the catalogues are parsed once, and nothing races.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/tests/test_languages.h"
#include "ui/i18n/translate.h"

namespace qo::ui {
namespace {

constexpr std::array<std::string_view, 4> kTexts = {"Settings", "Check for updates", "Exit completely", "Auto"};
constexpr std::string_view kMessage = "Qo Studio was removed";
constexpr int kReaders = 4;

struct Seen {
  std::set<std::string> texts[kTexts.size()];
  std::set<std::string> plurals;
  std::set<std::string> messages;
};

TEST(TranslationThreads, LookupsDuringLanguageSwitchesGiveOneLanguagesAnswer) {
  std::atomic<bool> stop{false};
  std::vector<Seen> seen(kReaders);
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        Seen& mine = seen[r];
        // At least one full round, however the threads are scheduled.
        for (int round = 0; round < 50 || !stop.load(); ++round) {
          for (std::size_t i = 0; i < kTexts.size(); ++i) mine.texts[i].emplace(translate(kTexts[i]));
          mine.plurals.insert(format_plural(current_language(), 3, "{n} app", "{n} apps"));
          mine.messages.insert(translate_message_cached(kMessage));
        }
      });
    }
    for (int round = 0; round < 200; ++round) {
      for (const Language& language : LANGUAGES) set_current_language(language);
      set_current_language_index(12 + static_cast<std::size_t>(round));
    }
    stop = true;
  }
  set_current_language(LANGUAGES[0]);

  Seen possible;
  for (const Language& language : LANGUAGES) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      possible.texts[i].emplace(translate_in_context(language, "", kTexts[i]));
    }
    possible.plurals.insert(format_plural(language, 3, "{n} app", "{n} apps"));
    possible.messages.insert(translate_message(language, kMessage));
  }
  for (const Seen& mine : seen) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      for (const std::string& text : mine.texts[i]) EXPECT_TRUE(possible.texts[i].contains(text)) << text;
    }
    for (const std::string& text : mine.plurals) EXPECT_TRUE(possible.plurals.contains(text)) << text;
    for (const std::string& text : mine.messages) EXPECT_TRUE(possible.messages.contains(text)) << text;
  }
}

TEST(TranslationThreads, ACatalogueIsParsedOnceWhoeverAsksFirst) {
  const Language row = test::language_row("de", "\tSettings\tEinstellungen\n@msg\t{name} was removed\t{name} weg\n");
  std::atomic<bool> go{false};
  std::array<const TranslationCatalog*, 6> got{};
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        got[i] = &row.parsed_catalog();
      });
    }
    go = true;
  }
  for (const TranslationCatalog* catalog : got) EXPECT_EQ(catalog, got[0]);
  EXPECT_EQ(got[0]->plain.at("Settings"), "Einstellungen");
  EXPECT_EQ(got[0]->templates.size(), 1u);
}

TEST(TranslationThreads, TheProbeAndTheWindowDetectOneLanguage) {
  spawn_locale_probe();
  std::array<const Language*, 4> got{};
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = &detect_ui_language(); });
  }
  for (const Language* language : got) EXPECT_EQ(language, &detect_language_from(native::process_environment));
}

}  // namespace
}  // namespace qo::ui

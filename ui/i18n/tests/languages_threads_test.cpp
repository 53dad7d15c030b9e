// Lookups on many threads while the main thread switches the language: each
// answer is one language's, the catalogues are parsed once, and nothing races.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_start.h"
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

// The probe's part of a fresh process: the detected language is the
// process's once, so nothing may have asked for it yet. The probe starts on a
// thread of its own name and detects German; once it is done the environment
// says French, and the window must still get the probe's German. Ends the
// process: 0 when all held.
[[noreturn]] void probe_then_ask_as_the_window() {
  ::setenv("KESTRUM_LAUNCHER_LOCALE", "de_DE.UTF-8", 1);
  std::vector<std::string> names;
  std::binary_semaphore probed{0};
  spawn_locale_probe([&](std::string_view name, std::function<void()> body) -> Expected<void, std::string> {
    names.emplace_back(name);
    return start_thread(name, [body = std::move(body), &probed] {
      body();
      probed.release();
    });
  });
  if (names != std::vector<std::string>{"locale-probe"}) {
    std::fprintf(stderr, "started %zu threads, the first named \"%s\"\n", names.size(),
                 names.empty() ? "" : names[0].c_str());
    ::_exit(2);
  }
  if (!probed.try_acquire_for(std::chrono::seconds(20))) {
    std::fputs("the probe did not finish\n", stderr);
    ::_exit(3);
  }
  ::setenv("KESTRUM_LAUNCHER_LOCALE", "fr_FR.UTF-8", 1);
  const std::string_view got = detect_ui_language().code;
  std::fprintf(stderr, "the window got %.*s\n", static_cast<int>(got.size()), got.data());
  ::_exit(got == "de" ? 0 : 4);
}

// In a copy of this program started anew, running this test alone.
TEST(TranslationThreads, TheProbeStartsAsLocaleProbeAndTheWindowGetsItsDetection) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(probe_then_ask_as_the_window(), ::testing::ExitedWithCode(0), "the window got de");
}

}  // namespace
}  // namespace qo::ui

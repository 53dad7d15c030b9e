// `translate` runs for nearly every text of every frame: a hit must not
// allocate. This program's global allocation functions count their calls.
#include "ui/i18n/translate.h"

#include <gtest/gtest.h>

#include <string>

#define QO_COUNT_ALLOCATION_CALLS
#include "testing/allocation_count.h"
#include "ui/i18n/tests/test_languages.h"

namespace qo::ui {
namespace {

using qo::testing::allocations_during;

class TranslateAllocation : public ::testing::Test {
 protected:
  void TearDown() override { set_current_language(LANGUAGES[0]); }
};

TEST_F(TranslateAllocation, TheCounterSeesAnAllocation) {
  EXPECT_GE(allocations_during([] {
              std::string grown(100, 'x');
              __asm__ volatile("" : : "r"(grown.data()) : "memory");  // kept, not optimised away
            }),
            1);
}

TEST_F(TranslateAllocation, AHitInAParsedCatalogueAllocatesNothing) {
  const Language german = test::language_row("de", "\tSettings\tEinstellungen\ncolumn\tInstalled\tLokal\n");
  (void)german.parsed_catalog();  // the parse itself may allocate
  std::string_view found, in_context;
  EXPECT_EQ(allocations_during([&] {
              found = lookup_translation(german.parsed_catalog(), "Settings").value_or("");
              in_context = translate_in_context(german, "column", "Installed");
            }),
            0);
  EXPECT_EQ(found, "Einstellungen");
  EXPECT_EQ(in_context, "Lokal");
}

TEST_F(TranslateAllocation, TranslateAllocatesNothingOnAMissOrAHit) {
  set_current_language(LANGUAGES[0]);
  (void)translate("warm");
  EXPECT_EQ(allocations_during([] { (void)translate("Check for updates"); }), 0) << "English";

  // A hit needs a shipped catalogue with a plain entry.
  for (const Language& language : LANGUAGES) {
    const TranslationCatalog& catalog = language.parsed_catalog();
    if (catalog.plain.empty()) continue;
    set_current_language(language);
    const std::string& source = catalog.plain.begin()->first;
    std::string_view result;
    EXPECT_EQ(allocations_during([&] { result = translate(source); }), 0) << language.code;
    EXPECT_EQ(result, catalog.plain.begin()->second) << language.code;
    return;
  }
  GTEST_SKIP() << "no shipped catalogue holds a plain entry yet; the miss was measured";
}

}  // namespace
}  // namespace qo::ui

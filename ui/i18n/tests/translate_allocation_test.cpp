// `translate` runs for nearly every text of every frame: a hit must not
// allocate. This file replaces the global allocation functions of the test
// program with counting ones (the aligned forms stay the runtime's), which
// the other tests of the program read through `allocation_count.h`.
#include "ui/i18n/translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ui/i18n/tests/allocation_count.h"
#include "ui/i18n/tests/test_languages.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qo::ui {

void test::start_counting_allocations() {
  allocations.store(0);
  counting.store(true);
}

long test::stop_counting_allocations() {
  counting.store(false);
  return allocations.load();
}

namespace {

using test::allocations_during;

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

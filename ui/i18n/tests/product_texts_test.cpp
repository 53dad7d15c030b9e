/*
 * Checks the texts and links shown for products: release notes, category names, taglines, joined
 * reasons and page addresses. The text functions take no language and read the process-wide one,
 * so each case holds an InterfaceLanguage for its own scope; the page address gets its language as
 * an argument. The catalogue isn't passed either: a TestCatalogue must be alive, with its products
 * published, before a lookup that depends on them. The recurring order is the published record
 * first, then the translation catalogues, then the text as given.
 */
#include "ui/i18n/product_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::repository_product;
using test::small_profile;
using test::TestCatalogue;

using test::InterfaceLanguage;

// The id doubles as the name, so a test sets just the two values the lookups depend on here: id
// and category.
core::ProfileProduct profile_entry(std::string_view id, std::string_view category) {
  core::ProfileProduct entry;
  entry.id = id;
  entry.name = id;
  entry.category = category;
  return entry;
}

core::Release release_with_notes(std::string notes) {
  core::Release r;
  r.tag = "1.0.0";
  r.notes = std::move(notes);
  return r;
}

TEST(PickLocalizedText, TakesTheLanguagesMemberThenEnglishThenArabicAndKeepsOtherNotesAsTheyAre) {
  // 130 opening and 130 closing brackets are well-formed JSON, so depth alone makes the reader
  // refuse them. The notes then come back whole, although their "en" member would have qualified.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    const char* name;
    const char* language;
    std::string notes;
    std::string shown;
  };
  // Notes that parse as a JSON object give one member's text or, when none qualifies, an empty
  // string; all other notes come back unchanged. So {"de":5} shows nothing, while a broken object
  // shows its own source. Blank includes the no-break space U+00A0. The NUL case passes a length
  // of 15, 14 characters of JSON and the NUL, because a string built from the bare literal would
  // end before it.
  const Case cases[] = {
      {"German reads de", "de", R"({"de":"Fehler behoben","en":"Fixed bugs"})", "Fehler behoben"},
      {"Russian falls back to en", "ru", R"({"de":"Fehler behoben","en":"Fixed bugs"})", "Fixed bugs"},
      {"a blank de falls back to en", "de", "{\"de\":\" \\n\\t\\u00a0\",\"en\":\"Fixed bugs\"}", "Fixed bugs"},
      {"an empty de falls back to en", "de", R"({"de":"","en":"Fixed bugs"})", "Fixed bugs"},
      {"no en: ar", "de", R"({"fr":"Corrigé","ar":"إصلاحات"})", "إصلاحات"},
      {"en before ar whatever their order", "ja", R"({"ar":"إصلاحات","en":"Fixed bugs"})", "Fixed bugs"},
      {"Arabic reads ar before en", "ar", R"({"en":"Fixed bugs","ar":"إصلاحات"})", "إصلاحات"},
      {"only a number", "de", R"({"de":5})", ""},
      {"numbers, arrays and objects never qualify", "de", R"({"de":["x"],"en":{"t":"x"},"ar":null})", ""},
      {"an empty object", "de", "{}", ""},
      {"the text as stored, not trimmed", "de", R"({"de":"  Neu \n"})", "  Neu \n"},
      {"escapes decoded", "en", R"({"en":"a\u00e9\"b"})", "a\u00e9\"b"},
      {"a repeated member counts as its later value", "de", R"({"de":"alt","de":"neu"})", "neu"},
      {"a later blank repeat clears it", "de", R"({"de":"alt","de":" ","en":"Fixed"})", "Fixed"},
      {"a later non-string repeat clears it", "de", R"({"de":"alt","de":1})", ""},
      {"a plain sentence", "de", "Fixed a crash on start.", "Fixed a crash on start."},
      {"invalid JSON", "de", R"({"de":"Fehler",)", R"({"de":"Fehler",)"},
      {"trailing text", "de", R"({"de":"Fehler"} and more)", R"({"de":"Fehler"} and more)"},
      {"an array", "de", R"(["de","Fehler"])", R"(["de","Fehler"])"},
      {"a JSON string", "de", R"("Fehler")", R"("Fehler")"},
      {"empty notes", "de", "", ""},
      {"an ignored member nested beyond the reader's depth", "en", R"({"x":)" + deep + R"(,"en":"Fixed"})",
       R"({"x":)" + deep + R"(,"en":"Fixed"})"},
      {"a NUL byte", "en", std::string("{\"en\":\"Fixed\"}\0", 15), std::string("{\"en\":\"Fixed\"}\0", 15)},
      {"invalid UTF-8", "en", "{\"en\":\"Fixed \xC3\"}", "{\"en\":\"Fixed \xC3\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop: its destructor puts the earlier language back before the
    // next case sets its own.
    InterfaceLanguage language(c.language);
    EXPECT_EQ(pick_localized_text(release_with_notes(c.notes)), c.shown);
  }
}

// The products of a published catalogue that holds neither the launcher nor
// the studio, over the test's small profile.
class ProductTextsTest : public ::testing::Test {
 protected:
  // The default argument lets the test framework create the fixture without arguments, while a
  // derived fixture can pass false.
  explicit ProductTextsTest(bool publishable = true) : catalogue_(small_profile(publishable)) {}

  // Each value differs from what a fallback would give: the Arabic category isn't the translated
  // one, and the pages are on another site than built links. A result therefore shows which source
  // it came from. Pairs are English first, then Arabic.
  static core::RepositoryProduct foo() {
    core::RepositoryProduct p = repository_product("foo", "Foo");
    p.category = {"Tools", "عُدّة"};  // not the catalogues' "أدوات"
    p.tagline = {"Edits pictures", "يحرر الصور"};
    p.page = {"https://example.com/foo/", "https://example.com/ar/foo/"};
    return p;
  }
  // A false result means the publish succeeded. The published list replaces the earlier products,
  // so afterwards the catalogue holds foo alone.
  void publish_foo() { ASSERT_FALSE(catalogue_.state().publish_catalogue(std::vector{foo()})); }

  // Must live as long as the lookups of a test, which find the catalogue without being handed it.
  TestCatalogue catalogue_;
};

TEST_F(ProductTextsTest, CategoryNamesComeFromTheCatalogueElseFromTheCataloguesContexts) {
  publish_foo();
  // The profile's category for foo is deliberately wrong: the published record has to win by id.
  // The other three aren't in the catalogue and go through the translations, by the product's
  // context first, then the plain entry, then the English text unchanged.
  const core::ProfileProduct in_catalogue = profile_entry("foo", "Something else");
  const core::ProfileProduct planned = profile_entry("qonotes", "Productivity");
  const core::ProfileProduct plain = profile_entry("bar", "Tools");
  const core::ProfileProduct unknown = profile_entry("bar", "Gadgets");
  struct Case {
    const core::ProfileProduct* entry;
    const char* language;
    std::string shown;
  };
  // A record has just English and Arabic, so German shows the English "Tools" for foo, though the
  // plain German entry would give "Extras", as it does for bar.
  const Case cases[] = {
      {&in_catalogue, "en", "Tools"},
      {&in_catalogue, "de", "Tools"},
      {&in_catalogue, "ar", "عُدّة"},
      {&planned, "ar", "الإنتاجية"},  // the product's own context
      {&planned, "en", "Productivity"},
      {&plain, "de", "Extras"},  // the context has none: the plain entry
      {&plain, "ar", "أدوات"},
      {&unknown, "de", "Gadgets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry->id) + " / " + c.language);
    InterfaceLanguage language(c.language);
    EXPECT_EQ(localize_category_name(*c.entry), c.shown);
  }
}

TEST_F(ProductTextsTest, ProductTextsMatchTheCataloguesTaglineOrCategoryByteForByte) {
  publish_foo();
  struct Case {
    const char* id;
    const char* english;
    const char* language;
    std::string shown;
  };
  // A match with the record's tagline or category ends the search. Foo's "Tools" therefore stays
  // English in German, while the same word for an id without a record becomes "Extras". The
  // comparison is by case too: "edits pictures" misses the tagline and comes back as it was given.
  const Case cases[] = {
      {"foo", "Edits pictures", "ar", "يحرر الصور"},
      {"foo", "Edits pictures", "de", "Edits pictures"},
      {"foo", "Tools", "ar", "عُدّة"},
      {"foo", "Tools", "de", "Tools"},
      {"foo", "edits pictures", "ar", "edits pictures"},  // no match: the catalogues have nothing either
      {"foo", "Installed", "de", "Installiert"},           // no match: through the catalogues
      {"qostudio", "Creative Studio", "ar", "استوديو إبداعي"},  // not in the catalogue: its context
      {"nothing", "Tools", "de", "Extras"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.english + " / " + c.language);
    InterfaceLanguage language(c.language);
    EXPECT_EQ(localize_product_text(c.id, c.english), c.shown);
  }
}

class ClassicProductTextsTest : public ProductTextsTest {
 protected:
  // Clears the publishable flag for the whole fixture; the tests in it publish nothing.
  ClassicProductTextsTest() : ProductTextsTest(false) {}
};

TEST_F(ClassicProductTextsTest, WithoutThePublishableFlagProductTextsStayAsGivenInArabicToo) {
  // Stops the test if the flag is set after all, since the unchanged texts below would then prove
  // nothing about it.
  ASSERT_FALSE(catalogue_.state().active_brand_profile().publishable);
  for (const char* code : {"ar", "de"}) {
    InterfaceLanguage language(code);
    EXPECT_EQ(localize_product_text("qostudio", "Creative Studio"), "Creative Studio") << code;
    EXPECT_EQ(localize_product_text("foo", "Tools"), "Tools") << code;
    EXPECT_EQ(localize_product_text("qolauncher", "Install, update and open the Qorvel apps"),
              "Install, update and open the Qorvel apps")
        << code;
  }
  // The same texts do change with the flag set.
  TestCatalogue page(small_profile(true));
  // `page` was created while the fixture's catalogue is still alive, and the lookup below follows
  // the newer one. As a local it is destroyed before the fixture's member.
  InterfaceLanguage arabic("ar");
  EXPECT_EQ(localize_product_text("qostudio", "Creative Studio"), "استوديو إبداعي");
}

TEST(JoinProductNotes, EachReasonInTheInterfacesLanguageWithTheFittingHalfOfBilingualLines) {
  // Lines are split one by one: the third reason's English loses its Arabic half in the first line
  // and keeps "Try later" from the second. The first reason's Arabic has Arabic on both sides of
  // the slash and stays whole.
  const std::vector<core::Localized> reasons = {
      {"Needs glibc 2.35 / يحتاج glibc 2.35", "القناة متوقفة / القناة متوقفة حاليا"},
      {"No build for arm64", "لا يوجد إصدار لهذا المعالج"},
      {"Offline / غير متصل\nTry later", "غير متصل"},
  };
  struct Case {
    const char* language;
    std::string joined;
  };
  const Case cases[] = {
      {"en", "Needs glibc 2.35\nNo build for arm64\nOffline\nTry later"},
      {"de", "Needs glibc 2.35\nNo build for arm64\nOffline\nTry later"},
      // The Arabic half is after the first " / " before an Arabic letter.
      {"ar", "القناة متوقفة / القناة متوقفة حاليا\nلا يوجد إصدار لهذا المعالج\nغير متصل"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    InterfaceLanguage language(c.language);
    EXPECT_EQ(join_product_notes(reasons), c.joined);
    EXPECT_EQ(join_product_notes({}), "");
    // The first reason gives a single line in each language, so the text before the first line
    // break is exactly what it must give alone. No separator may trail it.
    EXPECT_EQ(join_product_notes(std::span(reasons).first(1)), std::string(c.joined.substr(0, c.joined.find('\n'))));
  }
}

// A profile of its own: another site, and a launcher entry that is not the
// built-in one, so a built link shows which rule made it. Nothing is
// published over it, so the catalogue is the built-in one, which has none
// of its products.
const core::BrandProfile& helper_profile() {
  // Static because the profile keeps this entry's address: it has to live as long as the profile,
  // which is built once and returned by reference.
  static const core::ProfileProduct launcher = profile_entry("qohelper", "Platform");
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = small_profile(true);
    p.site_url = "https://site.example";
    p.launcher_product = &launcher;
    return p;
  }();
  return profile;
}

TEST(BuildProductPageUrl, WithoutACatalogueEntryTheAddressIsBuiltOnTheProfilesSite) {
  TestCatalogue catalogue(helper_profile());
  struct Case {
    const char* id;
    const char* language;
    std::string url;
  };
  // "ar" and "ar-EG" get the /ar/ path; "a" and the empty string don't. An id that neither the
  // catalogue nor the profile knows leads to qolauncher, not to the profile's own launcher entry
  // qohelper.
  const Case cases[] = {
      {"bar", "en", "https://site.example/products/bar/"},
      {"bar", "ar", "https://site.example/ar/products/bar/"},
      {"bar", "ar-EG", "https://site.example/ar/products/bar/"},
      {"bar", "a", "https://site.example/products/bar/"},
      {"bar", "", "https://site.example/products/bar/"},
      {"qohelper", "ar", "https://site.example/ar/products/qohelper/"},
      {"qohelper", "de", "https://site.example/products/qohelper/"},
      {"unknown", "ar", "https://site.example/ar/products/qolauncher/"},
      {"unknown", "ja", "https://site.example/products/qolauncher/"},
      {"Bar", "en", "https://site.example/products/qolauncher/"},  // ids match byte for byte
      {"", "en", "https://site.example/products/qolauncher/"},
      // The built-in catalogue's entries keep their own pages.
      {"qostudio", "ar", "https://qorvel.com/ar/products/qostudio/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.language);
    // The language is an argument here, so no InterfaceLanguage is needed and the process-wide one
    // stays as it was.
    EXPECT_EQ(build_product_page_url(c.id, c.language), c.url);
  }
}

TEST_F(ProductTextsTest, APublishedProductLinksToItsOwnPageAndTheLauncherWithoutEntryToItsBuiltOne) {
  publish_foo();
  struct Case {
    const char* id;
    const char* language;
    std::string url;
  };
  // German gets foo's English page, as a record has just two. "bar" had a page of its own under
  // helper_profile; once foo is published it falls back to the launcher's page.
  const Case cases[] = {
      {"foo", "en", "https://example.com/foo/"},
      {"foo", "ar", "https://example.com/ar/foo/"},
      {"foo", "ar-EG", "https://example.com/ar/foo/"},
      {"foo", "de", "https://example.com/foo/"},
      // The published catalogue holds no launcher record.
      {"qolauncher", "ar", "https://qorvel.com/ar/products/qolauncher/"},
      {"qolauncher", "en", "https://qorvel.com/products/qolauncher/"},
      // No longer in the catalogue, nor a product of the published profile.
      {"qostudio", "ar", "https://qorvel.com/ar/products/qolauncher/"},
      {"bar", "en", "https://qorvel.com/products/qolauncher/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.language);
    EXPECT_EQ(build_product_page_url(c.id, c.language), c.url);
  }
}

// With nothing published, records and built links share one site, so an unknown id differs from a
// known one only by ending at the launcher's page.
TEST(BuildProductPageUrl, TheBuiltInCatalogueGivesItsProductsAndTheLauncherTheirPages) {
  TestCatalogue catalogue(core::BUILTIN_BRAND_PROFILE);
  EXPECT_EQ(build_product_page_url("qostudio", "en"), "https://qorvel.com/products/qostudio/");
  EXPECT_EQ(build_product_page_url("qostudio", "ar"), "https://qorvel.com/ar/products/qostudio/");
  EXPECT_EQ(build_product_page_url("qolauncher", "ar"), "https://qorvel.com/ar/products/qolauncher/");
  EXPECT_EQ(build_product_page_url("no-such-app", "ar"), "https://qorvel.com/ar/products/qolauncher/");
}

}  // namespace
}  // namespace qo::ui

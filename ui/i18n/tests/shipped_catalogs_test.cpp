// The eleven catalogues compiled into the program: each parses without a
// warning and holds the vocabulary the window looks up.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "testing/log_capture.h"
#include "ui/i18n/catalog.h"
#include "ui/i18n/languages.h"

namespace qo::ui {
namespace {

// What one catalogue must hold. The two product counts leave out the contexts in kSharedContexts,
// and product_entries is the sum over all the product contexts.
struct Expected {
  std::string_view code;
  std::size_t plain;
  std::size_t product_contexts;
  std::size_t product_entries;
  std::size_t ids;
  std::size_t plurals;
};

// The counts are compared for equality, so adding or removing a catalogue entry means changing its
// row here. Arabic stands apart with 56 entries in 16 product contexts; the others have 13 in 13.
constexpr Expected kExpected[] = {
    {"ru", 272, 13, 13, 41, 6}, {"zh-CN", 272, 13, 13, 41, 6}, {"de", 273, 13, 13, 42, 6},
    {"fr", 273, 13, 13, 42, 6}, {"pt-BR", 273, 13, 13, 42, 6}, {"es", 273, 13, 13, 42, 6},
    {"cs", 274, 13, 13, 42, 6}, {"pl", 274, 13, 13, 42, 6},    {"hu", 273, 13, 13, 42, 6},
    {"ja", 273, 13, 13, 42, 6}, {"ar", 373, 16, 56, 42, 6},
};

// Contexts that aren't product ids. One missing from this set would be counted as a product's and
// fail the id check below.
const std::set<std::string_view> kSharedContexts = {"month", "column", "filter"};

std::set<std::string> builtin_product_ids() {
  std::set<std::string> ids;
  for (const auto& product : core::load_builtin_catalogue()) ids.insert(product.id);
  return ids;
}

// A context the catalogue lacks counts as 0, so it fails as a wrong count and the remaining checks
// still run.
std::size_t context_size(const TranslationCatalog& catalog, std::string_view context) {
  const auto found = catalog.contexts.find(context);
  return found == catalog.contexts.end() ? 0 : found->second.size();
}

// The "@msg" source a template was cut from.
std::string source_of(const MessageTemplate& message) {
  // Literals and names alternate, starting and ending with a literal that may be empty, so there
  // must be one more literal than names. "{name} updated to {version}" is "", " updated to ", ""
  // around the names "name" and "version".
  std::string source = message.literals.front();
  for (std::size_t i = 0; i < message.names.size(); ++i) {
    source += "{" + message.names[i] + "}" + message.literals[i + 1];
  }
  return source;
}

// Counts bytes of fixed text and leaves the placeholders out: "{name} updated to {version}" gives
// 12, for " updated to ".
std::size_t literal_bytes(const MessageTemplate& message) {
  std::size_t bytes = 0;
  for (const std::string& literal : message.literals) bytes += literal.size();
  return bytes;
}

// The parser skips comments, so a catalogue's opening comment lines are read
// here as they stand.
std::vector<std::string_view> opening_comments(std::string_view text) {
  // The lines are views into the catalogue's text, valid as long as that is. Reading stops at the
  // first line that doesn't open with '#', a blank one included.
  std::vector<std::string_view> lines;
  while (text.starts_with('#')) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // A last line without a line break has already been taken whole. Going on would add 1 to npos,
    // which wraps to 0, so nothing would be removed and the loop wouldn't end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

TEST(ShippedCatalogs, EnglishHasNone) {
  const Language& english = *find_language("en");
  // An empty text must still parse to an empty catalogue, so lookups in English need no special
  // case.
  EXPECT_TRUE(english.catalog_text.empty());
  EXPECT_TRUE(english.parsed_catalog().plain.empty());
}

// Machine drafts say so in their header, and the table marks exactly those
// for review: the ten but Arabic, whose header carries no such note.
TEST(ShippedCatalogs, TheTableMarksForReviewExactlyTheCataloguesWhoseHeaderCallsThemDrafts) {
  constexpr std::string_view kDraftNote = "# Draft translation, awaiting review by a native speaker.";
  std::vector<std::string_view> drafts;
  for (const Language& language : LANGUAGES) {
    const std::vector<std::string_view> header = opening_comments(language.catalog_text);
    // Both must be empty or neither: English has no text and no header, and a catalogue with text
    // may not start without a comment.
    EXPECT_EQ(header.empty(), language.catalog_text.empty()) << language.code << ": a catalogue opens with comments";
    // The whole line has to match, full stop included; a reworded note counts as no note.
    const bool draft = std::find(header.begin(), header.end(), kDraftNote) != header.end();
    EXPECT_EQ(static_cast<int>(language.review_pending), draft ? 1 : 0) << language.code;
    if (draft) drafts.push_back(language.code);
  }
  // Names the drafts outright, since the loop would also pass if no header matched and no row were
  // marked. The order is that of LANGUAGES.
  EXPECT_EQ(drafts, (std::vector<std::string_view>{"ru", "zh-CN", "de", "fr", "pt-BR", "es", "cs", "pl", "hu", "ja"}));
}

TEST(ShippedCatalogs, EachParsesCleanlyWithItsEntryCounts) {
  const std::set<std::string> product_ids = builtin_product_ids();
  ASSERT_FALSE(product_ids.empty());
  for (const Expected& expected : kExpected) {
    const Language* language = find_language(expected.code);
    ASSERT_NE(language, nullptr) << expected.code;
    SCOPED_TRACE(std::string(expected.code));
    // Capturing starts before the parse and anew for each catalogue. The text is parsed here
    // directly because parsed_catalog() keeps its first result, and a warning from an earlier
    // parse would go unseen.
    testing::LogCapture log;
    const TranslationCatalog catalog = parse_catalog(language->catalog_text);
    EXPECT_EQ(log.lines(), std::vector<testing::LoggedLine>{}) << expected.code << ": the parse logs nothing";

    EXPECT_EQ(catalog.plain.size(), expected.plain) << expected.code << ": plain entries";
    EXPECT_EQ(context_size(catalog, "month"), 12u) << expected.code << ": \"month\" entries";
    EXPECT_EQ(context_size(catalog, "column"), 4u) << expected.code << ": \"column\" entries";
    EXPECT_EQ(context_size(catalog, "filter"), 1u) << expected.code << ": \"filter\" entries";

    std::size_t product_contexts = 0, product_entries = 0;
    for (const auto& [context, entries] : catalog.contexts) {
      // Shared contexts were checked by size above; what remains must be ids from the built-in
      // catalogue, so a misspelt product context fails here.
      if (kSharedContexts.contains(context)) continue;
      ++product_contexts;
      product_entries += entries.size();
      EXPECT_TRUE(product_ids.contains(context)) << expected.code << ": context " << context << " is no product id";
    }
    EXPECT_EQ(product_contexts, expected.product_contexts) << expected.code << ": product contexts";
    EXPECT_EQ(product_entries, expected.product_entries) << expected.code << ": product context entries";

    EXPECT_EQ(catalog.ids.size(), expected.ids) << expected.code << ": \"@id\" entries";
    EXPECT_EQ(catalog.messages.size(), 8u) << expected.code << ": \"@msg\" entries";
    // One fewer than the messages: "Download cancelled" has no placeholder and needs no template.
    EXPECT_EQ(catalog.templates.size(), 7u) << expected.code << ": \"@msg\" templates";
    EXPECT_EQ(catalog.plurals.size(), expected.plurals) << expected.code << ": \"@plural\" entries";
    for (const auto& [key, forms] : catalog.plurals) {
      // A plural entry must give as many forms as its language's row declares, neither fewer nor
      // more.
      EXPECT_EQ(forms.size(), language->plural_forms) << expected.code << ": forms of " << key;
    }
  }
}

// The keys the window's lookups use, in every catalogue.
TEST(ShippedCatalogs, HoldTheMessagesAndPluralKeysTheWindowLooksUp) {
  // The order counts: the check of the long templates below picks entries 4 and 5 by index.
  const std::vector<std::string_view> messages = {
      "Couldn't open {name}: {e}",
      "Download cancelled",
      "{name} updated to {version}",
      "{name} installed: {version}",
      "{name} updated to {version} (this release publishes no checksum, so only its size was checked)",
      "{name} installed: {version} (this release publishes no checksum, so only its size was checked)",
      "{name} was removed",
      "{name} is running. Quit it, then try again."};
  std::vector<std::string_view> plurals = {
      "{n} app|{n} apps", "{n} min ago|{n} min ago", "{n} h ago|{n} h ago", "{n} day ago|{n} days ago",
      "Qorvel Launcher · {n} update available|Qorvel Launcher · {n} updates available"};
  const std::vector<std::string_view> columns = {"App", "Installed", "Latest", "Released"};
  // The release notes' two texts of their own.
  const std::vector<std::string_view> notes_texts = {"Full changelog", "No notes were published with this release."};
  for (const Expected& expected : kExpected) {
    const TranslationCatalog& catalog = find_language(expected.code)->parsed_catalog();
    for (std::string_view message : messages) {
      EXPECT_TRUE(catalog.messages.contains(message)) << expected.code << ": @msg " << message;
    }
    // Copied for each language, so the key added for Arabic doesn't carry over to the next
    // catalogue.
    std::vector<std::string_view> keys = plurals;
    if (expected.code == "ar") keys.push_back("{n} update available|{n} updates available");
    for (std::string_view key : keys)
      EXPECT_TRUE(catalog.plurals.contains(key)) << expected.code << ": @plural " << key;
    for (std::string_view column : columns) {
      // `contains` has to come first: `at` throws for a missing context, which would end the test
      // instead of reporting one failed check.
      EXPECT_TRUE(catalog.contexts.contains("column") && catalog.contexts.at("column").contains(column))
          << expected.code << ": column " << column;
    }
    for (std::string_view text : notes_texts)
      EXPECT_TRUE(catalog.plain.contains(text)) << expected.code << ": " << text;
    EXPECT_TRUE(catalog.contexts.contains("filter") && catalog.contexts.at("filter").contains("Installed"))
        << expected.code << ": filter Installed";
    for (std::string_view month :
         {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) {
      EXPECT_TRUE(catalog.contexts.contains("month") && catalog.contexts.at("month").contains(month))
          << expected.code << ": month " << month;
    }
    // The two long messages come before the short ones they begin with,
    // which would take their whole tail for the version.
    std::vector<std::size_t> totals;
    for (const MessageTemplate& message : catalog.templates) totals.push_back(literal_bytes(message));
    // The templates are ordered by falling literal length. The long messages have the 12 bytes of
    // " updated to " or " installed: " plus 67 for the bracketed remark, which makes 79. The
    // sources are the same English keys in each catalogue, so the list holds for all of them.
    EXPECT_EQ(totals, (std::vector<std::size_t>{79, 79, 37, 16, 12, 12, 12}))
        << expected.code << ": literal bytes of the templates in order";
    // The check above doesn't stop the test, so the size is tested before indexing. The two long
    // templates tie at 79 bytes, and comparing sets leaves their order open.
    if (catalog.templates.size() >= 2) {
      EXPECT_EQ((std::set<std::string>{source_of(catalog.templates[0]), source_of(catalog.templates[1])}),
                (std::set<std::string>{std::string(messages[4]), std::string(messages[5])}))
          << expected.code << ": the long templates first";
    }
  }
}

}  // namespace
}  // namespace qo::ui

/*
 * Tests the built-in catalogue and CatalogueState: what a publication accepts, which profile it
 * builds, what it counts against its limits and how long its records stay readable. Most tests
 * make lists with record or records, publish them, and compare the active profile, the publication
 * count and the lookups. publish_catalogue returns no value on success and a text on refusal, so
 * an expected false from has_value means the list was accepted. The program replaces operator new,
 * which lets a test make one chosen allocation fail. The thread tests run readers beside
 * publishers and stop them through a shared flag.
 */
#include "core/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "core/release_links.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/repositories.h"
#include "testing/heap_in_use.h"
#include "testing/temp_home.h"

// Every allocation of this test program goes through here, so a test can
// refuse one allocation on its own thread and see what a caller is left with.
namespace {
// The number of allocations still let through on this thread: 2 lets two pass and refuses the
// third. Each thread has its own counter, so a refusal set by a test cannot strike another thread.
thread_local long allocations_until_refusal = -1;  // -1: never refuse
}  // namespace

// The standard library's default array and nothrow forms call this one, so their allocations are
// counted as well.
void* operator new(std::size_t size) {
  if (allocations_until_refusal == 0) {
    // Switched off before the throw, so exactly one allocation fails and the code that handles the
    // exception can allocate again.
    allocations_until_refusal = -1;
    throw std::bad_alloc();
  }
  if (allocations_until_refusal > 0) --allocations_until_refusal;
  // malloc may return null for a size of 0, which would look like a failure, so one byte is asked
  // for instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory came from malloc in the operator new above, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qo::core {
namespace {

// Refuses the allocation that comes `n` allocations from now on this thread,
// while it lives.
class RefuseAllocation {
 public:
  // With n = 0 the very next allocation is refused.
  explicit RefuseAllocation(long n) { allocations_until_refusal = n; }
  // Needed also when fewer than n allocations took place: a count left over would otherwise strike
  // some later code on this thread.
  ~RefuseAllocation() { allocations_until_refusal = -1; }
  // A copy would switch the refusal off when it was destroyed, while the first object still lived,
  // so copying is ruled out.
  RefuseAllocation(const RefuseAllocation&) = delete;
  RefuseAllocation& operator=(const RefuseAllocation&) = delete;
};

namespace fs = std::filesystem;

// Makes a record whose name, application id, tagline and addresses are all derived from the id, so
// a test can tell from a field which record it came from. The icon is announced with a made-up
// digest and a size of 100, and icon_file is left unset, so there is no cached image to take.
RepositoryProduct record(std::string id, std::string display_name = "") {
  RepositoryProduct p;
  p.id = id;
  p.name = "name-" + id;
  p.display_name = std::move(display_name);
  p.app_id = "org.example." + id;
  p.category = {"Tools", "أدوات"};
  p.tagline = {"Tagline of " + id, "وصف"};
  p.icon = {"https://example.org/icons/" + id + ".svg", std::string(64, 'a'), 100};
  p.page = {"https://example.org/" + id + "/", "https://example.org/ar/" + id + "/"};
  p.status = "released";
  p.stage = "alpha";
  p.source = QorvelChannel{"https://example.org/channel/beta/index.json"};
  p.repo_id = "extra";
  return p;
}

// The ids are the prefix followed by the index: records(2, "new-") gives new-0 and new-1. Another
// prefix therefore makes a list that differs from the stored one.
std::vector<RepositoryProduct> records(std::size_t n, std::string_view prefix = "p") {
  std::vector<RepositoryProduct> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(record(fmt::format("{}{}", prefix, i)));
  return out;
}

// Works out apart from CatalogueState what one publication should count: twice the length of the
// list as a JSON array, PUBLISHED_RECORD_BYTES for each record, and the announced icon sizes. An
// empty list measures 4, twice its two brackets.
std::uint64_t measured_size(std::span<const RepositoryProduct> products) {
  std::string text = "[";
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i) text += ",";
    text += repository_product_json(products[i]);
  }
  text += "]";
  std::uint64_t size = 2 * text.size() + products.size() * PUBLISHED_RECORD_BYTES;
  for (const auto& p : products) size += p.icon.size;
  return size;
}

std::string write_file(const fs::path& path, std::string_view bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// --- The built-in content ---------------------------------------------------

TEST(BuiltinCatalogue, PassesTheRepositoryProductRules) {
  const auto products = load_builtin_catalogue();
  ASSERT_EQ(products.size(), 16u);
  feed::RepositoryDocument doc;
  doc.schema = 1;
  doc.id = "qorvel";
  doc.name = {"Qorvel", "Qorvel"};
  doc.publisher = "Qorvel Software Ltd.";
  // The widest span the two fields allow, so that the outcome rests on the products and not on
  // dates.
  doc.created = 0;
  doc.expires = INT64_MAX;
  doc.products = products;
  EXPECT_EQ(feed::validate_repository_document(doc, /*allow_unsigned=*/false, 1), feed::kCheckPassed);
  for (const auto& p : products) {
    EXPECT_EQ(p.repo_id, "qorvel") << p.id;
    EXPECT_FALSE(p.icon_file.has_value()) << p.id;
  }
}

TEST(BuiltinCatalogue, MatchesTheBuiltinProfileAndItsIcons) {
  const auto products = load_builtin_catalogue();
  const BrandProfile& profile = BUILTIN_BRAND_PROFILE;
  // The catalogue has one row more than profile.products, because the launcher is its row 0 and
  // the profile keeps it apart in launcher_product. Catalogue row i therefore goes with products[i
  // - 1], while app_ids and icons line up with the catalogue itself.
  ASSERT_EQ(products.size(), profile.products.size() + 1);
  // These sizes are asserted and not merely expected, since the loop uses the same index for all
  // the lists.
  ASSERT_EQ(profile.app_ids.size(), products.size());
  ASSERT_EQ(profile.icons.size(), products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const RepositoryProduct& p = products[i];
    const ProfileProduct& row = i == 0 ? *profile.launcher_product : profile.products[i - 1];
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.order, static_cast<std::int32_t>(i));
    EXPECT_EQ(p.display_name, row.name);
    EXPECT_EQ(p.category.en, row.category) << p.id;
    EXPECT_EQ(profile.app_ids[i].id, p.id);
    EXPECT_EQ(profile.app_ids[i].app_id, p.app_id);
    // Each compiled-in icon is the image its catalogue row announces.
    const ProfileIcon& icon = profile.icons[i];
    EXPECT_EQ(icon.id, p.id);
    EXPECT_EQ(icon.uri, fmt::format("bytes://qorvel/{}.svg", p.id));
    EXPECT_EQ(icon.bytes.size(), p.icon.size) << p.id;
    EXPECT_EQ(sha256_hex_of(icon.bytes), p.icon.sha256) << p.id;
    EXPECT_EQ(feed::verify_download_bytes(p.icon, icon.bytes), feed::kCheckPassed) << p.id;
    // Ties the address to the first eight digits of the digest, so an icon that is replaced
    // without a new address fails here.
    EXPECT_NE(p.icon.url.find(p.icon.sha256.substr(0, 8)), std::string::npos) << "the address names its content";
    // Slugs belong to the organisation that repository renames are checked against.
    if (!row.repo_slug.empty()) {
      EXPECT_TRUE(row.repo_slug.starts_with(std::string(CODE_HOST_ORGANISATION) + "/")) << p.id;
    }
  }
  // The launcher's icon is held in two places, and both must give the same image.
  EXPECT_EQ(profile.launcher_icon_svg, profile.icons[0].bytes);
  ASSERT_EQ(profile.notes.size(), profile.products.size());
  for (std::size_t i = 0; i < profile.notes.size(); ++i) {
    EXPECT_EQ(profile.notes[i].id, profile.products[i].id);
    EXPECT_EQ(profile.notes[i].category, profile.products[i].category);
  }
}

TEST(ReadCatalogueDocument, AnyReadingErrorGivesAnEmptyList) {
  const std::string product = repository_product_json(record("a"));
  EXPECT_EQ(read_catalogue_document("[" + product + "]").size(), 1u);
  EXPECT_EQ(read_catalogue_document("[" + product + "] \n").size(), 1u);
  // Cuts the record off before its app_id key and closes it with an unknown key. The text is still
  // well-formed JSON, but the fields from app_id onwards are missing.
  const std::string broken = product.substr(0, product.find(R"("app_id")")) + "\"x\":1}";
  // Together with the outer array, the 127 brackets make the document 128 levels deep.
  const std::string deep = "[" + product + "," + std::string(127, '[') + std::string(127, ']') + "]";
  for (const std::string& doc :
       {"[" + product + "] x", "[" + product + "," + broken + "]", deep, std::string("{}"), std::string("")}) {
    // Two of these documents begin with a record that reads well by itself; it must be dropped
    // along with the faulty rest, so a caller never gets part of a list.
    EXPECT_TRUE(read_catalogue_document(doc).empty()) << doc.substr(0, 60);
  }
}

// --- The base profile and publication ----------------------------------------

TEST(CatalogueState, InstallsTheBaseProfileOnce) {
  CatalogueState state;
  EXPECT_EQ(&state.base_profile(), &BUILTIN_BRAND_PROFILE);
  BrandProfile first = BUILTIN_BRAND_PROFILE;
  BrandProfile second = BUILTIN_BRAND_PROFILE;
  // The state keeps the address of the caller's profile and makes no copy, as the pointer
  // comparisons below show. An installed profile must therefore stay alive for as long as the
  // state is read.
  EXPECT_TRUE(state.install_brand_profile(first).has_value());
  const auto again = state.install_brand_profile(second);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), &second) << "the refused profile is handed back";
  EXPECT_EQ(&state.base_profile(), &first);
  EXPECT_EQ(&state.active_brand_profile(), &first);
}

TEST(CatalogueState, PublishedProfileReplacesOnlyAPublishableBase) {
  CatalogueState publishable;
  EXPECT_FALSE(publishable.publish_catalogue(records(2)).has_value());
  const BrandProfile& active = publishable.active_brand_profile();
  // A publication builds a new profile and leaves the built-in one untouched.
  EXPECT_NE(&active, &BUILTIN_BRAND_PROFILE);
  ASSERT_EQ(active.products.size(), 2u);
  EXPECT_EQ(active.products[0].id, "p0");

  // With a base that is not publishable, the list is still stored and counted, but the profile in
  // use remains the base.
  BrandProfile classic = BUILTIN_BRAND_PROFILE;
  classic.publishable = false;
  CatalogueState state;
  ASSERT_TRUE(state.install_brand_profile(classic).has_value());
  EXPECT_FALSE(state.publish_catalogue(records(2)).has_value());
  EXPECT_EQ(&state.active_brand_profile(), &classic);
  EXPECT_EQ(state.publications(), 1u);
  ASSERT_TRUE(state.find_catalogue_product("p1").has_value()) << "publication itself still works";
  // Lookups go by the published list even though the base profile is still active, so a built-in
  // product is no longer found.
  EXPECT_FALSE(state.find_catalogue_product("qostudio").has_value());
}

TEST(CatalogueState, PublishingWhatIsStoredChangesNothing) {
  CatalogueState state;
  EXPECT_FALSE(state.publish_catalogue({}).has_value());
  EXPECT_EQ(state.publications(), 0u) << "an empty list before any publication is a no-op";
  EXPECT_EQ(&state.active_brand_profile(), &BUILTIN_BRAND_PROFILE);

  auto list = records(3);
  EXPECT_FALSE(state.publish_catalogue(list).has_value());
  const BrandProfile* first = &state.active_brand_profile();
  const auto kept = state.bytes_kept();
  // Ties bytes_kept to measured_size. The test of the byte limit relies on this match to hit a
  // total exactly.
  EXPECT_EQ(kept, measured_size(list));
  EXPECT_FALSE(state.publish_catalogue(list).has_value());
  EXPECT_EQ(state.publications(), 1u);
  EXPECT_EQ(state.bytes_kept(), kept);
  // The same address shows that no second profile was built for the equal list.
  EXPECT_EQ(&state.active_brand_profile(), first);

  // Any field counts, the in-memory ones too.
  list[2].icon_file = "/nonexistent";
  // The list was changed in place, so this is seen as a change only because the state compares it
  // with a copy of its own.
  EXPECT_FALSE(state.publish_catalogue(list).has_value());
  EXPECT_EQ(state.publications(), 2u);
  list[1].no_longer_listed = true;
  EXPECT_FALSE(state.publish_catalogue(list).has_value());
  EXPECT_EQ(state.publications(), 3u);
  EXPECT_FALSE(state.publish_catalogue({}).has_value());
  EXPECT_EQ(state.publications(), 4u) << "an empty list after a publication is a change";
  EXPECT_TRUE(state.active_brand_profile().products.empty());
}

TEST(CatalogueState, AcceptsExactly512Products) {
  CatalogueState state;
  EXPECT_FALSE(state.publish_catalogue(records(MAX_PUBLISHED_PRODUCTS)).has_value());
  EXPECT_EQ(state.active_brand_profile().products.size(), MAX_PUBLISHED_PRODUCTS);
  // One record too many refuses the whole list; it is not cut to the limit, and the earlier
  // publication stays in use.
  const auto refused = state.publish_catalogue(records(MAX_PUBLISHED_PRODUCTS + 1));
  EXPECT_EQ(refused, std::string(CATALOGUE_LIMIT_TEXT));
  EXPECT_EQ(state.publications(), 1u);
  EXPECT_EQ(state.active_brand_profile().products.size(), MAX_PUBLISHED_PRODUCTS);
}

TEST(CatalogueState, AcceptsExactly128PublicationsInOneRun) {
  CatalogueState state;
  for (std::uint64_t i = 0; i < MAX_PUBLICATIONS; ++i) {
    // The prefix changes on each pass, because a list equal to the stored one would not count as a
    // publication.
    ASSERT_FALSE(state.publish_catalogue(records(1, fmt::format("r{}-", i))).has_value()) << i;
  }
  EXPECT_EQ(state.publish_catalogue(records(1, "last-")), std::string(CATALOGUE_LIMIT_TEXT));
  EXPECT_EQ(state.publications(), MAX_PUBLICATIONS);
  // The last accepted list is still the active one: with a limit of 128 its only record has the id
  // r127-0.
  EXPECT_EQ(state.active_brand_profile().products[0].id, fmt::format("r{}-0", MAX_PUBLICATIONS - 1));
  EXPECT_FALSE(state.find_catalogue_product("last-0").has_value());
}

TEST(CatalogueState, AcceptsExactly32MebibytesKept) {
  // The announced icon sizes count, so one record can fill the budget.
  auto sized = [](std::string id, std::uint64_t total) {
    auto list = records(1, id);
    // The icon size is also written into the JSON text, so its number of digits changes the
    // measured size. An eight-digit placeholder fixes the length of the text first.
    list[0].icon.size = 10000000;  // same digit count as the final size
    // Takes everything except the icon away from the wanted total; what is left is the icon size.
    // Near 32 MiB that is again a number of eight digits, so the text keeps its length, which the
    // next check confirms.
    list[0].icon.size = total - (measured_size(list) - list[0].icon.size);
    EXPECT_EQ(measured_size(list), total);
    return list;
  };
  CatalogueState exact;
  EXPECT_FALSE(exact.publish_catalogue(records(1, "small")).has_value());
  const auto used = exact.bytes_kept();
  // Spends the rest of the budget to the last byte, so reaching the limit exactly must still be
  // accepted.
  EXPECT_FALSE(exact.publish_catalogue(sized("a", MAX_PUBLISHED_BYTES - used)).has_value());
  EXPECT_EQ(exact.bytes_kept(), MAX_PUBLISHED_BYTES);

  CatalogueState over;
  EXPECT_FALSE(over.publish_catalogue(records(1, "small")).has_value());
  // One byte more than in the accepted case. The refusal must leave the byte count, the
  // publication count and the active profile as the first list set them.
  EXPECT_EQ(over.publish_catalogue(sized("a", MAX_PUBLISHED_BYTES - used + 1)), std::string(CATALOGUE_LIMIT_TEXT));
  EXPECT_EQ(over.bytes_kept(), used);
  EXPECT_EQ(over.publications(), 1u);
  EXPECT_EQ(over.active_brand_profile().products[0].id, "small0");

  // A size near the top of the range saturates instead of wrapping round.
  CatalogueState huge;
  auto list = records(2);
  // Added in plain 64-bit arithmetic, two sizes of UINT64_MAX come to minus 2. The total would
  // then be two below the cost of the texts and would pass as a small list.
  list[0].icon.size = UINT64_MAX;
  list[1].icon.size = UINT64_MAX;
  EXPECT_EQ(huge.publish_catalogue(list), std::string(CATALOGUE_LIMIT_TEXT));
}

TEST(CatalogueState, WhatPublicationsKeepStaysWithinTheByteLimit) {
  // Records with short texts (the most records a byte) and with long ones
  // (the most text): publications kept until the limit refuses one hold no
  // more of the heap than the limit says.
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t text_bytes;
  };
  // The two cases pull in opposite directions: many records make the fixed cost of a record count,
  // while long texts make the cost of a byte of text count.
  for (const Case& c : {Case{"ids only", MAX_PUBLISHED_PRODUCTS, 0}, Case{"long texts", 8, 30000}}) {
    SCOPED_TRACE(c.name);
    // Taken before the state exists, so the later difference includes what the state itself
    // allocates.
    const std::size_t heap_before = qo::testing::heap_in_use();
    {
      CatalogueState state;
      std::uint64_t accepted = 0;
      for (std::uint64_t i = 0; i < MAX_PUBLICATIONS; ++i) {
        auto list = records(c.records, fmt::format("r{}-", i));
        for (auto& p : list) {
          // With text_bytes at 0 these two calls empty the fields, which makes the records as
          // short as this test needs them.
          p.app_id.assign(c.text_bytes, 'a');
          p.tagline.en.assign(c.text_bytes, 't');
        }
        // The first refusal ends the filling. If none comes, the loop ends at the limit on the
        // number of publications.
        if (state.publish_catalogue(list).has_value()) break;
        ++accepted;
      }
      // Shows that several publications were really kept; a state that held next to nothing would
      // meet the heap check without proving it.
      EXPECT_GT(accepted, 1u);
      EXPECT_LE(state.bytes_kept(), MAX_PUBLISHED_BYTES);
      // Each list was destroyed at the end of its pass, so the difference measures what the state
      // holds and not the test's input.
      const std::size_t held = qo::testing::heap_in_use() - heap_before;
      // Measures the real heap and not the state's own count, so a record cost set too low shows
      // here even when bytes_kept is within the limit.
      EXPECT_LE(held, MAX_PUBLISHED_BYTES) << accepted << " publications, " << state.bytes_kept() << " counted";
    }
  }
}

TEST(CatalogueState, BuildsRowsNotesAndApplicationIds) {
  CatalogueState state;
  // The four records stand for four kinds of row: an id the built-in profile knows, a display name
  // with spaces round it, a display name of white space only, and a record without an application
  // id.
  auto known = record("qostudio", "Another Name");
  auto fresh = record("qotool", "  qotool  ");
  // The middle character is a no-break space, so a test for ASCII blanks alone would take this
  // display name for a real one.
  auto blank = record("widget", " \u00a0 ");
  blank.name = "qowidget";
  auto no_app_id = record("bare");
  no_app_id.app_id = "";
  ASSERT_FALSE(state.publish_catalogue(std::vector{known, fresh, blank, no_app_id}).has_value());
  const BrandProfile& p = state.active_brand_profile();
  ASSERT_EQ(p.products.size(), 4u);

  const ProfileProduct& builtin = BUILTIN_BRAND_PROFILE.products[0];
  ASSERT_EQ(builtin.id, "qostudio");
  const ProfileProduct& studio = p.products[0];
  EXPECT_EQ(studio.name, builtin.name) << "a built-in id keeps its name";
  EXPECT_EQ(studio.category, "Tagline of qostudio");
  EXPECT_EQ(studio.repo_slug, "");
  // Compares addresses and not contents: the row shares the built-in lists and does not hold equal
  // copies of them.
  EXPECT_EQ(studio.program_names.data(), builtin.program_names.data());
  EXPECT_EQ(studio.package_names.data(), builtin.package_names.data());
  EXPECT_EQ(studio.is_new, builtin.is_new);

  EXPECT_EQ(p.products[1].name, feed::product_display_name("  qotool  "));
  EXPECT_EQ(p.products[2].name, feed::product_display_name("qowidget")) << "a blank display name gives way";
  // Rows without a built-in counterpart get the default colours and no program names, and are
  // marked as new.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(p.products[i].program_names.empty());
    EXPECT_TRUE(p.products[i].is_new);
    EXPECT_EQ(p.products[i].accent_color, DEFAULT_ACCENT_COLOR);
    EXPECT_EQ(p.products[i].dark_color, DEFAULT_DARK_COLOR);
    EXPECT_EQ(p.products[i].light_color, DEFAULT_LIGHT_COLOR);
  }
  ASSERT_EQ(p.notes.size(), 4u);
  EXPECT_EQ(p.notes[1].id, "qotool");
  EXPECT_EQ(p.notes[1].category, "Tagline of qotool");
  EXPECT_EQ(p.notes[1].description, "Tagline of qotool");
  EXPECT_EQ(p.notes[1].availability, "Published builds only");
  ASSERT_EQ(p.app_ids.size(), 4u);
  EXPECT_EQ(p.app_ids[0].app_id, "org.example.qostudio");
  EXPECT_EQ(p.app_ids[3].app_id, "") << "an empty application id is still listed";
  // The list has no record for the launcher, so the new profile points at the same launcher entry
  // as the built-in one.
  EXPECT_EQ(p.launcher_product, BUILTIN_BRAND_PROFILE.launcher_product);
  EXPECT_EQ(p.site_url, BUILTIN_BRAND_PROFILE.site_url);
  EXPECT_TRUE(p.publishable);

  // The launcher's record replaces its entry and adds no row.
  CatalogueState with_launcher;
  ASSERT_FALSE(with_launcher.publish_catalogue(std::vector{record("qolauncher", "Other"), fresh}).has_value());
  const BrandProfile& q = with_launcher.active_brand_profile();
  // Two records give one row and one note, because the launcher is kept apart, while app_ids lists
  // both of them.
  ASSERT_EQ(q.products.size(), 1u);
  EXPECT_EQ(q.products[0].id, "qotool");
  EXPECT_EQ(q.notes.size(), 1u);
  EXPECT_EQ(q.app_ids.size(), 2u);
  EXPECT_NE(q.launcher_product, BUILTIN_BRAND_PROFILE.launcher_product);
  // The display name "Other" has no effect: qolauncher is a built-in id and keeps its built-in
  // name, while the category comes from the record's tagline.
  EXPECT_EQ(q.launcher_product->name, "Qorvel Launcher");
  EXPECT_EQ(q.launcher_product->category, "Tagline of qolauncher");
  EXPECT_EQ(q.launcher_product->repo_slug, "");
}

TEST(CatalogueState, TakesCachedIconsThatMatchTheirRecord) {
  testing::TempDir dir;
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // The eight-byte signature that begins a PNG file, followed by filler; no real image data is
  // needed for this test.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // Announces the digest and size of bytes, whatever the file holds, so a record can be made to
  // disagree with its file on purpose.
  auto with_icon = [&](std::string id, std::string_view bytes, std::string url, std::optional<std::string> file) {
    auto r = record(std::move(id));
    r.icon = {std::move(url), sha256_hex_of(bytes), bytes.size()};
    r.icon_file = std::move(file);
    return r;
  };
  const std::string svg_file = write_file(dir.path() / "a.svg", svg);
  const std::string png_file = write_file(dir.path() / "b.png", png);
  // The link leads to an image that matches its record, so only the link itself can be the reason
  // why it is not taken.
  fs::create_symlink(svg_file, dir.path() / "link.svg");
  // Opening a FIFO for reading blocks until a writer comes. No writer ever comes here, so a plain
  // blocking open of this path would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // One byte over the limit, and announced with its true digest, so that the size alone decides.
  const std::string big(MAX_PUBLISHED_ICON_BYTES + 1, 'x');
  const std::string big_file = write_file(dir.path() / "big.svg", big);
  // Exactly at the limit, which must still be accepted.
  const std::string at_limit(MAX_PUBLISHED_ICON_BYTES, 'y');
  const std::string limit_file = write_file(dir.path() / "limit.svg", at_limit);

  std::vector<RepositoryProduct> list = {
      with_icon("svg", svg, "https://h/a.svg", svg_file),
      with_icon("png", png, "https://h/B.PNG", png_file),
      with_icon("limit", at_limit, "https://h/l.svg", limit_file),
      with_icon("qonotes", big, "https://h/n.svg", big_file),  // too large: the built-in icon stands in
      with_icon("link", svg, "https://h/a.svg", (dir.path() / "link.svg").string()),
      with_icon("fifo", svg, "https://h/a.svg", (dir.path() / "fifo").string()),
      with_icon("missing", svg, "https://h/a.svg", (dir.path() / "none.svg").string()),
      with_icon("digest", "other bytes", "https://h/a.svg", svg_file),
      with_icon("nofile", svg, "https://h/a.svg", std::nullopt),
      with_icon("qomail", svg, "https://h/a.svg", std::nullopt),
  };
  CatalogueState state;
  ASSERT_FALSE(state.publish_catalogue(list).has_value());
  const BrandProfile& p = state.active_brand_profile();
  std::vector<std::string> ids;
  for (const auto& icon : p.icons) ids.emplace_back(icon.id);
  // The icons keep the order of the list. The records link, fifo, missing, digest and nofile get
  // none, while qonotes and qomail are present because the built-in profile has an icon for their
  // ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"svg", "png", "limit", "qonotes", "qomail"}));

  const auto svg_icon = product_icon(p, "svg");
  // A cached icon's uri names the repository and the digest and not the product, unlike the
  // built-in uri checked further down.
  EXPECT_EQ(svg_icon->uri, fmt::format("bytes://repo/extra/{}.svg", sha256_hex_of(svg)));
  EXPECT_EQ(svg_icon->bytes, svg);
  // The uri ends in a lower-case .png although the record's address ends in B.PNG.
  EXPECT_EQ(product_icon(p, "png")->uri, fmt::format("bytes://repo/extra/{}.png", sha256_hex_of(png)));
  EXPECT_EQ(product_icon(p, "png")->bytes, png);
  EXPECT_EQ(product_icon(p, "limit")->bytes.size(), MAX_PUBLISHED_ICON_BYTES);
  EXPECT_EQ(product_icon(p, "qonotes")->uri, "bytes://qorvel/qonotes.svg");
  EXPECT_EQ(product_icon(p, "qonotes")->bytes, product_icon(BUILTIN_BRAND_PROFILE, "qonotes")->bytes);
}

TEST(CatalogueState, PublishedProfilesOutliveLaterPublications) {
  CatalogueState state;
  ASSERT_FALSE(state.publish_catalogue(records(3, "first")).has_value());
  const BrandProfile& old_profile = state.active_brand_profile();
  // Kept as a view and not as a copy, so the later check reads the memory of the first publication
  // itself.
  const std::string_view old_name = old_profile.products[2].name;
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(state.publish_catalogue(records(3, fmt::format("next{}-", i))).has_value());
  // Read through the references of the first publication (the sanitizer would
  // report freed memory here).
  EXPECT_EQ(old_profile.products[2].id, "first2");
  EXPECT_EQ(std::string(old_name), feed::product_display_name("name-first2"));
  EXPECT_EQ(state.active_brand_profile().products[0].id, "next4-0");
}

TEST(CatalogueState, ReadersNeverSeeAFreedOrHalfBuiltProfile) {
  constexpr int kReaders = 3;
  constexpr int kPublications = 60;
  CatalogueState state;
  ASSERT_FALSE(state.publish_catalogue(records(4, "w-")).has_value());
  std::atomic<bool> done{false};
  // The profiles each reader saw, and the one it saw last.
  std::vector<std::set<const BrandProfile*>> seen(kReaders);
  // The pointers start as null, so the first wait below lasts until each reader has finished a
  // pass.
  std::vector<std::atomic<const BrandProfile*>> last(kReaders);
  std::vector<std::jthread> readers;
  for (int t = 0; t < kReaders; ++t) {
    // t is captured by value, since the loop variable changes, and ends its life, while the thread
    // still runs.
    readers.emplace_back([&, t] {
      do {
        const BrandProfile& p = state.active_brand_profile();
        // A failed ASSERT leaves only this lambda. The reader then stops, and the publishing side
        // carries on once its deadline has passed.
        ASSERT_EQ(p.products.size(), 4u);
        for (const auto& row : p.products) {
          ASSERT_EQ(row.name, feed::product_display_name(fmt::format("name-{}", row.id)));
        }
        // The reader cannot know which list is current, so finding nothing is fine; only a record
        // that is found must have the right id.
        if (auto found = state.find_catalogue_product("w1-0")) {
          ASSERT_EQ(found->id, "w1-0");
        }
        if (const RepositoryProduct* lent = state.borrow_catalogue_product("w2-1")) {
          ASSERT_EQ(lent->id, "w2-1");
        }
        // Entered before last is stored. The publisher moves on only once last shows the current
        // profile, so that profile is in the set by then.
        seen[t].insert(&p);
        last[t] = &p;
      } while (!done.load());
    });
  }
  // Declared after the readers, so an early return stops them before they are joined.
  struct Stop {
    std::atomic<bool>& done;
    ~Stop() { done = true; }
  } stop{done};
  // Each publication waits until every reader has read the one before, so
  // the readers are reading all the while the profiles change.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the readers one after another until each has read the current profile. After the
  // deadline the waits end at once, so a stalled reader leads to a wrong count below and not to a
  // hang.
  const auto all_read_current = [&] {
    const BrandProfile* now = &state.active_brand_profile();
    for (int t = 0; t < kReaders; ++t) {
      while (last[t].load() != now && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
  };
  for (int i = 0; i < kPublications; ++i) {
    all_read_current();
    ASSERT_FALSE(state.publish_catalogue(records(4, fmt::format("w{}-", i))).has_value());
  }
  all_read_current();
  done = true;
  // Destroying a jthread joins it, so after this line the sets can be read without a lock.
  readers.clear();
  for (int t = 0; t < kReaders; ++t) {
    // The first publication and the 60 of the loop make 61 profiles. Earlier profiles are kept, so
    // no address is used twice and the pointers in the set stay distinct.
    EXPECT_EQ(seen[t].size(), kPublications + 1u) << "reader " << t << " missed profiles";
  }
  EXPECT_EQ(state.publications(), kPublications + 1u);
}

// The profile a publication made from records(n, prefix) holds, whole: n rows
// of that prefix with their notes and application ids.
::testing::AssertionResult is_whole_publication(const BrandProfile& p) {
  if (p.products.empty()) return ::testing::AssertionFailure() << "no rows";
  const std::string_view first = p.products[0].id;
  // The prefix runs up to and including the last dash: "w1i5n7-0" gives "w1i5n7-".
  const std::string prefix(first.substr(0, first.rfind('-') + 1));
  // The record count is written after the first n of the prefix. In "w1i5n7-" stoul reads 7 and
  // stops at the dash, so no text before the count may contain an n.
  const std::size_t n = std::stoul(prefix.substr(prefix.find('n') + 1));
  // A profile put together from two publications of different length fails here, before the lists
  // are indexed by row.
  if (p.products.size() != n || p.notes.size() != n || p.app_ids.size() != n) {
    return ::testing::AssertionFailure() << prefix << " has " << p.products.size() << " rows";
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = fmt::format("{}{}", prefix, i);
    // Every row must carry the prefix of row 0, which also catches a mix of two publications that
    // happen to have the same length.
    if (p.products[i].id != id || p.notes[i].id != id || p.app_ids[i].app_id != "org.example." + id ||
        p.products[i].name != feed::product_display_name("name-" + id)) {
      return ::testing::AssertionFailure() << "row " << i << " of " << prefix << " is not its own";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(CatalogueState, TwoPublishersAndTwoReadersSeeOnlyWholeCatalogues) {
  constexpr int kPerPublisher = 60;  // with the first one, within the 128 publications
  CatalogueState state;
  ASSERT_FALSE(state.publish_catalogue(records(3, "start-n3-")).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::jthread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        ASSERT_TRUE(is_whole_publication(state.active_brand_profile()));
        // A failed check leaves the lambda before this line, so the counter stands for profiles
        // that were found whole.
        reads.fetch_add(1);
      }
    });
  }
  struct Stop {
    std::atomic<bool>& done;
    ~Stop() { done = true; }
  } stop{done};
  {
    // The inner scope joins both publishers at its end, so the last publication is over before the
    // readers' count is taken.
    std::vector<std::jthread> publishers;
    for (int w = 0; w < 2; ++w) {
      publishers.emplace_back([&, w] {
        for (int i = 0; i < kPerPublisher; ++i) {
          // Lists of 1 to 7 records, so a mix of two publications shows in the count.
          const std::size_t n = 1 + static_cast<std::size_t>(i + w) % 7;
          // Publisher, pass and count all go into the prefix. No two lists are equal, so each call
          // counts as a publication.
          ASSERT_FALSE(state.publish_catalogue(records(n, fmt::format("w{}i{}n{}-", w, i, n))).has_value());
        }
      });
    }
  }
  // The readers go on until they have read the last catalogue as well.
  const int after = reads.load();
  // The deadline turns readers that have stopped into the failed expectation below and not into an
  // endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reads.load() < after + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done = true;
  // Joins the readers, after which the counter no longer moves.
  readers.clear();
  EXPECT_GE(reads.load(), after + 2) << "the readers stopped reading";
  // The first publication and 60 from each of two publishers make 121.
  EXPECT_EQ(state.publications(), 1u + 2 * kPerPublisher);
  EXPECT_TRUE(is_whole_publication(state.active_brand_profile()));
}

TEST(CatalogueState, ARefusedAllocationLeavesThePublishedStateAsItWas) {
  CatalogueState state;
  ASSERT_FALSE(state.publish_catalogue(records(2, "old-")).has_value());
  const BrandProfile* before = &state.active_brand_profile();
  // Built before the loop, so its own allocations are not among those refused.
  const auto next = records(2, "new-");
  // Refuse each allocation of the publication in turn, until none is left to refuse.
  bool published = false;
  long refusals = 0;
  // Each pass lets one allocation more through than the pass before. The upper bound only ends the
  // loop should the publication never succeed.
  for (long n = 0; n < 1'000'000 && !published; ++n) {
    try {
      // Lives inside the try block, so it is gone before the handler runs, and the lookups there
      // can allocate as usual.
      RefuseAllocation refuse(n);
      published = !state.publish_catalogue(next).has_value();
    } catch (const std::bad_alloc&) {
      ++refusals;
      // Readers follow the stored pointer, so it must still be the kept profile
      // (the sanitizer reports freed memory here otherwise).
      ASSERT_EQ(&state.active_brand_profile(), before) << "allocation " << n;
      ASSERT_EQ(state.active_brand_profile().products[1].id, "old-1") << "allocation " << n;
      // A failed attempt must not use up one of the limited number of publications.
      ASSERT_EQ(state.publications(), 1u) << "allocation " << n;
      ASSERT_TRUE(state.find_catalogue_product("old-0").has_value()) << "allocation " << n;
      ASSERT_FALSE(state.find_catalogue_product("new-0").has_value()) << "allocation " << n;
    }
  }
  ASSERT_TRUE(published);
  EXPECT_GT(refusals, 10) << "the publication allocates; every one of those was refused once";
  EXPECT_EQ(state.publications(), 2u);
  EXPECT_EQ(state.active_brand_profile().products[0].id, "new-0");
  EXPECT_EQ(before->products[0].id, "old-0") << "the earlier profile is still kept";
}

TEST(CatalogueState, FindsProductsInThePublishedListElseTheBuiltinOne) {
  CatalogueState state;
  const auto builtin = state.find_catalogue_product("qovault");
  ASSERT_TRUE(builtin.has_value());
  EXPECT_EQ(builtin->repo_id, "qorvel");
  EXPECT_TRUE(std::holds_alternative<DoruzozCatalog>(builtin->source));
  // Ids are compared by their exact letters, so capitals find nothing.
  EXPECT_FALSE(state.find_catalogue_product("QOVAULT").has_value());

  auto list = records(2);
  // The standard allows push_back of an element of the same vector, even when the vector has to
  // grow.
  list.push_back(list[0]);
  // Only the name tells the two records with the id p0 apart, so the lookup shows which of them it
  // took.
  list[2].name = "duplicate";
  ASSERT_FALSE(state.publish_catalogue(list).has_value());
  EXPECT_EQ(state.find_catalogue_product("p0")->name, "name-p0") << "the first record with the id";
  // Once a list is published there is no falling back to the built-in one, even for an id that the
  // published list lacks.
  EXPECT_FALSE(state.find_catalogue_product("qovault").has_value());
}

// The borrowed lookup answers as the copying one, and what it lends outlives
// every later publication (the sanitizer would report freed memory).
TEST(CatalogueState, BorrowedRecordsAnswerAsCopiesAndOutliveLaterPublications) {
  CatalogueState state;
  const RepositoryProduct* builtin = state.borrow_catalogue_product("qovault");
  ASSERT_NE(builtin, nullptr);
  // Compares the records and not their addresses, since the other lookup returns a copy.
  EXPECT_EQ(*builtin, *state.find_catalogue_product("qovault"));
  EXPECT_EQ(state.borrow_catalogue_product("QOVAULT"), nullptr);

  auto list = records(2);
  list.push_back(list[0]);
  list[2].name = "duplicate";
  ASSERT_FALSE(state.publish_catalogue(list).has_value());
  const RepositoryProduct* first = state.borrow_catalogue_product("p0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "name-p0") << "the first record with the id";
  EXPECT_EQ(*first, *state.find_catalogue_product("p0"));
  EXPECT_EQ(state.borrow_catalogue_product("qovault"), nullptr);

  for (int i = 0; i < 5; ++i) ASSERT_FALSE(state.publish_catalogue(records(2, fmt::format("next{}-", i))).has_value());
  // The id is gone from the current list, so a new lookup finds nothing, while the record lent
  // earlier can still be read below.
  EXPECT_EQ(state.borrow_catalogue_product("p0"), nullptr);
  EXPECT_EQ(state.borrow_catalogue_product("next4-1")->name, "name-next4-1");
  EXPECT_EQ(first->name, "name-p0") << "lent by an earlier publication";
  EXPECT_EQ(builtin->repo_id, "qorvel");
}

TEST(CatalogueState, AccessorsFollowTheActiveProfile) {
  CatalogueState state;
  const ProfileProduct& studio = BUILTIN_BRAND_PROFILE.products[0];
  EXPECT_EQ(state.find_profile_product("qostudio"), &studio);
  EXPECT_EQ(state.find_profile_product("nothing"), nullptr);
  EXPECT_EQ(state.planned_product_note("qostudio"), &BUILTIN_BRAND_PROFILE.notes[0]);
  EXPECT_EQ(state.product_app_id(studio), "com.qorvel.qostudio");
  // Stands for a product that is in neither the profile nor the catalogue, so the accessors have
  // to make their answers from its own fields.
  ProfileProduct stranger{};
  stranger.id = "stranger";
  stranger.repo_slug = "qorvel/stranger";
  EXPECT_EQ(state.product_app_id(stranger), "ai.vendrel.stranger");
  const auto catalogue_page = state.find_catalogue_product("qostudio")->page.en;
  // For a product of the catalogue, the page, releases and source accessors all give the page
  // address of its record.
  EXPECT_EQ(state.product_page_url(studio), catalogue_page);
  EXPECT_EQ(state.product_releases_url(studio), catalogue_page);
  EXPECT_EQ(state.product_source_url(studio), catalogue_page);
  EXPECT_EQ(state.product_page_url(stranger), "https://qorvel.com/products/stranger/");

  // After a publication the accessors read the published profile and list.
  auto list = std::vector{record("stranger")};
  ASSERT_FALSE(state.publish_catalogue(list).has_value());
  EXPECT_EQ(state.find_profile_product("qostudio"), nullptr);
  // The object passed in is unchanged. The new answer comes from the published record with the
  // same id.
  EXPECT_EQ(state.product_app_id(stranger), "org.example.stranger");
  EXPECT_EQ(state.product_page_url(stranger), "https://example.org/stranger/");
  // The roles are now reversed: qostudio is missing from the published list, so its address is
  // made from its id.
  EXPECT_EQ(state.product_page_url(studio), "https://qorvel.com/products/qostudio/");

  BrandProfile classic = BUILTIN_BRAND_PROFILE;
  classic.publishable = false;
  CatalogueState plain;
  ASSERT_TRUE(plain.install_brand_profile(classic).has_value());
  // Under a base that is not publishable the page address takes another form, and the releases and
  // source addresses are made from repo_slug on the code host.
  EXPECT_EQ(plain.product_page_url(stranger), "https://qorvel.com/apps/stranger");
  const std::string host(kCodeHostBase);
  EXPECT_EQ(plain.product_releases_url(stranger), host + "qorvel/stranger/releases");
  EXPECT_EQ(plain.product_source_url(stranger), host + "qorvel/stranger");
}

TEST(CatalogueState, ScreenshotAddressesOnlyForListedScreenshots) {
  static constexpr NoteScreenshot kShots[] = {{"main", "k", "The main window"}};
  BrandProfile profile = BUILTIN_BRAND_PROFILE;
  profile.screenshot_base_url = "https://shots.example";
  profile.screenshot_folder = "v1";
  CatalogueState state;
  ASSERT_TRUE(state.install_brand_profile(profile).has_value());
  ProductNote note = BUILTIN_BRAND_PROFILE.notes[0];
  note.screenshot_list = kShots;
  // The address is joined from the base, the folder, the note's id and the screenshot's name, with
  // .jpg at the end.
  EXPECT_EQ(state.screenshot_url(note, "main"), "https://shots.example/v1/qostudio/main.jpg");
  EXPECT_EQ(state.screenshot_url(note, "other"), std::nullopt);
  // The same product's note without the added list gives no address, even for a name that worked
  // above.
  EXPECT_EQ(state.screenshot_url(BUILTIN_BRAND_PROFILE.notes[0], "main"), std::nullopt);
}

// The only test that touches the process-wide state.
TEST(ProcessCatalogueState, InstallsOnceAndReadsTheInstalledProfile) {
  EXPECT_EQ(&active_brand_profile(), &BUILTIN_BRAND_PROFILE);
  // The installation is a one-time step for the whole process, so the check of the untouched state
  // has to come first. The second call is refused even though it passes the same profile.
  EXPECT_TRUE(install_brand_profile(BUILTIN_BRAND_PROFILE).has_value());
  EXPECT_FALSE(install_brand_profile(BUILTIN_BRAND_PROFILE).has_value());
  EXPECT_EQ(find_catalogue_product("qolauncher")->repo_id, "qorvel");
  EXPECT_EQ(find_profile_product("qovault")->name, "Qorvel Vault");
}

}  // namespace
}  // namespace qo::core

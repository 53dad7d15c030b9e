/*
 * Pins the texts and tones shown for a product row, along with sort key names, dates and cache
 * sizes, in English and in translation. The row tests describe a case as plain data, a builder
 * turns it into a ProductRow, and the function under test gets that row with a status the case
 * supplies, so how a status is derived plays no part. The design is no argument: it follows from
 * the profile of the StateRig alive during the call. A scoped InterfaceLanguage sets the language
 * likewise, except for cache sizes, which take a flag; with none alive, English is expected.
 */
#include "ui/i18n/status_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {

// gtest finds this printer by argument-dependent lookup, so it has to sit in the label's own
// namespace and not in the unnamed one below. The tone is cast because a scoped enum has no stream
// output of its own.
void PrintTo(const StatusLabel& label, std::ostream* out) {
  *out << "{\"" << label.text << "\", tone " << static_cast<int>(label.tone) << "}";
}

namespace {

using core::ProductStatus;
using test::asset;
using test::InterfaceLanguage;
using test::small_profile;
using test::StateRig;

// The ends of the 64-bit range, for moments whose difference does not fit in 64 bits and for dates
// whose year needs twelve digits.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// 951'782'400 / 86'400 is exactly 11'016 days: 10'957 up to 1 January 2000, then 31 for January
// and 28 more to reach 29 February.
constexpr std::int64_t kLeapDay2000 = 951'782'400;  // 2000-02-29 00:00 UTC

// The asset of every release built here, those of "bar" included; no expected text contains its
// name.
const std::string kFooAppImage = "foo-2.1.0-linux-x86_64.AppImage";

TEST(StatusLabel, NamesEachStatusWithItsTone) {
  const struct {
    ProductStatus status;
    // Passed as the second argument of status_label. The table shows its effect on Available
    // alone: true gives "Available to install", false gives "Available".
    bool flag;
    const char* en;
    // nullptr skips the Arabic check for the row.
    const char* ar;
    StatusTone tone;
  } cases[] = {
      {ProductStatus::Checking, true, "Checking…", "جارٍ البحث…", StatusTone::Neutral},
      {ProductStatus::Available, true, "Available to install", "متاح للتثبيت", StatusTone::Available},
      {ProductStatus::Available, false, "Available", "متاح", StatusTone::Available},
      {ProductStatus::UpToDate, true, "Installed · up to date", nullptr, StatusTone::UpToDate},
      {ProductStatus::UpdateAvailable, true, "Update available", nullptr, StatusTone::NeedsAttention},
      {ProductStatus::Installed, true, "Installed", nullptr, StatusTone::Installed},
      {ProductStatus::NotAvailableHere, false, "Not available here", nullptr, StatusTone::Neutral},
      {ProductStatus::ComingSoon, true, "Coming soon", nullptr, StatusTone::Neutral},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    // The English check relies on the previous round's Arabic object being gone, which the end of
    // the if block below ensures.
    EXPECT_EQ(status_label(c.status, c.flag), (StatusLabel{c.en, c.tone}));
    if (c.ar != nullptr) {
      InterfaceLanguage arabic("ar");
      EXPECT_EQ(status_label(c.status, c.flag), (StatusLabel{c.ar, c.tone}));
    }
  }
  // The tone is the byte the drawing code picks colours by.
  EXPECT_EQ((std::vector<int>{static_cast<int>(StatusTone::UpToDate), static_cast<int>(StatusTone::NeedsAttention),
                              static_cast<int>(StatusTone::Available), static_cast<int>(StatusTone::Installed),
                              static_cast<int>(StatusTone::Neutral)}),
            (std::vector<int>{0, 1, 2, 3, 4}));
}

// Which state a case puts the row in.
enum class Latest { None, WithAsset, Failed, NoRelease };
// A paused download is not a job: RowCase::paused covers it, because a row can hold a kept
// download while a job runs, as in the case that verifies with one kept.
enum class Job { None, Downloading, Reconnecting, Verifying, Installing };

// The tables fill this struct by position, so a new or moved field shifts the meaning of every row
// in both of them.
struct RowCase {
  const char* name;
  const char* id;  // "foo" comes from a download catalogue, "bar" from a signed channel
  Latest latest;
  // Unset means no installed copy. An empty string still means a copy is there; make_row hands it
  // to installed_copy unchanged.
  std::optional<std::string_view> installed;
  // Three states: unset is no answer yet, false is an answer that lets the build through, true
  // blocks it.
  std::optional<bool> blocked;  // the channel's answer
  Job job;
  bool paused;
  // Chosen by hand and handed to product_status_label beside the row. It must fit the other
  // fields, since nothing here derives it from them.
  ProductStatus status;
  StatusLabel expected;
};

// Builds the row for a case from the product of that id in the rig's state, so publish_foo_and_bar
// must have run on the same rig. Fields the case leaves out stay unset in the row, and that
// absence is itself a state the label rules look at.
ProductRow make_row(StateRig& rig, const RowCase& c) {
  ProductRow row{rig.catalogue.state().find_profile_product(c.id)};
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so do not
  // compile in a function that returns one.
  EXPECT_NE(row.product, nullptr) << c.id;
  switch (c.latest) {
    // With latest left unset the release is not known yet, which differs from a failed check and
    // from a product without a release.
    case Latest::None:
      break;
    case Latest::WithAsset:
      row.latest = LatestRelease{test::release(row.product->name, "2.1.0", {asset(kFooAppImage)})};
      break;
    case Latest::Failed:
      // The reason is there to fill the field; the expected labels say "Couldn't verify" or the
      // status text and never quote it.
      row.latest = LatestRelease{LatestRelease::Failed{"refused"}};
      break;
    case Latest::NoRelease:
      row.latest = LatestRelease{LatestRelease::NoRelease{}};
      break;
  }
  if (c.installed) row.installed = test::installed_copy(*c.installed);
  // An answer of false still sets channel_answer, so the table can tell "answered and not blocked"
  // from "no answer". The reason is given in English and Arabic, yet the label for a blocked row
  // is the fixed text "Build blocked".
  if (c.blocked) row.channel_answer = ChannelAnswer{{{"Needs a newer system", "يحتاج نظامًا أحدث"}}, *c.blocked};
  switch (c.job) {
    case Job::None:
      break;
    case Job::Downloading:
      // 10 of 100 bytes. The amounts do not show in the label, which names the activity and no
      // percentage.
      row.progress = native::Downloading{10, 100};
      break;
    case Job::Reconnecting:
      row.progress = native::Reconnecting{10, 100};
      break;
    case Job::Verifying:
      row.progress = native::Verifying{};
      break;
    case Job::Installing:
      row.progress = native::Installing{};
      break;
  }
  // Set independently of progress, so a case can have both. The label then has to prefer the job
  // over the kept bytes.
  if (c.paused) row.kept_download = native::backend::event::PartialBytes{10, 100};
  return row;
}

// Puts the two products that make_row looks up into the rig's state. Call it once the rig exists
// and before the first make_row; a false result is the expected success.
void publish_foo_and_bar(StateRig& rig) {
  EXPECT_FALSE(rig.catalogue.state().publish_catalogue(
      std::vector{test::repository_product("foo", "Foo", true), test::repository_product("bar", "Bar")}));
}

// Short names that keep the tables readable. Failures, pauses, blocks and updates waiting for the
// user share this tone.
constexpr StatusTone kAttention = StatusTone::NeedsAttention;
// A running download has the same tone as a product that can be installed, so this name also
// appears in rows with nothing running.
constexpr StatusTone kBusy = StatusTone::Available;

// The order the cases establish in the page design: a blocked build comes first, even over a
// running download; the vault's own update also beats a download; then come a running or paused
// download, then a failed check, and last the plain status text. Moving a rule changes the label
// of any row where two apply, which is why most cases here combine two conditions.
TEST(ProductStatusLabel, TheFirstRuleThatAppliesNamesTheRowInThePageDesign) {
  StateRig rig(small_profile(true));
  publish_foo_and_bar(rig);
  using enum ProductStatus;
  // "Updating…" depends on an installed copy, not on the status: the copy with an empty version
  // has status Installed and still gets it. "Download paused" needs both kept bytes and no job, so
  // the verifying row falls through to "Available to install". Verifying and installing have no
  // text of their own and show the status. A failed check leaves an installed copy at "Installed"
  // and becomes "Couldn't verify" for one that is not installed.
  const RowCase cases[] = {
      {"a blocked build before a running download",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       true,
       Job::Downloading,
       false,
       Available,
       {"Build blocked", kAttention}},
      {"a blocked build after a failed check",
       "bar",
       Latest::Failed,
       std::nullopt,
       true,
       Job::None,
       false,
       NotAvailableHere,
       {"Build blocked", kAttention}},
      {"the vault's own update before a running download",
       "foo",
       Latest::WithAsset,
       "2.0.0",
       std::nullopt,
       Job::Downloading,
       false,
       UpdateAvailable,
       {"Update available — open Qorvel Vault to update", kAttention}},
      {"a failed check",
       "bar",
       Latest::Failed,
       std::nullopt,
       std::nullopt,
       Job::None,
       false,
       NotAvailableHere,
       {"Couldn't verify", kAttention}},
      {"a failed check with a build that is not blocked",
       "bar",
       Latest::Failed,
       std::nullopt,
       false,
       Job::None,
       false,
       NotAvailableHere,
       {"Couldn't verify", kAttention}},
      {"a failed check of an installed copy",
       "bar",
       Latest::Failed,
       "1.0.0",
       std::nullopt,
       Job::None,
       false,
       Installed,
       {"Installed", StatusTone::Installed}},
      {"a failed check while a download runs",
       "bar",
       Latest::Failed,
       std::nullopt,
       std::nullopt,
       Job::Downloading,
       false,
       NotAvailableHere,
       {"Downloading…", kBusy}},
      {"a failed check with a paused download",
       "bar",
       Latest::Failed,
       std::nullopt,
       std::nullopt,
       Job::None,
       true,
       NotAvailableHere,
       {"Download paused", kAttention}},
      {"nothing running",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       std::nullopt,
       Job::None,
       false,
       Available,
       {"Available to install", kBusy}},
      {"a download",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       std::nullopt,
       Job::Downloading,
       false,
       Available,
       {"Downloading…", kBusy}},
      {"an update's download",
       "bar",
       Latest::WithAsset,
       "1.0.0",
       std::nullopt,
       Job::Downloading,
       false,
       UpdateAvailable,
       {"Updating…", kBusy}},
      {"a download of an installed copy without a comparison",
       "bar",
       Latest::WithAsset,
       "",
       std::nullopt,
       Job::Downloading,
       false,
       Installed,
       {"Updating…", kBusy}},
      {"reconnecting",
       "bar",
       Latest::WithAsset,
       "2.1.0",
       std::nullopt,
       Job::Reconnecting,
       false,
       UpToDate,
       {"Reconnecting…", kAttention}},
      {"a paused download",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       std::nullopt,
       Job::None,
       true,
       Available,
       {"Download paused", kAttention}},
      {"a paused update",
       "bar",
       Latest::WithAsset,
       "1.0.0",
       std::nullopt,
       Job::None,
       true,
       UpdateAvailable,
       {"Update paused", kAttention}},
      {"a kept download while the job verifies",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       std::nullopt,
       Job::Verifying,
       true,
       Available,
       {"Available to install", kBusy}},
      {"an install step",
       "bar",
       Latest::WithAsset,
       "1.0.0",
       std::nullopt,
       Job::Installing,
       false,
       UpdateAvailable,
       {"Update available", kAttention}},
      {"still checking",
       "bar",
       Latest::None,
       std::nullopt,
       std::nullopt,
       Job::None,
       false,
       Checking,
       {"Checking…", StatusTone::Neutral}},
  };
  for (const RowCase& c : cases) {
    const ProductRow row = make_row(rig, c);
    // The flag is true for the whole table, so Available reads "Available to install". The case
    // name is printed on failure because the loop gives no other clue to the row.
    EXPECT_EQ(product_status_label(row, c.status, true), c.expected) << c.name;
  }
  // Index 8 is the "nothing running" row, which reaches the plain status text where the flag
  // matters. Inserting a case above it means changing the index.
  const RowCase plain = cases[8];
  EXPECT_EQ(product_status_label(make_row(rig, plain), plain.status, false), (StatusLabel{"Available", kBusy}));
}

// Same builder and function as the page design test, with a profile made with false. Three rules
// drop out, and those rows fall back to the status text: the blocked build reads "Available to
// install", the vault's update "Update available", and the failed check "Not available here" in
// the neutral tone. Running and paused downloads are still named, even on a blocked build.
TEST(ProductStatusLabel, TheClassicDesignShowsNoBlockVaultOrVerificationState) {
  StateRig rig(small_profile(false));
  publish_foo_and_bar(rig);
  using enum ProductStatus;
  const RowCase cases[] = {
      {"a blocked build",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       true,
       Job::None,
       false,
       Available,
       {"Available to install", kBusy}},
      {"the vault's own update",
       "foo",
       Latest::WithAsset,
       "2.0.0",
       std::nullopt,
       Job::None,
       false,
       UpdateAvailable,
       {"Update available", kAttention}},
      {"a failed check",
       "bar",
       Latest::Failed,
       std::nullopt,
       std::nullopt,
       Job::None,
       false,
       NotAvailableHere,
       {"Not available here", StatusTone::Neutral}},
      {"a blocked build while a download runs",
       "bar",
       Latest::WithAsset,
       std::nullopt,
       true,
       Job::Downloading,
       false,
       Available,
       {"Downloading…", kBusy}},
      {"a paused update",
       "foo",
       Latest::WithAsset,
       "2.0.0",
       std::nullopt,
       Job::None,
       true,
       UpdateAvailable,
       {"Update paused", kAttention}},
  };
  for (const RowCase& c : cases) {
    const ProductRow row = make_row(rig, c);
    EXPECT_EQ(product_status_label(row, c.status, true), c.expected) << c.name;
  }
}

TEST(SortKeyLabel, NamesEveryKeyInTheInterfaceLanguage) {
  const struct {
    SortKey key;
    const char* en;
    const char* ar;
  } cases[] = {
      {SortKey::Suite, "Suite order", "ترتيب المجموعة"},
      {SortKey::Name, "Name", "الاسم"},
      {SortKey::Status, "Status", "الحالة"},
      {SortKey::Installed, "Installed version", "الإصدار المثبّت"},
      {SortKey::Latest, "Latest version", "أحدث إصدار"},
      {SortKey::Released, "Newest release", "الأحدث صدورًا"},
  };
  // All English names are checked before the Arabic object is created, since it stays in force
  // until the test ends.
  for (const auto& c : cases) EXPECT_EQ(sort_key_label(c.key), c.en);
  InterfaceLanguage arabic("ar");
  for (const auto& c : cases) EXPECT_EQ(sort_key_label(c.key), c.ar);
}

// One row of the classic version line: the row's state, the status it is
// shown with, the text.
struct VersionCase {
  const char* name;
  // Passed to version_line, and also read by version_row, where ComingSoon turns a missing release
  // into a known absence of one.
  ProductStatus status;
  std::optional<std::string_view> installed;  // version; "" for a record without one
  std::optional<std::string_view> latest;     // the latest release's tag; none without a release
  bool failed;                                // no release: a failed check (else not yet known)
  // Used only when latest is set. Zero is a real date, 1 January 1970; only an unset value leaves
  // the date out.
  std::optional<std::int64_t> published_at;
  // nullptr in the page design test, which states its expected texts at the call.
  const char* expected;
};

// A tag wins over failed, and failed wins over ComingSoon; with none of the three, latest stays
// unset as for a check still running. The product comes from the fixtures and not from a rig's
// state, so these tests publish nothing.
ProductRow version_row(const VersionCase& c) {
  ProductRow row{&test::test_products()[0]};
  if (c.latest) {
    core::Release r = test::release("Foo", *c.latest, {asset(kFooAppImage)});
    r.published_at = c.published_at;
    row.latest = LatestRelease{std::move(r)};
  } else if (c.failed) {
    row.latest = LatestRelease{LatestRelease::Failed{"refused"}};
  } else if (c.status == ProductStatus::ComingSoon) {
    row.latest = LatestRelease{LatestRelease::NoRelease{}};
  }
  // An empty version becomes a record without one, shown as "Installed"; an unset field leaves the
  // row without any record, as for a product that is not installed.
  if (c.installed) row.installed = test::installed_copy(c.installed->empty() ? std::nullopt : c.installed);
  return row;
}

TEST(VersionLine, TheClassicDesignPicksTheFirstRowOfItsTable) {
  StateRig rig(small_profile(false));
  using enum ProductStatus;
  // The date follows the release in the up-to-date, update and not-installed lines, but not in
  // "installed · latest", even when the release has one. A failed or running check without an
  // installed copy gives a single space, not an empty string. For revisions, 1.2.305 splits its
  // third number into 3 and 05 and reads "1.2.3 r5", and 2.0.1 reads "2.0.0 r1"; the latest
  // release keeps its raw text, so one line can hold both forms.
  const VersionCase cases[] = {
      {"up to date, with the release's date", UpToDate, "2.1.0", "2.1.0", false, kLeapDay2000,
       "Version 2.1.0 · Feb 29, 2000"},
      {"up to date, no date", UpToDate, "2.1.0", "2.1.0", false, std::nullopt, "Version 2.1.0"},
      {"up to date, the latest release unknown", UpToDate, "2.1.0", std::nullopt, true, std::nullopt, "Version 2.1.0"},
      {"an update", UpdateAvailable, "2.0.0", "2.1.0", false, 0, "2.0.0 installed → 2.1.0 released · Jan 1, 1970"},
      {"an update, no date", UpdateAvailable, "2.0.0", "2.1.0", false, std::nullopt,
       "2.0.0 installed → 2.1.0 released"},
      {"installed, the check failed", Installed, "2.0.0", std::nullopt, true, std::nullopt, "Version 2.0.0 installed"},
      {"an update without a known latest version", UpdateAvailable, "2.0.0", std::nullopt, false, std::nullopt,
       "Version 2.0.0 installed"},
      {"installed beside a release, dated or not", Installed, "2.0.0", "2.1.0", false, kLeapDay2000,
       "2.0.0 installed · latest 2.1.0"},
      {"installed without a version", Installed, "", "2.1.0", false, kLeapDay2000, "Installed · latest 2.1.0"},
      {"not installed", Available, std::nullopt, "2.1.0", false, kLeapDay2000, "Version 2.1.0 · Feb 29, 2000"},
      {"not installed, a tag that is no version", Available, std::nullopt, "nightly", false, std::nullopt,
       "Version nightly"},
      {"installed without a version, the check failed", Installed, "", std::nullopt, true, std::nullopt, "Installed"},
      {"coming soon", ComingSoon, std::nullopt, std::nullopt, false, std::nullopt, "No release published yet"},
      {"a failed check", NotAvailableHere, std::nullopt, std::nullopt, true, std::nullopt, " "},
      {"still checking", Checking, std::nullopt, std::nullopt, false, std::nullopt, " "},
      // The installed version in its display form, a revision in the last
      // two digits of the third number; the latest as the release's text.
      {"up to date with a revision", UpToDate, "1.2.305", "1.2.305", false, std::nullopt, "Version 1.2.3 r5"},
      {"an update from a revision", UpdateAvailable, "1.2.305", "1.2.306", false, std::nullopt,
       "1.2.3 r5 installed → 1.2.306 released"},
      {"installed with a revision, the check failed", Installed, "1.2.305", std::nullopt, true, std::nullopt,
       "Version 1.2.3 r5 installed"},
      {"installed with a revision beside a release", Installed, "2.0.1", "2.1.0", false, std::nullopt,
       "2.0.0 r1 installed · latest 2.1.0"},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(version_line(version_row(c), c.status), c.expected) << c.name;
}

// Whole templates have to be translated, because the word order changes: English puts "installed"
// after the version, Arabic puts its word before it. The date inside the line is formatted for the
// same language.
TEST(VersionLine, TheClassicTemplatesAreTranslatedBeforeTheirPlaceholdersAreFilled) {
  StateRig rig(small_profile(false));
  using enum ProductStatus;
  const struct {
    const char* code;
    VersionCase row;
  } cases[] = {
      {"ar",
       {"an update", UpdateAvailable, "2.0.0", "2.1.0", false, kLeapDay2000,
        "المثبّت 2.0.0 ← الصادر 2.1.0 · 29 فبراير 2000"}},
      {"ar", {"coming soon", ComingSoon, std::nullopt, std::nullopt, false, std::nullopt, "لم يُنشر أي إصدار بعد"}},
      {"de",
       {"installed beside a release", Installed, "2.0.0", "2.1.0", false, std::nullopt,
        "2.0.0 installiert · neueste 2.1.0"}},
      {"ru", {"not installed", Available, std::nullopt, "2.1.0", false, 0, "Версия 2.1.0 · 1 янв. 1970 г."}},
  };
  for (const auto& c : cases) {
    // Ends with the loop body, so each round starts from the default language before the next code
    // is set.
    InterfaceLanguage language(c.code);
    EXPECT_EQ(version_line(version_row(c.row), c.row.status), c.row.expected) << c.code << ": " << c.row.name;
  }
}

TEST(VersionLine, ThePageDesignShowsTheInstalledVersionDescription) {
  StateRig rig(small_profile(true));
  // The same data as the classic "an update" case, which reads "2.0.0 installed → 2.1.0 released ·
  // Jan 1, 1970". Here the new version leads, a size from the fixtures replaces the date, and the
  // installed version comes last.
  const VersionCase update{"an update", ProductStatus::UpdateAvailable, "2.0.0", "2.1.0", false, 0, nullptr};
  EXPECT_EQ(version_line(version_row(update), update.status), "2.1.0 · 48.3 MB · Installed 2.0.0");
  const VersionCase soon{"coming soon", ProductStatus::ComingSoon, std::nullopt, std::nullopt, false, std::nullopt,
                         nullptr};
  // The page design reuses the status text here, where the classic line says "No release published
  // yet".
  EXPECT_EQ(version_line(version_row(soon), soon.status), "Coming soon");
}

// Elapsed time is rounded down: 3'599 s is 59 minutes and 86'399 s is 23 hours. "yesterday" means
// 24 to just under 48 hours elapsed, not the previous calendar day. Day counts stop below 30 days:
// 2'591'999 s is still 29 days, and 2'592'000 s switches to the date. The Arabic and Russian
// columns cover plural forms, such as the Arabic dual for 2 and the Russian forms for 2, 21 and
// 29.
TEST(RelativeDate, CountsMinutesHoursAndDaysThenGivesTheDate) {
  // Each moment is `seconds` before now = `seconds`, so the date is the
  // epoch's.
  const struct {
    std::int64_t seconds;
    const char* en;
    const char* ar;
    const char* ru;
  } cases[] = {
      {0, "just now", "الآن", "только что"},
      {59, "just now", "الآن", "только что"},
      {60, "1 min ago", "منذ دقيقة", "1 мин назад"},
      {3'599, "59 min ago", "منذ 59 دقيقة", "59 мин назад"},
      {3'600, "1 h ago", "منذ ساعة", "1 ч назад"},
      {7'200, "2 h ago", "منذ ساعتين", "2 ч назад"},
      {86'399, "23 h ago", "منذ 23 ساعة", "23 ч назад"},
      {86'400, "yesterday", "أمس", "вчера"},
      {172'799, "yesterday", "أمس", "вчера"},
      {172'800, "2 days ago", "منذ يومين", "2 дня назад"},
      {259'200, "3 days ago", "منذ 3 أيام", "3 дня назад"},
      {1'814'400, "21 days ago", "منذ 21 يومًا", "21 день назад"},
      {2'591'999, "29 days ago", "منذ 29 يومًا", "29 дней назад"},
      {2'592'000, "Jan 1, 1970", "1 يناير 1970", "1 янв. 1970 г."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_relative_date(0, c.seconds), c.en) << c.seconds;
    {
      // The inner braces end Arabic before Russian is set, and Russian ends with the round, so the
      // English check above sees neither.
      InterfaceLanguage arabic("ar");
      EXPECT_EQ(format_relative_date(0, c.seconds), c.ar) << c.seconds;
    }
    InterfaceLanguage russian("ru");
    EXPECT_EQ(format_relative_date(0, c.seconds), c.ru) << c.seconds;
  }
}

TEST(RelativeDate, AMomentInTheFutureIsJustNowAndTheDifferenceSaturates) {
  EXPECT_EQ(format_relative_date(1'000, 0), "just now");
  EXPECT_EQ(format_relative_date(kMax, kMin), "just now");
  // -1 - kMax is exactly kMin, the lowest difference that still fits.
  EXPECT_EQ(format_relative_date(kMax, -1), "just now");
  // The true difference is 2^64 - 1. Wrapped to 64 bits it would be -1 and read "just now"; held
  // at the maximum it is far beyond 30 days and gives the date.
  EXPECT_EQ(format_relative_date(kMin, kMax), "Jan 27, -292277022657");
  // 0 - kMin is one more than kMax, the smallest overflow on this side.
  EXPECT_EQ(format_relative_date(kMin, 0), "Jan 27, -292277022657");
  EXPECT_EQ(format_relative_date(kMax - 60, kMax), "1 min ago");
}

// Days are counted by rounding down, so -1 belongs to 31 December 1969 and -86'401 to the day
// before; rounding toward zero would put -1 on 1 January 1970. Years follow astronomical
// numbering, with a year 0 and then -1, and are written without padding or digit grouping.
TEST(CalendarDate, IsTheUtcDayOnTheProlepticGregorianCalendar) {
  const struct {
    std::int64_t seconds;
    const char* en;
  } cases[] = {
      {0, "Jan 1, 1970"},
      {-1, "Dec 31, 1969"},
      {86'399, "Jan 1, 1970"},
      {-86'400, "Dec 31, 1969"},
      {-86'401, "Dec 30, 1969"},
      {kLeapDay2000, "Feb 29, 2000"},
      {kLeapDay2000 + 86'400, "Mar 1, 2000"},
      {-2'203'891'200, "Mar 1, 1900"},    // 1900 has no leap day
      {-11'670'998'400, "Feb 29, 1600"},  // an era's first leap day
      {-62'162'035'200, "Mar 1, 0"},      // the year before 1 is 0
      {-62'162'035'201, "Feb 29, 0"},     // and a leap year
      {-62'167'219'201, "Dec 31, -1"},
      {253'402'300'800, "Jan 1, 10000"},
      {kMax, "Dec 4, 292277026596"},
      {kMin, "Jan 27, -292277022657"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_calendar_date(c.seconds), c.en) << c.seconds;

  // Day order and month names come from the language, while the minus sign of a negative year
  // stays in front of the digits.
  const struct {
    const char* code;
    std::int64_t seconds;
    const char* text;
  } translated[] = {
      {"ar", -1, "31 ديسمبر 1969"},
      {"de", 0, "1. Jan. 1970"},
      {"de", kMin, "27. Jan. -292277022657"},
  };
  for (const auto& c : translated) {
    InterfaceLanguage language(c.code);
    EXPECT_EQ(format_calendar_date(c.seconds), c.text) << c.code;
  }
}

// The unit is chosen from the byte count before rounding, so 999'999 bytes stay in KB and round up
// to "1000.0 KB" instead of becoming "1.0 MB". KB is the smallest unit, even for 0, and GB the
// largest, even for the greatest 64-bit value. Arabic changes the unit and keeps the same digits.
TEST(CacheSizeText, UsesDecimalUnitsWithOneDecimalInEitherLanguage) {
  const struct {
    std::uint64_t bytes;
    const char* en;
    const char* ar;
  } cases[] = {
      {0, "0.0 KB", "0.0 ك.ب"},
      {999'999, "1000.0 KB", "1000.0 ك.ب"},
      {1'000'000, "1.0 MB", "1.0 م.ب"},
      {12'345'678, "12.3 MB", "12.3 م.ب"},
      {999'999'999, "1000.0 MB", "1000.0 م.ب"},
      {1'000'000'000, "1.0 GB", "1.0 غ.ب"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.7 GB", "18446744073.7 غ.ب"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_size_text(c.bytes, false), c.en) << c.bytes;
    EXPECT_EQ(cache_size_text(c.bytes, true), c.ar) << c.bytes;
  }
  // The flag decides, not the interface language.
  InterfaceLanguage arabic("ar");
  EXPECT_EQ(cache_size_text(1'000'000, false), "1.0 MB");
}

}  // namespace
}  // namespace qo::ui

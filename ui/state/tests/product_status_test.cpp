/*
 * Checks the states and texts that a product's row turns into: its status, version labels,
 * availability line, build badge and the backend messages shown beside them. Most tests take one
 * path: a StateRig is built from a small profile, a ProductRow is filled by hand with a latest
 * release, an installed copy and a channel answer, and a function under test reads that row. The
 * rig comes first even where it is not named again, because some results change with the flag
 * given to small_profile, which the row does not carry. The interface language is shared state
 * too, so tests that switch it put English back when they end.
 */
#include "ui/state/product_status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/command_bridge.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using core::ProductStatus;
using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;

// The platform is passed in as numbers, so results do not depend on the computer running the
// tests. The same number means different things by position: 0 is Windows as a system but x64 as a
// processor, so the two arguments must not be swapped.
constexpr std::uint8_t kLinux = 2;
constexpr std::uint8_t kX64 = 0;

const std::string kFooAppImage = "foo-2.1.0-linux-x86_64.AppImage";

// The interface language is process-wide: English again after a test.
struct EnglishAfterwards {
  // Restoring in the destructor also covers a test that a failed ASSERT leaves early. Without it,
  // later tests that compare English texts would fail depending on the order in which they run.
  ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
};

// The row holds a bare pointer to the product, so the list behind test_products() has to outlive
// it. Release, installed copy and channel answer start out unset.
ProductRow foo_row() { return ProductRow{&test::test_products()[0]}; }

TEST(ProductStatus, FollowsTheInstallStateTheLatestReleaseAndTheChannelsAnswer) {
  StateRig page(small_profile(true));
  const LatestRelease here{release("Foo", "2.1.0", {asset(kFooAppImage)})};
  const LatestRelease elsewhere{release("Foo", "2.1.0", {asset("foo-2.1.0-windows-x64.msi")})};
  const LatestRelease no_assets{release("Foo", "2.1.0")};
  const LatestRelease failed{LatestRelease::Failed{"refused"}};
  const LatestRelease none{LatestRelease::NoRelease{}};
  const struct {
    const char* name;
    const LatestRelease* latest;
    std::optional<std::string_view> installed;  // version; "" for a record without one
    // Unset and false are different inputs. For the release with just a Windows asset, no answer
    // leaves the decision to the asset name and gives ComingSoon, while false gives Available.
    std::optional<bool> blocked;                // the channel's answer
    ProductStatus expected;
  } cases[] = {
      {"no answer yet", nullptr, std::nullopt, std::nullopt, ProductStatus::Checking},
      {"installable here", &here, std::nullopt, std::nullopt, ProductStatus::Available},
      {"a non-blocking answer needs no asset name", &elsewhere, std::nullopt, false, ProductStatus::Available},
      {"a blocking answer", &here, std::nullopt, true, ProductStatus::NotAvailableHere},
      {"no asset for this computer", &elsewhere, std::nullopt, std::nullopt, ProductStatus::ComingSoon},
      {"no asset at all, answer not blocking", &no_assets, std::nullopt, false, ProductStatus::ComingSoon},
      {"installed, no asset for this computer", &elsewhere, "2.0.0", std::nullopt, ProductStatus::Installed},
      {"not listed", &none, std::nullopt, std::nullopt, ProductStatus::ComingSoon},
      {"failed, not installed", &failed, std::nullopt, std::nullopt, ProductStatus::NotAvailableHere},
      {"failed, installed", &failed, "2.0.0", std::nullopt, ProductStatus::Installed},
      {"older installed", &here, "2.0.0", std::nullopt, ProductStatus::UpdateAvailable},
      {"same installed", &here, "2.1.0", std::nullopt, ProductStatus::UpToDate},
      {"newer installed", &here, "3.0.0", std::nullopt, ProductStatus::UpToDate},
      {"installed without a version", &here, "", std::nullopt, ProductStatus::Installed},
  };
  for (const auto& c : cases) {
    ProductRow row = foo_row();
    // The calls below pass true as the last argument, and then an unknown local state reads as
    // Checking. Leaving this out would hide the result under test.
    row.local_state_known = true;
    if (c.latest) row.latest = *c.latest;
    // One optional carries three situations: unset leaves the row without a copy, an empty text
    // makes a copy whose version is unknown, and other text makes a copy of that version.
    if (c.installed) row.installed = test::installed_copy(c.installed->empty() ? std::nullopt : c.installed);
    // The list of findings stays empty, so the blocking flag alone can move the status.
    if (c.blocked) row.channel_answer = ChannelAnswer{{}, *c.blocked};
    EXPECT_EQ(product_status(row, kLinux, kX64, true), c.expected) << c.name;
  }
}

// The last argument tells whether the caller waits for the local state. One and the same row gives
// Checking with true and Available with false; once local_state_known is set, the waiting caller
// gets Available as well.
TEST(ProductStatus, IsCheckingUntilTheLocalStateIsKnownForCallersThatWait) {
  StateRig page(small_profile(true));
  ProductRow row = foo_row();
  row.latest = LatestRelease{release("Foo", "2.1.0", {asset(kFooAppImage)})};
  EXPECT_EQ(product_status(row, kLinux, kX64, true), ProductStatus::Checking);
  EXPECT_EQ(product_status(row, kLinux, kX64, false), ProductStatus::Available);
  row.local_state_known = true;
  EXPECT_EQ(product_status(row, kLinux, kX64, true), ProductStatus::Available);
}

// The asset is for Windows while the status is asked for Linux. The page design answers ComingSoon
// for such a release and Installed once 2.0.0 is there; the classic design answers
// NotAvailableHere and UpdateAvailable, because it compares versions without asking for a fitting
// asset.
TEST(ProductStatus, TheClassicDesignCountsAnyKnownReleaseAsReleased) {
  StateRig classic(small_profile(false));
  ProductRow row = foo_row();
  row.latest = LatestRelease{release("Foo", "2.1.0", {asset("foo-2.1.0-windows-x64.msi")})};
  EXPECT_EQ(product_status(row, kLinux, kX64, false), ProductStatus::NotAvailableHere);
  row.installed = test::installed_copy("2.0.0");
  EXPECT_EQ(product_status(row, kLinux, kX64, false), ProductStatus::UpdateAvailable);
}

TEST(PlatformRelease, NeedsAKnownOperatingSystemAndAnAssetOfItsKinds) {
  StateRig page(small_profile(true));
  ProductRow row = foo_row();
  row.latest = LatestRelease{release("Foo", "2.1.0", {asset(kFooAppImage)})};
  EXPECT_TRUE(has_platform_release(row, kLinux, kX64));
  // 255 is a system the code does not know, so no asset name can match it, although the same row
  // passed for Linux just before.
  EXPECT_FALSE(has_platform_release(row, 255, kX64));
  EXPECT_FALSE(has_platform_release(row, 0, kX64)) << "Windows installs no AppImage";
  EXPECT_FALSE(has_platform_release(row, kLinux, 2)) << "another processor";
  // A non-blocking answer replaces the matching of asset names, so even system 255 now passes. The
  // release still has an asset here; in the status table above, one without assets stays
  // ComingSoon despite such an answer.
  row.channel_answer = ChannelAnswer{{}, false};
  EXPECT_TRUE(has_platform_release(row, 255, kX64)) << "the channel's answer alone decides";
}

TEST(InstalledVersionLabel, IsTheInstalledVersionOrInstalled) {
  StateRig page(small_profile(true));
  ProductRow row = foo_row();
  // Not installed is an unset result, not an empty text, so a caller can tell it from a copy whose
  // version is unknown, which gives the plain word.
  EXPECT_EQ(installed_version_label(row), std::nullopt);
  row.installed = test::installed_copy(std::nullopt);
  EXPECT_EQ(installed_version_label(row), "Installed");
  // No release is known for this row, so the label comes from the version alone: the leading v
  // goes, while the pre-release part and the build metadata stay.
  row.installed = test::installed_copy("v2.0.0-beta.1+linux");
  EXPECT_EQ(installed_version_label(row), "2.0.0-beta.1+linux");
}

// A catalogue of "foo" from a download catalogue and "bar" from a signed
// channel, both installed at `installed` with `latest` published.
class UpdateWhileOpen : public ::testing::Test {
 protected:
  // rig_ is declared at the end of the class, but members are built before the constructor body
  // runs, so the catalogue state exists by now.
  UpdateWhileOpen() {
    // A false result is the good one here: it means the catalogue was accepted. The extra true
    // makes foo a product of the download catalogue; bar goes without it and counts as a signed
    // channel's product.
    EXPECT_FALSE(rig_.catalogue.state().publish_catalogue(
        std::vector{test::repository_product("foo", "Foo", true), test::repository_product("bar", "Bar")}));
  }
  // Builds a fresh row per call, so no case can leak into the next. The id must be one of the two
  // published products, because the product's name is read through the found pointer right away.
  bool can_update(std::string_view id, std::string_view installed, std::string_view latest, std::string notes) {
    ProductRow row{rig_.catalogue.state().find_profile_product(id)};
    core::Release r = release(row.product->name, latest, {asset(kFooAppImage)});
    r.notes = std::move(notes);
    row.latest = LatestRelease{std::move(r)};
    row.installed = test::installed_copy(installed);
    return can_update_while_open(row);
  }
  StateRig rig_{small_profile(true)};
};

// Three conditions have to hold together: the product comes from a download catalogue, the
// installed version is older than the latest, and it is not below the installer_version in the
// release notes. The last rows fail on the first two conditions, whatever their notes say.
TEST_F(UpdateWhileOpen, OnlyForDownloadCatalogueProductsWhoseInstallerTheInstalledCopyReaches) {
  // The notes carry a minimum for the installed copy: 2.0.0 and 2.0.5 reach it, 1.9.9 does not.
  // Notes that are prose, an array, or hold a number or an unreadable version set no minimum, so
  // the update stays allowed.
  const std::string wants_2 = R"({"en":"Notes","installer_version":"2.0.0"})";
  const struct {
    const char* id;
    const char* installed;
    const char* latest;
    std::string notes;
    bool expected;
  } cases[] = {
      {"foo", "2.0.0", "2.1.0", wants_2, true},
      {"foo", "2.0.5", "2.1.0", wants_2, true},
      {"foo", "1.9.9", "2.1.0", wants_2, false},
      {"foo", "2.0.0", "2.1.0", "Plain prose notes", true},
      {"foo", "2.0.0", "2.1.0", R"({"installer_version": 2})", true},
      {"foo", "2.0.0", "2.1.0", R"({"installer_version":"not a version"})", true},
      {"foo", "2.0.0", "2.1.0", R"(["installer_version"])", true},
      {"foo", "2.1.0", "2.1.0", "", false},
      {"foo", "2.2.0", "2.1.0", "", false},
      {"bar", "2.0.0", "2.1.0", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_update(c.id, c.installed, c.latest, c.notes), c.expected)
        << c.id << " " << c.installed << " -> " << c.latest << " " << c.notes;
  }
}

// The availability line's own texts in the three languages that differ.
struct AvailabilityTexts {
  const char* code;
  const char* blocked;
  const char* vault;
  const char* no_platform;
  // This text plays two parts: it is fed in as the caller's status, and recognising it is what
  // makes describe_availability answer with not_installed instead.
  const char* available;
  const char* not_installed;
};
// The expected texts are written out instead of being fetched through translate(), so a reworded
// translation has to be changed here too. They must match to the character: the English line uses
// a long dash where the German one uses a shorter dash.
constexpr AvailabilityTexts kAvailabilityTexts[] = {
    {"en", "Build blocked", "Update available — open Qorvel Vault to update", "Not available for this platform",
     "Available to install", "Not installed"},
    {"de", "Build gesperrt", "Update verfügbar – zum Aktualisieren Qorvel Vault öffnen",
     "Für diese Plattform nicht verfügbar", "Zur Installation verfügbar", "Nicht installiert"},
    {"ar", "النسخة محظورة", "يتوفر تحديث — افتح Qorvel Vault للتحديث", "غير متاح لهذه المنصة", "متاح للتثبيت",
     "غير مثبّت"},
};

// The cases fix an order of precedence. A block comes first, if the release has assets or its
// check failed; then the vault's update for an installed foo; then, for a product not installed,
// the missing asset; then "not installed" in place of "available". When none applies, the caller's
// own status comes back unchanged.
TEST_F(UpdateWhileOpen, AvailabilityNamesABlockedBuildTheVaultsUpdateAMissingAssetOrNotInstalled) {
  enum class Shown { Blocked, Vault, NoPlatform, NotInstalled, Status };
  enum class Latest { None, WithAsset, NoAsset, NoRelease, Failed };
  // Available passes the current language's text for an installable product, Other a sentence that
  // equals none of the known texts. The function sees just the text, so this is how a case steers
  // it.
  enum class Given { Available, Other };
  const struct {
    const char* name;
    const char* id;  // "foo" comes from a download catalogue, "bar" from a signed channel
    Latest latest;
    std::optional<std::string_view> installed;  // version; "" for a record without one
    std::optional<bool> blocked;
    Given status;
    Shown expected;
  } cases[] = {
      {"blocked with an asset", "bar", Latest::WithAsset, std::nullopt, true, Given::Available, Shown::Blocked},
      {"blocked and installed", "foo", Latest::WithAsset, "2.0.0", true, Given::Other, Shown::Blocked},
      {"blocked after a failed check", "bar", Latest::Failed, std::nullopt, true, Given::Other, Shown::Blocked},
      {"a block without assets blocks nothing", "bar", Latest::NoAsset, std::nullopt, true, Given::Available,
       Shown::NoPlatform},
      {"a non-blocking answer", "bar", Latest::WithAsset, std::nullopt, false, Given::Available,
       Shown::NotInstalled},
      {"the vault updates it", "foo", Latest::WithAsset, "2.0.0", std::nullopt, Given::Other, Shown::Vault},
      {"the vault, not blocked", "foo", Latest::WithAsset, "2.0.0", false, Given::Other, Shown::Vault},
      {"a channel product is updated here", "bar", Latest::WithAsset, "2.0.0", std::nullopt, Given::Other,
       Shown::Status},
      {"up to date", "foo", Latest::WithAsset, "2.1.0", std::nullopt, Given::Available, Shown::Status},
      {"installed without a version", "foo", Latest::WithAsset, "", std::nullopt, Given::Other, Shown::Status},
      {"installed, release without assets", "bar", Latest::NoAsset, "2.0.0", std::nullopt, Given::Available,
       Shown::Status},
      {"no asset", "bar", Latest::NoAsset, std::nullopt, std::nullopt, Given::Available, Shown::NoPlatform},
      {"available", "bar", Latest::WithAsset, std::nullopt, std::nullopt, Given::Available, Shown::NotInstalled},
      {"available, no release", "bar", Latest::NoRelease, std::nullopt, std::nullopt, Given::Available,
       Shown::NotInstalled},
      {"another status", "bar", Latest::WithAsset, std::nullopt, std::nullopt, Given::Other, Shown::Status},
      {"no answer yet", "bar", Latest::None, std::nullopt, std::nullopt, Given::Other, Shown::Status},
      {"failed, not blocked", "bar", Latest::Failed, std::nullopt, false, Given::Other, Shown::Status},
  };
  // Declared outside the loop, so English returns after the last language and also when the ASSERT
  // below ends the test early.
  EnglishAfterwards english;
  for (const AvailabilityTexts& texts : kAvailabilityTexts) {
    // The result is dereferenced unchecked, so each code in the table has to be one that
    // find_language knows.
    set_current_language(*find_language(texts.code));
    for (const auto& c : cases) {
      ProductRow row{rig_.catalogue.state().find_profile_product(c.id)};
      // This has to stop the test instead of merely recording a failure, because the switch reads
      // the product's name through the pointer.
      ASSERT_NE(row.product, nullptr) << c.id;
      switch (c.latest) {
        // No answer yet leaves the field unset. That is not the same as NoRelease, which is an
        // answer: given the available status, it leads to "not installed".
        case Latest::None:
          break;
        case Latest::WithAsset:
          row.latest = LatestRelease{release(row.product->name, "2.1.0", {asset(kFooAppImage)})};
          break;
        case Latest::NoAsset:
          row.latest = LatestRelease{release(row.product->name, "2.1.0")};
          break;
        case Latest::NoRelease:
          row.latest = LatestRelease{LatestRelease::NoRelease{}};
          break;
        case Latest::Failed:
          row.latest = LatestRelease{LatestRelease::Failed{"refused"}};
          break;
      }
      if (c.installed) row.installed = test::installed_copy(c.installed->empty() ? std::nullopt : c.installed);
      if (c.blocked) row.channel_answer = ChannelAnswer{{}, *c.blocked};
      // Kept in a named string because expected may point into it through c_str(), so it has to
      // stay alive and unchanged until the comparison.
      const std::string status = c.status == Given::Available ? texts.available : "Status of the caller";
      const char* expected = nullptr;
      switch (c.expected) {
        case Shown::Blocked:
          expected = texts.blocked;
          break;
        case Shown::Vault:
          expected = texts.vault;
          break;
        case Shown::NoPlatform:
          expected = texts.no_platform;
          break;
        case Shown::NotInstalled:
          expected = texts.not_installed;
          break;
        case Shown::Status:
          expected = status.c_str();
          break;
      }
      EXPECT_EQ(describe_availability(row, status), expected) << texts.code << ": " << c.name;
    }
  }
}

// The product is not installed, has an asset and is not blocked, so the wording of the status
// alone decides. An exact match is replaced by "not installed"; a different text comes back as it
// was given.
TEST_F(UpdateWhileOpen, AvailabilityComparesTheStatusWithTheTranslatedTextExactly) {
  EnglishAfterwards english;
  ProductRow row{rig_.catalogue.state().find_profile_product("bar")};
  row.latest = LatestRelease{release("Bar", "2.1.0", {asset(kFooAppImage)})};
  set_current_language(*find_language("de"));
  EXPECT_EQ(describe_availability(row, "Zur Installation verfügbar"), "Nicht installiert");
  EXPECT_EQ(describe_availability(row, "Available to install"), "Available to install") << "English while German";
  // One trailing space is enough to miss the match, and the space is kept in the result. The
  // lower-case and the empty text below behave the same way, so callers must pass the translated
  // text untouched.
  EXPECT_EQ(describe_availability(row, "Zur Installation verfügbar "), "Zur Installation verfügbar ");
  set_current_language(*find_language("en"));
  EXPECT_EQ(describe_availability(row, "available to install"), "available to install");
  EXPECT_EQ(describe_availability(row, ""), "");
}

TEST(UpdatableProducts, AreUpdateAvailableIdleUnblockedAndNotHeldBackByAnOpenApp) {
  StateRig rig(small_profile(true));
  // All rows start out eligible: local state known, 1.0.0 installed, 2.0.0 published with a
  // fitting asset. Whatever drops out later does so because of the one thing changed on it.
  for (ProductRow& row : rig.app.products) {
    row.local_state_known = true;
    row.installed = test::installed_copy("1.0.0");
    row.latest = LatestRelease{
        release(row.product->name, "2.0.0", {asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")})};
  }
  // The ids come in row order. The comparison is between vectors, so another order would fail.
  EXPECT_EQ(collect_updatable_ids(rig.app), (std::vector<std::string>{"foo", "bar", "baz"}));

  // Each product is held back for a different reason: foo has a job waiting, bar's build is
  // blocked, and baz is open with an update that has to wait for it to close.
  rig.row("foo").progress = native::Waiting{};
  rig.row("bar").channel_answer = ChannelAnswer{{}, true};
  rig.row("baz").open_state = kOpenSwitchable;
  rig.row("baz").open_detail = true;
  EXPECT_TRUE(collect_updatable_ids(rig.app).empty());

  rig.row("baz").open_detail = false;  // running, but its update need not wait
  EXPECT_EQ(collect_updatable_ids(rig.app), std::vector<std::string>{"baz"});

  // baz could still be updated a moment ago. Without support for the local state the whole list is
  // empty, whatever the single rows say.
  rig.app.local_state_supported = false;
  EXPECT_TRUE(collect_updatable_ids(rig.app).empty());
}

// Where the installed version is the known release's, the release's own
// text; otherwise the display form. Every surface spells it through this.
TEST(InstalledVersionLabel, SpellsTheKnownReleaseAsItsOwnTextAndAnyOtherVersionInItsDisplayForm) {
  // Built by hand because its version is displayed differently: 1.2.305 stays as it is, whereas a
  // third number on foo is split into a patch and a revision.
  core::ProfileProduct vault;
  vault.id = "qovault";
  vault.name = "Qorvel Vault";
  // The version and the name are set apart on purpose: the version decides whether the installed
  // copy is this release, the name supplies the text shown for it.
  const auto named = [](std::string_view name, std::string_view version) {
    core::Release r = release("Foo", version, {asset(kFooAppImage)});
    r.name = std::string(name);
    return LatestRelease{std::move(r)};
  };
  struct Case {
    const char* name;
    bool page;
    const core::ProfileProduct* product;
    std::optional<LatestRelease> latest;
    std::string_view installed;
    std::string expected;
  };
  const core::ProfileProduct* foo = &test::test_products()[0];
  // The release's own text needs equality in every part. With 1.5.1+7 published, an installed
  // 1.5.1 falls back to the display form 1.5.0 r1, while an installed 1.5.1+7 shows the release
  // name without "Foo ". A name that lacks the product's, such as "Spring", gives the version text
  // 1.5.1, not the display form.
  const Case cases[] = {
      {"the release itself, by its name", true, foo, named("Foo 1.5.0 r1", "1.5.1"), "1.5.1", "1.5.0 r1"},
      {"an older build", true, foo, named("Foo 1.5.0 r1", "1.5.1"), "1.5.0", "1.5.0"},
      {"a newer build", true, foo, named("Foo 1.5.0 r1", "1.5.1"), "1.5.2", "1.5.0 r2"},
      {"a release name without the product's shows the version text", true, foo, named("Spring", "1.5.1"), "1.5.1",
       "1.5.1"},
      {"equal but for the build metadata", true, foo, named("Foo spring build", "1.5.1+7"), "1.5.1", "1.5.0 r1"},
      {"equal in every part", true, foo, named("Foo spring build", "1.5.1+7"), "1.5.1+7", "spring build"},
      {"the classic design shows the release's version text", false, foo, named("Foo 1.5.0 r1", "1.5.1"), "1.5.1",
       "1.5.1"},
      {"the classic design, another build", false, foo, named("Foo 1.5.0 r1", "1.5.1"), "1.5.2", "1.5.0 r2"},
      {"no release known", true, foo, LatestRelease{LatestRelease::Failed{"refused"}}, "1.5.1", "1.5.0 r1"},
      {"the vault's numbers carry no revision", true, &vault, std::nullopt, "1.2.305", "1.2.305"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, set up before the label is asked for, since the page flag changes
    // the result for otherwise equal rows.
    StateRig rig(small_profile(c.page));
    ProductRow row{c.product};
    row.latest = c.latest;
    row.installed = test::installed_copy(c.installed);
    EXPECT_EQ(installed_version_label(row), c.expected);
  }
}

TEST(VersionLine, ListsTheLatestVersionItsSizeAndTheInstalledVersion) {
  StateRig rig(small_profile(true));
  ProductRow row = foo_row();
  EXPECT_EQ(describe_installed_version(row), "Coming soon");
  // Sizes count in decimal units: 48,300,000 bytes divided by 1,000,000 is 48.3 MB.
  row.latest = LatestRelease{release("Foo", "2.1.0", {asset(kFooAppImage, 48'300'000)})};
  EXPECT_EQ(describe_installed_version(row), "2.1.0 · 48.3 MB");
  row.installed = test::installed_copy("2.0.0");
  EXPECT_EQ(describe_installed_version(row), "2.1.0 · 48.3 MB · Installed 2.0.0");
  // With a newer copy installed the line turns round: the installed version leads, the size is
  // dropped and the published version comes last. The display form fits a split of the third
  // number by 100: 203 becomes patch 2 and revision 3.
  row.installed = test::installed_copy("2.2.203");
  EXPECT_EQ(describe_installed_version(row), "Installed 2.2.2 r3 · newer than the published 2.1.0");
  core::Release revision = release("Foo", "1.5.1", {asset(kFooAppImage, 4'200'000)});
  revision.name = "Foo 1.5.0 r1";
  row.latest = LatestRelease{revision};
  row.installed = test::installed_copy("1.5.1");
  EXPECT_EQ(describe_installed_version(row), "1.5.0 r1 · 4.2 MB · Installed 1.5.0 r1") << "one spelling of one release";
  // 1.5.0 is a different build from the published 1.5.1, although that one is spelled 1.5.0 r1, so
  // it keeps its own spelling in the line.
  row.installed = test::installed_copy("1.5.0");
  EXPECT_EQ(describe_installed_version(row), "1.5.0 r1 · 4.2 MB · Installed 1.5.0");
  // A failed check adds no version or size, so just the label of the installed copy remains.
  row.latest = LatestRelease{LatestRelease::Failed{"refused"}};
  row.installed = test::installed_copy(std::nullopt);
  EXPECT_EQ(describe_installed_version(row), "Installed");
  row.installed.reset();
  // With nothing installed, a release known to be absent reads the same as the first check in this
  // test, where no answer had arrived.
  row.latest = LatestRelease{LatestRelease::NoRelease{}};
  EXPECT_EQ(describe_installed_version(row), "Coming soon");
}

TEST(VersionLine, SpeaksTheInterfaceLanguage) {
  EnglishAfterwards english;
  StateRig rig(small_profile(true));
  const struct {
    const char* code;
    // Of the size, just the unit is translated: the digits and the decimal point stay the same, in
    // German too.
    const char* size;
  } languages[] = {{"de", "48.3 MB"}, {"ar", "48.3 م.ب"}};
  for (const auto& language : languages) {
    SCOPED_TRACE(language.code);
    set_current_language(*find_language(language.code));
    const std::string installed(translate("Installed"));
    const std::string soon(translate("Coming soon"));
    const std::string newer = fill_placeholders(translate("newer than the published {latest}"), {{"latest", "2.1.0"}});
    // The expected lines below are built from these same translations. If a translation were
    // missing and the English text came back, both sides would agree, so that has to be caught
    // here.
    EXPECT_NE(installed, "Installed");
    EXPECT_NE(soon, "Coming soon");
    EXPECT_NE(newer, "newer than the published 2.1.0");

    const LatestRelease published{release("Foo", "2.1.0", {asset(kFooAppImage, 48'300'000)})};
    const struct {
      const char* name;
      std::optional<LatestRelease> latest;
      std::optional<native::install::InstalledCopy> copy;
      std::string expected;
    } cases[] = {
        {"no answer yet", std::nullopt, std::nullopt, soon},
        {"published", published, std::nullopt, fmt::format("2.1.0 · {}", language.size)},
        {"installed older", published, test::installed_copy("2.0.0"),
         fmt::format("2.1.0 · {} · {} 2.0.0", language.size, installed)},
        {"installed newer", published, test::installed_copy("2.2.203"),
         fmt::format("{} 2.2.2 r3 · {}", installed, newer)},
        {"failed, installed without a version", LatestRelease{LatestRelease::Failed{"refused"}},
         test::installed_copy(std::nullopt), installed},
        {"nothing published", LatestRelease{LatestRelease::NoRelease{}}, std::nullopt, soon},
    };
    for (const auto& c : cases) {
      ProductRow row = foo_row();
      row.latest = c.latest;
      row.installed = c.copy;
      EXPECT_EQ(describe_installed_version(row), c.expected) << c.name;
    }
  }
}

// The product name is cut off only as a whole word with something left behind it: "Foo 2.1.0"
// gives 2.1.0, while "Foobar 3", "Foo " and an empty name fall back to the version text. The
// classic design goes straight to the version text.
TEST(LatestVersionText, CutsTheProductNameFromTheReleaseNameInThePageDesignOnly) {
  const struct {
    bool publishable;
    const char* name;
    const char* expected;
  } cases[] = {
      {true, "Foo 2.1.0", "2.1.0"}, {true, "Foo ", "2.1.0-rc.1"},       {true, "Foobar 3", "2.1.0-rc.1"},
      {true, "", "2.1.0-rc.1"},     {false, "Foo 2.1.0", "2.1.0-rc.1"},
  };
  for (const auto& c : cases) {
    StateRig rig(small_profile(c.publishable));
    ProductRow row = foo_row();
    EXPECT_EQ(latest_version_text(row), std::nullopt);
    // The version has a leading v that the expected fallback lacks, so the table also checks that
    // it is dropped.
    core::Release r = release("Foo", "v2.1.0-rc.1");
    r.name = c.name;
    row.latest = LatestRelease{r};
    EXPECT_EQ(latest_version_text(row), c.expected) << c.name;
  }
}

// A line is split at its first " / " when Arabic letters stand after it and none before. Arabic
// takes the right half, other languages such as German take the left. A line that does not fit
// this pattern stays whole, so an ordinary slash in an English sentence does no harm.
TEST(BackendTexts, ShowTheHalfOfABilingualLineThatFitsTheLanguage) {
  const std::string channel = "Download channel unavailable / قناة التنزيل غير متاحة";
  EXPECT_EQ(localize_bilingual_text(channel, "en"), "Download channel unavailable");
  EXPECT_EQ(localize_bilingual_text(channel, "de"), "Download channel unavailable");
  EXPECT_EQ(localize_bilingual_text(channel, "ar"), "قناة التنزيل غير متاحة");
  EXPECT_EQ(localize_bilingual_text("Read / write", "ar"), "Read / write") << "no Arabic letter";
  EXPECT_EQ(localize_bilingual_text("قناة / channel", "en"), "قناة / channel") << "the separator follows the Arabic";
  EXPECT_EQ(localize_bilingual_text("A / B / ب", "en"), "A");
  // The right half runs to the end of the line, so a later separator stays part of it, along with
  // the Latin letters before the Arabic.
  EXPECT_EQ(localize_bilingual_text("A / B / ب", "ar"), "B / ب");
  // Every line is judged on its own: the first and the last are split, the one without a separator
  // passes through, and the line breaks stay where they were.
  EXPECT_EQ(localize_bilingual_text("One / واحد\nplain\nTwo / اثنان", "ar"), "واحد\nplain\nاثنان");
  EXPECT_EQ(localize_bilingual_text("", "ar"), "");
  EXPECT_EQ(localize_bilingual_text("x / ي\n", "en"), "x\n");
}

// The messages arrive as finished English sentences, so the wording is the only thing to recognise
// them by. Product names are carried over untranslated, and a change in the backend's wording
// would make these texts appear in English.
TEST(BackendTexts, TheOpenAppMessagesAreRecognisedByTheirWordingAndTranslated) {
  EnglishAfterwards english;
  set_current_language(*find_language("ar"));
  EXPECT_EQ(localize_open_app_message("Foo is open. Close Foo to update."), "Foo مفتوح. أغلق Foo للتحديث.");
  EXPECT_EQ(localize_open_app_message("Foo is open. Close Bar to update."), "Foo is open. Close Bar to update.")
      << "two names: not the message";
  EXPECT_EQ(localize_open_app_message("Skipped while open: Foo, Bar. Close each to update."),
            "تُخطّيت لأنها مفتوحة: Foo, Bar. أغلق كلًّا منها للتحديث.");
  // With no names after the colon it does not count as the message and is returned as it came.
  EXPECT_EQ(localize_open_app_message("Skipped while open: "), "Skipped while open: ");
  // Text that is neither message goes through the bilingual split, using the current language.
  EXPECT_EQ(localize_open_app_message("Offline / غير متصل"), "غير متصل");
}

// Sets no language itself, so it relies on English being current, which the tests that switch
// languages restore.
TEST(BackendTexts, AnyOtherBackendTextShowsItsEnglishHalfInEnglish) {
  EXPECT_EQ(localize_open_app_message("Offline / غير متصل"), "Offline");
  EXPECT_EQ(localize_open_app_message("Skipped while open: "), "Skipped while open: ");
}

}  // namespace
}  // namespace qo::ui

namespace qo::ui {
namespace {

// A verdict counts when the release has assets or when the check for it failed; with no assets, no
// release or no answer yet, even a blocking one shows nothing. Where it counts, blocking gives
// Blocked with or without findings, and findings alone give Warning.
TEST(BuildBadge, BlockedOrWarningOnlyWhenTheVerdictAppliesToTheRelease) {
  StateRig rig(small_profile(true));
  const LatestRelease with_asset{release("Foo", "1.0.0", {asset("foo.AppImage")})};
  const LatestRelease without_asset{release("Foo", "1.0.0")};
  const LatestRelease failed{LatestRelease::Failed{"refused"}};
  const LatestRelease none{LatestRelease::NoRelease{}};
  const std::vector<core::Localized> findings{{"Needs glibc 2.38", "يحتاج glibc 2.38"}};
  const ChannelAnswer blocking{findings, true};
  const ChannelAnswer blocking_silent{{}, true};
  const ChannelAnswer warning{findings, false};
  const ChannelAnswer clean{{}, false};
  const struct {
    const char* what;
    const LatestRelease* latest;
    const ChannelAnswer* answer;
    BuildBadge expected;
  } cases[] = {
      {"blocking verdict on a release with assets", &with_asset, &blocking, BuildBadge::Blocked},
      {"blocking verdict without findings", &with_asset, &blocking_silent, BuildBadge::Blocked},
      {"blocking verdict after a failed check", &failed, &blocking, BuildBadge::Blocked},
      {"findings that do not block", &with_asset, &warning, BuildBadge::Warning},
      {"findings after a failed check", &failed, &warning, BuildBadge::Warning},
      {"a verdict that neither blocks nor finds", &with_asset, &clean, BuildBadge::None},
      {"no verdict", &with_asset, nullptr, BuildBadge::None},
      {"a release without assets, even blocked", &without_asset, &blocking, BuildBadge::None},
      {"a release without assets with findings", &without_asset, &warning, BuildBadge::None},
      {"no release", &none, &blocking, BuildBadge::None},
      {"no answer yet", nullptr, &warning, BuildBadge::None},
  };
  for (const auto& c : cases) {
    ProductRow row{&test::test_products()[0]};
    // A null pointer in the table becomes an unset field, which keeps "no answer yet" apart from
    // "no release" and "no verdict" apart from an empty one.
    row.latest = c.latest ? std::optional(*c.latest) : std::nullopt;
    row.channel_answer = c.answer ? std::optional(*c.answer) : std::nullopt;
    EXPECT_EQ(build_badge(row), c.expected) << c.what;
    // The tray and the install path use the same test of "blocked".
    EXPECT_EQ(is_build_blocked(row), c.expected == BuildBadge::Blocked) << c.what;
  }
}

}  // namespace
}  // namespace qo::ui

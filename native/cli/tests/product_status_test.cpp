/*
 * Checks how backend state becomes the product record that the command line shows. Most cases fill
 * a CliBackendState by hand with installed copies, channel answers and release verdicts, run
 * evaluate_product_status and compare the whole record with an expected one. Notes and repository
 * lookups also read state published through native calls, so those tests publish first and query
 * afterwards, with a ChannelWorld alive. The remaining tests cover finding or refusing a product
 * by id, turning requirement verdicts into reasons, and when an open copy holds back an update.
 */
#include "native/cli/product_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/channels/authorize.h"
#include "native/channels/repositories.h"
#include "native/channels/state.h"
#include "native/cli/output.h"
#include "testing/channel_fixtures.h"

namespace qo::cli {
namespace {

using native::NotListed;
using native::Offered;
using native::Unavailable;

// Expected when a release is offered but has no assets and the channel answer gives no reasons.
// Records are compared whole, so both languages must match the product code letter for letter.
const core::Localized kNoBuild{"The published release has no build for this platform yet.",
                               "لا يتضمن الإصدار المنشور نسخة لهذا النظام بعد."};
// Expected for a product that is not installed and has no release, whether its verdict is
// NotListed or missing.
const core::Localized kNoRelease{"No release is published in the download channel for this platform yet.",
                                 "لم يُنشر بعد أي إصدار لهذا النظام في قناة التنزيل."};

// The address and hash depend only on the name and fixed text, so an expected record can rebuild
// the same asset from the name and size.
core::Asset asset(std::string name, std::uint64_t size) {
  return {name, size, "https://dl.example.test/" + name, std::string(64, 'b')};
}

// A release named after the product, with `builds` assets.
core::Release release(std::string version, std::size_t builds = 1, std::string notes = {},
                      std::string product_name = "Qorvel Studio") {
  core::Release r;
  // The tag carries a "v" that the name and version lack, so a shown "v2.1.0" can only have come
  // from the tag.
  r.tag = "v" + version;
  r.version = core::parse_version(version);
  r.name = product_name + " " + version;
  r.notes = std::move(notes);
  // Builds are named build-0, build-1 and so on, with sizes 1000, 1001 and up. Zero builds gives a
  // release that exists but has nothing to download.
  for (std::size_t i = 0; i < builds; ++i) r.assets.push_back(asset("build-" + std::to_string(i), 1000 + i));
  return r;
}

// Without a version the copy still counts as installed; only its version is unknown.
native::install::InstalledCopy copy(std::optional<std::string> version) {
  native::install::InstalledCopy c;
  c.location = "/home/user/Applications/app.AppImage";
  if (version) c.version = core::parse_strict_version(*version);
  return c;
}

const core::ProfileProduct& product(std::string_view id) {
  const core::ProfileProduct* p = core::find_profile_product(id);
  // Throwing turns a mistyped id into a plain test failure instead of a null dereference.
  if (p == nullptr) throw std::logic_error("no such product in the built-in profile");
  return *p;
}

class ProductStatus : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the world exists before the test body runs
  // and is torn down after it.
  native::test::ChannelWorld world_{1'800'000'000};
};

TEST_F(ProductStatus, EvaluatesEachStatusRule) {
  struct Case {
    std::string name;
    std::string id;
    std::function<void(CliBackendState&)> given;
    // Each case writes only its differences from a default record, so a field it does not mention
    // is expected to stay empty or false.
    std::function<void(CliProductRecord&)> expect;  // applied to the record of an unknown, uninstalled product
  };
  const std::vector<Case> cases = {
      {"nothing known, not installed", "qostudio", [](CliBackendState&) {},
       [](CliProductRecord& r) {
         r.status = "not_available_for_platform";
         r.reasons = {kNoRelease};
       }},
      {"no release offered is the same", "qostudio",
       [](CliBackendState& s) { s.release_states["qostudio"] = NotListed{}; },
       [](CliProductRecord& r) {
         // A NotListed verdict must give the same record as no entry at all.
         r.status = "not_available_for_platform";
         r.reasons = {kNoRelease};
       }},
      {"an answer's notes are the only reasons of a release without a build", "qostudio",
       [](CliBackendState& s) {
         // The first member is the blocked flag, the second the reasons. As the answer already
         // brings a reason, the general "no build" text is not added.
         s.channel_answers["qostudio"] = {false, {{"Runs under emulation.", "يعمل بالمحاكاة."}}};
         s.release_states["qostudio"] = Offered{release("2.1.0", 0)};
       },
       [](CliProductRecord& r) {
         r.status = "not_available_for_platform";
         r.reasons = {{"Runs under emulation.", "يعمل بالمحاكاة."}};
         // The versions are still reported although nothing can be downloaded; size and assets
         // stay empty.
         r.latest_version = "2.1.0";
         r.machine_version = "2.1.0";
       }},
      {"a refusal with no reasons gives its text once, with no Arabic half", "qostudio",
       [](CliBackendState& s) { s.release_states["qostudio"] = Unavailable{"Refresh the download index."}; },
       [](CliProductRecord& r) {
         r.status = "blocked";
         r.blocked = true;
         // The refusal exists in one language only, so the Arabic half is left empty rather than
         // filled with a copy.
         r.reasons = {{"Refresh the download index.", ""}};
       }},
      {"a refusal written in both languages is kept whole, once", "qostudio",
       [](CliBackendState& s) {
         // The " / " inside the text is not a separator to split on: both halves stay together in
         // the first field.
         s.release_states["qostudio"] = Unavailable{"Download index unavailable / فهرس التنزيلات غير متاح"};
       },
       [](CliProductRecord& r) {
         r.status = "blocked";
         r.blocked = true;
         r.reasons = {{"Download index unavailable / فهرس التنزيلات غير متاح", ""}};
       }},
      {"an answer's refusal, one text in both places, is kept once", "qostudio",
       [](CliBackendState& s) {
         // Each reason has the same text in both halves, and the release verdict repeats the first
         // one. The second halves are emptied and the repeat is dropped, which leaves two reasons
         // instead of three.
         s.channel_answers["qostudio"] = {true,
                                          {{"couldn't reach example.net (refused)", "couldn't reach example.net (refused)"},
                                           {"Repository expired / انتهت صلاحية المستودع",
                                            "Repository expired / انتهت صلاحية المستودع"}}};
         s.release_states["qostudio"] = Unavailable{"couldn't reach example.net (refused)"};
       },
       [](CliProductRecord& r) {
         r.status = "blocked";
         r.blocked = true;
         r.reasons = {{"couldn't reach example.net (refused)", ""}, {"Repository expired / انتهت صلاحية المستودع", ""}};
       }},
      {"a refusal keeps the answer's reasons", "qostudio",
       [](CliBackendState& s) {
         // The answer itself does not block; the Unavailable verdict does. Its text "refused" is
         // left out because the answer already explains the state.
         s.channel_answers["qostudio"] = {false, {{"en", "ar"}}};
         s.release_states["qostudio"] = Unavailable{"refused"};
       },
       [](CliProductRecord& r) {
         r.status = "blocked";
         r.blocked = true;
         r.reasons = {{"en", "ar"}};
       }},
      {"installed but blocked, whatever the versions", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.0.0");
         // Blocking comes before the version comparison: 1.0.0 against 2.0.0 would otherwise be an
         // update. Size and assets are still filled in.
         s.channel_answers["qostudio"] = {true, {{"Needs 8 GB of memory.", "يحتاج إلى ذاكرة ٨ غيغابايت."}}};
         s.release_states["qostudio"] = Offered{release("2.0.0")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.0.0";
         r.installed_machine_version = "1.0.0";
         r.latest_version = "2.0.0";
         r.machine_version = "2.0.0";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "blocked";
         r.blocked = true;
         r.reasons = {{"Needs 8 GB of memory.", "يحتاج إلى ذاكرة ٨ غيغابايت."}};
       }},
      {"installed 1.2.3, release 1.2.3-beta.1", "qostudio",
       [](CliBackendState& s) {
         // A pre-release sorts before its final version, so 1.2.3-beta.1 is older than the
         // installed 1.2.3 and no update is offered.
         s.app_states["qostudio"] = copy("1.2.3");
         s.release_states["qostudio"] = Offered{release("1.2.3-beta.1")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.2.0 r3";  // the patch number carries the revision
         r.installed_machine_version = "1.2.3";
         r.latest_version = "1.2.3-beta.1";
         r.machine_version = "1.2.3-beta.1";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "installed";
       }},
      {"installed 1.2.3-beta.1, release 1.2.3", "qostudio",
       [](CliBackendState& s) {
         // The reverse case: the final 1.2.3 is newer than the installed beta.
         s.app_states["qostudio"] = copy("1.2.3-beta.1");
         s.release_states["qostudio"] = Offered{release("1.2.3")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         // A pre-release keeps its full text; the revision form is not applied to it.
         r.installed_version = "1.2.3-beta.1";
         r.installed_machine_version = "1.2.3-beta.1";
         r.latest_version = "1.2.3";
         r.machine_version = "1.2.3";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "update_available";
       }},
      {"installed 1.2.3+build5, release 1.2.3: the installed text is its own", "qostudio",
       [](CliBackendState& s) {
         // Build metadata does not affect the comparison, so the two versions rank as equal. The
         // installed text must still keep "+build5" and not borrow the release's shorter text.
         s.app_states["qostudio"] = copy("1.2.3+build5");
         s.release_states["qostudio"] = Offered{release("1.2.3")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.2.3+build5";
         r.installed_machine_version = "1.2.3+build5";
         r.latest_version = "1.2.3";
         r.machine_version = "1.2.3";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "installed";
       }},
      {"installed 1.2.3, release 1.2.3+build5: build metadata is no update", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.2.3");
         s.release_states["qostudio"] = Offered{release("1.2.3+build5")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         // The versions rank as equal but are not identical, so the installed copy shows its own
         // display form and not the release's "1.2.3+build5".
         r.installed_version = "1.2.0 r3";
         r.installed_machine_version = "1.2.3";
         r.latest_version = "1.2.3+build5";
         r.machine_version = "1.2.3+build5";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "installed";
       }},
      {"installed the very release: its display text is taken", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.4.203");
         core::Release r = release("1.4.203");
         // The name now holds the display form while the version stays 1.4.203, so latest_version
         // follows the name and machine_version the parsed version.
         r.name = "Qorvel Studio 1.4.2 r3";
         s.release_states["qostudio"] = Offered{r};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.4.2 r3";
         r.installed_machine_version = "1.4.203";
         r.latest_version = "1.4.2 r3";
         r.machine_version = "1.4.203";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "installed";
       }},
      {"an older installed copy shows in display form", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.4.203");
         s.release_states["qostudio"] = Offered{release("1.5.0", 2)};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         // 203 is 2 * 100 + 3, so the copy shows as 1.4.2 with revision 3; the machine text keeps
         // 1.4.203.
         r.installed_version = "1.4.2 r3";
         r.installed_machine_version = "1.4.203";
         r.latest_version = "1.5.0";
         r.machine_version = "1.5.0";
         // With builds of 1000 and 1001 the record's size is that of build-0, not the sum of 2001.
         r.size = 1000;
         r.assets = {asset("build-0", 1000), asset("build-1", 1001)};
         r.status = "update_available";
       }},
      {"the vault product keeps the plain version text", "qovault",
       [](CliBackendState& s) {
         s.app_states["qovault"] = copy("1.4.203");
         s.release_states["qovault"] = Offered{release("1.5.0", 1, {}, "Qorvel Vault")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         // The same 1.4.203 that reads "1.4.2 r3" for the studio product is left unsplit for this
         // id.
         r.installed_version = "1.4.203";
         r.installed_machine_version = "1.4.203";
         r.latest_version = "1.5.0";
         r.machine_version = "1.5.0";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "update_available";
       }},
      {"installed, the release has no build here", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.0.0");
         s.release_states["qostudio"] = Offered{release("2.0.0", 0)};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.0.0";
         r.installed_machine_version = "1.0.0";
         r.latest_version = "2.0.0";
         r.machine_version = "2.0.0";
         // The missing build decides before the versions do: 2.0.0 is newer than 1.0.0, but an
         // update that cannot be downloaded is not announced.
         r.status = "not_available_for_platform";
         r.reasons = {kNoBuild};
       }},
      {"installed without a known version", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy(std::nullopt);
         s.release_states["qostudio"] = Offered{release("2.0.0")};
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.latest_version = "2.0.0";
         r.machine_version = "2.0.0";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         // With no installed version there is nothing to compare, so the result is "installed" and
         // not an update; both installed version fields stay empty.
         r.status = "installed";
       }},
      {"not installed, offered with a build", "qostudio",
       [](CliBackendState& s) {
         core::Release r = release("2.1.0");
         r.version.reset();  // a tag that does not parse
         // With no parsed version the machine text falls back to the raw tag, while the display
         // text still comes from the release name.
         r.tag = "nightly";
         s.release_states["qostudio"] = Offered{r};
       },
       [](CliProductRecord& r) {
         r.latest_version = "2.1.0";
         r.machine_version = "nightly";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "not_installed";
       }},
      {"a release named exactly the product shows its tag", "qostudio",
       [](CliBackendState& s) {
         core::Release r = release("2.1.0");
         // After the product name only spaces are left, which does not count as a version text, so
         // the tag is shown.
         r.name = "Qorvel Studio  ";
         s.release_states["qostudio"] = Offered{r};
       },
       [](CliProductRecord& r) {
         r.latest_version = "v2.1.0";
         r.machine_version = "2.1.0";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "not_installed";
       }},
      {"a release named otherwise shows its tag", "qostudio",
       [](CliBackendState& s) {
         core::Release r = release("2.1.0");
         // The name has to begin with the full product name; "Studio 2.1.0" does not, so its
         // number is not used.
         r.name = "Studio 2.1.0";
         s.release_states["qostudio"] = Offered{r};
       },
       [](CliProductRecord& r) {
         r.latest_version = "v2.1.0";
         r.machine_version = "2.1.0";
         r.size = 1000;
         r.assets = {asset("build-0", 1000)};
         r.status = "not_installed";
       }},
      {"flags, and an open copy that holds the update back", "qostudio",
       [](CliBackendState& s) {
         s.app_states["qostudio"] = copy("1.0.0");
         s.rollback_available["qostudio"] = true;
         s.automatic_updates["qostudio"] = true;
         // The key says that the app is open, the value whether this holds back an update. True
         // fills both open and open_reason.
         s.open_apps["qostudio"] = true;
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.0.0";
         r.installed_machine_version = "1.0.0";
         // No release is known in this case, yet an installed product stays "installed" and gets
         // no reason.
         r.status = "installed";
         r.rollback_available = true;
         r.update_automatically = true;
         r.open = true;
         r.open_reason = "Qorvel Studio is open. Close Qorvel Studio to update.";
       }},
      {"flags that are false stay false", "qostudio",
       [](CliBackendState& s) {
         s.rollback_available["qostudio"] = false;
         s.automatic_updates["qostudio"] = false;
         // Another product's flag must not leak into this record.
         s.rollback_available["qonotes"] = true;
       },
       [](CliProductRecord& r) {
         r.status = "not_available_for_platform";
         r.reasons = {kNoRelease};
       }},
      {"the open vault offered as .EXE: open, with nothing held back", "qovault",
       [](CliBackendState& s) {
         s.app_states["qovault"] = copy("1.0.0");
         // The upper-case .EXE is recognised, so the stored value is false: the app is open but
         // the update may go ahead. That gives open without an open_reason.
         s.open_apps["qovault"] = !native::is_vault_windows_installer("qovault", "QorvelVault-Setup.EXE");
       },
       [](CliProductRecord& r) {
         r.installed = true;
         r.installed_version = "1.0.0";
         r.installed_machine_version = "1.0.0";
         r.status = "installed";
         r.open = true;
       }},
      {"an open entry without an installed copy", "qostudio",
       [](CliBackendState& s) { s.open_apps["qostudio"] = true; },
       [](CliProductRecord& r) {
         r.status = "not_available_for_platform";
         r.reasons = {kNoRelease};
       }},
  };
  for (const Case& c : cases) {
    CliBackendState state;
    c.given(state);
    // Begins as a default record plus id and name, to which the case then applies its differences.
    CliProductRecord expected;
    expected.id = c.id;
    expected.name = std::string(product(c.id).name);
    c.expect(expected);
    const CliProductRecord actual = evaluate_product_status(state, product(c.id));
    // The JSON comparison makes a failure readable field by field; the record comparison after it
    // also covers what the JSON might not show.
    EXPECT_EQ(write_status_json(actual), write_status_json(expected)) << c.name;
    EXPECT_EQ(actual, expected) << c.name;
    // The blocked flag and the status word state the same fact and must agree in each case.
    EXPECT_EQ(actual.blocked, actual.status == "blocked") << c.name;
  }
}

TEST_F(ProductStatus, ReadsReleaseNotesOnlyFromAnObjectOfStrings) {
  struct Case {
    std::string notes;
    std::map<std::string, std::string> expected;
  };
  // Notes are taken whole or not at all: one value that is not a string, text after the closing
  // brace or a missing brace gives an empty map. A repeated key keeps its last value, so "en" ends
  // as "c".
  const std::vector<Case> cases = {
      {R"({"en": "Faster start.", "ar": "بدء أسرع."})", {{"ar", "بدء أسرع."}, {"en", "Faster start."}}},
      {R"({"fr": "a", "en": "b", "en": "c"})", {{"en", "c"}, {"fr", "a"}}},
      {R"({})", {}},
      {"Faster start and fewer crashes.", {}},
      {R"({"en": "a", "ar": 1})", {}},
      {R"({"en": "a"} x)", {}},
      {R"(["en", "a"])", {}},
      {R"("en")", {}},
      {R"({"en": "a")", {}},
  };
  for (const Case& c : cases) {
    CliBackendState state;
    state.release_states["qostudio"] = Offered{release("1.0.0", 1, c.notes)};
    EXPECT_EQ(evaluate_product_status(state, product("qostudio")).release_notes, c.expected) << c.notes;
  }
}

TEST_F(ProductStatus, TakesNotesFromTheChannelEntryThatFitsThisComputer) {
  feed::ChannelEntry studio;
  studio.product = "qostudio";
  studio.platform = feed::FeedPlatform::LinuxX64;
  studio.upstream_version = "1.2.3";
  // The machine version joins patch and revision: 3 * 100 + 7 gives 1.2.307.
  studio.revision = 7;
  studio.machine_version = "1.2.307";
  studio.url = "pkg/qostudio-1.2.3.AppImage";
  studio.artifact_sha256 = std::string(64, 'a');
  studio.size = 2'000'000;
  // The Windows entry differs only in platform and address, so those two alone can separate it
  // from the Linux one.
  feed::ChannelEntry windows = studio;
  windows.platform = feed::FeedPlatform::WindowsX64;
  windows.url = "pkg/qostudio-1.2.3.msi";
  auto channel = std::make_shared<native::ChannelState>();
  // Windows comes first on purpose: a lookup that took the first entry with a matching product
  // would return the wrong notes.
  channel->entries = {windows, studio};
  channel->base_url = "https://dl.example.test/channel";
  // qonotes is served by the channel but has no entry, which is a different case from qomail,
  // which no channel serves.
  channel->product_ids = {"qostudio", "qonotes"};
  native::publish_channel_discovery({}, {channel}, {});
  // Notes are stored under product and address, and the address has to be the entry's relative
  // one, without base_url in front.
  native::store_release_notes({{{"qostudio", windows.url}, R"({"en": "Windows notes"})"},
                               {{"qostudio", studio.url}, R"({"en": "Linux notes", "ar": "ملاحظات"})"}});

  // The lookup returns the stored JSON text unparsed; evaluate_product_status turns it into a map.
  EXPECT_EQ(lookup_channel_entry_notes("qostudio"), R"({"en": "Linux notes", "ar": "ملاحظات"})");
  EXPECT_EQ(lookup_channel_entry_notes("qonotes"), std::nullopt) << "served, but no entry";
  EXPECT_EQ(lookup_channel_entry_notes("qomail"), std::nullopt) << "no channel";

  CliBackendState state;
  const std::map<std::string, std::string> linux_notes = {{"ar", "ملاحظات"}, {"en", "Linux notes"}};
  // The state is still empty here, so the notes come from the published channel even with no
  // release verdict.
  EXPECT_EQ(evaluate_product_status(state, product("qostudio")).release_notes, linux_notes) << "no release";
  state.release_states["qostudio"] = Offered{release("1.2.307", 1, "")};
  EXPECT_EQ(evaluate_product_status(state, product("qostudio")).release_notes, linux_notes) << "release without notes";
  // A release with notes of its own replaces the channel's notes entirely; the two are not merged,
  // so the Arabic entry is gone.
  state.release_states["qostudio"] = Offered{release("1.2.307", 1, R"({"en": "Release notes"})")};
  EXPECT_EQ(evaluate_product_status(state, product("qostudio")).release_notes,
            (std::map<std::string, std::string>{{"en", "Release notes"}}));
}

void store_repository_products(std::vector<core::RepositoryProduct> products) {
  // The settings go in before the refresh is stored, because the generation passed with the
  // refresh is read from them afterwards.
  native::set_repository_settings({feed::official_repository()});
  native::RepositoryRefresh refresh;
  refresh.repositories = {feed::official_repository()};
  refresh.products = std::move(products);
  // A failed ASSERT leaves only this helper, not the test that called it; GoogleTest also requires
  // such a function to return void.
  ASSERT_TRUE(native::store_repository_refresh(native::copy_repository_settings().generation, refresh));
}

core::RepositoryProduct repository_product(std::string id, std::string name, std::string display_name, bool listed) {
  core::RepositoryProduct p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.display_name = std::move(display_name);
  p.listed = listed;
  return p;
}

TEST_F(ProductStatus, FindsCatalogueProductsAndRefusesTheRest) {
  CliBackendState state;
  state.app_states["qonotes"] = copy("1.0.0");
  const auto notes = find_cli_product(state, "qonotes");
  ASSERT_TRUE(notes);
  // For a catalogue product the lookup adds nothing of its own: it returns the same record as a
  // direct evaluation.
  EXPECT_EQ(*notes, evaluate_product_status(state, product("qonotes")));
  EXPECT_TRUE(notes->installed);

  // Ids must match exactly, in case and in length. The launcher is not a product here either, and
  // the message repeats the id as typed.
  for (const char* id : {"qolauncher", "nope", "QONOTES", "qonotes-"}) {
    const auto found = find_cli_product(state, id);
    // This has to be an ASSERT, since error() has meaning only when the lookup failed.
    ASSERT_FALSE(found) << id;
    EXPECT_EQ(found.error(), (CliFailure{std::string("Unknown product: ") + id, kExitUnknownProduct}));
  }

  // The entries cover a blank display name, a real one, a product that is still listed, and the
  // launcher's own id.
  store_repository_products({repository_product("qoretired", "qoretired", " \t", false),
                             repository_product("qoarchive", "qoarchive", "Qorvel Archive Tools", false),
                             repository_product("qoshown", "qoshown", "", true),
                             repository_product("qolauncher", "qolauncher", "", false)});
  // The display name is only white space, so a name is made from the id: "qo" gives "Qorvel" and
  // the rest is capitalised as "Retired".
  EXPECT_EQ(resolve_cli_product("qoretired"), "Qorvel Retired");
  EXPECT_EQ(resolve_cli_product("qoarchive"), "Qorvel Archive Tools");
  // Only unlisted products resolve to a name here; a listed one gives nothing.
  EXPECT_EQ(resolve_cli_product("qoshown"), std::nullopt) << "listed";
  EXPECT_EQ(resolve_cli_product("qolauncher"), std::nullopt) << "the launcher itself";
  EXPECT_EQ(resolve_cli_product("qoRetired"), std::nullopt) << "ids compare exactly";

  const auto retired = find_cli_product(state, "qoretired");
  ASSERT_FALSE(retired);
  // A known but unlisted product gets its own exit code and a message about existing copies, so it
  // can be told apart from a mistyped id.
  EXPECT_EQ(retired.error(), (CliFailure{"Qorvel Retired is not offered for new installs at the moment. Copies "
                                         "already installed keep working and can still be updated and removed.",
                                         kExitNotOffered}));
  // As resolve_cli_product gives no name for these two, they end as unknown rather than as not
  // offered.
  EXPECT_EQ(find_cli_product(state, "qoshown").error().code, kExitUnknownProduct);
  EXPECT_EQ(find_cli_product(state, "qolauncher").error().code, kExitUnknownProduct);
}

TEST_F(ProductStatus, NotOfferedRefusesOnlyNewInstallsOfANamedProduct) {
  // An installed copy is let through even when the product has a not-offered name, so updating and
  // removing keep working.
  EXPECT_TRUE(refuse_not_offered(true, "Qorvel Retired"));
  // Without a name there is nothing to refuse, although no copy is installed.
  EXPECT_TRUE(refuse_not_offered(false, std::nullopt));
  const auto refused = refuse_not_offered(false, "Qorvel Retired");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kExitNotOffered);
}

TEST(RequirementReasons, ConvertsEachVerdictKind) {
  using machine::RequirementOutcome;
  const machine::RequirementIssue blocking{"ram_low", "Needs more memory.", "يحتاج إلى ذاكرة أكبر."};
  const machine::RequirementIssue note{"check_skipped", "The disk was not measured.", "لم يُقَس القرص."};
  // Returns an optional so that the calls have the same argument type as the std::nullopt case at
  // the end.
  auto verdict = [](RequirementOutcome outcome, std::vector<machine::RequirementIssue> issues) {
    machine::RequirementVerdict v;
    v.outcome = outcome;
    v.issues = std::move(issues);
    return std::optional(v);
  };
  // A blocking verdict passes on its notes as well as the blocking issue, in their given order.
  // The issue codes, such as "ram_low", are dropped; only the two texts remain.
  EXPECT_EQ(requirement_reasons(verdict(RequirementOutcome::Blocked, {blocking, note})),
            (RequirementReasons{true, {{blocking.english, blocking.arabic}, {note.english, note.arabic}}}));
  // Notes alone give reasons without setting the blocked flag.
  EXPECT_EQ(requirement_reasons(verdict(RequirementOutcome::CompatibleWithNotes, {note})),
            (RequirementReasons{false, {{note.english, note.arabic}}}));
  EXPECT_EQ(requirement_reasons(verdict(RequirementOutcome::Compatible, {})), (RequirementReasons{}));
  // No verdict reads the same as a compatible one: not blocked, with no reasons.
  EXPECT_EQ(requirement_reasons(std::nullopt), (RequirementReasons{}));
}

TEST(OpenCopies, OnlyTheVaultOfferedAsAWindowsInstallerLetsAnUpdateThrough) {
  // The ending is compared without regard to case, and ".exe" with nothing before it is enough.
  // The same names fail for another product id.
  for (const char* name : {"Setup.exe", "Setup.EXE", "a.ExE", ".exe"}) {
    EXPECT_TRUE(native::is_vault_windows_installer("qovault", name)) << name;
    EXPECT_FALSE(native::is_vault_windows_installer("qostudio", name)) << name;
  }
  // The dot is required and the ending has to be last, so "Setupexe" and "Setup.exe.zip" both
  // fail.
  for (const char* name : {"exe", "Setup.exe.zip", "Setup.msi", "Setupexe", ""}) {
    EXPECT_FALSE(native::is_vault_windows_installer("qovault", name)) << name;
  }

  // This test does not use the fixture, so it creates the world itself before asking about channel
  // state.
  native::test::ChannelWorld world(1'800'000'000);
  CliBackendState state;
  EXPECT_TRUE(open_copy_blocks_update(state, "qostudio"));
  // With no verdict there is no proof that the offer is a Windows installer, so the open copy
  // still holds the update back.
  EXPECT_TRUE(open_copy_blocks_update(state, "qovault")) << "no verdict";
  state.release_states["qovault"] = NotListed{};
  EXPECT_TRUE(open_copy_blocks_update(state, "qovault")) << "no release";
  state.release_states["qovault"] = Offered{release("1.0.0", 1, {}, "Qorvel Vault")};
  // An offered release alone is not enough; its one asset, build-0, is no .exe either, so the
  // vault is treated like other products.
  EXPECT_TRUE(open_copy_blocks_update(state, "qovault")) << "the channel offers no installer for it";
}

}  // namespace
}  // namespace qo::cli

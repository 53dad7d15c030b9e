/*
 * Drives the launcher's interface state with backend events and checks what each leaves behind:
 * product rows, dialogs, notices, settings, and the bool that asks for a repaint. Events go in by
 * two routes: rig.apply hands over a single event, while rig.frame runs a whole frame, which sends
 * commands to the backend and works through a batch queued in backend->passes. Rows hold pointers
 * into the published catalogue, so the catalogue tests compare addresses as well as contents.
 * Notices take their expiry from the frame time, which tests set before the event. The current
 * interface language is shared beyond one rig, so a test that changes it has to put it back.
 */
#include "ui/state/backend_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog.h"
#include "qorvel-machine/profile.h"
#include "testing/log_capture.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/hand_over.h"
#include "ui/state/notices.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace event = native::backend::event;
using Event = native::backend::BackendEvent;

// Each event with the repaint answer it must give on a state that holds
// nothing yet, and what it must leave in the state.
struct Case {
  // Goes into the failure trace, because the table tests run many cases from one loop and the line
  // number alone would not tell them apart.
  const char* name;
  // Spent once the case has run, since run_cases moves it into the rig.
  Event event;
  bool repaint;
  // May be left empty, as for events about a product without a row; then the repaint answer is the
  // whole expectation.
  std::function<void(StateRig&)> check;
};

// Runs the cases in order on one rig, so a case sees what earlier ones left behind and the order
// of a table is part of the test. The vector is taken by value because the events are moved out of
// it.
void run_cases(StateRig& rig, std::vector<Case> cases) {
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.apply(std::move(c.event)), c.repaint);
    if (c.check) c.check(rig);
  }
}

// The events here name foo, bar and baz, which have rows, and "nothing", which has none. An event
// without a row must still give its answer and must not create trouble for the cases after it.
TEST(BackendEvents, ProductStateEventsChangeTheirRowAndAnswerAsTheTableSays) {
  StateRig rig(small_profile(true));
  // Some checks capture this by reference, so it has to outlive run_cases; the events take copies.
  native::install::InstalledCopy copy = test::installed_copy("2.0.0");
  std::vector<Case> cases;
  cases.push_back({"AppState", event::AppState{"foo", copy}, true, [&](StateRig& r) {
                     EXPECT_EQ(r.row("foo").installed, copy);
                     EXPECT_TRUE(r.row("foo").local_state_known);
                   }});
  // A scan that found nothing still sets local_state_known. That separates "looked and not
  // installed" from "not looked yet", which an empty installed value cannot do alone.
  cases.push_back({"AppState, none", event::AppState{"bar", std::nullopt}, true, [](StateRig& r) {
                     EXPECT_FALSE(r.row("bar").installed);
                     EXPECT_TRUE(r.row("bar").local_state_known);
                   }});
  // Asks for a repaint although no row changed: the answer for this kind of event does not depend
  // on finding the product.
  cases.push_back({"AppState without a row", event::AppState{"nothing", copy}, true, {}});
  cases.push_back({"ReleaseState offered", test::offered("foo", release("Foo", "2.1.0")), true, [](StateRig& r) {
                     ASSERT_TRUE(r.row("foo").latest);
                     EXPECT_EQ(r.row("foo").latest->release()->tag, "2.1.0");
                     EXPECT_EQ(r.row("foo").release_detail, 0);
                   }});
  // Not listed is an answer in its own right and is stored as NoRelease, distinct from Failed and
  // from an absent latest.
  cases.push_back(
      {"ReleaseState not listed", event::ReleaseState{native::NotListed{}, "bar", false}, true,
       [](StateRig& r) { EXPECT_TRUE(std::holds_alternative<LatestRelease::NoRelease>(r.row("bar").latest->value)); }});
  // The last field of the event ends up in release_detail: true gives 1 here, where the offered
  // release above gave 0.
  cases.push_back({"ReleaseState refused without connections",
                   event::ReleaseState{native::Unavailable{"no HTTPS"}, "baz", true}, true, [](StateRig& r) {
                     EXPECT_EQ(*r.row("baz").latest, LatestRelease{LatestRelease::Failed{"no HTTPS"}});
                     EXPECT_EQ(r.row("baz").release_detail, 1);
                   }});
  cases.push_back({"ReleaseState without a row", test::offered("nothing", release("X", "1.0.0")), true, {}});
  // Relies on the offered case above having given foo release 2.1.0; otherwise there would be
  // nothing to replace. A profile made with small_profile(false) keeps the known release instead,
  // as AFailedRefreshKeepsAKnownReleaseInTheClassicDesign shows.
  cases.push_back({"ReleaseState failed, page design", event::ReleaseState{native::Unavailable{"down"}, "foo", false},
                   true, [](StateRig& r) { EXPECT_TRUE(r.row("foo").latest->failed()) << "the failure replaces it"; }});
  cases.push_back({"RollbackAvailability", event::RollbackAvailability{"foo", true}, true,
                   [](StateRig& r) { EXPECT_TRUE(r.row("foo").rollback_available); }});
  cases.push_back({"RollbackAvailability without a row", event::RollbackAvailability{"nothing", true}, true, {}});
  // The reason is a pair of an English and an Arabic text, and both are kept in the row; no
  // language is chosen at this point.
  cases.push_back({"ChannelAnswer", event::ChannelAnswer{"foo", {{"Needs X", "يحتاج"}}, true}, true, [](StateRig& r) {
                     EXPECT_EQ(r.row("foo").channel_answer, (ChannelAnswer{{{"Needs X", "يحتاج"}}, true}));
                   }});
  cases.push_back({"ChannelAnswer, empty", event::ChannelAnswer{"bar", {}, false}, true, [](StateRig& r) {
                     ASSERT_TRUE(r.row("bar").channel_answer) << "present and empty is not absent";
                     EXPECT_TRUE(r.row("bar").channel_answer->reasons.empty());
                   }});
  // The first of three events that change the state yet answer false, so a repaint answer cannot
  // be read as "something changed".
  cases.push_back(
      {"PartialDownload", event::PartialDownload{event::PartialBytes{10, 100}, "foo"}, false, [](StateRig& r) {
         EXPECT_EQ(r.row("foo").kept_download, (event::PartialBytes{10, 100}));
       }});
  cases.push_back({"DownloadKept", event::DownloadKept{"foo", true}, false,
                   [](StateRig& r) { EXPECT_TRUE(r.row("foo").download_kept); }});
  // Switching automatic updates off is stored as an explicit false under the product id. Comparing
  // the whole map also shows that no other product gained an entry.
  cases.push_back({"AutomaticUpdateChanged", event::AutomaticUpdateChanged{"foo", false}, false, [](StateRig& r) {
                     EXPECT_EQ(r.app.settings.qorvel.auto_update_apps, (std::map<std::string, bool>{{"foo", false}}));
                   }});
  run_cases(rig, std::move(cases));
  // Covers the whole table, including the two failed release checks: those show in the row and
  // raise no notice.
  EXPECT_THAT(rig.notice_texts(), IsEmpty());
}

// A computer as the local-state scan reports it, named `os_name`.
machine::Profile computer(std::string os_name) {
  // Starts from the initial profile so that fields not set below hold its defaults, and two
  // computers differ in os_name alone.
  machine::Profile p = machine::initial_profile();
  p.os_name = std::move(os_name);
  p.os_version = "12";
  p.windows_build = 4'294'967'295u;  // the largest build number the report holds
  p.native_arch = machine::CpuArch::X64;
  p.distro_id = "debian";
  p.package_family = machine::PackageFamily::Deb;
  p.cpu.logical_cores = 8;
  p.gpus = {machine::Gpu{"Radeon", "AMD", std::nullopt}};
  return p;
}

// Replaces the first match. A missing match fails the test, because the unchanged text would still
// be a good report and the case built from it would test nothing. EXPECT_NE does not stop the
// function, so the position is checked again before replace, which would throw on npos.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// For each unreadable text the rig goes through four reports: bad, good, bad, good. That covers a
// failure with nothing stored, a failure with something stored, and recovery after each.
TEST(BackendEvents, AMachineReportIsKeptOnlyWhenItReadsAsAReport) {
  // Two distinct good reports are needed: were they equal, "the earlier one stays" and "a good one
  // replaces it" would look the same.
  const machine::Profile earlier = computer("Debian GNU/Linux");
  const machine::Profile later = computer("Debian GNU/Linux 12 (bookworm)");
  const std::string good = machine::write_machine_report(later);
  // Makes sure that the written report spells the name and the build number the way the
  // replacements below search for them.
  ASSERT_TRUE(good.find("\"os_name\":\"Debian GNU/Linux 12 (bookworm)\"") != std::string::npos &&
              good.find("4294967295") != std::string::npos)
      << good;

  // Apart from the two blank texts, each entry is the good report with one defect. The byte 0xff
  // occurs nowhere in valid UTF-8, and the escape \xff ends at the closing bracket because that is
  // no hex digit. 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
  const struct {
    const char* name;
    std::string text;
  } unreadable[] = {
      {"empty", ""},
      {"white space only", " \t\r\n "},
      {"something after the report", good + "}"},
      {"a byte that is not UTF-8", replaced(good, "(bookworm)", "(bookworm\xff)")},
      {"a build number past 32 bits", replaced(good, "4294967295", "4294967296")},
  };
  // An error notice lives 8 seconds: the rig's time is set to 100 below, so it expires at 108. The
  // last field marks it as an error.
  const Notice not_read{"The computer report could not be read.", 108.0, true};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    // A fresh rig per text, so that machine_report really starts out absent and the notice counts
    // start from zero.
    StateRig rig(small_profile(true));
    rig.input.time = 100;
    EXPECT_FALSE(rig.apply(event::MachineReport{c.text}));
    EXPECT_EQ(rig.app.machine_report, std::nullopt) << "none before, none after";
    EXPECT_THAT(rig.app.notices, ElementsAre(not_read));

    // A good report also answers false, so the return value does not tell whether the report was
    // accepted; the stored profile and the notice count do.
    EXPECT_FALSE(rig.apply(event::MachineReport{machine::write_machine_report(earlier)}));
    EXPECT_EQ(rig.app.machine_report, earlier);
    EXPECT_EQ(rig.app.notices.size(), 1u) << "a good report shows nothing";
    EXPECT_FALSE(rig.apply(event::MachineReport{c.text}));
    EXPECT_EQ(rig.app.machine_report, earlier) << "the earlier report stays";
    // The second failure adds a second, equal notice; repeated texts are not merged.
    EXPECT_THAT(rig.app.notices, ElementsAre(not_read, not_read));

    // White space around a report is accepted, unlike the closing brace after it in the table
    // above. The stored profile must equal the one that was written, so nothing is lost on the way
    // through text.
    EXPECT_FALSE(rig.apply(event::MachineReport{" \n" + good + "\t"}));
    EXPECT_EQ(rig.app.machine_report, later) << "a good one replaces it";
    EXPECT_EQ(rig.app.notices.size(), 2u);
  }
}

// The notice is raised under Arabic and read back after the language has been reset. A match
// therefore shows that this text was translated when the notice was made, not when it is shown.
TEST(BackendEvents, AnUnreadableMachineReportIsNoticedInTheInterfaceLanguage) {
  StateRig rig(small_profile(true));
  set_current_language(*find_language("ar"));
  rig.apply(event::MachineReport{"{"});
  // Has to be looked up while Arabic is still current; after the next line translate would work in
  // the first language of the list.
  const std::string expected(translate("The computer report could not be read."));
  set_current_language(LANGUAGES[0]);
  // Guards the comparison below: with no Arabic entry both sides could be the same English text
  // and the test would pass without showing anything.
  EXPECT_NE(expected, "The computer report could not be read.");
  EXPECT_THAT(rig.notice_texts(), ElementsAre("error: " + expected));
}

// A failed check says nothing about the release, so the known one stays; a NotListed answer is
// definite and replaces it. Both ask for a repaint, even though the failure leaves the release as
// it was.
TEST(BackendEvents, AFailedRefreshKeepsAKnownReleaseInTheClassicDesign) {
  StateRig rig(small_profile(false));
  rig.apply(test::offered("foo", release("Foo", "2.1.0")));
  EXPECT_TRUE(rig.apply(event::ReleaseState{native::Unavailable{"offline"}, "foo", false}));
  EXPECT_EQ(rig.row("foo").latest->release()->tag, "2.1.0");
  EXPECT_TRUE(rig.apply(event::ReleaseState{native::NotListed{}, "foo", false}));
  EXPECT_TRUE(std::holds_alternative<LatestRelease::NoRelease>(rig.row("foo").latest->value));
}

TEST(BackendEvents, ChecksNoticesFeedsAndDialogsAnswerAsTheTableSays) {
  StateRig rig(small_profile(true));
  // Shows up twice below: as the time the cache report was received, 50, and in the expiry of the
  // error notice, 50 + 8 = 58.
  rig.input.time = 50;
  core::FeedNotice announcement{1, "a", "Hello", "Body", std::nullopt};
  core::FeedNotice alert{2, "b", "Careful", "Body", "https://example.com"};
  std::vector<Case> cases;
  cases.push_back(
      {"CheckStarted", event::CheckStarted{}, false, [](StateRig& r) { EXPECT_TRUE(r.app.check_running); }});
  // The second field becomes the stored time of the last check, the first the summary and the
  // third the flag. CheckStarted ran just before, so check_running really goes from true to false
  // here.
  cases.push_back({"CheckFinished", event::CheckFinished{std::nullopt, 1'800'000'500, 0}, true, [](StateRig& r) {
                     EXPECT_FALSE(r.app.check_running);
                     EXPECT_TRUE(r.app.checked_once);
                     EXPECT_EQ(r.app.settings.last_check, 1'800'000'500);
                     EXPECT_EQ(r.app.last_check_summary, std::nullopt);
                     EXPECT_EQ(r.app.last_check_flag, 0);
                   }});
  // The time is 100 lower than in the case before, so keeping the larger of the two values would
  // fail. The first field differs from it, which would expose a mix-up of the two.
  cases.push_back(
      {"CheckFinished with a reset", event::CheckFinished{1'800'009'000, 1'800'000'400, 2}, true, [](StateRig& r) {
         EXPECT_EQ(r.app.settings.last_check, 1'800'000'400) << "always overwritten";
         EXPECT_EQ(r.app.last_check_summary, 1'800'009'000);
         EXPECT_EQ(r.app.last_check_flag, 2);
       }});
  // The two lists of the event stay apart in the state, the first in feed_notices and the second
  // in feed_notices_extra. Neither becomes a pop-up notice, which the next case confirms by
  // finding none.
  cases.push_back({"FeedNotices", event::FeedNotices{{announcement}, {alert}}, false, [&](StateRig& r) {
                     EXPECT_THAT(r.app.feed_notices, ElementsAre(announcement));
                     EXPECT_THAT(r.app.feed_notices_extra, ElementsAre(alert));
                   }});
  // Has to come before the notice with a text, since it expects that no notice has been shown on
  // this rig so far.
  cases.push_back({"Notice with a count", event::Notice{std::uint64_t{3}}, false,
                   [](StateRig& r) { EXPECT_THAT(r.app.notices, IsEmpty()) << "a finished batch shows nothing"; }});
  // Backend texts can carry English and Arabic around a slash; under English just the part before
  // it is kept. A text notice counts as an error, hence the 8 seconds from 50 to 58.
  cases.push_back({"Notice with a text", event::Notice{std::string("Offline / غير متصل")}, false, [](StateRig& r) {
                     ASSERT_EQ(r.app.notices.size(), 1u);
                     EXPECT_EQ(r.app.notices[0], (Notice{"Offline", 58.0, true}));
                   }});
  // This report goes into the context's store rather than the app state, together with the frame
  // time at which it came, so a reader can tell its age.
  cases.push_back({"DownloadCacheInfo", event::DownloadCacheInfo{"/cache/downloads", std::nullopt, 4096, true}, false,
                   [](StateRig& r) {
                     const DownloadCacheReport* report = r.context.store().find(kDownloadCacheReportKey);
                     ASSERT_NE(report, nullptr);
                     EXPECT_EQ(report->info.total_bytes, 4096u);
                     EXPECT_EQ(report->received_at, 50.0);
                   }});
  cases.push_back({"SelfUpdateFailedEarlier",
                   event::SelfUpdateFailedEarlier{"Failed / فشل", "0.6.1", "/tmp/installer", 3}, true, [](StateRig& r) {
                     ASSERT_TRUE(r.app.self_update_failure);
                     EXPECT_EQ(r.app.self_update_failure->detail, "/tmp/installer");
                   }});
  // Once the launcher's own update is done, the state asks for the program to quit; no repaint is
  // requested for it.
  cases.push_back({"SelfUpdateFinished", event::SelfUpdateFinished{}, false,
                   [](StateRig& r) { EXPECT_TRUE(r.app.quit_requested); }});
  run_cases(rig, std::move(cases));
}

// Covers both outcomes of adding a repository: a success when no dialog state exists and a failure
// while the dialog is open and verifying.
TEST(BackendEvents, RepositoryAddedFillsTheDialogStateOrMakesOne) {
  StateRig rig(small_profile(true));
  feed::RepositoryConfig added;
  added.id = "acme";
  added.public_key = "KEY";
  EXPECT_TRUE(rig.apply(event::RepositoryAdded{added}));
  const AddRepositoryDialogState* state = rig.context.store().find(kAddRepositoryKey);
  ASSERT_NE(state, nullptr) << "a dialog never opened gets a state of its own";
  EXPECT_EQ(state->preview, added);
  // The state made here merely holds the preview. It stays closed, so an answer that arrives
  // without a dialog does not make one pop up.
  EXPECT_FALSE(state->open);
  EXPECT_FALSE(state->verifying);

  // Starts from a stale preview, no error, open and verifying, so that each change the failure
  // makes can be seen.
  rig.context.store().put(kAddRepositoryKey,
                          AddRepositoryDialogState{added, "https://acme.example", "KEY", std::nullopt, true, true});
  EXPECT_TRUE(rig.apply(event::RepositoryAdded{fail(std::string("The signature is not valid"))}));
  // Looked up again because put has replaced the entry that the earlier pointer referred to.
  state = rig.context.store().find(kAddRepositoryKey);
  // A failure clears the preview, stores the error and ends verifying. The address, the key and
  // the open dialog stay, so the user can correct the input and try again.
  EXPECT_EQ(*state, (AddRepositoryDialogState{std::nullopt, "https://acme.example", "KEY", "The signature is not valid",
                                              true, false}));
}

// ---- Catalogue checks ----

std::vector<core::RepositoryProduct> catalogue_of(std::vector<std::pair<std::string, std::string>> products) {
  std::vector<core::RepositoryProduct> out;
  for (auto& [id, name] : products) out.push_back(test::repository_product(id, name));
  return out;
}

// Builds an answer for exactly the repositories the rig has now, which makes it count as current.
// Tests that need an outdated answer change its repositories afterwards.
event::CatalogChecked checked(const StateRig& rig, std::vector<core::RepositoryProduct> products,
                              std::vector<std::string> new_ids = {}, std::uint8_t flag = 0) {
  std::vector<feed::RepositoryConfig> repositories = rig.app.settings.qorvel.repositories;
  return {std::move(repositories), std::move(products), std::move(new_ids), flag};
}

// An answer is outdated when its repository list no longer matches the settings. Its products must
// then not be published from here, but the refresh results of repositories that still exist are
// worth keeping.
TEST(CatalogChecked, AnAnswerForAnOutdatedRepositoryListPublishesNothing) {
  StateRig rig(small_profile(true));
  rig.frame();  // sends the repositories and keeps what it sent
  ASSERT_NE(rig.context.store().find(kSentRepositoriesKey), nullptr);
  // Compared after the event: the row count alone would not reveal a publication whose rows had
  // not been rebuilt yet.
  const std::uint64_t publications = rig.catalogue.state().publications();

  // Names new1 as new, so the missing notice at the end shows that a dropped answer announces no
  // apps either.
  event::CatalogChecked answer = checked(rig, catalogue_of({{"foo", "Foo"}, {"new1", "New One"}}), {"new1"});
  answer.repositories[0].status = feed::RepositoryStatus::Ok;
  answer.repositories[0].product_count = 2;
  feed::RepositoryConfig disabled;
  disabled.id = "acme";
  disabled.url = "https://acme.example/repo.json";
  answer.repositories.push_back(disabled);  // the user has removed it since

  EXPECT_TRUE(rig.apply(std::move(answer)));
  EXPECT_EQ(rig.catalogue.state().publications(), publications);
  EXPECT_EQ(rig.app.products.size(), 3u);
  // Forgetting what was sent is what triggers the resend: a frame that finds no stored list sends
  // the current one, and the backend can answer for that.
  EXPECT_EQ(rig.context.store().find(kSentRepositoriesKey), nullptr) << "the next frame sends the list again";
  EXPECT_EQ(rig.app.settings.qorvel.repositories[0].status, feed::RepositoryStatus::Ok)
      << "the refresh state is copied all the same";
  EXPECT_EQ(rig.app.settings.qorvel.repositories[0].product_count, 2u);
  EXPECT_THAT(rig.notice_texts(), IsEmpty());

  // Empties the commands recorded during the first frame, so the count of 1 belongs to the second
  // frame alone.
  rig.backend->take_commands();
  rig.frame();
  EXPECT_EQ(rig.backend->count<native::backend::command::SetRepositories>(), 1u);
}

// The backend's check publishes on its own thread and only then sends its
// answer; when the user changed the repositories meanwhile, the answer is
// dropped but its catalogue is in force, and the events after it are about
// its products.
TEST(CatalogChecked, RowsFollowACatalogueTheBackendPublishedForAnOutdatedAnswer) {
  StateRig rig(small_profile(true));
  std::vector<std::pair<std::string, std::string>> twenty;
  for (int i = 0; i < 20; ++i) twenty.emplace_back(fmt::format("p{}", i), fmt::format("P{}", i));
  // Each entry of passes is the batch of events one frame receives. This first answer is current,
  // so its 20 products become the rows.
  rig.backend->passes.push_back({checked(rig, catalogue_of(twenty))});
  rig.frame();
  ASSERT_EQ(rig.app.products.size(), 20u);
  // State given to a row of the first catalogue, to see whether it survives the rebuild to 25
  // rows.
  rig.row("p3").installed = test::installed_copy("1.0.0");

  std::vector<std::pair<std::string, std::string>> twenty_five = twenty;
  for (int i = 20; i < 25; ++i) twenty_five.emplace_back(fmt::format("p{}", i), fmt::format("P{}", i));
  // Publishes directly, in place of the backend's own thread. A false result means that the
  // catalogue was accepted.
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(catalogue_of(twenty_five)));
  event::CatalogChecked outdated = checked(rig, catalogue_of(twenty_five));
  // The extra repository is not in the settings, which makes the answer outdated although its
  // products are those already in force.
  outdated.repositories.push_back(feed::RepositoryConfig{.id = "acme", .url = "https://acme.example/repo.json"});
  // Product p23 exists in the second catalogue but not in the first. With both events in one
  // batch, the rows must be rebuilt while the answer is handled; waiting for the next frame would
  // lose the installed copy of p23.
  rig.backend->passes.push_back({std::move(outdated), event::AppState{"p23", test::installed_copy("2.0.0")}});
  rig.frame();

  ASSERT_EQ(rig.app.products.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    // Compares addresses, not contents: a row left on the older profile could show equal data and
    // still point at the wrong entry.
    EXPECT_EQ(rig.app.products[i].product, &rig.catalogue.state().active_brand_profile().products[i]) << i;
  }
  EXPECT_EQ(rig.row("p23").installed, test::installed_copy("2.0.0")) << "the event after the answer found its row";
  EXPECT_EQ(rig.row("p3").installed, test::installed_copy("1.0.0")) << "rows keep their state";
  EXPECT_EQ(rig.context.store().find(kSentRepositoriesKey), nullptr) << "the answer itself is still dropped";
}

// A catalogue published with no answer at all (none came yet): the next
// frame's rows are its products.
TEST(CatalogChecked, TheNextFrameRebuildsRowsThatPointIntoAnOlderProfile) {
  StateRig rig(small_profile(true));
  rig.frame();
  // No event accompanies this publication, so the frame itself has to notice that its rows belong
  // to an older profile.
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(catalogue_of({{"foo", "Foo"}, {"new1", "New One"}})));
  // Set on the old row after the publication and before the frame, so the rebuild has to carry it
  // over.
  rig.row("foo").installed = test::installed_copy("1.0.0");
  rig.frame();
  // The three rows become two: foo is kept by id, new1 is added, and the products missing from the
  // new catalogue lose their rows.
  ASSERT_EQ(rig.app.products.size(), 2u);
  EXPECT_EQ(rig.app.products[1].id(), "new1");
  EXPECT_EQ(rig.row("foo").installed, test::installed_copy("1.0.0"));
  EXPECT_EQ(rig.row("foo").product, rig.catalogue.state().find_profile_product("foo"));
}

TEST(CatalogChecked, RowsKeepTheirStateByIdAndNewAppsAreAnnounced) {
  StateRig rig(small_profile(true));
  rig.input.time = 10;
  // Gives the rig a known starting catalogue. It must be published before the rows below are
  // built, as they take their pointers from it.
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(catalogue_of({{"foo", "Foo"}, {"gone", "Gone"}})));
  rig.app.products = {ProductRow{rig.catalogue.state().find_profile_product("foo")},
                      ProductRow{rig.catalogue.state().find_profile_product("gone")}};
  rig.row("foo").installed = test::installed_copy("2.0.0");
  rig.row("foo").progress = native::Installing{};
  rig.row("gone").rollback_available = true;

  // The new catalogue puts qux before foo and drops gone. Rows follow its order, while the
  // installed copy and progress of foo move along by id from index 0 to index 1.
  EXPECT_TRUE(rig.apply(checked(rig, catalogue_of({{"qux", "Qux"}, {"foo", "Foo"}}), {"qux", "bar-id"}, 1)));
  ASSERT_EQ(rig.app.products.size(), 2u);
  EXPECT_EQ(rig.app.products[0].id(), "qux");
  EXPECT_EQ(rig.app.products[1].id(), "foo");
  EXPECT_EQ(rig.app.products[1].installed, test::installed_copy("2.0.0"));
  EXPECT_EQ(rig.app.products[1].progress, native::InstallProgress(native::Installing{}));
  EXPECT_EQ(rig.app.products[1].product, rig.catalogue.state().find_profile_product("foo"))
      << "the row points at the newly published entry";
  EXPECT_FALSE(rig.app.products[0].installed);
  // Product qux is in the catalogue and appears under its display name; bar-id is not, so its bare
  // id is shown. Both count towards the 2.
  EXPECT_THAT(rig.notice_texts(), ElementsAre("info: 2 new apps: Qorvel Qux, bar-id"));
  EXPECT_TRUE(rig.app.allow_unsigned) << "the unsigned flag switches it on";

  // A product that comes back starts over.
  EXPECT_TRUE(rig.apply(checked(rig, catalogue_of({{"foo", "Foo"}, {"gone", "Gone"}}), {"gone"})));
  // The flag was set on the row that disappeared with the previous answer. It is not remembered
  // for a product that returns under the same id.
  EXPECT_FALSE(rig.row("gone").rollback_available);
  EXPECT_EQ(rig.row("foo").installed, test::installed_copy("2.0.0"));
  EXPECT_EQ(rig.notice_texts().back(), "info: 1 new app: Qorvel Gone");
  // This second answer carries the default flag 0, which leaves the setting alone; a non-zero flag
  // can switch it on, but 0 does not switch it off.
  EXPECT_TRUE(rig.app.allow_unsigned) << "never switched off again";
}

// A refused publication has to leave settings and rows as they were, so the test records both
// before sending 513 distinct products, more than the catalogue accepts.
TEST(CatalogChecked, ARefusedPublicationShowsItsTextAndChangesNothing) {
  StateRig rig(small_profile(true));
  std::vector<core::RepositoryProduct> too_many;
  for (int i = 0; i < 513; ++i) too_many.push_back(test::repository_product(fmt::format("p{}", i), "P"));
  const Settings before = rig.app.settings;
  // Held to compare addresses afterwards: equal pointers show that the rows were not rebuilt, not
  // even with the same products.
  const std::vector<const core::ProfileProduct*> rows = {rig.app.products[0].product, rig.app.products[1].product,
                                                         rig.app.products[2].product};

  // Names p0 as a new app, yet the refusal is the one notice that follows; nothing is announced
  // from a catalogue that was not published.
  EXPECT_FALSE(rig.apply(checked(rig, std::move(too_many), {"p0"})));
  EXPECT_THAT(rig.notice_texts(), ElementsAre("error: Repository catalog limit reached; restart Qorvel Launcher"));
  EXPECT_EQ(rig.app.settings, before);
  ASSERT_EQ(rig.app.products.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rig.app.products[i].product, rows[i]);
}

// ---- Jobs, open apps and the launcher's own update ----

TEST(JobEvents, ProgressGoesToTheRowOrToTheLaunchersOwnUpdate) {
  StateRig rig(small_profile(true));
  rig.app.modal = modal::LauncherUpdate{release("Qorvel Launcher", "0.6.1")};
  EXPECT_FALSE(rig.apply(event::Progress{"foo", native::Downloading{5, 10}}));
  EXPECT_EQ(rig.row("foo").progress, native::InstallProgress(native::Downloading{5, 10}));
  EXPECT_TRUE(rig.app.modal.has_value());

  EXPECT_FALSE(rig.apply(event::Progress{"qolauncher", native::Verifying{}}));
  EXPECT_EQ(rig.app.self_update_progress, native::InstallProgress(native::Verifying{}));
  EXPECT_FALSE(rig.app.modal.has_value()) << "the launcher's update dialog closes";

  // Tells the two kinds of dialog apart: progress of the launcher closes the update dialog but
  // must not close whatever else the user has open.
  rig.app.modal = modal::Settings{};
  rig.apply(event::Progress{"qolauncher", native::Installing{}});
  EXPECT_TRUE(rig.app.modal.has_value()) << "another dialog stays";

  EXPECT_FALSE(rig.apply(event::Progress{"nothing", native::Waiting{}}));
}

// A wait is identified by product and reason together. Its first report brings the window forward,
// raises a notice and writes a log line; repeats do none of this until the wait has ended.
TEST(JobEvents, AnApprovalIsAnnouncedOncePerProductAndReason) {
  StateRig rig(small_profile(true));
  testing::LogCapture log;
  const auto approval = [](native::ApprovalReason reason) { return native::InstallProgress(native::Approval{reason}); };
  std::vector<std::vector<ViewportRequest>> commands;
  // Calls the handler directly instead of rig.apply, so that each event has a frame of its own and
  // the window requests it made can be collected right after it. Every call adds one entry to
  // commands, empty when nothing was asked for.
  const auto step = [&](Event e) {
    rig.context.begin_frame(rig.input);
    EXPECT_FALSE(handle_backend_event(rig.app, rig.context, std::move(e)));
    commands.push_back(rig.context.take_requests().viewport_requests());
  };
  step(event::Progress{"foo", approval(native::ApprovalReason::AllUsersInstall)});
  step(event::Progress{"foo", approval(native::ApprovalReason::AllUsersInstall)});
  step(event::Progress{"foo", approval(native::ApprovalReason::Uninstall)});
  const std::vector<ViewportRequest> shown = {ViewportRequest::Show, ViewportRequest::Restore,
                                              ViewportRequest::RequestAttention};
  // The first and third steps bring the window forward; the second repeats the first and asks for
  // nothing.
  EXPECT_THAT(commands, ElementsAre(shown, IsEmpty(), shown));
  // Both waits belong to foo, one per reason, so a new reason does not replace the earlier one.
  EXPECT_EQ(rig.app.pending_approvals.size(), 2u);
  EXPECT_EQ(rig.app.notices.size(), 2u);
  EXPECT_THAT(rig.app.notices[0].message, ::testing::StartsWith("This app installs for all users"));
  EXPECT_FALSE(rig.app.notices[0].is_error);
  // Two lines for three steps, as the repeat is not logged. The number in brackets is the value of
  // the reason: 0 for AllUsersInstall and 3 for Uninstall.
  EXPECT_THAT(log.messages("kestrum_launcher_ui::app", log::Level::Info),
              ElementsAre("foo: waiting for administrator approval (0); showing the window",
                          "foo: waiting for administrator approval (3); showing the window"));

  // The same reason for another product is a wait of its own.
  step(event::Progress{"bar", approval(native::ApprovalReason::AllUsersInstall)});
  EXPECT_EQ(commands.back(), shown);
  const std::pair<std::string, native::ApprovalReason> bar_waits("bar", native::ApprovalReason::AllUsersInstall);
  EXPECT_EQ(rig.app.pending_approvals.size(), 3u);
  EXPECT_EQ(rig.app.pending_approvals.back(), bar_waits);
  ASSERT_EQ(rig.app.notices.size(), 3u);
  // The notice text depends on the reason and does not name the product, so foo and bar get the
  // same words; the log line is what names them.
  EXPECT_EQ(rig.app.notices[2].message, rig.app.notices[0].message);
  EXPECT_EQ(log.messages("kestrum_launcher_ui::app", log::Level::Info).back(),
            "bar: waiting for administrator approval (0); showing the window");
  step(event::Progress{"bar", approval(native::ApprovalReason::AllUsersInstall)});
  EXPECT_THAT(commands.back(), IsEmpty());

  // Progress of any other kind means the approval is over. It clears both waits of foo at once and
  // must leave the one of bar.
  step(event::Progress{"foo", native::Installing{}});
  EXPECT_THAT(rig.app.pending_approvals, ElementsAre(bar_waits)) << "other progress ends the product's wait";
  step(event::Progress{"foo", approval(native::ApprovalReason::AllUsersInstall)});
  EXPECT_EQ(commands.back(), shown) << "a new wait is announced again";
  rig.apply(event::OperationFinished{std::string("done"), "foo"});
  EXPECT_THAT(rig.app.pending_approvals, ElementsAre(bar_waits)) << "so does the outcome";
  rig.apply(event::OperationFinished{std::string("done"), "bar"});
  EXPECT_THAT(rig.app.pending_approvals, IsEmpty());
}

// The backend reports a cancellation with the bare word "cancelled", so the text shown depends on
// the last progress seen. Removing and Waiting give an uninstall, Downloading or no progress a
// download, and the launcher's id an update even while Waiting. "paused" shows nothing, and other
// failures appear as they are, cut to the current language.
TEST(JobEvents, TheOutcomeOfAJobShowsTheTextItsKindCallsFor) {
  using Outcome = Expected<std::string, std::string>;
  const struct {
    const char* name;
    const char* product;
    // The progress in force when the outcome arrives. It has to be read before it is cleared,
    // since the wording of a cancellation depends on it.
    std::optional<native::InstallProgress> last;
    // Whether the download was kept. It adds a sentence to a cancelled install, as the two
    // "install cancelled" cases show.
    bool kept;
    Outcome outcome;
    // Absent means that no notice may appear at all; otherwise the kind, "info" or "error", comes
    // before the text.
    std::optional<std::string> notice;
  } cases[] = {
      {"success", "foo", native::Installing{}, false, Outcome("Foo installed: 2.1.0"), "info: Foo installed: 2.1.0"},
      {"paused", "foo", native::Downloading{1, 2}, false, fail(std::string("paused")), std::nullopt},
      {"cancelled while removing", "foo", native::Removing{}, false, fail(std::string("cancelled")),
       "info: Uninstall cancelled"},
      {"cancelled while waiting", "foo", native::Waiting{}, false, fail(std::string("cancelled")),
       "info: Uninstall cancelled"},
      {"cancelled while downloading", "foo", native::Downloading{1, 2}, false, fail(std::string("cancelled")),
       "info: Download cancelled"},
      {"cancelled, no progress seen", "foo", std::nullopt, false, fail(std::string("cancelled")),
       "info: Download cancelled"},
      {"cancelled launcher", "qolauncher", native::Waiting{}, false, fail(std::string("cancelled")),
       "info: Update cancelled"},
      {"install cancelled, kept", "foo", native::Installing{}, true, fail(std::string("install cancelled")),
       "info: Install cancelled. The download is kept for the next try."},
      {"install cancelled", "foo", native::Installing{}, false, fail(std::string("install cancelled")),
       "info: Install cancelled"},
      {"approval refused", "foo", native::Approval{}, false, fail(std::string("Administrator approval was not given")),
       "error: Administrator approval was not given"},
      {"other failure", "foo", native::Installing{}, false,
       fail(std::string("Download channel unavailable / قناة التنزيل غير متاحة")),
       "error: Download channel unavailable"},
      {"open app", "foo", native::Waiting{}, false, fail(std::string("Foo is open. Close Foo to update.")),
       "error: Foo is open. Close Foo to update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(true));
    // The launcher has no row, so its last progress has to be planted where Progress events for it
    // would put it.
    if (std::string_view(c.product) == "qolauncher") {
      rig.app.self_update_progress = c.last;
    } else {
      rig.row(c.product).progress = c.last;
      rig.row(c.product).download_kept = c.kept;
    }
    // Asks for a repaint in every case, including "paused", which shows no text but still ends the
    // progress.
    EXPECT_TRUE(rig.apply(event::OperationFinished{c.outcome, c.product}));
    if (c.notice) {
      EXPECT_THAT(rig.notice_texts(), ElementsAre(*c.notice));
    } else {
      EXPECT_THAT(rig.notice_texts(), IsEmpty());
    }
    // The outcome ends the job whatever it was, so no progress may remain on the launcher or on
    // the row.
    EXPECT_FALSE(rig.app.self_update_progress);
    if (std::string_view(c.product) != "qolauncher") {
      EXPECT_FALSE(rig.row(c.product).progress);
    }
  }
}

TEST(JobEvents, OpenAppStatesChangeTheRowAndAreLoggedWhenOpennessChanges) {
  StateRig rig(small_profile(true));
  testing::LogCapture log;
  // The event fields are product, open, can_switch and blocks_update, and the steps build on one
  // another. A repaint is due when open_state or open_detail changes: the fifth step changes just
  // blocks_update and still needs one. The first step has blocks_update set on a closed app, which
  // leaves open_detail false and changes nothing.
  const struct {
    event::AppOpenState e;
    bool repaint;
    std::uint8_t open_state;
    bool open_detail;
  } steps[] = {
      {{"foo", false, false, true}, false, kNotOpen, false},  // closed and closed
      {{"foo", true, true, true}, true, kOpenSwitchable, true},
      {{"foo", true, true, true}, false, kOpenSwitchable, true},  // the same again
      {{"foo", true, false, true}, true, kOpenNotSwitchable, true},
      {{"foo", true, false, false}, true, kOpenNotSwitchable, false},
      {{"foo", false, false, false}, true, kNotOpen, false},
      {{"nothing", true, true, true}, false, kNotOpen, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(rig.apply(s.e), s.repaint) << s.e.product << " " << s.e.open << s.e.can_switch << s.e.blocks_update;
    // The last step names a product without a row, so there is nothing to look up; its repaint
    // answer of false is the check.
    if (s.e.product == "foo") {
      EXPECT_EQ(rig.row("foo").open_state, s.open_state);
      EXPECT_EQ(rig.row("foo").open_detail, s.open_detail);
    }
  }
  // Six steps for foo give two lines: it opens once and closes once. Changes to can_switch or
  // blocks_update in between are not logged.
  EXPECT_THAT(log.messages("kestrum_launcher_ui::qo_shell", log::Level::Info),
              ElementsAre("ui: foo is open", "ui: foo is closed"));
}

// A switch result without an error text is a success and stays silent. With an error, the notice
// uses the product's display name and falls back to the id when there is no row, while the log
// uses the id in both cases.
TEST(JobEvents, AFailedSwitchNamesTheProduct) {
  StateRig rig(small_profile(true));
  testing::LogCapture log;
  EXPECT_FALSE(rig.apply(event::SwitchFailed{"foo", std::nullopt}));
  EXPECT_THAT(rig.notice_texts(), IsEmpty());
  EXPECT_FALSE(rig.apply(event::SwitchFailed{"foo", "wmctrl failed"}));
  EXPECT_FALSE(rig.apply(event::SwitchFailed{"nothing", "gone"}));
  EXPECT_THAT(rig.notice_texts(),
              ElementsAre("error: Couldn't switch to Foo\nwmctrl failed", "error: Couldn't switch to nothing\ngone"));
  EXPECT_THAT(log.messages("kestrum_launcher_ui::qo_shell", log::Level::Warn),
              ElementsAre("ui: switch to foo failed: wmctrl failed", "ui: switch to nothing failed: gone"));
}

// The version of the last offer is remembered, so a dialog the user has closed does not return for
// the same version. A newer version is offered again.
TEST(JobEvents, ALauncherOfferOpensItsDialogOncePerVersion) {
  StateRig rig(small_profile(true));
  const auto offer = [](std::string_view version) {
    return event::LauncherUpdateAvailable{release("Qorvel Launcher", version)};
  };
  EXPECT_TRUE(rig.apply(offer("0.6.1")));
  ASSERT_TRUE(rig.app.modal && std::holds_alternative<modal::LauncherUpdate>(*rig.app.modal));
  // Plays the user closing the dialog. The stored offer stays, and that is what the repeated offer
  // is compared with.
  rig.app.modal.reset();
  EXPECT_FALSE(rig.apply(offer("0.6.1"))) << "the same version again";
  EXPECT_FALSE(rig.app.modal);

  rig.app.modal = modal::Settings{};
  EXPECT_TRUE(rig.apply(offer("0.6.2")));
  EXPECT_TRUE(std::holds_alternative<modal::Settings>(*rig.app.modal)) << "an open dialog is not replaced";
  // The offer is stored even though its dialog could not open, so the newer version is not lost
  // behind the settings dialog.
  EXPECT_EQ(rig.app.launcher_offer->tag, "0.6.2");

  // With automatic updates on, a launcher that replaces itself queues the update instead.
  rig.app.modal.reset();
  rig.app.settings.auto_update = true;
  rig.app.can_self_update = true;
  // Needs a version not offered before: a repeated one would open no dialog in any case, and the
  // check below would prove nothing.
  EXPECT_TRUE(rig.apply(offer("0.6.3")));
  EXPECT_FALSE(rig.app.modal);
}

// The text is shown when there was an offer to withdraw. Without a stored offer the event still
// closes a leftover update dialog, but it answers false and stays silent.
TEST(JobEvents, AWithdrawnOfferClosesItsDialogAndShowsItsText) {
  StateRig rig(small_profile(true));
  rig.app.modal = modal::LauncherUpdate{release("Qorvel Launcher", "0.6.1")};
  EXPECT_FALSE(rig.apply(event::LauncherUpdateNotice{"Check failed / فشل الفحص"}));
  EXPECT_FALSE(rig.app.modal) << "closed even without a stored offer";
  EXPECT_THAT(rig.notice_texts(), IsEmpty());

  // Stores an offer and opens its dialog, so that the same notice now has both to clear.
  rig.apply(event::LauncherUpdateAvailable{release("Qorvel Launcher", "0.6.1")});
  EXPECT_TRUE(rig.apply(event::LauncherUpdateNotice{"Check failed / فشل الفحص"}));
  EXPECT_FALSE(rig.app.launcher_offer);
  EXPECT_FALSE(rig.app.modal);
  EXPECT_THAT(rig.notice_texts(), ElementsAre("error: Check failed"));
}

// ---- Notices ----

TEST(Notices, KeepTheFourNewestAndExpireByKind) {
  StateRig rig(small_profile(true));
  // Uses a context of its own with the time set to 100, so the expiry times below can be worked
  // out by hand.
  FrameContext context;
  context.begin_frame(FrameInput{.time = 100.0, .viewport = {}, .screen = {}});
  // Five notices against a limit of four push out the oldest, n1. Just n5 is an error and lasts
  // until 100 + 8 = 108; the others last 4.5 seconds, until 104.5.
  for (int i = 1; i <= 5; ++i) push_notice(rig.app, context, fmt::format("n{}", i), i == 5);
  ASSERT_EQ(rig.app.notices.size(), kMostNotices);
  EXPECT_EQ(rig.app.notices.front().message, "n2");
  EXPECT_EQ(rig.app.notices.back(), (Notice{"n5", 108.0, true}));
  EXPECT_EQ(rig.app.notices[0].expires_at, 104.5);
  push_notice_str(rig.app, context, std::string_view("borrowed"), false);
  EXPECT_EQ(rig.app.notices.back().message, "borrowed");
  // The sixth notice pushed out n2, so the limit holds for push_notice_str as well as for
  // push_notice.
  EXPECT_EQ(rig.app.notices.front().message, "n3");
}

// Unlike the machine report notice, the outcome of a job is stored as the backend wrote it and put
// into the interface language when it is drawn, so a notice on screen can follow a change of
// language.
TEST(Notices, AJobsOutcomeIsDrawnThroughTheLanguagesMessageTemplates) {
  // Resets the language in its destructor, so that it happens even when an ASSERT leaves the test
  // early; later tests would otherwise run in Arabic.
  struct EnglishAfterwards {
    ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
  } english;
  // The Arabic templates take the name and the version out of the sentence, and a name may contain
  // spaces, as Foo Bar does. A sentence that fits no template is shown unchanged.
  const struct {
    const char* language;
    const char* message;  // as the backend writes it
    const char* shown;
  } cases[] = {
      {"en", "Foo installed: 2.1.0 r3", "Foo installed: 2.1.0 r3"},
      {"ar", "Foo installed: 2.1.0 r3", "ثُبِّت Foo: 2.1.0 r3"},
      {"ar", "Foo Bar updated to 2.1.0", "حُدِّث Foo Bar إلى 2.1.0"},
      {"ar", "Foo reinstalled: 2.1.0", "Foo reinstalled: 2.1.0"},  // no template of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", c.language, c.message));
    StateRig rig(small_profile(true));
    set_current_language(*find_language(c.language));
    rig.apply(event::OperationFinished{std::string(c.message), "foo"});
    ASSERT_EQ(rig.app.notices.size(), 1U);
    // The stored message must stay untranslated, because notice_text needs the backend's wording
    // to recognise a template.
    EXPECT_EQ(rig.app.notices[0].message, c.message) << "kept as the backend wrote it";
    EXPECT_EQ(notice_text(rig.app.notices[0]), c.shown);
  }

  // Drawn in the language of the frame that draws it.
  StateRig rig(small_profile(true));
  // The same notice is drawn twice, first in English and then in Arabic, without another event in
  // between.
  set_current_language(LANGUAGES[0]);
  rig.apply(event::OperationFinished{std::string("Foo was removed"), "foo"});
  EXPECT_EQ(notice_text(rig.app.notices[0]), "Foo was removed");
  set_current_language(*find_language("ar"));
  EXPECT_EQ(notice_text(rig.app.notices[0]), "أُزيل Foo");
}

// A finished install names its version as the card names the release.
TEST(JobEvents, TheFinishedNoticeSpellsTheInstalledVersionAsTheCardDoes) {
  const std::string_view no_checksum = " (this release publishes no checksum, so only its size was checked)";
  // What follows the version, a remark in brackets or a second line, must survive the change.
  // 1.5.2 is not the tag of the release at hand and still becomes 1.5.0 r2, with the last number
  // as the revision. A version such as nightly, a text without a version, and a text that starts
  // with another product's name stay as they are.
  const struct {
    const char* message;  // as the backend writes it
    std::string kept;
  } cases[] = {
      {"Foo updated to 1.5.1", "Foo updated to 1.5.0 r1"},
      {"Foo installed: 1.5.1 (this release publishes no checksum, so only its size was checked)",
       fmt::format("Foo installed: 1.5.0 r1{}", no_checksum)},
      {"Foo updated to 1.5.1\nThe launcher could not record it.", "Foo updated to 1.5.0 r1\nThe launcher could not record it."},
      {"Foo updated to 1.5.2", "Foo updated to 1.5.0 r2"},
      {"Foo updated to nightly", "Foo updated to nightly"},
      {"Foo was removed", "Foo was removed"},
      {"Bar updated to 1.5.1", "Bar updated to 1.5.1"},  // not this product's text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StateRig rig(small_profile(true));
    // Tag and name disagree on purpose: the tag gives 1.5.1 and the name set on the next line
    // gives 1.5.0 r1.
    core::Release revision = test::release("Foo", "1.5.1", {test::asset("foo-1.5.1-linux-x86_64.AppImage")});
    revision.name = "Foo 1.5.0 r1";
    rig.row("foo").latest = LatestRelease{revision};
    rig.row("foo").installed = test::installed_copy("1.5.1");
    rig.apply(event::OperationFinished{std::string(c.message), "foo"});
    ASSERT_EQ(rig.app.notices.size(), 1U);
    EXPECT_EQ(rig.app.notices[0].message, c.kept);
  }
  // Builds the same row once more without any event, to compare the notice's spelling with the
  // text the card itself produces.
  StateRig rig(small_profile(true));
  core::Release revision = test::release("Foo", "1.5.1", {test::asset("foo-1.5.1-linux-x86_64.AppImage")});
  revision.name = "Foo 1.5.0 r1";
  rig.row("foo").latest = LatestRelease{revision};
  rig.row("foo").installed = test::installed_copy("1.5.1");
  EXPECT_TRUE(describe_installed_version(rig.row("foo")).ends_with("Installed 1.5.0 r1")) << "the card says the same";
}

}  // namespace
}  // namespace qo::ui

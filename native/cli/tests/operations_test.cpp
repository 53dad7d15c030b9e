/*
 * Covers how a command-line operation follows the backend: taking events from its queue, keeping
 * the lasting ones in a state record, printing progress and turning the end event into a result
 * with an exit code. The tests play the backend's part by pushing events first and then running
 * the operation or the drain on the same thread. Queue and state last for a whole test, so tests
 * that loop over cases have to clear what one case leaves for the next. The launcher's own update
 * is tested at the end, for the answers it gives without sending a command.
 */
#include "native/cli/operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/shared_state.h"
#include "native/cli/tests/cli_result_printer.h"
#include "native/install/records.h"
#include "testing/temp_home.h"

namespace qo::cli {
namespace {

namespace backend = native::backend;
namespace event = native::backend::event;
using Clock = std::chrono::steady_clock;

// Everything written to a temporary stream so far.
std::string contents(std::FILE* stream) {
  // The stream was last written to, and C requires a flush or a repositioning before it may be
  // read. Rewinding makes each call return the text from the very start.
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  char buffer[512];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) out.append(buffer, n);
  return out;
}

// The tag is used twice, as the release's tag and as the source of its parsed version, so it is
// copied first and not moved.
core::Release release_named(std::string name, std::string tag) {
  core::Release r;
  r.name = std::move(name);
  r.tag = tag;
  r.version = core::parse_version(tag);
  return r;
}

// Only the location is set; the other fields keep their defaults, so two copies made for the same
// location compare equal.
native::install::InstalledCopy copy_at(std::string location) {
  native::install::InstalledCopy copy;
  copy.location = std::move(location);
  return copy;
}

// A backend record whose queue the test fills itself; no job ever starts,
// as the commands sent start none.
class BackendOperation : public ::testing::Test {
 protected:
  BackendOperation() {
    backend_.data_dir = home_.data_home() / "qolauncher";
    backend_.cache_dir = home_.cache_home() / "qolauncher";
    backend_.shared =
        std::make_shared<backend::BackendShared>([] {}, native::install::Manifest{}, native::ApiBackoff{});
  }
  ~BackendOperation() override { std::fclose(progress_); }

  void push(backend::BackendEvent e) { push_event(backend_.shared->event_sink, std::move(e)); }
  // Registers a running job's control under the product id, replacing an earlier one. The caller
  // shares ownership and can read the control after the operation has changed it.
  std::shared_ptr<native::JobControl> control_of(const std::string& id) {
    auto control = std::make_shared<native::JobControl>(native::JobControlState::Run);
    backend_.shared->job_controls.with([&](auto& controls) { controls.insert_or_assign(id, control); });
    return control;
  }
  // Runs an operation whose outcome depends only on the events already pushed. The product selects
  // whose end event counts, and none stands for updating everything. The default limit is reached
  // only if no queued event ends the run.
  CliResult<std::string> operation(const std::optional<std::string>& product,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Pausing a product without a job changes nothing and pushes nothing.
    return run_backend_operation(backend_, state_, backend::command::PauseDownload{"nothing"}, product, limit,
                                 progress_);
  }

  // Members are destroyed in reverse order, so the backend goes before the home directory its
  // paths lie in.
  testing::TempHome home_;
  backend::NativeBackend backend_;
  CliBackendState state_;
  std::FILE* progress_ = std::tmpfile();
};

// Byte counts are printed as plain numbers without units, a total of 0 is printed like any other,
// and variants without fields get no braces.
TEST(ProgressText, NamesTheVariantAndItsFieldsInBraces) {
  struct Case {
    native::InstallProgress progress;
    std::string text;
  };
  const std::vector<Case> cases = {
      {native::Downloading{1'048'576, 10'485'760}, "Downloading { done: 1048576, total: 10485760 }"},
      {native::Reconnecting{0, 0}, "Reconnecting { done: 0, total: 0 }"},
      {native::Verifying{}, "Verifying"},
      {native::Waiting{}, "Waiting"},
      {native::Installing{}, "Installing"},
      {native::Removing{}, "Removing"},
      {native::InstallerOpen{}, "InstallerOpen"},
      {native::Approval{native::ApprovalReason::AllUsersInstall}, "Approval { reason: AllUsersInstall }"},
      {native::Approval{native::ApprovalReason::RemoveAllUsersCopy}, "Approval { reason: RemoveAllUsersCopy }"},
      {native::Approval{native::ApprovalReason::PerUserFailed}, "Approval { reason: PerUserFailed }"},
      {native::Approval{native::ApprovalReason::Uninstall}, "Approval { reason: Uninstall }"},
      {native::Approval{native::ApprovalReason::ServerPolicy}, "Approval { reason: ServerPolicy }"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_progress(c.progress), c.text);
}

TEST_F(BackendOperation, AppliesTheEventsTheCompanionKeepsAndHandsEveryEventBack) {
  const core::Release offer = release_named("Qorvel Launcher 0.6.1", "0.6.1");
  const core::Release studio = release_named("Qorvel Studio 1.2.3", "1.2.3");
  // The order matters. The second product's copy is added and then taken away, and the notice
  // comes before the offer, so that the offer has something to reset.
  const std::vector<backend::BackendEvent> pushed = {
      event::AutomaticUpdateChanged{"qostudio", true},
      event::RollbackAvailability{"qostudio", true},
      event::ChannelAnswer{"qostudio", {{"needs AVX", "يحتاج AVX"}}, true},
      event::ReleaseState{native::Offered{studio}, "qostudio", false},
      event::ReleaseState{native::Unavailable{"refused"}, "qonotes", false},
      event::AppState{"qostudio", copy_at("/apps/qostudio.AppImage")},
      event::AppState{"qonotes", copy_at("/apps/qonotes")},
      event::AppState{"qonotes", std::nullopt},
      event::LauncherUpdateNotice{std::string("withdrawn")},
      event::LauncherUpdateAvailable{offer},
      event::CheckStarted{},
      event::MachineReport{"{}"},
  };
  for (const auto& e : pushed) push(e);

  // The returned list also holds events that leave no trace in the state, such as the machine
  // report, so a caller can act on them itself.
  EXPECT_EQ(apply_backend_event(backend_, state_), pushed) << "all of them, in queue order";
  EXPECT_EQ(state_.automatic_updates, (ProductMap<bool>{{"qostudio", true}}));
  EXPECT_EQ(state_.rollback_available, (ProductMap<bool>{{"qostudio", true}}));
  EXPECT_EQ(state_.channel_answers,
            (ProductMap<CliChannelAnswer>{{"qostudio", CliChannelAnswer{true, {{"needs AVX", "يحتاج AVX"}}}}}));
  // The latest verdict is kept for each product whether it is an offer or a refusal.
  EXPECT_EQ(state_.release_states, (ProductMap<native::ChannelVerdict>{{"qonotes", native::Unavailable{"refused"}},
                                                                       {"qostudio", native::Offered{studio}}}));
  EXPECT_EQ(state_.app_states,
            (ProductMap<native::install::InstalledCopy>{{"qostudio", copy_at("/apps/qostudio.AppImage")}}))
      << "an event without a state removes the product";
  EXPECT_EQ(state_.launcher_offer, offer);
  EXPECT_EQ(state_.launcher_notice, std::nullopt) << "an offer sets the notice back to unset";
  EXPECT_FALSE(state_.check_finished);

  // Later values replace earlier ones; a notice withdraws the offer.
  push(event::AutomaticUpdateChanged{"qostudio", false});
  // The notice has two layers: unset means no notice came, while set but empty means one came
  // without text. This event produces the second, and it clears the offer all the same.
  push(event::LauncherUpdateNotice{std::nullopt});
  push(event::CheckFinished{});
  // Exactly the three new events come back, which shows that the first drain emptied the queue.
  EXPECT_EQ(apply_backend_event(backend_, state_).size(), 3u);
  EXPECT_EQ(state_.automatic_updates.at("qostudio"), false);
  EXPECT_EQ(state_.launcher_offer, std::nullopt);
  EXPECT_EQ(state_.launcher_notice, std::make_optional(std::optional<std::string>()))
      << "a notice without text is set, and holds none";
  EXPECT_TRUE(state_.check_finished);
  // A drained check end makes the backend push events of its own; the ones
  // taken are gone.
  for (const auto& e : apply_backend_event(backend_, state_)) {
    EXPECT_FALSE(std::holds_alternative<event::CheckFinished>(e) ||
                 std::holds_alternative<event::LauncherUpdateNotice>(e));
  }
}

// Each case queues its events in advance and checks which of them ends the run. A product's
// operation ends on the finish event carrying its own id, an update of everything ends on the
// batch notice, and the launcher's own update ends on the self-update event.
TEST_F(BackendOperation, EndsOnlyOnItsOwnEndEvent) {
  using Result = CliResult<std::string>;
  struct Case {
    std::string name;
    std::optional<std::string> product;
    std::vector<backend::BackendEvent> events;
    Result result;
  };
  // The finish event carries a success text or an error text and no code, so the exit codes
  // expected below can come only from the wording.
  const auto finished = [](std::string product, Expected<std::string, std::string> outcome) {
    return event::OperationFinished{std::move(outcome), std::move(product)};
  };
  // In the first case the other product's success is passed over and the run goes on to the second
  // event. A batch notice with the number 3 becomes "Updated 3 app(s)", while a notice with text
  // is a failure, and its wording about open apps selects the app-open code.
  const std::vector<Case> cases = {
      {"its product's success",
       "qostudio",
       {finished("qonotes", std::string("Qorvel Notes installed: 1.0.0")),
        finished("qostudio", std::string("Qorvel Studio installed: 1.0.1"))},
       Result("Qorvel Studio installed: 1.0.1")},
      {"a failure naming a signature",
       "qostudio",
       {finished("qostudio", fail(std::string("The installer Signature does not match")))},
       Result(fail(CliFailure{"The installer Signature does not match", kExitTrustRefused}))},
      {"a failure because the app is open",
       "qostudio",
       {finished("qostudio", fail(std::string("Qorvel Studio is open. Close Qorvel Studio to update.")))},
       Result(fail(CliFailure{"Qorvel Studio is open. Close Qorvel Studio to update.", kExitAppOpen}))},
      {"any other failure",
       "qostudio",
       {finished("qostudio", fail(std::string("disk full")))},
       Result(fail(CliFailure{"disk full", kExitOperationFailed}))},
      {"update all: ends on the batch summary, not on the apps' ends",
       std::nullopt,
       {finished("qostudio", std::string("done")), event::Notice{std::uint64_t{3}}},
       Result("Updated 3 app(s)")},
      {"update all: a summary text",
       std::nullopt,
       {event::Notice{
           std::string("Skipped while open: Qorvel Studio. Close each to update; 0 other updates completed.")}},
       Result(fail(CliFailure{"Skipped while open: Qorvel Studio. Close each to update; 0 other updates completed.",
                              kExitAppOpen}))},
      {"a summary is no end of a product's operation",
       "qostudio",
       {event::Notice{std::uint64_t{1}}, finished("qostudio", std::string("removed"))},
       Result("removed")},
      {"the launcher's restart ends its own update",
       "qolauncher",
       {event::SelfUpdateFinished{}},
       Result("Qorvel Launcher update verified; it is installed when this command exits")},
      {"a restart is no end of an app's operation",
       "qostudio",
       {event::SelfUpdateFinished{}, finished("qostudio", std::string("updated"))},
       Result("updated")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : c.events) push(e);
    // The backend and the state are shared by the cases, so the queue has to be emptied after each
    // run; a leftover event could otherwise be read by the next case.
    EXPECT_EQ(operation(c.product), c.result);
    // What the drains pushed in turn (the consent announcements after an end).
    (void)apply_backend_event(backend_, state_);
  }
}

TEST_F(BackendOperation, PrintsTheProgressOfEveryProductUntilTheEnd) {
  push(event::Progress{"qostudio", native::Waiting{}});
  push(event::Progress{"qonotes", native::Downloading{5, 10}});
  push(event::Progress{"qostudio", native::Downloading{0, 4096}});
  push(event::OperationFinished{std::string("ok"), "qostudio"});
  push(event::Progress{"qostudio", native::Installing{}});  // after the end: not read

  EXPECT_EQ(operation("qostudio"), CliResult<std::string>("ok"));
  // The other product's line is there as well: the product argument decides when to stop, not what
  // is printed. Installing was queued behind the end event and is missing.
  EXPECT_EQ(contents(progress_),
            "qostudio: Waiting\n"
            "qonotes: Downloading { done: 5, total: 10 }\n"
            "qostudio: Downloading { done: 0, total: 4096 }\n");
}

// Repeats are judged against the last report of the same product, not against the last line
// printed. The fourth event is therefore dropped although another product's line came between,
// while the sixth is printed because Waiting had replaced Removing.
TEST_F(BackendOperation, AReportRepeatedForOneProductIsPrintedOnce) {
  push(event::Progress{"qostudio", native::Removing{}});
  push(event::Progress{"qostudio", native::Removing{}});  // the job's report, then the removal's own
  push(event::Progress{"qonotes", native::Removing{}});   // another product's is a line of its own
  push(event::Progress{"qostudio", native::Removing{}});
  push(event::Progress{"qostudio", native::Waiting{}});
  push(event::Progress{"qostudio", native::Removing{}});  // back after another report
  push(event::OperationFinished{std::string("Qorvel Studio was removed"), "qostudio"});

  EXPECT_EQ(operation("qostudio"), CliResult<std::string>("Qorvel Studio was removed"));
  EXPECT_EQ(contents(progress_),
            "qostudio: Removing\n"
            "qonotes: Removing\n"
            "qostudio: Waiting\n"
            "qostudio: Removing\n");
}

// The after map serves twice: its keys are the jobs to register, all starting in Run, and its
// values are what each control must hold once the time is up.
TEST_F(BackendOperation, AtItsLimitAsksForTheCancellationOfWhatItFollows) {
  struct Case {
    std::string name;
    std::optional<std::string> product;
    std::map<std::string, native::JobControlState> after;
  };
  // The third product has a running job but no entry in app_states. It therefore stays in Run even
  // when no product is named, because the cancellation follows the installed apps and not the
  // registered jobs.
  const std::vector<Case> cases = {
      {"one product",
       "qostudio",
       {{"qostudio", native::JobControlState::Cancel},
        {"qonotes", native::JobControlState::Run},
        {"qoforge", native::JobControlState::Run}}},
      {"every installed app",
       std::nullopt,
       {{"qostudio", native::JobControlState::Cancel},
        {"qonotes", native::JobControlState::Cancel},
        {"qoforge", native::JobControlState::Run}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.app_states = {{"qonotes", copy_at("/apps/qonotes")}, {"qostudio", copy_at("/apps/qostudio")}};
    std::map<std::string, std::shared_ptr<native::JobControl>> controls;
    // Fresh controls replace those of the previous case, whose Cancel would otherwise still stand.
    for (const auto& [id, state] : c.after) controls[id] = control_of(id);
    // An end of another product does not count.
    push(event::OperationFinished{std::string("ok"), "qoforge"});

    const Clock::time_point started = Clock::now();
    // Nothing in the queue ends this run, so it has to use up the full second.
    const auto result = operation(c.product, std::chrono::seconds(1));
    const auto took = Clock::now() - started;

    EXPECT_EQ(result, CliResult<std::string>(fail(CliFailure{std::string(kOperationTimedOutText), kExitTimeout})));
    EXPECT_GE(took, std::chrono::seconds(1));
    // The two extra seconds leave room for the poll interval and a slow machine.
    EXPECT_LT(took, std::chrono::seconds(3)) << "it stops at the first poll once the whole second has passed";
    for (const auto& [id, expected] : c.after) EXPECT_EQ(controls[id]->load(), expected) << id;
  }
}

// With no offer the answer depends on the notice alone: unset and set without text both mean up to
// date, and a text is returned as a failure.
TEST_F(BackendOperation, UpdatingTheLauncherWithoutAnOfferAnswersWithoutSendingAnything) {
  EXPECT_EQ(update_launcher_itself(backend_, state_), CliResult<std::string>("Qorvel Launcher is up to date"));
  // Passing nullopt to emplace sets the outer optional and leaves the inner one empty; assigning
  // nullopt would unset the notice and repeat the check above.
  state_.launcher_notice.emplace(std::nullopt);
  EXPECT_EQ(update_launcher_itself(backend_, state_), CliResult<std::string>("Qorvel Launcher is up to date"))
      << "a notice without text is no failure";
  // The code is again chosen by the wording: an expired index counts as refused trust, not as an
  // ordinary failure.
  state_.launcher_notice.emplace("The download index has expired. Refresh it before installing or updating.");
  EXPECT_EQ(update_launcher_itself(backend_, state_),
            CliResult<std::string>(fail(CliFailure{
                "The download index has expired. Refresh it before installing or updating.", kExitTrustRefused})));
  EXPECT_TRUE(apply_backend_event(backend_, state_).empty());
}

TEST_F(BackendOperation, AnOfferThisCopyCannotApplyNamesWhereToGetIt) {
  state_.launcher_offer = release_named("Qorvel Launcher 0.6.1", "0.6.1");
  // The messages below apply only to a copy whose own layout is unknown, so the test stops here if
  // the fixture ever supplies one.
  ASSERT_FALSE(backend_.own_layout.has_value());
  struct Case {
    bool package_managed;
    std::string message;
  };
  // The offer is the same in both cases; only the second message takes its name from it, while the
  // first points to the package formats and the product page.
  const Case cases[] = {
      {true,
       "This copy is managed by your package manager; download the new .deb/.rpm from qorvel.com\n"
       "https://qorvel.com/products/qolauncher/"},
      {false, "This copy of Qorvel Launcher cannot update itself; download Qorvel Launcher 0.6.1 instead"},
  };
  for (const Case& c : cases) {
    // This flag belongs to the process and not to the fixture, so its value carries over into
    // later tests unless it is reset. The check in the loop is an EXPECT, which lets the test go
    // on to the reset even when a case fails.
    backend::package_managed_copy.store(c.package_managed);
    EXPECT_EQ(update_launcher_itself(backend_, state_),
              CliResult<std::string>(fail(CliFailure{c.message, kExitOperationFailed})));
  }
  backend::package_managed_copy.store(false);
  EXPECT_TRUE(apply_backend_event(backend_, state_).empty()) << "nothing was sent";
}

}  // namespace
}  // namespace qo::cli

/*
 * Drives the automatic-update logic against a real backend object in a private home folder and
 * checks queue state, pushed events, log lines and files on disk. Helpers of the fixture put
 * installed copies, channel verdicts, consents and markers where a scan and an update check would
 * leave them; a test then runs a pass, sends a command or drains events, and compares the outcome.
 * Jobs are mostly kept from running by occupying a product's job slot, so a request ends at once
 * with the busy text. Programs that must count as open are really started, since openness is
 * judged from running processes. Events come out of the sink once, so each look at them also
 * clears the ground for the next step.
 */
#include "native/backend/automatic_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/channel_answers.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/update_check.h"
#include "native/backend/update_policy.h"
#include "native/install/marker.h"
#include "native/install/operation_lock.h"
#include "native/install/process.h"
#include "native/install/tests/entry_checks.h"
#include "testing/child_processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = install::LogCapture::Line;
using Outcome = Expected<std::string, std::string>;
using qo::testing::RunningProgram;

// Compared whole with the text adoption returns while another holder has the operation lock, so a
// change in either the sentence or the reason in brackets shows up as a failure.
constexpr std::string_view kLockBusy =
    "Another Qorvel app operation is active; try again when it finishes (lock acquisition failed because the "
    "operation would block)";

// Throws on text that the strict parser refuses, so a mistyped version in a candidate table ends
// the test instead of being compared as some other value.
core::Version version_of(std::string_view text) {
  auto parsed = core::parse_strict_version(text);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *parsed;
}

// Picks the events of one kind and keeps their relative order, but loses where they stood among
// other kinds. Tests that care about order across kinds compare the whole vector or look at its
// last element.
template <class T>
std::vector<T> of(const std::vector<BackendEvent>& events) {
  std::vector<T> out;
  for (const BackendEvent& e : events) {
    if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
  }
  return out;
}

// Drops target and level, for tests that care about the wording alone; those that check the level
// compare whole lines.
std::vector<std::string> messages(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& line : lines) out.push_back(line.message);
  return out;
}

// What migrating the markers announces: one consent per catalogue product, in
// catalogue order; `consenting` lists the products that consent.
std::vector<event::AutomaticUpdateChanged> consents(const std::vector<std::string>& consenting) {
  std::vector<event::AutomaticUpdateChanged> out;
  for (const core::ProfileProduct& p : core::active_brand_profile().products) {
    const std::string id(p.id);
    out.push_back({id, std::ranges::find(consenting, id) != consenting.end()});
  }
  return out;
}

// A backend over a private home, without HTTPS agents; the test fills its
// shared record as the scan and the update check would.
class AutoUpdates : public ::testing::Test {
 protected:
  // The channel state is reset here and again in the destructor because it lives outside the
  // backend: `set_product_refusal` takes no backend, so a refusal set by one test would otherwise
  // still block that product in the next. The sandbox variable is unset so that the environment of
  // the test run does not decide how programs are treated.
  AutoUpdates() {
    env_.unset(install::kSandboxMarkerVariable);
    reset_channel_state();
    backend_.data_dir = home_.data_home() / "qolauncher";
    backend_.cache_dir = home_.cache_home() / "qolauncher";
    use_waker({});
  }
  ~AutoUpdates() override { reset_channel_state(); }

  // Replaces the whole shared record, not just the waker. A test that wants its own waker must
  // call this before `install`, `offer` or `switch_on`, or what those stored is gone.
  void use_waker(RepaintWaker waker) {
    backend_.shared = std::make_shared<BackendShared>(std::move(waker), install::Manifest{}, ApiBackoff{});
  }
  BackendShared& shared() const { return *backend_.shared; }
  fs::path program_of(std::string_view id) const { return home_.path() / "Apps" / fmt::format("{}.AppImage", id); }

  // An installed copy at `version` (none: found without a version), with an
  // install record when `recorded`.
  void install(const std::string& id, std::optional<std::string> version, bool recorded = true) {
    // The copy and the record are separate facts, and the tests depend on setting them apart: the
    // copy goes to `app_states`, the record to `installed`. The path need not exist on disk; a
    // test that needs the program to run starts it at the same `program_of` path.
    install::InstalledCopy copy{install::CopyKind::Recorded, program_of(id).string(),
                                version ? core::parse_version(*version) : std::nullopt};
    shared().app_states.with([&](auto& states) { states.insert_or_assign(id, copy); });
    if (recorded) {
      // A record needs a version, as `*version` is read here without a check. A call with
      // `std::nullopt` must therefore pass `recorded` as false.
      shared().installed.with([&](install::Manifest& records) {
        records.insert_or_assign(
            id, install::new_install_record(*version, core::PackageKind::AppImage, program_of(id), {}, false));
      });
    }
  }
  // "installed.json" holding the records in memory, as the scan found them.
  void save_records() const {
    // A fatal assertion leaves only this helper, not the test that called it, which is why callers
    // wrap the call in `ASSERT_NO_FATAL_FAILURE`.
    ASSERT_TRUE(install::save_install_manifest(shared().installed.copy(), backend_.data_dir / "installed.json"));
  }
  // Stores the verdict directly, replacing an earlier one for the product. `offer("qostudio",
  // "1.1.0")` yields the tag "v1.1.0" and the parsed version 1.1.0, with no download attached.
  void offer(const std::string& id, const std::string& version) {
    core::Release release;
    release.tag = "v" + version;
    release.version = core::parse_version(version);
    shared().channel_verdicts.with([&](auto& verdicts) { verdicts.insert_or_assign(id, Offered{release}); });
  }
  // "update-policy.json" exactly as the other program writes it.
  void store_consents(const std::vector<std::pair<std::string, bool>>& entries) {
    // The text is built by hand so that the reader is tested against a fixed layout and not
    // against this program's own writer. An empty list gives `"automatic": {}` on one line; each
    // entry otherwise gets its own line, indented by four spaces, with the comma placed before
    // every entry but the first.
    std::string text = "{\n  \"automatic\": {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      text += fmt::format("{}\n    \"{}\": {}", i == 0 ? "" : ",", entries[i].first, entries[i].second);
    }
    text += entries.empty() ? "}\n}" : "\n  }\n}";
    qo::testing::write_file(backend_.data_dir / "update-policy.json", text);
  }
  // An unreadable policy fails the test and yields an empty map, so the caller goes on to compare
  // instead of reading a value that is not there. The error text is evaluated only when the
  // expectation fails.
  ConsentMap stored_consents() const {
    auto policy = read_update_policy(backend_.data_dir);
    EXPECT_TRUE(policy) << policy.error();
    return policy ? policy->automatic : ConsentMap{};
  }
  // There are two layers to tell apart: the outer result says whether reading worked, the inner
  // one whether a marker exists. Both failures return nothing, but only a read error also fails
  // the test, so comparing with `std::nullopt` really means that no marker is there.
  std::optional<std::string> marker_version(std::string_view id) const {
    auto marker = install::read_managed_marker(backend_.data_dir, id);
    EXPECT_TRUE(marker) << marker.error();
    if (!marker || !*marker) return std::nullopt;
    return (*marker)->version;
  }
  // The failure text of adopting the product; empty when it was adopted.
  std::string adoption_failure(std::string_view id) {
    auto adopted = adopt_installation(backend_, id);
    return adopted ? std::string() : adopted.error();
  }
  // Sets the flag directly instead of sending `EnableAutomaticUpdates`, because that command also
  // migrates the markers and announces consents, which would mix with the events a test is looking
  // for.
  void switch_on() {
    shared().jobs.with([](JobState& jobs) { jobs.automatic_updates = true; });
  }
  // A job of the product as if it ran outside the queue: the queue's starter
  // then declines with the busy text, and no thread starts.
  void hold_job_slot(const std::string& id) {
    shared().job_controls.with(
        [&](auto& controls) { controls.insert_or_assign(id, std::make_shared<JobControl>(JobControlState::Run)); });
  }
  JobState jobs() const { return shared().jobs.copy(); }
  std::vector<BackendEvent> taken() { return take_events(shared().event_sink); }
  // Drains until the request queue is idle; everything drained, in order.
  std::vector<BackendEvent> drain_until_idle() {
    // Idle means that nothing runs, nothing is queued and the last drain returned nothing. The
    // third condition matters because handling one batch of events can push more, which come out
    // in the next call. The deadline turns a queue that never settles into a test failure instead
    // of a hang.
    std::vector<BackendEvent> all;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto events = backend_.drain_events();
      all.insert(all.end(), events.begin(), events.end());
      const JobState state = jobs();
      if (!state.running && state.queue.empty() && events.empty()) return all;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the queue did not become idle";
        return all;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  // Members are destroyed in reverse order, so the backend goes first, while its home folder and
  // environment still exist. Keep `backend_` last.
  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
  NativeBackend backend_;
};

// ---- Candidates and open apps ----

TEST_F(AutoUpdates, CandidatesAreNewerUnblockedBuildsSortedById) {
  // Each product stands for one rule of the candidate list. Ordering follows version precedence:
  // 2.0.0-rc.1 is below 2.0.0, so qostudio is left out and qocanvas is listed, while 2.0.0+build.5
  // equals 2.0.0 and leaves qoframe out.
  install("qostudio", "2.0.0");
  offer("qostudio", "2.0.0-rc.1");  // a pre-release ranks below its release
  install("qocanvas", "2.0.0-rc.1");
  offer("qocanvas", "2.0.0");
  install("qoframe", "2.0.0+build.5");
  offer("qoframe", "2.0.0");  // build metadata does not count
  install("qonotes", "1.0.0");
  offer("qonotes", "1.1.0");
  set_product_refusal("qonotes", "Not for this computer");  // blocked here
  install("qoplanner", std::nullopt, false);
  // A copy found without a version cannot be compared, so even an offer of 1.0.0 does not make it
  // a candidate.
  offer("qoplanner", "1.0.0");
  install("qomail", "1.0.0");
  shared().channel_verdicts.with([](auto& v) { v["qomail"] = Unavailable{"no channel"}; });
  offer("qosheets", "1.0.0");  // not installed
  install("qoforge", "1.0.0");
  // The reverse case: the offered release has a tag but no version, so there is nothing to compare
  // the installed 1.0.0 with.
  shared().channel_verdicts.with([](auto& v) {
    core::Release nightly;
    nightly.tag = "nightly";
    v["qoforge"] = Offered{nightly};
  });
  // Table order is qoterminal before qokeys and qodrive: the list is sorted.
  install("qoterminal", "1.0.0");
  offer("qoterminal", "1.2.0");
  install("qokeys", "0.9.0", false);
  offer("qokeys", "1.0.0");
  install("qodrive", "1.0.0", false);
  offer("qodrive", "1.1.0");

  // With `false` consent is not asked, so the unrecorded copies of qokeys and qodrive are listed
  // too.
  EXPECT_THAT(list_update_candidates(backend_, false),
              ElementsAre(UpdateCandidate{"qocanvas", "2.0.0"}, UpdateCandidate{"qodrive", "1.1.0"},
                          UpdateCandidate{"qokeys", "1.0.0"}, UpdateCandidate{"qoterminal", "1.2.0"}));

  // Consent: stored false refuses, stored true consents without a record,
  // and with no entry the install record decides.
  store_consents({{"qokeys", true}, {"qoterminal", false}});
  // From the four above, qoterminal drops out through its stored false, and qodrive because it has
  // neither an entry nor a record. qocanvas stays on its record alone, qokeys on its stored true.
  EXPECT_THAT(list_update_candidates(backend_, true),
              ElementsAre(UpdateCandidate{"qocanvas", "2.0.0"}, UpdateCandidate{"qokeys", "1.0.0"}));
}

TEST_F(AutoUpdates, AnAppBlocksItsUpdateOnlyWhileItsProgramRuns) {
  install("qostudio", "1.0.0");
  // The location is overwritten with surrounding blanks and quotes while the program is started at
  // the bare path. The check can only succeed if it strips both before looking for the process.
  shared().app_states.with([&](auto& states) {
    states["qostudio"].location = "  \"" + program_of("qostudio").string() + "\" ";  // as a desktop entry quotes it
  });
  install("qocanvas", "1.0.0");  // installed, not running
  install("qoframe", "1.0.0");
  // Once blanks and quotes are stripped nothing is left, and an empty path must read as not open
  // instead of matching some process.
  shared().app_states.with([](auto& states) { states["qoframe"].location = " \"\" "; });
  install("qolauncher", "0.5.0");
  RunningProgram studio(program_of("qostudio"));
  RunningProgram launcher(program_of("qolauncher"));

  EXPECT_TRUE(open_app_blocks_update(shared(), "qostudio"));
  EXPECT_FALSE(open_app_blocks_update(shared(), "qocanvas"));
  EXPECT_FALSE(open_app_blocks_update(shared(), "qoframe")) << "no program path";
  EXPECT_FALSE(open_app_blocks_update(shared(), "qonotes")) << "not installed";
  EXPECT_FALSE(open_app_blocks_update(shared(), "qolauncher")) << "the launcher never waits for itself";
  // Nothing but the process changes between the two calls, so this shows that openness is looked
  // up anew and not remembered from the first answer.
  studio.stop();
  EXPECT_FALSE(open_app_blocks_update(shared(), "qostudio")) << "closed again";
}

// ---- The automatic-update pass ----

TEST_F(AutoUpdates, ThePassQueuesConsentingClosedAppsWithNewerBuilds) {
  // Five products go in and one comes out: qostudio is due, qocanvas has consent withdrawn,
  // qoframe is open, qonotes is offered the version it has, and qoplanner is queued already.
  switch_on();
  install("qostudio", "1.4.200");
  offer("qostudio", "1.4.203");
  install("qocanvas", "1.0.0");
  offer("qocanvas", "1.1.0");
  store_consents({{"qocanvas", false}});  // turned off in the other program
  install("qoframe", "1.0.0");
  offer("qoframe", "2.0.0");
  RunningProgram frame(program_of("qoframe"));
  install("qonotes", "1.0.0");
  offer("qonotes", "1.0.0");
  install("qoplanner", "1.0.0");
  offer("qoplanner", "1.1.0");
  shared().jobs.with([](JobState& j) { j.queue.push_back(QueuedRequest{"qoplanner"}); });  // asked for already

  install::LogCapture logs;
  run_automatic_update_pass(backend_);
  // qoplanner keeps its place and stays the plain request the user made; the pass neither doubles
  // it nor turns it into an automatic one. In the new request the first flag marks it as
  // automatic, the second says it belongs to no batch.
  EXPECT_EQ(jobs().queue, (std::deque<QueuedRequest>{QueuedRequest{"qoplanner"},
                                                     QueuedRequest{"qostudio", true, false, ProductRequestKind::Install}}));
  // Only what the pass itself queued is remembered as tried, so qoplanner 1.1.0 is absent although
  // it was due by version.
  EXPECT_EQ(jobs().auto_queued, (std::set<std::pair<std::string, std::string>>{{"qostudio", "1.4.203"}}));
  // Only an open app and a queued one leave a line; refused consent, an equal version and a
  // request already waiting are passed over silently. The brackets repeat both versions in a
  // shorter form, where 1.4.200 reads 1.4.2 and 1.4.203 reads 1.4.2 r3.
  EXPECT_THAT(logs.take(),
              ElementsAre(Line{std::string(kBackendLogTarget), log::Level::Info, "auto-update: qoframe skipped while it is open"},
                          Line{std::string(kBackendLogTarget), log::Level::Info,
                               "auto-update: qostudio installed 1.4.200 -> 1.4.203 (1.4.2 -> 1.4.2 r3)"}));
  const auto events = taken();
  // Consent is independent of being due: qoframe is announced as consenting although it is open,
  // and qonotes although it has nothing newer. Only the stored false of qocanvas overrides its
  // record.
  EXPECT_EQ(of<event::AutomaticUpdateChanged>(events),
            consents({"qostudio", "qoframe", "qonotes", "qoplanner"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), BackendEvent(event::Progress{"qostudio", Waiting{}}))
      << "the markers and consents come first, then the queued product";
  EXPECT_EQ(of<event::Progress>(events).size(), 1u);
}

TEST_F(AutoUpdates, ThePassQueuesNothingWhileSwitchedOffAndEachOfferedVersionOnce) {
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  run_automatic_update_pass(backend_);
  EXPECT_TRUE(jobs().queue.empty()) << "automatic updates are off";
  EXPECT_THAT(of<event::Progress>(taken()), IsEmpty());

  // The pass made while switched off must not have noted 1.1.0 as tried, or this one would find
  // the pair used up and queue nothing.
  switch_on();
  run_automatic_update_pass(backend_);
  ASSERT_EQ(jobs().queue.size(), 1u);
  // Its request ended (failed or cancelled): the same offer is not tried again.
  shared().jobs.with([](JobState& j) { j.queue.clear(); });
  run_automatic_update_pass(backend_);
  EXPECT_TRUE(jobs().queue.empty());
  // A newer offer is a new pair.
  offer("qostudio", "1.2.0");
  run_automatic_update_pass(backend_);
  EXPECT_EQ(jobs().queue, (std::deque<QueuedRequest>{QueuedRequest{"qostudio", true, false, {}}}));
  // The pair for 1.1.0 stays beside the new one. The memory is per product and version, so a later
  // pass that sees the old offer again would still not retry it.
  EXPECT_EQ(jobs().auto_queued,
            (std::set<std::pair<std::string, std::string>>{{"qostudio", "1.1.0"}, {"qostudio", "1.2.0"}}));
}

// Calls the queueing step directly, with candidates that `list_update_candidates` would have
// filtered out, to show that it checks the versions again by itself. Each candidate is the
// product, the installed version and the channel version, in that order.
TEST(AutomaticUpdateQueue, RefusesACandidateThatIsNotNewerThanItsCopy) {
  install::LogCapture logs;
  JobState jobs;
  jobs.automatic_updates = true;
  jobs.running = QueuedRequest{"qoplanner"};
  const std::vector<AutoUpdateCandidate> candidates = {
      {"qostudio", version_of("2.0.0"), version_of("2.0.0")},
      {"qocanvas", version_of("2.0.0"), version_of("2.0.0-rc.1")},
      {"qoframe", version_of("2.0.0+build.5"), version_of("2.0.0")},
      {"qonotes", version_of("2.0.0-rc.1"), version_of("2.0.0")},
      {"qoplanner", version_of("1.0.0"), version_of("1.1.0")},  // running: dropped silently
  };
  // The result holds just the candidates that were really queued, which is what the caller may log
  // and announce. Of the five, only qonotes rises, from 2.0.0-rc.1 to 2.0.0, without already being
  // in hand.
  EXPECT_THAT(queue_automatic_updates(jobs, candidates), ElementsAre(candidates[3]));
  EXPECT_EQ(jobs.queue, (std::deque<QueuedRequest>{QueuedRequest{"qonotes", true, false, {}}}));
  const std::string policy(kPolicyLogTarget);
  EXPECT_THAT(logs.take(),
              ElementsAre(Line{policy, log::Level::Warn, "auto-update: qostudio refused: channel 2.0.0 is not newer than installed 2.0.0"},
                          Line{policy, log::Level::Warn, "auto-update: qocanvas refused: channel 2.0.0-rc.1 is not newer than installed 2.0.0"},
                          Line{policy, log::Level::Warn, "auto-update: qoframe refused: channel 2.0.0 is not newer than installed 2.0.0+build.5"}));

  jobs.automatic_updates = false;
  // A real step from 1.0.0 to 2.0.0 is still ignored while the switch is off, and the one request
  // queued earlier remains.
  EXPECT_THAT(queue_automatic_updates(jobs, {{"qomail", version_of("1.0.0"), version_of("2.0.0")}}), IsEmpty());
  EXPECT_EQ(jobs.queue.size(), 1u);
}

// Whether another thread can take the queue's lock now; a lock that the
// calling thread holds reads as taken after a second. The attempt stays in
// `pending` until it got the lock.
bool jobs_lock_free(BackendShared& shared, std::vector<std::future<void>>& pending) {
  // The attempt has to come from another thread: the question is whether the calling thread holds
  // the lock at this moment, and it cannot find that out by taking the lock itself.
  auto attempt = std::async(std::launch::async, [&shared] { shared.jobs.with([](JobState&) {}); });
  const bool free = attempt.wait_for(1s) == std::future_status::ready;
  // A future made by `std::async` waits in its destructor until its task is done. Were it
  // destroyed here while the caller holds the queue's lock, the task could never get the lock and
  // both would wait for ever; parking it in `pending` lets the caller return and release the lock
  // first.
  pending.push_back(std::move(attempt));
  return free;
}

using AutoUpdatesThreads = AutoUpdates;

// Probes the queue's lock from inside the two callbacks the pass triggers, the repaint waker and
// the log sink. A callback run under the lock would deadlock as soon as it looked at the queue, so
// both must find it free.
TEST_F(AutoUpdatesThreads, ThePassLogsAndAnnouncesOnlyAfterReleasingTheQueue) {
  std::vector<std::future<void>> pending;
  std::vector<bool> free_at_push;
  // Must come before `switch_on` and the installs, since it swaps in a fresh shared record.
  use_waker([&] { free_at_push.push_back(jobs_lock_free(shared(), pending)); });
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> logged;
  log::set_sink([&](const log::Record& r) {
    const bool free = jobs_lock_free(shared(), pending);
    const std::lock_guard lock(mutex);
    logged.emplace_back(std::string(r.message), free);
  });
  switch_on();
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  install("qocanvas", "1.0.0");
  offer("qocanvas", "1.1.0");
  run_automatic_update_pass(backend_);
  // The sink refers to local variables of this test, so it is removed before they go out of scope.
  // Clearing `pending` next waits for any attempt still under way, which uses the shared record.
  log::set_sink({});
  pending.clear();

  EXPECT_EQ(jobs().queue.size(), 2u);
  EXPECT_EQ(of<event::Progress>(taken()).size(), 2u);
  // One wake per pushed event: a consent for each catalogue product and a `Progress` for each of
  // the two queued ones. The count also proves that the waker ran at all, without which the check
  // for false entries would pass on an empty list.
  EXPECT_EQ(free_at_push.size(), core::active_brand_profile().products.size() + 2);
  EXPECT_EQ(std::ranges::count(free_at_push, false), 0) << "no event is pushed under the queue's lock";
  EXPECT_THAT(logged, ElementsAre(std::pair<std::string, bool>{"auto-update: qocanvas installed 1.0.0 -> 1.1.0 (1.0.0 -> 1.1.0)", true},
                                  std::pair<std::string, bool>{"auto-update: qostudio installed 1.0.0 -> 1.1.0 (1.0.0 -> 1.1.0)", true}));
}

// ---- The pass in the drain, and the pump's second look ----

TEST_F(AutoUpdatesThreads, TwoChecksInOneDrainQueueADueProductOnceAndItsJobRuns) {
  switch_on();
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  // Both checks are in the sink before one drain, so the pass runs twice in it. The second run
  // must find the product in hand and add nothing.
  push_event(shared().event_sink, event::CheckFinished{});
  push_event(shared().event_sink, event::CheckFinished{});
  // A drain returns what was waiting when it was called. The events its own pass pushes, such as
  // the `Progress` for qostudio, come with the next call.
  EXPECT_EQ(backend_.drain_events(),
            (std::vector<BackendEvent>{event::CheckFinished{}, event::CheckFinished{}}));
  EXPECT_EQ(jobs().running, (QueuedRequest{"qostudio", true, false, {}})) << "the pump started it in the same call";

  const auto events = drain_until_idle();
  EXPECT_EQ(of<event::Progress>(events), (std::vector<event::Progress>{{"qostudio", Waiting{}}}));
  const auto ends = of<event::OperationFinished>(events);
  // Fatal, because the first element is read right after it.
  ASSERT_EQ(ends.size(), 1u);
  // The job itself ran: without secure connections it can download nothing.
  EXPECT_EQ(ends[0], (event::OperationFinished{fail(std::string("secure connections aren't available on this system")),
                                               "qostudio", true}));
}

// Skipping an open app must not use up its offer. If the pass noted 1.1.0 as tried while the
// program ran, the check after closing would queue nothing.
TEST_F(AutoUpdates, AnOpenAppIsPickedUpByTheFirstCheckAfterItCloses) {
  switch_on();
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  hold_job_slot("qostudio");  // the starter declines: no job runs
  RunningProgram studio(program_of("qostudio"));
  install::LogCapture logs;
  push_event(shared().event_sink, event::CheckFinished{});
  backend_.drain_events();
  EXPECT_FALSE(jobs().running.has_value());
  EXPECT_THAT(messages(logs.take()), ::testing::Contains("auto-update: qostudio skipped while it is open"));

  studio.stop();
  push_event(shared().event_sink, event::CheckFinished{});
  backend_.drain_events();
  // The starter has already declined, yet the request counts as running until the
  // `OperationFinished` it pushed is drained. That is why the end shows up only in the next
  // drains.
  EXPECT_EQ(jobs().running, (QueuedRequest{"qostudio", true, false, {}}));
  const auto ends = of<event::OperationFinished>(drain_until_idle());
  EXPECT_EQ(ends, (std::vector<event::OperationFinished>{
                      {fail(std::string("Qorvel Studio is busy; try again shortly")), "qostudio", true}}));
}

// Fills the queue by hand, bypassing the pass, so that what is tested is the second look taken
// just before a request starts. Consent, offer or installed version may have changed while it
// waited.
TEST_F(AutoUpdates, AnAutomaticRequestIsCheckedAgainWhenItsTurnComes) {
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  store_consents({{"qostudio", false}});  // withdrawn since it was queued
  install("qocanvas", "1.0.0", false);    // no record and no entry: no consent
  offer("qocanvas", "1.1.0");
  install("qoframe", "1.0.0");
  offer("qoframe", "1.0.0");  // no newer build any more
  install("qonotes", "1.0.0");
  offer("qonotes", "1.1.0");
  hold_job_slot("qonotes");  // due: reaches its starter, which declines
  shared().jobs.with([](JobState& j) {
    for (const char* id : {"qostudio", "qocanvas", "qoframe", "qonotes"}) {
      j.queue.push_back(QueuedRequest{id, true, false, ProductRequestKind::Install});
    }
  });
  install::LogCapture logs;
  // Withdrawn consent ends as "cancelled", a build that is no longer newer as "paused", and only
  // qonotes gets as far as its starter. Each request still gets its own end, in queue order, so
  // none is left hanging in the interface.
  const auto ends = of<event::OperationFinished>(drain_until_idle());
  EXPECT_EQ(ends, (std::vector<event::OperationFinished>{
                      {fail(std::string("cancelled")), "qostudio", true},
                      {fail(std::string("cancelled")), "qocanvas", true},
                      {fail(std::string("paused")), "qoframe", true},
                      {fail(std::string("Qorvel Notes is busy; try again shortly")), "qonotes", true},
                  }));
  EXPECT_THAT(messages(logs.take()),
              ::testing::Contains("auto-update: qoframe skipped: no newer build than the installed one any more"));
  // The one control is the slot held for qonotes; a job that had started would have registered
  // another.
  EXPECT_EQ(shared().job_controls.with([](const auto& c) { return c.size(); }), 1u) << "no job was started";
}

// ---- "Update all" ----

TEST_F(AutoUpdates, UpdateAllWithNothingToUpdateQueuesOneNoticeWithoutText) {
  install("qostudio", "1.0.0");
  offer("qostudio", "1.0.0");
  install::LogCapture logs;
  backend_.send_command(command::UpdateApps{});
  // With nothing to do and nothing skipped, the notice carries the number 0 instead of a text.
  // Comparing the whole vector also shows that no consent or progress event goes with it.
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::Notice{std::uint64_t{0}}}));
  EXPECT_THAT(messages(logs.take()), ElementsAre("Update all: 0 apps"));
  const JobState state = jobs();
  EXPECT_EQ(state.batch_remaining, 0u);
  EXPECT_TRUE(state.queue.empty());
  EXPECT_FALSE(state.running.has_value());
}

TEST_F(AutoUpdates, UpdateAllWhenEveryCandidateIsOpenNamesThemAndLeavesNoBatch) {
  for (const char* id : {"qostudio", "qocanvas"}) {
    install(id, "1.0.0");
    offer(id, "1.1.0");
  }
  RunningProgram studio(program_of("qostudio"));
  RunningProgram canvas(program_of("qocanvas"));
  install::LogCapture logs;
  backend_.send_command(command::UpdateApps{});
  // The names are display names in the order of the product ids, so Canvas precedes Studio
  // although Studio was installed first. "0 other updates" counts the rest of the batch, which is
  // empty here.
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::Notice{std::string(
                         "Skipped while open: Qorvel Canvas, Qorvel Studio. Close each to update; 0 other updates "
                         "completed.")}}));
  EXPECT_THAT(messages(logs.take()),
              ElementsAre("Update all: qocanvas skipped: Qorvel Canvas is open. Close Qorvel Canvas to update.",
                          "Update all: qostudio skipped: Qorvel Studio is open. Close Qorvel Studio to update.",
                          "Update all: 0 apps; 2 skipped while open"));
  const JobState state = jobs();
  EXPECT_EQ(state.batch_remaining, 0u);
  EXPECT_TRUE(state.batch_skipped.empty()) << "no batch is left behind";
  EXPECT_TRUE(state.queue.empty());
}

// Follows one batch from start to summary, with a second press of the button in between. All four
// slots are held, so requests go through the queue and end without doing any work.
TEST_F(AutoUpdates, UpdateAllRunsOneBatchAtATimeAndSummarisesIt) {
  for (const char* id : {"qostudio", "qocanvas", "qoframe", "qonotes"}) {
    install(id, "1.0.0");
    offer(id, "1.1.0");
    hold_job_slot(id);  // every starter declines: no job runs
  }
  RunningProgram frame(program_of("qoframe"));
  shared().jobs.with([](JobState& j) { j.queue.push_back(QueuedRequest{"qonotes"}); });  // asked for already
  install::LogCapture logs;
  backend_.send_command(command::UpdateApps{});
  // Four products are newer and qoframe is open, which leaves 3 in this line. Of those qonotes was
  // asked for before, so its end does not belong to the batch and `batch_remaining` is 2.
  EXPECT_THAT(messages(logs.take()), ::testing::Contains("Update all: 3 apps; 1 skipped while open"));
  JobState state = jobs();
  EXPECT_EQ(state.batch_remaining, 2u) << "the product asked for already is not counted";
  EXPECT_EQ(state.batch_skipped, std::vector<std::string>{"Qorvel Frame"});
  EXPECT_EQ(of<event::Progress>(backend_.drain_events()),
            (std::vector<event::Progress>{{"qocanvas", Waiting{}}, {"qostudio", Waiting{}}}));

  // The first request of the batch runs now.
  backend_.send_command(command::UpdateApps{});
  // The drain above took in the end of qonotes and moved on to qocanvas. The second command must
  // leave both the running request and the remaining count alone; its one effect is the "already
  // running" notice read below.
  state = jobs();
  EXPECT_EQ(state.batch_remaining, 2u);
  EXPECT_EQ(state.running, (QueuedRequest{"qocanvas", false, true, {}}));
  EXPECT_EQ(state.queue, (std::deque<QueuedRequest>{QueuedRequest{"qostudio", false, true, {}}})) << "nothing queued twice";

  const auto notices = of<event::Notice>(drain_until_idle());
  // The summary waits for the last request of the batch and then joins the number of successes,
  // each failure with its reason, and the app skipped at the start, which had been remembered in
  // `batch_skipped` until now.
  EXPECT_EQ(notices, (std::vector<event::Notice>{
                         {std::string("Update all is already running")},
                         {std::string("0 updates completed; qocanvas: Qorvel Canvas is busy; try again shortly; "
                                      "qostudio: Qorvel Studio is busy; try again shortly; Skipped while open: Qorvel "
                                      "Frame. Close each to update; 0 other updates completed.")}}));
  EXPECT_EQ(jobs().batch_remaining, 0u);
}

core::Release launcher_release() {
  core::Release release;
  release.tag = "v0.6.0";
  release.version = core::parse_version("0.6.0");
  return release;
}

TEST_F(AutoUpdates, TheLauncherJoinsUpdateAllLastOnlyWhenItCanUpdateItself) {
  struct Case {
    std::string name;
    bool offer = true;
    bool layout = true;
    std::uint8_t os = kPlatformLinux;
    bool joins = false;
  };
  // The first row meets all three conditions for the launcher to join; each further row takes away
  // exactly one, so a failure points to the condition that is no longer checked.
  const std::vector<Case> cases = {
      {"offer, located copy, known platform", true, true, kPlatformLinux, true},
      {"no offer", false, true, kPlatformLinux, false},
      {"copy not located", true, false, kPlatformLinux, false},
      {"unknown platform", true, true, 255, false},
  };
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  // Held once for the whole loop: the slot is not released when a request ends, so qostudio is
  // declined as busy in every round and stays due for the next.
  hold_job_slot("qostudio");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shared().launcher_offer.replace(c.offer ? std::optional<core::Release>(launcher_release()) : std::nullopt);
    backend_.own_layout.reset();
    if (c.layout) backend_.own_layout = install::layout::AppImage{home_.path() / "qolauncher.AppImage"};
    backend_.platform_os = c.os;
    install::LogCapture logs;
    backend_.send_command(command::UpdateApps{});
    // The matcher compares whole messages, so the shorter text does not match the longer one. A
    // launcher that wrongly joined would therefore fail the rows that expect "Update all: 1 apps".
    EXPECT_THAT(messages(logs.take()),
                ::testing::Contains(c.joins ? "Update all: 1 apps and Qorvel Launcher itself (last)" : "Update all: 1 apps"));
    const JobState state = jobs();
    EXPECT_EQ(state.running, (QueuedRequest{"qostudio", false, true, ProductRequestKind::Install}));
    if (c.joins) {
      // The launcher waits behind the app as its own kind of request and counts towards the batch,
      // hence 2 remaining: qostudio running and qolauncher queued.
      EXPECT_EQ(state.queue,
                (std::deque<QueuedRequest>{QueuedRequest{"qolauncher", false, true, ProductRequestKind::Launcher}}));
      EXPECT_EQ(state.batch_remaining, 2u);
    } else {
      EXPECT_TRUE(state.queue.empty());
      EXPECT_EQ(state.batch_remaining, 1u);
    }
    // Draining to the end closes the batch, which the next round needs: with one still open, its
    // command would only answer that the update is already running.
    const auto events = drain_until_idle();
    if (c.joins) {
      // This backend has no HTTP agents: the launcher's own update fails at
      // once, its request ends and the batch with it.
      EXPECT_THAT(of<event::Notice>(events),
                  ElementsAre(event::Notice{std::string(
                      "0 updates completed; qostudio: Qorvel Studio is busy; try again shortly; qolauncher: secure "
                      "connections aren't available on this system")}));
    }
  }
}

TEST_F(AutoUpdates, UpdateAllLeavesOutTheLauncherOnceANoticeWithdrewItsOffer) {
  struct Case {
    std::string name;
    std::function<void()> withdraw;  // what pushes the notice
  };
  const core::ProfileProduct& launcher = *core::active_brand_profile().launcher_product;
  // Three different ways to the same notice. The guard in the second row is created and destroyed
  // within its own lambda, which stands for a check that ended without completing.
  const std::vector<Case> cases = {
      {"a check without secure connections", [&] { backend_.send_command(command::CheckForUpdates{true}); }},
      {"a check that stopped unexpectedly", [&] { UpdateCheckGuard dropped(backend_.shared); }},
      {"the channel unreachable for the launcher",
       [&] { report_channel_answer(shared(), backend_.data_dir, launcher, "no index"); }},
  };
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  hold_job_slot("qostudio");
  backend_.own_layout = install::layout::AppImage{home_.path() / "qolauncher.AppImage"};
  backend_.platform_os = kPlatformLinux;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each round, because the round before withdrew the offer; the time of the last
    // check is cleared so that an earlier round leaves no trace in this one.
    shared().launcher_offer.replace(launcher_release());
    shared().last_check.replace(std::nullopt);
    c.withdraw();
    // Reading the events also empties the sink. The point of the test follows: the notice tells
    // the user there is no launcher update, so the stored release must be gone as well.
    EXPECT_EQ(of<event::LauncherUpdateNotice>(taken()).size(), 1u);

    install::LogCapture logs;
    backend_.send_command(command::UpdateApps{});
    EXPECT_THAT(messages(logs.take()), ::testing::Contains("Update all: 1 apps"));
    const JobState state = jobs();
    EXPECT_EQ(state.running, (QueuedRequest{"qostudio", false, true, ProductRequestKind::Install}));
    EXPECT_TRUE(state.queue.empty()) << "no launcher update with a withdrawn release";
    EXPECT_EQ(state.batch_remaining, 1u);
    drain_until_idle();
  }
}

// The same product listed twice in a profile gives it twice as a candidate.
const core::BrandProfile& profile_listing_studio_twice() {
  // Both objects are static, so the profile and the product table given to it outlive the test
  // that installs them.
  static const std::array<core::ProfileProduct, 3> products = {*core::find_profile_product("qostudio"),
                                                               *core::find_profile_product("qostudio"),
                                                               *core::find_profile_product("qocanvas")};
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    p.products = products;
    return p;
  }();
  return profile;
}

TEST_F(AutoUpdates, UpdateAllQueuesAProductListedTwiceOnce) {
  ASSERT_TRUE(core::install_brand_profile(profile_listing_studio_twice()));
  install("qostudio", "1.0.0");
  offer("qostudio", "1.1.0");
  hold_job_slot("qostudio");
  // Makes sure the precondition holds: the candidate list does give the product twice, so the
  // single request below is the work of the queueing step.
  ASSERT_EQ(list_update_candidates(backend_, false).size(), 2u);
  install::LogCapture logs;
  backend_.send_command(command::UpdateApps{});
  // The log line counts candidates, here 2, while `batch_remaining` counts requests really queued,
  // here 1. Were the batch to count 2, it would wait for an end that never comes and stay open.
  EXPECT_THAT(messages(logs.take()), ::testing::Contains("Update all: 2 apps"));
  EXPECT_EQ(of<event::Progress>(taken()), (std::vector<event::Progress>{{"qostudio", Waiting{}}}));
  const JobState state = jobs();
  EXPECT_EQ(state.batch_remaining, 1u);
  EXPECT_EQ(state.running, (QueuedRequest{"qostudio", false, true, {}}));
  EXPECT_TRUE(state.queue.empty());
}

// ---- The per-product switch and adoption ----

TEST_F(AutoUpdates, SwitchingOffWithdrawsOnlyTheProductsAutomaticRequest) {
  // The test keeps its own pointer to the control, so it can see whether the switch asks the job
  // to stop; no job is behind it.
  auto studio_control = std::make_shared<JobControl>(JobControlState::Run);
  shared().job_controls.with([&](auto& c) { c["qostudio"] = studio_control; });
  shared().jobs.with([](JobState& j) {
    j.running = QueuedRequest{"qostudio", true, false, {}};
    j.queue = {QueuedRequest{"qocanvas", true, false, {}}, QueuedRequest{"qoframe"}};
  });

  backend_.send_command(command::SetAutomaticUpdate{"qocanvas", false});
  // A waiting automatic request is removed and gets its end at once, ahead of the consent. For a
  // product without one, like qoframe below, the consent is all that is announced.
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::OperationFinished{fail(std::string("cancelled")), "qocanvas"},
                                                event::AutomaticUpdateChanged{"qocanvas", false}}));
  backend_.send_command(command::SetAutomaticUpdate{"qoframe", false});
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::AutomaticUpdateChanged{"qoframe", false}}));
  EXPECT_EQ(jobs().queue, (std::deque<QueuedRequest>{QueuedRequest{"qoframe"}})) << "a request asked for stays";
  EXPECT_EQ(studio_control->load(), JobControlState::Run);

  backend_.send_command(command::SetAutomaticUpdate{"qostudio", false});
  // A running job is only asked to stop, so no `OperationFinished` comes from the switch itself;
  // reporting the end is left to the job.
  EXPECT_EQ(studio_control->load(), JobControlState::Cancel) << "its running automatic job stops";
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::AutomaticUpdateChanged{"qostudio", false}}));

  // A job the user asked for is not stopped by the switch.
  auto notes_control = std::make_shared<JobControl>(JobControlState::Run);
  shared().job_controls.with([&](auto& c) { c["qonotes"] = notes_control; });
  shared().jobs.with([](JobState& j) { j.running = QueuedRequest{"qonotes"}; });
  backend_.send_command(command::SetAutomaticUpdate{"qonotes", false});
  EXPECT_EQ(notes_control->load(), JobControlState::Run);
  EXPECT_EQ(stored_consents(),
            (ConsentMap{{"qocanvas", false}, {"qoframe", false}, {"qonotes", false}, {"qostudio", false}}));
}

// Turning the switch on for a copy without an install record also adopts it, which writes a marker
// with the found version. qocanvas has a record, so its consent is stored and no marker is
// written.
TEST_F(AutoUpdates, SwitchingOnAdoptsAnInstalledCopyWithoutARecord) {
  install("qostudio", "1.2.0", false);
  install("qocanvas", "1.0.0");
  backend_.send_command(command::SetAutomaticUpdate{"qostudio", true});
  backend_.send_command(command::SetAutomaticUpdate{"qocanvas", true});
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{event::AutomaticUpdateChanged{"qostudio", true},
                                                event::AutomaticUpdateChanged{"qocanvas", true}}));
  EXPECT_EQ(marker_version("qostudio"), "1.2.0");
  EXPECT_EQ(marker_version("qocanvas"), std::nullopt) << "a recorded copy is not adopted again";
  EXPECT_EQ(stored_consents(), (ConsentMap{{"qocanvas", true}, {"qostudio", true}}));
}

TEST_F(AutoUpdates, AFailedSwitchAnnouncesTheStoredConsentAndTheFailure) {
  install("qostudio", std::nullopt, false);
  store_consents({{"qostudio", false}});
  const std::string before = qo::testing::read_file(backend_.data_dir / "update-policy.json");
  backend_.send_command(command::SetAutomaticUpdate{"qostudio", true});
  // The wanted state is not echoed: the stored false is announced first, which sets the switch
  // back, and then the reason. The byte comparison below shows that the policy file was not even
  // rewritten.
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{
                         event::AutomaticUpdateChanged{"qostudio", false},
                         event::OperationFinished{
                             fail(std::string("The installed version is unavailable; adoption was refused")),
                             "qostudio"}}));
  EXPECT_EQ(qo::testing::read_file(backend_.data_dir / "update-policy.json"), before);
  EXPECT_EQ(marker_version("qostudio"), std::nullopt);

  // An id that fails the format check has no stored consent, so false is announced along with the
  // refusal.
  backend_.send_command(command::SetAutomaticUpdate{"Not_An_Id", true});
  EXPECT_EQ(taken(), (std::vector<BackendEvent>{
                         event::AutomaticUpdateChanged{"Not_An_Id", false},
                         event::OperationFinished{fail(std::string("Invalid product id for automatic-update consent")),
                                                  "Not_An_Id"}}));
}

TEST_F(AutoUpdates, AdoptionRefusesWhatItCannotAdoptAndKeepsAStoredOff) {
  install("qoframe", std::nullopt, false);
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"qonothing", "Unknown product identifier"},
      {"qocanvas", "This app is not installed"},
      {"qoframe", "The installed version is unavailable; adoption was refused"},
  };
  for (const auto& [id, text] : refusals) {
    EXPECT_EQ(adoption_failure(id), text) << id;
  }
  EXPECT_FALSE(fs::exists(backend_.data_dir / "managed" / "qoframe.json"));
  EXPECT_FALSE(fs::exists(backend_.data_dir / "update-policy.json")) << "nothing is written for a refusal";

  install("qostudio", "1.2.0", false);
  install("qonotes", "2.0.0", false);
  {
    // The lock is refused even to the same process, so holding it here is enough to play another
    // running operation. The block ends before the adoptions that must succeed, which releases it.
    auto held = install::operation_lock(backend_.data_dir);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(adoption_failure("qostudio"), kLockBusy);
    EXPECT_EQ(marker_version("qostudio"), std::nullopt);
  }
  store_consents({{"qostudio", false}});  // the user turned it off earlier
  EXPECT_EQ(adoption_failure("qostudio"), "");
  EXPECT_EQ(adoption_failure("qonotes"), "");
  EXPECT_EQ(marker_version("qostudio"), "1.2.0");
  EXPECT_EQ(marker_version("qonotes"), "2.0.0");
  // Adoption gives consent only where none was stored: qonotes had no entry and gets true, while
  // qostudio is adopted, marker included, and keeps the user's false.
  EXPECT_EQ(stored_consents(), (ConsentMap{{"qonotes", true}, {"qostudio", false}}));
}

// ---- Markers ----

TEST_F(AutoUpdates, MigrationRewritesRecordedCopiesAndAnnouncesEveryConsent) {
  install("qostudio", "1.2.0");
  install("qocanvas", "1.0.0");
  shared().app_states.with([](auto& s) { s.erase("qocanvas"); });  // a record without a copy
  install("qoframe", "1.0.0", false);                              // a copy without a record
  install("qonotes", "3.0.0");
  // A directory at the place of the marker file makes writing it fail. The failure must cost one
  // warning and nothing more: the other markers and all consents still follow.
  fs::create_directories(backend_.data_dir / "managed" / "qonotes.json");  // cannot be a marker
  ASSERT_TRUE(install::write_managed_marker(backend_.data_dir, "qostudio", "1.0.0"));  // stale
  store_consents({{"qostudio", false}});
  ASSERT_NO_FATAL_FAILURE(save_records());
  // Consent does not depend on the copy or the marker: qocanvas has a record but no copy, and
  // qonotes cannot get a marker, yet both consent by their records. qostudio has a stored false,
  // and qoframe has no record.
  const std::vector<event::AutomaticUpdateChanged> expected = consents({"qocanvas", "qonotes"});

  install::LogCapture logs;
  backend_.send_command(command::EnableAutomaticUpdates{true});
  EXPECT_TRUE(jobs().automatic_updates);
  EXPECT_EQ(of<event::AutomaticUpdateChanged>(taken()), expected);
  EXPECT_EQ(marker_version("qostudio"), "1.2.0");
  EXPECT_EQ(marker_version("qoframe"), std::nullopt);
  EXPECT_FALSE(fs::exists(backend_.data_dir / "managed" / "qocanvas.json"));
  const auto lines = logs.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("Could not migrate the managed-install marker for qonotes: "));

  // Every operation's end migrates again, whoever's end it is.
  ASSERT_TRUE(install::write_managed_marker(backend_.data_dir, "qostudio", "1.0.0"));
  push_event(shared().event_sink, event::OperationFinished{Outcome("done"), "qoprobe"});
  // This drain returns just the event pushed above, although it has already migrated; the consents
  // it announced are read by the next drain.
  EXPECT_EQ(backend_.drain_events().size(), 1u);
  EXPECT_EQ(marker_version("qostudio"), "1.2.0");
  EXPECT_EQ(of<event::AutomaticUpdateChanged>(backend_.drain_events()), expected);
  backend_.send_command(command::EnableAutomaticUpdates{false});
  EXPECT_FALSE(jobs().automatic_updates);
}

// The records on disk win over those in memory, because another program may have written them
// since. Going by memory here would put the marker back from 1.3.0 to 1.2.0.
TEST_F(AutoUpdates, MigrationFollowsTheStoredRecordsAndWaitsForNoOperation) {
  install("qostudio", "1.2.0");
  ASSERT_NO_FATAL_FAILURE(save_records());
  // The other program updated the app since: its record and marker are newer
  // than the records this program holds.
  shared().installed.with([&](install::Manifest& records) {
    install::Manifest newer = records;
    newer.insert_or_assign("qostudio", install::new_install_record("1.3.0", core::PackageKind::AppImage,
                                                                   program_of("qostudio"), {}, false));
    ASSERT_TRUE(install::save_install_manifest(newer, backend_.data_dir / "installed.json"));
  });
  ASSERT_TRUE(install::write_managed_marker(backend_.data_dir, "qostudio", "1.3.0"));
  const std::vector<event::AutomaticUpdateChanged> expected = consents({"qostudio"});

  migrate_managed_markers(backend_);
  EXPECT_EQ(marker_version("qostudio"), "1.3.0") << "the other program's marker was set back";
  EXPECT_EQ(of<event::AutomaticUpdateChanged>(taken()), expected);

  ASSERT_TRUE(install::write_managed_marker(backend_.data_dir, "qostudio", "1.0.0"));
  {
    auto held = install::operation_lock(backend_.data_dir);
    ASSERT_TRUE(held) << held.error();
    install::LogCapture logs;
    migrate_managed_markers(backend_);
    // The lock is tried without waiting. While someone holds it the stale 1.0.0 simply stays, with
    // no warning, since the next migration sets it right, as the call after this block shows.
    EXPECT_EQ(marker_version("qostudio"), "1.0.0") << "a marker was written while an operation ran";
    EXPECT_EQ(of<event::AutomaticUpdateChanged>(taken()), expected) << "the consents are announced all the same";
    EXPECT_THAT(logs.take(), IsEmpty());
  }
  migrate_managed_markers(backend_);
  EXPECT_EQ(marker_version("qostudio"), "1.3.0");
}

}  // namespace
}  // namespace qo::native::backend

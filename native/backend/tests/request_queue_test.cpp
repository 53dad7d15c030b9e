/*
 * These tests exercise the per-product request queue at two levels. The "Update all" tests call
 * the bookkeeping functions directly on a plain `JobState`, with no backend or threads. The others
 * send commands to a real `NativeBackend` and read its answers back as events. Draining matters
 * there: a job's end only reaches the queue when its event is drained, and that is when the
 * running request closes and the next one may start. Several tests write `running`, `queue` or
 * `job_controls` by hand, to set up a state without a job behind it.
 */
#include "native/backend/request_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/catalog.h"
#include "native/backend/tests/plain_profile.h"
#include "native/backend/native_backend.h"
#include "native/install/tests/entry_checks.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = Expected<std::string, std::string>;

// ---- The "Update all" bookkeeping ----

struct BatchCase {
  std::string name;
  // Skipped names never became requests, so they are not part of `batch_remaining`; they only add
  // text to the summary.
  std::vector<std::string> skipped;       // names skipped while open
  std::vector<std::pair<std::string, Outcome>> finished;  // in order
  std::optional<event::Notice> expected;  // after the last one
};

// The summary takes one of three shapes. Two successes and nothing else give the plain count
// `Notice{2u}`. A failure gives text that starts with the number of successes and then lists each
// failed product with its error, joined by semicolons. Skipped names add their own sentence, which
// repeats the success count at its end; with no failure that sentence stands alone, as in the last
// case.
TEST(UpdateAllBatch, SummarisesTheBatchWhenItsLastRequestEnds) {
  const std::vector<BatchCase> cases = {
      {"all succeed", {}, {{"qostudio", Outcome("ok")}, {"qocanvas", Outcome("ok")}}, event::Notice{2u}},
      {"one fails, one is skipped",
       {"Qorvel Frame"},
       {{"qostudio", Outcome("ok")}, {"qocanvas", fail(std::string("boom"))}},
       event::Notice{std::string("1 updates completed; qocanvas: boom; Skipped while open: Qorvel Frame. Close "
                                 "each to update; 1 other updates completed.")}},
      {"two fail",
       {},
       {{"qostudio", fail(std::string("a"))}, {"qocanvas", fail(std::string("b"))}},
       event::Notice{std::string("0 updates completed; qostudio: a; qocanvas: b")}},
      {"only skipped beside a success",
       {"Qorvel Frame", "Qorvel Notes"},
       {{"qostudio", Outcome("ok")}},
       event::Notice{std::string(
           "Skipped while open: Qorvel Frame, Qorvel Notes. Close each to update; 1 other updates completed.")}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobState jobs;
    jobs.batch_skipped = c.skipped;
    // The countdown starts at the number of requests, and each call to `finish_update_all_item`
    // for a batch request takes one off. With two outcomes the first call leaves 1 and returns
    // nothing, and the second reaches 0 and returns the summary.
    jobs.batch_remaining = c.finished.size();
    for (std::size_t i = 0; i < c.finished.size(); ++i) {
      const auto& [product, outcome] = c.finished[i];
      // The third field marks the request as part of the batch; without it the call would leave
      // the counters alone, as the next test shows.
      const auto notice = finish_update_all_item(jobs, QueuedRequest{product, false, true, {}}, outcome);
      if (i + 1 < c.finished.size()) {
        EXPECT_FALSE(notice.has_value()) << "the batch goes on while requests remain";
      } else {
        EXPECT_EQ(notice, c.expected);
      }
    }
    EXPECT_EQ(jobs.batch_remaining, 0u);
    EXPECT_TRUE(jobs.batch_skipped.empty()) << "the skipped names are taken out with the summary";
  }
}

TEST(UpdateAllBatch, RequestsOutsideTheBatchAndCancelledOnesAreCountedRightly) {
  JobState jobs;
  // One batch request is still open, so whichever batch request ends next must produce the
  // summary.
  jobs.batch_remaining = 1;
  EXPECT_FALSE(finish_update_all_item(jobs, QueuedRequest{"qostudio"}, Outcome("ok")).has_value());
  EXPECT_EQ(jobs.batch_remaining, 1u) << "a request outside the batch does not count";
  EXPECT_EQ(jobs.batch_succeeded, 0u);

  // The queue mixes a batch request with an ordinary one, so that cancelling has to tell them
  // apart.
  jobs.queue = {QueuedRequest{"qocanvas", false, true, {}}, QueuedRequest{"qoframe"}};
  EXPECT_FALSE(cancel_queued_request(jobs, "qonotes").removed);
  // Cancelling counts as an end of the batch request. The remaining count goes from 1 to 0, so the
  // summary comes back through `batch_end`; otherwise the batch would never finish. A cancelled
  // request is listed like a failed one and not counted as completed.
  const CancelledRequest cancelled = cancel_queued_request(jobs, "qocanvas");
  EXPECT_TRUE(cancelled.removed);
  EXPECT_EQ(cancelled.batch_end, event::Notice{std::string("0 updates completed; qocanvas: cancelled")});
  EXPECT_EQ(jobs.queue, (std::deque<QueuedRequest>{QueuedRequest{"qoframe"}}));

  EXPECT_TRUE(enqueue_request_once(jobs, QueuedRequest{"qostudio"}));
  // Duplicates are judged by product alone: this request differs from the queued one in its
  // automatic flag and its kind, and is still refused.
  EXPECT_FALSE(enqueue_request_once(jobs, QueuedRequest{"qostudio", true, false, ProductRequestKind::Rollback}));
  jobs.running = QueuedRequest{"qonotes"};
  EXPECT_FALSE(enqueue_request_once(jobs, QueuedRequest{"qonotes"})) << "the running request counts as queued";
  // The two entries are qoframe, left over from above, and the first qostudio. The running qonotes
  // request is held outside the queue.
  EXPECT_EQ(jobs.queue.size(), 2u);
}

// ---- The queue with its backend ----

// A backend over a private home, without HTTPS agents, so that an install
// job ends quickly with its own failure.
struct Backend {
  // Declared before `backend` for two reasons: the initializer below reads its paths, and members
  // are destroyed in reverse order, so the folders outlive the backend that uses them.
  testing::TempHome home;
  std::unique_ptr<NativeBackend> backend = [this] {
    auto b = std::make_unique<NativeBackend>();
    b->data_dir = home.data_home() / "qolauncher";
    b->cache_dir = home.cache_home() / "qolauncher";
    // The manifest is empty, so every product counts as not installed; the "isn't installed"
    // failures below depend on that. The waker does nothing because the tests poll.
    b->shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
    return b;
  }();
  std::vector<BackendEvent> seen;  // everything drained so far

  BackendShared& shared() const { return *backend->shared; }

  // Besides fetching events, `drain_events` lets the queue react to the ends among them. A test
  // that checks the state before that must not call this, nor `wait_for_end`, which drains on each
  // poll.
  std::vector<BackendEvent> drain() {
    auto events = backend->drain_events();
    seen.insert(seen.end(), events.begin(), events.end());
    return events;
  }
  // Drains until an `OperationFinished` for `product` arrived.
  event::OperationFinished wait_for_end(std::string_view product) {
    // The first matching end is returned. Other events of the same drain are not handed to the
    // caller, but they stay in `seen`. On a timeout the test is marked as failed and a default
    // event is returned, so the caller runs on instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const BackendEvent& e : drain()) {
        if (const auto* end = std::get_if<event::OperationFinished>(&e); end != nullptr && end->product == product) {
          return *end;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no end for " << product;
    return {};
  }
  // Waits until no job runs; the jobs' own events stay queued.
  void wait_until_no_job_runs() const {
    // Polls the control map without draining, so a finished job's end stays unseen by the queue. A
    // fatal assertion here leaves only this helper, not the test that called it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!shared().job_controls.with([](const auto& c) { return c.empty(); })) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(5ms);
    }
  }
  // Registers a control with no thread behind it. No job will take the entry out, so the product
  // looks busy for the rest of the test.
  void hold_job_slot(std::string_view product) const {
    shared().job_controls.with([&](auto& c) {
      c.insert_or_assign(std::string(product), std::make_shared<JobControl>(JobControlState::Run));
    });
  }
  std::optional<QueuedRequest> running() const {
    return shared().jobs.with([](const JobState& j) { return j.running; });
  }
  // Looks through `seen`, so events that have not been drained yet do not count.
  std::size_t waiting_events(std::string_view product) const {
    std::size_t n = 0;
    for (const BackendEvent& e : seen) {
      const auto* p = std::get_if<event::Progress>(&e);
      if (p != nullptr && p->product == product && std::holds_alternative<Waiting>(p->progress)) ++n;
    }
    return n;
  }
};

// Compares whole messages; a line that merely contains the text is not counted.
std::size_t count_lines(const std::vector<install::LogCapture::Line>& lines, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.message == text ? 1 : 0;
  return n;
}

// There is no drain between the two commands. Even if the first job's thread has already finished,
// its request therefore still counts as running, and the second command finds it there whatever
// the thread timing.
TEST(RequestQueueThreads, ARequestTwiceBeforeItsJobEndsIsQueuedOnce) {
  install::LogCapture logs;
  Backend b;
  b.backend->send_command(command::InstallOrUpdate{"qostudio"});
  b.backend->send_command(command::InstallOrUpdate{"qostudio"});
  const auto end = b.wait_for_end("qostudio");
  // Without HTTPS agents the install fails at once with this fixed text, which gives the test a
  // predictable end without a network.
  EXPECT_EQ(end.outcome, Outcome(fail(std::string("secure connections aren't available on this system"))));
  EXPECT_TRUE(end.ends_request);
  EXPECT_EQ(b.waiting_events("qostudio"), 1u);
  // Both commands write the log line, although only one of them leads to a `Waiting` event.
  EXPECT_EQ(count_lines(logs.take(),
                        "qostudio: Install queued by request (installed not installed, channel none)"),
            2u);
  b.drain();
  EXPECT_FALSE(b.running().has_value()) << "the drained end closed the request";
}

TEST(RequestQueueThreads, ASecondProductWaitsForTheFirstOnesDrainedEnd) {
  Backend b;
  b.backend->send_command(command::InstallOrUpdate{"qostudio"});
  b.backend->send_command(command::Uninstall{"qocanvas"});
  // Waiting on the control map rather than on the end event keeps the first request open, which is
  // the state the next checks look at.
  b.wait_until_no_job_runs();
  // The first job has ended, but its end is not drained yet.
  EXPECT_EQ(b.running(), QueuedRequest{"qostudio"});
  EXPECT_EQ(b.shared().jobs.with([](const JobState& j) { return j.queue; }),
            (std::deque<QueuedRequest>{QueuedRequest{"qocanvas", false, false, ProductRequestKind::Remove}}));
  EXPECT_EQ(b.waiting_events("qocanvas"), 0u);
  // This drain delivers the end of qostudio, which closes that request and lets qocanvas take its
  // place.
  b.drain();
  EXPECT_EQ(b.waiting_events("qocanvas"), 1u);
  EXPECT_EQ(b.wait_for_end("qocanvas").outcome, Outcome(fail(std::string("Qorvel Canvas isn't installed"))));
}

TEST(RequestQueue, RefusesProductsItDoesNotManage) {
  struct Case {
    BackendCommand command;
    std::string product;
    std::string log;
  };
  // The ids are the launcher's own, an unknown one, and a known one behind a path prefix. The last
  // shows that an id has to match exactly and is not trimmed or resolved like a path.
  const std::vector<Case> cases = {
      {command::InstallOrUpdate{"qolauncher"}, "qolauncher",
       "qolauncher: Install refused: not a Qorvel product this launcher manages"},
      {command::Rollback{"nothing-here"}, "nothing-here",
       "nothing-here: Rollback refused: not a Qorvel product this launcher manages"},
      {command::DownloadOnly{"../qostudio"}, "../qostudio",
       "../qostudio: Download refused: not a Qorvel product this launcher manages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    install::LogCapture logs;
    Backend b;
    b.backend->send_command(c.command);
    // One drain is enough because the refusal is pushed while the command is handled; no job
    // thread is involved. The event leaves out `ends_request`, since no request was ever opened.
    EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{
                             event::OperationFinished{fail(std::string("Unknown Qorvel product")), c.product}}));
    EXPECT_EQ(count_lines(logs.take(), c.log), 1u);
    EXPECT_FALSE(b.running().has_value());
  }
}

// The queue accepts qostudio, but its starter finds the slot taken and starts nothing. The request
// must still end with `ends_request` set, since no job will do it later; otherwise it would stay
// the running one and qocanvas would wait behind it without end.
TEST(RequestQueueThreads, AStarterThatDeclinesStillEndsItsRequest) {
  Backend b;
  b.hold_job_slot("qostudio");  // as if a job of it ran outside the queue
  b.backend->send_command(command::InstallOrUpdate{"qostudio"});
  b.backend->send_command(command::InstallOrUpdate{"qocanvas"});
  const auto end = b.wait_for_end("qostudio");
  EXPECT_EQ(end.outcome, Outcome(fail(std::string("Qorvel Studio is busy; try again shortly"))));
  EXPECT_TRUE(end.ends_request);
  // The queue went on with the next request.
  EXPECT_FALSE(b.wait_for_end("qocanvas").outcome.has_value());
}

TEST(RequestQueueThreads, AJobThatThrowsFreesItsProductAndEndsItsRequest) {
  Backend b;
  auto control = std::make_shared<JobControl>(JobControlState::Run);
  // The same control goes into the map and into the job, as it would for a job started normally,
  // so that the clean-up has an entry to remove.
  b.shared().job_controls.with([&](auto& c) { c["qostudio"] = control; });
  ProductJob job;
  job.shared = b.backend->shared;
  job.product = core::find_profile_product("qostudio");
  job.control = control;
  // The exception must not come out of this call. The call returns an empty result, and the error
  // arrives later as an event, with "internal error: " put in front of the exception's text.
  ASSERT_FALSE(run_product_job([](ProductJob) { throw std::runtime_error("boom"); }, std::move(job)).has_value());
  const auto end = b.wait_for_end("qostudio");
  EXPECT_EQ(end.outcome, Outcome(fail(std::string("internal error: boom"))));
  EXPECT_TRUE(end.ends_request);
  // If the entry stayed behind, each later request for qostudio would be answered as busy.
  EXPECT_TRUE(b.shared().job_controls.with([](const auto& c) { return c.empty(); }));
}

// Closing takes two matches: the event's product must be the running one, and `ends_request` must
// be set. The three steps try the right product without the flag, the flag with a wrong product,
// and then both together.
TEST(RequestQueue, OnlyTheEndOfItsOwnJobClosesTheRunningRequest) {
  Backend b;
  b.shared().jobs.with([](JobState& j) { j.running = QueuedRequest{"qostudio"}; });
  // Opening an app that is not installed ends with a failure for the product,
  // but no job of the request ended.
  b.backend->send_command(command::OpenApp{"qostudio"});
  EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{event::OperationFinished{
                           fail(std::string("Qorvel Studio isn't installed")), "qostudio"}}));
  EXPECT_EQ(b.running(), QueuedRequest{"qostudio"});

  push_event(b.shared().event_sink, event::OperationFinished{Outcome("done"), "qocanvas", true});
  b.drain();
  EXPECT_EQ(b.running(), QueuedRequest{"qostudio"}) << "another product's end leaves it running";

  push_event(b.shared().event_sink, event::OperationFinished{Outcome("done"), "qostudio", true});
  b.drain();
  EXPECT_FALSE(b.running().has_value());
}

// One request per product: a request of another kind for a product whose
// request waits or runs is answered at once instead of vanishing, and the
// request that holds the product goes on.
TEST(RequestQueue, ARequestOfAnotherKindForAQueuedProductIsAnsweredBusy) {
  struct Case {
    std::string name;
    std::deque<QueuedRequest> waiting;
    std::optional<QueuedRequest> running;
    BackendCommand command;
    std::string log;
  };
  // Both places that can hold a product are covered. In the first case qocanvas runs and qostudio
  // waits behind it; in the second the queue is empty and qostudio itself runs.
  const std::vector<Case> cases = {
      {"an uninstall behind a waiting update",
       {QueuedRequest{"qostudio", true, false, ProductRequestKind::Install}},
       QueuedRequest{"qocanvas"},
       command::Uninstall{"qostudio"},
       "qostudio: Remove not queued: its Install request waits or runs"},
      {"an install beside its running rollback",
       {},
       QueuedRequest{"qostudio", false, false, ProductRequestKind::Rollback},
       command::InstallOrUpdate{"qostudio"},
       "qostudio: Install not queued: its Rollback request waits or runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install::LogCapture logs;
    Backend b;
    b.shared().jobs.with([&](JobState& j) {
      j.queue = c.waiting;
      j.running = c.running;
    });
    b.backend->send_command(c.command);
    // `ends_request` is left unset in this answer. If it were set, the second case would close the
    // running rollback, because the product is the same.
    EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{event::OperationFinished{
                             fail(std::string("Qorvel Studio is busy; try again shortly")), "qostudio"}}));
    const auto lines = logs.take();
    EXPECT_EQ(count_lines(lines, c.log), 1u);
    // The line logged for accepted requests must be absent, so that the log does not claim both
    // outcomes for one command.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const auto& line) { return line.message.find("queued by request") != std::string::npos; }));
    const JobState after = b.shared().jobs.copy();
    EXPECT_EQ(after.queue, c.waiting);
    EXPECT_EQ(after.running, c.running) << "the busy answer closes nothing";
  }
}

// Switching automatic updates off withdraws what the automatic updater
// queued and did not start; a running request and the user's own stay, also
// one the user asked for after the updater had queued it.
TEST(RequestQueue, SwitchingAutomaticUpdatesOffWithdrawsOnlyTheirWaitingRequests) {
  Backend b;
  const QueuedRequest running{"qostudio", true, false, ProductRequestKind::Install};
  b.shared().jobs.with([&](JobState& j) {
    j.automatic_updates = true;
    j.running = running;
    // The second field marks a request of the automatic updater. Here qocanvas, qonotes and
    // qoforge carry it and qoframe does not.
    j.queue = {QueuedRequest{"qocanvas", true, false, ProductRequestKind::Install},
               QueuedRequest{"qoframe", false, false, ProductRequestKind::Install},
               QueuedRequest{"qonotes", true, false, ProductRequestKind::Install},
               QueuedRequest{"qoforge", true, false, ProductRequestKind::Install}};
  });
  // The product is queued already, so no second entry is added. The waiting one loses its
  // automatic mark instead, and that is what saves it from the withdrawal below.
  b.backend->send_command(command::InstallOrUpdate{"qonotes"});  // the user asks for it too
  (void)take_events(b.shared().event_sink);

  b.backend->send_command(command::EnableAutomaticUpdates{false});

  std::vector<event::OperationFinished> ends;
  // Reads the sink directly instead of draining through the backend, so the queue takes no step of
  // its own between the command and the checks.
  for (const BackendEvent& e : take_events(b.shared().event_sink)) {
    if (const auto* end = std::get_if<event::OperationFinished>(&e)) ends.push_back(*end);
  }
  EXPECT_EQ(ends, (std::vector<event::OperationFinished>{{fail(std::string("cancelled")), "qocanvas"},
                                                         {fail(std::string("cancelled")), "qoforge"}}));
  const JobState after = b.shared().jobs.copy();
  EXPECT_FALSE(after.automatic_updates);
  EXPECT_EQ(after.running, running) << "a request that started is not withdrawn";
  // Of the four waiting requests two are left, in their old order. Both compare equal to a plain
  // user request, which shows that qonotes is no longer marked as automatic.
  EXPECT_EQ(after.queue, (std::deque<QueuedRequest>{QueuedRequest{"qoframe"}, QueuedRequest{"qonotes"}}));
}

TEST(RequestQueue, DiscardRemovesAWaitingRequestOrStopsTheRunningJob) {
  Backend b;
  // Stands in for the running job: the test keeps its own pointer, so it can see what the commands
  // store in it.
  auto control = std::make_shared<JobControl>(JobControlState::Run);
  b.shared().job_controls.with([&](auto& c) { c["qostudio"] = control; });
  b.shared().jobs.with([](JobState& j) {
    j.running = QueuedRequest{"qostudio"};
    j.queue = {QueuedRequest{"qocanvas"}};
  });

  b.backend->send_command(command::DiscardDownload{"qocanvas"});
  EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{
                           event::OperationFinished{fail(std::string("cancelled")), "qocanvas"}}));
  EXPECT_TRUE(b.shared().jobs.with([](const JobState& j) { return j.queue.empty(); }));
  EXPECT_EQ(control->load(), JobControlState::Run);
  b.drain();  // the consents announced after every operation's end

  b.backend->send_command(command::DiscardDownload{"qostudio"});
  // A discard looks at the waiting requests first and turns to the running job only when none
  // matches. It pushes no event here, as the end is left to the job when it notices the cancel.
  EXPECT_EQ(control->load(), JobControlState::Cancel) << "nothing was waiting, so the running job stops";
  EXPECT_TRUE(b.drain().empty());

  // This product neither waits nor runs, so the answer is simply its present state: no partial
  // download and no kept file.
  b.backend->send_command(command::DiscardDownload{"qoframe"});
  EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{event::PartialDownload{std::nullopt, "qoframe"},
                                                  event::DownloadKept{"qoframe", false}}));
}

// Covers the three starting points: a running control becomes `Pause`, a cancelling one keeps its
// state, and a product without a control is passed over. Turning a cancel into a pause would keep
// alive a job the user had already given up.
TEST(RequestQueue, PauseOnlyPausesADownloadThatRuns) {
  Backend b;
  auto running = std::make_shared<JobControl>(JobControlState::Run);
  auto cancelling = std::make_shared<JobControl>(JobControlState::Cancel);
  b.shared().job_controls.with([&](auto& c) {
    c["qostudio"] = running;
    c["qocanvas"] = cancelling;
  });
  for (const char* product : {"qostudio", "qocanvas", "qoframe"}) {
    b.backend->send_command(command::PauseDownload{product});
  }
  EXPECT_EQ(running->load(), JobControlState::Pause);
  EXPECT_EQ(cancelling->load(), JobControlState::Cancel) << "a cancel in progress stays a cancel";
  EXPECT_TRUE(b.drain().empty());
}

using test::plain_profile;

TEST(PlainModeThreads, RequestsGoStraightToTheirStarters) {
  ASSERT_TRUE(core::install_brand_profile(plain_profile()));
  Backend b;
  b.backend->send_command(command::InstallOrUpdate{"qostudio"});
  // Checked before anything is drained: in this mode the request is not recorded in `jobs`, so
  // there is nothing to close afterwards either.
  EXPECT_FALSE(b.running().has_value());
  EXPECT_EQ(b.wait_for_end("qostudio").outcome,
            Outcome(fail(std::string("secure connections aren't available on this system"))));
  EXPECT_EQ(b.waiting_events("qostudio"), 0u) << "nothing waits in a queue";

  // A product whose job runs: an install request does nothing at all, a
  // download request is refused.
  b.hold_job_slot("qocanvas");
  b.backend->send_command(command::InstallOrUpdate{"qocanvas"});
  b.backend->send_command(command::DownloadOnly{"qocanvas"});
  // The single event belongs to the download request; the install request before it left no trace.
  // The end carries `ends_request` even though no queue is in use.
  EXPECT_EQ(b.drain(), (std::vector<BackendEvent>{event::OperationFinished{
                           fail(std::string("Qorvel Canvas is busy; try again shortly")), "qocanvas", true}}));
}

}  // namespace
}  // namespace qo::native::backend

// The backend as a front end drives it: commands in through `send_command`,
// events out through `drain_events`, over the signed loopback channel, with
// real downloads and real installs in the test's own home and every job on a
// thread of its own.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "testing/gated_requests.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/install/operation_lock.h"
#include "testing/child_processes.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using install::builtin_product;
using qo::testing::read_file;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr std::string_view kStudioFile = "/files/qostudio-1.0.1-x86_64.AppImage";

// The progress clock's last reading on this thread. A throttle reads the
// clock for each report and pushes the one it lets through at once, and the
// waker runs on the pushing thread, so the waker can stamp that event with
// the very reading that judged it.
thread_local std::optional<Clock::time_point> last_reading;

std::string app_state_line(std::string_view id, const install::Record& record) {
  return fmt::format("AppState {} kind {} at {} version {}", id, static_cast<int>(install::CopyKind::Recorded),
                     record.path.string(), record.version);
}

std::string finished_line(std::string_view id, std::string_view text) {
  return fmt::format("OperationFinished {} ok: {}", id, text);
}

std::string lock_refused_line(std::string_view id) {
  return fmt::format("OperationFinished {} failed: {}", id, test::kLockBusy);
}

std::size_t count_finished(const std::vector<BackendEvent>& events, std::string_view product) {
  return std::ranges::count_if(events, [&](const BackendEvent& e) {
    const auto* finished = std::get_if<event::OperationFinished>(&e);
    return finished != nullptr && finished->product == product;
  });
}

template <class E>
std::size_t count_of(const std::vector<BackendEvent>& events) {
  return std::ranges::count_if(events, [](const BackendEvent& e) { return std::holds_alternative<E>(e); });
}

// The product's events, in order.
std::vector<BackendEvent> events_of(const std::vector<BackendEvent>& events, std::string_view product) {
  std::vector<BackendEvent> out;
  for (const BackendEvent& e : events) {
    const bool mine = std::visit(
        [&](const auto& v) {
          if constexpr (requires { v.product; }) {
            return v.product == product;
          } else {
            return false;
          }
        },
        e);
    if (mine) out.push_back(e);
  }
  return out;
}

// The progress kinds among the events, by name.
Lines progress_kinds(const std::vector<BackendEvent>& events) {
  Lines out;
  for (const BackendEvent& e : events) {
    if (std::holds_alternative<event::Progress>(e)) {
      const std::string line = test::describe(e);
      out.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  return out;
}

// Serves `path` in pieces of `piece` bytes, one every `pause`, so a download
// of it reports many times over a span that the throttle can thin out.
class PacedDownload {
 public:
  PacedDownload(native::test::LoopbackSite& site, std::string path, std::size_t piece,
                std::chrono::milliseconds pause)
      : site_(site) {
    site_.set_hook([&site, path = std::move(path), piece, pause](const httplib::Request& req, httplib::Response& res) {
      if (req.path != path || req.has_header("Range")) return false;
      const std::string bytes = site.get(path);
      res.set_content_provider(bytes.size(), "application/octet-stream",
                               [bytes, piece, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(pause);
                                 return sink.write(bytes.data() + offset, std::min(piece, bytes.size() - offset));
                               });
      return true;
    });
  }
  ~PacedDownload() { site_.set_hook({}); }
  PacedDownload(const PacedDownload&) = delete;
  PacedDownload& operator=(const PacedDownload&) = delete;

 private:
  native::test::LoopbackSite& site_;
};

// A backend record around the fixture's folders, agents and shared record,
// built without the start-up scan, so only the test's commands start jobs.
class BackendEndToEndThreads : public test::ProductJobHome {
 protected:
  BackendEndToEndThreads() {
    backend_.data_dir = dirs_.data;
    backend_.cache_dir = dirs_.cache;
    backend_.http_agents = agents_;
    backend_.shared = shared_;
    watched_ = "qostudio";
    on_push_ = [this] { on_push(); };
  }
  void TearDown() override {
    release_held_end();
    let_jobs_end();
    set_progress_clock({});
  }

  // Waits until every job thread has let go of the shared record: the job
  // has returned, its operation lock included.
  void let_jobs_end() {
    const auto deadline = Clock::now() + kPatience;
    while (shared_.use_count() > 2) {  // the fixture's and the backend's
      ASSERT_LT(Clock::now(), deadline) << "a job thread did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The front end's drain, without the consent announcements that follow
  // every drained end (the managed markers are migrated each time): these
  // tests follow the operations themselves.
  std::vector<BackendEvent> drain() {
    std::vector<BackendEvent> events = backend_.drain_events();
    for (const BackendEvent& e : events) kept_.push_back(!std::holds_alternative<event::AutomaticUpdateChanged>(e));
    std::erase_if(events, [](const BackendEvent& e) { return std::holds_alternative<event::AutomaticUpdateChanged>(e); });
    return events;
  }
  std::vector<bool> kept_;  // per drained event in push order: not left out by `drain`

  using Done = std::function<bool(const std::vector<BackendEvent>&)>;
  // Drains as a front end does until `done` holds for everything taken,
  // waiting for the waker between calls.
  std::vector<BackendEvent> drain_until(const Done& done) {
    std::vector<BackendEvent> taken;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(wake_mutex_);
        seen = wakes_;
      }
      std::vector<BackendEvent> batch = drain();
      taken.insert(taken.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      if (done(taken)) return taken;
      std::unique_lock lock(wake_mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
        ADD_FAILURE() << "no end came; taken so far:\n" << fmt::format("{}", fmt::join(test::describe_all(taken), "\n"));
        return taken;
      }
    }
  }
  std::vector<BackendEvent> drain_until_finished(std::string_view product, std::size_t ends = 1) {
    return drain_until([&](const auto& taken) { return count_finished(taken, product) >= ends; });
  }

  // Sends one product request and takes its events up to its end, then, once
  // its thread has ended, whatever came after: a request ends exactly once.
  std::vector<BackendEvent> request(BackendCommand command, std::string_view product) {
    backend_.send_command(std::move(command));
    std::vector<BackendEvent> events = drain_until_finished(product);
    let_jobs_end();
    const std::vector<BackendEvent> late = drain();
    EXPECT_EQ(test::describe_all(late), Lines{}) << "events after the end";
    events.insert(events.end(), late.begin(), late.end());
    EXPECT_FALSE(shared_->jobs.copy().running.has_value()) << "the drained end closed the request";
    return events;
  }

  // The request's `Waiting` first; the lines after the job's progress.
  Lines after_waiting(const std::vector<BackendEvent>& events, std::string_view product) {
    if (events.empty()) return {"(no events)"};
    EXPECT_EQ(test::describe(events.front()), fmt::format("Progress {} Waiting", product));
    const std::vector<BackendEvent> rest(events.begin() + 1, events.end());
    for (const std::string& kind : progress_kinds(rest)) EXPECT_NE(kind, "Waiting") << "a second Waiting";
    return test::after_progress(rest);
  }

  install::Record recorded(std::string_view id) {
    const install::Manifest records = on_disk();
    EXPECT_EQ(shared_->installed.copy(), records) << "the records in memory are those of installed.json";
    const auto it = records.find(std::string(id));
    if (it == records.end()) {
      ADD_FAILURE() << id << " has no record in installed.json";
      return {};
    }
    return it->second;
  }

  // The stamps of the events `drain` handed on, and of those not drained yet.
  std::vector<std::optional<Clock::time_point>> stamps() {
    std::lock_guard lock(wake_mutex_);
    std::vector<std::optional<Clock::time_point>> handed_on;
    for (std::size_t i = 0; i < stamps_.size(); ++i) {
      if (i >= kept_.size() || kept_[i]) handed_on.push_back(stamps_[i]);
    }
    return handed_on;
  }

  // Parks the thread of the next job to end in the waker, just after it
  // queued its end, until `release_held_end`: a slow front-end waker, or a
  // job thread the scheduler set aside at that moment.
  void hold_next_end() {
    std::lock_guard lock(hold_mutex_);
    hold_armed_ = true;
    hold_released_ = false;
  }
  void release_held_end() {
    {
      std::lock_guard lock(hold_mutex_);
      hold_released_ = true;
    }
    hold_wake_.notify_all();
  }

  NativeBackend backend_;
  const core::ProfileProduct& studio_ = builtin_product("qostudio");

 private:
  void on_push() {
    const std::optional<Clock::time_point> stamp = std::exchange(last_reading, std::nullopt);
    {
      std::lock_guard lock(wake_mutex_);
      stamps_.push_back(stamp);
      ++wakes_;
    }
    wake_.notify_all();
    // A job thread pushing while its product is no longer running is
    // pushing its end.
    if (std::this_thread::get_id() == main_thread_ || running(watched_)) return;
    std::unique_lock lock(hold_mutex_);
    if (!std::exchange(hold_armed_, false)) return;
    hold_wake_.wait_for(lock, kPatience, [&] { return hold_released_; });
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::uint64_t wakes_ = 0;
  std::vector<std::optional<Clock::time_point>> stamps_;  // one per push, in push order
  std::mutex hold_mutex_;
  std::condition_variable hold_wake_;
  bool hold_armed_ = false;
  bool hold_released_ = false;
};

TEST_F(BackendEndToEndThreads, InstallDownloadOnlyUpdateRollbackAndUninstallThroughCommands) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  auto events = request(command::InstallOrUpdate{"qostudio"}, "qostudio");
  const install::Record v1 = recorded("qostudio");
  EXPECT_EQ(v1.version, "1.0.1");
  EXPECT_EQ(install::fixtures::program_output(v1.path), "1.0.1");
  EXPECT_EQ(after_waiting(events, "qostudio"),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", app_state_line("qostudio", v1),
                   "RollbackAvailability qostudio false", finished_line("qostudio", "Qorvel Studio installed: 1.0.1")}));
  const Lines kinds = progress_kinds(events);
  EXPECT_NE(std::ranges::find(kinds, "Downloading"), kinds.end()) << "the download reported its bytes";

  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.1.1"));
  const std::string release_name = std::get<Offered>(shared_->channel_verdicts.copy().at("qostudio")).release.name;
  const std::string title = release_name.empty() ? std::string("Qorvel Studio 1.1.1") : release_name;
  const std::string records_before = read_file(manifest_path());
  events = request(command::DownloadOnly{"qostudio"}, "qostudio");
  EXPECT_EQ(after_waiting(events, "qostudio"),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio true", "DownloadKept qostudio true",
                   finished_line("qostudio", fmt::format("{} is downloaded and verified; it installs when you update "
                                                         "with Qorvel Studio closed",
                                                         title))}));
  EXPECT_EQ(read_file(manifest_path()), records_before) << "a download installs nothing";
  EXPECT_TRUE(fs::is_regular_file(dirs_.cache / "downloads/qostudio-1.1.1-x86_64.AppImage"));

  // The kept installer is what the update applies: no second transfer.
  const int requests = site_.requests();
  events = request(command::InstallOrUpdate{"qostudio"}, "qostudio");
  EXPECT_EQ(site_.requests(), requests);
  const install::Record v2 = recorded("qostudio");
  EXPECT_EQ(v2.version, "1.1.1");
  EXPECT_EQ(install::fixtures::program_output(v2.path), "1.1.1");
  EXPECT_EQ(after_waiting(events, "qostudio"),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", app_state_line("qostudio", v2),
                   "RollbackAvailability qostudio true",
                   finished_line("qostudio", "Qorvel Studio updated to 1.1.1")}));

  events = request(command::Rollback{"qostudio"}, "qostudio");
  const install::Record back = recorded("qostudio");
  EXPECT_EQ(back.version, "1.0.1");
  EXPECT_EQ(install::fixtures::program_output(back.path), "1.0.1");
  EXPECT_EQ(after_waiting(events, "qostudio"),
            (Lines{app_state_line("qostudio", back), "RollbackAvailability qostudio true",
                   finished_line("qostudio", "Qorvel Studio: previous version restored / تم استعادة الإصدار السابق")}));

  events = request(command::Uninstall{"qostudio"}, "qostudio");
  EXPECT_EQ(progress_kinds(events).at(1), "Removing");
  EXPECT_EQ(after_waiting(events, "qostudio"),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", "AppState qostudio none",
                   "RollbackAvailability qostudio false", finished_line("qostudio", "Qorvel Studio was removed")}));
  EXPECT_FALSE(on_disk().contains("qostudio"));
  EXPECT_EQ(shared_->installed.copy(), on_disk());
  EXPECT_FALSE(fs::exists(back.path));
}

TEST_F(BackendEndToEndThreads, ByteProgressPassesAtMostOncePer50MsOfTheThrottlesClock) {
  // 1 MiB in 16 KiB pieces, one every 5 ms: some 64 reports over 320 ms.
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", "#" + std::string(1 << 20, 'x') + "\n"));
  const std::uint64_t size = site_.get(std::string(kStudioFile)).size();
  PacedDownload paced(site_, std::string(kStudioFile), 16 * 1024, std::chrono::milliseconds(5));
  // Readings per thread: the sink's timer reads the clock too.
  struct Readings {
    std::mutex mutex;
    std::map<std::thread::id, int> by_thread;
  };
  auto readings = std::make_shared<Readings>();
  set_progress_clock([readings] {
    const auto now = Clock::now();
    last_reading = now;
    const std::lock_guard lock(readings->mutex);
    ++readings->by_thread[std::this_thread::get_id()];
    return now;
  });

  const std::vector<BackendEvent> events = request(command::InstallOrUpdate{"qostudio"}, "qostudio");
  EXPECT_EQ(test::last_of(after_waiting(events, "qostudio")),
            finished_line("qostudio", "Qorvel Studio installed: 1.0.1"));
  const std::vector<std::optional<Clock::time_point>> stamped = stamps();
  ASSERT_EQ(stamped.size(), events.size()) << "one waker call per event";

  // On the job's thread the throttle read its clock once when it was made and
  // once per report.
  int made = 0;
  {
    const std::lock_guard lock(readings->mutex);
    for (const auto& [thread, count] : readings->by_thread) made = std::max(made, count - 1);
  }
  int arrived = 0;
  std::optional<Clock::time_point> previous;
  std::vector<Downloading> downloads;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto* progress = std::get_if<event::Progress>(&events[i]);
    if (progress == nullptr || !stamped[i]) continue;
    ++arrived;
    if (const auto* bytes = std::get_if<Downloading>(&progress->progress)) {
      downloads.push_back(*bytes);
      if (bytes->done != 0 && bytes->done != bytes->total && previous) {
        EXPECT_GE(*stamped[i] - *previous, kProgressInterval)
            << "the report of " << bytes->done << " bytes came too soon after the one before";
      }
    }
    previous = stamped[i];
  }
  ASSERT_GE(downloads.size(), 2u);
  EXPECT_EQ(downloads.front().done, 0u) << "the first report passes";
  EXPECT_EQ(downloads.back().done, size) << "the complete report passes";
  EXPECT_EQ(downloads.back().total, size);
  const auto between = std::ranges::count_if(downloads, [](const Downloading& d) { return d.done != 0 && d.done != d.total; });
  EXPECT_GE(between, 2) << "the download was long enough for reports between its first and its last";
  EXPECT_LT(arrived + 10, made) << "of " << made << " reports " << arrived << " arrived";
}

// Half the file comes in a burst, then the server holds the rest: the front
// end must see how far the download got while it waits, not the burst's start.
TEST_F(BackendEndToEndThreads, ADownloadThatStallsAfterABurstReportsHowFarItGotWhileItIsHeld) {
  constexpr std::uint64_t kTotal = 4'000'000;
  constexpr std::uint64_t kHeldAt = 2'000'000;
  const std::string script = install::fixtures::program_script("1.0.1");
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", "#" + std::string(kTotal - script.size() - 2, 'x') + "\n"));
  ASSERT_EQ(site_.get(std::string(kStudioFile)).size(), kTotal);
  test::StalledDownload stalled(site_, std::string(kStudioFile), kHeldAt, test::StalledDownload::AfterRelease::Continue);

  backend_.send_command(command::InstallOrUpdate{"qostudio"});
  const auto reached = [&](const std::vector<BackendEvent>& taken) {
    return std::ranges::any_of(taken, [&](const BackendEvent& e) {
      return e == BackendEvent{event::Progress{"qostudio", Downloading{kHeldAt, kTotal}}};
    });
  };
  const std::vector<BackendEvent> while_held = drain_until(reached);
  EXPECT_TRUE(stalled.holding()) << "the report came only once the server let go";
  EXPECT_EQ(test::last_of(progress_kinds(while_held)), "Downloading");

  stalled.release();
  const std::vector<BackendEvent> rest = drain_until_finished("qostudio");
  let_jobs_end();
  EXPECT_EQ(test::last_of(test::describe_all(rest)), finished_line("qostudio", "Qorvel Studio installed: 1.0.1"));
}

TEST_F(BackendEndToEndThreads, WhileAnotherProcessHoldsTheOperationLockRequestsEndAtOnceAndTheNextOneRuns) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  ASSERT_EQ(test::last_of(after_waiting(request(command::InstallOrUpdate{"qostudio"}, "qostudio"), "qostudio")),
            finished_line("qostudio", "Qorvel Studio installed: 1.0.1"));
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.1.1"));
  const std::string records_before = read_file(manifest_path());
  const fs::path program = recorded("qostudio").path;

  auto holder = std::make_unique<qo::testing::ForkedHolder>(
      [&] { return (new auto(install::operation_lock(dirs_.data)))->has_value(); });
  ASSERT_TRUE(holder->holds());
  struct Case {
    std::string name;
    BackendCommand command;
  };
  // Each request is sent once the one before has ended and been drained;
  // the last is the next install, which must start all the same.
  const std::vector<Case> cases = {{"install", command::InstallOrUpdate{"qostudio"}},
                                   {"uninstall", command::Uninstall{"qostudio"}},
                                   {"rollback", command::Rollback{"qostudio"}},
                                   {"the next install", command::InstallOrUpdate{"qostudio"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int requests = site_.requests();
    EXPECT_EQ(test::describe_all(request(c.command, "qostudio")),
              (Lines{"Progress qostudio Waiting", lock_refused_line("qostudio")}));
    EXPECT_EQ(site_.requests(), requests) << "nothing was downloaded";
    EXPECT_EQ(read_file(manifest_path()), records_before);
    EXPECT_EQ(install::fixtures::program_output(program), "1.0.1");
  }

  holder.reset();
  const auto events = request(command::InstallOrUpdate{"qostudio"}, "qostudio");
  EXPECT_EQ(test::last_of(after_waiting(events, "qostudio")), finished_line("qostudio", "Qorvel Studio updated to 1.1.1"));
  EXPECT_EQ(recorded("qostudio").version, "1.1.1");
}

TEST_F(BackendEndToEndThreads, ARequestSentAsSoonAsAnEndIsDrainedIsNotRefusedByThatJobsLock) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  struct Case {
    std::string name;
    BackendCommand first;
    BackendCommand next;
    std::string next_end;
    std::function<void()> before = {};
  };
  const std::vector<Case> cases = {
      {"an install, then an update", command::InstallOrUpdate{"qostudio"}, command::InstallOrUpdate{"qostudio"},
       "Qorvel Studio updated to 1.1.1", [this] { publish_appimage(studio_, "1.1.1"); }},
      {"a rollback, then an uninstall", command::Rollback{"qostudio"}, command::Uninstall{"qostudio"},
       "Qorvel Studio was removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first job's thread stays in the waker, right after queuing its
    // end, until the next request has ended.
    hold_next_end();
    backend_.send_command(c.first);
    const auto first = drain_until_finished("qostudio");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(test::describe(first.back()).starts_with("OperationFinished qostudio ok: ")) << test::describe(first.back());
    if (c.before) {
      ASSERT_NO_FATAL_FAILURE(c.before());
    }
    backend_.send_command(c.next);
    const auto next = drain_until_finished("qostudio");
    release_held_end();
    let_jobs_end();
    EXPECT_EQ(test::last_of(after_waiting(next, "qostudio")), finished_line("qostudio", c.next_end));
  }
}

TEST_F(BackendEndToEndThreads, ASecondProductsRequestWaitsUntilTheFirstOnesEndIsDrained) {
  const core::ProfileProduct& notes = builtin_product("qonotes");
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  const auto tarball = install::fixtures::make_tarball(downloads_.path(), "qonotes", "2.0.1");
  ASSERT_NO_FATAL_FAILURE(publish(notes, tarball.path.filename().string(), read_file(tarball.path), "2.0.0"));
  native::test::GatedRequests gate(site_, std::string(kStudioFile));

  backend_.send_command(command::InstallOrUpdate{"qostudio"});
  backend_.send_command(command::InstallOrUpdate{"qonotes"});
  ASSERT_TRUE(gate.wait_until_asked()) << "the first install never asked for its file";
  EXPECT_EQ(test::describe_all(drain()), (Lines{"Progress qostudio Waiting", "Progress qonotes Waiting"}));
  auto waiting_for_notes = [&] {
    const JobState jobs = shared_->jobs.copy();
    EXPECT_TRUE(jobs.running && jobs.running->product == "qostudio");
    EXPECT_EQ(jobs.queue.size(), 1u);
    EXPECT_TRUE(!jobs.queue.empty() && jobs.queue.front().product == "qonotes");
    EXPECT_FALSE(running("qonotes")) << "the second job started";
  };
  waiting_for_notes();

  // Let the first install finish, and wait until its end is queued, without
  // draining it: the second request still waits.
  std::size_t pushed = 0;
  {
    std::lock_guard lock(push_mutex_);
    pushed = running_at_push_.size();
  }
  gate.open();
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    {
      std::lock_guard lock(push_mutex_);
      if (std::find(running_at_push_.begin() + pushed, running_at_push_.end(), false) != running_at_push_.end()) break;
    }
    ASSERT_LT(Clock::now(), deadline) << "the first install did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiting_for_notes();

  // The drain that takes the first end starts the second request.
  const std::vector<BackendEvent> first = drain_until_finished("qostudio");
  EXPECT_EQ(shared_->jobs.copy().running, (QueuedRequest{"qonotes", false, false, ProductRequestKind::Install}));
  EXPECT_EQ(events_of(first, "qonotes").size(), 0u);
  const install::Record studio = recorded("qostudio");
  EXPECT_EQ(test::after_progress(first),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", app_state_line("qostudio", studio),
                   "RollbackAvailability qostudio false", finished_line("qostudio", "Qorvel Studio installed: 1.0.1")}));

  const std::vector<BackendEvent> second = drain_until_finished("qonotes");
  let_jobs_end();
  EXPECT_EQ(test::describe_all(drain()), Lines{});
  EXPECT_EQ(events_of(second, "qostudio").size(), 0u);
  const install::Record notes_record = recorded("qonotes");
  EXPECT_EQ(install::fixtures::program_output(notes_record.path), "2.0.1");
  EXPECT_EQ(test::after_progress(second),
            (Lines{"PartialDownload qonotes none", "DownloadKept qonotes false", app_state_line("qonotes", notes_record),
                   "RollbackAvailability qonotes false",
                   finished_line("qonotes", fmt::format("{} installed: 2.0.1", notes.name))}));
  EXPECT_EQ(install::fixtures::program_output(studio.path), "1.0.1");
}

TEST_F(BackendEndToEndThreads, ScanLocalStateTwiceInARowStartsOneScanAndALaterOneAnother) {
  const std::size_t products = core::active_brand_profile().products.size();
  ASSERT_GT(products, 0u);
  // A scan's last events are the kept-download pair of the last product.
  auto scans = [&](std::size_t n) {
    return [n, products](const std::vector<BackendEvent>& taken) {
      return count_of<event::DownloadKept>(taken) >= n * products;
    };
  };
  backend_.send_command(command::ScanLocalState{});
  backend_.send_command(command::ScanLocalState{});
  std::vector<BackendEvent> events = drain_until(scans(1));
  let_jobs_end();
  for (auto& e : drain()) events.push_back(std::move(e));
  EXPECT_EQ(count_of<event::MachineReport>(events), 1u);
  EXPECT_EQ(count_of<event::AppState>(events), products);
  EXPECT_EQ(count_of<event::DownloadKept>(events), products);
  EXPECT_FALSE(shared_->scan_running.load());

  backend_.send_command(command::ScanLocalState{});
  events = drain_until(scans(1));
  let_jobs_end();
  for (auto& e : drain()) events.push_back(std::move(e));
  EXPECT_EQ(count_of<event::MachineReport>(events), 1u) << "the later request started a scan of its own";
  EXPECT_EQ(count_of<event::AppState>(events), products);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<event::MachineReport>(events.front())) << test::describe(events.front());
}

}  // namespace
}  // namespace qo::native::backend

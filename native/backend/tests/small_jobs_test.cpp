/*
 * Runs the backend's short jobs (fetching screenshots, adding a repository, switching to an app,
 * checking which apps are open, inspecting the download cache) and checks what they leave behind.
 * A job is given a BackendShared and answers through its event sink, which the tests drain
 * afterwards, while warnings are read from a log capture. Two marks outlive a call: the product's
 * entry in screenshot_requests and the open-apps flag. Both are set before a job starts, as the
 * command handling would, and the job must clear them. Most tests call the job on their own
 * thread; the last one runs jobs on threads beside a writer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/jobs.h"
#include "native/channels/repository_refresh.h"
#include "native/install/process.h"
#include "native/install/screenshots.h"
#include "native/install/system_root.h"
#include "native/install/tests/entry_checks.h"
#include "native/net/tests/net_test_support.h"
#include "testing/channel_fixtures.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"
#include "testing/loopback_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = install::LogCapture::Line;

// The expected log lines compare this target literally, so renaming it in the job breaks these
// tests.
constexpr std::string_view kScreenshotsTarget = "kestrum_launcher_native::screenshots";

// Gives a test its own event sink and maps, so events and request marks of one test can't reach
// another.
std::shared_ptr<BackendShared> new_shared() {
  return std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
}

// Drains the sink, so a second call returns just the events sent since the first. An event of
// another kind is reported as a failure without stopping the test, which means a caller also
// checks that the job sent nothing else.
template <class Event>
std::vector<Event> events_of(BackendShared& shared) {
  std::vector<Event> out;
  for (auto& e : take_events(shared.event_sink)) {
    if (auto* wanted = std::get_if<Event>(&e)) {
      out.push_back(std::move(*wanted));
    } else {
      ADD_FAILURE() << "an event of another kind: " << e.index();
    }
  }
  return out;
}

// The tag follows a JPEG file's leading bytes and makes the content of one picture differ from
// another's. The prefix holds no zero byte, so appending to the plain literal keeps all of it.
std::string jpeg(std::string_view tag) { return "\xFF\xD8\xFF\xE0" + std::string(tag); }

// The order matters: the job reports pictures in this order, and the ElementsAre lists below rely
// on it.
constexpr core::NoteScreenshot kShots[] = {{"main", "", ""}, {"second", "", ""}, {"third", "", ""}};
constexpr core::ProductNote kStudioNote{"qostudio", "", "", {}, kShots, ""};

// Builds an expected event for qostudio; the result holds either the picture's bytes or the error
// text.
event::Screenshot shot(std::string_view picture, Expected<std::string, std::string> result) {
  return {std::move(result), "qostudio", std::string(picture)};
}
Unexpected<std::string> failure(std::string_view text) { return fail(std::string(text)); }

class ScreenshotJob : public ::testing::Test {
 protected:
  // Two products are marked so that a test can tell removing the job's own mark from emptying the
  // whole set. The body runs after all members are built, so dir_ and shared_ are ready here.
  ScreenshotJob() {
    dirs_.data = dir_.path() / "data";
    dirs_.cache = dir_.path() / "cache";
    // The command handling marks the product before it starts the job.
    shared_->screenshot_requests.with([](auto& s) { s.insert({"qostudio", "qoframe"}); });
  }
  // Used both to plant a kept picture and to find a downloaded one. The result is dereferenced
  // unchecked, so the picture name must be one screenshot_path accepts.
  fs::path cached(std::string_view picture) { return *install::screenshot_path(dirs_, "qostudio", picture); }
  bool requested() {
    return shared_->screenshot_requests.with([](const auto& s) { return s.contains("qostudio"); });
  }
  // Takes the captured lines away, so a later call sees just the warnings logged since. Lines of
  // other levels are dropped and can't upset an exact comparison.
  std::vector<Line> warnings() {
    std::vector<Line> out;
    for (auto& line : log_.take()) {
      if (line.level == log::Level::Warn) out.push_back(std::move(line));
    }
    return out;
  }

  qo::testing::TempDir dir_;
  install::LauncherDirs dirs_;
  std::shared_ptr<BackendShared> shared_ = new_shared();
  install::LogCapture log_;
};

// Three pictures give three failure events but one warning, since the later ones fail for the
// reason already logged.
TEST_F(ScreenshotJob, WithoutHttpsEveryPictureFailsAndOnlyTheFirstIsLogged) {
  fetch_screenshot_job(dirs_, std::nullopt, shared_, kStudioNote);
  EXPECT_THAT(events_of<event::Screenshot>(*shared_),
              ElementsAre(shot("main", failure("HTTPS isn't available")), shot("second", failure("HTTPS isn't available")),
                          shot("third", failure("HTTPS isn't available"))));
  EXPECT_THAT(warnings(), ElementsAre(Line{std::string(kScreenshotsTarget), log::Level::Warn,
                                           "picture qostudio/main unavailable: HTTPS isn't available"}));
  EXPECT_FALSE(requested());
  EXPECT_TRUE(shared_->screenshot_requests.with([](const auto& s) { return s.contains("qoframe"); }))
      << "only the job's own product is forgotten";
}

// The first picture has already failed when the second is looked up, so this also shows that a
// failure doesn't keep later pictures from being read out of the cache.
TEST_F(ScreenshotJob, CachedPictureIsDeliveredWithoutNetwork) {
  qo::testing::write_file(cached("second"), jpeg("kept"));
  fetch_screenshot_job(dirs_, std::nullopt, shared_, kStudioNote);
  EXPECT_THAT(events_of<event::Screenshot>(*shared_),
              ElementsAre(shot("main", failure("HTTPS isn't available")), shot("second", jpeg("kept")),
                          shot("third", failure("HTTPS isn't available"))));
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(ScreenshotJob, ForgetsTheRequestAlsoWhenItThrows) {
  // The warning about the first picture is logged in the middle of the job, so throwing from the
  // sink makes the job end by an exception.
  log::set_sink([](const log::Record& r) {
    if (r.level == log::Level::Warn) throw std::runtime_error("sink failed");
  });
  EXPECT_THROW(fetch_screenshot_job(dirs_, std::nullopt, shared_, kStudioNote), std::runtime_error);
  // The throwing sink has to go before anything else logs a warning.
  log::set_sink({});
  EXPECT_FALSE(requested()) << "a later request must be able to start the job again";
}

// Pictures served over loopback HTTPS from the active profile's screenshot
// address: "main" always, "second" failing once with HTTP 500, "third" never
// published.
TEST_F(ScreenshotJob, FetchesOverHttpsAndALaterRequestFetchesAFailedPictureAgain) {
  qo::testing::LoopbackServer server;
  // Atomic because the server's handlers run on its own threads while the test reads the counts.
  std::atomic<int> main_requests{0}, second_requests{0}, third_requests{0};
  // The path is the profile's folder, the product and the picture name; the captured group tells
  // which picture was asked for.
  server.server().Get(R"(/shots/qostudio/(\w+)\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (name == "main") {
      ++main_requests;
      res.set_content(jpeg("main"), "image/jpeg");
    } else if (name == "second") {
      // The increment returns the old count: the first request sees 0 and gets the 500, the second
      // sees 1 and gets the picture.
      if (second_requests++ == 0) {
        res.status = 500;
      } else {
        res.set_content(jpeg("second"), "image/jpeg");
      }
    } else {
      ++third_requests;
      res.status = 404;
    }
  });
  server.start();
  // Static storage keeps the address and the profile alive for the rest of the process, as the
  // installed profile stays in force after this test body ends.
  static std::string base_url;
  static core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  base_url = server.base_url();
  profile.screenshot_base_url = base_url;
  profile.screenshot_folder = "shots";
  // Stops the test on failure, because without this profile the job would not ask the loopback
  // server.
  ASSERT_TRUE(core::install_brand_profile(profile)) << "each test runs in its own process";
  const HttpAgents agents = test::test_agents();
  // The port is picked at run time, so the expected error text has to be put together here.
  const std::string failed = "127.0.0.1:" + std::to_string(server.port()) + " answered HTTP 500";

  fetch_screenshot_job(dirs_, agents, shared_, kStudioNote);
  EXPECT_THAT(events_of<event::Screenshot>(*shared_),
              ElementsAre(shot("main", jpeg("main")), shot("second", failure(failed)), shot("third", failure(failed))));
  EXPECT_EQ(third_requests.load(), 0) << "after a failed download the rest are not tried";
  EXPECT_EQ(qo::testing::read_file(cached("main")), jpeg("main"));
  EXPECT_THAT(warnings(), ElementsAre(Line{std::string(kScreenshotsTarget), log::Level::Warn,
                                           "picture qostudio/second unavailable: " + failed}));
  // The mark is put back by hand below, so its removal by the first run must be checked before
  // that.
  ASSERT_FALSE(requested());

  // The next FetchScreenshot for the product is let through and starts the job again.
  shared_->screenshot_requests.with([](auto& s) { s.insert("qostudio"); });
  // Second run: main comes from the cache, second is answered with its picture, and third is now
  // reached and gets a 404, which has its own wording instead of the HTTP status. The request
  // counts go from 1, 1, 0 to 1, 2, 1.
  fetch_screenshot_job(dirs_, agents, shared_, kStudioNote);
  EXPECT_THAT(events_of<event::Screenshot>(*shared_),
              ElementsAre(shot("main", jpeg("main")), shot("second", jpeg("second")),
                          shot("third", failure("this picture isn't published"))));
  EXPECT_EQ(main_requests.load(), 1) << "the kept picture is read from the cache";
  EXPECT_EQ(second_requests.load(), 2);
  EXPECT_EQ(third_requests.load(), 1);
  EXPECT_THAT(warnings(), ElementsAre(Line{std::string(kScreenshotsTarget), log::Level::Warn,
                                           "picture qostudio/third unavailable: this picture isn't published"}));
  EXPECT_FALSE(requested());
}

TEST(RepositoryJob, AnswersWithWhatAddingTheRepositoryGave) {
  qo::testing::TempHome home;
  const fs::path data = home.data_home() / "qolauncher";
  const auto shared = new_shared();
  add_repository_job(data, "https://repo.example/acme.json", "key", std::nullopt, shared);
  EXPECT_THAT(events_of<event::RepositoryAdded>(*shared),
              ElementsAre(event::RepositoryAdded{failure("Secure connections unavailable")}));

  // With agents the job hands on add_repository's own answer: here the site
  // has no such document.
  test::ChannelWorld world(1'770'000'000);
  test::LoopbackSite site;
  const HttpAgents agents = test::test_agents();
  const std::string key = qo::testing::TestSigner::generate(qo::testing::TestSigner::Algorithm::Ed25519).public_key_base64();
  // A direct call supplies the expected answer, so the test needn't repeat its wording. It must
  // fail, or the repository would already be added when the job tries.
  const auto direct = add_repository(agents, data, site.url("/acme.json"), key);
  ASSERT_FALSE(direct);
  // Counted after the direct call, so any increase below comes from the job.
  const int requests = site.requests();
  add_repository_job(data, site.url("/acme.json"), key, agents, shared);
  EXPECT_THAT(events_of<event::RepositoryAdded>(*shared), ElementsAre(event::RepositoryAdded{direct}));
  EXPECT_GT(site.requests(), requests) << "the job asked the site itself";
}

// Returns a copy of the table entry; qostudio must be in the active profile.
core::ProfileProduct studio() { return *core::find_profile_product("qostudio"); }

TEST(SwitchJob, AnswersWithTheSwitchFailureOrWhyThereIsNothingToSwitchTo) {
  install::LogCapture log;
  const auto shared = new_shared();
  switch_to_app_job("qostudio", std::nullopt, studio(), shared);
  // A copy is recorded here, but its location is a pair of quotes between blanks, which leaves no
  // path. That gives a different answer from having no copy at all.
  switch_to_app_job("qostudio", install::InstalledCopy{install::CopyKind::Recorded, " \"\" "}, studio(), shared);
  EXPECT_THAT(events_of<event::SwitchFailed>(*shared),
              ElementsAre(event::SwitchFailed{"qostudio", "Qorvel Studio isn't installed"},
                          event::SwitchFailed{"qostudio", "Qorvel Studio has no known location to switch to"}));
  const auto lines = log.take();
  ASSERT_FALSE(lines.empty());
  // Just the first line is compared, so the second call may log as well.
  EXPECT_EQ(lines[0], (Line{"kestrum_launcher_native::backend", log::Level::Warn, "qostudio: switch refused: not installed"}));
}

using qo::testing::RunningProgram;

// Outside any sandbox, with the real pgrep and either a wmctrl on PATH or none.
class OpenAppsJob : public ::testing::Test {
 protected:
  // Everything outside the temporary root is shut out: the system root points into it, and PATH
  // lists directories the fixture filled itself, so a wmctrl installed on the machine can't be
  // found.
  OpenAppsJob() : old_root_(install::set_system_root(root_.path())) {
    env_.unset(install::kSandboxMarkerVariable);
    stand_ins_.add("wmctrl", {});
    const fs::path tools = root_.path() / "tools";
    fs::create_directories(tools);
    // pgrep, and the few tools the stand-ins' scripts use.
    for (const char* tool : {"pgrep", "cat", "env", "mv", "rm", "sleep"}) {
      // Looked up in fixed directories, not through PATH, which the test replaces below.
      const auto found = find_on_search_path(tool, "/usr/bin:/bin");
      if (!found) throw std::runtime_error(std::string("no ") + tool);
      fs::create_symlink(*found, tools / tool);
    }
    with_wmctrl_ = stand_ins_.bin().string() + ":" + tools.string();
    without_wmctrl_ = tools.string();
    env_.set("PATH", with_wmctrl_);
    open_apps_check_flag().store(true);  // as the command handling leaves it
  }
  // Runs before the members are destroyed, so the old root is back in force before root_ goes
  // away.
  ~OpenAppsJob() override { install::set_system_root(old_root_); }

  // Sets the flag again after checking that it was cleared, so a test can call this several times,
  // each starting as a real command would.
  std::vector<event::AppOpenState> check(std::vector<std::pair<std::string, install::InstalledCopy>> copies) {
    check_open_apps_job(std::move(copies), shared_);
    EXPECT_FALSE(open_apps_check_flag().load()) << "the job clears the flag at its end";
    open_apps_check_flag().store(true);
    return events_of<event::AppOpenState>(*shared_);
  }
  static install::InstalledCopy copy_at(const std::string& location) {
    return {install::CopyKind::Recorded, location};
  }

  qo::testing::TempDir root_;
  qo::testing::TempHome home_;
  qo::testing::ScopedEnv env_;
  qo::testing::CommandStandIns stand_ins_;
  std::string with_wmctrl_, without_wmctrl_;
  std::shared_ptr<BackendShared> shared_ = new_shared();

 private:
  // Declared last on purpose: its initialiser uses root_, and members are built in declaration
  // order.
  fs::path old_root_;
};

TEST_F(OpenAppsJob, ReportsARunningProgramAsOpenAndSwitchableOnlyWithWmctrl) {
  const fs::path studio = home_.path() / "Apps" / "Qorvel Studio.AppImage";
  const fs::path frame = home_.path() / "Apps" / "qoframe";
  // Must stay alive through both checks, since the real pgrep looks for an actual process.
  RunningProgram running(studio);
  // Five entries give three events. The last entry has the path of the running program, so its
  // missing event can't come from the program not being found.
  const std::vector<std::pair<std::string, install::InstalledCopy>> copies = {
      {"qolauncher", copy_at((home_.path() / "launcher").string())},  // the launcher itself: skipped
      {"qostudio", copy_at("  \"" + studio.string() + "\" ")},       // quoted as a desktop entry writes it
      {"qoframe", copy_at(frame.string())},                          // installed, not running
      {"qocanvas", copy_at("")},                                     // no known program
      {"qounknown", copy_at(studio.string())},                       // not in the product table
  };
  // The first flag tells whether the program runs, the second whether it can be switched to. An
  // empty location still gets an answer, with both false.
  EXPECT_THAT(check(copies), ElementsAre(event::AppOpenState{"qostudio", true, true, true},
                                         event::AppOpenState{"qoframe", false, false, true},
                                         event::AppOpenState{"qocanvas", false, false, true}));

  // The process still runs and PATH alone has changed, so losing wmctrl turns off switching but
  // not the open state.
  env_.set("PATH", without_wmctrl_);
  EXPECT_THAT(check({copies[1]}), ElementsAre(event::AppOpenState{"qostudio", true, false, true}));
}

TEST_F(OpenAppsJob, InsideASandboxARunningAppIsOpenButNotSwitchable) {
  const fs::path studio = home_.path() / "Apps" / "qostudio";
  RunningProgram running(studio);
  env_.set(install::kSandboxMarkerVariable, "org.example.Launcher");
  // The host's pgrep is reached through flatpak-spawn.
  stand_ins_.add("flatpak-spawn", {.run_arguments = true, .skip_arguments = 1});
  EXPECT_THAT(check({{"qostudio", copy_at(studio.string())}}),
              ElementsAre(event::AppOpenState{"qostudio", true, false, true}));
  // Exactly one call is expected. The -- ends pgrep's options, so a pattern beginning with a dash
  // isn't taken for one; the pattern itself is left open.
  EXPECT_THAT(stand_ins_.calls("flatpak-spawn"), ElementsAre(ElementsAre("--host", "pgrep", "-f", "--", ::testing::_)));
}

// The jobs run on their own threads, as their starters run them, while the
// command thread keeps changing the maps they read.
TEST(SmallJobsThreads, JobsShareTheRecordWithTheCommandThread) {
  qo::testing::TempDir dir;
  qo::testing::ScopedEnv env;
  // Changed before any thread starts, because the environment belongs to the whole process. The
  // directory isn't created, so the open-apps job has to answer without finding a pgrep.
  env.unset(install::kSandboxMarkerVariable).set("PATH", (dir.path() / "no-bin").string());
  const install::LauncherDirs dirs{dir.path() / "data", dir.path() / "cache", false};
  // Ten bytes, the total each cache inspection must report.
  qo::testing::write_file(dirs.cache / "downloads" / "studio.AppImage", "0123456789");
  const auto shared = new_shared();
  shared->screenshot_requests.with([](auto& s) { s.insert("qostudio"); });
  open_apps_check_flag().store(true);
  constexpr int kRounds = 20;

  std::atomic<bool> done{false};
  std::thread commands([&] {
    // Even rounds add an entry and odd rounds empty the map, so the jobs can meet it growing as
    // well as being cleared.
    for (int i = 0; !done.load(); ++i) {
      shared->job_controls.with([&](auto& c) {
        if (i % 2 == 0) {
          c["qoframe"] = std::make_shared<JobControl>(JobControlState::Run);
        } else {
          c.clear();
        }
      });
      shared->channel_verdicts.with([&](auto& v) { v["qovault"] = NotListed{}; });
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> jobs;
  for (int i = 0; i < kRounds; ++i) {
    jobs.emplace_back(download_cache_job, dirs.cache / "downloads", shared, DownloadCacheAction::Inspect);
  }
  // std::thread copies its arguments, so the note is passed by std::cref; it lives at namespace
  // scope and outlasts the thread. The shared pointer is copied, which gives the thread its own
  // hold on the state.
  jobs.emplace_back(fetch_screenshot_job, dirs, std::nullopt, shared, std::cref(kStudioNote));
  jobs.emplace_back(check_open_apps_job,
                    std::vector<std::pair<std::string, install::InstalledCopy>>{
                        {"qovault", {install::CopyKind::Recorded, (dir.path() / "vault").string()}}},
                    shared);
  // The jobs are joined before done is set, so the command thread keeps writing for as long as any
  // of them runs. Once it is joined too, nothing else touches the state checked below.
  for (auto& job : jobs) job.join();
  done = true;
  commands.join();

  // Events from different threads arrive in no fixed order, so they are counted by kind: 20 cache
  // answers, 3 pictures and 1 open state.
  int cache_answers = 0, screenshots = 0, open_states = 0;
  for (const auto& e : take_events(shared->event_sink)) {
    if (const auto* info = std::get_if<event::DownloadCacheInfo>(&e)) {
      ++cache_answers;
      EXPECT_EQ(info->total_bytes, 10u);
    }
    screenshots += std::holds_alternative<event::Screenshot>(e);
    open_states += std::holds_alternative<event::AppOpenState>(e);
  }
  EXPECT_EQ(cache_answers, kRounds);
  EXPECT_EQ(screenshots, 3);
  EXPECT_EQ(open_states, 1);
  EXPECT_FALSE(open_apps_check_flag().load());
  // The one mark set above was qostudio's, so the set must be empty once its job has ended.
  EXPECT_THAT(shared->screenshot_requests.copy(), IsEmpty());
}

}  // namespace
}  // namespace qo::native::backend

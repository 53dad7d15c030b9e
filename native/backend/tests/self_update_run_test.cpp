// The launcher's update of itself through its job, over real components: an
// AppImage copy named by APPIMAGE, the launcher published on a signed
// loopback channel, real downloads, the real restart script and a stand-in
// "old launcher" process that the restart waits for.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/native_backend.h"
#include "native/backend/self_update_job.h"
#include "native/backend/self_update_records.h"
#include "native/backend/tests/plain_profile.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/install/autostart.h"
#include "native/install/desktop_entry.h"
#include "native/install/operation_lock.h"
#include "native/install/process.h"
#include "native/net/download.h"
#include "qo-launcher-feed/channel_index.h"
#include "testing/child_processes.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using qo::testing::read_file;
using qo::testing::write_file;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs the launcher's self-update job against a loopback site and checks the events it sends, the
// files it leaves, its log and the shared state. A fixture prepares the running copy and puts an
// offer into the shared state; a test then starts the job, collects events up to the launcher's
// end and inspects the disk. The offered "new launcher" is a shell script, so its report file
// tells whether it was started and with what environment. Derived fixtures add another app's
// stalled download, or a plain profile under which the running file is replaced in place. The
// offer has to be in the shared state before the job starts.
constexpr std::string_view kFormatDiffers =
    "The update package format differs from this installation / صيغة التحديث لا تطابق التثبيت الحالي";

// A stand-in for the next launcher: it writes its argument count and its
// environment to `report` (whole, by a rename) and ends.
std::string reporting_program(const fs::path& report) {
  // Doubled braces are fmt's escape for the shell's own braces, and {0} puts the same path in
  // three times. For a report at /tmp/r/started.txt the script fills started.txt.part and then
  // renames it, so a test that sees started.txt can read it at once without catching half an
  // environment. The path stands in single quotes and so must not contain one.
  return fmt::format("#!/bin/sh\n{{ echo \"args:$#\"; env; }} > '{0}.part' && mv '{0}.part' '{0}'\n",
                     report.string());
}

// A process standing in for the launcher that runs the update; the restart
// waits for it to end.
class OldLauncher {
 public:
  // The process ends by itself after 30 s, so a test that needs a living old launcher has to reach
  // its check before then. With its streams on the null device it shares no output with the test.
  OldLauncher() {
    ChildCommand command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    command.standard_input = command.standard_output = command.standard_error = StandardStream::Null;
    auto started = start_child(command);
    if (!started) throw std::runtime_error("cannot start the stand-in launcher");
    pid_ = started->pid;
  }
  ~OldLauncher() { end(); }
  OldLauncher(const OldLauncher&) = delete;
  OldLauncher& operator=(const OldLauncher&) = delete;
  pid_t pid() const { return pid_; }
  void end() {
    // The exchange sets pid_ to -1 before the kill, so the destructor does nothing after an
    // explicit end() and can't signal a number that the system has since given to another process.
    // Reaping matters as much as killing: a dead child that nobody reaped still occupies its
    // process id.
    if (pid_ > 0) kill_and_reap_child(std::exchange(pid_, -1));
  }

 private:
  pid_t pid_ = -1;
};

// Looks first and checks the deadline afterwards, so even a zero limit gets one look. A hit
// returns at once, while a miss costs the whole limit; where a test expects false, that limit is
// how long it really watched for a start that must not happen.
bool appears_within(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What the next launcher saw: no arguments and none of the AppImage
// variables or the pretend version of the copy that started it.
void expect_clean_start(const std::string& seen) {
  EXPECT_THAT(seen, HasSubstr("args:0\n"));
  // The line break before the name and the equals sign after it tie the match to a whole variable
  // name: for APPDIR the text sought is "\nAPPDIR=", which a variable called X_APPDIR would not
  // match. The args line comes first in the report, so even the first variable of the environment
  // has a line break before it.
  for (const std::string_view name : install::kAppImageVariables) {
    EXPECT_THAT(seen, Not(HasSubstr(fmt::format("\n{}=", name)))) << name;
  }
  EXPECT_THAT(seen, Not(HasSubstr("KESTRUM_LAUNCHER_PRETEND_VERSION=")));
}

// The self-update log's texts, without their time and process prefix.
Lines log_texts(const install::LauncherDirs& dirs) {
  Lines texts;
  const std::string text = qo::testing::read_file(dirs.data / "logs" / "self-update.log");
  std::string_view rest = text;
  // Cuts one line per round. A final line break leaves `rest` empty and so adds no blank entry; a
  // last line without one gives npos, which takes the remaining text and ends the loop. The cut
  // for the prefix is made at the first ": ", so later colons stay: "P: waiting failed: busy"
  // becomes "waiting failed: busy". A line without that mark is kept whole.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t colon = line.find(": ");
    texts.emplace_back(colon == std::string_view::npos ? line : line.substr(colon + 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return texts;
}

// A backend whose copy is an AppImage at a temporary file named by APPIMAGE,
// with the launcher's folders in the test's home and real HTTP agents.
class SelfUpdateRunThreads : public test::ProductJobHome {
 protected:
  void SetUp() override {
    ProductJobHome::SetUp();
    write_file(appimage_, "the running launcher");
    // APPIMAGE has to be set before the probe below, which must recognise this very file as an
    // AppImage layout. The other variables and the pretend version are there to be inherited, so
    // that expect_clean_start can prove the restart removed them. The dry-run switch is cleared
    // because a value from the caller's environment would turn the real runs into dry ones.
    env_.set("APPIMAGE", appimage_.string()).set("APPDIR", "/tmp/.mount_launcher").set("OWD", home_.path().string());
    env_.set("KESTRUM_LAUNCHER_PRETEND_VERSION", "0.0.1").unset("QOLAUNCHER_INSTALL_DRY_RUN");
    backend_.data_dir = dirs_.data;
    backend_.cache_dir = dirs_.cache;
    backend_.http_agents = agents_;
    backend_.shared = shared_;
    backend_.own_layout = probe_self_update_support();
    ASSERT_EQ(backend_.own_layout, install::InstalledLayout(install::layout::AppImage{appimage_}));
    // Notes each request path and returns false; the site still serves its files with this hook in
    // place. The list is filled while the test thread may be reading it, hence the mutex.
    site_.set_hook([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(requests_mutex_);
      requested_.push_back(req.path);
      return false;
    });
  }
  // The hook holds `this` and uses the mutex and the list, which are members of this class and so
  // are destroyed before the inherited site. It has to be gone before that.
  void TearDown() override { site_.set_hook({}); }

  // Publishes the launcher's installer `name` with `bytes` and makes its
  // release the launcher offer, as the update check does.
  void offer_launcher(const std::string& name, std::string bytes) {
    ASSERT_NO_FATAL_FAILURE(publish(launcher_, name, std::move(bytes), "0.6.0", 1));
    // Takes the release from the verdict that publishing left behind instead of building one by
    // hand. at() throws when the launcher has no verdict, and the variant is checked before it is
    // read. The copy in offer_ is the same release the job gets, so tests can derive the expected
    // names, tags and versions from it.
    const ChannelVerdict verdict = shared_->channel_verdicts.copy().at(launcher_id());
    ASSERT_TRUE(std::holds_alternative<Offered>(verdict));
    offer_ = std::get<Offered>(verdict).release;
    shared_->launcher_offer.replace(offer_);
  }
  void offer_appimage(std::string bytes) { offer_launcher(std::string(kAppImageName), std::move(bytes)); }

  // The events up to the job's end (the launcher's `OperationFinished` or
  // `SelfUpdateFinished`), which must come within 30 s.
  std::vector<BackendEvent> until_end() {
    std::vector<BackendEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Gathers batches until one holds the launcher's end, so on success the end is the last
    // element, which end_line relies on. On a timeout the failure is recorded without leaving the
    // test, and the caller's own comparison then shows the last event that did come.
    while (std::chrono::steady_clock::now() < deadline) {
      for (BackendEvent& e : events()) {
        seen.push_back(std::move(e));
        if (is_end(seen.back())) return seen;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no end within 30 s";
    return seen;
  }
  // A real update ends with an event of its own, while a dry run or a failure ends as an ordinary
  // operation. The product has to match, because another app's job can finish in the same stream
  // while the update is still waiting.
  bool is_end(const BackendEvent& e) const {
    if (std::holds_alternative<event::SelfUpdateFinished>(e)) return true;
    const auto* finished = std::get_if<event::OperationFinished>(&e);
    return finished != nullptr && finished->product == launcher_id();
  }
  // The launcher's end as a line, "SelfUpdateFinished" for a real update.
  static std::string end_line(const std::vector<BackendEvent>& events) {
    // back() on an empty vector is undefined, and until_end returns an empty one when no event
    // came before its timeout.
    if (events.empty()) return "(no events)";
    if (std::holds_alternative<event::SelfUpdateFinished>(events.back())) return "SelfUpdateFinished";
    return test::describe(events.back());
  }
  std::string launcher_id() const { return std::string(launcher_.id); }
  std::string artifact_path() const { return "/files/" + std::string(kAppImageName); }
  bool artifact_requested() {
    std::lock_guard lock(requests_mutex_);
    return std::find(requested_.begin(), requested_.end(), artifact_path()) != requested_.end();
  }
  fs::path launcher_folder() const { return product_folder(launcher_.id); }

  static constexpr std::string_view kAppImageName = "qolauncher-0.6.1-x86_64.AppImage";
  // Bound while the fixture is being constructed, before a derived SetUp installs another profile.
  // The profile active at that moment must have a launcher product, as the pointer is dereferenced
  // unchecked.
  const core::ProfileProduct& launcher_ = *core::active_brand_profile().launcher_product;
  const core::ProfileProduct& studio_ = install::builtin_product("qostudio");
  fs::path appimage_ = home_.path() / "Launcher.AppImage";
  // A directory apart from the launcher's home, so the started script's report can't be mistaken
  // for something the update wrote. It must be declared before report_, whose initialiser asks for
  // its path.
  qo::testing::TempDir reports_;
  fs::path report_ = reports_.path() / "started.txt";
  core::Release offer_;
  NativeBackend backend_;
  std::mutex requests_mutex_;
  std::vector<std::string> requested_;
};

TEST_F(SelfUpdateRunThreads, ADryRunDownloadsAndVerifiesButReplacesAndRecordsNothing) {
  env_.set("QOLAUNCHER_INSTALL_DRY_RUN", "1");
  ASSERT_NO_FATAL_FAILURE(offer_appimage(reporting_program(report_)));
  start_self_update_job(backend_);
  const auto events = until_end();

  EXPECT_EQ(end_line(events),
            fmt::format("OperationFinished qolauncher ok: Dry run: the self-update to {} was downloaded and verified; "
                        "stopped before the installer. Nothing was replaced.",
                        offer_.name));
  // Separates a dry run that fetched the file from one that merely says so. With the cached file
  // checked below, it shows that the run went through the download and stopped at the step before
  // the replacement.
  EXPECT_TRUE(artifact_requested());
  const fs::path downloaded = dirs_.cache / "downloads" / std::string(kAppImageName);
  EXPECT_TRUE(fs::is_regular_file(downloaded)) << "the verified installer stays in the download cache";
  EXPECT_EQ(read_file(appimage_), "the running launcher");
  EXPECT_FALSE(fs::exists(manifest_path()));
  EXPECT_FALSE(fs::exists(dirs_.data / "self-update.txt"));
  EXPECT_FALSE(fs::exists(launcher_folder()));
  // The flag blocks new jobs until the program ends. A dry run doesn't end the program, so leaving
  // the flag set would block them for the rest of the session.
  EXPECT_FALSE(shared_->restarting.load());
  EXPECT_FALSE(running(launcher_.id));
  const Lines log = log_texts(dirs_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            fmt::format("dry run: {} downloaded and verified; stopped before the installer", downloaded.string()));
  EXPECT_FALSE(appears_within(report_, 300ms)) << "nothing was started";
}

TEST_F(SelfUpdateRunThreads, ARealRunRecordsTheInstallAndStartsTheNewCopyOnceTheOldLauncherEnds) {
  // The user starts the launcher at login, from the AppImage of this copy.
  ASSERT_TRUE(install::set_autostart(true));
  // Fixes the starting point: the login entry names the running AppImage. After the update the
  // same entry has to name the recorded path, so the later check can't pass on an entry that
  // pointed there from the beginning.
  ASSERT_EQ(install::desktop_entry_program(read_file(*install::autostart_entry_path())), appimage_.string());
  ASSERT_NO_FATAL_FAILURE(offer_appimage(reporting_program(report_)));
  OldLauncher old;
  start_self_update_job(backend_, SelfUpdateSeams{{}, old.pid()});
  const auto events = until_end();
  ASSERT_EQ(end_line(events), "SelfUpdateFinished");
  EXPECT_TRUE(shared_->restarting.load()) << "no new job may start before the program ends";
  EXPECT_FALSE(running(launcher_.id));

  const install::Manifest records = on_disk();
  ASSERT_TRUE(records.contains(launcher_id()));
  const install::Record& record = records.at(launcher_id());
  EXPECT_EQ(record.kind, core::PackageKind::AppImage);
  EXPECT_EQ(record.version, core::version_text(offer_));
  EXPECT_EQ(read_file(record.path), reporting_program(report_));

  const std::string note = read_file(dirs_.data / "self-update.txt");
  // The line break belongs to the comparison: without it a note for a tag ending in 0.6.10 would
  // also pass for one ending in 0.6.1.
  EXPECT_TRUE(note.starts_with(offer_.tag + "\n")) << note;
  EXPECT_TRUE(read_self_update_record(dirs_, offer_, feed::unix_now())) << note;
  EXPECT_FALSE(fs::exists(dirs_.cache / "downloads" / std::string(kAppImageName))) << "the installer is discarded";
  EXPECT_EQ(install::desktop_entry_program(read_file(*install::autostart_entry_path())), record.path.string())
      << "the login entry must start the new copy";
  EXPECT_EQ(log_texts(dirs_),
            (Lines{fmt::format("update to {} (AppImage) started; this copy is {}", offer_.tag,
                               launcher_folder().string()),
                   fmt::format("downloaded {}", (dirs_.cache / "downloads" / std::string(kAppImageName)).string()),
                   "download verified; replacing this copy"}));

  EXPECT_FALSE(appears_within(report_, 500ms)) << "started while the old launcher still ran";
  old.end();
  ASSERT_TRUE(appears_within(report_, 10s));
  expect_clean_start(read_file(report_));
}

TEST_F(SelfUpdateRunThreads, WithoutAnAutostartEntryNoneIsCreated) {
  ASSERT_FALSE(install::autostart_enabled());
  ASSERT_NO_FATAL_FAILURE(offer_appimage(reporting_program(report_)));
  OldLauncher old;
  // Copied first because end() resets the stored id to -1. The job needs the number of a process
  // that is really gone.
  const pid_t gone = old.pid();
  old.end();  // already gone: the new copy starts at once
  start_self_update_job(backend_, SelfUpdateSeams{{}, gone});
  ASSERT_EQ(end_line(until_end()), "SelfUpdateFinished");
  EXPECT_TRUE(on_disk().contains(launcher_id()));
  EXPECT_FALSE(install::autostart_enabled());
  // symlink_status looks at the entry itself, so a dangling link would count as present too; a
  // plain exists() follows the link and would miss it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*install::autostart_entry_path())));
  // Besides proving the start, this keeps the temporary folder alive until the new copy has
  // finished writing its report there.
  ASSERT_TRUE(appears_within(report_, 10s));
}

TEST_F(SelfUpdateRunThreads, ATarballOfferForAnAppImageCopyIsRefusedBeforeAnyDownload) {
  const auto tarball = install::fixtures::make_tarball(downloads_.path(), "qolauncher", "0.6.1");
  const std::string name = tarball.path.filename().string();
  // The tarball goes through the same signed channel as a good offer, so the refusal comes from
  // the mismatch between its format and this copy, not from a bad release.
  ASSERT_NO_FATAL_FAILURE(offer_launcher(name, read_file(tarball.path)));
  start_self_update_job(backend_);
  const auto events = until_end();
  // Compares the complete list of events: a single failure line, with no progress event before it,
  // shows that the format is judged before the job begins its work.
  EXPECT_EQ(test::describe_all(events), Lines{fmt::format("OperationFinished qolauncher failed: {}", kFormatDiffers)});
  {
    std::lock_guard lock(requests_mutex_);
    EXPECT_EQ(std::count(requested_.begin(), requested_.end(), "/files/" + name), 0) << "the tarball was fetched";
  }
  EXPECT_FALSE(fs::exists(dirs_.cache / "downloads" / name));
  EXPECT_EQ(read_file(appimage_), "the running launcher");
  EXPECT_FALSE(fs::exists(manifest_path()));
  EXPECT_FALSE(shared_->restarting.load());
  EXPECT_FALSE(running(launcher_.id));
}

TEST_F(SelfUpdateRunThreads, AnUpdateRunByTheCompanionInstallsTheNewCopyAndStartsNothing) {
  backend_.restart_after_self_update = false;
  ASSERT_NO_FATAL_FAILURE(offer_appimage(reporting_program(report_)));
  OldLauncher old;
  const pid_t gone = old.pid();
  old.end();  // a restart would start the new copy at once
  start_self_update_job(backend_, SelfUpdateSeams{{}, gone});
  // The update ends with the same event as one that restarts, so the difference has to be looked
  // for in the report file. The old process is already gone, which means a restart script would
  // have nothing to wait for, and the watch at the end of this test is meaningful.
  ASSERT_EQ(end_line(until_end()), "SelfUpdateFinished");
  const install::Manifest records = on_disk();
  ASSERT_TRUE(records.contains(launcher_id()));
  EXPECT_EQ(read_file(records.at(launcher_id()).path), reporting_program(report_));
  EXPECT_TRUE(read_self_update_record(dirs_, offer_, feed::unix_now()));
  EXPECT_FALSE(appears_within(report_, 3s)) << "the companion started the launcher";
}

// Another app's download-only job stalled mid-transfer keeps the launcher's
// update waiting before it replaces anything.
class SelfUpdateWaitThreads : public SelfUpdateRunThreads {
 protected:
  void SetUp() override {
    SelfUpdateRunThreads::SetUp();
    // An ASSERT that fails in the base SetUp leaves just that function. Without this check the
    // publishing below would run on a half-prepared fixture and hide the first failure behind
    // others.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", padding_));
    ASSERT_NO_FATAL_FAILURE(offer_appimage(reporting_program(report_)));
  }
  void TearDown() override {
    // Letting go of the stall comes before the join, since one test ends with the transfer still
    // hanging. Leaving it to the destructors would not do: downloader_ is declared after stall_,
    // so it would be destroyed, and joined, while the stall still held the transfer.
    stall_.reset();
    if (downloader_.joinable()) downloader_.join();
    SelfUpdateRunThreads::TearDown();
  }
  // Starts the studio's download-only job and returns once its transfer
  // hangs at the stall.
  void start_stalled_download() {
    site_.set_hook({});  // the stall takes the site's hook
    stall_.emplace(site_, "/files/qostudio-1.0.1-x86_64.AppImage", kSent);
    // The partial file's name depends on the full size, so the size is computed as the fixture
    // builds the file: the program script plus the padding.
    const std::size_t size = install::fixtures::program_script("1.0.1").size() + padding_.size();
    const fs::path partial = partial_download_path(dirs_.cache / "downloads/qostudio-1.0.1-x86_64.AppImage", size);
    downloader_ = std::jthread(download_only_job, job_for(studio_));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    // The `|| ec` is needed: for a file that doesn't exist yet, file_size returns the largest
    // possible number, which is not below kSent, and the loop would stop before the download had
    // begun. On success the error is cleared and the size alone decides.
    while (fs::file_size(partial, ec) < kSent || ec) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never reached the stall";
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(running(studio_.id));
  }

  static constexpr std::size_t kSent = 64 * 1024;
  // 1 + 262144 + 1 = 262146 bytes, four times the 65536 after which the transfer stalls, so the
  // download is certain to be unfinished there. The leading # makes the padding a shell comment,
  // and the file stays a runnable script.
  std::string padding_ = "#" + std::string(256 * 1024, 'x') + "\n";
  std::optional<test::StalledDownload> stall_;
  std::jthread downloader_;
};

TEST_F(SelfUpdateWaitThreads, ItWaitsOnceForTheOtherJobAndGoesOnWhenItEnds) {
  env_.set("QOLAUNCHER_INSTALL_DRY_RUN", "1");
  ASSERT_NO_FATAL_FAILURE(start_stalled_download());
  start_self_update_job(backend_);

  std::vector<BackendEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto waiting = [&] {
    return std::any_of(seen.begin(), seen.end(),
                       [](const BackendEvent& e) { return test::describe(e) == "Progress qolauncher Waiting"; });
  };
  while (!waiting()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the update never waited";
    for (BackendEvent& e : events()) seen.push_back(std::move(e));
    std::this_thread::sleep_for(5ms);
  }
  // Watches on after the first Waiting event. An update that announced its wait on each round
  // would add more of them in this time, and the count of exactly one below would fail.
  std::this_thread::sleep_for(300ms);
  for (BackendEvent& e : events()) seen.push_back(std::move(e));
  for (const BackendEvent& e : seen) EXPECT_FALSE(is_end(e)) << "ended while the other app's job ran";
  EXPECT_FALSE(shared_->restarting.load());

  stall_->release();  // the download resumes, completes and frees the studio
  const auto rest = until_end();
  seen.insert(seen.end(), rest.begin(), rest.end());
  Lines lines = test::describe_all(seen);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Progress qolauncher Waiting"), 1);
  const auto studio_end = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.starts_with("OperationFinished qostudio ok"); });
  ASSERT_NE(studio_end, lines.end());
  // The last line is the launcher's own end, so the studio's end must lie before it: with 6 lines,
  // index 4 passes (4 < 5) and index 5 fails.
  EXPECT_LT(studio_end - lines.begin(), static_cast<std::ptrdiff_t>(lines.size()) - 1)
      << "the other job ended before the update went on";
  EXPECT_TRUE(end_line(seen).starts_with("OperationFinished qolauncher ok: Dry run: ")) << end_line(seen);
  EXPECT_FALSE(shared_->restarting.load());
}

TEST_F(SelfUpdateWaitThreads, AfterSixHundredSecondsItFailsWithTheWaitsTextAndClearsTheRestartingFlag) {
  ASSERT_NO_FATAL_FAILURE(start_stalled_download());
  // Each look at the clock after the first lies 601 s later.
  auto looks = std::make_shared<std::atomic<int>>(0);
  const auto start = std::chrono::steady_clock::now();
  SelfUpdateSeams seams;
  // fetch_add returns the value before the addition: the first look gets 0 and reads `start`, the
  // second gets 1 and reads start + 601 s, just past the limit of 600 s. With the empty sleep
  // below, the timeout takes no real time.
  seams.wait.clock = [looks, start] { return start + (looks->fetch_add(1) == 0 ? 0s : 601s); };
  seams.wait.sleep = [](std::chrono::milliseconds) {};
  start_self_update_job(backend_, seams);
  const auto events = until_end();

  const std::string text =
      "Qorvel Launcher didn't restart to update: Qorvel Studio was still installing. Answer or close any password "
      "prompt, let it finish or cancel it, then press Update and restart again.";
  EXPECT_EQ(end_line(events), fmt::format("OperationFinished qolauncher failed: {}", text));
  EXPECT_FALSE(shared_->restarting.load());
  EXPECT_FALSE(running(launcher_.id));
  // The stall is still in place here, so the studio's job must be found running: the update gives
  // up its own wait and doesn't cancel the other work.
  EXPECT_TRUE(running(studio_.id)) << "the other job goes on";
  EXPECT_FALSE(fs::exists(manifest_path()));
  EXPECT_EQ(read_file(appimage_), "the running launcher");
  const Lines log = log_texts(dirs_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), fmt::format("waiting for other work to stop failed: {}", text));
}

// Plain mode: the release's own assets, no operation lock, and the running
// AppImage itself replaced.
class PlainSelfUpdateRunThreads : public SelfUpdateRunThreads {
 protected:
  void SetUp() override {
    // The base comes first, so the layout probe and its check are done before the profile is
    // exchanged.
    SelfUpdateRunThreads::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(core::install_brand_profile(test::plain_profile()));
  }
  // The launcher release with one AppImage asset served by the site.
  void offer_served(std::string asset_name, std::string bytes) {
    // Skips the signed channel and places the release directly into the shared state. Size and
    // digest are computed from the very bytes being served, so an untouched download passes
    // verification and a later change to the file is bound to differ.
    site_.put("/plain/" + asset_name, bytes);
    offer_ = install::fixtures::release_of("0.6.1");
    offer_.assets.push_back({asset_name, bytes.size(), site_.url("/plain/" + asset_name), sha256_hex_of(bytes)});
    shared_->launcher_offer.replace(offer_);
  }
  static constexpr std::string_view kPlainName = "qolauncher-0.6.1-linux-x86_64.AppImage";
};

TEST_F(PlainSelfUpdateRunThreads, ARealRunReplacesTheRunningAppImageEvenWhileAnotherProcessHoldsTheLock) {
  // The lock object is created with `new` and not deleted, so it outlives the lambda and the other
  // process goes on holding the lock. The lambda's result says whether the lock was obtained,
  // which the next line insists on; otherwise the test would prove nothing.
  qo::testing::ForkedHolder holder([&] { return (new auto(install::operation_lock(dirs_.data)))->has_value(); });
  ASSERT_TRUE(holder.holds());
  offer_served(std::string(kPlainName), reporting_program(report_));
  OldLauncher old;
  start_self_update_job(backend_, SelfUpdateSeams{{}, old.pid()});
  ASSERT_EQ(end_line(until_end()), "SelfUpdateFinished");

  EXPECT_EQ(read_file(appimage_), reporting_program(report_));
  // The mask also covers the set-id and sticky bits, so the mode has to be exactly 0755. Equal
  // bytes alone would not do, since the restart must be able to execute the file.
  EXPECT_EQ(fs::status(appimage_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(dirs_.cache / "downloads" / std::string(kPlainName))) << "the installer is deleted";
  EXPECT_TRUE(read_self_update_record(dirs_, offer_, feed::unix_now()));
  EXPECT_FALSE(fs::exists(manifest_path())) << "plain mode records nothing";
  EXPECT_FALSE(fs::exists(launcher_folder()));

  EXPECT_FALSE(appears_within(report_, 500ms)) << "started while the old launcher still ran";
  old.end();
  ASSERT_TRUE(appears_within(report_, 10s));
  expect_clean_start(read_file(report_));
}

TEST_F(PlainSelfUpdateRunThreads, ADownloadChangedWhileItWaitedReplacesNothing) {
  offer_served(std::string(kPlainName), reporting_program(report_));
  const fs::path downloaded = dirs_.cache / "downloads" / std::string(kPlainName);
  const std::size_t size = reporting_program(report_).size();
  const fs::path elsewhere = reports_.path() / "same-bytes";
  // The link's target has the right size and the right digest, so the refusal in that case can
  // come only from the download being a link.
  write_file(elsewhere, reporting_program(report_));
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string end;
  };
  const std::string refused = "the downloaded update changed while it waited; nothing was replaced ({})";
  // The cases separate the checks: equal length gets past the size check and fails on the digest,
  // one byte more fails on the size, and the link fails as an unsafe file. The shared text is an
  // ordinary string, so fmt::runtime is needed to use it as a format.
  const Case cases[] = {
      {"other bytes of the same size", [&] { write_file(downloaded, std::string(size, '#')); },
       fmt::format(fmt::runtime(refused), "Artifact SHA-256 mismatch; installation refused")},
      {"more bytes", [&] { write_file(downloaded, reporting_program(report_) + "#"); },
       fmt::format(fmt::runtime(refused), "Artifact size mismatch or unsafe file; installation refused")},
      {"a link to a file of the same bytes",
       [&] {
         fs::remove(downloaded);
         fs::create_symlink(elsewhere, downloaded);
       },
       fmt::format(fmt::runtime(refused), "Artifact size mismatch or unsafe file; installation refused")},
  };
  OldLauncher old;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh download instead of the altered file of the case before. After the
    // link case this would take away the link and not its target, and on the first round it finds
    // nothing, which is no error.
    fs::remove(downloaded);
    JobControl control(JobControlState::Run);
    bool waited = false;
    // The update calls this between its download and the replacement, which is the gap the test is
    // about. Returning an empty success tells the update to go on, so it has to notice the change
    // by itself.
    const SelfUpdateWait wait = [&]() -> Expected<void, std::string> {
      waited = true;
      c.change();
      return {};
    };
    const auto outcome = run_self_update(*backend_.own_layout, offer_, core::HostOs::Linux, core::HostArch::X64,
                                         agents_, dirs_, control, [](const InstallProgress&) {}, wait,
                                         old.pid());
    // If the wait had not been called, the file would not have been changed and the comparison
    // below would judge something else.
    EXPECT_TRUE(waited);
    EXPECT_EQ(outcome ? std::string("replaced") : outcome.error(), c.end);
    EXPECT_EQ(read_file(appimage_), "the running launcher");
    EXPECT_FALSE(fs::exists(dirs_.data / "self-update.txt"));
  }
  // Ended before the watch: a restart script left by one of the cases would have been waiting for
  // this process and would start the new copy now.
  old.end();
  EXPECT_FALSE(appears_within(report_, 300ms)) << "nothing was started";
}

TEST_F(PlainSelfUpdateRunThreads, ADryRunAndAReleaseWithoutAFittingAssetReplaceNothing) {
  struct Case {
    const char* name;
    std::string asset;
    bool dry_run;
    std::string end;
  };
  const Case cases[] = {
      {"dry run", std::string(kPlainName), true,
       "OperationFinished qolauncher ok: Dry run: the self-update to Release 0.6.1 was downloaded and verified; "
       "stopped before the installer. Nothing was replaced."},
      {"only a tarball", "qolauncher-0.6.1-linux-x86_64.tar.gz", false,
       "OperationFinished qolauncher failed: Qorvel Launcher 0.6.1 has no AppImage for Linux x64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets or clears the switch in each round, so a case doesn't inherit it from the one before.
    // Both cases serve the same bytes; in the second the asset's name alone makes it unfit for an
    // AppImage copy.
    if (c.dry_run) {
      env_.set("QOLAUNCHER_INSTALL_DRY_RUN", "1");
    } else {
      env_.unset("QOLAUNCHER_INSTALL_DRY_RUN");
    }
    offer_served(c.asset, reporting_program(report_));
    start_self_update_job(backend_);
    EXPECT_EQ(end_line(until_end()), c.end);
    EXPECT_EQ(read_file(appimage_), "the running launcher");
    EXPECT_FALSE(fs::exists(dirs_.data / "self-update.txt"));
    EXPECT_FALSE(shared_->restarting.load());
    EXPECT_FALSE(running(launcher_.id));
  }
  EXPECT_FALSE(appears_within(report_, 300ms)) << "nothing was started";
}

}  // namespace
}  // namespace qo::native::backend

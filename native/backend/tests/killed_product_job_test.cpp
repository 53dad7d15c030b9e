// An install job killed with SIGKILL in a process of its own, part-way
// through its download and part-way through the install: the records stay
// whole, the operation lock is free at once, and the next request finishes
// the work, resuming the partial download where it stopped.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/backend/tests/product_job_fixtures.h"
#include "native/install/operation_lock.h"
#include "native/install/operation_steps.h"
#include "native/net/download.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using install::builtin_product;
using qo::testing::read_file;
using Lines = std::vector<std::string>;

class KilledProductJob : public test::ProductJobHome {
 protected:
  // Starts the install job of the product in a forked child, which first runs
  // `in_child`; the child never returns into the test.
  pid_t start_job_in_child(const std::function<void()>& in_child = {}) {
    // The job is built before the fork, so the child works on its own copy of it and nothing it
    // changes in memory reaches the test. What the two processes share is the files on disk and
    // any descriptors that were open at the fork.
    ProductJob job = job_for(studio_);
    // A failed fork gives -1 and is passed on to the caller, which is why both tests assert that
    // the pid is above 0 before they signal it.
    const pid_t pid = ::fork();
    // The child leaves through `_exit`, so neither the fixture's destructors nor the rest of the
    // test run a second time in it.
    if (pid == 0) {
      if (in_child) in_child();
      install_job(std::move(job));
      ::_exit(0);
    }
    return pid;
  }
  // Reaping the child also makes sure it is gone before the test looks at its files. The
  // assertions return from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void kill_child(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // `kill` also succeeds on a child that has ended but was not yet reaped. The wait status is
    // what proves that the signal, not a normal exit, ended the job.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Never blocks: with WNOHANG `waitpid` gives 0 while the child runs. A true answer has also
  // reaped the child.
  bool child_ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
  }
  // "installed.json" with a record of another app, which no kill may tear.
  std::string records_of_another_app() {
    install::Manifest records;
    records["qonotes"] =
        install::new_install_record("2.0.0", core::PackageKind::TarGz, home_.path() / "notes", {}, false);
    EXPECT_TRUE(install::save_install_manifest(records, manifest_path()));
    return read_file(manifest_path());
  }
  // The time limit matters as much as the result: a lock that came free only after some waiting
  // period would fail here.
  void expect_lock_free_at_once() {
    const auto started = std::chrono::steady_clock::now();
    auto lock = install::operation_lock(dirs_.data);
    EXPECT_TRUE(lock) << lock.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // The end of an install job run here.
  std::string install_here() {
    install_job(job_for(studio_));
    return test::last_of(test::after_progress(events()));
  }

  const core::ProfileProduct& studio_ = builtin_product("qostudio");
};

TEST_F(KilledProductJob, MidDownloadLeavesWholeRecordsAFreeLockAndAResumablePartial) {
  // A "#" line, so a script carries it as a comment. Its 524290 bytes push the file well past the
  // point where the download stalls.
  const std::string padding = "#" + std::string(512 * 1024, 'x') + "\n";
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", padding));
  // The name of the partial file depends on the full size too, so this sum has to equal the size
  // of the published file.
  const std::size_t size = install::fixtures::program_script("1.0.1").size() + padding.size();
  const std::string before = records_of_another_app();
  constexpr std::size_t kSent = 128 * 1024;
  test::StalledDownload stall(site_, "/files/qostudio-1.0.1-x86_64.AppImage", kSent);
  const fs::path partial = partial_download_path(dirs_.cache / "downloads/qostudio-1.0.1-x86_64.AppImage", size);

  const pid_t child = start_job_in_child();
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  // While the file is missing, `file_size` sets `ec` and returns the largest possible value, which
  // is not below `kSent`. Without `|| ec` the loop would end at once.
  while (fs::file_size(partial, ec) < kSent || ec) {
    if (child_ended(child) || std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      FAIL() << "the child's download never reached the stall";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kill first, release second: a child still alive at the release could receive the rest and
  // finish its download.
  ASSERT_NO_FATAL_FAILURE(kill_child(child));
  stall.release();

  EXPECT_EQ(read_file(manifest_path()), before) << "installed.json changed";
  EXPECT_TRUE(install::parse_install_manifest(read_file(manifest_path())));
  expect_lock_free_at_once();
  EXPECT_EQ(fs::file_size(partial), kSent);

  EXPECT_EQ(install_here(), "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1");
  // Offsets count from 0, so with 131072 bytes on disk the first missing byte is 131072 and the
  // request reads "bytes=131072-".
  EXPECT_EQ(stall.ranges(), Lines{fmt::format("bytes={}-", kSent)}) << "the download went on from the partial file";
  const install::Manifest records = on_disk();
  ASSERT_TRUE(records.contains("qostudio"));
  EXPECT_EQ(install::fixtures::program_output(records.at("qostudio").path), "1.0.1");
  EXPECT_TRUE(records.contains("qonotes"));
}

TEST_F(KilledProductJob, MidInstallLeavesTheEarlierVersionRecordedAndAFreeLock) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  ASSERT_EQ(install_here(), "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1");
  const std::string before = read_file(manifest_path());
  const fs::path program = on_disk().at("qostudio").path;
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.1.1"));

  // The child stops for good once the new tree is staged beside the old one.
  int staged[2];
  // Made before the fork so that both processes hold its ends.
  ASSERT_EQ(::pipe(staged), 0);
  const pid_t child = start_job_in_child([&] {
    ::close(staged[0]);
    // Set in the child's memory alone, so the later `install_here` in the test process runs
    // without this hook. The descriptor is captured by value.
    install::set_operation_seams({[fd = staged[1]](std::string_view step) {
                                    if (step != "new tree staged") return;
                                    (void)!::write(fd, "s", 1);
                                    // `pause` returns after a handled signal, hence the loop: only
                                    // a kill ends the child from here.
                                    for (;;) ::pause();
                                  },
                                  true});
  });
  ASSERT_GT(child, 0);
  ::close(staged[1]);
  pollfd wait{staged[0], POLLIN, 0};
  char step = 0;
  // The test has closed its own write end, so a child that dies early causes an end of file:
  // `poll` returns 1, `read` returns 0 and `reached` is false without the full 30 seconds passing.
  const bool reached = ::poll(&wait, 1, 30'000) == 1 && ::read(staged[0], &step, 1) == 1;
  ::close(staged[0]);
  // Done ahead of the assertion, which leaves the test and would otherwise leave the child
  // running.
  if (!reached) ::kill(child, SIGKILL);
  ASSERT_TRUE(reached) << "the child's install never reached the staged tree";
  ASSERT_NO_FATAL_FAILURE(kill_child(child));

  EXPECT_EQ(read_file(manifest_path()), before) << "installed.json changed";
  expect_lock_free_at_once();
  EXPECT_EQ(install::fixtures::program_output(program), "1.0.1") << "the earlier version stays in place";

  // The message says "updated", not "installed", because the record of 1.0.1 survived the kill.
  EXPECT_EQ(install_here(), "OperationFinished qostudio ok: Qorvel Studio updated to 1.1.1");
  const install::Record record = on_disk().at("qostudio");
  EXPECT_EQ(record.version, "1.1.1");
  EXPECT_EQ(install::fixtures::program_output(record.path), "1.1.1");
}

}  // namespace
}  // namespace qo::native::backend

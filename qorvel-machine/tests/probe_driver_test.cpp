/*
 * Checks that one measurement gathers the results of separate probes into a profile, keeps going
 * with a note when one fails, and is shared by threads that ask at the same time. The first tests
 * run against fixture trees with fixed memory, processor and folder answers, so their expected
 * values are exact; the last one measures the real host.
 */
#include "qorvel-machine/probe_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "qorvel-machine/tests/machine_fixtures.h"

namespace qo::machine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::fixture_root;
using testing::fixture_system;

TEST(MeasureMachine, RunsEveryProbeAndListsWhatFailed) {
  // The fixture gives 8 GiB, hence 8192 MB, and names no mount points or free space, so the disk
  // check leaves the only note.
  auto system = fixture_system(fixture_root("opensuse"), {{"XDG_SESSION_TYPE", "wayland"}});
  const Profile p = measure_machine(system);
  EXPECT_EQ(p.distro_id, "opensuse-tumbleweed");
  EXPECT_EQ(p.session, SessionKind::Wayland);
  EXPECT_EQ(p.gpus.size(), 2u);
  EXPECT_EQ(p.ram_mb, 8192u);
  EXPECT_EQ(p.cpu.logical_cores, 8u);
  // Features come from the processor running the test, not from the fixture tree, so the expected
  // list is computed as well.
  EXPECT_EQ(p.cpu.features, probe_cpu_features());
  EXPECT_THAT(p.notes, ElementsAre("Install volume free space unavailable; disk check skipped"));
}

TEST(MeasureMachine, WorkingFolderNoteComesLast) {
  auto system = fixture_system(fixture_root("arm64"));
  system.working_folder = [] { return std::optional<std::string>(); };
  const Profile p = measure_machine(system);
  EXPECT_TRUE(p.emulated);
  EXPECT_FALSE(p.disk_free_mb);
  EXPECT_THAT(p.notes, ElementsAre("Linux display adapter information could not be read",
                                   "Install volume could not be resolved; disk check skipped",
                                   "Working directory unavailable; disk check skipped"));
}

TEST(MeasureMachine, AFaultInTheLinuxProbeKeepsWhatItHadAndTheRest) {
  auto system = fixture_system(fixture_root("fedora"));
  // Every tool run throws instead of returning nothing. The system name and processor brand must
  // survive the fault, while libc stays unset.
  system.run = [](std::string_view program, const std::vector<std::string>&, std::vector<std::string>&)
      -> std::optional<std::string> { throw std::runtime_error(std::string(program) + " exploded"); };
  SystemInfo info;
  info.total_memory_bytes = 4ull << 30;
  info.logical_processors = 4;
  info.physical_cores = 2;
  info.mount_points = {"/"};
  // 3 << 20 bytes is 3 MB; together with the mount point / this lets the disk check succeed, so
  // the fault leaves the only note.
  info.available_bytes = [](const std::string&) { return std::optional<std::uint64_t>(3ull << 20); };
  system.system_info = testing::fixed_system_info(info);
  const Profile p = measure_machine(system);
  EXPECT_EQ(p.os_name, "Fedora Linux 40 (Workstation Edition)");
  EXPECT_EQ(p.cpu.brand, "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz");
  EXPECT_FALSE(p.libc);
  EXPECT_EQ(p.ram_mb, 4096u);
  EXPECT_EQ(p.cpu.physical_cores, 2u);
  EXPECT_EQ(p.disk_free_mb, 3u);
  EXPECT_EQ(p.cpu.features, probe_cpu_features());
  EXPECT_THAT(p.notes, ElementsAre("Operating system probe failed; some checks skipped"));
}

TEST(MachineProfileCell, MeasuresOnceWhenEightThreadsAskAtOnce) {
  std::atomic<int> runs{0};
  MachineProfileCell cell([&] {
    ++runs;
    std::this_thread::sleep_for(50ms);  // long enough for every thread to arrive
    Profile p = initial_profile();
    p.os_name = "measured";
    return p;
  });
  std::barrier start(8);
  std::vector<Profile> seen(8);
  {
    // Leaving this block joins the threads, so seen is complete before it is read; each thread
    // writes only its own element.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = cell.get();
      });
    }
  }
  EXPECT_EQ(runs.load(), 1);
  for (const auto& p : seen) EXPECT_EQ(p.os_name, "measured");
  EXPECT_EQ(cell.get().os_name, "measured");
  // The later get() must have returned the stored profile without a new run.
  EXPECT_EQ(runs.load(), 1);
}

TEST(ProbeMachine, DescribesThisComputerTheSameForEveryThread) {
  std::barrier start(8);
  std::vector<Profile> seen(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = probe_machine();
      });
    }
  }
  for (const auto& p : seen) EXPECT_EQ(p, seen.front());
  const Profile& p = seen.front();
  EXPECT_EQ(p.os, OsFamily::Linux);
  // These values hold only on a Debian x86-64 host with glibc; elsewhere the test fails.
  EXPECT_EQ(p.distro_id, "debian");
  EXPECT_EQ(p.native_arch, CpuArch::X64);
  ASSERT_TRUE(p.libc);
  EXPECT_EQ(p.libc->kind, LibcKind::Glibc);
  EXPECT_TRUE(p.ram_mb);
  EXPECT_TRUE(p.disk_free_mb);
  EXPECT_EQ(p, probe_machine());
}

}  // namespace
}  // namespace qo::machine

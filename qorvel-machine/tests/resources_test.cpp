/*
 * Checks how memory, core counts and install-volume space reach a Profile, first through injected
 * readings and then against the running machine. The tests replace callbacks on a ProbeSystem,
 * call a probe, then compare the measured fields together with the notes. A measurement that could
 * not be made must show up as an empty optional plus a note, not as a zero. The last test makes
 * one half of probe_for_requirements throw and expects the other half's results to survive.
 */
#include "qorvel-machine/resources.h"

#include <sys/sysinfo.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "qorvel-machine/tests/machine_fixtures.h"
#include "testing/temp_home.h"

namespace qo::machine {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;
using testing::fixture_root;
using testing::fixture_system;

constexpr const char* kUnresolved = "Install volume could not be resolved; disk check skipped";
constexpr const char* kNoVolume = "Install volume free space unavailable; disk check skipped";

// Builds readings whose free space is looked up by the exact spelling of a mount point, so a test
// also checks that the probe passes a listed string on unchanged. Memory and core counts are
// nonzero so that they add no notes to a disk test.
SystemInfo volumes(std::vector<std::pair<std::string, std::uint64_t>> mounts) {
  SystemInfo info;
  info.total_memory_bytes = 1ull << 30;
  info.logical_processors = 2;
  info.physical_cores = 1;
  for (const auto& [point, bytes] : mounts) info.mount_points.push_back(point);
  info.available_bytes = [mounts](const std::string& point) -> std::optional<std::uint64_t> {
    for (const auto& [p, bytes] : mounts) {
      if (p == point) return bytes;
    }
    return std::nullopt;
  };
  return info;
}

TEST(ProbeResources, MeasuresTheVolumeThatHoldsTheFolder) {
  qo::testing::TempDir tmp;
  // The temporary path may itself run through a link; mount points are matched against resolved
  // paths, so they are built from the canonical form.
  const std::string t = fs::canonical(tmp.path()).string();
  fs::create_directories(t + "/home/ann");
  fs::create_directories(t + "/homework");
  fs::create_directory_symlink(t + "/home", t + "/link");
  std::ofstream(t + "/file.txt") << "x";

  // Each volume gives a different figure, which reveals the one chosen: 1,572,864 bytes is 1.5 MB
  // and gives 1, 1,048,575 is one byte short of 1 MB and gives 0, and the mount whose folder does
  // not exist would give 99.
  const auto root_and_home = std::vector<std::pair<std::string, std::uint64_t>>{
      {"/", 1'572'864}, {t + "/home", 1'048'575}, {t + "/missing-mount", 99 << 20}};
  // The homework folder starts with the same characters as home but lies on the root volume, so 1
  // is expected, not 0. Of two spellings of one mount point the later counts, and its 10 MB is
  // found only when it is queried as written, with the dot and trailing slash.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>> mounts;
    std::string folder;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> disk_mb;
    std::vector<std::string> notes;
  } cases[] = {
      {"folder not created yet", root_and_home, t + "/home/ann/apps/qorvel", "/", 0, {}},
      {"whole components only", root_and_home, t + "/homework", "/", 1, {}},
      {"links followed", root_and_home, t + "/link/ann", "/", 0, {}},
      {"relative folder", root_and_home, "ann", t + "/home", 0, {}},
      {"dot is the working folder", root_and_home, ".", t, 1, {}},
      {"empty is the working folder", root_and_home, "", t + "/home/ann", 0, {}},
      {"later of two equal mount points",
       {{"/", 1}, {t + "/home", 1'048'575}, {t + "/./home/", 10 << 20}}, t + "/home/ann", "/", 10, {}},
      {"no volume holds it", {{t + "/home", 5 << 20}}, t + "/homework", "/", std::nullopt, {kNoVolume}},
      {"working folder unreadable", root_and_home, ".", std::nullopt, std::nullopt, {kUnresolved}},
      {"below a file", root_and_home, t + "/file.txt/sub", "/", std::nullopt, {kUnresolved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = fixture_system(tmp.path());
    system.system_info = testing::fixed_system_info(volumes(c.mounts));
    system.working_folder = [cwd = c.cwd] { return cwd; };
    Profile p = initial_profile();
    probe_resources(p, c.folder, system);
    EXPECT_EQ(p.disk_free_mb, c.disk_mb);
    EXPECT_EQ(p.notes, c.notes);
  }
}

TEST(ProbeResources, MemoryAndCoresInWholeMegabytes) {
  // Zero memory or zero cores means not measured, so the field stays empty. One note covers the
  // core counts, whether just the physical count is missing or both are.
  const struct {
    std::uint64_t memory;
    std::size_t logical;
    std::optional<std::size_t> physical;
    std::optional<std::uint64_t> ram_mb, logical_cores, physical_cores;
    std::vector<std::string> notes;
  } cases[] = {
      {16ull << 30, 16, 8, 16384, 16, 8, {}},
      {1'048'575, 1, 1, 0, 1, 1, {}},  // under a megabyte rounds down to 0, still present
      {0, 4, std::nullopt, std::nullopt, 4, std::nullopt,
       {"RAM probe unavailable", "CPU core count probe incomplete"}},
      {1ull << 30, 0, 0, 1024, std::nullopt, std::nullopt, {"CPU core count probe incomplete"}},
  };
  qo::testing::TempDir tmp;
  for (const auto& c : cases) {
    SystemInfo info = volumes({{"/", 1 << 20}});
    info.total_memory_bytes = c.memory;
    info.logical_processors = c.logical;
    info.physical_cores = c.physical;
    auto system = fixture_system(tmp.path());
    system.system_info = testing::fixed_system_info(info);
    Profile p = initial_profile();
    probe_resources(p, tmp.path().string(), system);
    EXPECT_EQ(p.ram_mb, c.ram_mb);
    EXPECT_EQ(p.cpu.logical_cores, c.logical_cores);
    EXPECT_EQ(p.cpu.physical_cores, c.physical_cores);
    EXPECT_EQ(p.notes, c.notes);
    EXPECT_EQ(p.disk_free_mb, 1u);
  }
}

TEST(ProbeResources, RealReaderAgreesWithTheSystemOnThisMachine) {
  qo::testing::TempDir tmp;
  Profile p = initial_profile();
  probe_resources(p, (tmp.path() / "not-yet" / "created").string());
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(p.notes.empty()) << p.notes.front();
  struct sysinfo si {};
  ASSERT_EQ(::sysinfo(&si), 0);
  // totalram counts units of mem_unit bytes; the cast comes first so that the product is computed
  // in 64 bits.
  EXPECT_EQ(p.ram_mb, static_cast<std::uint64_t>(si.totalram) * si.mem_unit / 1'048'576);
  EXPECT_EQ(p.cpu.logical_cores, std::thread::hardware_concurrency());
  ASSERT_TRUE(p.cpu.physical_cores);
  EXPECT_LE(*p.cpu.physical_cores, *p.cpu.logical_cores);
  ASSERT_TRUE(p.disk_free_mb);
  const auto expected = fs::space(tmp.path()).available / 1'048'576;
  // Other processes write meanwhile; the figure must be the same volume's.
  EXPECT_NEAR(static_cast<double>(*p.disk_free_mb), static_cast<double>(expected), 256.0);
}

// A fresh Debian chroot: its root folder is no mount point, so the table
// lists only what was mounted inside it.
TEST(ProbeResources, RealReaderMeasuresTheRootWhenTheMountTableListsNoneForIt) {
  // The second field is the parent mount's id and the fifth is the mount point. Parent 400 has no
  // line here, so the reader has to supply the root itself.
  const std::string chroot_table =
      "412 400 0:5 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
      "413 400 0:6 / /dev rw,nosuid - devtmpfs udev rw\n"
      "414 413 0:7 / /dev/pts rw,nosuid,noexec - devpts devpts rw\n";
  // Adds the line for mount 400. The expected list stays the same, so a root that is listed must
  // not appear twice.
  const std::string rooted_table = "400 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n" + chroot_table;
  const struct {
    std::string name, table;
    std::vector<std::string> mount_points;
  } cases[] = {
      {"chroot", chroot_table, {"/", "/proc", "/dev", "/dev/pts"}},
      {"root listed", rooted_table, {"/", "/proc", "/dev", "/dev/pts"}},
      {"no table", "", {"/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qo::testing::TempDir root;
    if (!c.table.empty()) {
      fs::create_directories(root.path() / "proc" / "self");
      std::ofstream(root.path() / "proc" / "self" / "mountinfo") << c.table;
    }
    const SystemInfoReader reader = real_system_info(SystemRoot(root.path()));
    const SystemInfo info = reader();
    EXPECT_EQ(info.mount_points, c.mount_points);
    ProbeSystem system = fixture_system(root.path());
    system.system_info = reader;
    Profile p = initial_profile();
    probe_resources(p, "/not-yet/created", system);
    // Without the root among the mount points, nothing listed would hold this folder and this note
    // would appear.
    EXPECT_THAT(p.notes, ::testing::Not(::testing::Contains(kNoVolume)));
    ASSERT_TRUE(p.disk_free_mb);
    const auto expected = fs::space("/").available / 1'048'576;
    EXPECT_NEAR(static_cast<double>(*p.disk_free_mb), static_cast<double>(expected), 256.0);
  }
}

TEST(ProbeForRequirements, MeasuresAfreshAndListsEachNoteOnce) {
  auto system = fixture_system(fixture_root("adapters"));
  // getconf and lspci both fail with the same text: it is listed once.
  system.run = [](std::string_view, const std::vector<std::string>&, std::vector<std::string>& notes) {
    notes.push_back("tool: command failed; probe skipped");
    return std::optional<std::string>();
  };
  const Profile p = probe_for_requirements("/", system);
  EXPECT_EQ(std::count(p.notes.begin(), p.notes.end(), "tool: command failed; probe skipped"), 1);
  EXPECT_EQ(p.cpu.features, probe_cpu_features());
  EXPECT_EQ(p.ram_mb, 8192u);

  const Profile arm = probe_for_requirements("/", fixture_system(fixture_root("arm64")));
  EXPECT_EQ(arm.native_arch, CpuArch::Arm64);
  EXPECT_TRUE(arm.emulated);  // this x64 build on an arm64 processor
}

TEST(ProbeForRequirements, ContainsAFaultInEitherProbe) {
  auto system = fixture_system(fixture_root("ubuntu"));
  // Copied before the callback is replaced, so the wrapper can pass other names on without calling
  // itself.
  auto env = system.env;
  // The session step reads the environment after the distribution was read.
  system.env = [env](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_SESSION_TYPE") throw std::runtime_error("environment unreadable");
    return env(name);
  };
  Profile p = probe_for_requirements("/", system);
  // What was read before the throw is kept, while the session stays empty. The resource probe
  // still runs, hence the memory figure and the disk note after the failure note.
  EXPECT_EQ(p.distro_id, "ubuntu");
  EXPECT_EQ(p.libc, (Libc{LibcKind::Glibc, "2.39"}));
  EXPECT_FALSE(p.session);
  EXPECT_EQ(p.ram_mb, 8192u);
  EXPECT_THAT(p.notes, ElementsAre("Operating system probe failed; some checks skipped",
                                   "Install volume free space unavailable; disk check skipped"));

  system = fixture_system(fixture_root("ubuntu"));
  // The throw comes before any resource is measured, so one general note replaces the separate
  // memory, core and disk notes.
  system.system_info = []() -> SystemInfo { throw std::runtime_error("no system information"); };
  p = probe_for_requirements("/", system);
  EXPECT_EQ(p.session, SessionKind::None);
  EXPECT_FALSE(p.ram_mb);
  EXPECT_THAT(p.notes, ElementsAre("Resource probe failed; some checks skipped"));
}

}  // namespace
}  // namespace qo::machine

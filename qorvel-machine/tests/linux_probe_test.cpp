/*
 * Runs probe_linux_system against small system roots, either prepared fixture directories or files
 * written into a temporary directory, and compares the filled Profile with the expected one. The
 * Profile comes from initial_profile() and the probe writes into it in place; a source that cannot
 * be read leaves its field as it was and adds a note, so notes are checked beside fields.
 * ProbeSystem supplies the environment, the command runner and the process's own C library
 * version, and tests replace these to choose which source answers. The os-release parser and the
 * package family lookup are also tested directly.
 */
#include "qorvel-machine/linux_probe.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorvel-machine/tests/machine_fixtures.h"
#include "testing/temp_home.h"

namespace qo::machine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;
using testing::fixture_root;
using testing::fixture_system;

constexpr const char* kNoDrm = "Linux display adapter information could not be read";

// Expected values for one fixture directory. The cases fill the fields by position, so a field
// added here must take the same place in all of them.
struct FixtureCase {
  std::string name;
  std::optional<std::string> os_name, os_version, distro_id;
  std::vector<std::string> id_like;
  // Taken from the distribution id if it is a known one, otherwise from the like words: linuxmint
  // is unknown, and its first like word, ubuntu, gives Deb. With no match, as for arch and alpine,
  // it is Other.
  PackageFamily family;
  std::optional<std::string> brand;
  CpuArch native;
  // True when the machine's architecture differs from that of this program: Arm64 against X64 in
  // the arm64 case.
  bool emulated;
  std::optional<Libc> libc;
  std::vector<Gpu> gpus;
  std::vector<std::string> notes;
};

TEST(LinuxProbe, DescribesEachFixtureSystem) {
  const Libc glibc239{LibcKind::Glibc, "2.39"};
  const FixtureCase cases[] = {
      {"ubuntu", "Ubuntu 24.04.1 LTS", "24.04", "ubuntu", {"debian"}, PackageFamily::Deb,
       "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", CpuArch::X64, false, glibc239,
       {Gpu{"Intel GPU (PCI 8086:9a49)", "Intel", std::nullopt}}, {}},
      // Only /usr/lib/os-release exists; the family comes from the first like word.
      {"linuxmint", "Linux Mint 21.3", "21.3", "linuxmint", {"ubuntu", "debian"}, PackageFamily::Deb,
       "AMD Ryzen 7 5800X 8-Core Processor", CpuArch::X64, false, Libc{LibcKind::Glibc, "2.35"}, {}, {kNoDrm}},
      // lspci names the card it lists (first); the other follows under its sysfs name.
      {"opensuse", "openSUSE Tumbleweed", "20240901", "opensuse-tumbleweed", {"opensuse", "suse"},
       PackageFamily::Rpm, "AMD Ryzen 9 7950X 16-Core Processor", CpuArch::X64, false,
       Libc{LibcKind::Glibc, "2.40"},
       {Gpu{"AD102 [GeForce RTX 4090]", "NVIDIA Corporation", std::nullopt},
        Gpu{"AMD GPU (PCI 1002:164e)", "AMD", std::nullopt}},
       {}},
      // No /sys/class/drm (a container): the listing alone describes the cards.
      {"fedora", "Fedora Linux 40 (Workstation Edition)", "40", "fedora", {}, PackageFamily::Rpm,
       "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", CpuArch::X64, false, glibc239,
       {Gpu{"Alder Lake-P GT2 [Iris Xe Graphics]", "Intel Corporation", std::nullopt},
        Gpu{"GA107M [GeForce RTX 3050 Mobile]", "NVIDIA Corporation", std::nullopt}},
       {kNoDrm}},
      {"arch", "Arch Linux", std::nullopt, "arch", {}, PackageFamily::Other, "AMD Ryzen 5 3600 6-Core Processor",
       CpuArch::X64, false, Libc{LibcKind::Glibc, "2.40"}, {}, {kNoDrm}},
      // An arm64 machine seen from this x64 build: brand from Hardware, emulated.
      {"arm64", "Debian GNU/Linux 12 (bookworm)", "12", "debian", {}, PackageFamily::Deb, "BCM2835",
       CpuArch::Arm64, true, Libc{LibcKind::Glibc, "2.36"}, {}, {kNoDrm}},
      // A musl loader with no glibc loader beside it decides; getconf is not asked.
      {"alpine", "Alpine Linux v3.20", "3.20.3", "alpine", {}, PackageFamily::Other,
       "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", CpuArch::X64, false, Libc{LibcKind::Musl, std::nullopt}, {},
       {kNoDrm}},
      // Debian's musl package leaves a musl loader in /lib of a glibc system
      // whose own loader is in /lib64.
      {"debian-musl", "Debian GNU/Linux 12 (bookworm)", "12", "debian", {}, PackageFamily::Deb,
       "AMD EPYC 7763 64-Core Processor", CpuArch::X64, false, Libc{LibcKind::Glibc, "2.36"}, {}, {kNoDrm}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = initial_profile();
    probe_linux_system(p, fixture_system(fixture_root(c.name)));
    EXPECT_EQ(p.os, OsFamily::Linux);
    EXPECT_EQ(p.os_name, c.os_name);
    EXPECT_EQ(p.os_version, c.os_version);
    EXPECT_EQ(p.distro_id, c.distro_id);
    EXPECT_EQ(p.id_like, c.id_like);
    EXPECT_EQ(p.package_family, c.family);
    EXPECT_EQ(p.cpu.brand, c.brand);
    EXPECT_EQ(p.native_arch, c.native);
    // The program is an x64 build whatever the fixture describes, so these expectations hold only
    // for such a build.
    EXPECT_EQ(p.process_arch, CpuArch::X64);
    EXPECT_EQ(p.emulated, c.emulated);
    EXPECT_EQ(p.libc, c.libc);
    EXPECT_EQ(p.session, SessionKind::None);
    EXPECT_EQ(p.gpus, c.gpus);
    EXPECT_EQ(p.notes, c.notes);
  }
}

TEST(LinuxProbe, NotesEverySourceItCouldNotRead) {
  qo::testing::TempDir empty;
  Profile p = initial_profile();
  // The preset value also shows that a known version does not spare the getconf attempt: its note
  // is still expected below.
  p.libc = Libc{LibcKind::Glibc, "9.9"};  // a source that fails leaves its field alone
  probe_linux_system(p, fixture_system(empty.path()));
  // ElementsAre fixes the order too, which is the order in which the sources report: distribution,
  // processor, loader directory, getconf, display adapters.
  EXPECT_THAT(p.notes, ElementsAre("Linux distribution details could not be read",
                                   "Linux CPU information could not be read",
                                   "Linux runtime loader directory could not be read",
                                   "getconf: command unavailable; probe skipped", kNoDrm));
  EXPECT_EQ(p.native_arch, CpuArch::X64);
  EXPECT_EQ(p.package_family, PackageFamily::Other);
  EXPECT_EQ(p.libc, (Libc{LibcKind::Glibc, "9.9"}));
  EXPECT_FALSE(p.os_name);
}

TEST(LinuxProbe, OnThisMachineFindsDebianGlibcAndX64DespiteTheMuslPackage) {
  // scripts/install-deps installs Debian's musl package, which puts this loader here.
  ASSERT_TRUE(fs::exists("/lib/ld-musl-x86_64.so.1")) << "the musl package must be installed";
  Profile p = initial_profile();
  // Reads the real machine and not a fixture, so the test holds only on x64 Debian 12 with the
  // musl package installed.
  probe_linux_system(p, ProbeSystem::real());
  EXPECT_EQ(p.distro_id, "debian");
  EXPECT_EQ(p.package_family, PackageFamily::Deb);
  EXPECT_EQ(p.native_arch, CpuArch::X64);
  EXPECT_FALSE(p.emulated);
  ASSERT_TRUE(p.libc);
  EXPECT_EQ(p.libc->kind, LibcKind::Glibc);
  EXPECT_EQ(p.libc->version, "2.36");  // Debian 12's glibc
  EXPECT_TRUE(p.cpu.brand);
  // What it could not read it says, and nothing else.
  std::vector<std::string> expected_notes;
  if (!fs::exists("/sys/class/drm")) expected_notes.push_back(kNoDrm);
  EXPECT_EQ(p.notes, expected_notes);
}

// A temporary system root holding the given files.
struct TempSystem {
  qo::testing::TempDir dir;
  // The path must be relative: joining an absolute one with operator/ would discard the temporary
  // root and write to the real system.
  void file(const std::string& path, std::string_view content, bool executable = false) {
    const fs::path target = dir.path() / path;
    fs::create_directories(target.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the content is written
    // before the mode changes and before a script is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(target) << content;
    if (executable) fs::permissions(target, fs::perms::owner_all);
  }
};

TEST(LinuxProbe, CLibraryFromTheProcessThenALoneMuslLoaderThenGetconf) {
  const Libc musl{LibcKind::Musl, std::nullopt};
  const std::string no_tool;
  const struct {
    // Asked first. An answer that does not name glibc, as in the second case, is passed over
    // without a note, and the search goes on to the loaders and getconf.
    std::optional<std::string> own;  // this process's answer; fixtures have none
    // The output must be the word glibc and a dotted number, with blanks or a tab around them
    // allowed: 2.17.1 passes, while 2, 2.x and a trailing word are refused with a note.
    std::string getconf;             // script body; empty: no getconf at all
    std::vector<std::string> loaders;
    std::optional<Libc> libc;
    std::vector<std::string> notes;
  } cases[] = {
      {"glibc 2.36", "echo 'glibc 2.39'", {"lib/ld-musl-x86_64.so.1"}, Libc{LibcKind::Glibc, "2.36"}, {}},
      {"not glibc", "echo 'glibc 2.39'", {}, Libc{LibcKind::Glibc, "2.39"}, {}},
      {{}, "echo 'glibc 2.39'", {}, Libc{LibcKind::Glibc, "2.39"}, {}},
      {{}, "echo 'glibc 2.39'", {"lib/ld-musl-aarch64.so.1", "lib/ld-linux-aarch64.so.1"},
       Libc{LibcKind::Glibc, "2.39"}, {}},
      {{}, "printf '  glibc\\t2.17.1 \\n'", {}, Libc{LibcKind::Glibc, "2.17.1"}, {}},
      {{}, "echo 'glibc 2'", {}, std::nullopt, {"Linux C library version was not recognized"}},
      {{}, "echo 'glibc 2.39 extra'", {}, std::nullopt, {"Linux C library version was not recognized"}},
      {{}, "echo 'glibc 2.x'", {}, std::nullopt, {"Linux C library version was not recognized"}},
      // A lone musl loader decides before getconf is asked.
      {{}, "echo 'glibc 2.39'", {"lib/ld-musl-aarch64.so.1"}, musl, {}},
      {{}, "exit 1", {"lib/ld-musl-aarch64.so.1"}, musl, {}},
      {{}, no_tool, {"lib/ld-musl-aarch64.so.1"}, musl, {}},
      // Beside a glibc loader (in /lib or /lib64) it decides nothing, and a
      // getconf that cannot answer leaves its note and the field alone.
      {{}, "exit 1", {"lib/ld-musl-x86_64.so.1", "lib64/ld-linux-x86-64.so.2"}, std::nullopt,
       {"getconf: command failed; probe skipped"}},
      {{}, no_tool, {"lib/ld-musl-x86_64.so.1", "lib64/ld-linux-x86-64.so.2"}, std::nullopt,
       {"getconf: command unavailable; probe skipped"}},
      {{}, no_tool, {"lib/ld-musl-i386.so.1", "lib/ld-linux.so.2"}, std::nullopt,
       {"getconf: command unavailable; probe skipped"}},
      {{}, "exit 1", {}, std::nullopt, {"getconf: command failed; probe skipped"}},
  };
  for (const auto& c : cases) {
    std::string loaders;
    for (const auto& l : c.loaders) loaders += " " + l;
    SCOPED_TRACE(c.own.value_or("-") + " / " + c.getconf + " /" + loaders);
    TempSystem sys;
    // Makes lib exist in the cases without loaders as well. libc.so.6 is not a loader name, so it
    // decides nothing.
    sys.file("lib/libc.so.6", "");
    for (const auto& l : c.loaders) sys.file(l, "");
    if (!c.getconf.empty()) sys.file("bin/getconf", "#!/bin/sh\n" + c.getconf + "\n", true);
    ProbeSystem system = fixture_system(sys.dir.path());
    if (c.own) system.libc_version = [own = *c.own] { return std::optional<std::string>(own); };
    Profile p = initial_profile();
    probe_linux_system(p, system);
    EXPECT_EQ(p.libc, c.libc);
    std::vector<std::string> libc_notes;
    for (const auto& n : p.notes) {
      // The root has no os-release, cpuinfo or display adapters, and those sources add notes of
      // their own. Kept are the ones that mention the C library or start with getconf; rfind with
      // position 0 tests for the beginning.
      if (n.find("C library") != std::string::npos || n.rfind("getconf", 0) == 0) libc_notes.push_back(n);
    }
    EXPECT_EQ(libc_notes, c.notes);
  }
}

// getconf out of reach must not turn Debian with the musl package into a musl system.
TEST(LinuxProbe, DebianWithTheMuslPackageIsGlibcHoweverPathIsSet) {
  qo::testing::TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directories(locked);
  std::ofstream(locked / "getconf") << "#!/bin/sh\necho 'glibc 9.9'\n";
  // Readable but not executable, so the search must pass over it and go on to the next PATH entry
  // instead of giving up.
  fs::permissions(locked / "getconf", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path root = fixture_root("debian-musl");
  const std::string unavailable = "getconf: command unavailable; probe skipped";

  const struct {
    std::string name;
    // An absent variable falls back to a default path, while relative and empty entries are not
    // searched: bin:./bin: leaves nowhere to look, and getconf counts as unavailable.
    std::optional<std::string> path;  // nothing: PATH unset
    std::optional<std::string> own;
    // The version is not fixed, since with PATH unset it comes from this machine's own getconf.
    std::optional<LibcKind> kind;
    std::vector<std::string> notes;
  } cases[] = {
      // Unset: the system's default path holds this machine's getconf.
      {"unset", std::nullopt, std::nullopt, LibcKind::Glibc, {}},
      {"relative entries only", "bin:./bin:", std::nullopt, std::nullopt, {unavailable}},
      {"a getconf that cannot run first", locked.string() + ":" + (root / "bin").string(), std::nullopt,
       LibcKind::Glibc, {}},
      {"the process answers", "", "glibc 2.36", LibcKind::Glibc, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string, std::less<>> vars;
    if (c.path) vars.emplace("PATH", *c.path);
    auto env = fixed_environment(vars);
    ProbeSystem system = fixture_system(root);
    system.env = env;
    // The runner gets the same environment as the probe, so its search follows the PATH of the
    // case and not that of the test process.
    system.run = search_path_runner(env);
    if (c.own) system.libc_version = [own = *c.own] { return std::optional<std::string>(own); };
    Profile p = initial_profile();
    probe_linux_system(p, system);
    EXPECT_EQ(p.libc ? std::optional(p.libc->kind) : std::nullopt, c.kind);
    if (c.kind) {
      EXPECT_TRUE(p.libc->version);
    }
    std::vector<std::string> expected = c.notes;
    expected.push_back(kNoDrm);
    EXPECT_EQ(p.notes, expected);
  }
}

TEST(LinuxProbe, ThisProcessNamesItsGlibc) {
  const auto own = process_libc_version()();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->rfind("glibc 2.", 0), 0u) << *own;
}

TEST(LinuxProbe, GlibcLoaderNamesFollowTheirPattern) {
  // Accepted are ld64 and ld-linux, the latter alone or followed by a dash and a non-empty word
  // without dots, then .so. and a number with nothing after it. ld-linux-x86.64.so.2 fails at the
  // dot in the word, ld-linux-x86-64.so.2.old at its ending.
  const struct {
    std::string name;
    bool glibc;
  } cases[] = {
      {"ld-linux.so.2", true},          {"ld-linux-x86-64.so.2", true}, {"ld-linux-aarch64.so.1", true},
      {"ld-linux-armhf.so.3", true},    {"ld64.so.2", true},            {"ld-linux-.so.2", false},
      {"ld-linux-x86-64.so.", false},   {"ld-linux-x86-64.so.2.old", false}, {"ld-linuxx.so.2", false},
      {"ld-linux-x86.64.so.2", false},  {"libc.so.6", false},
  };
  for (const auto& c : cases) {
    TempSystem sys;
    // The name under test is judged by its effect. Beside a recognized glibc loader this musl
    // loader decides nothing and libc stays absent; if the name is not recognized, the musl loader
    // stands alone and sets it. That is why the check below negates has_value().
    sys.file("lib/ld-musl-x86_64.so.1", "");
    sys.file("lib64/" + c.name, "");
    Profile p = initial_profile();
    probe_linux_system(p, fixture_system(sys.dir.path()));  // no getconf: a glibc loader leaves libc alone
    EXPECT_EQ(!p.libc.has_value(), c.glibc) << c.name;
  }
}

TEST(LinuxProbe, MuslLoaderNamesFollowTheirPattern) {
  // After ld-musl- comes a non-empty word that may hold dashes and underscores but no dot, then
  // exactly .so.1. The number is stricter than for glibc loaders, where .so.2 and .so.3 pass as
  // well.
  const struct {
    std::string name;
    bool musl;
  } cases[] = {
      {"ld-musl-x86_64.so.1", true}, {"ld-musl-armhf.so.1", true},  {"ld-musl-a-b_c.so.1", true},
      {"ld-musl-.so.1", false},      {"ld-musl-x86.64.so.1", false}, {"ld-musl-x86_64.so.2", false},
      {"ld-musl-x86_64.so", false},
  };
  for (const auto& c : cases) {
    TempSystem sys;
    sys.file("lib/" + c.name, "");
    Profile p = initial_profile();
    probe_linux_system(p, fixture_system(sys.dir.path()));  // no getconf: the loader decides
    EXPECT_EQ(p.libc.has_value() && p.libc->kind == LibcKind::Musl, c.musl) << c.name;
  }
}

TEST(OsRelease, DecodesQuotingAndLaterLinesReplaceEarlierOnes) {
  const struct {
    // A skipped line leaves the earlier value standing, while one accepted as empty clears it:
    // ID_LIKE= after "rhel fedora" ends with no like words. In the malformed tail line the
    // backslash escapes the closing quote, so the value has no end and the line is skipped.
    std::string text;
    // Filled by position: pretty name, name, version, id, like words. Ids and like words come out
    // in lower case, a carriage return at the line end is dropped, and a run of blanks separates
    // like a single one: "Debian  GNU" gives debian and gnu.
    OsRelease expected;
  } cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian 12\"\n", {"Debian 12", "Debian", {}, {}, {}}},
      {"PRETTY_NAME='Debian 12'\nNAME=Debian\n", {"Debian 12", "Debian", {}, {}, {}}},
      {"ID=Ubuntu\r\nID_LIKE=\"Debian  GNU\"\r\n", {{}, {}, {}, "ubuntu", {"debian", "gnu"}}},
      {"  # NAME=commented\n  NAME = Spaced  \n", {{}, "Spaced", {}, {}, {}}},
      // escapes: \$ \" \\ \` give the character, a backslash before anything else stays
      {R"(NAME="a\$b \"q\" c\\d \`e\` \x")", {{}, R"(a$b "q" c\d `e` \x)", {}, {}, {}}},
      // a bare value with a space is skipped and the earlier line stays in force
      {"NAME=First\nNAME=Two words\n", {{}, "First", {}, {}, {}}},
      // an empty quoted value sets the name absent; empty single quotes are skipped
      {"NAME=First\nNAME=\"\"\n", {}},
      {"NAME=First\nNAME=''\n", {{}, "First", {}, {}, {}}},
      // malformed quoting skips the line
      {"NAME=First\nNAME=\"open\nNAME=\"a\"b\"\nNAME=\"tail\\\"\nNAME=\"\n", {{}, "First", {}, {}, {}}},
      {"NAME=First\nNAME=\"tab\there\"\nNAME=a'b\n", {{}, "First", {}, {}, {}}},
      // keys are exact and upper case; other keys and lines without "=" are ignored
      {"name=lower\nNAME_X=other\nVERSION_ID=12\njunk\n", {{}, {}, "12", {}, {}}},
      {"ID_LIKE=\"rhel fedora\"\nID_LIKE=\n", {{}, {}, {}, {}, {}}},
      {"NAME=\"=equals=\"\n", {{}, "=equals=", {}, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_os_release(c.text), c.expected) << c.text;
}

TEST(PackageFamilyFromId, KnowsTheFamiliesAndNothingElse) {
  const struct {
    std::string id;
    // No value is not the same as Other: it lets the like words be tried next. Near misses such as
    // opensus get none, whereas opensuse may carry a suffix after a dash.
    std::optional<PackageFamily> family;
  } cases[] = {
      {"debian", PackageFamily::Deb},    {"ubuntu", PackageFamily::Deb},   {"fedora", PackageFamily::Rpm},
      {"centos", PackageFamily::Rpm},    {"rhel", PackageFamily::Rpm},     {"suse", PackageFamily::Rpm},
      {"sles", PackageFamily::Rpm},      {"opensuse", PackageFamily::Rpm}, {"opensuse-leap", PackageFamily::Rpm},
      {"opensus", std::nullopt},         {"linuxmint", std::nullopt},      {"arch", std::nullopt},
      {"Debian", std::nullopt},  // ids arrive lower case
  };
  for (const auto& c : cases) EXPECT_EQ(package_family_from_id(c.id), c.family) << c.id;
}

TEST(LinuxProbe, ProcessorBrandAndArchitectureFromCpuinfo) {
  const std::string long_name(257, 'x');
  const struct {
    std::string cpuinfo;
    CpuArch process;
    // The first usable line wins, so Second does not replace First. Without a usable model name a
    // Processor or Hardware line can serve, the latter in either case, but a processor line
    // holding a mere number cannot.
    std::optional<std::string> brand;
    // x64 needs lm as a whole word among the flags, so lmx does not count. Arm64 follows from
    // architecture 8, also written +8, or from the asimd feature; architecture 7 does not qualify.
    // Where neither applies the architecture of the process is kept, hence X64 in the ARMv7 case.
    CpuArch native;
  } cases[] = {
      {"vendor_id : GenuineIntel\nmodel name : First\nmodel name : Second\nflags : fpu lm sse\n", CpuArch::X64,
       "First", CpuArch::X64},
      // 32-bit x86 without long mode: x86 unless this program itself is x64
      {"vendor_id : GenuineIntel\nmodel name : Pentium\nflags : fpu\n", CpuArch::X64, "Pentium", CpuArch::X64},
      {"cpu family : 6\nmodel name : Pentium\nflags : fpu\n", CpuArch::X86, "Pentium", CpuArch::X86},
      {"flags : fpu lmx\nmodel name : NoLongMode\n", CpuArch::X86, "NoLongMode", CpuArch::X86},
      // arm64: numbered processor lines are never brands, a named one is
      {"processor : 0\nProcessor : AArch64 Processor rev 4 (aarch64)\nCPU architecture: 8\n", CpuArch::X64,
       "AArch64 Processor rev 4 (aarch64)", CpuArch::Arm64},
      {"processor : 0\nFeatures : fp asimd\nHardware : Rockchip\n", CpuArch::X64, "Rockchip", CpuArch::Arm64},
      {"CPU architecture: +8\nprocessor: 1\n", CpuArch::X64, std::nullopt, CpuArch::Arm64},
      {"CPU architecture: 7\nFeatures : half thumb\nmodel name : ARMv7\n", CpuArch::X64, "ARMv7", CpuArch::X64},
      // a model name that is too long leaves the slot to a later line
      {"model name : " + long_name + "\nmodel name : Fits\n", CpuArch::X64, "Fits", CpuArch::X64},
      {"model name : \nhardware : Board\n", CpuArch::X64, "Board", CpuArch::X64},
      {": no key\nmodel name without colon\n", CpuArch::X64, std::nullopt, CpuArch::X64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpuinfo.substr(0, 60));
    TempSystem sys;
    sys.file("proc/cpuinfo", c.cpuinfo);
    Profile p = initial_profile();
    // Must be set before the probe runs, because the native architecture falls back to it.
    p.process_arch = c.process;
    probe_linux_system(p, fixture_system(sys.dir.path()));
    EXPECT_EQ(p.cpu.brand, c.brand);
    EXPECT_EQ(p.native_arch, c.native);
    EXPECT_EQ(std::count(p.notes.begin(), p.notes.end(), "Linux CPU brand was unavailable"),
              c.brand ? 0 : 1);
  }
}

TEST(LinuxProbe, SessionFromTheEnvironment) {
  const struct {
    std::map<std::string, std::string, std::less<>> env;
    // XDG_SESSION_TYPE is trimmed and compared without regard to case, and wins when it names x11
    // or wayland; tty is passed over. After that WAYLAND_DISPLAY counts before DISPLAY, as in the
    // case that sets both beside an empty type. Blank values are the same as unset.
    SessionKind session;
  } cases[] = {
      {{}, SessionKind::None},
      {{{"XDG_SESSION_TYPE", " Wayland "}}, SessionKind::Wayland},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::X11},
      {{{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, SessionKind::X11},
      {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, SessionKind::Wayland},
      {{{"WAYLAND_DISPLAY", "   "}}, SessionKind::None},
      {{{"WAYLAND_DISPLAY", "\xff"}, {"DISPLAY", " "}}, SessionKind::None},  // not UTF-8 counts as unset
  };
  // One empty root serves all cases, since the session is read from the environment and not from
  // files.
  qo::testing::TempDir empty;
  for (const auto& c : cases) {
    Profile p = initial_profile();
    probe_linux_system(p, fixture_system(empty.path(), c.env));
    EXPECT_EQ(p.session, c.session);
  }
}

}  // namespace
}  // namespace qo::machine

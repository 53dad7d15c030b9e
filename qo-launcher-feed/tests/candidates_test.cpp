#include "qo-launcher-feed/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qorvel-machine/probe_driver.h"

namespace qo::feed {
namespace {

using machine::RequirementOutcome;
using ::testing::ElementsAre;

constexpr std::string_view kBase = "https://download.qorvel.com";

ChannelEntry entry(std::string product, FeedPlatform platform, std::string url, std::uint64_t size = 1000,
                   std::optional<Requirements> requirements = std::nullopt) {
  ChannelEntry e;
  e.product = std::move(product);
  e.platform = platform;
  e.upstream_version = "1.2.3";
  e.revision = 1;
  e.machine_version = "1.2.301";
  e.url = std::move(url);
  e.artifact_sha256 = std::string(64, 'a');
  e.size = size;
  e.requirements = std::move(requirements);
  return e;
}

Requirements needing(std::optional<std::uint64_t> ram_mb, std::optional<std::uint64_t> disk_mb,
                     std::vector<std::string> features = {}) {
  Requirements r;
  r.ram_mb = ram_mb;
  r.disk_mb = disk_mb;
  r.cpu_features = std::move(features);
  return r;
}

machine::Profile debian_x64() {
  machine::Profile p = machine::initial_profile();
  p.native_arch = machine::CpuArch::X64;
  p.distro_id = "debian";
  p.package_family = machine::PackageFamily::Deb;
  p.libc = machine::Libc{machine::LibcKind::Glibc, "2.36"};
  p.ram_mb = 8192;
  p.disk_free_mb = 5000;
  return p;
}

TEST(CanonicalPlatformId, AcceptsTheTwelveSpellingsExactly) {
  const struct {
    std::string_view key;
    std::optional<std::string_view> id;
  } cases[] = {
      {"windows-x64", "windows-x86_64"},     {"windows-x86_64", "windows-x86_64"},
      {"windows-arm64", "windows-aarch64"},  {"windows-aarch64", "windows-aarch64"},
      {"macos-x64", "macos-x86_64"},         {"macos-x86_64", "macos-x86_64"},
      {"macos-arm64", "macos-aarch64"},      {"macos-aarch64", "macos-aarch64"},
      {"linux-x64", "linux-x86_64"},         {"linux-x86_64", "linux-x86_64"},
      {"linux-arm64", "linux-aarch64"},      {"linux-aarch64", "linux-aarch64"},
      {"Linux-x64", std::nullopt},           {"linux_x64", std::nullopt},
      {" linux-x64", std::nullopt},          {"linux-x64 ", std::nullopt},
      {"", std::nullopt},                    {"linux", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_platform_id(c.key), c.id) << "'" << c.key << "'";
}

TEST(ReleaseCandidate, DiskNeedIsAtLeastTheArtifactRoundedUp) {
  const struct {
    std::uint64_t size;
    std::optional<std::uint64_t> declared;
    std::uint64_t disk_mb;
  } cases[] = {
      {1, 500, 500},           {1, std::nullopt, 1},          {1'048'576, std::nullopt, 1},
      {1'048'577, std::nullopt, 2}, {104'857'601, 10, 101},   {UINT64_MAX, std::nullopt, (UINT64_MAX >> 20) + 1},
  };
  for (const auto& c : cases) {
    std::optional<Requirements> r;
    if (c.declared) r = needing(64, c.declared, {"avx2"});
    const auto made = release_candidate(entry("qonote", FeedPlatform::LinuxX64, "linux/qonote.deb", c.size, r),
                                        kBase, ArtifactKind::Deb);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->requirements.disk_mb, c.disk_mb) << c.size;
    EXPECT_EQ(made->url, "https://download.qorvel.com/linux/qonote.deb");
    EXPECT_EQ(made->platform, FeedPlatform::LinuxX64);
    EXPECT_EQ(made->kind, ArtifactKind::Deb);
    if (r) {
      EXPECT_EQ(made->requirements.ram_mb, 64u);
      EXPECT_THAT(made->requirements.cpu_features, ElementsAre("avx2"));
    } else {
      // Only the disk need is set on a candidate of an entry without requirements.
      EXPECT_EQ(made->requirements, needing(std::nullopt, c.disk_mb));
    }
  }
  EXPECT_EQ(release_candidate(entry("qonote", FeedPlatform::LinuxX64, "linux/a.deb"), "http://example.com",
                              ArtifactKind::Deb)
                .error(),
            FeedError::InvalidAddress);
}

TEST(ReleaseCandidate, BuildersTellTheKindFromTheFileName) {
  const struct {
    FeedPlatform platform;
    std::string url;
    std::optional<ArtifactKind> package, exe;
  } cases[] = {
      {FeedPlatform::LinuxX64, "linux/app-1.2.3.AppImage", ArtifactKind::AppImage, std::nullopt},
      {FeedPlatform::LinuxX64, "linux/app.tar.gz", ArtifactKind::TarGz, std::nullopt},
      {FeedPlatform::LinuxX64, "linux/app.txt", std::nullopt, std::nullopt},
      {FeedPlatform::WindowsX64, "win/SETUP.EXE", std::nullopt, ArtifactKind::Msi},
      {FeedPlatform::WindowsArm64, "win/setup.Exe", std::nullopt, ArtifactKind::Msi},
      {FeedPlatform::WindowsX64, "win/setup.exe.zip", ArtifactKind::Zip, std::nullopt},
      {FeedPlatform::WindowsX64, "win/a.ex", std::nullopt, std::nullopt},
      {FeedPlatform::WindowsX64, "exe", std::nullopt, std::nullopt},
      {FeedPlatform::MacosArm64, "mac/setup.exe", std::nullopt, std::nullopt},
      {FeedPlatform::WindowsX64, "win/app.msi", ArtifactKind::Msi, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ChannelEntry e = entry("qonote", c.platform, c.url);
    const auto package = package_candidate(e, kBase);
    const auto exe = exe_installer_candidate(e, kBase);
    ASSERT_TRUE(package);
    ASSERT_TRUE(exe);
    EXPECT_EQ(package->has_value() ? std::optional((*package)->kind) : std::nullopt, c.package);
    EXPECT_EQ(exe->has_value() ? std::optional((*exe)->kind) : std::nullopt, c.exe);
  }
}

TEST(SelectPackageEntry, OnDebianPrefersTheDebOverTheAppImage) {
  const std::vector<ChannelEntry> entries = {
      entry("qonote", FeedPlatform::LinuxX64, "linux/qonote.AppImage"),
      entry("qovault", FeedPlatform::LinuxX64, "linux/qovault.deb"),
      entry("qonote", FeedPlatform::WindowsX64, "win/qonote.msi"),
      entry("qonote", FeedPlatform::LinuxX64, "linux/qonote.deb"),
      entry("qonote", FeedPlatform::LinuxX64, "linux/qonote.tar.gz"),
  };
  for (const machine::Profile& profile : {debian_x64(), machine::probe_machine()}) {
    const auto chosen = select_package_entry(profile, entries, "qonote", kBase);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ((*chosen)->entry_index, 3u);
    EXPECT_EQ((*chosen)->verdict.candidate_index, 2u);  // counts the candidates built, not the entries
    EXPECT_EQ((*chosen)->verdict.kind, ArtifactKind::Deb);
    EXPECT_EQ((*chosen)->verdict.outcome, RequirementOutcome::Compatible);
    EXPECT_FALSE((*chosen)->exe_installer);
  }
}

TEST(SelectPackageEntry, ALaterEntryWinsWhenTheEarlierIsBlocked) {
  const std::vector<ChannelEntry> entries = {
      entry("qonote", FeedPlatform::LinuxX64, "linux/big.deb", 1000, needing(1'000'000, std::nullopt)),
      entry("qonote", FeedPlatform::LinuxX64, "linux/small.deb"),
  };
  auto chosen = select_package_entry(debian_x64(), entries, "qonote", kBase);
  ASSERT_TRUE(chosen && chosen->has_value());
  EXPECT_EQ((*chosen)->entry_index, 1u);

  // Only blocked candidates: the blocked verdict is a result, not an error.
  chosen = select_package_entry(debian_x64(), std::vector{entries[0]}, "qonote", kBase);
  ASSERT_TRUE(chosen && chosen->has_value());
  EXPECT_EQ((*chosen)->verdict.outcome, RequirementOutcome::Blocked);
  EXPECT_EQ((*chosen)->verdict.issues.front().code, "ram_below_requirement");

  // The artifact's own size counts as a disk need.
  chosen = select_package_entry(debian_x64(), std::vector{entry("qonote", FeedPlatform::LinuxX64, "linux/a.deb",
                                                                  6000ull << 20)},
                                "qonote", kBase);
  ASSERT_TRUE(chosen && chosen->has_value());
  EXPECT_EQ((*chosen)->verdict.issues.front().english, "Needs 6000 MB free disk space; the install volume has 5000 MB");
}

TEST(SelectPackageEntry, NothingToChooseIsNoneAndABadBaseFailsAtTheFirstUsableEntry) {
  const std::vector<ChannelEntry> entries = {
      entry("qonote", FeedPlatform::LinuxX64, "linux/readme.txt"),
      entry("other", FeedPlatform::LinuxX64, "linux/other.deb"),
      entry("qonote", FeedPlatform::MacosArm64, "mac/qonote.dmg"),
  };
  // A dmg is a candidate that this computer does not take.
  auto chosen = select_package_entry(debian_x64(), entries, "qonote", kBase);
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->has_value());
  EXPECT_FALSE(select_package_entry(debian_x64(), {}, "qonote", kBase)->has_value());

  EXPECT_EQ(select_package_entry(debian_x64(), entries, "qonote", "ftp://bad").error(), FeedError::InvalidAddress);
  // No usable entry of the product: the base is never joined.
  EXPECT_FALSE(select_package_entry(debian_x64(), std::vector{entries[0], entries[1]}, "qonote", "ftp://bad")
                   ->has_value());
}

TEST(SelectExeInstallerEntry, PicksAWindowsExecutableAsAnMsi) {
  machine::Profile win = debian_x64();
  win.os = machine::OsFamily::Windows;
  win.libc.reset();
  const std::vector<ChannelEntry> entries = {
      entry("qovault", FeedPlatform::LinuxX64, "linux/qovault.tar.gz"),
      entry("qovault", FeedPlatform::MacosArm64, "mac/QorvelVault.exe"),
      entry("qovault", FeedPlatform::WindowsX64, "win/QorvelVault-Setup.EXE"),
  };
  const auto chosen = select_exe_installer_entry(win, entries, "qovault", kBase);
  ASSERT_TRUE(chosen && chosen->has_value());
  EXPECT_EQ((*chosen)->entry_index, 2u);
  EXPECT_EQ((*chosen)->verdict.kind, ArtifactKind::Msi);
  EXPECT_TRUE((*chosen)->exe_installer);
  // The package selection sees no installer there at all.
  EXPECT_FALSE(select_package_entry(win, entries, "qovault", kBase)->has_value());
}

}  // namespace
}  // namespace qo::feed

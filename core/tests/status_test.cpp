/*
 * Four functions are checked here: the status shown for an app, the platform label, the split of
 * an asset's file name, and the choice of a release asset for a host. Three tests are tables
 * walked by one loop, with the row's name or file printed on failure. The tests are linked in one
 * place: the selection test builds its releases with `release_of` and asks `classify_asset_name`
 * for the kind it should see. A fault in classification can therefore fail both tests.
 */
#include "core/status.h"

#include <gtest/gtest.h>

#include <vector>

namespace qo::core {
namespace {

// The result is dereferenced unchecked, so each literal passed here must parse as a strict
// version. One that doesn't is undefined behaviour while the table is built, not a failed row.
Version v(const char* text) { return *parse_strict_version(text); }

// An app that isn't installed gets its status from the release kind and the flag; its version
// plays no part. For an installed app the versions are compared only when the kind is Released and
// both are present. Otherwise the plain Installed status is kept.
TEST(DeriveAppStatus, FollowsTheDecisionTable) {
  using K = LatestReleaseKind;
  using S = ProductStatus;
  const auto none = InstalledState::not_installed();
  // The braces for `latest` give the kind, whether the release can be installed here, and the
  // version; `{}` in the last place means no version.
  struct Case {
    const char* name;
    InstalledState installed;
    LatestReleaseState latest;
    ProductStatus expected;
  };
  // The flag matters only without an installation: installed 1.0.0 against latest 1.0.1 is
  // UpdateAvailable even with the flag false. A pre-release sorts below its final version, so
  // 1.0.0-rc.1 is offered 1.0.0 but 1.0.0 isn't offered 1.0.0-rc.1. Build metadata doesn't count:
  // 1.0.0+a and 1.0.0+b are equal.
  const Case cases[] = {
      {"not installed, unknown", none, {K::Unknown, true, v("1.0.0")}, S::Checking},
      {"not installed, unavailable", none, {K::Unavailable, true, {}}, S::NotAvailableHere},
      {"not installed, upcoming", none, {K::Upcoming, true, {}}, S::ComingSoon},
      {"not installed, installable", none, {K::Released, true, {}}, S::Available},
      {"not installed, not installable", none, {K::Released, false, v("1.0.0")}, S::NotAvailableHere},
      {"installed, unknown", InstalledState::installed_as(v("1.0.0")), {K::Unknown, false, {}}, S::Installed},
      {"installed, unavailable", InstalledState::installed_as(v("1.0.0")), {K::Unavailable, false, {}}, S::Installed},
      {"installed, upcoming", InstalledState::installed_as(v("1.0.0")), {K::Upcoming, false, v("2.0.0")}, S::Installed},
      {"installed, latest version absent",
       InstalledState::installed_as(v("1.0.0")),
       {K::Released, true, {}},
       S::Installed},
      {"installed version absent", InstalledState::installed_as({}), {K::Released, true, v("1.0.0")}, S::Installed},
      {"equal", InstalledState::installed_as(v("1.0.0")), {K::Released, true, v("1.0.0")}, S::UpToDate},
      {"newer", InstalledState::installed_as(v("1.0.0")), {K::Released, false, v("1.0.1")}, S::UpdateAvailable},
      {"older", InstalledState::installed_as(v("1.1.0")), {K::Released, true, v("1.0.0")}, S::UpToDate},
      {"pre-release installed, final latest",
       InstalledState::installed_as(v("1.0.0-rc.1")),
       {K::Released, true, v("1.0.0")},
       S::UpdateAvailable},
      {"final installed, pre-release latest",
       InstalledState::installed_as(v("1.0.0")),
       {K::Released, true, v("1.0.0-rc.1")},
       S::UpToDate},
      {"build metadata only",
       InstalledState::installed_as(v("1.0.0+a")),
       {K::Released, true, v("1.0.0+b")},
       S::UpToDate},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_app_status(c.installed, c.latest), c.expected) << c.name;
}

// macOS gives the same label for both processors, while the other systems in these rows name
// theirs.
TEST(PlatformLabel, NamesSystemAndProcessor) {
  EXPECT_EQ(platform_label(HostOs::Linux, HostArch::X64), "Linux x64");
  EXPECT_EQ(platform_label(HostOs::Windows, HostArch::Arm64), "Windows ARM64");
  EXPECT_EQ(platform_label(HostOs::FreeBsd, HostArch::RiscV64), "FreeBSD RISC-V");
  EXPECT_EQ(platform_label(HostOs::Linux, HostArch::X86), "Linux x86");
  EXPECT_EQ(platform_label(HostOs::MacOs, HostArch::X64), "macOS");
  EXPECT_EQ(platform_label(HostOs::MacOs, HostArch::Arm64), "macOS");
}

// A file name reads as name, version, platform and suffix. The platform is the last two "-" parts,
// so a version may hold dashes itself: after "app-", "1.4.0-beta.2-linux-x86_64" splits into
// version "1.4.0-beta.2" and platform "linux-x86_64".
TEST(ClassifyAssetName, ReadsKindVersionAndPlatform) {
  using P = PackageKind;
  // `names` holds the candidate app names in the order they are tried; an empty list matches
  // nothing.
  struct Case {
    std::string file;
    std::vector<std::string> names;
    std::optional<AssetNameParts> expected;
  };
  // Suffixes are matched with their exact case, so ".appimage" and ".MSI" give none, and a zip
  // counts only when it ends in "-portable.zip". The name must be followed by "-", which is why
  // "app1.0.0-…" fails. A version may have two numbers, as in 2.1, but no leading "v".
  const Case cases[] = {
      {"app-1.4.0-beta.2-linux-x86_64.AppImage",
       {"app"},
       AssetNameParts{"app", "1.4.0-beta.2", "linux-x86_64", P::AppImage}},
      {"app-1.0.0-linux-x86_64.deb", {"app-extra", "app"}, AssetNameParts{"app", "1.0.0", "linux-x86_64", P::Deb}},
      {"app-1.0.0-linux-x86_64.deb", {"app", "app-1.0.0"}, AssetNameParts{"app", "1.0.0", "linux-x86_64", P::Deb}},
      {"app-1.0.0-linux-x86_64.tar.gz", {"app"}, AssetNameParts{"app", "1.0.0", "linux-x86_64", P::TarGz}},
      {"app-1.0.0-windows-x64-portable.zip", {"app"}, AssetNameParts{"app", "1.0.0", "windows-x64", P::PortableZip}},
      {"app-2.1-windows-x64.msi", {"app"}, AssetNameParts{"app", "2.1", "windows-x64", P::Msi}},
      {"app-1.0.0-macos-universal.dmg", {"app"}, AssetNameParts{"app", "1.0.0", "macos-universal", P::Dmg}},
      {"app-1.0.0-linux-x86_64.rpm", {"app"}, AssetNameParts{"app", "1.0.0", "linux-x86_64", P::Rpm}},
      {"app-1.0.0-linux-x86_64.flatpak", {"app"}, AssetNameParts{"app", "1.0.0", "linux-x86_64", P::Flatpak}},
      {"app-1.0.0--.deb", {"app"}, AssetNameParts{"app", "1.0.0", "-", P::Deb}},  // empty parts are allowed
      // A version that does not read moves on to the next name.
      {"app-x-1.0.0-linux-x86_64.deb", {"app", "app-x"}, AssetNameParts{"app-x", "1.0.0", "linux-x86_64", P::Deb}},
      {"app-linux-x86_64.deb", {"app"}, std::nullopt},
      // Too few "-" ends the search at once, even though a later name would fit.
      {"app-linux-x86_64.deb", {"app", "ap"}, std::nullopt},
      {"app-v1.0.0-linux-x86_64.deb", {"app"}, std::nullopt},
      {"app-1.0.0-windows-x64.zip", {"app"}, std::nullopt},
      {"app-1.0.0-linux-x86_64.appimage", {"app"}, std::nullopt},
      {"app-1.0.0-windows-x64.MSI", {"app"}, std::nullopt},
      {"app-1.0.0-linux-x86_64.tgz", {"app"}, std::nullopt},
      {"app1.0.0-linux-x86_64.deb", {"app"}, std::nullopt},
      {"other-1.0.0-linux-x86_64.deb", {"app"}, std::nullopt},
      {"app-1.0.0-linux-x86_64.deb", {}, std::nullopt},
  };
  // EXPECT, not ASSERT, so one bad row doesn't hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(classify_asset_name(c.file, c.names), c.expected) << c.file;
}

// Only the asset names and their order vary between releases built here; every other asset field
// has the same filler, so a different choice can come only from the names. The list is taken by
// value because its strings are moved out.
Release release_of(std::vector<std::string> names) {
  Release r;
  r.tag = "1.0.0";
  for (auto& n : names) r.assets.push_back(Asset{std::move(n), 1, "https://x/", std::nullopt});
  return r;
}

// Three orders are nested. With AppImage preferred over Deb, the AppImage wins although it is
// listed second. On Windows ARM64 the arm64 msi beats the x64 one listed before it. Two debs for
// one platform fall back to list order, so 1.0.0 is taken ahead of 1.1.0: versions in the names
// are not compared.
TEST(SelectReleaseAsset, KindOrderOutweighsPlatformOrderOutweighsAssetOrder) {
  using P = PackageKind;
  const std::vector<std::string> names = {"app"};
  // `kinds` is the preference list, most wanted first. An `expected` of nullopt means that no
  // asset may be chosen.
  struct Case {
    const char* name;
    std::vector<std::string> assets;
    HostOs os;
    HostArch arch;
    std::vector<PackageKind> kinds;
    std::optional<std::string> expected;
  };
  // Platforms are matched by exact spelling: Linux uses "x86_64", but "windows-x86_64" is refused
  // where "windows-x64" is meant. Fallback runs one way on Windows, ARM64 to x64 and x64 to x86,
  // while Linux x86 refuses even an asset named "linux-x86".
  const Case cases[] = {
      {"deb for this arch beats an AppImage for another",
       {"app-1.0.0-linux-aarch64.AppImage", "app-1.0.0-linux-x86_64.deb"},
       HostOs::Linux,
       HostArch::X64,
       {P::AppImage, P::Deb},
       "app-1.0.0-linux-x86_64.deb"},
      {"preferred kind wins when both fit",
       {"app-1.0.0-linux-x86_64.deb", "app-1.0.0-linux-x86_64.AppImage"},
       HostOs::Linux,
       HostArch::X64,
       {P::AppImage, P::Deb},
       "app-1.0.0-linux-x86_64.AppImage"},
      {"first fitting asset of a kind",
       {"app-1.0.0-linux-x86_64.deb", "app-1.1.0-linux-x86_64.deb"},
       HostOs::Linux,
       HostArch::X64,
       {P::Deb},
       "app-1.0.0-linux-x86_64.deb"},
      {"arm64 Windows falls back to x64",
       {"app-1.0.0-windows-x64.msi"},
       HostOs::Windows,
       HostArch::Arm64,
       {P::Msi},
       "app-1.0.0-windows-x64.msi"},
      {"arm64 Windows prefers arm64",
       {"app-1.0.0-windows-x64.msi", "app-1.0.0-windows-arm64.msi"},
       HostOs::Windows,
       HostArch::Arm64,
       {P::Msi},
       "app-1.0.0-windows-arm64.msi"},
      {"windows-x86_64 is never chosen",
       {"app-1.0.0-windows-x86_64.msi"},
       HostOs::Windows,
       HostArch::X64,
       {P::Msi},
       std::nullopt},
      {"x64 Windows takes an x86 installer",
       {"app-1.0.0-windows-x86.msi"},
       HostOs::Windows,
       HostArch::X64,
       {P::Msi},
       "app-1.0.0-windows-x86.msi"},
      {"macOS takes universal before arm64",
       {"app-1.0.0-macos-arm64.dmg", "app-1.0.0-macos-universal.dmg"},
       HostOs::MacOs,
       HostArch::X64,
       {P::Dmg},
       "app-1.0.0-macos-universal.dmg"},
      {"Linux x86 accepts nothing",
       {"app-1.0.0-linux-x86.deb", "app-1.0.0-linux-x86_64.deb"},
       HostOs::Linux,
       HostArch::X86,
       {P::Deb},
       std::nullopt},
      {"RISC-V Linux",
       {"app-1.0.0-linux-riscv64.tar.gz"},
       HostOs::Linux,
       HostArch::RiscV64,
       {P::TarGz},
       "app-1.0.0-linux-riscv64.tar.gz"},
      {"FreeBSD arm64 accepts nothing",
       {"app-1.0.0-freebsd-x86_64.tar.gz"},
       HostOs::FreeBsd,
       HostArch::Arm64,
       {P::TarGz},
       std::nullopt},
      {"no preferred kinds", {"app-1.0.0-linux-x86_64.deb"}, HostOs::Linux, HostArch::X64, {}, std::nullopt},
      {"no assets", {}, HostOs::Linux, HostArch::X64, {P::Deb}, std::nullopt},
      {"kind not offered",
       {"app-1.0.0-linux-x86_64.rpm"},
       HostOs::Linux,
       HostArch::X64,
       {P::Deb, P::AppImage},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Kept in a named local for the whole pass: `chosen->asset` points into `r.assets`, and a
    // temporary release would be gone before the checks below read it.
    const Release r = release_of(c.assets);
    const auto chosen = select_release_asset(r, names, c.os, c.arch, c.kinds);
    // ASSERT, because the lines below dereference both optionals. Once the two agree, testing
    // `chosen` alone settles both.
    ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.name;
    if (!chosen) continue;
    EXPECT_EQ(chosen->asset->name, *c.expected) << c.name;
    // The kind is worked out from the expected name, so every expected name must itself classify
    // with "app".
    EXPECT_EQ(chosen->kind, classify_asset_name(*c.expected, names)->kind) << c.name;
    // The result points into the release it was given.
    EXPECT_GE(chosen->asset, r.assets.data()) << c.name;
    // A pointer into a copy would still show the right name, so the address is held to the
    // half-open range of the release's own array.
    EXPECT_LT(chosen->asset, r.assets.data() + r.assets.size()) << c.name;
  }
}

}  // namespace
}  // namespace qo::core

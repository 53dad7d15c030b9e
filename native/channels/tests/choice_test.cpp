/*
 * Checks how one channel entry is chosen for a product, computer and package preference, and how
 * the resulting asset and downloaded file are compared with that entry. The helpers build a
 * channel in memory with fixed values, so no network or signature is involved; only the last test
 * writes files, into a temporary folder. The choice cases run as one table, with each result
 * turned into a short text so that index, installer route and error can be compared at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/sha256.h"
#include "native/channels/choice.h"
#include "testing/channel_fixtures.h"
#include "testing/temp_home.h"

namespace qo::native {
namespace {

using core::PackageKind;
using feed::ChannelEntry;
using feed::FeedPlatform;

// Relative entry addresses are joined to this base; an absolute address on another host cannot be
// joined.
constexpr std::string_view kBase = "https://dl.example.test/channel-root";
// Expected when no preference is given and just .deb and .rpm files are published for Linux.
constexpr std::string_view kPerUserHint =
    "No per-user Linux installer is published. A system package requires an explicit system install. / "
    "لا يتوفر مثبّت Linux للمستخدم؛ تتطلب حزمة النظام اختيار تثبيت النظام صراحةً.";
// Expected when a stated preference leaves no usable entry on Linux, for example Rpm asked with
// only a .deb listed.
constexpr std::string_view kFormatHint =
    "The selected package format is unavailable or unsupported on this Linux system. / "
    "صيغة الحزمة المختارة غير متاحة أو غير مدعومة على نظام Linux هذا.";

// Gives plausible values for the fields the tests do not vary. The digest is 64 lower-case hex
// characters, the length of a SHA-256, which the upper-case comparison further down relies on.
ChannelEntry entry(std::string url, FeedPlatform platform = FeedPlatform::LinuxX64, std::string product = "qostudio") {
  ChannelEntry e;
  e.product = std::move(product);
  e.platform = platform;
  e.upstream_version = "1.2.3";
  e.revision = 7;
  e.machine_version = "1.2.307";
  e.url = std::move(url);
  e.artifact_sha256 = std::string(64, 'a');
  e.size = 2'000'000;
  return e;
}

// Lists both products as served, so a result of "none" in the table does not come from the channel
// leaving out qostudio or qovault.
ChannelState channel_of(std::vector<ChannelEntry> entries) {
  ChannelState c;
  c.entries = std::move(entries);
  c.base_url = std::string(kBase);
  c.product_ids = {"qostudio", "qovault"};
  return c;
}

// Starts from a Linux profile, so the libc details have to be removed for the other systems.
machine::Profile profile(machine::OsFamily os, machine::CpuArch arch) {
  machine::Profile p = test::linux_x64_profile();
  p.os = os;
  p.native_arch = arch;
  p.process_arch = arch;
  if (os != machine::OsFamily::Linux) p.libc.reset();
  return p;
}

// What a choice came to, for comparing in a table.
std::string describe(const EntryChoice& choice) {
  if (const auto* chosen = std::get_if<Chosen>(&choice)) {
    return "chosen " + std::to_string(chosen->entry_index) + (chosen->via_exe_installer ? " via exe" : "");
  }
  if (std::holds_alternative<NoEntry>(choice)) return "none";
  return "failed: " + std::get<Failed<std::string>>(choice).error;
}

TEST(EntryChoice, FiltersByPreferenceAndExplainsWhatLinuxLacks) {
  using machine::CpuArch;
  using machine::OsFamily;
  const auto linux64 = profile(OsFamily::Linux, CpuArch::X64);
  // No format here installs per user, while `mixed` adds a tarball at position 2.
  const std::vector<ChannelEntry> packages = {entry("pkg/qostudio_1.2.3_amd64.deb"),
                                              entry("pkg/qostudio-1.2.3.x86_64.rpm")};
  const std::vector<ChannelEntry> mixed = {entry("pkg/qostudio_1.2.3_amd64.deb"),
                                           entry("pkg/qostudio-1.2.3.x86_64.rpm"), entry("pkg/qostudio-1.2.3.tar.gz")};
  struct Case {
    std::string name;
    machine::Profile profile;
    std::vector<ChannelEntry> entries;
    std::vector<PackageKind> preference;
    std::string product;
    std::string expected;
  };
  // Without a preference, `mixed` loses its .deb and .rpm on Linux and the tarball remains; the
  // answer is still 2, its place in the channel's own list, because callers use the index on the
  // unfiltered entries. The last two cases pin the order of steps: the package filter runs before
  // addresses are joined, so a foreign .deb is dropped quietly while a foreign .tar.gz fails the
  // choice even though a good tarball follows it.
  const std::vector<Case> cases = {
      {"system packages only, no preference", linux64, packages, {}, "qostudio",
       "failed: " + std::string(kPerUserHint)},
      {"a preference for Deb picks the .deb", linux64, packages, {PackageKind::Deb}, "qostudio", "chosen 0"},
      {"Rpm asked, only .deb published", linux64, {packages[0]}, {PackageKind::Rpm}, "qostudio",
       "failed: " + std::string(kFormatHint)},
      {"the same on an x86 computer", profile(OsFamily::Linux, CpuArch::X86), {packages[0]}, {PackageKind::Rpm},
       "qostudio", "none"},
      {"the position is the unfiltered one", linux64, mixed, {}, "qostudio", "chosen 2"},
      {"TarGz keeps the tarball", linux64, mixed, {PackageKind::TarGz}, "qostudio", "chosen 2"},
      {"Flatpak never matches an entry", linux64, mixed, {PackageKind::Flatpak}, "qostudio",
       "failed: " + std::string(kFormatHint)},
      {"another product's entries do not count", linux64, mixed, {}, "qonotes", "none"},
      {"Windows filters nothing without a preference", profile(OsFamily::Windows, CpuArch::X64),
       {entry("pkg/qostudio.msi", FeedPlatform::WindowsX64)}, {}, "qostudio", "chosen 0"},
      {"the vault product falls back to its .exe on Windows", profile(OsFamily::Windows, CpuArch::X64),
       {entry("pkg/QorvelVault-Setup.exe", FeedPlatform::WindowsX64, "qovault")}, {}, "qovault", "chosen 0 via exe"},
      {"but not when the preference excludes Msi", profile(OsFamily::Windows, CpuArch::X64),
       {entry("pkg/QorvelVault-Setup.exe", FeedPlatform::WindowsX64, "qovault")}, {PackageKind::Deb}, "qovault",
       "none"},
      {"and never for another product", profile(OsFamily::Windows, CpuArch::X64),
       {entry("pkg/Studio-Setup.exe", FeedPlatform::WindowsX64)}, {}, "qostudio", "none"},
      {"an unjoinable address of an eligible kind fails the whole choice", linux64,
       {entry("https://elsewhere.example/qostudio.tar.gz"), entry("pkg/qostudio-1.2.3.tar.gz")}, {}, "qostudio",
       "failed: " + feed::fmt_feed_error(feed::FeedError::InvalidAddress)},
      {"unless the filter drops it first", linux64,
       {entry("https://elsewhere.example/qostudio.deb"), entry("pkg/qostudio-1.2.3.tar.gz")}, {}, "qostudio",
       "chosen 1"},
  };
  // The case name is printed with a mismatch, since the loop goes on after a failed expectation.
  for (const auto& c : cases) {
    const EntryChoice choice = select_channel_entry(channel_of(c.entries), c.product, c.profile, c.preference);
    EXPECT_EQ(describe(choice), c.expected) << c.name;
  }
}

TEST(EntryChoice, AssetsAreTheJoinedEntryAndCompareExactly) {
  // The asset's name is the last part of the entry's path, without the linux/ folder.
  const auto asset = entry_asset(kBase, entry("linux/qostudio-1.2.3.tar.gz"));
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->name, "qostudio-1.2.3.tar.gz");
  EXPECT_EQ(asset->url, std::string(kBase) + "/linux/qostudio-1.2.3.tar.gz");
  EXPECT_EQ(asset->sha256, std::string(64, 'a'));
  EXPECT_EQ(asset->size, 2'000'000u);
  EXPECT_EQ(entry_asset(kBase, entry("https://elsewhere.example/a.tar.gz")), std::nullopt);

  core::Asset upper = *asset;
  upper.sha256 = std::string(64, 'A');
  EXPECT_FALSE(assets_equal(*asset, upper)) << "digests compare byte for byte";
  // A missing digest differs from a present one, but two assets that both lack it are equal.
  core::Asset unsigned_asset = *asset;
  unsigned_asset.sha256.reset();
  EXPECT_FALSE(assets_equal(*asset, unsigned_asset));
  EXPECT_TRUE(assets_equal(unsigned_asset, unsigned_asset));
  // One exact match anywhere in the list is enough; the upper-case variant alone does not count.
  EXPECT_TRUE(is_listed_download(std::vector<core::Asset>{upper, *asset}, *asset));
  EXPECT_FALSE(is_listed_download(std::vector<core::Asset>{upper}, *asset));
}

TEST(EntryChoice, DownloadedFileMustHaveTheEntrysSizeAndDigest) {
  qo::testing::TempDir dir;
  const std::string bytes(200'000, 'q');
  ChannelEntry e = entry("pkg/a.tar.gz");
  e.size = bytes.size();
  e.artifact_sha256 = sha256_hex_of(bytes);
  // The temporary stream is destroyed at the end of its statement, so the content is flushed and
  // closed before the path is handed to the check.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name, std::ios::binary) << content;
    return dir.path() / name;
  };
  std::string other = bytes;
  // The length stays at 200,000, so the digest alone can tell the files apart, and the change lies
  // deep enough that hashing just the start would miss it.
  other[150'000] = 'r';
  // The same digest in upper case must be refused even for the right bytes, because the comparison
  // is case-sensitive.
  ChannelEntry shouting = e;
  for (char& c : shouting.artifact_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(check_download_file(e, write("good", bytes)));
  // One extra byte makes 200,001 against 200,000, which is reported as a size error rather than a
  // digest error.
  EXPECT_EQ(check_download_file(e, write("long", bytes + "x")), fail(feed::FeedError::SizeMismatch));
  EXPECT_EQ(check_download_file(e, write("other", other)), fail(feed::FeedError::DigestMismatch));
  EXPECT_EQ(check_download_file(e, dir.path() / "missing"), fail(feed::FeedError::DownloadUnreadable));
  EXPECT_EQ(check_download_file(shouting, write("good2", bytes)), fail(feed::FeedError::DigestMismatch));
}

}  // namespace
}  // namespace qo::native

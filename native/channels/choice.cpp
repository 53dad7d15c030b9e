/*
 * Narrows a channel's entries to one product and the acceptable package formats, lets the feed
 * library judge that shortlist against the machine profile, and maps its answer back to a position
 * in the caller's full list. select_channel_entry wraps match_channel_entry, turning error codes
 * into text and, on Linux, some empty results into a hint. A chosen entry becomes an asset through
 * entry_asset, and the downloaded bytes are measured against the entry itself. No state is kept
 * between calls.
 */
#include "native/channels/choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/encoding.h"
#include "base/sha256.h"
#include "qo-launcher-feed/candidates.h"
#include "qo-launcher-feed/channel_address.h"

namespace qo::native {
namespace {

using core::PackageKind;
using feed::ArtifactKind;
using feed::ChannelEntry;
using feed::FeedError;
using feed::FeedPlatform;

// Used when the caller gave no preference; kLinuxFormatHint is used when it gave one.
constexpr std::string_view kPerUserLinuxHint =
    "No per-user Linux installer is published. A system package requires an explicit system install. / "
    "لا يتوفر مثبّت Linux للمستخدم؛ تتطلب حزمة النظام اختيار تثبيت النظام صراحةً.";
constexpr std::string_view kLinuxFormatHint =
    "The selected package format is unavailable or unsupported on this Linux system. / "
    "صيغة الحزمة المختارة غير متاحة أو غير مدعومة على نظام Linux هذا.";

// Memory use stays at this size however long the file is: 150,000 bytes take at least three reads,
// plus one that returns zero.
constexpr std::size_t kReadChunk = 65'536;

// Returns a view into `url`, so the address must outlive the result. "a/b/app.msi" gives
// "app.msi"; an address ending in a slash gives an empty name.
std::string_view file_name_of(std::string_view url) {
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Translates the candidate choice over `kept` back to positions in the full list.
EntryMatch from_selection(const Expected<std::optional<feed::EntrySelection>, FeedError>& selection,
                          std::span<const std::size_t> positions) {
  if (!selection) return Failed<FeedError>{selection.error()};
  if (!*selection) return NoEntry{};
  const auto& s = **selection;
  Chosen chosen;
  chosen.outcome = s.verdict.outcome;
  chosen.findings = s.verdict.issues;
  // The selector counts within the shortlist it was given. With entries 0, 3 and 5 kept, its index
  // 1 becomes positions[1], which is 3; `positions` must therefore come from the same list that
  // was judged.
  chosen.entry_index = positions[s.entry_index];
  chosen.artifact_kind = s.verdict.kind;
  chosen.via_exe_installer = s.exe_installer;
  chosen.native = s.verdict.native;
  return chosen;
}

}  // namespace

std::optional<PackageKind> package_kind_for(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::Msi: return PackageKind::Msi;
    case ArtifactKind::Zip: return PackageKind::PortableZip;
    case ArtifactKind::Dmg: return PackageKind::Dmg;
    case ArtifactKind::AppImage: return PackageKind::AppImage;
    case ArtifactKind::Deb: return PackageKind::Deb;
    case ArtifactKind::Rpm: return PackageKind::Rpm;
    case ArtifactKind::TarGz: return PackageKind::TarGz;
    case ArtifactKind::Unknown: return std::nullopt;
  }
  // Reached only by a value outside the listed enumerators.
  return std::nullopt;
}

// `preference` acts as a set: it decides which formats are kept, and its order has no effect here.
// An empty one means no restriction, except on Linux.
EntryMatch match_channel_entry(const machine::Profile& profile, std::span<const ChannelEntry> entries,
                               std::string_view product_id, std::string_view base_url,
                               std::span<const PackageKind> preference) {
  // Only the product's own entries are candidates; copying just those keeps a
  // choice cheap in a channel of many products.
  const bool filter = !preference.empty() || profile.os == machine::OsFamily::Linux;
  // `own` holds each entry of the product for the installer pass below, `kept` only those that
  // pass the format filter. Each has a parallel list of positions that must grow in step with it.
  std::vector<ChannelEntry> own;
  std::vector<std::size_t> own_positions;
  std::vector<ChannelEntry> kept;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].product != product_id) continue;
    own.push_back(entries[i]);
    own_positions.push_back(i);
    bool keep = true;
    if (filter) {
      const ArtifactKind kind = feed::artifact_kind_from_name(file_name_of(entries[i].url));
      if (!preference.empty()) {
        // A file name of unknown kind has no package kind, so any preference excludes it.
        const auto package = package_kind_for(kind);
        keep = package && std::find(preference.begin(), preference.end(), *package) != preference.end();
      } else {
        // Linux without a preference: deb and rpm are left out because a system package has to be
        // requested explicitly.
        keep = kind == ArtifactKind::AppImage || kind == ArtifactKind::TarGz;
      }
    }
    if (keep) {
      kept.push_back(entries[i]);
      positions.push_back(i);
    }
  }
  EntryMatch result = from_selection(feed::select_package_entry(profile, kept, product_id, base_url), positions);

  const bool msi_allowed =
      preference.empty() || std::find(preference.begin(), preference.end(), PackageKind::Msi) != preference.end();
  // The second pass runs only after an empty first one, never after an error. It searches `own`
  // because the format filter may have removed the installer, and it counts as an Msi choice for
  // the preference.
  if (std::holds_alternative<NoEntry>(result) && product_id == kVaultProductId &&
      profile.os == machine::OsFamily::Windows && msi_allowed) {
    result = from_selection(feed::select_exe_installer_entry(profile, own, product_id, base_url), own_positions);
  }
  return result;
}

EntryChoice select_channel_entry(const ChannelState& channel, std::string_view product_id,
                                 const machine::Profile& profile, std::span<const PackageKind> preference) {
  EntryMatch match = match_channel_entry(profile, channel.entries, product_id, channel.base_url, preference);
  if (auto* failed = std::get_if<Failed<FeedError>>(&match)) return Failed<std::string>{feed_error_text(failed->error)};
  if (auto* chosen = std::get_if<Chosen>(&match)) return std::move(*chosen);

  // Only an empty match gets here. The hint needs an entry of this product for this very
  // processor, so an Arm64 computer facing x64 entries alone gets a plain NoEntry.
  if (profile.os == machine::OsFamily::Linux && !channel.entries.empty() &&
      (profile.native_arch == machine::CpuArch::X64 || profile.native_arch == machine::CpuArch::Arm64)) {
    const FeedPlatform wanted =
        profile.native_arch == machine::CpuArch::X64 ? FeedPlatform::LinuxX64 : FeedPlatform::LinuxArm64;
    const bool published = std::any_of(channel.entries.begin(), channel.entries.end(), [&](const ChannelEntry& e) {
      return e.product == product_id && e.platform == wanted;
    });
    if (published) {
      return Failed<std::string>{std::string(preference.empty() ? kPerUserLinuxHint : kLinuxFormatHint)};
    }
  }
  return NoEntry{};
}

std::optional<core::Asset> entry_asset(std::string_view base_url, const ChannelEntry& entry) {
  core::Asset asset;
  asset.name = std::string(file_name_of(entry.url));
  auto url = feed::join_channel_url(base_url, entry.url);
  if (!url) return std::nullopt;
  asset.url = std::move(*url);
  // Digest and size are copied unchanged, so a later assets_equal compares against what the index
  // stated.
  asset.sha256 = entry.artifact_sha256;
  asset.size = entry.size;
  return asset;
}

bool assets_equal(const core::Asset& a, const core::Asset& b) {
  return a.size == b.size && a.name == b.name && a.url == b.url && a.sha256 == b.sha256;
}

bool is_listed_download(std::span<const core::Asset> assets, const core::Asset& asset) {
  return std::any_of(assets.begin(), assets.end(), [&](const core::Asset& a) { return assets_equal(a, asset); });
}

Expected<void, FeedError> check_download_file(const ChannelEntry& entry, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(FeedError::DownloadUnreadable);
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FeedError::DownloadUnreadable);
  // A wrong size is refused before any content is read and hashed.
  if (static_cast<std::uint64_t>(st.st_size) != entry.size) return fail(FeedError::SizeMismatch);

  Sha256 hash;
  std::string buffer(kReadChunk, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has consumed nothing and is simply repeated.
      if (errno == EINTR) continue;
      return fail(FeedError::DownloadUnreadable);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file may grow after fstat; this stops the loop instead of hashing on without a bound.
    if (total > entry.size) return fail(FeedError::SizeMismatch);
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  // Catches a file that became shorter while it was being read.
  if (total != entry.size) return fail(FeedError::SizeMismatch);
  const auto digest = hash.finish();
  const std::string hex = hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // An exact text comparison: the entry's digest must use the letter case that hex_encode writes.
  if (hex != entry.artifact_sha256) return fail(FeedError::DigestMismatch);
  return {};
}

std::string feed_error_text(FeedError error) { return feed::fmt_feed_error(error); }

}  // namespace qo::native

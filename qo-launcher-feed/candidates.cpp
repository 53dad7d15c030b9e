/*
 * Turns channel entries into release candidates and has the requirement check choose among them.
 * Both public selections share `select_entry` and differ in the kind function they pass: one goes
 * by the file ending, the other accepts only Windows ".exe" files. Each accepted entry passes
 * through `release_candidate`, which settles its disk need and its absolute address. The choice
 * comes back as an index into the candidates and is mapped to the position in the caller's list.
 */
#include "qo-launcher-feed/candidates.h"

#include <array>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "qo-launcher-feed/channel_address.h"
#include "qorvel-machine/requirement_check.h"

namespace qo::feed {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// Without a slash the whole address is the name; with a slash at the end the name is empty and so
// matches no kind.
std::string_view file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

bool is_exe_installer(const ChannelEntry& entry) {
  const std::string_view name = file_name(entry.url);
  // The length check also protects the `substr` below, where `name.size() - 4` would wrap around
  // for a shorter name.
  if (name.size() < 4 || !is_windows_platform(entry.platform)) return false;
  return equals_ignoring_ascii_case(name.substr(name.size() - 4), ".exe");
}

// The kind an entry is selected under, or nothing when it is not a candidate.
using KindOf = std::optional<ArtifactKind> (*)(const ChannelEntry&);

std::optional<ArtifactKind> package_kind(const ChannelEntry& entry) {
  const ArtifactKind kind = artifact_kind_from_name(file_name(entry.url));
  if (kind == ArtifactKind::Unknown) return std::nullopt;
  return kind;
}

std::optional<ArtifactKind> exe_kind(const ChannelEntry& entry) {
  // An executable installer travels as an MSI, which Windows takes first.
  if (!is_exe_installer(entry)) return std::nullopt;
  return ArtifactKind::Msi;
}

Expected<std::optional<EntrySelection>, FeedError> select_entry(const machine::Profile& profile,
                                                                std::span<const ChannelEntry> entries,
                                                                std::string_view product_id,
                                                                std::string_view base_url, KindOf kind_of,
                                                                bool exe_installer) {
  std::vector<ReleaseCandidate> candidates;
  // Runs parallel to `candidates`: `positions[n]` is the index in `entries` that candidate n was
  // built from. Both must grow together.
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ChannelEntry& entry = entries[i];
    if (entry.product != product_id) continue;
    const auto kind = kind_of(entry);
    if (!kind) continue;
    auto candidate = release_candidate(entry, base_url, *kind);
    // One address that cannot be joined ends the whole selection, even if an earlier entry would
    // have suited. Entries skipped above are never joined, so their addresses cannot cause this.
    if (!candidate) return fail(candidate.error());
    candidates.push_back(std::move(*candidate));
    positions.push_back(i);
  }
  auto verdict = machine::evaluate_requirements(profile, candidates);
  if (!verdict) return std::optional<EntrySelection>();
  // If entry 0 belongs to another product, entry 1 has an unknown kind and entry 2 is a ".deb",
  // candidate 0 maps back to position 2. The index is read here because the next line moves the
  // verdict away.
  const std::size_t entry_index = positions[verdict->candidate_index];
  return std::optional<EntrySelection>(EntrySelection{std::move(*verdict), entry_index, exe_installer});
}

}  // namespace

// The view returned points into the static table, not into `key`, so it stays valid after the key
// is gone.
std::optional<std::string_view> canonical_platform_id(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kIds = {{
      {"windows-x64", "windows-x86_64"},
      {"windows-x86_64", "windows-x86_64"},
      {"windows-arm64", "windows-aarch64"},
      {"windows-aarch64", "windows-aarch64"},
      {"macos-x64", "macos-x86_64"},
      {"macos-x86_64", "macos-x86_64"},
      {"macos-arm64", "macos-aarch64"},
      {"macos-aarch64", "macos-aarch64"},
      {"linux-x64", "linux-x86_64"},
      {"linux-x86_64", "linux-x86_64"},
      {"linux-arm64", "linux-aarch64"},
      {"linux-aarch64", "linux-aarch64"},
  }};
  for (const auto& [spelling, canonical] : kIds) {
    if (spelling.size() == key.size() && spelling == key) return canonical;
  }
  return std::nullopt;
}

Expected<ReleaseCandidate, FeedError> release_candidate(const ChannelEntry& entry, std::string_view base_url,
                                                        ArtifactKind kind) {
  ReleaseCandidate c;
  if (entry.requirements) c.requirements = *entry.requirements;
  // Rounds up without adding to the size first, which could overflow near the top of the range:
  // 1,048,576 bytes give 1, 1,048,577 give 2, and 0 gives 0.
  const std::uint64_t size_mb = entry.size / kMiB + (entry.size % kMiB != 0 ? 1 : 0);
  // A stated need only ever grows: 500 stays 500 for a 2 MiB file, while 1 becomes 2. Without a
  // stated need the size itself is used.
  c.requirements.disk_mb = c.requirements.disk_mb ? std::max(*c.requirements.disk_mb, size_mb) : size_mb;
  auto url = join_channel_url(base_url, entry.url);
  if (!url) return fail(url.error());
  c.url = std::move(*url);
  c.platform = entry.platform;
  c.kind = kind;
  return c;
}

Expected<std::optional<ReleaseCandidate>, FeedError> package_candidate(const ChannelEntry& entry,
                                                                       std::string_view base_url) {
  const auto kind = package_kind(entry);
  if (!kind) return std::optional<ReleaseCandidate>();
  // `map` wraps only a success in the optional; a join error passes through unchanged, so it stays
  // distinct from "not a candidate".
  return release_candidate(entry, base_url, *kind).map([](ReleaseCandidate c) { return std::optional(std::move(c)); });
}

Expected<std::optional<ReleaseCandidate>, FeedError> exe_installer_candidate(const ChannelEntry& entry,
                                                                             std::string_view base_url) {
  const auto kind = exe_kind(entry);
  if (!kind) return std::optional<ReleaseCandidate>();
  return release_candidate(entry, base_url, *kind).map([](ReleaseCandidate c) { return std::optional(std::move(c)); });
}

Expected<std::optional<EntrySelection>, FeedError> select_package_entry(const machine::Profile& profile,
                                                                        std::span<const ChannelEntry> entries,
                                                                        std::string_view product_id,
                                                                        std::string_view base_url) {
  return select_entry(profile, entries, product_id, base_url, &package_kind, false);
}

Expected<std::optional<EntrySelection>, FeedError> select_exe_installer_entry(const machine::Profile& profile,
                                                                              std::span<const ChannelEntry> entries,
                                                                              std::string_view product_id,
                                                                              std::string_view base_url) {
  // The candidates carry kind Msi here, so the true flag is what tells the caller that the file is
  // really an executable.
  return select_entry(profile, entries, product_id, base_url, &exe_kind, true);
}

}  // namespace qo::feed

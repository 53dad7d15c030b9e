// The guarded unpack of a gzip-compressed tar archive into a folder. libarchive
// reads the archive; every entry is checked (limits, path, kind) before any of
// it is written, and everything is written relative to the open destination
// folder without following a link on the way, so nothing lands outside it.
// Set-user-id, set-group-id and sticky bits never reach the disk; the umask
// applies. Nothing here changes the working folder or the umask, so it is safe
// beside other threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace qo::native::install {

inline constexpr std::uint64_t kMaxTarEntries = 100'000;
// 16 GiB: the sum of the data sizes the entries' headers declare. No entry
// writes more or less than it declares, so sparse entries are refused.
inline constexpr std::uint64_t kMaxTarDataBytes = 17'179'869'184;
inline constexpr std::size_t kTarReadBufferBytes = 32'768;

inline constexpr std::string_view kUnsafeTarText = "Unsafe or oversized tar archive; installation refused";
inline constexpr std::string_view kTarEscapeText = "Tar archive escapes its installation folder";

// Whether the next entry may be unpacked when `accepted` entries came before
// it and the declared data sizes, its own included, add up to `declared_bytes`.
constexpr bool tar_entry_within_limits(std::uint64_t accepted, std::uint64_t declared_bytes) {
  return accepted < kMaxTarEntries && declared_bytes <= kMaxTarDataBytes;
}

enum class TarLinks : std::uint8_t {
  // Regular files and folders only.
  Refused,
  // Also relative symbolic links that stay inside the destination, and hard
  // links to regular files unpacked there before. Nothing is ever written
  // through a link.
  WithinTree,
};

// Opens the archive for reading; the error is the system error's text.
Expected<UniqueFd, std::string> open_tar_archive(const std::filesystem::path& archive);

// Reads `archive` (gzip, then tar) through a 32 KiB buffer and unpacks it
// entry by entry into the existing folder `destination`. Refusals give
// kUnsafeTarText, a path that would leave the folder kTarEscapeText, other
// failures a text of their own. Entries unpacked before a refusal stay.
Expected<void, std::string> unpack_tar_entries(const UniqueFd& archive, const std::filesystem::path& destination,
                                               TarLinks links);

}  // namespace qo::native::install

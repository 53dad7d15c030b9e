/*
 * Fetches an installer into the download cache and decides whether a file on disk is the one the
 * release describes. A download settles the expected digest first, then passes it with the size to
 * the resumable transfer and returns it with the path. Before that, a caller can have a kept file
 * examined, which either leaves it for the transfer to find or deletes it and refuses. That
 * examination compares size and SHA-256 on a single open file, so the bytes hashed belong to the
 * file that was looked at. Nothing is kept in memory between calls; the cache folder is the only
 * shared state.
 */
#include "native/install/installer_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "core/release_links.h"
#include "native/install/system_error.h"
#include "native/net/download.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";
// The read size in digest_of_exact_size, and so the most it can read beyond the expected length
// before it stops.
constexpr std::size_t kHashChunk = 65'536;

constexpr std::string_view kUnexpectedName = "the release has an unexpected file name";
constexpr std::string_view kMissingDigest = "Missing valid SHA-256";
constexpr std::string_view kMissingSizeOrName = "Missing artifact size or unsafe filename";
constexpr std::string_view kSizeMismatch = "Artifact size mismatch or unsafe file; installation refused";
constexpr std::string_view kDigestMismatch = "Artifact SHA-256 mismatch; installation refused";

std::string no_checksum_text(std::string_view name) {
  return fmt::format(
      "the release publishes no checksum for {}, so it can't be verified and wasn't installed. Try again later, or "
      "report it on GitHub.",
      name);
}

// The digest the release publishes for `asset`: its own, or its line in the
// release's checksum list.
Expected<std::string, std::string> expected_digest(std::span<const core::Asset> assets, const core::Asset& asset,
                                                   const HttpAgents& agents) {
  // The asset's own digest wins and spares a request. It is returned as published, with no check
  // of its form at this point.
  if (asset.sha256) return *asset.sha256;
  const core::Asset* list = nullptr;
  for (const auto& a : assets) {
    if (a.name == core::kChecksumListName) {
      list = &a;
      break;
    }
  }
  if (list == nullptr) return fail(no_checksum_text(asset.name));
  auto body = get_text(agents, list->url);
  // A failed request gets its own text because trying again may help; a list that is absent or
  // lacks the asset is reported as a missing checksum instead.
  if (!body) return fail(fmt::format("couldn't fetch the release's checksums ({}). Try again", body.error()));
  if (!*body) return fail(no_checksum_text(asset.name));
  for (auto& entry : core::parse_checksum_list(**body)) {
    // Names must match exactly, including case, and the first matching line is used if the list
    // repeats a name.
    if (entry.name == asset.name) return std::move(entry.sha256);
  }
  return fail(no_checksum_text(asset.name));
}

// The SHA-256 of the regular file open at `fd`, which must hold exactly
// `size` bytes: reading stops one chunk past that, so a file that keeps
// growing cannot hold the check for ever.
Expected<std::string, std::string> digest_of_exact_size(int fd, std::uint64_t size) {
  Sha256 hasher;
  std::string buffer(kHashChunk, '\0');
  // Counts from the descriptor's current position, so the caller has to pass a freshly opened file
  // for the total to equal the file's length.
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has consumed nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // For a size of 100,000, full reads give 65,536 and then 34,464 bytes and the total fits; one
    // byte more makes it 100,001 and the file is refused before that chunk is hashed.
    if (total > size) return fail(std::string(kSizeMismatch));
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  // Catches a file that ended early, for example one shortened after its size was looked at.
  if (total != size) return fail(std::string(kSizeMismatch));
  const auto digest = hasher.finish();
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

fs::path download_cache_dir(const fs::path& cache) { return cache / kDownloadCacheFolder; }

Expected<VerifiedDownload, std::string> download_verified_installer(std::span<const core::Asset> assets,
                                                                    const core::Asset& asset,
                                                                    const InstallContext& context) {
  // The name comes from the release and is joined to the cache folder below, so it has to be a
  // plain file name before anything else happens.
  if (!core::is_safe_file_name(asset.name)) return fail(std::string(kUnexpectedName));
  // Settled before the transfer, so a release without a checksum costs no installer download.
  auto digest = expected_digest(assets, asset, context.agents);
  if (!digest) return fail(std::move(digest.error()));
  fs::path destination = download_cache_dir(context.dirs.cache) / asset.name;
  if (auto done = resumable_download(context.agents, asset.url, destination, asset.size, *digest, context.control,
                                     context.progress);
      !done) {
    return fail(std::move(done.error()));
  }
  if (context.progress) context.progress(Verifying{});
  return VerifiedDownload{std::move(destination), std::move(*digest)};
}

Expected<fs::path, std::string> download_installer(std::span<const core::Asset> assets, const core::Asset& asset,
                                                   const InstallContext& context) {
  // Drops the digest for callers that have no later use for it; verified_install puts the file
  // through the channel's own check instead.
  auto downloaded = download_verified_installer(assets, asset, context);
  if (!downloaded) return fail(std::move(downloaded.error()));
  return std::move(downloaded->path);
}

Expected<void, std::string> reuse_cached_download(const core::ProfileProduct& product, const core::Asset& asset,
                                                  const fs::path& cache) {
  // Not an error here, because no path may be built from such a name; download_verified_installer
  // refuses it with its own text.
  if (!core::is_safe_file_name(asset.name)) return {};
  const fs::path candidate = download_cache_dir(cache) / asset.name;
  // Links are followed here on purpose: a link of the right length then
  // meets verify_download, which refuses it, and is removed.
  struct stat st {};
  // A file of another length, such as one cut short, is left alone rather than judged, since it
  // could not pass as a finished download.
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != asset.size) {
    return {};
  }
  auto verified = verify_download(asset, candidate);
  if (verified) {
    log::info(kLogTarget, "install: {} uses the verified download kept in the cache ({})", product.id,
              candidate.string());
    return {};
  }
  // Removes the directory entry itself, so for a link the link goes and its target stays.
  const bool deleted = ::unlink(candidate.c_str()) == 0;
  log::warn(kLogTarget, "install: {} refused the cached download {} ({}); deleted: {}", product.id,
            candidate.string(), verified.error(), deleted);
  return fail(fmt::format(
      "The downloaded {} update failed its size and SHA-256 check ({}) and was deleted. Update again to download it "
      "fresh.",
      product.name, verified.error()));
}

Expected<void, std::string> verify_download(const core::Asset& asset, const fs::path& path) {
  // Only the digest carried by the asset counts here; the release's checksum list is not
  // consulted.
  if (!asset.sha256 || !is_sha256_hex(*asset.sha256)) return fail(std::string(kMissingDigest));
  // A size of zero counts as not published, so an empty file can never match.
  if (asset.size == 0 || !core::is_safe_file_name(asset.name)) return fail(std::string(kMissingSizeOrName));
  struct stat named {};
  // Looks at the name itself without following it, so a link fails the regular-file test below.
  if (::lstat(path.c_str(), &named) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(named.st_mode) || static_cast<std::uint64_t>(named.st_size) != asset.size) {
    return fail(std::string(kSizeMismatch));
  }
  // The file hashed must be the file looked at: a link or another file put in
  // its place meanwhile is refused rather than read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // O_NOFOLLOW makes the open fail if a link has replaced the file since lstat, and O_NONBLOCK
  // keeps a pipe put there from stalling it.
  if (!fd.valid()) return fail(system_error_text(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(system_error_text(errno));
  // Device and inode number together identify a file, so a different one under the same name is
  // caught before any of it is read.
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return fail(std::string(kSizeMismatch));
  auto digest = digest_of_exact_size(fd.get(), asset.size);
  if (!digest) return fail(std::move(digest.error()));
  // Case is ignored because a published digest may use upper-case hexadecimal digits for the same
  // value.
  if (!equals_ignoring_ascii_case(*digest, *asset.sha256)) return fail(std::string(kDigestMismatch));
  return {};
}

void discard_download(bool keep, const fs::path& path) {
  // Carries the user's choice to keep installers; otherwise the deletion is attempted and its
  // result ignored, so a file already gone does no harm.
  if (keep) return;
  ::unlink(path.c_str());
}

}  // namespace qo::native::install

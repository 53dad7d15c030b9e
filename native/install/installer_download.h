// The download cache of installers, <cache>/"downloads", and the checks every
// installer passes before it is applied: where its SHA-256 comes from, when a
// kept download may be used instead of a new transfer, and the size and digest
// test of a file on disk. The transfer itself is the network layer's
// resumable download; this module decides what is fetched, where it goes and
// what it must match. Everything runs on the caller's thread and takes no lock.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/install_types.h"
#include "native/install/dirs.h"
#include "native/net/http.h"
#include "native/net/job_control.h"

namespace qo::native::install {

// What a job hands the install pipeline. The agents and the control belong
// to the job and must outlive every call that gets this context.
struct InstallContext {
  const HttpAgents& agents;
  // keep_installers: downloaded installers stay in the cache after a
  // successful install.
  LauncherDirs dirs;
  const JobControl& control;
  ProgressCallback progress;
};

inline constexpr std::string_view kDownloadCacheFolder = "downloads";

// <cache>/"downloads", shared by both programs and every product.
std::filesystem::path download_cache_dir(const std::filesystem::path& cache);

// Downloads `asset` with resume to <cache>/"downloads"/<name> and returns that
// path. The expected digest is the asset's own, or else its line in the
// release's first "SHA256SUMS.txt" asset; without one nothing is downloaded.
// The download's texts ("paused" and "cancelled" among them) come back
// unchanged. Reports `Verifying` after a successful transfer.
Expected<std::filesystem::path, std::string> download_installer(std::span<const core::Asset> assets,
                                                                const core::Asset& asset,
                                                                const InstallContext& context);

// A finished download and the SHA-256 it was verified against.
struct VerifiedDownload {
  std::filesystem::path path;
  std::string sha256;
};

// `download_installer`, also giving the digest the transfer was checked
// against, for a caller that checks the file again later.
Expected<VerifiedDownload, std::string> download_verified_installer(std::span<const core::Asset> assets,
                                                                    const core::Asset& asset,
                                                                    const InstallContext& context);

// Looks at a kept download of `asset` in the cache before any transfer. One
// of the asset's exact size that passes `verify_download` is left for the
// download to find complete; one that fails is deleted and the operation is
// refused with a text naming the product. Anything else (no such file, another
// length, an unsafe name) gives nothing and touches nothing.
Expected<void, std::string> reuse_cached_download(const core::ProfileProduct& product, const core::Asset& asset,
                                                  const std::filesystem::path& cache);

// Nothing when the file at `path` itself (a link is refused, never followed)
// is a regular file of the asset's size whose SHA-256 equals the asset's,
// ignoring ASCII case; else the first failed check's text. The asset's digest
// form, size and name are checked before the file is looked at.
Expected<void, std::string> verify_download(const core::Asset& asset, const std::filesystem::path& path);

// Deletes the installer at `path` unless `keep` is set; never fails.
void discard_download(bool keep, const std::filesystem::path& path);

}  // namespace qo::native::install

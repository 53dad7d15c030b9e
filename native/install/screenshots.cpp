/*
 * Maps a product's picture to its cache file, reads that file back and downloads the picture into
 * it. The path is built first and serves both the read and the download. Both apply the same size
 * limit and signature test, so a cached file gets no more trust than a fresh answer.
 */
#include "native/install/screenshots.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/stored_file.h"
#include "core/release_links.h"
#include "native/net/replace_file.h"

namespace qo::native::install {
namespace {

constexpr std::string_view kLogTarget = kScreenshotsLogTarget;
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";

}  // namespace

bool has_jpeg_signature(std::string_view bytes) { return bytes.starts_with(kJpegSignature); }

Expected<std::filesystem::path, ScreenshotNotAvailable> screenshot_path(const LauncherDirs& dirs,
                                                                        std::string_view product_id,
                                                                        std::string_view picture) {
  if (!check_product_id(product_id) || !core::is_safe_file_name(picture)) {
    return fail(ScreenshotNotAvailable{std::string(kScreenshotUnpublished)});
  }
  // The suffix is appended, not swapped for an existing one: "view.1" becomes "view.1.jpg", so
  // names that differ only after a dot keep separate files.
  return dirs.cache / "screenshots" / std::string(product_id) / (std::string(picture) + ".jpg");
}

std::optional<std::string> read_cached_screenshot(const std::filesystem::path& path) {
  // The stored-file reader takes only an ordinary file and tests its size
  // before reading, so a device or a pipe in the cache costs nothing.
  auto bytes = files::read_file_limited(path, kScreenshotLimit);
  if (!bytes || !has_jpeg_signature(*bytes)) return std::nullopt;
  return *std::move(bytes);
}

ScreenshotOutcome fetch_screenshot(const HttpAgents& agents, std::string_view url, const std::filesystem::path& path) {
  // The answer has two layers: an error is a failed download, while a success holding no bytes
  // means the picture isn't published.
  auto answer = get_bytes_limited(agents, url, kScreenshotLimit);
  if (!answer) return ScreenshotFailed{std::move(answer.error())};
  if (!*answer) return ScreenshotNotAvailable{std::string(kScreenshotUnpublished)};
  if (!has_jpeg_signature(**answer)) return ScreenshotNotAvailable{std::string(kScreenshotNotJpeg)};
  // The write uses the bytes before the return moves them out, so this order must stay.
  if (auto kept = write_file_replacing(path, **answer); !kept) {
    log::warn(kLogTarget, "couldn't keep {}: {}", path.string(), kept.error());
  }
  return ScreenshotPicture{*std::move(*answer)};
}

}  // namespace qo::native::install

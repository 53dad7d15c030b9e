// The screenshot cache: each published picture of a product is downloaded
// once and kept as <cache>/screenshots/<product id>/<picture name>.jpg, so a
// later view shows it without a download. A picture is at most 2 MiB and must
// begin with the JPEG signature, whether read from the cache or downloaded.
//
// Nothing is shared between calls; two writers of one picture each replace
// the file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "native/install/dirs.h"
#include "native/net/http.h"

namespace qo::native::install {

// The log target of the cache and of the job that fetches the pictures.
inline constexpr std::string_view kScreenshotsLogTarget = "kestrum_launcher_native::screenshots";

// Limit of one picture, for cache reads and downloads alike.
inline constexpr std::uint64_t kScreenshotLimit = 2'097'152;

inline constexpr std::string_view kScreenshotUnpublished = "this picture isn't published";
inline constexpr std::string_view kScreenshotNotJpeg = "the answer isn't a JPEG picture";

// The outcomes of a download.
struct ScreenshotPicture {
  std::string bytes;
  friend bool operator==(const ScreenshotPicture&, const ScreenshotPicture&) = default;
};
struct ScreenshotNotAvailable {
  std::string reason;  // kScreenshotUnpublished or kScreenshotNotJpeg
  friend bool operator==(const ScreenshotNotAvailable&, const ScreenshotNotAvailable&) = default;
};
struct ScreenshotFailed {
  std::string message;  // the download layer's own text
  friend bool operator==(const ScreenshotFailed&, const ScreenshotFailed&) = default;
};
using ScreenshotOutcome = std::variant<ScreenshotPicture, ScreenshotNotAvailable, ScreenshotFailed>;

// Whether `bytes` begin with FF D8 FF.
bool has_jpeg_signature(std::string_view bytes);

// The cached file of a picture. The product id and the picture name come from
// a catalogue and each become one path component: an id that fails
// `check_product_id` or a name that is not a safe file name (empty, starting
// with ".", holding "/", "\" or a control character) makes the picture not
// available as unpublished, so nothing is read or written for it.
Expected<std::filesystem::path, ScreenshotNotAvailable> screenshot_path(const LauncherDirs& dirs,
                                                                        std::string_view product_id,
                                                                        std::string_view picture);

// The cached picture at `path`, or none when it is missing, not an ordinary
// file, larger than the limit (refused before reading), unreadable or not a
// JPEG. A refused file is left for the next download to replace.
std::optional<std::string> read_cached_screenshot(const std::filesystem::path& path);

// Downloads the picture at `url` within the limit and keeps it at `path`. A
// 404 or an answer without the JPEG signature is not available (nothing is
// stored); a download error fails with the download's text. A picture that
// cannot be kept is logged as a warning and still returned.
ScreenshotOutcome fetch_screenshot(const HttpAgents& agents, std::string_view url, const std::filesystem::path& path);

}  // namespace qo::native::install

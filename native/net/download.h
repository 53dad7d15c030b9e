// Resumable downloads into the per-user download cache.
//
// Bytes go to a partial file beside the destination whose name records the
// expected size; an interrupted transfer continues from the partial file's
// length with a range request; waits between attempts grow from 1 s to 30 s;
// pause and cancel are honoured while waiting and while transferring; and the
// file takes its destination name only after its SHA-256 matched, by one
// rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/net/http.h"
#include "native/net/job_control.h"

namespace qo::native {

// The monotonic clock and the sleep of the back-off waits; tests replace both.
struct DownloadClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
DownloadClock real_download_clock();

// Brings `url` to `destination` with the `downloads` agent. `size` is the
// expected byte count (0 when unknown), `sha256` the published digest in
// hexadecimal. Fails with exactly "paused" or "cancelled" when `control` asks
// for it (and after eight attempts in a row without progress, "paused"), or
// with a message for the user.
Expected<void, std::string> resumable_download(const HttpAgents& agents, std::string_view url,
                                               const std::filesystem::path& destination, std::uint64_t size,
                                               std::string_view sha256, const JobControl& control,
                                               const ProgressCallback& progress,
                                               const DownloadClock& clock = real_download_clock());

// "{destination's file name}.{size}.part" in the destination's folder.
std::filesystem::path partial_download_path(const std::filesystem::path& destination, std::uint64_t size);

struct PartialDownload {
  bool exists = false;  // there and not empty
  std::uint64_t length = 0;
  friend bool operator==(const PartialDownload&, const PartialDownload&) = default;
};
PartialDownload partial_download_exists(const std::filesystem::path& destination, std::uint64_t size);

// Deletes the partial file, then the finished file; failures are ignored.
void delete_partial_download(const std::filesystem::path& destination, std::uint64_t size);

// Deletes regular files of `folder` (never following a link) older than their
// maximum age: well-formed partial files after `partial_max_age`, malformed
// ones at once, every other file after `other_max_age`. Files under 60 s old
// or dated in the future stay.
void remove_stale_downloads(const std::filesystem::path& folder, std::chrono::seconds partial_max_age,
                            std::chrono::seconds other_max_age);
void remove_stale_downloads(const std::filesystem::path& folder, std::chrono::seconds partial_max_age,
                            std::chrono::seconds other_max_age, std::chrono::system_clock::time_point now);

// 64 lower-case hexadecimal digits of the file's SHA-256, or
// "couldn't read {path} ({reason})".
Expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Two lower-case hexadecimal digits a byte.
std::string hex_lower(std::string_view bytes);

// A "content-range" value of a 206 answer: the start position and the total
// (nothing for "*"). Nothing when the value cannot be read.
struct ContentRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace qo::native

/*
 * Gives each product of a repository a local icon file whose bytes pass the feed's check against
 * the icon record. A first pass looks at the cache, fills in `icon_file` and gathers one job per
 * missing file; only then do worker threads download, check and save. The workers draw jobs from a
 * shared counter and hand results back through a queue, and one failed icon fails the whole call.
 */
#include "native/channels/repository_icons.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/stored_file.h"
#include "base/worker_streams.h"
#include "native/channels/choice.h"
#include "native/channels/repositories.h"
#include "native/net/log_targets.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::native {
namespace {


struct RepositoryIconJob {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// Reads and checks the file on each call, so a damaged file counts as missing and is fetched
// again.
bool is_cached(const core::RepositoryIcon& icon, const std::filesystem::path& path) {
  auto bytes = files::read_file_limited(path, kIconLimit);
  return bytes && feed::verify_download_bytes(icon, *bytes) == feed::kCheckPassed;
}

Expected<void, std::string> download_icon(const DocumentFetcher& fetch, const RepositoryIconJob& job) {
  auto bytes = fetch.get(job.url, kIconLimit);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return fail(std::string("Repository icon unavailable"));
  const core::RepositoryIcon icon{job.url, job.sha256, job.size};
  const std::uint8_t check = feed::verify_download_bytes(icon, **bytes);
  if (auto error = feed::feed_error_from_check(check)) return fail(feed_error_text(*error));
  return save_repository_cache(job.path, **bytes);
}

}  // namespace

std::filesystem::path repository_icon_path(const std::filesystem::path& data_folder, const core::RepositoryIcon& icon) {
  const std::string url = ascii_lower(icon.url);
  // Only the end of the address counts: "icons/A.PNG" gives png, while "a.png?v=2" gives svg.
  const std::string_view extension = url.size() >= 4 && url.ends_with(".png") ? "png" : "svg";
  return data_folder / "repositories" / "icons" / (ascii_lower(icon.sha256) + "." + std::string(extension));
}

Expected<void, std::string> cache_repository_icons(const DocumentFetcher& fetch,
                                                   const std::filesystem::path& data_folder,
                                                   std::vector<core::RepositoryProduct>& products, bool offline) {
  std::vector<RepositoryIconJob> jobs;
  for (auto& product : products) {
    const auto path = repository_icon_path(data_folder, product.icon);
    if (!is_cached(product.icon, path)) {
      if (offline) return fail(std::string("Repository icon cache unavailable"));
      // Products may share an icon: equal hash and extension give the same path, and a second job
      // could have two workers writing one file.
      const bool listed =
          std::any_of(jobs.begin(), jobs.end(), [&](const RepositoryIconJob& j) { return j.path == path; });
      if (!listed) jobs.push_back({product.icon.url, product.icon.sha256, product.icon.size, path});
    }
    // Set before the download has run, so the path can be relied on only when the whole call
    // succeeds.
    product.icon_file = path.string();
  }
  if (jobs.empty()) return {};

  std::optional<std::string> first_error;
  std::atomic<std::size_t> next{0};
  using Message = Expected<void, std::string>;
  const std::function<void(AnswerQueue<Message>&)> body = [&](AnswerQueue<Message>& queue) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      queue.push(download_icon(fetch, jobs[i]));
    }
  };
  const std::function<void(Message&&)> receive = [&](Message&& result) {
    // First in order of arrival, not of products; the other jobs still run.
    if (!result && !first_error) first_error = result.error();
  };
  if (auto run = stream_from_workers<Message>(jobs.size(), kMaxIconWorkers, kRepositoryLogTarget, body, receive); !run) {
    return fail(run.error());
  }
  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace qo::native

/*
 * Reduces each configured repository to the four fields the window watches, and compares such
 * lists with one another or directly against the live configuration.
 */
#include "ui/state/repository_summaries.h"

#include <algorithm>

#include "ui/state/hand_over.h"

namespace qo::ui {

std::vector<RepositorySummary> summarize_repositories(std::span<const feed::RepositoryConfig> repositories) {
  std::vector<RepositorySummary> out;
  out.reserve(repositories.size());
  for (const feed::RepositoryConfig& r : repositories) out.push_back({r.id, r.url, r.public_key, r.enabled});
  return out;
}

bool same_repository_summaries(std::span<const RepositorySummary> a, std::span<const RepositorySummary> b) {
  // std::equal with three iterators reads as many items from b as the first range holds, so that
  // range is cut to the shorter length; lists of 3 and 2 items that agree on the first 2 compare
  // equal.
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool summarizes(std::span<const RepositorySummary> summaries, std::span<const feed::RepositoryConfig> repositories) {
  return std::equal(summaries.begin(), summaries.end(), repositories.begin(), repositories.end(),
                    [](const RepositorySummary& s, const feed::RepositoryConfig& r) {
                      return s.id == r.id && s.url == r.url && s.public_key == r.public_key && s.enabled == r.enabled;
                    });
}

feed::RepositoryConfig make_repository_config(const feed::RepositoryConfig& config) { return config; }

AddRepositoryDialogState copy_repository_entry(const AddRepositoryDialogState& state) { return state; }

}  // namespace qo::ui

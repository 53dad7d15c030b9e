// What the window compares of its configured repositories to notice an edit
// (the backend's copy is sent again only after one), and plain copies of a
// configuration and of the add-repository dialog's state.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qo-launcher-feed/repositories.h"

namespace qo::ui {

struct AddRepositoryDialogState;

struct RepositorySummary {
  std::string id;
  std::string url;
  std::string public_key;
  bool enabled = false;
  friend bool operator==(const RepositorySummary&, const RepositorySummary&) = default;
};

// One summary per entry, in the list's order.
std::vector<RepositorySummary> summarize_repositories(std::span<const feed::RepositoryConfig> repositories);
// Item by item; the caller has compared the counts (a shorter second list
// compares only as far as it goes).
bool same_repository_summaries(std::span<const RepositorySummary> a, std::span<const RepositorySummary> b);
// Whether `summaries` are those of `repositories`, counts included; found
// without building them.
bool summarizes(std::span<const RepositorySummary> summaries, std::span<const feed::RepositoryConfig> repositories);

feed::RepositoryConfig make_repository_config(const feed::RepositoryConfig& config);
AddRepositoryDialogState copy_repository_entry(const AddRepositoryDialogState& state);

}  // namespace qo::ui

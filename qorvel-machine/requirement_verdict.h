// The result of checking a release's builds against the computer: which
// build was chosen, whether it runs natively, and its findings in English and
// Arabic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/feed_platform.h"

namespace qo::machine {

// One finding: a machine-readable code ("disk_space_low") and its texts.
struct RequirementIssue {
  std::string code;
  std::string english;
  std::string arabic;
  friend bool operator==(const RequirementIssue&, const RequirementIssue&) = default;
};

enum class RequirementOutcome : std::uint8_t {
  Compatible = 0,           // no finding at all
  CompatibleWithNotes = 1,  // only notes
  Blocked = 2,              // at least one blocking finding
};

struct RequirementVerdict {
  RequirementOutcome outcome = RequirementOutcome::Compatible;
  // Blocked: the blocking findings in check order, then the notes.
  std::vector<RequirementIssue> issues;
  std::size_t candidate_index = 0;  // position in the candidates given
  bool native = true;               // false: an x64 build chosen for an arm64 Windows or macOS
  feed::FeedPlatform platform = feed::FeedPlatform::LinuxX64;
  feed::ArtifactKind kind = feed::ArtifactKind::Unknown;
  friend bool operator==(const RequirementVerdict&, const RequirementVerdict&) = default;
};

}  // namespace qo::machine

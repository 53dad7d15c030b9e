// Which downloadable build of a release this computer should install, and
// whether it can run it. A pure computation over the computer's description
// and the release's candidates: it reads nothing, keeps nothing, never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qo-launcher-feed/candidates.h"
#include "qorvel-machine/profile.h"
#include "qorvel-machine/requirement_verdict.h"

namespace qo::machine {

// Walks the candidates in preference order (native platforms before emulated
// ones, then the system's artifact kinds, then list order) and returns the
// first one without a blocking finding, else the first blocked one; nothing
// when no candidate has a platform and kind this computer takes.
std::optional<RequirementVerdict> evaluate_requirements(const Profile& profile,
                                                        std::span<const feed::ReleaseCandidate> candidates);

// The artifact kinds this computer accepts, most preferred first.
std::vector<feed::ArtifactKind> artifact_preference_for_os(const Profile& profile);

RequirementIssue new_requirement_issue(std::string_view code, std::string_view english, std::string_view arabic);
// A "check_skipped" note naming what could not be measured.
RequirementIssue check_skipped_issue(std::string_view english_subject, std::string_view arabic_subject);

// 1 to 128 bytes of dot-separated runs of ASCII digits, each fitting 32 bits.
std::optional<std::vector<std::uint32_t>> parse_numeric_version(std::string_view text);

enum class VersionOrder : std::uint8_t { Less, Equal, Greater, Unknown };
// The machine's version against the required one, part by part, a missing
// trailing part counting as 0; Unknown when either does not parse.
VersionOrder compare_version_text(std::string_view machine, std::string_view required);

}  // namespace qo::machine

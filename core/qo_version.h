// Versions: the semantic-version value, the lenient readers for texts written
// by people and by package managers, the Semantic Versioning order, the
// display forms and the launcher's own version constants.
//
// `Version` has equality over all five parts but deliberately no `operator<`:
// callers say which order they mean (`compare_precedence` or `compare_total`).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::core {

struct Release;

inline constexpr std::string_view LAUNCHER_VERSION = "0.5.0";
inline constexpr std::string_view LAUNCHER_BUILD_VERSION = "0.5.3";
inline constexpr std::string_view LAUNCHER_RELEASE_DATE = "2026-10-30";

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers; empty for none
  std::vector<std::string> build;  // build metadata identifiers; empty for none

  friend bool operator==(const Version&, const Version&) = default;
};

// The canonical text: 1.4.0-beta.2+linux.
std::string to_string(const Version& v);

// Exactly the Semantic Versioning 2.0.0 grammar: no white space, no "v", no
// missing parts. Stored records read their version texts back with it.
std::optional<Version> parse_strict_version(std::string_view text);

// Semantic Versioning precedence; build metadata is ignored, so 1.0.0+a and
// 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const Version& a, const Version& b);
// Precedence, then build metadata as the last tie-break (identifiers compared
// like pre-release ones; no metadata sorts first). Equal only when a == b.
std::strong_ordering compare_total(const Version& a, const Version& b);

// Lenient reader: white space trimmed, one leading "v"/"V" dropped, 1 to 64
// bytes, "~" read as "-", and a two-part numeric core completed with ".0".
std::optional<Version> parse_version(std::string_view text);
// For a version a package manager or a program's "--version" prints: drops an
// all-digit epoch and a numeric revision, then falls back to the numeric
// prefix and finally to the first "a.b.c" triple in the text.
std::optional<Version> parse_package_version(std::string_view text);

// True when `a` has strictly higher precedence than `b`. The single-instance
// handshake uses the first, the install job the second; they agree.
bool is_newer_version(const Version& a, const Version& b);
bool is_upgrade(const Version& a, const Version& b);

// "a.b.c" with c carrying a revision in its last two digits: 1.4.203 shows as
// "1.4.2 r3", 1.4.200 as "1.4.2"; any other text is returned unchanged.
std::string display_version(std::string_view text);
// The package version, or the r-form of `build` when that is three numbers
// with a revision and differs from the package version.
std::string display_build_version(std::string_view package_version, std::optional<std::string_view> build_version);
// "{name} 0.5.0 r3 · released 2026-10-30" for the launcher's constants.
std::string about_version_line(std::string_view product_name);

// The canonical text of the parsed version when there is one, else the tag as
// stored. The one place that decides which of the two a user sees.
std::string version_text(const Release& release);
std::string version_text(std::string_view tag, const std::optional<Version>& version);

}  // namespace qo::core

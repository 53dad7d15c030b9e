// What only the operating system can tell: distribution and package family,
// the processor's brand and real architecture, emulation, the C library, the
// graphical session and (last) the display adapters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorvel-machine/probe_seams.h"
#include "qorvel-machine/profile.h"

namespace qo::machine {

// The package family of one distribution id (already lower case), or nothing.
std::optional<PackageFamily> package_family_from_id(std::string_view id);

// The fields of an os-release file that the probe uses.
struct OsRelease {
  std::optional<std::string> pretty_name;
  std::optional<std::string> name;
  std::optional<std::string> version_id;
  std::optional<std::string> id;  // ASCII lower case
  std::vector<std::string> id_like;
  friend bool operator==(const OsRelease&, const OsRelease&) = default;
};
// Reads os-release text with its quoting rules; malformed lines are skipped.
OsRelease parse_os_release(std::string_view text);

// Fills the operating-system, processor brand and architecture, emulation,
// C library, session and adapter fields of `profile` in place, adding a note
// for each source it could not read. Never fails.
void probe_linux_system(Profile& profile, const ProbeSystem& system);
void probe_linux_system(Profile& profile);

}  // namespace qo::machine

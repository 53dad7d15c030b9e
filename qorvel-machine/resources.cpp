/*
 * Turns the facts supplied by a `ProbeSystem` into the memory, core and disk figures of a
 * `Profile`, and a note for what could not be measured. The disk figure takes the longest path:
 * the folder is made absolute, resolved to an existing canonical path, matched against the mount
 * points, and the deepest match is asked for its free bytes. `probe_for_requirements` runs the
 * Linux probe and then this one on a fresh profile, so later steps can compare the architectures
 * already found.
 */
#include "qorvel-machine/resources.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorvel-machine/linux_probe.h"

namespace qo::machine {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

constexpr std::string_view kNoteNoRam = "RAM probe unavailable";
constexpr std::string_view kNoteCores = "CPU core count probe incomplete";
constexpr std::string_view kNoteUnresolved = "Install volume could not be resolved; disk check skipped";
constexpr std::string_view kNoteNoVolume = "Install volume free space unavailable; disk check skipped";
constexpr std::string_view kNoteOsFault = "Operating system probe failed; some checks skipped";
constexpr std::string_view kNoteResourceFault = "Resource probe failed; some checks skipped";

enum class Resolve { Ok, Missing, Failed };

Resolve canonical(const std::string& path, std::string& out) {
  // With a null buffer `realpath` allocates the result with malloc, so it has to be released with
  // `free`, not `delete`.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (r) {
    out = r.get();
    return Resolve::Ok;
  }
  // Just ENOENT lets the caller climb to the parent. Another error, such as a denied permission,
  // ends the search, because an ancestor might lie on a different volume.
  return errno == ENOENT ? Resolve::Missing : Resolve::Failed;
}

// Works on the text alone. For "/srv/games//" the trailing slashes are passed over, the last slash
// before "games" is at index 4, and the result is "/srv". "/srv" gives "/", "/" gives itself, and
// a name without a slash gives an empty string.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A folder that does not exist yet is measured on its nearest existing ancestor.
std::optional<std::string> resolve_folder(std::string path) {
  for (;;) {
    std::string out;
    switch (canonical(path, out)) {
      case Resolve::Ok: return out;
      case Resolve::Failed: return std::nullopt;
      case Resolve::Missing: break;
    }
    const std::string parent = parent_of(path);
    // The root is its own parent, so without this test a root that cannot be found would loop
    // forever.
    if (parent.empty() || parent == path) return std::nullopt;
    path = parent;
  }
}

// The parts are views into `path`, so the string behind it must outlive them. Repeated slashes
// yield no empty parts, and "/" yields no parts at all.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

// Comparing whole parts keeps "/mnt/data" from claiming "/mnt/database", which a plain text prefix
// test would allow. A root mount has no parts and so matches any folder, at depth 0.
bool is_leading_part(const std::vector<std::string_view>& mount, const std::vector<std::string_view>& folder) {
  if (mount.size() > folder.size()) return false;
  for (std::size_t i = 0; i < mount.size(); ++i) {
    if (mount[i] != folder[i]) return false;
  }
  return true;
}

}  // namespace

void probe_resources(Profile& p, std::string_view folder, const ProbeSystem& system) {
  // Memory and cores are settled first, so the early returns below for an unusable folder do not
  // lose them.
  const SystemInfo info = system.system_info ? system.system_info() : SystemInfo{};
  // A total of 0 bytes counts as not measured. The division rounds down: 8,589,934,592 bytes
  // become 8192.
  p.ram_mb = info.total_memory_bytes == 0 ? std::nullopt : std::optional(info.total_memory_bytes / kMiB);
  p.cpu.physical_cores =
      info.physical_cores && *info.physical_cores > 0 ? std::optional<std::uint64_t>(*info.physical_cores)
                                                      : std::nullopt;
  p.cpu.logical_cores =
      info.logical_processors > 0 ? std::optional<std::uint64_t>(info.logical_processors) : std::nullopt;
  if (!p.ram_mb) push_note_once(p.notes, kNoteNoRam);
  if (!p.cpu.physical_cores || !p.cpu.logical_cores) push_note_once(p.notes, kNoteCores);

  std::string absolute;
  if (!folder.empty() && folder.front() == '/') {
    absolute = std::string(folder);
  } else {
    // A relative folder is taken from the working folder, and an empty one means the working
    // folder itself.
    const auto cwd = system.working_folder ? system.working_folder() : std::nullopt;
    if (!cwd) {
      push_note_once(p.notes, kNoteUnresolved);
      return;
    }
    absolute = *cwd;
    if (!folder.empty()) {
      absolute += '/';
      absolute += folder;
    }
  }
  const auto resolved = resolve_folder(absolute);
  if (!resolved) {
    push_note_once(p.notes, kNoteUnresolved);
    return;
  }

  const auto folder_parts = components(*resolved);
  std::optional<std::string> winner;
  std::size_t winner_depth = 0;
  for (const auto& mount_point : info.mount_points) {
    std::string mount;
    // Both sides are compared in canonical form, so a symbolic link in either spelling does not
    // hide a match. A mount point that cannot be resolved is passed over.
    if (canonical(mount_point, mount) != Resolve::Ok) continue;
    const auto parts = components(mount);
    // On equal depth the later volume wins: it was mounted over the earlier one.
    if (is_leading_part(parts, folder_parts) && (!winner || parts.size() >= winner_depth)) {
      // The listed spelling is kept for the free space query. For "/home/u/app", "/" matches at
      // depth 0 and "/home" at depth 1, so "/home" wins.
      winner = mount_point;
      winner_depth = parts.size();
    }
  }
  const auto available = winner && info.available_bytes ? info.available_bytes(*winner) : std::nullopt;
  if (!available) {
    p.disk_free_mb.reset();
    push_note_once(p.notes, kNoteNoVolume);
    return;
  }
  p.disk_free_mb = *available / kMiB;
}

void probe_resources(Profile& p, std::string_view folder) { probe_resources(p, folder, ProbeSystem::real()); }

Profile probe_for_requirements(std::string_view folder, const ProbeSystem& system) {
  Profile p = initial_profile();
  // Each probe has its own handler, so a fault in the first does not stop the second, and fields
  // filled before the fault stay.
  try {
    probe_linux_system(p, system);
  } catch (...) {
    push_note_once(p.notes, kNoteOsFault);
  }
  try {
    probe_resources(p, folder, system);
  } catch (...) {
    push_note_once(p.notes, kNoteResourceFault);
  }
  p.cpu.features = probe_cpu_features();
  if (p.os == OsFamily::Macos && p.native_arch == CpuArch::Arm64) p.cpu.features.emplace_back("apple-silicon");
  // An unknown architecture on either side proves nothing, so the flag is left as it was. An x64
  // process on an arm64 machine sets it.
  if (p.native_arch != CpuArch::Other && p.process_arch != CpuArch::Other && p.native_arch != p.process_arch) {
    p.emulated = true;
  }
  remove_repeated_notes(p.notes);
  return p;
}

Profile probe_for_requirements(std::string_view folder) { return probe_for_requirements(folder, ProbeSystem::real()); }

}  // namespace qo::machine

// The computer's description: one `Profile` record, its enumerations and its
// serialised form (the machine report), the profile every probe starts from,
// and the small text routines that every probe uses to take texts from system
// files and to add notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace qo::machine {

enum class OsFamily : std::uint8_t { Windows, Macos, Linux, Other };
enum class CpuArch : std::uint8_t { X64, Arm64, X86, Other };
enum class PackageFamily : std::uint8_t { Deb, Rpm, Other };
enum class LibcKind : std::uint8_t { Glibc, Musl };
// None: no graphical session was found (an absent session means not measured).
enum class SessionKind : std::uint8_t { Wayland, X11, None };

struct Libc {
  LibcKind kind = LibcKind::Glibc;
  std::optional<std::string> version;
  friend bool operator==(const Libc&, const Libc&) = default;
};

struct Cpu {
  std::optional<std::string> brand;
  std::optional<std::uint64_t> physical_cores;
  std::optional<std::uint64_t> logical_cores;
  std::vector<std::string> features;
  friend bool operator==(const Cpu&, const Cpu&) = default;
};

struct Gpu {
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::uint64_t> vram_mb;  // the Linux probe never sets it
  friend bool operator==(const Gpu&, const Gpu&) = default;
};

// Field order is the key order of the machine report.
struct Profile {
  OsFamily os = OsFamily::Linux;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::uint32_t> windows_build;
  std::optional<std::uint32_t> windows_ubr;
  CpuArch native_arch = CpuArch::Other;
  CpuArch process_arch = CpuArch::Other;
  bool emulated = false;
  std::optional<bool> rosetta_installed;
  std::optional<std::string> distro_id;
  std::vector<std::string> id_like;
  PackageFamily package_family = PackageFamily::Other;
  std::optional<Libc> libc;
  std::optional<SessionKind> session;
  Cpu cpu;
  std::optional<std::uint64_t> ram_mb;
  std::optional<std::uint64_t> disk_free_mb;
  std::vector<Gpu> gpus;
  std::vector<std::string> notes;  // what could not be measured, each text once
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Serialised texts of the enumerations ("linux", "x64", "deb", "glibc", "wayland", ...).
std::string_view os_family_text(OsFamily value);
std::string_view cpu_arch_text(CpuArch value);
std::string_view package_family_text(PackageFamily value);
std::string_view libc_kind_text(LibcKind value);
std::string_view session_kind_text(SessionKind value);

// The profile every probe starts from: the build target's family and
// architecture, nothing measured.
Profile initial_profile();

// The architecture named by `text` (trimmed, ASCII case ignored); Other when unknown.
CpuArch cpu_arch_from_text(std::string_view text);

// Bits of the run-time feature detection, in the order of the names below.
enum CpuFeatureBit : std::uint32_t {
  kSse42 = 1u << 0,
  kAvx = 1u << 1,
  kAvx2 = 1u << 2,
  kFma = 1u << 3,
  kAvx512f = 1u << 4,
};
// "sse4.2", "avx", "avx2", "fma", "avx512f" for the bits set in `mask`, in that order.
std::vector<std::string> cpu_feature_names(std::uint32_t mask);
// The features this process may use (the processor has them and the operating
// system enabled them); detected once per process.
std::vector<std::string> probe_cpu_features();

// `text` trimmed of Unicode white space; nothing when that is empty, is not
// UTF-8 or holds a control character (below U+0020 or U+007F to U+009F).
std::optional<std::string> printable_text(std::string_view text);
// As `printable_text`, and nothing when longer than 256 characters (scalar values).
std::optional<std::string> bounded_printable_text(std::string_view text);
// Appends `text` unless an equal note is already listed.
void push_note_once(std::vector<std::string>& notes, std::string_view text);
// Drops later repeats of a note; the first one keeps its place.
void remove_repeated_notes(std::vector<std::string>& notes);

// The machine report: one JSON object with all 19 keys in field order, compact
// (indent 0, as the backend sends it) or indented by `indent` spaces (2 is the
// text the window copies for the user).
std::string write_machine_report(const Profile& profile, int indent = 0);
// Reads exactly one machine report, white space around it allowed. Each record
// (the profile, its libc, cpu and each gpu) is an object, where unknown members
// are skipped, optional ones may be left out and a known one twice is refused,
// or an array of all its fields' values in field order. An enumeration is its
// written name or {"name": null}; integers must fit their field. Nothing is
// kept of a report that fails; the error's text says why and where.
Expected<Profile, std::string> read_machine_report(std::string_view text);

}  // namespace qo::machine

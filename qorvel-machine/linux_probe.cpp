/*
 * Fills a Profile in place from system files, environment variables and the getconf command, all
 * reached through the ProbeSystem that the caller passes in. probe_linux_system runs the steps in
 * a fixed order: the processor step may replace the starting native_arch, and emulation is worked
 * out from the result. A source that fails leaves its fields as they were and, for most sources, a
 * note, so later steps still run. File text must be valid UTF-8 before it is split into lines and
 * parsed. The small matchers for loader names and versions decide which C library is reported.
 */
#include "qorvel-machine/linux_probe.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "qorvel-machine/display_adapters.h"
#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

// A limit for the whole file, not a cut-off point: a file of exactly 1 MiB is read, and one byte
// more makes it count as unreadable.
constexpr std::size_t kSystemTextLimit = 1024 * 1024;

constexpr std::string_view kNoteDistroUnreadable = "Linux distribution details could not be read";
constexpr std::string_view kNoteDistroIncomplete = "Linux distribution details were incomplete";
constexpr std::string_view kNoteCpuUnreadable = "Linux CPU information could not be read";
constexpr std::string_view kNoteNoBrand = "Linux CPU brand was unavailable";
constexpr std::string_view kNoteLibUnreadable = "Linux runtime loader directory could not be read";
constexpr std::string_view kNoteLibcUnrecognized = "Linux C library version was not recognized";

// Reads a system file as UTF-8 text.
std::optional<std::string> read_text(const SystemRoot& root, std::string_view path) {
  // A missing file, one over the limit and one that is not UTF-8 all end as nothing, so callers
  // have a single failure to handle.
  auto bytes = root.read(path, kSystemTextLimit);
  if (!bytes || !core::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// The decoded value of one os-release line; nothing when the line is skipped.
std::optional<std::string> decode_os_release_value(std::string_view value) {
  // An empty value is valid and has to leave here, because front() below needs at least one code
  // point.
  if (value.empty()) return std::string();
  std::u32string cps;
  core::decode_utf8(value, cps);
  if (cps.front() == U'"') {
    // A lone quote is both the first and the last code point; the size test refuses it.
    if (cps.size() < 2 || cps.back() != U'"') return std::nullopt;
    std::u32string out;
    for (std::size_t i = 1; i + 1 < cps.size(); ++i) {
      const char32_t c = cps[i];
      // Inside double quotes a backslash escapes only a quote, a dollar sign, a backslash or a
      // backtick. So \$5 gives $5, while \n stays as a backslash and an n.
      if (c == U'\\') {
        if (i + 2 == cps.size()) return std::nullopt;  // a backslash just before the closing quote
        const char32_t next = cps[i + 1];
        if (next == U'"' || next == U'$' || next == U'\\' || next == U'`') {
          out.push_back(next);
          ++i;
        } else {
          out.push_back(c);
        }
      } else if (c == U'"' || core::is_control_character(c)) {
        // One bare quote or control character voids the whole value; the caller then skips the
        // line and keeps what an earlier line gave.
        return std::nullopt;
      } else {
        out.push_back(c);
      }
    }
    return core::encode_utf8(out);
  }
  if (cps.front() == U'\'') {
    if (cps.size() < 2 || cps.back() != U'\'') return std::nullopt;
    // Single quotes know no escapes, so a backslash in between is passed on as an ordinary
    // character.
    return printable_text(core::encode_utf8(std::u32string_view(cps).substr(1, cps.size() - 2)));
  }
  // Without quotes the value must be one plain word: NAME=Foo Bar is skipped because of the blank.
  for (char32_t c : cps) {
    if (c == U'"' || c == U'\'' || core::is_unicode_white_space(c) || core::is_control_character(c)) return std::nullopt;
  }
  return std::string(value);
}

// Accepts one leading plus sign and then digits only. "+8" gives 8; "8.1", "-8" and "4294967296",
// which overflows 32 bits, give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), core::is_ascii_digit)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// Compares whole words, so the flag "lahf_lm" does not count as "lm".
bool has_word(std::string_view value, std::string_view word) {
  const auto words = core::split_unicode_white_space(value);
  return std::find(words.begin(), words.end(), word) != words.end();
}

void probe_distribution(Profile& p, const SystemRoot& root) {
  auto content = read_text(root, "/etc/os-release");
  // The second path is tried only when the first gives no text at all, not when its text lacks
  // fields.
  if (!content) content = read_text(root, "/usr/lib/os-release");
  if (!content) {
    push_note_once(p.notes, kNoteDistroUnreadable);
    return;
  }
  OsRelease release = parse_os_release(*content);
  p.os_name = release.pretty_name ? release.pretty_name : release.name;
  p.os_version = release.version_id;
  p.distro_id = release.id;
  p.id_like = release.id_like;

  // The distribution's own id decides first, then the ID_LIKE words in file order until one is
  // known. An unknown id with ID_LIKE="rhel fedora" becomes Rpm through "rhel". Other means the
  // file was read but named no known family.
  std::optional<PackageFamily> family;
  if (p.distro_id) family = package_family_from_id(*p.distro_id);
  for (std::size_t i = 0; !family && i < p.id_like.size(); ++i) family = package_family_from_id(p.id_like[i]);
  p.package_family = family.value_or(PackageFamily::Other);
  if (!p.os_name || !p.distro_id) push_note_once(p.notes, kNoteDistroIncomplete);
}

void probe_processor(Profile& p, const SystemRoot& root) {
  const auto content = read_text(root, "/proc/cpuinfo");
  if (!content) {
    push_note_once(p.notes, kNoteCpuUnreadable);
    return;
  }
  std::optional<std::string> model_name, hardware, processor;
  bool x86_described = false, long_mode = false, arm64_sign = false;
  for (std::string_view line : core::split_lines(*content)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Keys are compared trimmed and in lower case, since x86 writes "flags" and ARM writes
    // "Features".
    const std::string key = core::ascii_lower(core::trim_unicode_white_space(line.substr(0, colon)));
    if (key.empty()) continue;
    const std::string_view value = core::trim_unicode_white_space(line.substr(colon + 1));
    if (key == "model name") {
      // The file repeats this key for each logical processor; once a brand is held, later lines
      // leave it alone.
      if (!model_name) model_name = bounded_printable_text(value);
    } else if (key == "hardware") {
      if (!hardware) hardware = bounded_printable_text(value);
    } else if (key == "processor") {
      // "processor : 0" numbers a processor; only a name counts.
      if (!std::all_of(value.begin(), value.end(), core::is_ascii_digit) && !processor) {
        // all_of is also true for an empty value, so a "processor" line with nothing after the
        // colon gives no name either.
        processor = bounded_printable_text(value);
      }
    } else if (key == "vendor_id" || key == "cpu family") {
      // These keys show an x86 processor but not its width; that needs the "lm" (long mode) flag
      // below.
      x86_described = true;
    } else if (key == "flags") {
      long_mode = long_mode || has_word(value, "lm");
    } else if (key == "features") {
      arm64_sign = arm64_sign || has_word(value, "asimd");
    } else if (key == "cpu architecture") {
      const auto arch = parse_u32(value);
      // Either sign is enough: the "asimd" feature or an architecture number of 8 or more. A value
      // of 7 leaves the sign unset, and a value that is no plain number is ignored.
      arm64_sign = arm64_sign || (arch && *arch >= 8);
    }
  }
  p.cpu.brand = model_name ? model_name : hardware ? hardware : processor;
  if (!p.cpu.brand) push_note_once(p.notes, kNoteNoBrand);

  // An ARM sign outranks "lm". An x86 processor without "lm" still counts as X64 when this process
  // is itself X64, and as X86 otherwise. With no sign at all native_arch keeps the value it had on
  // entry.
  if (long_mode || arm64_sign) {
    p.native_arch = arm64_sign ? CpuArch::Arm64 : CpuArch::X64;
  } else if (x86_described) {
    p.native_arch = p.process_arch == CpuArch::X64 ? CpuArch::X64 : CpuArch::X86;
  }
}

bool is_loader_char(char c) {
  return core::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool is_musl_loader(std::string_view name) {
  constexpr std::string_view prefix = "ld-musl-";
  constexpr std::string_view suffix = ".so.1";
  // Demands at least one character between prefix and suffix, which also keeps the two from
  // overlapping. "ld-musl-x86_64.so.1" has 19 characters, 8 and 5 of them fixed, leaving "x86_64"
  // to check.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(middle.begin(), middle.end(), is_loader_char);
}

// glibc's loaders: ld-linux.so.2, ld-linux-x86-64.so.2, ld-linux-aarch64.so.1,
// ld64.so.2 and the like.
bool is_glibc_loader(std::string_view name) {
  std::string_view rest;
  if (name.substr(0, 8) == "ld-linux") {
    rest = name.substr(8);
    if (!rest.empty() && rest.front() == '-') {
      // For "ld-linux-x86-64.so.2" rest is "-x86-64.so.2" and dot is 7: the characters from 1 to 6
      // are checked, then rest becomes ".so.2". A dot of 1 means that no name follows the dash.
      const std::size_t dot = rest.find(".so.");
      if (dot == std::string_view::npos || dot == 1) return false;
      if (!std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(dot), is_loader_char)) return false;
      rest.remove_prefix(dot);
    }
  } else if (name.substr(0, 4) == "ld64") {
    rest = name.substr(4);
  } else {
    return false;
  }
  // Both loader families must end in ".so." and a number of at least one digit; a further suffix
  // such as ".so.2.bak" is refused.
  if (rest.substr(0, 4) != ".so.") return false;
  rest.remove_prefix(4);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), core::is_ascii_digit);
}

// Wants two or more groups of digits parted by single dots: "2.36" passes, while "2", "2." and
// "2.36-9" fail.
bool is_glibc_version(std::string_view v) {
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = v.find('.', start);
    const std::string_view part = v.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), core::is_ascii_digit)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

// getconf's "GNU_LIBC_VERSION" answer, when it names a glibc version.
std::optional<Libc> glibc_from_answer(std::string_view answer) {
  const auto words = core::split_unicode_white_space(answer);
  // Exactly two words are accepted, so any extra text in the answer makes it unrecognized.
  if (words.size() == 2 && words[0] == "glibc" && is_glibc_version(words[1])) {
    return Libc{LibcKind::Glibc, std::string(words[1])};
  }
  return std::nullopt;
}

// The launcher is a glibc program, so its own C library answers first. A
// musl loader decides only where no glibc loader lies beside it: Debian's
// musl package puts one into /lib of an ordinary glibc system. Otherwise
// getconf is asked, and a note says when it could not answer.
void probe_libc(Profile& p, const ProbeSystem& system) {
  if (system.libc_version) {
    if (const auto own = system.libc_version()) {
      // An answer in another form is not final: the search goes on with the loaders and then
      // getconf.
      if (auto libc = glibc_from_answer(*own)) {
        p.libc = std::move(libc);
        return;
      }
    }
  }

  bool musl_loader = false, glibc_loader = false;
  // Collects into the two flags across both folders, so the musl decision has to wait until /lib64
  // has been scanned too.
  const auto scan = [&](const std::vector<SystemRoot::Entry>& entries) {
    for (const auto& e : entries) {
      if (!e.readable || !core::is_utf8(e.name)) continue;
      musl_loader = musl_loader || is_musl_loader(e.name);
      glibc_loader = glibc_loader || is_glibc_loader(e.name);
    }
  };
  if (const auto entries = system.root.list("/lib")) {
    scan(*entries);
  } else {
    push_note_once(p.notes, kNoteLibUnreadable);
  }
  // x86-64 glibc keeps its loader in /lib64; many systems have no such folder.
  if (const auto entries = system.root.list("/lib64")) scan(*entries);
  if (musl_loader && !glibc_loader) {
    // The loader's name carries no version, so none is given.
    p.libc = Libc{LibcKind::Musl, std::nullopt};
    return;
  }

  // The runner gets a list of its own, so that its notes can go through push_note_once like the
  // others.
  std::vector<std::string> getconf_notes;
  const auto output = system.run ? system.run("getconf", {"GNU_LIBC_VERSION"}, getconf_notes) : std::nullopt;
  for (const auto& n : getconf_notes) push_note_once(p.notes, n);
  // A runner that failed has put its reason into the notes copied above, so no second note is
  // added.
  if (!output) return;
  p.libc = glibc_from_answer(*output);
  if (!p.libc) push_note_once(p.notes, kNoteLibcUnrecognized);
}

// An absent reader, an unset variable and a value that is not UTF-8 all look the same to the
// caller.
std::optional<std::string> env_text(const EnvironmentReader& env, std::string_view name) {
  if (!env) return std::nullopt;
  auto value = env(name);
  if (value && !core::is_utf8(*value)) return std::nullopt;
  return value;
}

// A declared session type wins; any other value, such as "tty", falls through to the display
// variables. WAYLAND_DISPLAY is asked before DISPLAY because a Wayland session often sets both,
// the second for its X11 programs. Blank values count as unset.
SessionKind probe_session(const EnvironmentReader& env) {
  if (const auto type = env_text(env, "XDG_SESSION_TYPE")) {
    const std::string t = core::ascii_lower(core::trim_unicode_white_space(*type));
    if (t == "wayland") return SessionKind::Wayland;
    if (t == "x11") return SessionKind::X11;
  }
  const auto wayland = env_text(env, "WAYLAND_DISPLAY");
  if (wayland && !core::trim_unicode_white_space(*wayland).empty()) return SessionKind::Wayland;
  const auto display = env_text(env, "DISPLAY");
  if (display && !core::trim_unicode_white_space(*display).empty()) return SessionKind::X11;
  return SessionKind::None;
}

}  // namespace

std::optional<PackageFamily> package_family_from_id(std::string_view id) {
  if (id == "debian" || id == "ubuntu") return PackageFamily::Deb;
  if (id == "fedora" || id == "centos" || id == "rhel" || id == "suse" || id == "sles") return PackageFamily::Rpm;
  // A prefix match, which takes in ids such as "opensuse-leap" and "opensuse-tumbleweed".
  if (id.size() >= 8 && id.substr(0, 8) == "opensuse") return PackageFamily::Rpm;
  return std::nullopt;
}

// When a key occurs twice the later usable line replaces the earlier one. Text that is not UTF-8
// gives an empty result.
OsRelease parse_os_release(std::string_view content) {
  OsRelease r;
  if (!core::is_utf8(content)) return r;
  for (std::string_view raw : core::split_lines(content)) {
    const std::string_view line = core::trim_unicode_white_space(raw);
    if (!line.empty() && line.front() == '#') continue;
    // Splits at the first equals sign, so the value may hold more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = core::trim_unicode_white_space(line.substr(0, eq));
    const auto value = decode_os_release_value(core::trim_unicode_white_space(line.substr(eq + 1)));
    if (!value) continue;
    if (key == "PRETTY_NAME") {
      r.pretty_name = printable_text(*value);
    } else if (key == "NAME") {
      r.name = printable_text(*value);
    } else if (key == "VERSION_ID") {
      r.version_id = printable_text(*value);
    } else if (key == "ID") {
      const auto id = printable_text(*value);
      r.id = id ? std::optional<std::string>(core::ascii_lower(*id)) : std::nullopt;
    } else if (key == "ID_LIKE") {
      // Cleared first, so that a second ID_LIKE line replaces the list instead of adding to it.
      r.id_like.clear();
      for (std::string_view word : core::split_unicode_white_space(*value)) r.id_like.push_back(core::ascii_lower(word));
    }
  }
  return r;
}

void probe_linux_system(Profile& p, const ProbeSystem& system) {
  p.os = OsFamily::Linux;
  // A starting value that must be set before probe_processor, which changes it only when it finds
  // a sign of the real architecture.
  p.native_arch = p.process_arch;
  probe_distribution(p, system.root);
  probe_processor(p, system.root);
  // Other on either side means unknown, and then no emulation is claimed. An X86 process on a
  // processor with "lm" has X64 as native_arch and so counts as emulated.
  p.emulated = p.process_arch != CpuArch::Other && p.native_arch != CpuArch::Other &&
               p.process_arch != p.native_arch;
  probe_libc(p, system);
  p.session = probe_session(system.env);
  p.gpus = probe_display_adapters(p.notes, system);
}

void probe_linux_system(Profile& p) { probe_linux_system(p, ProbeSystem::real()); }

}  // namespace qo::machine

/*
 * Converts a Profile to a JSON machine report and back, and supplies small routines that help fill
 * one in. Both directions use the same enumeration text tables. Reading goes through ReportReader,
 * where read_struct handles the shape shared by the nested records and passes each field index to
 * the reader for that field. Broken JSON is recorded by the cursor, while unacceptable content is
 * recorded as one reason; read() chooses between them and returns the profile only when there is
 * neither.
 */
#include "qorvel-machine/profile.h"

#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "base/json.h"
#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

// In all five tables a text sits at the position equal to its enumerator's value, so a new or
// moved enumerator needs the same change here. Writer and reader share the texts, so changing one
// makes reports holding the old text unreadable.
constexpr std::array<std::string_view, 4> kOsTexts = {"windows", "macos", "linux", "other"};
constexpr std::array<std::string_view, 4> kArchTexts = {"x64", "arm64", "x86", "other"};
constexpr std::array<std::string_view, 3> kFamilyTexts = {"deb", "rpm", "other"};
constexpr std::array<std::string_view, 2> kLibcTexts = {"glibc", "musl"};
constexpr std::array<std::string_view, 3> kSessionTexts = {"wayland", "x11", "none"};

// The architecture this program was compiled for, by its usual name.
constexpr std::string_view kBuildArchName =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#else
    "unknown";
#endif

constexpr std::size_t kMaxPrintableChars = 256;

// Finds the text's position and casts it to E, which works only while E numbers its values from 0
// in table order: "linux" is at 2 in kOsTexts, giving OsFamily::Linux. The match is exact, so
// "Linux" yields nothing.
template <class E, std::size_t N>
std::optional<E> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

template <class N>
void write_optional_number(json::Writer& w, const std::optional<N>& v) {
  if (v) {
    w.value(static_cast<std::uint64_t>(*v));
  } else {
    w.null();
  }
}

void write_texts(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.value(t);
  w.end_array();
}

// Reading goes straight from the text in one pass of the strict cursor:
// ignored members are checked for syntax and never stored. The first fault
// found is the reason given, and a report that fails yields nothing of itself.

constexpr std::array<std::string_view, 19> kProfileKeys = {
    "os",        "os_name", "os_version", "windows_build", "windows_ubr", "native_arch", "process_arch",
    "emulated",  "rosetta_installed", "distro_id", "id_like", "package_family", "libc", "session",
    "cpu",       "ram_mb",  "disk_free_mb", "gpus", "notes"};
// An index in these key lists is what the record readers switch on, what the required bits refer
// to and the place in the array form, so all of them must change together.
constexpr std::array<std::string_view, 2> kLibcKeys = {"kind", "version"};
constexpr std::array<std::string_view, 4> kCpuKeys = {"brand", "physical_cores", "logical_cores", "features"};
constexpr std::array<std::string_view, 3> kGpuKeys = {"name", "vendor", "vram_mb"};

// Members a record in object form must have (bit i for field i); the others
// are absent when left out. The array form always holds every field.
constexpr std::uint32_t kProfileRequired = (1u << 0) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) |
                                           (1u << 11) | (1u << 14) | (1u << 17) | (1u << 18);
constexpr std::uint32_t kLibcRequired = 1u << 0;
constexpr std::uint32_t kCpuRequired = 1u << 3;
constexpr std::uint32_t kGpuRequired = 1u << 0;

std::string_view fault_text(json::JsonError e) {
  switch (e) {
    case json::JsonError::Syntax: return "not well-formed JSON in UTF-8";
    case json::JsonError::ByteOrderMark: return "a byte-order mark before the JSON";
    case json::JsonError::TooDeep: return "JSON nested too deeply";
    case json::JsonError::NumberRange: return "a number beyond a double's range";
  }
  return "not readable JSON";
}

// Serves one read, since reason_ is not reset, and text_ is a view, so the report must outlive the
// reader. Unacceptable content does not end the walk at once: the list readers pass over their
// remaining items, so broken JSON further on can still be found.
class ReportReader {
 public:
  explicit ReportReader(std::string_view text) : text_(text), cursor_(text) {}

  Expected<Profile, std::string> read() {
    Profile p;
    const bool read = read_profile(p);
    // finish() runs only after a good read, so text that follows a report with refused content is
    // not looked at.
    if (read && cursor_.finish()) return p;
    // The cursor is asked before reason_ because a value reader that stops at broken JSON also
    // records something like "expected a string", which would hide the syntax fault. A syntax
    // fault therefore wins even over an earlier content reason.
    if (!cursor_.ok()) {
      const json::Position at = json::position_at(text_, cursor_.offset());
      // After a whole report the cursor only faults on what follows it.
      const std::string_view what = read ? std::string_view("text after the report") : fault_text(*cursor_.error());
      return qo::fail(fmt::format("machine report: {} at line {} column {}", what, at.line, at.column));
    }
    return qo::fail("machine report: " + reason_);
  }

 private:
  using Next = json::Cursor::Next;

  // Where the next value starts, after white space.
  std::size_t here() {
    cursor_.peek();
    return cursor_.offset();
  }

  // Keeps the first reason only: later ones follow from it.
  bool fail(std::size_t at, std::string_view reason) {
    // An empty reason_ means no content fault so far; a stored reason is never empty, as it
    // includes the position. The constant false result lets callers report and leave in one
    // statement.
    if (reason_.empty()) {
      const json::Position p = json::position_at(text_, at);
      reason_ = fmt::format("{} at line {} column {}", reason, p.line, p.column);
    }
    return false;
  }

  // Every value reader consumes the value at the cursor whatever it holds,
  // so the record around it can go on to its end.

  bool take_null() {
    // Anything but null stays unread, so the caller can pass the same value on to the reader for
    // the plain type.
    if (cursor_.peek() != Next::Null) return false;
    cursor_.skip();
    return true;
  }

  bool read_bool(bool& out, std::string_view field) {
    const std::size_t at = here();
    json::Value v;
    if (cursor_.peek() == Next::Bool && cursor_.read_value(v)) {
      out = *v.get_bool();
      return true;
    }
    cursor_.skip();
    return fail(at, fmt::format("`{}`: expected a boolean", field));
  }

  bool read_opt_bool(std::optional<bool>& out, std::string_view field) {
    if (take_null()) {
      out.reset();
      return true;
    }
    bool b = false;
    if (!read_bool(b, field)) return false;
    out = b;
    return true;
  }

  bool read_text(std::string& out, std::string_view field) {
    const std::size_t at = here();
    if (const auto s = cursor_.read_string()) {
      out.assign(*s);
      return true;
    }
    cursor_.skip();
    return fail(at, fmt::format("`{}`: expected a string", field));
  }

  bool read_opt_text(std::optional<std::string>& out, std::string_view field) {
    if (take_null()) {
      out.reset();
      return true;
    }
    std::string s;
    if (!read_text(s, field)) return false;
    out = std::move(s);
    return true;
  }

  // Every integer of the report is optional; N's range is the member's.
  template <class N>
  bool read_opt_uint(std::optional<N>& out, std::string_view field) {
    if (take_null()) {
      out.reset();
      return true;
    }
    const std::size_t at = here();
    json::Value v;
    if (cursor_.peek() == Next::Number && cursor_.read_value(v)) {
      // The limit is N's largest value, so the cast below cannot lose bits: a 32-bit field takes
      // 4294967295 and refuses 4294967296.
      if (const auto n = v.get_uint(std::numeric_limits<N>::max())) {
        out = static_cast<N>(*n);
        return true;
      }
    } else {
      // Skips only when read_value has not consumed the value. An out-of-range number is already
      // behind the cursor, and a further skip would swallow what follows it.
      cursor_.skip();
    }
    return fail(at, fmt::format("`{}`: expected an integer from 0 to {}", field, std::numeric_limits<N>::max()));
  }

  bool read_texts(std::vector<std::string>& out, std::string_view field) {
    const std::size_t at = here();
    if (!cursor_.begin_array()) {
      cursor_.skip();
      return fail(at, fmt::format("`{}`: expected a list of strings", field));
    }
    out.clear();
    // Once false, later items are skipped but the loop still runs to the end of the list, so the
    // enclosing record continues from the right place.
    bool good = true;
    while (cursor_.next_item()) {
      const std::size_t item_at = here();
      if (!good) {
        cursor_.skip();
      } else if (const auto s = cursor_.read_string()) {
        out.emplace_back(*s);
      } else {
        cursor_.skip();
        good = fail(item_at, fmt::format("`{}`: expected a list of strings", field));
      }
    }
    // The loop also ends when the cursor faults, so ok() tells a list cut short by broken JSON
    // from a finished one.
    return good && cursor_.ok();
  }

  // An enumeration: its name as a string, or an object whose one member is
  // the name with the value null.
  template <class E, std::size_t N>
  bool read_enum(const std::array<std::string_view, N>& names, E& out, std::string_view field) {
    const std::size_t at = here();
    std::string name;
    if (const auto s = cursor_.read_string()) {
      name.assign(*s);
    } else if (cursor_.begin_object()) {
      // All members are passed over before the decision. {"linux": null} counts one member and
      // gives the name linux; {} counts none and {"linux": null, "x": null} counts two, so both
      // are refused.
      std::size_t members = 0;
      bool unit = true;
      while (cursor_.next_member()) {
        if (++members == 1) name.assign(cursor_.key());
        if (cursor_.peek() != Next::Null) unit = false;
        cursor_.skip();
      }
      if (members != 1 || !unit) {
        return fail(at, fmt::format("`{}`: expected a name or an object of one name and null", field));
      }
    } else {
      cursor_.skip();
      return fail(at, fmt::format("`{}`: expected a name", field));
    }
    if (const auto e = enum_from_text<E>(names, name)) {
      out = *e;
      return true;
    }
    return fail(at, fmt::format("`{}`: unknown variant `{}`", field, name));
  }

  template <class E, std::size_t N>
  bool read_opt_enum(const std::array<std::string_view, N>& names, std::optional<E>& out, std::string_view field) {
    // For `session`, null gives no value while the name "none" gives SessionKind::None, so the two
    // must not be merged.
    if (take_null()) {
      out.reset();
      return true;
    }
    E e{};
    if (!read_enum(names, e, field)) return false;
    out = e;
    return true;
  }

  // A record as an object of members in any order, or as an array of all its
  // fields' values in field order; `read_field(i)` reads field i's value.
  template <std::size_t N, class ReadField>
  bool read_struct(std::string_view kind, const std::array<std::string_view, N>& names, std::uint32_t required,
                   ReadField&& read_field) {
    // Taken before the record is entered, so a fault of the whole record, such as a missing field,
    // points at its opening bracket, while a field's fault points at that field's value.
    const std::size_t at = here();
    const Next next = cursor_.peek();
    if (next != Next::Array && next != Next::Object) {
      cursor_.skip();
      return fail(at, fmt::format("invalid type, expected {}", kind));
    }
    std::array<bool, N> present{};
    // Repeats reach the reader so that the reason can name the member; a text
    // with a known member twice is refused here all the same.
    const auto shape = json::read_record(cursor_, names, json::Origin::Parsed, [&](std::size_t i) {
      const std::size_t value_at = here();
      if (present[i]) {
        cursor_.skip();
        return fail(value_at, fmt::format("duplicate field `{}` in {}", names[i], kind));
      }
      present[i] = true;
      return read_field(i);
    });
    // Without a reason of a field's, only an array longer than the record is left.
    if (!shape) return fail(at, fmt::format("invalid length, expected {} with {} elements", kind, N));
    // An array that is too short is refused here: ["musl"] for struct Libc has length 1 instead of
    // 2, although `version` may be left out of the object form.
    if (shape->form == json::Record::Form::Array) {
      if (shape->array_length == N) return true;
      return fail(at, fmt::format("invalid length {}, expected {} with {} elements", shape->array_length, kind, N));
    }
    // One bit for each field limits a record to 32 fields. For a libc of {"version": "2.39"},
    // present[0] is false and bit 0 is required, so `kind` is reported missing. If several are
    // missing, the first in field order is named.
    for (std::size_t i = 0; i < N; ++i) {
      if (!present[i] && ((required >> i) & 1u) != 0) {
        return fail(at, fmt::format("missing field `{}` in {}", names[i], kind));
      }
    }
    return true;
  }

  bool read_libc(std::optional<Libc>& out) {
    if (take_null()) {
      out.reset();
      return true;
    }
    Libc libc;
    // The fields fill a local that moves to `out` only when the whole record is good, so a refused
    // libc leaves nothing half-filled there.
    const bool good = read_struct("struct Libc", kLibcKeys, kLibcRequired, [&](std::size_t i) {
      if (i == 0) return read_enum(kLibcTexts, libc.kind, kLibcKeys[i]);
      return read_opt_text(libc.version, kLibcKeys[i]);
    });
    if (good) out = std::move(libc);
    return good;
  }

  bool read_cpu(Cpu& cpu) {
    // Fills `cpu` in place, so a failure can leave some fields set; that is acceptable because
    // read() then drops the whole profile. The default branch stands for the last key, index 3.
    return read_struct("struct Cpu", kCpuKeys, kCpuRequired, [&](std::size_t i) {
      switch (i) {
        case 0: return read_opt_text(cpu.brand, kCpuKeys[i]);
        case 1: return read_opt_uint(cpu.physical_cores, kCpuKeys[i]);
        case 2: return read_opt_uint(cpu.logical_cores, kCpuKeys[i]);
        default: return read_texts(cpu.features, kCpuKeys[i]);
      }
    });
  }

  bool read_gpu(Gpu& gpu) {
    return read_struct("struct Gpu", kGpuKeys, kGpuRequired, [&](std::size_t i) {
      switch (i) {
        case 0: return read_text(gpu.name, kGpuKeys[i]);
        case 1: return read_opt_text(gpu.vendor, kGpuKeys[i]);
        default: return read_opt_uint(gpu.vram_mb, kGpuKeys[i]);
      }
    });
  }

  bool read_gpus(std::vector<Gpu>& out) {
    const std::size_t at = here();
    if (!cursor_.begin_array()) {
      cursor_.skip();
      return fail(at, "`gpus`: expected a list of struct Gpu");
    }
    out.clear();
    bool good = true;
    while (cursor_.next_item()) {
      if (!good) {
        cursor_.skip();
        continue;
      }
      // A new Gpu for each item keeps a left-out vendor or memory size from inheriting the
      // previous item's.
      Gpu gpu;
      good = read_gpu(gpu);
      if (good) out.push_back(std::move(gpu));
    }
    return good && cursor_.ok();
  }

  bool read_profile(Profile& p) {
    // The case numbers are positions in kProfileKeys. A new field needs an entry there, a case
    // here, a line in write_machine_report and, if it may not be left out, a bit in
    // kProfileRequired. A key without a case would be read into the notes.
    return read_struct("struct Profile", kProfileKeys, kProfileRequired, [&](std::size_t i) {
      const std::string_view key = kProfileKeys[i];
      switch (i) {
        case 0: return read_enum(kOsTexts, p.os, key);
        case 1: return read_opt_text(p.os_name, key);
        case 2: return read_opt_text(p.os_version, key);
        case 3: return read_opt_uint(p.windows_build, key);
        case 4: return read_opt_uint(p.windows_ubr, key);
        case 5: return read_enum(kArchTexts, p.native_arch, key);
        case 6: return read_enum(kArchTexts, p.process_arch, key);
        case 7: return read_bool(p.emulated, key);
        case 8: return read_opt_bool(p.rosetta_installed, key);
        case 9: return read_opt_text(p.distro_id, key);
        case 10: return read_texts(p.id_like, key);
        case 11: return read_enum(kFamilyTexts, p.package_family, key);
        case 12: return read_libc(p.libc);
        case 13: return read_opt_enum(kSessionTexts, p.session, key);
        case 14: return read_cpu(p.cpu);
        case 15: return read_opt_uint(p.ram_mb, key);
        case 16: return read_opt_uint(p.disk_free_mb, key);
        case 17: return read_gpus(p.gpus);
        default: return read_texts(p.notes, key);
      }
    });
  }

  std::string_view text_;
  json::Cursor cursor_;
  std::string reason_;
};

}  // namespace

// These five functions index their tables directly, so the value must be a declared enumerator.
// The returned views refer to string literals and stay valid for the whole run.
std::string_view os_family_text(OsFamily v) { return kOsTexts[static_cast<std::size_t>(v)]; }
std::string_view cpu_arch_text(CpuArch v) { return kArchTexts[static_cast<std::size_t>(v)]; }
std::string_view package_family_text(PackageFamily v) { return kFamilyTexts[static_cast<std::size_t>(v)]; }
std::string_view libc_kind_text(LibcKind v) { return kLibcTexts[static_cast<std::size_t>(v)]; }
std::string_view session_kind_text(SessionKind v) { return kSessionTexts[static_cast<std::size_t>(v)]; }

Profile initial_profile() {
  Profile p;
  p.os = OsFamily::Linux;
  p.native_arch = CpuArch::Other;
  // The build's architecture describes only this process: an x86_64 build can run translated on an
  // arm64 computer, so native_arch starts as Other instead of copying it.
  p.process_arch = cpu_arch_from_text(kBuildArchName);
  p.emulated = false;
  p.package_family = PackageFamily::Other;
  return p;
}

CpuArch cpu_arch_from_text(std::string_view raw) {
  // Text that is not UTF-8 becomes an empty string, which matches no name and ends as Other. "
  // AMD64 " becomes "amd64" and gives X64.
  const std::string t = core::is_utf8(raw) ? core::ascii_lower(core::trim_unicode_white_space(raw)) : std::string();
  if (t == "x86_64" || t == "amd64" || t == "x64") return CpuArch::X64;
  if (t == "aarch64" || t == "arm64") return CpuArch::Arm64;
  if (t == "i386" || t == "i486" || t == "i586" || t == "i686" || t == "x86") return CpuArch::X86;
  return CpuArch::Other;
}

std::vector<std::string> cpu_feature_names(std::uint32_t mask) {
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 5> kNames = {{
      {kSse42, "sse4.2"},
      {kAvx, "avx"},
      {kAvx2, "avx2"},
      {kFma, "fma"},
      {kAvx512f, "avx512f"},
  }};
  std::vector<std::string> out;
  // The table sets the order of the names. A mask of 6 has bits 1 and 2 set and gives avx and
  // avx2; bits without an entry are ignored, and 0 gives an empty list.
  for (const auto& [bit, name] : kNames) {
    if (mask & bit) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> probe_cpu_features() {
  // libgcc's detection checks the XSAVE state the kernel enabled, not just
  // CPUID, so these are the features this process can really use.
  static const std::uint32_t mask = [] {
    // Stays 0 on other architectures, which gives an empty list. A function-local static is
    // initialised once even when threads arrive together; later calls only rebuild the names.
    std::uint32_t m = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Prepares the processor data that the queries below read, which matters if this runs from a
    // static constructor ahead of libgcc's own set-up.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.2")) m |= kSse42;
    if (__builtin_cpu_supports("avx")) m |= kAvx;
    if (__builtin_cpu_supports("avx2")) m |= kAvx2;
    if (__builtin_cpu_supports("fma")) m |= kFma;
    if (__builtin_cpu_supports("avx512f")) m |= kAvx512f;
#endif
    return m;
  }();
  return cpu_feature_names(mask);
}

std::optional<std::string> printable_text(std::string_view raw) {
  if (!core::is_utf8(raw)) return std::nullopt;
  // Trimming comes before the control-character test, so the line end after a value from a system
  // file is removed and does not cause a refusal. A tab between two words still does.
  const std::string_view t = core::trim_unicode_white_space(raw);
  if (t.empty()) return std::nullopt;
  std::u32string cps;
  core::decode_utf8(t, cps);
  for (char32_t c : cps) {
    if (core::is_control_character(c)) return std::nullopt;
  }
  return std::string(t);
}

std::optional<std::string> bounded_printable_text(std::string_view raw) {
  auto t = printable_text(raw);
  if (!t) return std::nullopt;
  std::u32string cps;
  core::decode_utf8(*t, cps);
  // A text that is too long is refused whole, never cut. The count is of decoded characters: 256
  // two-byte letters pass at 512 bytes, while 257 ASCII letters do not.
  if (cps.size() > kMaxPrintableChars) return std::nullopt;
  return t;
}

void push_note_once(std::vector<std::string>& notes, std::string_view t) {
  for (const auto& n : notes) {
    if (n == t) return;
  }
  notes.emplace_back(t);
}

void remove_repeated_notes(std::vector<std::string>& notes) {
  // A second list is needed because push_note_once must see only the notes kept so far: a, b, a
  // becomes a, b.
  std::vector<std::string> kept;
  kept.reserve(notes.size());
  for (auto& n : notes) push_note_once(kept, n);
  notes = std::move(kept);
}

std::string write_machine_report(const Profile& p, int indent) {
  // Each key must be followed by exactly one value, be it null, a scalar, an object or an array.
  // Unmeasured fields are written as null or an empty list and not left out, so the keys the
  // reader requires are present.
  json::Writer w(indent);
  w.begin_object();
  w.key("os").value(os_family_text(p.os));
  w.key("os_name");
  write_optional_text(w, p.os_name);
  w.key("os_version");
  write_optional_text(w, p.os_version);
  w.key("windows_build");
  write_optional_number(w, p.windows_build);
  w.key("windows_ubr");
  write_optional_number(w, p.windows_ubr);
  w.key("native_arch").value(cpu_arch_text(p.native_arch));
  w.key("process_arch").value(cpu_arch_text(p.process_arch));
  w.key("emulated").value(p.emulated);
  w.key("rosetta_installed");
  // Handled apart from the numbers because write_optional_number would turn the boolean into 0 or
  // 1, which read_opt_bool refuses.
  if (p.rosetta_installed) {
    w.value(*p.rosetta_installed);
  } else {
    w.null();
  }
  w.key("distro_id");
  write_optional_text(w, p.distro_id);
  w.key("id_like");
  write_texts(w, p.id_like);
  w.key("package_family").value(package_family_text(p.package_family));
  w.key("libc");
  // An unknown libc and a libc of unknown version stay distinct: the first is null, the second an
  // object whose `version` is null.
  if (p.libc) {
    w.begin_object();
    w.key("kind").value(libc_kind_text(p.libc->kind));
    w.key("version");
    write_optional_text(w, p.libc->version);
    w.end_object();
  } else {
    w.null();
  }
  w.key("session");
  if (p.session) {
    w.value(session_kind_text(*p.session));
  } else {
    w.null();
  }
  w.key("cpu").begin_object();
  w.key("brand");
  write_optional_text(w, p.cpu.brand);
  w.key("physical_cores");
  write_optional_number(w, p.cpu.physical_cores);
  w.key("logical_cores");
  write_optional_number(w, p.cpu.logical_cores);
  w.key("features");
  write_texts(w, p.cpu.features);
  w.end_object();
  w.key("ram_mb");
  write_optional_number(w, p.ram_mb);
  w.key("disk_free_mb");
  write_optional_number(w, p.disk_free_mb);
  w.key("gpus").begin_array();
  for (const auto& g : p.gpus) {
    w.begin_object();
    w.key("name").value(g.name);
    w.key("vendor");
    write_optional_text(w, g.vendor);
    w.key("vram_mb");
    write_optional_number(w, g.vram_mb);
    w.end_object();
  }
  w.end_array();
  w.key("notes");
  write_texts(w, p.notes);
  w.end_object();
  return w.take();
}

Expected<Profile, std::string> read_machine_report(std::string_view text) { return ReportReader(text).read(); }

}  // namespace qo::machine

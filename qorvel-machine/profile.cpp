#include "qorvel-machine/profile.h"

#include <array>
#include <limits>
#include <span>

#include "base/json.h"
#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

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

// Reading: each helper fails with the member's name so the error says where.
using Fail = qo::Unexpected<std::string>;

Fail bad(std::string_view field) { return qo::fail(std::string("machine report: bad ") + std::string(field)); }

Expected<std::optional<std::string>, std::string> opt_text(const json::Value* v, std::string_view field) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (const auto s = v->get_string()) return std::optional<std::string>(*s);
  return bad(field);
}

template <class N>
Expected<std::optional<N>, std::string> opt_number(const json::Value* v, std::string_view field) {
  if (v == nullptr || v->is_null()) return std::optional<N>();
  if (auto n = v->get_uint(std::numeric_limits<N>::max())) return std::optional<N>(static_cast<N>(*n));
  return bad(field);
}

Expected<std::vector<std::string>, std::string> texts(const json::Value* v, std::string_view field) {
  if (v == nullptr || !v->is_array()) return bad(field);
  std::vector<std::string> out;
  for (const auto& item : v->items()) {
    const auto s = item.get_string();
    if (!s) return bad(field);
    out.emplace_back(*s);
  }
  return out;
}

template <class E, std::size_t N>
Expected<E, std::string> enum_member(const json::Value* v, const std::array<std::string_view, N>& names,
                                     std::string_view field) {
  const auto s = v == nullptr ? std::nullopt : v->get_string();
  if (!s) return bad(field);
  if (auto e = enum_from_text<E>(names, *s)) return *e;
  return bad(field);
}

constexpr std::array<std::string_view, 19> kProfileKeys = {
    "os",        "os_name", "os_version", "windows_build", "windows_ubr", "native_arch", "process_arch",
    "emulated",  "rosetta_installed", "distro_id", "id_like", "package_family", "libc", "session",
    "cpu",       "ram_mb",  "disk_free_mb", "gpus", "notes"};
constexpr std::array<std::string_view, 2> kLibcKeys = {"kind", "version"};
constexpr std::array<std::string_view, 4> kCpuKeys = {"brand", "physical_cores", "logical_cores", "features"};
constexpr std::array<std::string_view, 3> kGpuKeys = {"name", "vendor", "vram_mb"};

// Unwraps an Expected into `target` or returns its error from the caller.
#define QO_TAKE(target, expr)                  \
  do {                                         \
    auto qo_take_result = (expr);              \
    if (!qo_take_result) return qo::fail(std::move(qo_take_result.error())); \
    (target) = std::move(*qo_take_result);     \
  } while (false)

// The writer puts every key into every report, so a report without one is
// not a report; read as absent, it would pass for a machine without the fact.
bool every_member_present(const json::Record& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == nullptr) return false;
  }
  return true;
}

Expected<Profile, std::string> read_profile(const json::Value& root) {
  auto rec = json::read_record(root, kProfileKeys, json::Origin::Text);
  if (!rec || rec->form() != json::Record::Form::Object || !every_member_present(*rec)) return bad("object");
  const auto& r = *rec;
  Profile p;
  QO_TAKE(p.os, (enum_member<OsFamily>(r[0], kOsTexts, "os")));
  QO_TAKE(p.os_name, opt_text(r[1], "os_name"));
  QO_TAKE(p.os_version, opt_text(r[2], "os_version"));
  QO_TAKE(p.windows_build, opt_number<std::uint32_t>(r[3], "windows_build"));
  QO_TAKE(p.windows_ubr, opt_number<std::uint32_t>(r[4], "windows_ubr"));
  QO_TAKE(p.native_arch, (enum_member<CpuArch>(r[5], kArchTexts, "native_arch")));
  QO_TAKE(p.process_arch, (enum_member<CpuArch>(r[6], kArchTexts, "process_arch")));
  if (r[7] == nullptr || !r[7]->get_bool()) return bad("emulated");
  p.emulated = *r[7]->get_bool();
  if (r[8] != nullptr && !r[8]->is_null()) {
    if (!r[8]->get_bool()) return bad("rosetta_installed");
    p.rosetta_installed = *r[8]->get_bool();
  }
  QO_TAKE(p.distro_id, opt_text(r[9], "distro_id"));
  QO_TAKE(p.id_like, texts(r[10], "id_like"));
  QO_TAKE(p.package_family, (enum_member<PackageFamily>(r[11], kFamilyTexts, "package_family")));
  if (r[12] != nullptr && !r[12]->is_null()) {
    auto lr = json::read_record(*r[12], kLibcKeys, json::Origin::Text);
    if (!lr || lr->form() != json::Record::Form::Object || !every_member_present(*lr)) return bad("libc");
    Libc libc;
    QO_TAKE(libc.kind, (enum_member<LibcKind>((*lr)[0], kLibcTexts, "libc kind")));
    QO_TAKE(libc.version, opt_text((*lr)[1], "libc version"));
    p.libc = std::move(libc);
  }
  if (r[13] != nullptr && !r[13]->is_null()) {
    QO_TAKE(p.session, (enum_member<SessionKind>(r[13], kSessionTexts, "session")));
  }
  if (r[14] == nullptr) return bad("cpu");
  auto cr = json::read_record(*r[14], kCpuKeys, json::Origin::Text);
  if (!cr || cr->form() != json::Record::Form::Object || !every_member_present(*cr)) return bad("cpu");
  QO_TAKE(p.cpu.brand, opt_text((*cr)[0], "cpu brand"));
  QO_TAKE(p.cpu.physical_cores, opt_number<std::uint64_t>((*cr)[1], "physical_cores"));
  QO_TAKE(p.cpu.logical_cores, opt_number<std::uint64_t>((*cr)[2], "logical_cores"));
  QO_TAKE(p.cpu.features, texts((*cr)[3], "cpu features"));
  QO_TAKE(p.ram_mb, opt_number<std::uint64_t>(r[15], "ram_mb"));
  QO_TAKE(p.disk_free_mb, opt_number<std::uint64_t>(r[16], "disk_free_mb"));
  if (r[17] == nullptr || !r[17]->is_array()) return bad("gpus");
  for (const auto& item : r[17]->items()) {
    auto gr = json::read_record(item, kGpuKeys, json::Origin::Text);
    if (!gr || gr->form() != json::Record::Form::Object || !every_member_present(*gr)) return bad("gpus");
    Gpu gpu;
    const auto name = (*gr)[0] == nullptr ? std::nullopt : (*gr)[0]->get_string();
    if (!name) return bad("gpu name");
    gpu.name = *name;
    QO_TAKE(gpu.vendor, opt_text((*gr)[1], "gpu vendor"));
    QO_TAKE(gpu.vram_mb, opt_number<std::uint64_t>((*gr)[2], "vram_mb"));
    p.gpus.push_back(std::move(gpu));
  }
  QO_TAKE(p.notes, texts(r[18], "notes"));
  return p;
}

#undef QO_TAKE

}  // namespace

std::string_view os_family_text(OsFamily v) { return kOsTexts[static_cast<std::size_t>(v)]; }
std::string_view cpu_arch_text(CpuArch v) { return kArchTexts[static_cast<std::size_t>(v)]; }
std::string_view package_family_text(PackageFamily v) { return kFamilyTexts[static_cast<std::size_t>(v)]; }
std::string_view libc_kind_text(LibcKind v) { return kLibcTexts[static_cast<std::size_t>(v)]; }
std::string_view session_kind_text(SessionKind v) { return kSessionTexts[static_cast<std::size_t>(v)]; }

Profile initial_profile() {
  Profile p;
  p.os = OsFamily::Linux;
  p.native_arch = CpuArch::Other;
  p.process_arch = cpu_arch_from_text(kBuildArchName);
  p.emulated = false;
  p.package_family = PackageFamily::Other;
  return p;
}

CpuArch cpu_arch_from_text(std::string_view raw) {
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
  for (const auto& [bit, name] : kNames) {
    if (mask & bit) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> probe_cpu_features() {
  // libgcc's detection checks the XSAVE state the kernel enabled, not just
  // CPUID, so these are the features this process can really use.
  static const std::uint32_t mask = [] {
    std::uint32_t m = 0;
#if defined(__x86_64__) || defined(__i386__)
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
  std::vector<std::string> kept;
  kept.reserve(notes.size());
  for (auto& n : notes) push_note_once(kept, n);
  notes = std::move(kept);
}

std::string write_machine_report(const Profile& p, int indent) {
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

Expected<Profile, std::string> read_machine_report(std::string_view t) {
  auto root = json::parse_json(t);
  if (!root) return qo::fail(std::string("machine report: not readable JSON"));
  return read_profile(*root);
}

}  // namespace qo::machine

/*
 * Renders a `Profile` as an ordered list of label and value rows in one of two languages. The
 * language is decided once, and small lambdas then pick the label text and turn absent values into
 * the translated word for unknown. The order of the `row` calls is the order of the table, and
 * some rows appear only for certain systems or when there are notes. Nothing is measured here.
 */
#include "qorvel-machine/system_info_rows.h"

#include <optional>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace qo::machine {
namespace {

// Filled by position in both tables below, so a member added or moved here needs the same change
// in each. All members share one type, and the compiler would not notice a swap.
struct Words {
  std::string_view unknown, yes, no, megabytes, no_adapter, no_session, probe_status;
};

constexpr Words kEnglish{"Unknown", "Yes", "No", "MB", "None detected", "No graphical session",
                         "Some probes failed; dependent checks may be skipped"};
constexpr Words kArabic{"غير معروف", "نعم", "لا", "ميغابايت", "لم يُكتشف معالج رسومات", "لا توجد جلسة رسومية",
                        "تعذر جمع بعض البيانات؛ قد تُتجاوز الفحوص التي تعتمد عليها"};

struct Label {
  std::string_view en, ar;
};

constexpr Label kOperatingSystem{"Operating system", "نظام التشغيل"};
constexpr Label kOsVersion{"OS version", "إصدار نظام التشغيل"};
constexpr Label kMachineArch{"Machine architecture", "بنية الجهاز"};
constexpr Label kProcessArch{"Process architecture", "بنية العملية"};
constexpr Label kEmulation{"Running through emulation", "التشغيل باستخدام المحاكاة"};
constexpr Label kRosetta{"Rosetta installed", "أداة Rosetta مثبتة"};
constexpr Label kProcessor{"Processor", "المعالج"};
constexpr Label kPhysicalCores{"Physical cores", "الأنوية الفعلية"};
constexpr Label kLogicalCores{"Logical cores", "الأنوية المنطقية"};
constexpr Label kFeatures{"Features visible to this process", "الميزات المتاحة لهذه العملية"};
constexpr Label kRam{"RAM", "الذاكرة"};
constexpr Label kFreeSpace{"Free space on install volume", "المساحة الخالية على قرص التثبيت"};
constexpr Label kGraphics{"Graphics processors", "معالجات الرسومات"};
constexpr Label kDistribution{"Distribution", "التوزيعة"};
constexpr Label kCLibrary{"C library", "مكتبة C"};
constexpr Label kSession{"Desktop session", "جلسة سطح المكتب"};
constexpr Label kProbeStatus{"Probe status", "حالة الفحص"};

// "ar_EG" and "ar-EG" are cut to "ar" and match. Without a separator `find_first_of` gives npos,
// so the whole text is compared and "arz" stays English.
bool is_arabic(std::string_view language) {
  const std::size_t cut = language.find_first_of("_-");
  return core::equals_ignoring_ascii_case(language.substr(0, cut), "ar");
}

// Returns nothing for an unnamed architecture instead of a word, because the word for unknown
// depends on the language.
std::optional<std::string_view> arch_name(CpuArch a) {
  switch (a) {
    case CpuArch::X64: return "x64";
    case CpuArch::Arm64: return "arm64";
    case CpuArch::X86: return "x86";
    case CpuArch::Other: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<SystemInfoRow> system_info_rows(const Profile& p, std::string_view language) {
  const bool ar = is_arabic(language);
  // Both tables are constants with static lifetime, so the reference and the views in it stay
  // valid throughout.
  const Words& w = ar ? kArabic : kEnglish;
  std::vector<SystemInfoRow> rows;
  auto row = [&](const Label& label, std::string value) {
    rows.push_back(SystemInfoRow{std::string(ar ? label.ar : label.en), std::move(value)});
  };
  auto or_unknown = [&](const std::optional<std::string>& v) { return v ? *v : std::string(w.unknown); };
  // Absence is what prints as unknown; a present 0 would print as "0".
  auto number = [&](const std::optional<std::uint64_t>& v) {
    return v ? fmt::format("{}", *v) : std::string(w.unknown);
  };
  auto megabytes = [&](const std::optional<std::uint64_t>& v) {
    return v ? fmt::format("{} {}", *v, w.megabytes) : std::string(w.unknown);
  };
  auto arch = [&](CpuArch a) {
    const auto name = arch_name(a);
    return std::string(name ? *name : w.unknown);
  };

  // A reported name wins over the family name. The fallback family names are the same in both
  // languages.
  std::string os_value;
  if (p.os_name) {
    os_value = *p.os_name;
  } else {
    switch (p.os) {
      case OsFamily::Windows: os_value = "Windows"; break;
      case OsFamily::Macos: os_value = "macOS"; break;
      case OsFamily::Linux: os_value = "Linux"; break;
      case OsFamily::Other: os_value = w.unknown; break;
    }
  }
  row(kOperatingSystem, os_value);
  row(kOsVersion, or_unknown(p.os_version));
  row(kMachineArch, arch(p.native_arch));
  row(kProcessArch, arch(p.process_arch));
  row(kEmulation, std::string(p.emulated ? w.yes : w.no));
  // The row is left out on other machines, where it would have no meaning, rather than shown as
  // unknown.
  if (p.os == OsFamily::Macos && p.native_arch == CpuArch::Arm64) {
    // Three states: the first test asks whether there is an answer at all, the second reads it.
    // Testing the optional alone would show a measured "no" as "yes".
    row(kRosetta, std::string(!p.rosetta_installed ? w.unknown : *p.rosetta_installed ? w.yes : w.no));
  }
  row(kProcessor, or_unknown(p.cpu.brand));
  row(kPhysicalCores, number(p.cpu.physical_cores));
  row(kLogicalCores, number(p.cpu.logical_cores));
  // An empty list reads as unknown, not as a processor without features. Entries "a" and "b" print
  // as "a, b".
  row(kFeatures, p.cpu.features.empty() ? std::string(w.unknown) : fmt::format("{}", fmt::join(p.cpu.features, ", ")));
  row(kRam, megabytes(p.ram_mb));
  row(kFreeSpace, megabytes(p.disk_free_mb));
  std::vector<std::string> gpus;
  for (const auto& g : p.gpus) {
    // A card with 8192 MB prints as "Name (8192 MB)". Without a figure the bare name stands, with
    // no word for unknown.
    gpus.push_back(g.vram_mb ? fmt::format("{} ({})", g.name, fmt::format("{} {}", *g.vram_mb, w.megabytes))
                             : g.name);
  }
  // Unlike the features, an empty list here has its own text, saying that none was detected.
  row(kGraphics, gpus.empty() ? std::string(w.no_adapter) : fmt::format("{}", fmt::join(gpus, ", ")));
  if (p.os == OsFamily::Linux) {
    row(kDistribution, or_unknown(p.distro_id));
    // A known library without a version still shows its kind, followed by the word for unknown.
    row(kCLibrary, !p.libc ? std::string(w.unknown)
                           : fmt::format("{} {}", libc_kind_text(p.libc->kind),
                                         p.libc->version ? *p.libc->version : std::string(w.unknown)));
    // Starts as unknown for a missing measurement. `SessionKind::None` is a measured answer and
    // gets a different text.
    std::string session(w.unknown);
    if (p.session) {
      switch (*p.session) {
        case SessionKind::Wayland: session = "Wayland"; break;
        case SessionKind::X11: session = "X11"; break;
        case SessionKind::None: session = w.no_session; break;
      }
    }
    row(kSession, session);
  }
  // The notes themselves are not shown: one or many give the same single row, which comes last.
  if (!p.notes.empty()) row(kProbeStatus, std::string(w.probe_status));
  return rows;
}

}  // namespace qo::machine

/*
 * Decides which release candidate suits a computer and explains the result in English and Arabic.
 * evaluate_requirements goes through platforms, artifact kinds and candidates in order of
 * preference, and check_candidate compares each match with the Profile. Blocking findings rule a
 * candidate out, while notes only accompany it; a check whose optional measurement is absent
 * becomes a note. The first candidate without a blocking finding wins, and failing that the first
 * blocked one is returned with its reasons.
 */
#include "qorvel-machine/requirement_check.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace qo::machine {
namespace {

using feed::ArtifactKind;
using feed::FeedPlatform;
using feed::GpuRequirement;

// Both texts are fmt patterns filled with the same arguments in the same order, so their {} marks
// must agree across the languages. Where there are two values, the required one comes first and
// the computer's second.
struct Finding {
  std::string_view code, english, arabic;
};
struct Subject {
  std::string_view english, arabic;
};

constexpr Finding kEmulatedBuild{"emulated_build", "This build runs through emulation", "يعمل هذا الإصدار باستخدام المحاكاة"};
constexpr Finding kRosettaMissing{"rosetta_missing", "Rosetta is not installed; install it before running this build", "أداة Rosetta غير مثبتة؛ ثبّتها قبل تشغيل هذا الإصدار"};
constexpr Finding kCheckSkipped{"check_skipped", "Could not check {}; the measurement is unavailable", "تعذر التحقق من {} لعدم توفر بيانات القياس"};
constexpr Finding kWindowsTooOld{"windows_too_old", "Needs Windows build {}; this computer has build {}", "يتطلب Windows بالبنية {} أو أحدث؛ بنية هذا الجهاز هي {}"};
constexpr Finding kMacosTooOld{"macos_too_old", "Needs macOS {}; this computer has macOS {}", "يتطلب macOS {} أو أحدث؛ إصدار هذا الجهاز هو {}"};
constexpr Finding kGlibcRequired{"glibc_required", "Needs glibc {}; this computer uses musl", "يتطلب مكتبة glibc بالإصدار {}؛ يستخدم هذا الجهاز مكتبة musl"};
constexpr Finding kGlibcTooOld{"glibc_too_old", "Needs glibc {}; this computer has glibc {}", "يتطلب مكتبة glibc بالإصدار {} أو أحدث؛ الإصدار المتوفر هو {}"};
constexpr Finding kRamBelow{"ram_below_requirement", "Needs {} MB RAM; this computer has {} MB", "يتطلب ذاكرة بسعة {} ميغابايت؛ المتوفر في هذا الجهاز {} ميغابايت"};
constexpr Finding kDiskSpaceLow{"disk_space_low", "Needs {} MB free disk space; the install volume has {} MB", "يتطلب مساحة خالية قدرها {} ميغابايت؛ المتوفر على قرص التثبيت {} ميغابايت"};
constexpr Finding kCpuFeatureMissing{"cpu_feature_missing", "Needs CPU feature {}; it is unavailable to this process", "يتطلب ميزة المعالج {}؛ وهي غير متاحة لهذه العملية"};
constexpr Finding kCpuCheckSkipped{"cpu_check_skipped", "CPU feature check skipped: process features cannot establish this build's compatibility", "جرى تجاوز فحص ميزات المعالج؛ فالميزات المتاحة لهذه العملية لا تكفي لتأكيد توافق هذا الإصدار"};
constexpr Finding kGpuRecommended{"gpu_recommended", "A GPU is recommended; none was detected", "يُوصى بمعالج رسومات لهذا الإصدار؛ ولم يُكتشف أي معالج رسومات"};
constexpr Finding kGpuRequired{"gpu_required", "This build requires a GPU; none was detected", "يتطلب هذا الإصدار معالج رسومات؛ ولم يُكتشف أي معالج رسومات"};
constexpr Subject kRosettaSubject{"Rosetta availability", "توفر Rosetta"};
constexpr Subject kWindowsSubject{"Windows build", "بنية Windows"};
constexpr Subject kMacosSubject{"minimum macOS version", "الحد الأدنى لإصدار macOS"};
constexpr Subject kGlibcSubject{"glibc version", "إصدار مكتبة glibc"};
constexpr Subject kRamSubject{"RAM capacity", "سعة الذاكرة"};
constexpr Subject kDiskSubject{"free disk space", "المساحة الخالية على القرص"};

// Counted in bytes. It also bounds the result of parse_numeric_version: one-digit parts with dots
// between them give at most 64 parts.
constexpr std::size_t kMaxVersionText = 128;

struct PlatformPair {
  bool native;
  FeedPlatform platform;
};

std::vector<PlatformPair> platform_pairs(const Profile& p) {
  // The order of the pairs is the order of trial, with the native platform first: an arm64 Mac
  // gives MacosArm64, then MacosX64. An x86 or unknown processor gives an empty list, and so no
  // verdict at all.
  const bool x64 = p.native_arch == CpuArch::X64, arm64 = p.native_arch == CpuArch::Arm64;
  switch (p.os) {
    case OsFamily::Windows:
      if (x64) return {{true, FeedPlatform::WindowsX64}};
      if (arm64) return {{true, FeedPlatform::WindowsArm64}, {false, FeedPlatform::WindowsX64}};
      return {};
    case OsFamily::Macos:
      if (x64) return {{true, FeedPlatform::MacosX64}};
      if (arm64) return {{true, FeedPlatform::MacosArm64}, {false, FeedPlatform::MacosX64}};
      return {};
    case OsFamily::Linux:
      // Linux has no emulated fallback.
      if (x64) return {{true, FeedPlatform::LinuxX64}};
      if (arm64) return {{true, FeedPlatform::LinuxArm64}};
      return {};
    case OsFamily::Other: return {};
  }
  return {};
}

template <class... Args>
RequirementIssue finding(const Finding& f, const Args&... args) {
  // The patterns are parsed at run time, so a mark without an argument shows up as an fmt
  // exception when the issue is made, not as a compile error.
  return RequirementIssue{std::string(f.code), fmt::format(fmt::runtime(f.english), args...),
                          fmt::format(fmt::runtime(f.arabic), args...)};
}

RequirementIssue skipped(const Subject& s) { return check_skipped_issue(s.english, s.arabic); }

struct Findings {
  std::vector<RequirementIssue> blocking;
  std::vector<RequirementIssue> notes;
};

void check_min_os(const Profile& p, const feed::MinOs& min_os, Findings& f) {
  // Only the limit for the profile's own system is looked at. An equal version passes, since only
  // a lesser one blocks.
  switch (p.os) {
    case OsFamily::Windows:
      if (!min_os.windows_build) return;
      if (!p.windows_build) {
        f.notes.push_back(skipped(kWindowsSubject));
      } else if (*p.windows_build < *min_os.windows_build) {
        f.blocking.push_back(finding(kWindowsTooOld, *min_os.windows_build, *p.windows_build));
      }
      return;
    case OsFamily::Macos: {
      if (!min_os.macos) return;
      // A version that is absent and one that cannot be parsed both end as Unknown, which gives a
      // note and not a refusal.
      const VersionOrder order =
          p.os_version ? compare_version_text(*p.os_version, *min_os.macos) : VersionOrder::Unknown;
      if (order == VersionOrder::Unknown) {
        f.notes.push_back(skipped(kMacosSubject));
      } else if (order == VersionOrder::Less) {
        f.blocking.push_back(finding(kMacosTooOld, *min_os.macos, *p.os_version));
      }
      return;
    }
    case OsFamily::Linux: {
      if (!min_os.glibc) return;
      if (!p.libc) {
        f.notes.push_back(skipped(kGlibcSubject));
      } else if (p.libc->kind == LibcKind::Musl) {
        // musl blocks whatever its version, because the requirement is for glibc itself; this
        // pattern therefore takes only the required version.
        f.blocking.push_back(finding(kGlibcRequired, *min_os.glibc));
      } else {
        const VersionOrder order =
            p.libc->version ? compare_version_text(*p.libc->version, *min_os.glibc) : VersionOrder::Unknown;
        if (order == VersionOrder::Unknown) {
          f.notes.push_back(skipped(kGlibcSubject));
        } else if (order == VersionOrder::Less) {
          f.blocking.push_back(finding(kGlibcTooOld, *min_os.glibc, *p.libc->version));
        }
      }
      return;
    }
    case OsFamily::Other: return;
  }
}

Findings check_candidate(const Profile& p, const feed::ReleaseCandidate& c, bool native_pair) {
  Findings f;
  // An emulated candidate gets at least this note, so its best outcome is CompatibleWithNotes.
  if (!native_pair) {
    f.notes.push_back(finding(kEmulatedBuild));
    if (p.os == OsFamily::Macos) {
      // No value means Rosetta was not measured, false means it is not installed, and true adds
      // nothing. Neither of the first two blocks the candidate.
      if (!p.rosetta_installed) {
        f.notes.push_back(skipped(kRosettaSubject));
      } else if (!*p.rosetta_installed) {
        f.notes.push_back(finding(kRosettaMissing));
      }
    }
  }
  const feed::Requirements& r = c.requirements;
  if (r.min_os) check_min_os(p, *r.min_os, f);

  // With 16000 MB required, 12000 MB gives 48000 against 48000 and a note, while 11999 MB gives
  // 47996 and blocks. The products are 128 bits wide so that large 64-bit sizes cannot wrap. Disk
  // space below has no such tolerance.
  if (r.ram_mb) {
    if (!p.ram_mb) {
      f.notes.push_back(skipped(kRamSubject));
    } else if (*p.ram_mb < *r.ram_mb) {
      // A computer with at least three quarters of the memory gets a note only.
      const bool close = static_cast<unsigned __int128>(*p.ram_mb) * 4 >= static_cast<unsigned __int128>(*r.ram_mb) * 3;
      (close ? f.notes : f.blocking).push_back(finding(kRamBelow, *r.ram_mb, *p.ram_mb));
    }
  }

  if (r.disk_mb) {
    if (!p.disk_free_mb) {
      f.notes.push_back(skipped(kDiskSubject));
    } else if (*p.disk_free_mb < *r.disk_mb) {
      f.blocking.push_back(finding(kDiskSpaceLow, *r.disk_mb, *p.disk_free_mb));
    }
  }

  if (!r.cpu_features.empty()) {
    // Features seen by a translated process say nothing about the real processor.
    if (p.process_arch != p.native_arch || p.emulated || !native_pair) {
      // One note stands for the whole list, so a candidate is not blocked over features that could
      // not be compared.
      f.notes.push_back(finding(kCpuCheckSkipped));
    } else {
      // Each missing feature gets its own blocking issue. Names must match the profile's apart
      // from ASCII case: AVX2 matches avx2, but sse42 does not match sse4.2.
      for (const auto& wanted : r.cpu_features) {
        const bool have = std::any_of(p.cpu.features.begin(), p.cpu.features.end(),
                                      [&](const std::string& f) { return core::equals_ignoring_ascii_case(f, wanted); });
        if (!have) f.blocking.push_back(finding(kCpuFeatureMissing, wanted));
      }
    }
  }

  // An empty list counts as no GPU detected, and any listed GPU satisfies both levels, whatever
  // its memory.
  if (p.gpus.empty() && r.gpu) {
    if (*r.gpu == GpuRequirement::Recommended) f.notes.push_back(finding(kGpuRecommended));
    if (*r.gpu == GpuRequirement::Required) f.blocking.push_back(finding(kGpuRequired));
  }
  return f;
}

}  // namespace

std::vector<ArtifactKind> artifact_preference_for_os(const Profile& p) {
  // Kinds are tried in this order, and one that is not listed is never offered. musl is tested
  // before the package family, so a Deb system with musl gets TarGz alone.
  switch (p.os) {
    case OsFamily::Windows: return {ArtifactKind::Msi, ArtifactKind::Zip};
    case OsFamily::Macos: return {ArtifactKind::Dmg};
    case OsFamily::Linux:
      if (p.libc && p.libc->kind == LibcKind::Musl) return {ArtifactKind::TarGz};
      switch (p.package_family) {
        case PackageFamily::Deb: return {ArtifactKind::Deb, ArtifactKind::AppImage, ArtifactKind::TarGz};
        case PackageFamily::Rpm: return {ArtifactKind::Rpm, ArtifactKind::AppImage, ArtifactKind::TarGz};
        case PackageFamily::Other: return {ArtifactKind::AppImage, ArtifactKind::TarGz};
      }
      return {};
    case OsFamily::Other: return {};
  }
  return {};
}

RequirementIssue new_requirement_issue(std::string_view code, std::string_view english, std::string_view arabic) {
  return RequirementIssue{std::string(code), std::string(english), std::string(arabic)};
}

RequirementIssue check_skipped_issue(std::string_view english_subject, std::string_view arabic_subject) {
  return new_requirement_issue(kCheckSkipped.code, fmt::format(fmt::runtime(kCheckSkipped.english), english_subject),
                               fmt::format(fmt::runtime(kCheckSkipped.arabic), arabic_subject));
}

std::optional<std::vector<std::uint32_t>> parse_numeric_version(std::string_view t) {
  if (t.empty() || t.size() > kMaxVersionText) return std::nullopt;
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = t.find('.', start);
    const std::string_view part = t.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Refuses a dot at either end or two in a row: for "14." the second part starts at the end of
    // the text and is empty.
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (!core::is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, so the value fits 32 bits before each multiplication and the
      // 64-bit arithmetic cannot overflow. 4294967295 passes and 4294967296 does not.
      if (value > UINT32_MAX) return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

VersionOrder compare_version_text(std::string_view machine, std::string_view required) {
  const auto a = parse_numeric_version(machine);
  const auto b = parse_numeric_version(required);
  // One part that is not a number makes the whole comparison Unknown, so "14.0-beta" is not
  // ordered by its leading digits.
  if (!a || !b) return VersionOrder::Unknown;
  for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    // Missing parts count as 0, so 14 equals 14.0. Parts compare as numbers: 14.2 is less than
    // 14.10, which comparing texts would reverse.
    const std::uint32_t x = i < a->size() ? (*a)[i] : 0;
    const std::uint32_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x < y ? VersionOrder::Less : VersionOrder::Greater;
  }
  return VersionOrder::Equal;
}

std::optional<RequirementVerdict> evaluate_requirements(const Profile& profile,
                                                        std::span<const feed::ReleaseCandidate> candidates) {
  const auto kinds = artifact_preference_for_os(profile);
  std::optional<RequirementVerdict> first_blocked;
  // Platform outranks kind, and kind outranks position in the list. Blocked candidates do not end
  // the search, so on arm64 Windows an x64 build can still win when the arm64 ones are blocked.
  for (const auto& pair : platform_pairs(profile)) {
    for (const ArtifactKind kind : kinds) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (c.platform != pair.platform || c.kind != kind) continue;
        Findings f = check_candidate(profile, c, pair.native);
        RequirementVerdict v;
        v.candidate_index = i;
        v.native = pair.native;
        v.platform = c.platform;
        v.kind = c.kind;
        if (f.blocking.empty()) {
          // Notes do not prolong the search: a candidate with notes is returned even if a later
          // one would have none.
          v.outcome = f.notes.empty() ? RequirementOutcome::Compatible : RequirementOutcome::CompatibleWithNotes;
          v.issues = std::move(f.notes);
          return v;
        }
        // Only the first blocked candidate is kept, as the most preferred one, with its blocking
        // issues ahead of its notes.
        if (!first_blocked) {
          v.outcome = RequirementOutcome::Blocked;
          v.issues = std::move(f.blocking);
          v.issues.insert(v.issues.end(), std::make_move_iterator(f.notes.begin()),
                          std::make_move_iterator(f.notes.end()));
          first_blocked = std::move(v);
        }
      }
    }
  }
  // Empty when no candidate had a fitting platform and kind, which callers must tell apart from a
  // Blocked verdict.
  return first_blocked;
}

}  // namespace qo::machine

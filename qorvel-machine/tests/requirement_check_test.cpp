/*
 * Checks how one release package is chosen for a machine profile and how its unmet requirements
 * are reported, first as codes and then as exact English and Arabic texts. Small builders start
 * from a working Linux profile and an empty requirement set, and a test changes just the facts it
 * is about, so a result can be traced to those changes. The main table feeds profile and candidate
 * pairs to evaluate_requirements and compares outcome, chosen index, native flag and code order.
 * Later tests cover the pieces below that: the package kind order per system, version parsing and
 * version comparison.
 */
#include "qorvel-machine/requirement_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qo::machine {
namespace {

using feed::ArtifactKind;
using feed::FeedPlatform;
using feed::GpuRequirement;
using feed::ReleaseCandidate;
using feed::Requirements;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Baseline that the other profile builders modify. Its numbers matter to the expectations below:
// 8192 MB RAM turns a 9000 MB requirement into a note, 10000 MB free disk blocks a 20000 MB one,
// and glibc 2.36 lies between the 2.17 and 2.38 minimums. os and process_arch stay as
// initial_profile() leaves them, and the Linux rows depend on that.
Profile linux_x64(PackageFamily family = PackageFamily::Deb) {
  Profile p = initial_profile();
  p.native_arch = CpuArch::X64;
  p.package_family = family;
  p.libc = Libc{LibcKind::Glibc, "2.36"};
  // Stored in lower case, so requirements spelled "AVX2" or "Sse4.2" exercise the case-insensitive
  // match.
  p.cpu.features = {"sse4.2", "avx", "avx2"};
  p.ram_mb = 8192;
  p.disk_free_mb = 10000;
  // One adapter is enough to satisfy GpuRequirement::Required; tests about a missing GPU clear
  // this list.
  p.gpus = {Gpu{"Intel GPU (PCI 8086:9a49)", "Intel", std::nullopt}};
  return p;
}

// Takes the profile by value, so a shared base such as no_gpu can be varied again without changing
// it. The callable has to take Profile&; with a by-value parameter its edits would be lost and the
// base would come back unchanged.
Profile with(Profile p, auto change) {
  change(p);
  return p;
}

// RAM, disk, features, GPU and even the Deb package family carry over from the Linux baseline, so
// expectations for Macs also rely on those numbers. The three states of rosetta lead to different
// findings for an x64 build: nullopt gives check_skipped, false gives rosetta_missing, and true
// adds nothing beyond emulated_build.
Profile mac_arm64(std::optional<bool> rosetta) {
  return with(linux_x64(), [&](Profile& p) {
    p.os = OsFamily::Macos;
    p.native_arch = CpuArch::Arm64;
    p.process_arch = CpuArch::Arm64;
    p.os_version = "14.2";
    p.libc.reset();
    p.rosetta_installed = rosetta;
  });
}

// Sets both architectures to the same value, which describes a process running natively. A test
// for emulation must override process_arch afterwards.
Profile windows(CpuArch native) {
  return with(linux_x64(), [&](Profile& p) {
    p.os = OsFamily::Windows;
    p.native_arch = native;
    p.process_arch = native;
    p.libc.reset();
    p.windows_build = 22631;
  });
}

// With no third argument the requirements are empty, so a candidate that fits the platform and
// kind is accepted without notes. The address is a fixed filler that no expectation reads.
ReleaseCandidate candidate(FeedPlatform platform, ArtifactKind kind, Requirements r = {}) {
  return ReleaseCandidate{std::move(r), "https://download.qorvel.com/x", platform, kind};
}

Requirements ram(std::uint64_t mb) {
  Requirements r;
  r.ram_mb = mb;
  return r;
}
Requirements disk(std::uint64_t mb) {
  Requirements r;
  r.disk_mb = mb;
  return r;
}
// Runs the setter on a fresh MinOs, so just the one minimum it assigns is present and the others
// stay unset.
Requirements min_os(auto set) {
  feed::MinOs m;
  set(m);
  Requirements r;
  r.min_os = m;
  return r;
}
// Capturing the parameter by reference is fine here because min_os calls the lambda before this
// function returns.
Requirements glibc(std::string v) { return min_os([&](feed::MinOs& m) { m.glibc = v; }); }
Requirements macos(std::string v) { return min_os([&](feed::MinOs& m) { m.macos = v; }); }
Requirements windows_build(std::uint32_t b) { return min_os([&](feed::MinOs& m) { m.windows_build = b; }); }
Requirements gpu(GpuRequirement g) {
  Requirements r;
  r.gpu = g;
  return r;
}
Requirements features(std::vector<std::string> f) {
  Requirements r;
  r.cpu_features = std::move(f);
  return r;
}
// The fields set in any of `parts`, together.
Requirements merge(std::initializer_list<Requirements> parts) {
  // Starts empty and lets later parts override earlier ones field by field.
  Requirements r;
  for (const auto& p : parts) {
    // Replaces the whole minimum instead of combining its members: merging glibc("2.17") with
    // macos("12") would keep just the macOS value.
    if (p.min_os) r.min_os = p.min_os;
    if (p.ram_mb) r.ram_mb = p.ram_mb;
    if (p.disk_mb) r.disk_mb = p.disk_mb;
    // An empty list counts as not set. A later non-empty list replaces the earlier one and does
    // not extend it, so several features belong in one features() call.
    if (!p.cpu_features.empty()) r.cpu_features = p.cpu_features;
    if (p.gpu) r.gpu = p.gpu;
  }
  return r;
}

// In these short names an A before 64 marks the arm64 build; M64 on an arm64 Mac is therefore the
// emulated choice and MA64 the native one.
constexpr auto L64 = FeedPlatform::LinuxX64;
constexpr auto LA64 = FeedPlatform::LinuxArm64;
constexpr auto M64 = FeedPlatform::MacosX64;
constexpr auto MA64 = FeedPlatform::MacosArm64;
constexpr auto W64 = FeedPlatform::WindowsX64;
constexpr auto WA64 = FeedPlatform::WindowsArm64;
constexpr auto Deb = ArtifactKind::Deb;
constexpr auto AppImage = ArtifactKind::AppImage;
constexpr auto TarGz = ArtifactKind::TarGz;
constexpr auto Rpm = ArtifactKind::Rpm;

// What a verdict must contain when there is one. index is the position in the candidate list as
// passed in, not in search order, and codes must match in order and number, repeats included.
struct Expected {
  RequirementOutcome outcome;
  std::size_t index;
  // Judged against the machine's processor, not the process: an x64 process on arm64 Windows still
  // gets native = true for a WindowsArm64 package.
  bool native;
  std::vector<std::string> codes;
};

TEST(EvaluateRequirements, ChoosesByPlatformKindAndOrderAndListsFindingsInCheckOrder) {
  const Profile no_gpu = with(linux_x64(), [](Profile& p) { p.gpus.clear(); });
  const Profile musl = with(linux_x64(), [](Profile& p) { p.libc = Libc{LibcKind::Musl, std::nullopt}; });
  // Changes native_arch alone, which is enough to rule out the x64 packages and select LinuxArm64.
  const Profile arm_linux = with(linux_x64(), [](Profile& p) { p.native_arch = CpuArch::Arm64; });
  const Profile x86 = with(linux_x64(), [](Profile& p) { p.native_arch = CpuArch::X86; });
  const Profile other_os = with(linux_x64(), [](Profile& p) { p.os = OsFamily::Other; });
  // An x64 process on an arm64 Windows machine.
  const Profile win_emulated = with(windows(CpuArch::Arm64), [](Profile& p) {
    // native_arch stays Arm64, so the arm64 msi remains the match. The feature check is skipped as
    // a whole: three required names yield a single cpu_check_skipped, not three.
    p.process_arch = CpuArch::X64;
    p.emulated = true;
  });
  // Used with no GPU and 6000 MB RAM to trigger blockers and a note together. Disk 20000 exceeds
  // 10000; avx512f and bmi2 are missing while AVX2 matches avx2, hence two feature findings; the
  // GPU is absent. RAM 6000 is above 5250, three quarters of 7000, so it is a note and comes last
  // although ram is merged first.
  const Requirements everything =
      merge({ram(7000), disk(20000), features({"avx512f", "AVX2", "bmi2"}), gpu(GpuRequirement::Required)});

  // RAM rows probe the three-quarter limit: for 4096 MB it is 3072, so 3072 gives a note and 3071
  // blocks. The row near UINT64_MAX fails for code that compares have * 4 with need * 3 in 64
  // bits: UINT64_MAX - 1 times 4 wraps to 2^64 - 8, UINT64_MAX times 3 wraps to 2^64 - 3, and the
  // machine would be blocked instead of noted.
  const struct {
    std::string name;
    // A measurement missing from the profile gives check_skipped, a note, and does not block. An
    // empty feature list is different: it counts as known, so a required feature is reported
    // missing and blocks.
    Profile profile;
    // List order decides just between equals. Native builds are tried before emulated ones, then
    // kinds in preference order, then list position. In the row where everything is blocked, the
    // AppImage at 0 ranks behind both debs, so the deb at 1 is reported with its own disk finding.
    // A candidate with notes still ends the search; a blocked one lets it go on.
    std::vector<ReleaseCandidate> candidates;
    // nullopt means no candidate fits the platform and package kind, so there is nothing to report
    // on. That differs from Blocked, where a candidate fits but a requirement fails and the
    // findings say why.
    std::optional<Expected> verdict;
  } cases[] = {
      {"no candidates", linux_x64(), {}, std::nullopt},
      {"other system", other_os, {candidate(L64, Deb)}, std::nullopt},
      {"x86 processor", x86, {candidate(L64, Deb)}, std::nullopt},
      {"arm64 Linux has no x64 fallback", arm_linux, {candidate(L64, Deb), candidate(L64, TarGz)}, std::nullopt},
      {"arm64 Linux takes its own build", arm_linux, {candidate(L64, Deb), candidate(LA64, TarGz)},
       Expected{RequirementOutcome::Compatible, 1, true, {}}},
      {"deb before AppImage", linux_x64(), {candidate(L64, AppImage), candidate(L64, Deb)},
       Expected{RequirementOutcome::Compatible, 1, true, {}}},
      {"rpm family", linux_x64(PackageFamily::Rpm), {candidate(L64, Deb), candidate(L64, TarGz), candidate(L64, Rpm)},
       Expected{RequirementOutcome::Compatible, 2, true, {}}},
      {"other family never takes deb", linux_x64(PackageFamily::Other), {candidate(L64, Deb)}, std::nullopt},
      {"blocked deb, acceptable AppImage", linux_x64(), {candidate(L64, Deb, disk(20000)), candidate(L64, AppImage)},
       Expected{RequirementOutcome::Compatible, 1, true, {}}},
      {"all blocked: first in search order", linux_x64(),
       {candidate(L64, AppImage, ram(100000)), candidate(L64, Deb, disk(20000)), candidate(L64, Deb, ram(99999))},
       Expected{RequirementOutcome::Blocked, 1, true, {"disk_space_low"}}},
      {"same platform and kind: earlier wins", linux_x64(), {candidate(L64, Deb), candidate(L64, Deb)},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"same platform and kind: later when earlier blocked", linux_x64(),
       {candidate(L64, Deb, ram(99999)), candidate(L64, Deb)}, Expected{RequirementOutcome::Compatible, 1, true, {}}},
      {"earlier kind with notes beats later kind without", linux_x64(),
       {candidate(L64, AppImage), candidate(L64, Deb, ram(9000))},
       Expected{RequirementOutcome::CompatibleWithNotes, 1, true, {"ram_below_requirement"}}},
      {"musl takes only tar.gz", musl, {candidate(L64, Deb), candidate(L64, AppImage)}, std::nullopt},
      {"musl and a glibc minimum", musl, {candidate(L64, Deb), candidate(L64, TarGz, glibc("2.17"))},
       Expected{RequirementOutcome::Blocked, 1, true, {"glibc_required"}}},
      {"glibc too old", linux_x64(), {candidate(L64, Deb, glibc("2.38"))},
       Expected{RequirementOutcome::Blocked, 0, true, {"glibc_too_old"}}},
      {"glibc new enough", linux_x64(), {candidate(L64, Deb, glibc("2.17"))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"glibc without version", with(linux_x64(), [](Profile& p) { p.libc->version.reset(); }),
       {candidate(L64, Deb, glibc("2.17"))}, Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"check_skipped"}}},
      {"no libc counts as glibc", with(linux_x64(), [](Profile& p) { p.libc.reset(); }),
       {candidate(L64, Deb, glibc("2.17"))}, Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"check_skipped"}}},
      {"macOS minimum ignored on Linux", linux_x64(), {candidate(L64, Deb, macos("99"))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"RAM at three quarters is a note", with(linux_x64(), [](Profile& p) { p.ram_mb = 3072; }),
       {candidate(L64, Deb, ram(4096))}, Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"ram_below_requirement"}}},
      {"RAM below three quarters blocks", with(linux_x64(), [](Profile& p) { p.ram_mb = 3071; }),
       {candidate(L64, Deb, ram(4096))}, Expected{RequirementOutcome::Blocked, 0, true, {"ram_below_requirement"}}},
      {"RAM near the 64-bit limit does not overflow", with(linux_x64(), [](Profile& p) { p.ram_mb = UINT64_MAX - 1; }),
       {candidate(L64, Deb, ram(UINT64_MAX))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"ram_below_requirement"}}},
      {"unmeasured RAM and disk are skipped checks",
       with(linux_x64(), [](Profile& p) { p.ram_mb.reset(); p.disk_free_mb.reset(); }),
       {candidate(L64, Deb, merge({ram(1), disk(1)}))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"check_skipped", "check_skipped"}}},
      {"feature names ignore ASCII case", linux_x64(), {candidate(L64, Deb, features({"AVX2", "Sse4.2"}))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"no processor features known", with(linux_x64(), [](Profile& p) { p.cpu.features.clear(); }),
       {candidate(L64, Deb, features({"avx"}))}, Expected{RequirementOutcome::Blocked, 0, true, {"cpu_feature_missing"}}},
      {"GPU recommended without adapters", no_gpu, {candidate(L64, Deb, gpu(GpuRequirement::Recommended))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"gpu_recommended"}}},
      {"GPU required with an adapter", linux_x64(), {candidate(L64, Deb, gpu(GpuRequirement::Required))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"GPU none without adapters", no_gpu, {candidate(L64, Deb, gpu(GpuRequirement::None))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"blocking findings in check order, then the notes",
       with(no_gpu, [](Profile& p) { p.ram_mb = 6000; }), {candidate(L64, Deb, everything)},
       Expected{RequirementOutcome::Blocked, 0, true,
                {"disk_space_low", "cpu_feature_missing", "cpu_feature_missing", "gpu_required",
                 "ram_below_requirement"}}},
      // macOS and Windows are pure logic here.
      {"arm64 Mac, x64 dmg, Rosetta unknown", mac_arm64(std::nullopt), {candidate(M64, ArtifactKind::Dmg)},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, false, {"emulated_build", "check_skipped"}}},
      {"arm64 Mac, x64 dmg, Rosetta missing", mac_arm64(false), {candidate(M64, ArtifactKind::Dmg)},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, false, {"emulated_build", "rosetta_missing"}}},
      {"arm64 Mac, x64 dmg, Rosetta present", mac_arm64(true), {candidate(M64, ArtifactKind::Dmg)},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, false, {"emulated_build"}}},
      {"native with notes beats emulated without", mac_arm64(true),
       {candidate(M64, ArtifactKind::Dmg), candidate(MA64, ArtifactKind::Dmg, ram(9000))},
       Expected{RequirementOutcome::CompatibleWithNotes, 1, true, {"ram_below_requirement"}}},
      {"emulated build skips the feature check once", mac_arm64(true),
       {candidate(M64, ArtifactKind::Dmg, features({"avx", "avx2", "fma"}))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, false, {"emulated_build", "cpu_check_skipped"}}},
      {"macOS older than required", with(mac_arm64(true), [](Profile& p) { p.os_version = "10.15.7"; }),
       {candidate(MA64, ArtifactKind::Dmg, macos("11"))}, Expected{RequirementOutcome::Blocked, 0, true, {"macos_too_old"}}},
      {"macOS 11 meets 11.0", with(mac_arm64(true), [](Profile& p) { p.os_version = "11"; }),
       {candidate(MA64, ArtifactKind::Dmg, macos("11.0"))}, Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"macOS version unreadable", with(mac_arm64(true), [](Profile& p) { p.os_version = "14.2 beta"; }),
       {candidate(MA64, ArtifactKind::Dmg, macos("13.0"))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"check_skipped"}}},
      {"a blocked msi falls back to the zip", windows(CpuArch::X64),
       {candidate(W64, ArtifactKind::Zip), candidate(W64, ArtifactKind::Msi, windows_build(26100))},
       Expected{RequirementOutcome::Compatible, 0, true, {}}},
      {"Windows build unknown", with(windows(CpuArch::X64), [](Profile& p) { p.windows_build.reset(); }),
       {candidate(W64, ArtifactKind::Msi, windows_build(19041))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"check_skipped"}}},
      {"x64 process on arm64 Windows skips features", win_emulated,
       {candidate(WA64, ArtifactKind::Msi, features({"a", "b", "c"}))},
       Expected{RequirementOutcome::CompatibleWithNotes, 0, true, {"cpu_check_skipped"}}},
  };
  for (const auto& c : cases) {
    // Puts the row name into failure messages, since the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    const auto v = evaluate_requirements(c.profile, c.candidates);
    // ASSERT leaves the test at once on a mismatch, because the lines below dereference both
    // optionals.
    ASSERT_EQ(v.has_value(), c.verdict.has_value());
    if (!v) continue;
    EXPECT_EQ(v->outcome, c.verdict->outcome);
    EXPECT_EQ(v->candidate_index, c.verdict->index);
    EXPECT_EQ(v->native, c.verdict->native);
    // Platform and kind are compared with the input at the returned index, so the table need not
    // repeat them and a verdict mixing two candidates is caught.
    EXPECT_EQ(v->platform, c.candidates[v->candidate_index].platform);
    EXPECT_EQ(v->kind, c.candidates[v->candidate_index].kind);
    std::vector<std::string> codes;
    // Just the codes are collected here; the wording is pinned in the next test.
    for (const auto& i : v->issues) codes.push_back(i.code);
    EXPECT_EQ(codes, c.verdict->codes);
  }
}

TEST(EvaluateRequirements, FindingsCarryTheirEnglishAndArabicTexts) {
  // Falls short on five points at once so one verdict shows their texts together. RAM of 3500 MB
  // is above 3072, three quarters of 4096, and so stays a note behind the four blockers.
  const Profile no_gpu = with(linux_x64(), [](Profile& p) {
    p.gpus.clear();
    p.ram_mb = 3500;
    p.disk_free_mb = 120;
    p.libc = Libc{LibcKind::Glibc, "2.31"};
  });
  // The mixed order and the upper-case feature name are deliberate inputs: findings follow check
  // order, and the text repeats the name as the requirement spells it.
  const Requirements r =
      merge({glibc("2.35"), ram(4096), disk(500), features({"AVX512VNNI"}), gpu(GpuRequirement::Required)});
  auto v = evaluate_requirements(no_gpu, std::vector{candidate(L64, Deb, r)});
  ASSERT_TRUE(v);
  // Compares code, English text and Arabic text in exact sequence, so a change to wording,
  // punctuation or check order has to be made here too.
  EXPECT_THAT(v->issues,
              ElementsAre(RequirementIssue{"glibc_too_old", "Needs glibc 2.35; this computer has glibc 2.31",
                                           "يتطلب مكتبة glibc بالإصدار 2.35 أو أحدث؛ الإصدار المتوفر هو 2.31"},
                          RequirementIssue{"disk_space_low", "Needs 500 MB free disk space; the install volume has 120 MB",
                                           "يتطلب مساحة خالية قدرها 500 ميغابايت؛ المتوفر على قرص التثبيت 120 ميغابايت"},
                          RequirementIssue{"cpu_feature_missing",
                                           "Needs CPU feature AVX512VNNI; it is unavailable to this process",
                                           "يتطلب ميزة المعالج AVX512VNNI؛ وهي غير متاحة لهذه العملية"},
                          RequirementIssue{"gpu_required", "This build requires a GPU; none was detected",
                                           "يتطلب هذا الإصدار معالج رسومات؛ ولم يُكتشف أي معالج رسومات"},
                          RequirementIssue{"ram_below_requirement", "Needs 4096 MB RAM; this computer has 3500 MB",
                                           "يتطلب ذاكرة بسعة 4096 ميغابايت؛ المتوفر في هذا الجهاز 3500 ميغابايت"}));

  // Musl accepts just the tar.gz, so the candidate below must be of that kind or there would be no
  // verdict. The glibc minimum is then the sole blocker, followed by the RAM and GPU notes.
  const Profile musl = with(linux_x64(), [](Profile& p) {
    p.libc = Libc{LibcKind::Musl, std::nullopt};
    p.gpus.clear();
    // Even a 1 MB requirement cannot be confirmed without a measurement, which produces the
    // skipped-check text.
    p.ram_mb.reset();
  });
  v = evaluate_requirements(musl, std::vector{candidate(L64, TarGz,
                                                        merge({glibc("2.17"), ram(1), gpu(GpuRequirement::Recommended)}))});
  ASSERT_TRUE(v);
  EXPECT_THAT(v->issues,
              ElementsAre(RequirementIssue{"glibc_required", "Needs glibc 2.17; this computer uses musl",
                                           "يتطلب مكتبة glibc بالإصدار 2.17؛ يستخدم هذا الجهاز مكتبة musl"},
                          RequirementIssue{"check_skipped", "Could not check RAM capacity; the measurement is unavailable",
                                           "تعذر التحقق من سعة الذاكرة لعدم توفر بيانات القياس"},
                          RequirementIssue{"gpu_recommended", "A GPU is recommended; none was detected",
                                           "يُوصى بمعالج رسومات لهذا الإصدار؛ ولم يُكتشف أي معالج رسومات"}));

  // Version 10.15.7 is below 11, which blocks, yet the two emulation notes are still listed after
  // it: a blocker does not cut the remaining checks short.
  const Profile mac = with(mac_arm64(false), [](Profile& p) { p.os_version = "10.15.7"; });
  v = evaluate_requirements(mac, std::vector{candidate(M64, ArtifactKind::Dmg, macos("11"))});
  ASSERT_TRUE(v);
  EXPECT_THAT(v->issues,
              ElementsAre(RequirementIssue{"macos_too_old", "Needs macOS 11; this computer has macOS 10.15.7",
                                           "يتطلب macOS 11 أو أحدث؛ إصدار هذا الجهاز هو 10.15.7"},
                          RequirementIssue{"emulated_build", "This build runs through emulation",
                                           "يعمل هذا الإصدار باستخدام المحاكاة"},
                          RequirementIssue{"rosetta_missing", "Rosetta is not installed; install it before running this build",
                                           "أداة Rosetta غير مثبتة؛ ثبّتها قبل تشغيل هذا الإصدار"}));

  const Profile win = with(windows(CpuArch::X64), [](Profile& p) { p.windows_build = 19045; });
  v = evaluate_requirements(win, std::vector{candidate(W64, ArtifactKind::Msi,
                                                       windows_build(22000))});
  ASSERT_TRUE(v);
  EXPECT_THAT(v->issues, ElementsAre(RequirementIssue{"windows_too_old",
                                                      "Needs Windows build 22000; this computer has build 19045",
                                                      "يتطلب Windows بالبنية 22000 أو أحدث؛ بنية هذا الجهاز هي 19045"}));
}

TEST(EvaluateRequirements, SkippedCheckTextsNameTheirSubject) {
  // Subject phrases that are inserted into one fixed sentence per language. Positions in this
  // array are unrelated to positions in the issue list.
  const struct {
    std::string en, ar;
  } subjects[] = {
      {"Rosetta availability", "توفر Rosetta"},
      {"Windows build", "بنية Windows"},
      {"minimum macOS version", "الحد الأدنى لإصدار macOS"},
      {"glibc version", "إصدار مكتبة glibc"},
      {"free disk space", "المساحة الخالية على القرص"},
  };
  const auto mac = mac_arm64(std::nullopt);
  // Together with the unknown Rosetta state, three facts are now unmeasured, giving three skipped
  // checks behind the emulation note.
  auto v = evaluate_requirements(with(mac, [](Profile& p) { p.os_version.reset(); p.disk_free_mb.reset(); }),
                                 std::vector{candidate(M64, ArtifactKind::Dmg, merge({macos("12"), disk(1)}))});
  ASSERT_TRUE(v);
  // Must stop the test on a wrong count, because the lines below index up to 3.
  ASSERT_EQ(v->issues.size(), 4u);
  // Index 0 holds emulated_build; the skipped checks follow as Rosetta, macOS version, disk space.
  EXPECT_EQ(v->issues[1], check_skipped_issue(subjects[0].en, subjects[0].ar));
  EXPECT_EQ(v->issues[2], check_skipped_issue(subjects[2].en, subjects[2].ar));
  EXPECT_EQ(v->issues[3], check_skipped_issue(subjects[4].en, subjects[4].ar));
  // Spells out the full sentence, so the helper is tied to literal text and the comparisons above
  // do not merely test it against itself.
  EXPECT_EQ(check_skipped_issue(subjects[3].en, subjects[3].ar),
            (RequirementIssue{"check_skipped", "Could not check glibc version; the measurement is unavailable",
                              "تعذر التحقق من إصدار مكتبة glibc لعدم توفر بيانات القياس"}));
  // Pins the argument order of code, English, Arabic; all three are strings, so a swap would still
  // compile.
  EXPECT_EQ(new_requirement_issue("c", "e", "a"), (RequirementIssue{"c", "e", "a"}));
}

// The order returned here is the one behind the choices in the main table, so a change to it also
// moves the expected indexes there.
TEST(ArtifactPreference, FollowsTheSystem) {
  EXPECT_THAT(artifact_preference_for_os(windows(CpuArch::X64)), ElementsAre(ArtifactKind::Msi, ArtifactKind::Zip));
  EXPECT_THAT(artifact_preference_for_os(mac_arm64(true)), ElementsAre(ArtifactKind::Dmg));
  EXPECT_THAT(artifact_preference_for_os(linux_x64()), ElementsAre(Deb, AppImage, TarGz));
  EXPECT_THAT(artifact_preference_for_os(linux_x64(PackageFamily::Rpm)), ElementsAre(Rpm, AppImage, TarGz));
  EXPECT_THAT(artifact_preference_for_os(linux_x64(PackageFamily::Other)), ElementsAre(AppImage, TarGz));
  // The package family is still Deb here, which shows that musl overrides it and leaves just the
  // tar.gz.
  EXPECT_THAT(artifact_preference_for_os(with(linux_x64(), [](Profile& p) { p.libc = Libc{LibcKind::Musl, {}}; })),
              ElementsAre(TarGz));
  // An empty preference list agrees with the table row for another system, where a deb candidate
  // gets no verdict.
  EXPECT_TRUE(artifact_preference_for_os(with(linux_x64(), [](Profile& p) { p.os = OsFamily::Other; })).empty());
}

// The whole text must be digits separated by single dots; signs, spaces, letters and empty parts
// give nullopt, not a partial result. Leading zeros are dropped, so "007.1" becomes 7 and 1. A
// part must fit 32 bits: 4294967295 passes and 4294967296 fails.
TEST(VersionText, ParsesDottedNumbersWithinLimits) {
  using V = std::vector<std::uint32_t>;
  const struct {
    std::string text;
    std::optional<V> parts;
  } cases[] = {
      {"2.36", V{2, 36}}, {"10.15.7", V{10, 15, 7}}, {"11", V{11}}, {"007.1", V{7, 1}},
      {"4294967295", V{4294967295u}}, {"4294967296", std::nullopt}, {"", std::nullopt}, {".1", std::nullopt},
      {"1.", std::nullopt}, {"1..2", std::nullopt}, {"1.2a", std::nullopt}, {"+1", std::nullopt},
      {" 1", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numeric_version(c.text), c.parts) << c.text;
  // Grows by two characters from length one, so it passes through odd lengths and stops at exactly
  // 127. Adding a digit or a further part then lands on either side of the 128-byte limit with
  // text that is otherwise well formed.
  std::string long_ok = "1";
  while (long_ok.size() < 127) long_ok += ".1";
  EXPECT_EQ(long_ok.size(), 127u);
  EXPECT_TRUE(parse_numeric_version(long_ok));
  EXPECT_TRUE(parse_numeric_version(long_ok + "1"));      // 128 bytes
  EXPECT_FALSE(parse_numeric_version(long_ok + ".1"));    // 129 bytes
}

// Parts compare as numbers, so 2.9 is less than 2.17 although plain text order says the opposite.
// Padding with zeros makes 10.15 equal 10.15.0 and puts 11 below 11.0.1.
TEST(VersionText, ComparesPartByPartWithMissingPartsAsZero) {
  const struct {
    // The order describes the machine relative to the requirement, so Less means too old; swapping
    // the arguments would reverse the meaning.
    std::string machine, required;
    VersionOrder order;
  } cases[] = {
      {"10.15", "10.15.0", VersionOrder::Equal},  {"2.9", "2.17", VersionOrder::Less},
      {"2.36", "2.17", VersionOrder::Greater},    {"11", "11.0.1", VersionOrder::Less},
      {"14.2 beta", "13", VersionOrder::Unknown}, {"14", "", VersionOrder::Unknown},
      {"1.0.0.1", "1", VersionOrder::Greater},
  };
  // Unknown results when either side fails to parse. "14.2 beta" is not ranked above "13" by its
  // leading 14, and an empty requirement is not read as zero. The main table shows the effect: an
  // unreadable macOS version becomes check_skipped, not a block.
  for (const auto& c : cases) EXPECT_EQ(compare_version_text(c.machine, c.required), c.order) << c.machine << " vs " << c.required;
}

}  // namespace
}  // namespace qo::machine

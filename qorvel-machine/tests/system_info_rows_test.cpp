/*
 * Pins down how system_info_rows turns a Profile and a language code into an ordered list of label
 * and value texts. The tests start from a fully measured Linux profile or from a bare
 * initial_profile, change a few fields, and compare whole lists, sizes or single positions.
 * Because several checks use fixed indexes, adding or moving a row means updating the numbers here
 * as well. Missing values keep their row and read as unknown, while the operating system and the
 * presence of notes decide which rows exist.
 */
#include "qorvel-machine/system_info_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qo::machine {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> labels(const std::vector<SystemInfoRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

// A profile with every measured row filled and no notes, so no status row appears. One graphics
// processor lacks a memory size and the other has one, which covers both ways of printing them.
Profile linux_profile() {
  Profile p = initial_profile();
  p.os_name = "Debian GNU/Linux 12 (bookworm)";
  p.os_version = "12";
  p.native_arch = CpuArch::X64;
  p.distro_id = "debian";
  p.libc = Libc{LibcKind::Glibc, "2.36"};
  p.session = SessionKind::X11;
  p.cpu.brand = "AMD EPYC";
  p.cpu.physical_cores = 4;
  p.cpu.logical_cores = 8;
  p.cpu.features = {"avx2", "sse4.2"};
  p.ram_mb = 16384;
  p.disk_free_mb = 120000;
  p.gpus = {Gpu{"Intel GPU (PCI 8086:9a49)", "Intel", std::nullopt}, Gpu{"GPU0", std::nullopt, 8192}};
  return p;
}

TEST(SystemInfoRows, LinuxProfileInEnglish) {
  // ElementsAre fixes the number and order of rows as well as their texts. The memory size follows
  // a graphics processor's name in brackets when known; the vendor field is not printed.
  EXPECT_THAT(system_info_rows(linux_profile(), "en"),
              ElementsAre(SystemInfoRow{"Operating system", "Debian GNU/Linux 12 (bookworm)"},
                          SystemInfoRow{"OS version", "12"}, SystemInfoRow{"Machine architecture", "x64"},
                          SystemInfoRow{"Process architecture", "x64"},
                          SystemInfoRow{"Running through emulation", "No"}, SystemInfoRow{"Processor", "AMD EPYC"},
                          SystemInfoRow{"Physical cores", "4"}, SystemInfoRow{"Logical cores", "8"},
                          SystemInfoRow{"Features visible to this process", "avx2, sse4.2"},
                          SystemInfoRow{"RAM", "16384 MB"}, SystemInfoRow{"Free space on install volume", "120000 MB"},
                          SystemInfoRow{"Graphics processors", "Intel GPU (PCI 8086:9a49), GPU0 (8192 MB)"},
                          SystemInfoRow{"Distribution", "debian"}, SystemInfoRow{"C library", "glibc 2.36"},
                          SystemInfoRow{"Desktop session", "X11"}));
}

TEST(SystemInfoRows, AbsentMeasurementsAreUnknownInArabic) {
  Profile p = initial_profile();  // nothing measured
  // The note's own text is not shown; its presence adds one general status row at the end.
  p.notes = {"Linux CPU information could not be read"};
  // None is a finding, so its row says there is no graphical session; an empty optional would be a
  // missing measurement.
  p.session = SessionKind::None;
  p.libc = Libc{LibcKind::Musl, std::nullopt};
  EXPECT_THAT(system_info_rows(p, "ar_EG"),
              ElementsAre(SystemInfoRow{"نظام التشغيل", "Linux"}, SystemInfoRow{"إصدار نظام التشغيل", "غير معروف"},
                          SystemInfoRow{"بنية الجهاز", "غير معروف"}, SystemInfoRow{"بنية العملية", "x64"},
                          SystemInfoRow{"التشغيل باستخدام المحاكاة", "لا"}, SystemInfoRow{"المعالج", "غير معروف"},
                          SystemInfoRow{"الأنوية الفعلية", "غير معروف"}, SystemInfoRow{"الأنوية المنطقية", "غير معروف"},
                          SystemInfoRow{"الميزات المتاحة لهذه العملية", "غير معروف"},
                          SystemInfoRow{"الذاكرة", "غير معروف"},
                          SystemInfoRow{"المساحة الخالية على قرص التثبيت", "غير معروف"},
                          SystemInfoRow{"معالجات الرسومات", "لم يُكتشف معالج رسومات"},
                          SystemInfoRow{"التوزيعة", "غير معروف"}, SystemInfoRow{"مكتبة C", "musl غير معروف"},
                          SystemInfoRow{"جلسة سطح المكتب", "لا توجد جلسة رسومية"},
                          SystemInfoRow{"حالة الفحص", "تعذر جمع بعض البيانات؛ قد تُتجاوز الفحوص التي تعتمد عليها"}));
  Profile q = linux_profile();
  // Rows 9, 10 and 11 are memory, disk space and graphics processors. The unit is translated,
  // while numbers and device names stay as they are.
  EXPECT_EQ(system_info_rows(q, "ar")[9].value, "16384 ميغابايت");
  EXPECT_EQ(system_info_rows(q, "ar")[10].value, "120000 ميغابايت");
  EXPECT_EQ(system_info_rows(q, "AR-sa")[11].value, "Intel GPU (PCI 8086:9a49), GPU0 (8192 ميغابايت)");
}

// Arabic is chosen for "ar" in either case, alone or followed by "_" or "-" and more text. A
// longer word such as "ara" and the other codes here give English. The first label stands for the
// whole list.
TEST(SystemInfoRows, LanguageCodeMustBeExactlyArabic) {
  const struct {
    std::string code;
    bool arabic;
  } cases[] = {{"ar", true}, {"AR", true}, {"ar_EG", true}, {"ar-SA", true}, {"Ar-x-y", true},
               {"ara", false}, {"fr", false}, {"", false}, {"a", false}, {"_ar", false}, {"en-ar", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(system_info_rows(linux_profile(), c.code).front().label,
              c.arabic ? "نظام التشغيل" : "Operating system")
        << c.code;
  }
}

TEST(SystemInfoRows, RowsShownDependOnTheSystem) {
  Profile p = linux_profile();
  EXPECT_EQ(system_info_rows(p, "en").size(), 15u);
  p.notes = {"x"};
  EXPECT_EQ(labels(system_info_rows(p, "en")).back(), "Probe status");
  EXPECT_EQ(system_info_rows(p, "en").size(), 16u);

  // Windows drops the distribution, C library and session rows, so 15 becomes 12, and a note makes
  // it 13. With just the family set, the first row falls back to the family's name.
  Profile win = initial_profile();
  win.os = OsFamily::Windows;
  win.native_arch = CpuArch::Arm64;
  EXPECT_EQ(system_info_rows(win, "en").size(), 12u);
  EXPECT_EQ(system_info_rows(win, "en")[0].value, "Windows");
  win.notes = {"x"};
  EXPECT_EQ(system_info_rows(win, "en").size(), 13u);

  Profile mac = initial_profile();
  mac.os = OsFamily::Macos;
  mac.native_arch = CpuArch::Arm64;
  // macOS has the 12 common rows plus this one, placed at index 5 right after emulation, which
  // moves the processor to index 6.
  mac.rosetta_installed = true;
  const auto rows = system_info_rows(mac, "en");
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0].value, "macOS");
  EXPECT_EQ(rows[4].label, "Running through emulation");
  EXPECT_EQ(rows[5], (SystemInfoRow{"Rosetta installed", "Yes"}));
  EXPECT_EQ(rows[6].label, "Processor");
  // An unknown answer keeps the row; it does not disappear.
  mac.rosetta_installed.reset();
  EXPECT_EQ(system_info_rows(mac, "en")[5].value, "Unknown");

  Profile other = initial_profile();
  other.os = OsFamily::Other;
  other.libc = Libc{LibcKind::Glibc, std::nullopt};
  EXPECT_EQ(system_info_rows(other, "en")[0].value, "Unknown");
  // Index 13 is the C library row, which exists for Linux. The library's name is kept when its
  // version is missing.
  other.os = OsFamily::Linux;
  EXPECT_EQ(system_info_rows(other, "en")[13].value, "glibc Unknown");
}

}  // namespace
}  // namespace qo::machine

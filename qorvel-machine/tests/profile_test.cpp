#include "qorvel-machine/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qo::machine {
namespace {

using ::testing::ElementsAre;

TEST(CpuArchFromText, NamesEachArchitectureAndNothingElse) {
  const struct {
    std::string_view text;
    CpuArch arch;
  } cases[] = {
      {"x86_64", CpuArch::X64},   {"  AMD64\t", CpuArch::X64}, {"x64", CpuArch::X64},
      {"aarch64", CpuArch::Arm64}, {"ARM64", CpuArch::Arm64},  {"i386", CpuArch::X86},
      {"i686", CpuArch::X86},     {"X86", CpuArch::X86},       {"armv7l", CpuArch::Other},
      {"riscv64", CpuArch::Other}, {"", CpuArch::Other},       {"x86 64", CpuArch::Other},
      // U+00A0 is white space too.
      {"\u00a0arm64\u00a0", CpuArch::Arm64},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_arch_from_text(c.text), c.arch) << "'" << c.text << "'";
}

TEST(InitialProfile, IsTheBuildTargetWithNothingMeasured) {
  const Profile p = initial_profile();
  EXPECT_EQ(p.os, OsFamily::Linux);
  EXPECT_EQ(p.native_arch, CpuArch::Other);
  EXPECT_EQ(p.process_arch, CpuArch::X64);  // this build is x86_64
  EXPECT_FALSE(p.emulated);
  EXPECT_EQ(p.package_family, PackageFamily::Other);
  Profile empty;
  empty.process_arch = CpuArch::X64;
  EXPECT_EQ(p, empty);
}

TEST(CpuFeatures, NamesFollowTheFixedOrder) {
  EXPECT_TRUE(cpu_feature_names(0).empty());
  EXPECT_THAT(cpu_feature_names(kAvx512f | kSse42 | kAvx2), ElementsAre("sse4.2", "avx2", "avx512f"));
  EXPECT_THAT(cpu_feature_names(kSse42 | kAvx | kAvx2 | kFma | kAvx512f),
              ElementsAre("sse4.2", "avx", "avx2", "fma", "avx512f"));
}

TEST(CpuFeatures, AgreeWithTheKernelsFlagsOnThisMachine) {
  std::ifstream in("/proc/cpuinfo");
  ASSERT_TRUE(in) << "needs /proc/cpuinfo";
  std::set<std::string> flags;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  ASSERT_FALSE(flags.empty());
  // The kernel lists a flag only when it enabled the feature's state too.
  std::vector<std::string> expected;
  for (const auto& [flag, name] : std::vector<std::pair<std::string, std::string>>{
           {"sse4_2", "sse4.2"}, {"avx", "avx"}, {"avx2", "avx2"}, {"fma", "fma"}, {"avx512f", "avx512f"}}) {
    if (flags.count(flag)) expected.push_back(name);
  }
  EXPECT_EQ(probe_cpu_features(), expected);
}

TEST(PrintableText, TrimsAndRefusesControlsAndEmptiness) {
  const struct {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Debian GNU/Linux 12  ", "Debian GNU/Linux 12"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {"a\tb", std::nullopt},         // a tab inside is a control character
      {"a\x7f" "b", std::nullopt},    // DEL
      {"a\u0085b", std::nullopt},     // C1 control NEL
      {"a\u00a0b", "a\u00a0b"},       // no-break space inside is kept
      {"\u3000مرحبا\u3000", "مرحبا"}, // ideographic spaces trimmed
      {"\xff\xfe", std::nullopt},     // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << "'" << c.in << "'";
}

TEST(PrintableText, BoundedFormCountsCharactersNotBytes) {
  std::string arabic256, arabic257;
  for (int i = 0; i < 256; ++i) arabic256 += "ع";
  arabic257 = arabic256 + "ع";
  EXPECT_EQ(bounded_printable_text(arabic256), arabic256);
  EXPECT_EQ(bounded_printable_text(arabic257), std::nullopt);
  EXPECT_EQ(bounded_printable_text(" " + arabic256 + " "), arabic256);  // blanks do not count
}

TEST(Notes, ArePushedOnceAndRepeatsDropLaterCopies) {
  std::vector<std::string> notes{"a", "b"};
  push_note_once(notes, "a");
  push_note_once(notes, "c");
  EXPECT_THAT(notes, ElementsAre("a", "b", "c"));

  std::vector<std::string> repeated{"x", "y", "x", "z", "y", "x"};
  remove_repeated_notes(repeated);
  EXPECT_THAT(repeated, ElementsAre("x", "y", "z"));
}

Profile sample_profile() {
  Profile p = initial_profile();
  p.os_name = "Debian GNU/Linux 12 (bookworm)";
  p.os_version = "12";
  p.native_arch = CpuArch::X64;
  p.distro_id = "debian";
  p.id_like = {"ubuntu", "debian"};
  p.package_family = PackageFamily::Deb;
  p.libc = Libc{LibcKind::Glibc, "2.36"};
  p.session = SessionKind::None;
  p.cpu.brand = "AMD \"EPYC\"";
  p.cpu.physical_cores = 4;
  p.cpu.logical_cores = 8;
  p.cpu.features = {"sse4.2", "avx2"};
  p.ram_mb = 16384;
  p.disk_free_mb = 0;
  p.gpus = {Gpu{"Intel GPU (PCI 8086:9a49)", "Intel", std::nullopt}, Gpu{"GPU0", std::nullopt, 8192}};
  p.notes = {"Linux display adapter information could not be read"};
  return p;
}

TEST(MachineReport, CompactFormHasAllNineteenKeysInOrder) {
  EXPECT_EQ(write_machine_report(sample_profile()),
            R"j({"os":"linux","os_name":"Debian GNU/Linux 12 (bookworm)","os_version":"12",)j"
            R"j("windows_build":null,"windows_ubr":null,"native_arch":"x64","process_arch":"x64",)j"
            R"j("emulated":false,"rosetta_installed":null,"distro_id":"debian","id_like":["ubuntu","debian"],)j"
            R"j("package_family":"deb","libc":{"kind":"glibc","version":"2.36"},"session":"none",)j"
            R"j("cpu":{"brand":"AMD \"EPYC\"","physical_cores":4,"logical_cores":8,"features":["sse4.2","avx2"]},)j"
            R"j("ram_mb":16384,"disk_free_mb":0,"gpus":[{"name":"Intel GPU (PCI 8086:9a49)","vendor":"Intel",)j"
            R"j("vram_mb":null},{"name":"GPU0","vendor":null,"vram_mb":8192}],)j"
            R"j("notes":["Linux display adapter information could not be read"]})j");
  EXPECT_EQ(write_machine_report(initial_profile()),
            R"j({"os":"linux","os_name":null,"os_version":null,"windows_build":null,"windows_ubr":null,)j"
            R"j("native_arch":"other","process_arch":"x64","emulated":false,"rosetta_installed":null,)j"
            R"j("distro_id":null,"id_like":[],"package_family":"other","libc":null,"session":null,)j"
            R"j("cpu":{"brand":null,"physical_cores":null,"logical_cores":null,"features":[]},)j"
            R"j("ram_mb":null,"disk_free_mb":null,"gpus":[],"notes":[]})j");
}

TEST(MachineReport, IndentedFormIsTheSameObject) {
  const std::string indented = write_machine_report(sample_profile(), 2);
  EXPECT_EQ(indented.substr(0, 19), "{\n  \"os\": \"linux\",\n");
  EXPECT_NE(indented.find("\n  \"cpu\": {\n    \"brand\": \"AMD \\\"EPYC\\\"\",\n"), std::string::npos);
  EXPECT_NE(indented.find("\"id_like\": [\n    \"ubuntu\",\n    \"debian\"\n  ],"), std::string::npos);
  auto back = read_machine_report(indented);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample_profile());
}

TEST(MachineReport, ReadsBackWhatItWrote) {
  for (const Profile& p : {sample_profile(), initial_profile()}) {
    auto back = read_machine_report(write_machine_report(p));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
  }
  Profile mac = initial_profile();
  mac.os = OsFamily::Macos;
  mac.native_arch = CpuArch::Arm64;
  mac.rosetta_installed = false;
  mac.windows_build = 4294967295u;
  mac.libc = Libc{LibcKind::Musl, std::nullopt};
  mac.session = SessionKind::Wayland;
  auto back = read_machine_report(write_machine_report(mac));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, mac);
}

TEST(MachineReport, RefusesEnumerationTextsItNeverWrites) {
  const std::string good = write_machine_report(sample_profile());
  const struct {
    std::string from, to;
  } edits[] = {
      {R"("os":"linux")", R"("os":"Linux")"},
      {R"("native_arch":"x64")", R"("native_arch":"x86_64")"},
      {R"("package_family":"deb")", R"("package_family":"DEB")"},
      {R"("kind":"glibc")", R"("kind":"gnu")"},
      {R"("session":"none")", R"("session":"tty")"},
      {R"("emulated":false)", R"("emulated":0)"},
      {R"("ram_mb":16384)", R"("ram_mb":-1)"},
      {R"("os":"linux",)", ""},  // a required member missing
  };
  for (const auto& e : edits) {
    std::string bad = good;
    const auto at = bad.find(e.from);
    ASSERT_NE(at, std::string::npos) << e.from;
    bad.replace(at, e.from.size(), e.to);
    EXPECT_FALSE(read_machine_report(bad)) << bad;
  }
  EXPECT_FALSE(read_machine_report("[]"));
  EXPECT_FALSE(read_machine_report(good + "x"));
}

// Removes the first member `key` (with its value and one comma) from compact JSON.
std::string without_member(std::string json, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t at = json.find(quoted);
  if (at == std::string::npos) return json;
  std::size_t end = at + quoted.size();
  int depth = 0;
  bool in_string = false;
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (in_string) {
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  if (end < json.size() && json[end] == ',') return json.erase(at, end + 1 - at);
  return json.erase(at - 1, end - at + 1);  // the last member: drop the comma before it
}

TEST(MachineReport, RefusesAReportWithoutAnyOneOfItsKeys) {
  const std::string good = write_machine_report(sample_profile());
  ASSERT_TRUE(read_machine_report(good));
  const std::string_view keys[] = {
      "os",        "os_name", "os_version", "windows_build", "windows_ubr", "native_arch", "process_arch",
      "emulated",  "rosetta_installed", "distro_id", "id_like", "package_family", "libc", "session",
      "cpu",       "ram_mb",  "disk_free_mb", "gpus", "notes",
      // inside libc, cpu and the first gpu
      "kind", "version", "brand", "physical_cores", "logical_cores", "features", "name", "vendor", "vram_mb"};
  for (const auto key : keys) {
    const std::string bad = without_member(good, key);
    ASSERT_NE(bad, good) << key;
    EXPECT_FALSE(read_machine_report(bad)) << bad;
  }
  // The same member given as null is a value, and reads.
  std::string with_null = good;
  const std::string version = R"("version":"2.36")";
  with_null.replace(with_null.find(version), version.size(), R"("version":null)");
  EXPECT_TRUE(read_machine_report(with_null));
}

}  // namespace
}  // namespace qo::machine

/*
 * Pins down the machine profile's text helpers and its JSON report, both as written and as read
 * back. Most of the weight lies on the reader: sample_profile() is written as compact JSON, small
 * helpers edit, drop or reorder parts of that text, and report_cases() pairs each text with the
 * profile it must yield or with a refusal. A single loop then runs every pair through the reader.
 * Because the edits search for literal pieces of the sample report, a change to the sample profile
 * has to be carried into the array form, the expected texts and the edits.
 */
#include "qorvel-machine/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

namespace qo::machine {
namespace {

using ::testing::ElementsAre;

// The text is trimmed and compared as a whole without regard to case: "  AMD64\t" gives X64, while
// "x86 64" matches nothing because of the inner space. An unknown or empty text yields Other, so
// callers get a value for any input here.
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
  // The machine's own architecture has to be measured, so it starts as Other; the process
  // architecture is fixed when the program is built.
  EXPECT_EQ(p.native_arch, CpuArch::Other);
  EXPECT_EQ(p.process_arch, CpuArch::X64);  // this build is x86_64
  EXPECT_FALSE(p.emulated);
  EXPECT_EQ(p.package_family, PackageFamily::Other);
  // Comparing with a default Profile covers the fields not named above: apart from process_arch,
  // set here, nothing may differ.
  Profile empty;
  empty.process_arch = CpuArch::X64;
  EXPECT_EQ(p, empty);
}

TEST(CpuFeatures, NamesFollowTheFixedOrder) {
  EXPECT_TRUE(cpu_feature_names(0).empty());
  // A bit mask carries no order, so the order of the names has to come from the function itself,
  // whichever way the flags are combined.
  EXPECT_THAT(cpu_feature_names(kAvx512f | kSse42 | kAvx2), ElementsAre("sse4.2", "avx2", "avx512f"));
  EXPECT_THAT(cpu_feature_names(kSse42 | kAvx | kAvx2 | kFma | kAvx512f),
              ElementsAre("sse4.2", "avx", "avx2", "fma", "avx512f"));
}

TEST(CpuFeatures, AgreeWithTheKernelsFlagsOnThisMachine) {
  std::ifstream in("/proc/cpuinfo");
  ASSERT_TRUE(in) << "needs /proc/cpuinfo";
  std::set<std::string> flags;
  for (std::string line; std::getline(in, line);) {
    // A prefix test, so that lines which merely contain the word, such as "vmx flags", are passed
    // over.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  ASSERT_FALSE(flags.empty());
  // The kernel lists a flag only when it enabled the feature's state too.
  std::vector<std::string> expected;
  // The pairs map the kernel's spelling to the report's, as sse4_2 to sse4.2, and stand in the
  // fixed order of names, because the final comparison includes order.
  for (const auto& [flag, name] : std::vector<std::pair<std::string, std::string>>{
           {"sse4_2", "sse4.2"}, {"avx", "avx"}, {"avx2", "avx2"}, {"fma", "fma"}, {"avx512f", "avx512f"}}) {
    if (flags.count(flag)) expected.push_back(name);
  }
  EXPECT_EQ(probe_cpu_features(), expected);
}

TEST(PrintableText, TrimsAndRefusesControlsAndEmptiness) {
  // Outer white space goes first; what is left must be non-empty UTF-8 free of control characters.
  // So " \t\n " is refused as empty, whereas a tab between letters is refused as a control
  // character. The DEL literal is split in two because b is a hex digit and would otherwise join
  // the \x7f escape.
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
  // The letter takes two bytes in UTF-8, so the accepted text is 512 bytes long and the refused
  // one 514; a limit of 256 bytes would refuse both.
  for (int i = 0; i < 256; ++i) arabic256 += "ع";
  arabic257 = arabic256 + "ع";
  EXPECT_EQ(bounded_printable_text(arabic256), arabic256);
  EXPECT_EQ(bounded_printable_text(arabic257), std::nullopt);
  // This input has 258 characters before trimming, so the blanks must go before the count is
  // taken.
  EXPECT_EQ(bounded_printable_text(" " + arabic256 + " "), arabic256);  // blanks do not count
}

TEST(Notes, ArePushedOnceAndRepeatsDropLaterCopies) {
  std::vector<std::string> notes{"a", "b"};
  push_note_once(notes, "a");
  push_note_once(notes, "c");
  EXPECT_THAT(notes, ElementsAre("a", "b", "c"));

  // The first copy of each note keeps its place, so the notes stay in the order in which they
  // arose.
  std::vector<std::string> repeated{"x", "y", "x", "z", "y", "x"};
  remove_repeated_notes(repeated);
  EXPECT_THAT(repeated, ElementsAre("x", "y", "z"));
}

// The base that the report tests edit and compare with. It mixes present and absent values:
// windows_build, windows_ubr and rosetta_installed stay unset, so their null form appears in the
// text as well. Each call builds a fresh copy, which a test may change freely.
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
  // The quotes have to be escaped in JSON, so code that scans the report must tell \" from the end
  // of a string.
  p.cpu.brand = "AMD \"EPYC\"";
  p.cpu.physical_cores = 4;
  p.cpu.logical_cores = 8;
  p.cpu.features = {"sse4.2", "avx2"};
  p.ram_mb = 16384;
  // Zero is a measured value and must be written as 0, unlike an unset field, which becomes null.
  p.disk_free_mb = 0;
  // The first adapter has a vendor and no memory size, the second the reverse, so each optional
  // member is seen both set and null.
  p.gpus = {Gpu{"Intel GPU (PCI 8086:9a49)", "Intel", std::nullopt}, Gpu{"GPU0", std::nullopt, 8192}};
  p.notes = {"Linux display adapter information could not be read"};
  return p;
}

TEST(MachineReport, CompactFormHasAllNineteenKeysInOrder) {
  // Absent values are written as null and empty lists as [], so a full and an unmeasured profile
  // have the same keys.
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

TEST(MachineReport, IndentedFormIsTheCopiedTextByteForByte) {
  Profile p = initial_profile();
  p.os_name = "a\"b\tع";
  p.libc = Libc{LibcKind::Glibc, std::nullopt};
  p.session = SessionKind::None;
  p.gpus = {Gpu{"GPU0", std::nullopt, 512}};
  p.notes = {"n\x01"};
  EXPECT_EQ(write_machine_report(p, 2),
            "{\n"
            "  \"os\": \"linux\",\n"
            "  \"os_name\": \"a\\\"b\\tع\",\n"
            "  \"os_version\": null,\n"
            "  \"windows_build\": null,\n"
            "  \"windows_ubr\": null,\n"
            "  \"native_arch\": \"other\",\n"
            "  \"process_arch\": \"x64\",\n"
            "  \"emulated\": false,\n"
            "  \"rosetta_installed\": null,\n"
            "  \"distro_id\": null,\n"
            "  \"id_like\": [],\n"
            "  \"package_family\": \"other\",\n"
            "  \"libc\": {\n"
            "    \"kind\": \"glibc\",\n"
            "    \"version\": null\n"
            "  },\n"
            "  \"session\": \"none\",\n"
            "  \"cpu\": {\n"
            "    \"brand\": null,\n"
            "    \"physical_cores\": null,\n"
            "    \"logical_cores\": null,\n"
            "    \"features\": []\n"
            "  },\n"
            "  \"ram_mb\": null,\n"
            "  \"disk_free_mb\": null,\n"
            "  \"gpus\": [\n"
            "    {\n"
            "      \"name\": \"GPU0\",\n"
            "      \"vendor\": null,\n"
            "      \"vram_mb\": 512\n"
            "    }\n"
            "  ],\n"
            "  \"notes\": [\n"
            "    \"n\\u0001\"\n"
            "  ]\n"
            "}");
}

// Profiles whose every field the report must carry back unchanged.
std::vector<Profile> round_trip_profiles() {
  // These fields contradict each other, such as macOS with a Windows build and musl. The round
  // trip still has to keep them, as neither writing nor reading checks one against another.
  Profile mac = initial_profile();
  mac.os = OsFamily::Macos;
  mac.native_arch = CpuArch::Arm64;
  mac.process_arch = CpuArch::X64;
  mac.emulated = true;
  mac.rosetta_installed = true;
  mac.windows_build = 4294967295u;
  mac.libc = Libc{LibcKind::Musl, std::nullopt};
  mac.session = SessionKind::Wayland;

  Profile odd = initial_profile();
  odd.os = OsFamily::Windows;
  // An empty text is not the same as an absent one and has to come back as "" rather than null.
  odd.os_name = "";
  odd.os_version = "Windows 11 \"Pro\" \\ 23H2\n";
  odd.windows_build = 0;
  odd.windows_ubr = 4294967295u;
  odd.native_arch = CpuArch::X86;
  odd.process_arch = CpuArch::Other;
  odd.rosetta_installed = false;
  odd.distro_id = "\x7f\u0085";
  odd.id_like = {"", "rhel fedora", "ديبيان"};
  odd.package_family = PackageFamily::Rpm;
  odd.libc = Libc{LibcKind::Glibc, "2.36\r\b\f"};
  odd.session = SessionKind::X11;
  // UINT64_MAX is 18446744073709551615, more than a double can hold exactly, so a reader that
  // passed integers through floating point would change it.
  odd.cpu = Cpu{"\u4e2d\u6587 CPU \U0001F600", 0, UINT64_MAX, {"sse4.2", "", "avx512f"}};
  odd.ram_mb = UINT64_MAX;
  odd.disk_free_mb = 0;
  odd.gpus = {Gpu{"", "", 0}, Gpu{"GPU \U0001F3AE", std::nullopt, UINT64_MAX}, Gpu{"x", "y", std::nullopt}};
  // The length 3 keeps the NUL inside the text, which a plain literal would cut off after a. The
  // repeated note must survive, as reading does not remove duplicates.
  odd.notes = {"Memory could not be read", std::string("a\0b", 3), "\x1f\t ملاحظة", "Memory could not be read"};

  Profile other = initial_profile();
  other.os = OsFamily::Other;
  other.notes = {"Linux display adapter information could not be read"};
  return {sample_profile(), initial_profile(), mac, odd, other};
}

TEST(MachineReport, ReadsBackWhatItWroteCompactAndIndented) {
  for (const Profile& p : round_trip_profiles()) {
    for (const int indent : {0, 2}) {
      const std::string text = write_machine_report(p, indent);
      auto back = read_machine_report(text);
      ASSERT_TRUE(back) << back.error() << "\n" << text;
      EXPECT_EQ(*back, p) << text;
    }
  }
}

// Removes the first member `key` (with its value and one comma) from compact JSON.
std::string without_member(std::string json, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t at = json.find(quoted);
  if (at == std::string::npos) return json;
  std::size_t end = at + quoted.size();
  // Counts the brackets opened within the member's value; only at zero does a comma or closing
  // bracket end the value.
  int depth = 0;
  bool in_string = false;
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (in_string) {
      // The character after a backslash is skipped, so the \" in the brand does not end the
      // string.
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // This bracket closes the object around the member, so the member was its last.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  if (end < json.size() && json[end] == ',') return json.erase(at, end + 1 - at);
  // The object must hold another member, otherwise the character before the key is its opening
  // brace.
  return json.erase(at - 1, end - at + 1);  // the last member: drop the comma before it
}

// One reading case: the text and the profile it reads as, or nothing when refused.
struct ReportCase {
  std::string name;
  std::string text;
  std::optional<Profile> expected;
};

// The sample's compact report with the first `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  // Only the first match is replaced, so `from` has to hold enough context to pick the right
  // place.
  std::string text = write_machine_report(sample_profile());
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    // ADD_FAILURE marks the test as failed and goes on; the ASSERT macros return without a value
    // and cannot be used in a function that returns a string.
    ADD_FAILURE() << "not in the sample report: " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The sample profile changed by `change`.
template <class Change>
Profile sample_with(Change&& change) {
  Profile p = sample_profile();
  change(p);
  return p;
}

// The sample profile with every record in array form.
constexpr std::string_view kSampleAsArrays =
    R"j(["linux","Debian GNU/Linux 12 (bookworm)","12",null,null,"x64","x64",false,null,"debian",)j"
    R"j(["ubuntu","debian"],"deb",["glibc","2.36"],"none",["AMD \"EPYC\"",4,8,["sse4.2","avx2"]],16384,0,)j"
    R"j([["Intel GPU (PCI 8086:9a49)","Intel",null],["GPU0",null,8192]],)j"
    R"j(["Linux display adapter information could not be read"]])j";

// An array record has no keys, so position alone gives each value its meaning and absent values
// have to stand as null. Edits here therefore try out lengths too, such as 18 or 20 values in
// place of 19.
std::string sample_array_with(std::string_view from, std::string_view to) {
  std::string text(kSampleAsArrays);
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "not in the array form: " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// Builds the texts that need several edits first, then the table, then adds the stored seed
// reports and one case for each member left out.
std::vector<ReportCase> report_cases() {
  const std::string good = write_machine_report(sample_profile());
  const Profile sample = sample_profile();
  const std::nullopt_t refused = std::nullopt;

  // Texts that take more than one edit.
  std::string inner_arrays = edited(R"({"kind":"glibc","version":"2.36"})", R"(["glibc","2.36"])");
  const std::string cpu =
      R"({"brand":"AMD \"EPYC\"","physical_cores":4,"logical_cores":8,"features":["sse4.2","avx2"]})";
  // find has to succeed here, as replace throws std::out_of_range when given npos; the literal
  // must match the sample report exactly.
  inner_arrays.replace(inner_arrays.find(cpu), cpu.size(), R"(["AMD \"EPYC\"",4,8,["sse4.2","avx2"]])");
  // The delimiter j is needed because the name ends in a bracket followed by a quote, which would
  // close a plain raw string.
  const std::string gpu = R"j({"name":"Intel GPU (PCI 8086:9a49)","vendor":"Intel","vram_mb":null})j";
  inner_arrays.replace(inner_arrays.find(gpu), gpu.size(), R"j(["Intel GPU (PCI 8086:9a49)","Intel",null])j");

  // Required members last and first, the rest between.
  std::string reordered = without_member(without_member(good, "os"), "notes");
  // Position 1 is just after the opening brace, and the insertion below goes just before the
  // closing one, so each piece brings its own comma on the side facing the other members.
  reordered.insert(1, R"("notes":["Linux display adapter information could not be read"],)");
  reordered.insert(reordered.size() - 1, R"(,"os":"linux")");

  std::string unit_objects(kSampleAsArrays);
  // Each enumeration value becomes an object whose key is the value and whose content is null, a
  // second form the reader takes. The two architectures are replaced as one piece, because a
  // second search for "x64" alone would find the first one again.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"(["linux",)", R"([{"linux":null},)"},
           {R"("x64","x64")", R"({"x64":null},{"x64":null})"},
           {R"("deb")", R"({"deb":null})"},
           {R"("glibc")", R"({"glibc":null})"},
           {R"("none")", R"({"none":null})"}}) {
    unit_objects.replace(unit_objects.find(from), from.size(), to);
  }

  std::string gpus_object = good;
  // The search text is 8 characters long and adding 7 leads to its bracket, so the slice runs from
  // [ up to and including the matching ]. Wrapped as {"a":[...]}, the list itself is intact, and
  // it is the object around it that gets refused.
  const std::size_t gpus_start = gpus_object.find(R"("gpus":[)") + 7;
  const std::size_t gpus_end = gpus_object.find(R"(],"notes")") + 1;
  gpus_object.replace(gpus_start, gpus_end - gpus_start,
                      "{\"a\":" + gpus_object.substr(gpus_start, gpus_end - gpus_start) + "}");

  // Neighbouring rows mark the edges of a rule. 4294967295 fits windows_build and 4294967296 does
  // not; 1.0 and 1e2 are refused although whole, because integers must be written without fraction
  // or exponent. An unknown member is skipped, even when repeated or beyond a double's range, yet
  // its syntax, UTF-8 and depth are still checked: 120 nested arrays pass, 130 exceed the 128
  // levels. Enumeration values match by exact case. Texts with a NUL are built with an explicit
  // length, which counts the NUL: 32 is 7+4+1+6+3+11.
  std::vector<ReportCase> cases = {
      // Forms of the records.
      {"compact", good, sample},
      {"indented", write_machine_report(sample, 2), sample},
      {"every record an array", std::string(kSampleAsArrays), sample},
      {"array profile of objects", sample_array_with(R"(["glibc","2.36"])", R"({"version":"2.36","kind":"glibc"})"),
       sample},
      {"libc, cpu and a gpu as arrays inside the object", inner_arrays, sample},
      {"a gpu as an array of a text and two nulls",
       edited(R"({"name":"GPU0","vendor":null,"vram_mb":8192})", R"(["GPU0",null,null])"),
       sample_with([](Profile& p) { p.gpus[1].vram_mb.reset(); })},
      {"members in another order", reordered, sample},
      {"profile array of 18", sample_array_with(R"(,["Linux display adapter information could not be read"])", ""),
       refused},
      {"profile array of 20", sample_array_with(R"(could not be read"]])", R"(could not be read"],null])"), refused},
      {"gpu array of 2", edited(R"({"name":"GPU0","vendor":null,"vram_mb":8192})", R"(["GPU0",null])"), refused},
      {"gpu array of 4",
       edited(R"({"name":"GPU0","vendor":null,"vram_mb":8192})", R"(["GPU0",null,null,null])"), refused},
      {"libc array of 1", sample_array_with(R"(["glibc","2.36"])", R"(["glibc"])"), refused},
      {"cpu array of 5", sample_array_with(R"(["sse4.2","avx2"]])", R"(["sse4.2","avx2"],null])"), refused},
      {"empty array", "[]", refused},
      {"a gpu array without its name", edited(R"({"name":"GPU0","vendor":null,"vram_mb":8192})", R"([null,null,8192])"),
       refused},

      // Enumerations.
      {"os as a one-member object", edited(R"("os":"linux")", R"("os":{"linux": null})"), sample},
      {"every enumeration as a one-member object", unit_objects, sample},
      {"session wayland as an object", edited(R"("session":"none")", R"("session":{"wayland":null})"),
       sample_with([](Profile& p) { p.session = SessionKind::Wayland; })},
      {"session null", edited(R"("session":"none")", R"("session":null)"),
       sample_with([](Profile& p) { p.session.reset(); })},
      {"os capitalised", edited(R"("os":"linux")", R"("os":"Linux")"), refused},
      {"os object capitalised", edited(R"("os":"linux")", R"("os":{"Linux":null})"), refused},
      {"os object with a value", edited(R"("os":"linux")", R"("os":{"linux":1})"), refused},
      {"os object of two names", edited(R"("os":"linux")", R"("os":{"linux":null,"macos":null})"), refused},
      {"os object naming one twice", edited(R"("os":"linux")", R"("os":{"linux":null,"linux":null})"), refused},
      {"os empty object", edited(R"("os":"linux")", R"("os":{})"), refused},
      {"os null", edited(R"("os":"linux")", R"("os":null)"), refused},
      {"os as a number", edited(R"("os":"linux")", R"("os":2)"), refused},
      {"os as a one-element array", edited(R"("os":"linux")", R"("os":["linux"])"), refused},
      {"native_arch x86_64", edited(R"("native_arch":"x64")", R"("native_arch":"x86_64")"), refused},
      {"package_family DEB", edited(R"("package_family":"deb")", R"("package_family":"DEB")"), refused},
      {"libc kind gnu", edited(R"("kind":"glibc")", R"("kind":"gnu")"), refused},
      {"session tty", edited(R"("session":"none")", R"("session":"tty")"), refused},

      // Integers.
      {"windows_build at its limit", edited(R"("windows_build":null)", R"("windows_build":4294967295)"),
       sample_with([](Profile& p) { p.windows_build = 4294967295u; })},
      {"windows_build 4294967296", edited(R"("windows_build":null)", R"("windows_build":4294967296)"), refused},
      {"windows_ubr 4294967296", edited(R"("windows_ubr":null)", R"("windows_ubr":4294967296)"), refused},
      {"ram_mb at its limit", edited(R"("ram_mb":16384)", R"("ram_mb":18446744073709551615)"),
       sample_with([](Profile& p) { p.ram_mb = UINT64_MAX; })},
      {"ram_mb 18446744073709551616", edited(R"("ram_mb":16384)", R"("ram_mb":18446744073709551616)"), refused},
      {"ram_mb 1.0", edited(R"("ram_mb":16384)", R"("ram_mb":1.0)"), refused},
      {"ram_mb 1e2", edited(R"("ram_mb":16384)", R"("ram_mb":1e2)"), refused},
      {"ram_mb -1", edited(R"("ram_mb":16384)", R"("ram_mb":-1)"), refused},
      {"ram_mb as a string", edited(R"("ram_mb":16384)", R"("ram_mb":"16384")"), refused},
      {"physical_cores 1.5", edited(R"("physical_cores":4)", R"("physical_cores":1.5)"), refused},
      {"vram_mb -8192", edited(R"("vram_mb":8192)", R"("vram_mb":-8192)"), refused},
      {"disk_free_mb beyond a double", edited(R"("disk_free_mb":0)", R"("disk_free_mb":1e999)"), refused},

      // Other types.
      {"emulated 0", edited(R"("emulated":false)", R"("emulated":0)"), refused},
      {"emulated null", edited(R"("emulated":false)", R"("emulated":null)"), refused},
      {"rosetta_installed true", edited(R"("rosetta_installed":null)", R"("rosetta_installed":true)"),
       sample_with([](Profile& p) { p.rosetta_installed = true; })},
      {"rosetta_installed as a string", edited(R"("rosetta_installed":null)", R"("rosetta_installed":"yes")"),
       refused},
      {"cpu null", edited(R"("cpu":{"brand":"AMD \"EPYC\"","physical_cores":4,"logical_cores":8,)"
                          R"("features":["sse4.2","avx2"]})",
                          R"("cpu":null)"),
       refused},
      {"id_like null", edited(R"("id_like":["ubuntu","debian"])", R"("id_like":null)"), refused},
      {"id_like with a number", edited(R"("id_like":["ubuntu","debian"])", R"("id_like":["ubuntu",1])"), refused},
      {"notes with a null", edited(R"(could not be read"])", R"(could not be read",null])"), refused},
      {"gpus with a null", edited(R"("gpus":[)", R"("gpus":[null,)"), refused},
      {"gpus as an object", gpus_object, refused},
      {"gpu name null", edited(R"("name":"GPU0")", R"("name":null)"), refused},
      {"a text given as an object", edited(R"("os_version":"12")", R"("os_version":{"12":null})"), refused},

      // Members named twice, unknown members.
      {"cpu twice", edited(R"("ram_mb":16384)", R"("cpu":{"features":[]},"ram_mb":16384)"), refused},
      {"os twice", edited(R"("os_name")", R"("os":"linux","os_name")"), refused},
      {"brand twice inside cpu", edited(R"("physical_cores":4)", R"("brand":null,"physical_cores":4)"), refused},
      {"an unknown member", edited(R"("ram_mb")", R"("ram_kind":{"a":[1,2.5,{"b":null}],"c":true},"ram_mb")"),
       sample},
      {"an unknown member twice", edited(R"("ram_mb")", R"("x":1,"x":"two","ram_mb")"), sample},
      {"an unknown member inside a gpu", edited(R"("vendor":"Intel")", R"("vendor":"Intel","bus":"pci")"), sample},
      {"an unknown number beyond a double", edited(R"("ram_mb")", R"("x":1e999,"ram_mb")"), sample},
      {"an unknown member with bad JSON", edited(R"("ram_mb")", R"("x":[1,],"ram_mb")"), refused},
      {"missing rosetta_installed, windows_build and libc",
       without_member(without_member(without_member(good, "rosetta_installed"), "windows_build"), "libc"),
       sample_with([](Profile& p) { p.libc.reset(); })},

      // What surrounds the report.
      {"white space around", " \t\r\n" + good + "\n\n \t\r", sample},
      {"a second value after", good + good, refused},
      {"a closing brace after", good + "}", refused},
      {"a letter after", good + "x", refused},
      {"a form feed after", good + "\f", refused},
      {"a comma after", good + ",", refused},
      {"empty", "", refused},
      {"white space only", "  \n\t\r\n", refused},
      {"null", "null", refused},
      {"a string", R"("linux")", refused},
      {"cut short", good.substr(0, good.size() - 1), refused},

      // Encoding.
      {"a byte-order mark", "\xEF\xBB\xBF" + good, refused},
      {"a NUL after", good + std::string(1, '\0'), refused},
      {"a NUL inside a text", edited("Debian GNU", std::string("Debian\0GNU", 10)), refused},
      {"malformed UTF-8", edited("Debian GNU", "Debian \xff GNU"), refused},
      {"a cut UTF-8 sequence", edited("Debian GNU", "Debian \xd8 GNU"), refused},
      {"an overlong slash", edited("Debian GNU", "Debian \xc0\xaf GNU"), refused},
      {"an encoded surrogate", edited("Debian GNU", "Debian \xed\xa0\x80 GNU"), refused},
      {"a lone high surrogate escape", edited("Debian GNU", R"(Debian \ud800 GNU)"), refused},
      {"a lone low surrogate escape", edited("Debian GNU", R"(Debian \udc00 GNU)"), refused},
      {"malformed UTF-8 in an unknown member", edited(R"("ram_mb")", "\"x\":\"\xff\",\"ram_mb\""), refused},
      {"malformed UTF-8 in an unknown key", edited(R"("ram_mb")", "\"\xfe\":1,\"ram_mb\""), refused},
      {"a surrogate pair escape", edited("Debian GNU", R"(Debian \ud83d\ude00 GNU)"),
       sample_with([](Profile& p) { p.os_name = "Debian \U0001F600 GNU/Linux 12 (bookworm)"; })},
      {"escapes of a text", edited("Debian GNU", R"(Debian\u0020\/GNU\u0000)"),
       sample_with([](Profile& p) { p.os_name = std::string("Debian /GNU\0/Linux 12 (bookworm)", 32); })},
      {"nested beyond 128 levels",
       edited(R"("ram_mb")", "\"x\":" + std::string(130, '[') + std::string(130, ']') + ",\"ram_mb\""), refused},
      {"nested within 128 levels",
       edited(R"("ram_mb")", "\"x\":" + std::string(120, '[') + std::string(120, ']') + ",\"ram_mb\""), sample},
  };

  // The fuzzer's seed reports.
  Profile odd;
  // Must equal what units-and-unknowns.json reads as, so this block and that file change together.
  // Fields not set here have to come out at their defaults.
  odd.os = OsFamily::Windows;
  odd.os_version = "Windows 11 \"Pro\"\n";
  odd.windows_build = 4294967295u;
  odd.windows_ubr = 0;
  odd.native_arch = CpuArch::Arm64;
  odd.process_arch = CpuArch::X86;
  odd.emulated = true;
  odd.rosetta_installed = true;
  odd.id_like = {"", "ديبيان"};
  odd.package_family = PackageFamily::Rpm;
  odd.libc = Libc{LibcKind::Musl, std::nullopt};
  odd.session = SessionKind::Wayland;
  odd.cpu = Cpu{std::nullopt, 0, UINT64_MAX, {}};
  odd.ram_mb = UINT64_MAX;
  odd.gpus = {Gpu{"GPU \U0001F3AE", std::nullopt, std::nullopt}, Gpu{"", "", std::nullopt}};
  odd.notes = {std::string("a\0b", 3), "\x1f ملاحظة"};
  for (const auto& [file, expected] : std::vector<std::pair<std::string, Profile>>{
           {"compact.json", sample},
           {"indented.json", sample},
           {"arrays.json", sample},
           {"units-and-unknowns.json", odd}}) {
    std::ifstream in(std::string(QO_SOURCE_ROOT) + "/testdata/machine/reports/" + file, std::ios::binary);
    // A file that cannot be opened gives an empty text, which the reader refuses, so its case
    // fails too.
    EXPECT_TRUE(in) << file;
    cases.push_back({"seed " + file, std::string(std::istreambuf_iterator<char>(in), {}), expected});
  }

  // Each member left out: a required one refuses the report, an optional one is absent.
  const struct {
    // Removed at its first occurrence in the compact text, so vendor and vram_mb concern the first
    // adapter and version concerns libc.
    std::string_view key;
    bool required;
    // Turns the sample into the expected profile. It is null for a required member, where it is
    // not called, and does nothing where the sample already has no value, as for windows_build.
    void (*clear)(Profile&);
  } members[] = {
      {"os", true, nullptr},
      {"os_name", false, [](Profile& p) { p.os_name.reset(); }},
      {"os_version", false, [](Profile& p) { p.os_version.reset(); }},
      {"windows_build", false, [](Profile&) {}},
      {"windows_ubr", false, [](Profile&) {}},
      {"native_arch", true, nullptr},
      {"process_arch", true, nullptr},
      {"emulated", true, nullptr},
      {"rosetta_installed", false, [](Profile&) {}},
      {"distro_id", false, [](Profile& p) { p.distro_id.reset(); }},
      {"id_like", true, nullptr},
      {"package_family", true, nullptr},
      {"libc", false, [](Profile& p) { p.libc.reset(); }},
      {"session", false, [](Profile& p) { p.session.reset(); }},
      {"cpu", true, nullptr},
      {"ram_mb", false, [](Profile& p) { p.ram_mb.reset(); }},
      {"disk_free_mb", false, [](Profile& p) { p.disk_free_mb.reset(); }},
      {"gpus", true, nullptr},
      {"notes", true, nullptr},
      // Inside libc, cpu and the first gpu.
      {"kind", true, nullptr},
      {"version", false, [](Profile& p) { p.libc->version.reset(); }},
      {"brand", false, [](Profile& p) { p.cpu.brand.reset(); }},
      {"physical_cores", false, [](Profile& p) { p.cpu.physical_cores.reset(); }},
      {"logical_cores", false, [](Profile& p) { p.cpu.logical_cores.reset(); }},
      {"features", true, nullptr},
      {"name", true, nullptr},
      {"vendor", false, [](Profile& p) { p.gpus[0].vendor.reset(); }},
      {"vram_mb", false, [](Profile&) {}},
  };
  for (const auto& m : members) {
    std::string text = without_member(good, m.key);
    // without_member returns the text unchanged when the key is not there, so a misspelled key is
    // caught here.
    EXPECT_NE(text, good) << m.key;
    std::optional<Profile> expected;
    // For a required member expected stays empty, which marks the case as a refusal.
    if (!m.required) expected = sample_with(m.clear);
    cases.push_back({"without " + std::string(m.key), std::move(text), std::move(expected)});
  }
  return cases;
}

TEST(MachineReport, ReadsEachFormAndRefusesAllElse) {
  for (const auto& c : report_cases()) {
    const auto got = read_machine_report(c.text);
    if (c.expected) {
      // ASSERT rather than EXPECT, because the next line dereferences the result; the first such
      // failure ends the whole loop.
      ASSERT_TRUE(got) << c.name << ": " << got.error() << "\n" << c.text;
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " was read\n" << c.text;
      EXPECT_THAT(got.error(), ::testing::StartsWith("machine report: ")) << c.name;
    }
  }
}

TEST(MachineReport, ReasonsNameTheRecordAndTheMember) {
  const std::string good = write_machine_report(sample_profile());
  // The column counts from 1: in {"os":"Linux" the value's opening quote is the seventh character.
  // For an array record of the wrong size the reason gives the number of elements found and
  // expected, as there is no member to name.
  const struct {
    std::string text;
    std::string_view reason;
  } cases[] = {
      {without_member(good, "notes"), "missing field `notes` in struct Profile"},
      {edited(R"("ram_mb":16384)", R"("cpu":{"features":[]},"ram_mb":16384)"),
       "duplicate field `cpu` in struct Profile"},
      {edited(R"({"name":"GPU0","vendor":null,"vram_mb":8192})", R"(["GPU0",null])"),
       "invalid length 2, expected struct Gpu with 3 elements"},
      {edited(R"("os":"linux")", R"("os":"Linux")"), "`os`: unknown variant `Linux` at line 1 column 7"},
      {edited(R"("windows_build":null)", R"("windows_build":4294967296)"),
       "`windows_build`: expected an integer from 0 to 4294967295"},
      {good + "}", "text after the report"},
      {"\xEF\xBB\xBF" + good, "a byte-order mark"},
  };
  for (const auto& c : cases) {
    const auto got = read_machine_report(c.text);
    ASSERT_FALSE(got) << c.reason;
    EXPECT_THAT(got.error(), ::testing::HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace qo::machine

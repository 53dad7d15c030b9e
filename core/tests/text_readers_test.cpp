/*
 * These tables pin down how the readers of outside text treat odd input: which malformed forms are
 * accepted, which are refused and what value comes out. Time stamps and distribution kinds answer
 * with an optional, so nullopt marks a refusal. The os-release and log-target readers have no
 * failure result, and their rows show what is left when nothing matches.
 */
#include "core/text_readers.h"

#include <gtest/gtest.h>

namespace qo::core {
namespace {

// A zone is taken off the local time: 12:20:30+02:00 is 10:20:30 UTC. In "+-2:00" the hour number
// is -2, so two hours are added to 08:20:30 and the same instant results.
TEST(ParseRfc3339, ReadsTheLenientForms) {
  // Day 19,787 times 86,400 plus 37,230 seconds for 10:20:30.
  constexpr std::int64_t kStamp = 1'709'634'030;  // 2024-03-05T10:20:30Z
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // The day is checked only against 31, so 2024-02-31 becomes 2 March, day 19,784. Date and time
  // fields take digits alone, which refuses "+1" as a month and "-1" as an hour although a zone
  // number may carry a sign. White space is trimmed at the ends only, so " Z" after the seconds
  // fails.
  const Case cases[] = {
      {"2024-03-05T10:20:30Z", kStamp},
      {"2024-03-05 10:20:30", kStamp},
      {"2024-03-05t10:20:30z", kStamp},
      {"2024-03-05T10:20:30.123456789Z", kStamp},
      {"2024-03-05T10:20:30.Z", kStamp},
      {"2024-03-05T10:20:30.999", kStamp},  // the fraction is dropped, never rounded
      {"2024-03-05T12:20:30+02:00", kStamp},
      {"2024-03-05T05:20:30-05:00", kStamp},
      {"2024-03-05T12:20:30+02x00", kStamp},   // the zone's separator is not examined
      {"2024-03-05T08:20:30+-2:00", kStamp},   // a zone number may be a sign and a digit
      {"2024-03-05T10.20.30Z", kStamp},        // nor are the time separators
      {" \n\t2024-03-05T10:20:30Z\r\n \u3000", kStamp},
      {"2024-02-31T00:00:00Z", 1'709'337'600},  // runs on into March
      {"2016-12-31T23:59:60Z", 1'483'228'800},  // a leap second counts as one more
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"0000-03-01T00:00:00Z", -62'162'035'200},
      {"9999-12-31T23:59:59Z", 253'402'300'799},
      {"2024-03-05T10:20", std::nullopt},
      {"2024/03/05T10:20:30Z", std::nullopt},
      {"2024-13-05T10:20:30Z", std::nullopt},
      {"2024-03-00T10:20:30Z", std::nullopt},
      {"2024-03-32T10:20:30Z", std::nullopt},
      {"2024-03-05T24:20:30Z", std::nullopt},
      {"2024-03-05T10:60:30Z", std::nullopt},
      {"2024-03-05T10:20:61Z", std::nullopt},
      {"2024-03-05T10:20:30+0200", std::nullopt},
      {"2024-+1-05T10:20:30Z", std::nullopt},
      {"2024-03-05T-1:20:30Z", std::nullopt},
      {"2024-03-05X10:20:30Z", std::nullopt},
      {"2024-03-05T10:20:30ZZ", std::nullopt},
      {"2024-03-05T10:20:30 Z", std::nullopt},
      {"2024-03-05T10:20:30+02:0x", std::nullopt},
      {"2024-03-05T10\u00e920:30Z", std::nullopt},  // a separator must be one ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
}

// The rows cover a leap day in a year divisible by 400 and a date before year 0. Year 0 exists in
// this calendar, so -1-12-31 is the day before 0000-01-01, which is day -719,528.
TEST(DaysFromCivil, CountsFromTheEpochOnBothSides) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(1600, 2, 29), -135'081);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719'529);
}

TEST(ReadOsReleaseIds, ReadsIdAndIdLike) {
  struct Case {
    std::string name;
    std::string text;
    OsReleaseIds ids;
  };
  // Quotes come off only as a matching pair around the value; a single `"` is one character and
  // stays. A repeated ID_LIKE replaces the earlier list instead of adding to it: "a b" and then
  // "c" leaves just "c".
  const Case cases[] = {
      {"quoted", "NAME=\"Ubuntu\"\nID=\"Ubuntu\"\nID_LIKE=debian\n", {"ubuntu", {"debian"}}},
      {"unquoted", "ID=ubuntu\nID_LIKE=debian", {"ubuntu", {"debian"}}},
      {"single quotes and crlf", "ID='fedora'\r\nID_LIKE='rhel  centos\tFedora'\r\n", {"fedora", {"rhel", "centos", "fedora"}}},
      {"comment holds an ID", "# ID=arch\nID=debian\n", {"debian", {}}},
      {"quote on one side", "ID=\"debian\n", {"\"debian", {}}},
      {"lone quote", "ID=\"", {"\"", {}}},
      {"mixed quotes stay", "ID='debian\"", {"'debian\"", {}}},
      {"spaces around key and value", "  ID  =  opensuse-leap  \n", {"opensuse-leap", {}}},
      {"later line wins", "ID=debian\nID=ubuntu\nID_LIKE=a b\nID_LIKE=c", {"ubuntu", {"c"}}},
      {"keys are case-sensitive", "id=debian\nId_like=x\n", {"", {}}},
      {"no equals sign", "ID debian\n", {"", {}}},
      {"empty", "", {"", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_os_release_ids(c.text), c.ids) << c.name;
}

// Only "opensuse" is matched as a prefix, which covers "opensuse-tumbleweed". The others must
// match whole and in lower case, the form `read_os_release_ids` produces.
TEST(PackageKindForDistro, MapsKnownFamilies) {
  struct Case {
    std::string id;
    std::optional<PackageKind> kind;
  };
  const Case cases[] = {
      {"debian", PackageKind::Deb},      {"ubuntu", PackageKind::Deb},   {"fedora", PackageKind::Rpm},
      {"centos", PackageKind::Rpm},      {"rhel", PackageKind::Rpm},     {"suse", PackageKind::Rpm},
      {"sles", PackageKind::Rpm},        {"opensuse", PackageKind::Rpm}, {"opensuse-tumbleweed", PackageKind::Rpm},
      {"opensus", std::nullopt},         {"arch", std::nullopt},         {"Debian", std::nullopt},
      {"", std::nullopt},                {"linuxmint", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(package_kind_for_distro(c.id), c.kind) << c.id;
}

// The module root is recognised only at the start and in its exact case; elsewhere the bare word
// is replaced in any ASCII case, as often as it occurs. In "kestrukestrum" the first six letters
// are a false start, and the word is still found at offset 6.
TEST(DisplayLogTarget, ShowsTheModuleRootAsTheProgramName) {
  struct Case {
    std::string target;
    std::string shown;
  };
  const Case cases[] = {
      {"kestrum_launcher_native::qo_channel", "qolauncher::native::qo_channel"},
      {"kestrum_launcher_ui::app", "qolauncher::ui::app"},
      {"kestrum_launcher", "qolauncher"},
      {"kestrum_launcherx::y", "qolauncherx::y"},
      {"my_KESTRUM::Kestrumkestrum", "my_qolauncher::qolauncherqolauncher"},
      {"kestrukestrum", "kestruqolauncher"},
      {"QorvelLauncher::tray", "QorvelLauncher::tray"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_log_target(c.target), c.shown) << c.target;
}

}  // namespace
}  // namespace qo::core

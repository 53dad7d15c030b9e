/*
 * Checks how version texts are read, ordered and shown, mostly through tables that pair an input
 * with its expected result. The strict reader serves as the reference: comparison tests build
 * their operands with it, so a fault there shows up in them as well. The lenient and package
 * readers are judged by the canonical text of what they return, which covers missing numbers,
 * epochs and package revisions at once. The last tests cover display texts and the stored names of
 * package kinds.
 */
#include "core/qo_version.h"

#include <gtest/gtest.h>

#include <string>

#include "core/install_types.h"

namespace qo::core {
namespace {

// Turns a refusal into text so that accepted and refused inputs share one table column. No
// canonical version can read "none", since each starts with a number.
std::string text_of(const std::optional<Version>& v) { return v ? to_string(*v) : "none"; }

struct ReadCase {
  std::string input;
  std::string expected;  // canonical text, or "none"
};

TEST(ParseStrictVersion, AcceptsExactlyTheSemanticVersioningGrammar) {
  // 18446744073709551615 is 2^64 - 1, the largest number accepted; one more is refused instead of
  // wrapping to 0.
  const ReadCase cases[] = {
      {"1.4.0-beta.2+linux", "1.4.0-beta.2+linux"},
      {"0.0.0", "0.0.0"},
      {"18446744073709551615.0.1", "18446744073709551615.0.1"},
      {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
      {"1.0.0+001.sha-5", "1.0.0+001.sha-5"},  // build identifiers may have leading zeros
      {"18446744073709551616.0.0", "none"},
      {"01.2.3", "none"},
      {"1.2", "none"},
      {"1.2.3.4", "none"},
      {"v1.2.3", "none"},
      {" 1.2.3", "none"},
      {"1.2.3-", "none"},
      {"1.2.3+", "none"},
      {"1.2.3-01", "none"},  // numeric pre-release with a leading zero
      {"1.2.3-a..b", "none"},
      {"1.2.3-a_b", "none"},
      {"1.2.3+a+b", "none"},
      {"1..3", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(parse_strict_version(c.input)), c.expected) << c.input;
}

TEST(ParseVersion, ReadsTextsWrittenByPeople) {
  const std::string max_valid = "1.2.3-" + std::string(58, 'a');  // 64 bytes
  // After a tilde, the text becomes the pre-release and a trailing hyphen part is dropped:
  // "1.2.3~rc1-2" loses "-2" and gives 1.2.3-rc1. The length limit applies after the "v" is
  // removed, so 65 bytes with a "v" pass while 65 bytes without one fail.
  const ReadCase cases[] = {
      {" v1.2.3 ", "1.2.3"},
      {"\u00a0\u20031.2.3\u3000", "1.2.3"},  // Unicode white space, not only ASCII
      {"V1.2", "1.2.0"},
      {"vv1.0.0", "none"},
      {"v", "none"},
      {"", "none"},
      {max_valid, max_valid},
      {max_valid + "a", "none"},
      {"v" + max_valid, max_valid},  // the "v" does not count
      {"1.2.3~beta1", "1.2.3-beta1"},
      {"1.2.3~rc1-2", "1.2.3-rc1"},
      {"1.0~rc1-1", "1.0.0-rc1"},
      {"1.2", "1.2.0"},
      {"1.2-beta", "1.2.0-beta"},
      {"1.2+7", "1.2.0+7"},
      {"1.02", "none"},
      {"1", "none"},
      {"1.2.3.4", "none"},
      {"1.x", "none"},
      {"release-7", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(parse_version(c.input)), c.expected) << c.input;
}

TEST(ParsePackageVersion, ReadsWhatPackageToolsPrint) {
  // A numeric epoch and a revision that starts with a digit are removed: "2:1.8.0-3" loses "2:"
  // and "-3". A hyphen part that starts with a letter stays as a pre-release, as in "2.3.4-beta".
  // The search for a triple inside other text needs three numbers, so "a12.3 b1.2.3" passes over
  // 12.3 and ends at 1.2.3.
  const ReadCase cases[] = {
      {"2:1.8.0-3", "1.8.0"},
      {"abc:1.2.3", "1.2.3"},  // not an epoch; found as a triple
      {":1.2.3", "1.2.3"},
      {"7.0.0+dfsg-1", "7.0.0+dfsg"},
      {"2.3.4-1ubuntu2", "2.3.4"},
      {"2.3.4-beta", "2.3.4-beta"},
      {"20230101-1", "none"},
      {"1.2.3~rc1", "1.2.3-rc1"},
      {"1.2.3.4", "1.2.3"},
      {"1.2.3.4.5", "1.2.3"},
      {"3.10", "3.10.0"},
      {"01.2.3", "none"},  // the numeric prefix decides and refuses
      {"build 7.10.3 (x)", "7.10.3"},
      {"tool version 07.010.3", "7.10.3"},                // the triple search allows leading zeros
      {"x99999999999999999999.1.2 then 4.5.6", "4.5.6"},  // an overflowing run fails only its attempt
      {"a12.3 b1.2.3", "1.2.3"},
      {"", "none"},
      {"7", "none"},
      {"no version here", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(parse_package_version(c.input)), c.expected) << c.input;
}

TEST(ParsePackageVersion, StaysFastOnLongToolOutput) {
  // Each digit run is examined a bounded number of times, so this is linear.
  std::string text;
  // Builds 800,000 bytes in which each "1.1" is cut off by the next "x", so no triple ever
  // completes and the search has to reach the end.
  for (int i = 0; i < 200000; ++i) text += "x1.1";
  EXPECT_FALSE(parse_package_version(text).has_value());
}

struct OrderCase {
  std::string a, b;
  // Expected order of a relative to b, ignoring build metadata.
  std::strong_ordering precedence;
};

TEST(CompareVersions, FollowsSemanticVersioningPrecedence) {
  const OrderCase cases[] = {
      {"1.0.0", "1.0.0-rc.1", std::strong_ordering::greater},
      {"1.0.0-rc.10", "1.0.0-rc.9", std::strong_ordering::greater},
      {"1.0.0-alpha", "1.0.0-1", std::strong_ordering::greater},
      {"1.0.0-alpha.1", "1.0.0-alpha", std::strong_ordering::greater},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", std::strong_ordering::greater},
      {"1.0.0-beta.11", "1.0.0-beta.2", std::strong_ordering::greater},
      {"1.0.0-99999999999999999999999", "1.0.0-9", std::strong_ordering::greater},
      {"1.0.0-B", "1.0.0-a", std::strong_ordering::less},  // ASCII order
      {"2.0.0", "10.0.0", std::strong_ordering::less},
      {"1.10.0", "1.9.9", std::strong_ordering::greater},
      {"1.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.0.0+b", "1.0.0+a", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    const auto a = parse_strict_version(c.a), b = parse_strict_version(c.b);
    // Stops the test on an unreadable operand, because the next lines dereference both.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_precedence(*a, *b), c.precedence) << c.a << " vs " << c.b;
    // Equal precedence must give false here: 1.0.0+b is neither newer than 1.0.0+a nor an upgrade
    // to it.
    EXPECT_EQ(is_newer_version(*a, *b), c.precedence > 0) << c.a << " vs " << c.b;
    EXPECT_EQ(is_upgrade(*a, *b), c.precedence > 0) << c.a << " vs " << c.b;
  }
}

TEST(CompareVersions, TotalOrderBreaksTiesOnBuildMetadata) {
  // Dereferences without a check, so pass only texts the strict reader accepts.
  auto v = [](const char* s) { return *parse_strict_version(s); };
  EXPECT_EQ(compare_total(v("1.0.0+b"), v("1.0.0+a")), std::strong_ordering::greater);
  EXPECT_EQ(compare_total(v("1.0.0+1"), v("1.0.0")), std::strong_ordering::greater);
  // Numeric build identifiers compare as numbers; as text, "10" would sort before "9".
  EXPECT_EQ(compare_total(v("1.0.0+10"), v("1.0.0+9")), std::strong_ordering::greater);
  // Only inequality is required here. Which of 01 and 1 comes first is left open, but a total
  // order may not merge two different texts.
  EXPECT_NE(compare_total(v("1.0.0+01"), v("1.0.0+1")), std::strong_ordering::equal);
  EXPECT_EQ(compare_total(v("1.0.0+z"), v("1.0.1")), std::strong_ordering::less) << "precedence decides first";
  EXPECT_EQ(compare_total(v("1.0.0+a"), v("1.0.0+a")), std::strong_ordering::equal);
  // Equality covers all five parts; precedence alone does not.
  EXPECT_FALSE(v("1.3.0+7") == v("1.3.0"));
  EXPECT_TRUE(v("1.3.0-rc.1+7") == v("1.3.0-rc.1+7"));
}

TEST(DisplayVersion, ShowsTheRevisionOfTheThirdNumber) {
  // The third number holds patch * 100 + revision: 203 gives patch 2 and revision 3, and 3 gives
  // patch 0 and revision 3. A revision of 0 is not shown. Input that is not three numbers in range
  // comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"1.4.203", "1.4.2 r3"},
      {"1.4.200", "1.4.2"},
      {"0.5.3", "0.5.0 r3"},
      {"2.1.0", "2.1.0"},
      {"2.1.5", "2.1.0 r5"},
      {"01.2.300", "1.2.3"},
      {"+1.+2.+301", "1.2.3 r1"},
      {"1.4.0-beta", "1.4.0-beta"},
      {"2.1", "2.1"},
      {"", ""},
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.", "1.2."},
      {"1.++2.3", "1.++2.3"},
      {"1.2.18446744073709551616", "1.2.18446744073709551616"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(display_version(in), out) << in;
}

TEST(DisplayBuildVersion, PrefersTheBuildOnlyWhenItCarriesARevision) {
  struct Case {
    std::optional<std::string_view> build;
    std::string expected;
  };
  // "0.5.300" has revision 0, so the first argument is shown and not 0.5.3; "0.5.301" has revision
  // 1 and wins. An unreadable build also falls back.
  const Case cases[] = {
      {std::nullopt, "0.5.0"}, {"0.5.0", "0.5.0"},   {"0.5.300", "0.5.0"},
      {"0.5.301", "0.5.3 r1"}, {"nightly", "0.5.0"}, {"0.5.3-rc", "0.5.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_build_version("0.5.0", c.build), c.expected) << c.build.value_or("(none)");
  }
}

TEST(AboutVersionLine, NamesTheProductBuildAndDate) {
  // Only the product name is passed in, so this text has to change whenever the built-in version
  // or date does.
  EXPECT_EQ(about_version_line("Qorvel Launcher"), "Qorvel Launcher 0.5.0 r3 \u00b7 released 2026-10-30");
}

TEST(VersionText, ShowsTheParsedVersionElseTheStoredTag) {
  Release r;
  r.tag = "v1.2";
  r.version = parse_version(r.tag);
  EXPECT_EQ(version_text(r), "1.2.0");
  r.tag = "nightly build";
  // Without a parsed version, the tag is shown exactly as stored.
  r.version.reset();
  EXPECT_EQ(version_text(r), "nightly build");
}

TEST(PackageKind, StoredNamesRoundTripAndAreCaseSensitive) {
  // Must list one name per kind in enum order, because the loop below takes its bound from
  // ALL_PACKAGE_KINDS and uses the same index here. The enum values must also run from 0 without
  // gaps.
  const char* names[] = {"Msi", "PortableZip", "Dmg", "AppImage", "Deb", "Rpm", "Flatpak", "TarGz"};
  for (std::size_t i = 0; i < ALL_PACKAGE_KINDS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(ALL_PACKAGE_KINDS[i]), i);
    EXPECT_EQ(package_kind_name(ALL_PACKAGE_KINDS[i]), names[i]);
    EXPECT_EQ(package_kind_from_name(names[i]), ALL_PACKAGE_KINDS[i]);
  }
  EXPECT_FALSE(package_kind_from_name("deb").has_value());
  EXPECT_FALSE(package_kind_from_name("Appimage").has_value());
  EXPECT_FALSE(package_kind_from_name("").has_value());
}

}  // namespace
}  // namespace qo::core

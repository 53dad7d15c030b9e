/*
 * Checks how feed JSON turns into requirement records and platform codes, and how a file name's
 * ending selects an artifact kind. The requirement cases go through two routes, straight from text
 * and through an already parsed value, which must agree except on repeated members. Most tests
 * walk a table of inputs and expected results, with a scoped trace so that a failure names the
 * input at fault. Results are asserted to hold a value before they are dereferenced.
 */
#include "qo-launcher-feed/requirements.h"

#include <gtest/gtest.h>

#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/feed_platform.h"

namespace qo::feed {
namespace {

// A parse failure is recorded without stopping the test, and the caller gets a default value to
// carry on with. Inputs passed here must therefore be valid JSON, even those a reader is expected
// to refuse.
json::Value parsed(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(Requirements, ReadsEveryMemberInBothForms) {
  Requirements full;
  full.min_os = MinOs{10240, "12.0", "2.31"};
  full.ram_mb = 4096;
  // This is 2^64 - 1, the largest 64-bit unsigned value. A reader going through a double would
  // round it to 2^64, so the equality check also proves that integers are read exactly.
  full.disk_mb = 18446744073709551615u;
  full.cpu_features = {"avx2", "sse4.2"};
  full.gpu = GpuRequirement::Recommended;
  Requirements empty;

  // The array form is positional: min_os, ram_mb, disk_mb, cpu_features, gpu. An enum value may be
  // a plain string or an object with one null member, and the unknown member "x" is skipped.
  const struct {
    std::string_view text;
    // Two layers are at work: the reader's result tells success from failure, while this optional
    // tells a JSON null from a record. Thus "null" reads successfully as nullopt, and "{}" as a
    // record with nothing set.
    std::optional<Requirements> expected;
  } cases[] = {
      {R"({"min_os":{"windows_build":10240,"macos":"12.0","glibc":"2.31"},"ram_mb":4096,
          "disk_mb":18446744073709551615,"cpu_features":["avx2","sse4.2"],"gpu":"recommended","x":[{}]})",
       full},
      {R"([[10240,"12.0","2.31"],4096,18446744073709551615,["avx2","sse4.2"],{"recommended":null}])", full},
      {"null", std::nullopt},
      {"{}", empty},
      {R"([null,null,null,[],null])", empty},
      {R"({"min_os":null,"ram_mb":null,"disk_mb":null,"gpu":null})", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = read_requirements_from_text(c.text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    EXPECT_EQ(*from_text, c.expected);
    auto from_value = read_requirements_from_value(parsed(c.text));
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(*from_value, c.expected);
  }
  // An empty object is a present record that differs from none.
  EXPECT_NE(std::optional<Requirements>(empty), std::optional<Requirements>());
}

TEST(Requirements, RefusesWrongShapesAndValues) {
  // Several cases sit just past a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32, and the
  // arrays hold four or six elements instead of five. 5.0 and 5e0 are refused although their value
  // is whole. A null cpu_features is refused, though leaving the member out is accepted.
  const std::string_view cases[] = {
      R"({"cpu_features":null})",
      R"({"cpu_features":"avx2"})",
      R"({"cpu_features":["avx2",1]})",
      R"({"gpu":"Required"})",
      R"({"gpu":{"required":1}})",
      R"({"gpu":{"required":null,"none":null}})",
      R"({"gpu":3})",
      R"({"ram_mb":-1})",
      R"({"ram_mb":5.0})",
      R"({"ram_mb":5e0})",
      R"({"disk_mb":18446744073709551616})",
      R"({"ram_mb":"4096"})",
      R"({"min_os":{"windows_build":4294967296}})",
      R"({"min_os":{"macos":12}})",
      R"({"min_os":[1,"x"]})",
      R"({"min_os":"12"})",
      R"([null,null,null,[]])",
      R"([null,null,null,[],null,null])",
      R"("none")",
      "true",
  };
  for (auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_requirements_from_text(text).has_value());
    EXPECT_FALSE(read_requirements_from_value(parsed(text)).has_value());
  }
}

TEST(Requirements, TextRefusesARepeatedMemberWhileAParsedValueTakesTheLater) {
  const struct {
    std::string_view text;
    std::uint64_t later;
  } cases[] = {{R"({"ram_mb":1,"ram_mb":2})", 2}, {R"({"min_os":{"glibc":"2.1","glibc":"2.2"},"ram_mb":3})", 3}};
  // In the second case the repeat is inside min_os, so the text reader must detect duplicates in
  // nested records too. Its ram_mb of 3 only shows that the outer record survived; the glibc value
  // is checked separately below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(read_requirements_from_text(c.text).has_value());
    auto from_value = read_requirements_from_value(parsed(c.text));
    // The first check rules out a read error, the second a null record; the double dereference
    // below needs both.
    ASSERT_TRUE(from_value.has_value() && from_value->has_value());
    EXPECT_EQ((*from_value)->ram_mb, c.later);
  }
  auto glibc = read_requirements_from_value(parsed(R"({"min_os":{"glibc":"2.1","glibc":"2.2"}})"));
  ASSERT_TRUE(glibc.has_value() && glibc->has_value());
  EXPECT_EQ((*glibc)->min_os->glibc, "2.2");
  // Unknown members may repeat in text.
  EXPECT_TRUE(read_requirements_from_text(R"({"x":1,"x":2})").has_value());
}

TEST(Requirements, EqualityLooksAtEveryField) {
  Requirements a;
  // An engaged min_os is needed so that the copy's glibc can be set through the optional below.
  a.min_os = MinOs{};
  a.cpu_features = {"avx"};
  auto b = a;
  EXPECT_EQ(a, b);
  b.min_os->glibc = "2.31";
  EXPECT_NE(a, b);
  // Resetting the copy leaves one difference per comparison, so no field can hide behind an
  // earlier change.
  b = a;
  b.cpu_features.push_back("sse");
  EXPECT_NE(a, b);
  b = a;
  b.gpu = GpuRequirement::None;
  EXPECT_NE(a, b);
}

TEST(FeedPlatform, OnlyTheSixWireNamesInBothSpellings) {
  const struct {
    std::string_view text;
    std::optional<FeedPlatform> expected;
  } cases[] = {
      {R"("windows-x64")", FeedPlatform::WindowsX64}, {R"("windows-arm64")", FeedPlatform::WindowsArm64},
      {R"("macos-arm64")", FeedPlatform::MacosArm64}, {R"("macos-x64")", FeedPlatform::MacosX64},
      {R"("linux-x64")", FeedPlatform::LinuxX64},     {R"({"linux-arm64":null})", FeedPlatform::LinuxArm64},
      {R"("Linux-x64")", std::nullopt},               {R"("linux-x86_64")", std::nullopt},
      {R"({"linux-x64":1})", std::nullopt},           {R"({"linux-x64":null,"macos-x64":null})", std::nullopt},
      {R"({})", std::nullopt},                        {R"(["linux-x64"])", std::nullopt},
      {"4", std::nullopt},                            {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = read_feed_platform_from_value(parsed(c.text));
    // A failed read is folded into nullopt, letting one comparison cover accepted and refused
    // names.
    EXPECT_EQ(p.has_value() ? std::optional<FeedPlatform>(*p) : std::nullopt, c.expected);
  }
  // The loop relies on platform codes running from zero without gaps, with the two Windows
  // platforms at 0 and 1.
  for (std::uint8_t code = 0; code < kFeedPlatformCount; ++code) {
    const auto p = static_cast<FeedPlatform>(code);
    EXPECT_EQ(parse_feed_platform_name(feed_platform_name(p)), p);
    EXPECT_EQ(is_windows_platform(p), code < 2);
  }
  auto unknown = parse_feed_platform_name("beos-x64");
  ASSERT_FALSE(unknown.has_value());
  // The error must list the accepted names in exactly this order and quoting, so adding or
  // reordering platforms affects this text.
  EXPECT_NE(unknown.error().message.find(
                "`windows-x64`, `windows-arm64`, `macos-arm64`, `macos-x64`, `linux-x64`, `linux-arm64`"),
            std::string::npos);
}

TEST(ArtifactKind, ToldFromTheEndingWithoutRegardToAsciiCase) {
  const struct {
    std::string_view name;
    ArtifactKind kind;
  } cases[] = {
      {"Tool-1.0-x86_64.AppImage", ArtifactKind::AppImage},
      {"tool.TAR.GZ", ArtifactKind::TarGz},
      {"https://h/x/tool_1.0_amd64.deb", ArtifactKind::Deb},
      {"tool.rpm", ArtifactKind::Rpm},
      {"Setup.MSI", ArtifactKind::Msi},
      {".msi", ArtifactKind::Msi},
      {"tool.zip", ArtifactKind::Zip},
      {"tool.dmg", ArtifactKind::Dmg},
      {"tool.tgz", ArtifactKind::Unknown},
      {"tool.exe", ArtifactKind::Unknown},
      {"msi", ArtifactKind::Unknown},
      {"", ArtifactKind::Unknown},
      {"tool.deb.sig", ArtifactKind::Unknown},
      {"tool.gz", ArtifactKind::Unknown},
  };
  // Only the final ending counts, dot included: ".msi" matches but "msi" does not, "tool.deb.sig"
  // is Unknown, and ".gz" needs ".tar" before it. A whole URL works as well as a bare name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(artifact_kind_from_name(c.name), c.kind);
  }
}

}  // namespace
}  // namespace qo::feed

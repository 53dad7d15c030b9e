/*
 * Checks the texts the window shows for times, sizes, versions and package downloads, mostly
 * through tables of inputs and exact results. Time zone and interface language belong to the whole
 * process, so small guard objects set them for a test and put them back when it ends, also when an
 * assertion leaves early. The program defines its own `tzset`, which counts calls before passing
 * them on, so that a test can prove how rarely the zone is read. The package tests walk an
 * iterator to its end over one made-up release.
 */
#include "ui/i18n/formatting.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/scoped_env.h"
#include "ui/i18n/languages.h"
#include "ui/state/tests/state_fixtures.h"

// Every call of tzset in this program, counted on its way to the C
// library's own (whose inner calls go past this one).
namespace {
// Tests compare differences of this counter, not its value, because the zone guard and earlier
// tests add to it too.
std::atomic<int> tzset_calls{0};
}  // namespace

extern "C" void tzset() noexcept {
  tzset_calls.fetch_add(1);
  using Tzset = void (*)();
  // A definition in the program is found before the C library's, so calls land here. RTLD_NEXT
  // asks for the next definition after this one; a plain lookup by name could find this function
  // again and recurse without end. The static keeps the result, so the lookup happens once.
  static const auto real = reinterpret_cast<Tzset>(::dlsym(RTLD_NEXT, "tzset"));
  real();
}

namespace qo::ui {
namespace {

using core::PackageKind;

// The interface language is process-wide: English again after a test.
struct EnglishAfterwards {
  ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
};

// TZ set for one test, and read again by the C library on the way in and out.
class SystemZone {
 public:
  explicit SystemZone(const std::string& zone) {
    env_.emplace();
    env_->set("TZ", zone);
    ::tzset();
  }
  ~SystemZone() {
    // The variable must be put back before `tzset` runs. Left to the member's own destruction it
    // would come after this body, and the C library would keep the test's zone.
    env_.reset();
    ::tzset();
  }
  SystemZone(const SystemZone&) = delete;
  SystemZone& operator=(const SystemZone&) = delete;

 private:
  std::optional<testing::ScopedEnv> env_;
};

// The first and last second at which the system's zone is applied, both included. One second
// beyond either, the Tokyo column shows the same time as UTC.
constexpr std::int64_t kEarliest = -377'705'023'201;
constexpr std::int64_t kLatest = 253'402'207'200;

TEST(TimeOfDay, IsTheSystemZonesClockInsideTheRangeAndUtcArithmeticOutsideIt) {
  // Outside the range the time is the remainder within a day of 86'400 seconds, rounded down so
  // that it is never negative: -1 gives second 86'399, which is 23:59. The case far in the future
  // adds whole days and 5:07 to 22:00, which wraps round to 03:07. The two extreme values check
  // that the arithmetic does not overflow.
  const struct {
    std::int64_t seconds;
    const char* utc;
    const char* tokyo;
  } cases[] = {
      {0, "00:00", "09:00"},
      {-1, "23:59", "08:59"},
      {1'700'000'000, "22:13", "07:13"},
      // Tokyo kept its local mean time (+9:18:59) before 1888.
      {kEarliest, "01:59", "11:18"},
      {kEarliest - 1, "01:59", "01:59"},
      {kLatest, "22:00", "07:00"},
      {kLatest + 1, "22:00", "22:00"},
      {kLatest + 86'400LL * 365 * 50'000 + 3'600 * 5 + 60 * 7, "03:07", "03:07"},
      {std::numeric_limits<std::int64_t>::max(), "15:30", "15:30"},
      {std::numeric_limits<std::int64_t>::min(), "08:29", "08:29"},
  };
  for (const char* zone : {"UTC", "Asia/Tokyo"}) {
    SystemZone system(zone);
    for (const auto& c : cases) {
      EXPECT_EQ(format_time_of_day(c.seconds), std::string(zone) == "UTC" ? c.utc : c.tokyo)
          << zone << " " << c.seconds;
    }
  }
}

TEST(TimeOfDay, FollowsAZoneChangedSinceTheLastCallAndAnUnknownZoneIsUtc) {
  SystemZone system("UTC");
  EXPECT_EQ(format_time_of_day(0), "00:00");
  // Declared after `system`, so it is destroyed first: its change to TZ is undone before the outer
  // guard restores what was there before the test.
  testing::ScopedEnv env;
  env.set("TZ", "Asia/Tokyo");  // no tzset here: the function reads the zone itself
  EXPECT_EQ(format_time_of_day(0), "09:00");
  env.set("TZ", "Nowhere/No_Such_Zone");
  EXPECT_EQ(format_time_of_day(3'600 * 13 + 60 * 45), "13:45");
}

TEST(TimeOfDay, ReadsTheZoneAgainOnlyAfterTzChanged) {
  SystemZone system("UTC");
  EXPECT_EQ(format_time_of_day(0), "00:00");
  // Taken after the first call, so that reading the zone set by the guard is not counted.
  const int before = tzset_calls.load();
  std::string last;
  for (int i = 0; i < 1000; ++i) last = format_time_of_day(60 * i);
  // The last call is for 60 * 999 = 59'940 seconds, which is 16 hours and 39 minutes.
  EXPECT_EQ(last, "16:39");
  EXPECT_EQ(tzset_calls.load() - before, 0);
  testing::ScopedEnv env;
  env.set("TZ", "Asia/Tokyo");
  EXPECT_EQ(format_time_of_day(0), "09:00");
  EXPECT_EQ(format_time_of_day(60), "09:01");
  // Two calls followed the change, but only the first had to read the zone.
  EXPECT_EQ(tzset_calls.load() - before, 1);
}

TEST(Size, CountsInThousandsWithOneDecimalAndArabicUnitWords) {
  // The unit is chosen from the byte count before rounding, so 999'999 is still counted in KB and
  // shows as 1000.0, not as 1.0 MB. GB is the largest unit, however big the number gets. 1'949 and
  // 1'951 lie on either side of the rounding step between 1.9 and 2.0.
  const struct {
    std::uint64_t bytes;
    const char* english;  // German is the same: a full stop in every language
    const char* arabic;
  } cases[] = {
      {0, "0 B", "0 بايت"},
      {999, "999 B", "999 بايت"},
      {1'000, "1.0 KB", "1.0 ك.ب"},
      {1'949, "1.9 KB", "1.9 ك.ب"},
      {1'951, "2.0 KB", "2.0 ك.ب"},
      {999'949, "999.9 KB", "999.9 ك.ب"},
      {999'999, "1000.0 KB", "1000.0 ك.ب"},
      {1'000'000, "1.0 MB", "1.0 م.ب"},
      {1'536'000, "1.5 MB", "1.5 م.ب"},
      {999'999'999, "1000.0 MB", "1000.0 م.ب"},
      {1'000'000'000, "1.0 GB", "1.0 ج.ب"},
      {2'000'000'000, "2.0 GB", "2.0 ج.ب"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.7 GB", "18446744073.7 ج.ب"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_size(c.bytes, "en"), c.english) << c.bytes;
    EXPECT_EQ(format_size(c.bytes, "de"), c.english) << c.bytes;
    EXPECT_EQ(format_size(c.bytes, "ar"), c.arabic) << c.bytes;
  }
}

TEST(Size, TakesTheArabicUnitsForAnyCodeThatBeginsWithAr) {
  // Only the first two letters decide, in lower case and at the very start: "arz" takes the Arabic
  // units, "AR" and "de-AR" do not. Two sizes are tried because plain bytes and the larger units
  // have separate words.
  const struct {
    const char* code;
    bool arabic;
  } cases[] = {
      {"ar", true}, {"ar-EG", true}, {"arz", true}, {"a", false},
      {"", false},  {"AR", false},   {"ra", false}, {"de-AR", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_size(999, c.code), c.arabic ? "999 بايت" : "999 B") << "'" << c.code << "'";
    EXPECT_EQ(format_size(1'536'000, c.code), c.arabic ? "1.5 م.ب" : "1.5 MB") << "'" << c.code << "'";
  }
}

TEST(TransferSize, CountsInBinaryUnitsWithAtLeastOneKilobyte) {
  // Here a unit is 1'024 of the one before; KB and MB are whole numbers and GB has one decimal.
  // 1'536 bytes are 1.5 KB and show as 2, while 0 is raised to 1. One byte short of a megabyte is
  // still counted in KB and rounds up to 1024.
  const struct {
    std::uint64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "1 KB"},
      {10, "1 KB"},
      {512, "1 KB"},
      {1'536, "2 KB"},
      {(1u << 20) - 1, "1024 KB"},
      {1u << 20, "1 MB"},
      {48'300'000, "46 MB"},
      {(1u << 30) - 1, "1024 MB"},
      {1u << 30, "1.0 GB"},
      {1'610'612'736, "1.5 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_transfer_size(c.bytes), c.expected) << c.bytes;
}

TEST(VersionLine, ShowsTheLaunchersNewVersionInItsDisplayFormWhenItIsTheVersionText) {
  test::TestCatalogue catalogue(test::small_profile(true));
  // The third number of the tag carries two values: 203 is 2 * 100 + 3 and shows as 2 r3. The name
  // is used only when a version follows the product's name, which keeps additions such as
  // "(spring)"; otherwise the tag is shown in its display form. A tag that is no version, such as
  // "nightly", stays as it is.
  const struct {
    const char* tag;
    const char* name;
    const char* expected;
  } cases[] = {
      {"0.6.0", "Qorvel Launcher 0.6.0", "0.5.0 → 0.6.0"},
      {"0.6.203", "Qorvel Launcher 0.6.203", "0.5.0 → 0.6.2 r3"},
      {"v0.6.203", "Release of the week", "0.5.0 → 0.6.2 r3"},
      {"0.6.203", "Qorvel Launcher 0.6.2 r3 (spring)", "0.5.0 → 0.6.2 r3 (spring)"},
      {"0.6.203", "Qorvel Launcher ", "0.5.0 → 0.6.2 r3"},
      {"nightly", "Nightly", "0.5.0 → nightly"},
  };
  for (const auto& c : cases) {
    core::Release release = test::release("Qorvel Launcher", c.tag);
    // The name is set apart from the tag so that the two can disagree, which is what the cases are
    // about.
    release.name = c.name;
    EXPECT_EQ(format_version_line("0.5.0", release), c.expected) << c.tag << " " << c.name;
  }
}

// A release of Foo with assets for three Linux kinds, one Windows installer
// and a Debian package of another product.
core::Release foo_release() {
  return test::release("Foo", "2.1.0",
                       {test::asset("foo-2.1.0-windows-x64.msi", 30'000'000),
                        test::asset("bar-2.1.0-linux-x86_64.flatpak", 5'000),
                        test::asset("foo-2.1.0-linux-x86_64.rpm", 3u << 19),
                        test::asset("foo-2.1.0-linux-x86_64.AppImage", 1u << 30),
                        test::asset("foo-2.1.0-linux-x86_64.deb", 10)});
}

// Takes the choices by value, so the walk uses up a copy. A finished iterator is asked once more,
// since a caller may go on calling after the end.
std::vector<std::pair<std::string, std::string>> all_choices(PackageChoices choices) {
  std::vector<std::pair<std::string, std::string>> out;
  while (auto choice = next_package_choice(choices)) out.push_back(std::move(*choice));
  EXPECT_EQ(next_package_choice(choices), std::nullopt) << "an ended iterator stays ended";
  return out;
}

TEST(PackageChoices, FollowThePreferredKindsAndSkipKindsWithoutAnAssetHere) {
  const core::Release release = foo_release();
  const std::vector<std::string> names{"foo"};
  // The order of this list decides the order of the results, not the order of the assets: the
  // release lists the RPM first, yet it comes out last. Flatpak is skipped because that asset
  // belongs to bar, and TarGz because there is none.
  const std::vector kinds{PackageKind::Msi,     PackageKind::AppImage, PackageKind::Flatpak,
                          PackageKind::Deb,     PackageKind::Rpm,      PackageKind::TarGz};
  using Choices = std::vector<std::pair<std::string, std::string>>;
  // The last two numbers are the system and the processor: 2 and 0 pick the Linux x86_64 assets,
  // while system 0 further down picks the Windows one. The sizes are download sizes, so 3 << 19
  // bytes, or 1.5 MB, show as 2 MB.
  EXPECT_EQ(all_choices({kinds, release, names, 2, 0}),
            (Choices{{"AppImage · 1.0 GB", "https://example.com/foo-2.1.0-linux-x86_64.AppImage"},
                     {"Debian package (.deb) · 1 KB", "https://example.com/foo-2.1.0-linux-x86_64.deb"},
                     {"RPM package (.rpm) · 2 MB", "https://example.com/foo-2.1.0-linux-x86_64.rpm"}}));

  const std::vector deb_first{PackageKind::Deb, PackageKind::AppImage};
  EXPECT_EQ(all_choices({deb_first, release, names, 2, 0}),
            (Choices{{"Debian package (.deb) · 1 KB", "https://example.com/foo-2.1.0-linux-x86_64.deb"},
                     {"AppImage · 1.0 GB", "https://example.com/foo-2.1.0-linux-x86_64.AppImage"}}));

  EXPECT_EQ(all_choices({kinds, release, names, 0, 0}),
            (Choices{{"Installer (.msi) · 29 MB", "https://example.com/foo-2.1.0-windows-x64.msi"}}));
  EXPECT_TRUE(all_choices({kinds, release, names, 2, 2}).empty()) << "no ARM64 asset";
  EXPECT_TRUE(all_choices({kinds, release, names, 255, 0}).empty()) << "an unknown system";
  EXPECT_TRUE(all_choices({kinds, release, names, 2, 255}).empty()) << "an unknown processor";
  EXPECT_TRUE(all_choices({{}, release, names, 2, 0}).empty()) << "no kinds";
  // Same release, system and kinds, but the other product's name: now only the Flatpak bundle
  // fits.
  const std::vector<std::string> bar{"bar"};
  EXPECT_EQ(all_choices({kinds, release, bar, 2, 0}),
            (Choices{{"Flatpak bundle · 5 KB", "https://example.com/bar-2.1.0-linux-x86_64.flatpak"}}));
}

TEST(PackageChoices, LabelTheKindsInTheInterfaceLanguage) {
  EnglishAfterwards english;
  const core::Release release = foo_release();
  const std::vector<std::string> names{"foo"};
  const std::vector kinds{PackageKind::Msi, PackageKind::Deb};
  const struct {
    const char* code;
    std::uint8_t os;
    const char* expected;
  } cases[] = {
      {"en", 2, "Debian package (.deb) · 1 KB"},
      {"de", 2, "Debian-Paket (.deb) · 1 KB"},
      {"ar", 2, "حزمة Debian (.deb) · 1 KB"},
      {"de", 0, "Installationsprogramm (.msi) · 29 MB"},
      {"ar", 0, "ملف تثبيت (.msi) · 29 MB"},
  };
  for (const auto& c : cases) {
    // The language has to be set before the choice is asked for, because the label is made in the
    // language current at that moment. The size stays in KB and MB even in Arabic, since
    // `format_transfer_size` takes no language, unlike `format_size`.
    set_current_language(*find_language(c.code));
    PackageChoices choices{kinds, release, names, c.os, 0};
    const auto choice = next_package_choice(choices);
    ASSERT_TRUE(choice.has_value()) << c.code;
    EXPECT_EQ(choice->first, c.expected) << c.code;
  }
}

}  // namespace
}  // namespace qo::ui

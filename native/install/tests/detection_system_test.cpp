// query_system_packages against the real dpkg-query, rpm and flatpak, on
// private databases that hold fixture packages installed by the real dpkg and
// rpm. None of these tools needs root with the private settings.
#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/brand_profile.h"
#include "native/install/detection.h"
#include "testing/package_databases.h"
#include "testing/temp_home.h"

namespace qo::native::install {

// Readable failures; internal, so another test file may print its own way.
[[maybe_unused]] static void PrintTo(const SystemPackage& p, std::ostream* out) {
  *out << "{" << p.name << ", " << p.version << ", kind " << static_cast<int>(p.kind) << "}";
}

namespace {

namespace fs = std::filesystem;
using qo::testing::PackageDatabases;
using qo::testing::run_tool;
using ::testing::UnorderedElementsAreArray;

using Packages = std::vector<SystemPackage>;

// Further program names are Debian and RPM candidates too, so this product
// would claim the machine's bash if its database were read.
constexpr std::array<std::string_view, 2> kShellNames = {"bash", "coreutils"};

core::ProfileProduct product(std::string_view id, std::string_view name,
                             std::span<const std::string_view> program_names = {}) {
  core::ProfileProduct p;
  p.id = id;
  p.name = name;
  p.program_names = program_names;
  return p;
}

const std::array<core::ProfileProduct, 5> kProducts = {
    product("qodebapp", "Qo Deb App"),   product("qorpmapp", "Qo Rpm App"),
    product("tonewright", "Tone Wright"), product("knothollow", "Knot Hollow"),
    product("qoshell", "Qo Shell", kShellNames),
};

core::BrandProfile test_profile(bool publishable) {
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  profile.products = kProducts;
  profile.publishable = publishable;
  return profile;
}

SystemPackage deb(std::string name, std::string version) {
  return {std::move(name), std::move(version), CopyKind::DebianPackage};
}
SystemPackage rpm(std::string name, std::string version) {
  return {std::move(name), std::move(version), CopyKind::RpmPackage};
}

// Each fixture is built once per test program, on first use.
const fs::path& shelf() {
  static const qo::testing::TempDir dir;
  return dir.path();
}
struct Fixtures {
  fs::path debapp = qo::testing::build_fixture_deb(shelf(), "qodebapp", "1.2.3-1");
  // Named after "Tone Wright" in hyphen form, so known only under a publishable profile.
  fs::path tone_wright = qo::testing::build_fixture_deb(shelf(), "tone-wright", "3.4.1-2");
  fs::path stranger_deb = qo::testing::build_fixture_deb(shelf(), "qostranger", "9.9-1");
  fs::path rpmapp = qo::testing::build_fixture_rpm(shelf(), "qorpmapp", "2.0.1");
  fs::path knot_hollow = qo::testing::build_fixture_rpm(shelf(), "knot-hollow", "0.9");
  fs::path stranger_rpm = qo::testing::build_fixture_rpm(shelf(), "qostranger", "9.9");
};
const Fixtures& fixtures() {
  static const Fixtures built;
  return built;
}

bool has_kind(const Packages& packages, CopyKind kind) {
  return std::ranges::any_of(packages, [&](const SystemPackage& p) { return p.kind == kind; });
}

TEST(DetectionSystem, FindsTheInstalledFixturesWithTheirVersionsAndOnlyProductPackages) {
  const PackageDatabases databases;
  for (const fs::path* deb_file : {&fixtures().debapp, &fixtures().tone_wright, &fixtures().stranger_deb}) {
    databases.install_deb(*deb_file);
  }
  for (const fs::path* rpm_file : {&fixtures().rpmapp, &fixtures().knot_hollow, &fixtures().stranger_rpm}) {
    databases.install_rpm(*rpm_file);
  }
  // Removed with its configuration kept: dpkg still lists it, as config-files.
  databases.add_dpkg_status_entry("qoshell", "1.0-1", "deinstall ok config-files");

  struct Case {
    bool publishable;
    Packages expected;
  };
  const Case cases[] = {
      {false, {deb("qodebapp", "1.2.3-1"), rpm("qorpmapp", "2.0.1")}},
      {true,
       {deb("qodebapp", "1.2.3-1"), deb("tone-wright", "3.4.1-2"), rpm("knot-hollow", "0.9"),
        rpm("qorpmapp", "2.0.1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.publishable ? "publishable" : "not publishable");
    const core::BrandProfile profile = test_profile(c.publishable);
    const Packages found = query_system_packages(profile);
    EXPECT_THAT(found, UnorderedElementsAreArray(c.expected));
    // Debian's answers come before RPM's.
    const auto first_rpm = std::ranges::find(found, CopyKind::RpmPackage, &SystemPackage::kind);
    EXPECT_TRUE(std::all_of(first_rpm, found.end(), [](const auto& p) { return p.kind == CopyKind::RpmPackage; }));
  }
}

TEST(DetectionSystem, NeverSeesTheMachinesDpkgDatabase) {
  // The machine's database does hold bash, which the test profile claims.
  const auto machine =
      run_tool({"dpkg-query", "--admindir=/var/lib/dpkg", "-W", "-f", "${Package}|${db:Status-Status}\n", "bash"});
  ASSERT_TRUE(machine.succeeded()) << machine.errors;
  ASSERT_EQ(machine.output, "bash|installed\n");

  const PackageDatabases databases;
  databases.install_deb(fixtures().debapp);
  EXPECT_EQ(query_system_packages(test_profile(true)), (Packages{deb("qodebapp", "1.2.3-1")}));
}

TEST(DetectionSystem, TheEmptyFlatpakInstallationAddsNothing) {
  const PackageDatabases databases;
  databases.install_deb(fixtures().debapp);
  ASSERT_FALSE(fs::exists(databases.flatpak_user_dir() / "repo"));
  const Packages found = query_system_packages(test_profile(true));
  // flatpak did run: it opened its private user installation.
  EXPECT_TRUE(fs::is_directory(databases.flatpak_user_dir() / "repo"));
  EXPECT_FALSE(has_kind(found, CopyKind::FlatpakApp));
  EXPECT_EQ(found, (Packages{deb("qodebapp", "1.2.3-1")}));
}

}  // namespace
}  // namespace qo::native::install

#include "native/install/package_kinds.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/install/system_root.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using Kinds = std::vector<PackageKind>;
using qo::testing::write_file;

constexpr PackageKind Deb = PackageKind::Deb;
constexpr PackageKind Rpm = PackageKind::Rpm;
constexpr PackageKind Flatpak = PackageKind::Flatpak;
constexpr PackageKind AppImage = PackageKind::AppImage;
constexpr PackageKind TarGz = PackageKind::TarGz;

// One computer as the kind probes see it: its fixed system files under a
// root of the test's own, the programs found on PATH (stand-ins, nothing
// else) and the launcher's environment.
struct Computer {
  // The tables fill these fields by position, so a new or moved field shifts the meaning of
  // existing rows. In {"ID=debian\n", "", false, {}, false, true, 1} the last three values are
  // appimage, sandbox and host_flatpak_exit.
  std::string os_release;             // /etc/os-release; empty: none
  std::string usr_lib_os_release;     // /usr/lib/os-release; empty: none
  bool image_based = false;           // /run/ostree-booted exists
  std::vector<std::string> programs;  // on PATH
  bool appimage = false;              // the launcher runs as an AppImage
  bool sandbox = false;               // inside a Flatpak sandbox
  int host_flatpak_exit = 0;          // what "flatpak-spawn --host flatpak --version" ends with
};

class PackageKinds : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the old root is back in place before the
  // temporary one is deleted.
  ~PackageKinds() override { set_system_root(old_root_); }

  void become(const Computer& c) {
    // emplace() discards the previous computer's folder first, so no file of an earlier table row
    // is left for the next one.
    root_.emplace();
    set_system_root(root_->path());
    if (!c.os_release.empty()) write_file(root_->path() / "etc/os-release", c.os_release);
    if (!c.usr_lib_os_release.empty()) write_file(root_->path() / "usr/lib/os-release", c.usr_lib_os_release);
    if (c.image_based) write_file(root_->path() / "run/ostree-booted", "");
    stand_ins_.emplace();
    for (const auto& program : c.programs) stand_ins_->add(program, {});
    // Added for each computer, sandboxed or not. The Fedora row has it on PATH and still expects
    // no Flatpak, so its presence alone must not count outside a sandbox.
    stand_ins_->add("flatpak-spawn", {.exit_code = c.host_flatpak_exit});
    // PATH is replaced, not extended: a dpkg or flatpak on the machine running the tests would
    // otherwise change the results.
    env_.set("PATH", stand_ins_->bin().string());
    if (c.appimage) {
      env_.set("APPIMAGE", "/home/user/Qorvel_Launcher.AppImage");
    } else {
      // One test calls become() many times, so a variable set by an earlier row has to be removed
      // explicitly.
      env_.unset("APPIMAGE");
    }
    if (c.sandbox) {
      env_.set("FLATPAK_ID", "com.qorvel.Launcher");
    } else {
      env_.unset("FLATPAK_ID");
    }
  }

  std::optional<qo::testing::TempDir> root_;
  std::optional<qo::testing::CommandStandIns> stand_ins_;
  qo::testing::ScopedEnv env_;

 private:
  // set_system_root returns the root it replaces. Passing "/" here serves to obtain that value;
  // become() sets the root that the tests use.
  fs::path old_root_ = set_system_root("/");
};

// Includes flatpak, which is why rows with these tools can still expect Flatpak where Deb is ruled
// out.
const std::vector<std::string> kDebianTools = {"pkexec", "apt-get", "dpkg", "flatpak"};

TEST_F(PackageKinds, SupportedKindsFollowTheSandboxTheToolsAndTheDistribution) {
  struct Case {
    std::string name;
    Computer computer;
    Kinds kinds;
  };
  // Deb needs a Debian-like distribution, a system that is not image-based, and its tools:
  // dropping pkexec or dpkg leaves {AppImage}. ID_LIKE is matched word by word, so "someother
  // ubuntu" counts through its second word. Running as an AppImage keeps the same kinds but moves
  // AppImage to the front. In a sandbox, exit code 0 from the host's flatpak puts Flatpak first,
  // and exit code 1 drops it.
  const std::vector<Case> cases = {
      {"a usual Debian desktop", {"ID=debian\n", "", false, kDebianTools}, {Deb, Flatpak, AppImage}},
      {"an image-based system with the tools", {"ID=debian\n", "", true, kDebianTools}, {Flatpak, AppImage}},
      {"Fedora", {"ID=fedora\n", "", false, {"pkexec", "rpm"}}, {Rpm, AppImage}},
      {"an image-based Fedora", {"ID=fedora\n", "", true, {"pkexec", "rpm"}}, {AppImage}},
      {"a derivative through ID_LIKE", {"ID=mintish\nID_LIKE=\"someother ubuntu\"\n", "", false, kDebianTools},
       {Deb, Flatpak, AppImage}},
      {"only /usr/lib/os-release", {"", "ID=ubuntu\n", false, {"pkexec", "apt-get", "dpkg"}}, {Deb, AppImage}},
      {"no os-release", {"", "", false, kDebianTools}, {Flatpak, AppImage}},
      {"without pkexec", {"ID=debian\n", "", false, {"apt-get", "dpkg"}}, {AppImage}},
      {"without dpkg", {"ID=debian\n", "", false, {"pkexec", "apt-get"}}, {AppImage}},
      {"Debian tools on an RPM distribution", {"ID=fedora\n", "", false, kDebianTools}, {Flatpak, AppImage}},
      {"running as an AppImage", {"ID=debian\n", "", false, kDebianTools, true}, {AppImage, Deb, Flatpak}},
      {"a sandbox with the host's flatpak", {"ID=debian\n", "", false, {}, false, true, 0}, {Flatpak, TarGz, AppImage}},
      {"a sandbox without it", {"ID=debian\n", "", false, {}, false, true, 1}, {TarGz, AppImage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    become(c.computer);
    // Vectors are compared in order, so {Deb, AppImage} and {AppImage, Deb} are different answers.
    EXPECT_EQ(supported_package_kinds(), c.kinds);
  }
}

TEST_F(PackageKinds, AllowedKindsInBothModes) {
  become({"ID=debian\n", "", false, kDebianTools});
  // The "plain" rows below are worked out from exactly this list, so the test stops here if it
  // differs.
  ASSERT_EQ(supported_package_kinds(), (Kinds{Deb, Flatpak, AppImage}));
  // Both profiles are copies with publishable set explicitly, so the result does not depend on the
  // built-in value.
  core::BrandProfile verified = core::BUILTIN_BRAND_PROFILE;
  verified.publishable = true;
  core::BrandProfile plain = verified;
  plain.publishable = false;
  // A recorded copy takes its kind from the record, whereas a distribution package's kind follows
  // from its CopyKind.
  Record tarball;
  tarball.kind = TarGz;
  const InstalledCopy recorded{CopyKind::Recorded, "/home/user/app"};
  const InstalledCopy deb{CopyKind::DebianPackage, "/usr/bin/qostudio"};
  const InstalledCopy rpm{CopyKind::RpmPackage, "/usr/bin/qostudio"};
  const InstalledCopy pacman{CopyKind::PacmanPackage, "/usr/bin/qostudio"};
  struct Case {
    std::string name;
    const core::BrandProfile* profile;
    std::optional<InstalledCopy> copy;
    const Record* record;
    Kinds preferred;
    Kinds allowed;
  };
  // With the verified profile, a known installed kind is the only answer; otherwise the preference
  // is returned as given, even Rpm on this Debian system or an empty list. With the plain one, an
  // installed kind counts only if supported. Otherwise unsupported preferences are dropped and the
  // remaining supported kinds appended: {Rpm, AppImage} loses Rpm and becomes {AppImage, Deb,
  // Flatpak}. Repeated preferences are not merged.
  const std::vector<Case> cases = {
      {"verified, a package installed", &verified, deb, nullptr, {AppImage}, {Deb}},
      {"verified, nothing installed", &verified, std::nullopt, nullptr, {Rpm, AppImage}, {Rpm, AppImage}},
      {"verified, no preference", &verified, std::nullopt, nullptr, {}, {}},
      {"verified, a recorded tarball", &verified, recorded, &tarball, {AppImage}, {TarGz}},
      {"verified, recorded without a record", &verified, recorded, nullptr, {AppImage, Deb}, {AppImage, Deb}},
      {"verified, a pacman package has no kind", &verified, pacman, nullptr, {AppImage}, {AppImage}},
      {"plain, the preference first, then the rest", &plain, std::nullopt, nullptr, {Rpm, AppImage},
       {AppImage, Deb, Flatpak}},
      {"plain, a repeated preference stays repeated", &plain, std::nullopt, nullptr, {AppImage, AppImage},
       {AppImage, AppImage, Deb, Flatpak}},
      {"plain, a supported installed kind", &plain, deb, nullptr, {AppImage}, {Deb}},
      {"plain, an installed kind this system lacks", &plain, rpm, nullptr, {Flatpak}, {Flatpak, Deb, AppImage}},
      {"plain, a recorded tarball this system lacks", &plain, recorded, &tarball, {}, {Deb, Flatpak, AppImage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allowed_package_kinds(c.copy, c.record, c.preferred, *c.profile), c.allowed);
  }
}

TEST(InstallDryRun, OnlyTheExactValueOrTheCompanionsSwitchTurnsItOn) {
  qo::testing::ScopedEnv env;
  struct Case {
    // No value means that the variable is unset, which is a different case from an empty string.
    std::optional<std::string> value;
    bool switch_on;
    bool dry_run;
  };
  // The value is compared exactly, so "true" and "1" with a space on either side stay off. The
  // switch wins over the variable: "0" with the switch on is still a dry run.
  const std::vector<Case> cases = {
      {std::nullopt, false, false}, {"1", false, true},  {"true", false, false}, {" 1", false, false},
      {"1 ", false, false},         {"0", false, false}, {"", false, false},     {std::nullopt, true, true},
      {"0", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)") + (c.switch_on ? " with the switch" : ""));
    if (c.value) {
      env.set("QOLAUNCHER_INSTALL_DRY_RUN", *c.value);
    } else {
      env.unset("QOLAUNCHER_INSTALL_DRY_RUN");
    }
    // Set for each row because the switch keeps its value between calls.
    set_dry_run_switch(c.switch_on);
    EXPECT_EQ(install_dry_run(), c.dry_run);
  }
  // ScopedEnv looks after the environment only; a switch left on would carry over into later tests
  // of the same process.
  set_dry_run_switch(false);
}

}  // namespace
}  // namespace qo::native::install

/*
 * Checks the texts and choices shown while the launcher updates itself: progress captions, byte
 * sizes, which button is offered, which file or page a download opens, and the title of a failure.
 * Most cases are tables fed to plain functions. The choice of button and download also reads the
 * interface state, and one input, the package-managed flag, is shared by the whole process and
 * must be restored.
 */
#include "ui/state/launcher_update_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/backend/launcher_restart.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

namespace event = native::backend::event;

constexpr std::uint64_t kGibi = 1ULL << 30;
constexpr std::uint64_t kMebi = 1ULL << 20;

struct CaptionCase {
  const char* name;
  native::InstallProgress progress;
  std::string caption;
  bool determinate;
  bool cancellable;
};

// Only a download of known size has a filling bar, and only waiting for other installs can be
// cancelled. A total of 0 means that the size is unknown and drops the byte counts from the
// caption. Reconnecting looks like such a download even though it carries 10 of 100.
TEST(SelfUpdateCaption, EveryProgressStateHasItsCaptionBarKindAndControl) {
  const std::vector<CaptionCase> cases = {
      {"download of known size", native::Downloading{512, 3 * kGibi}, "Downloading 1 KB of 3.0 GB", true, false},
      {"download of unknown size", native::Downloading{20 * kMebi, 0}, "Downloading…", false, false},
      {"reconnecting", native::Reconnecting{10, 100}, "Downloading…", false, false},
      {"verifying", native::Verifying{}, "Verifying…", false, false},
      {"waiting", native::Waiting{}, "Waiting for other installs…", false, true},
      {"approval to remove the all-users copy", native::Approval{native::ApprovalReason::RemoveAllUsersCopy},
       "Approve removing the old copy for all users…", false, false},
      {"approval for an all-users install", native::Approval{native::ApprovalReason::AllUsersInstall},
       "Waiting for administrator approval…", false, false},
      {"approval after a per-user failure", native::Approval{native::ApprovalReason::PerUserFailed},
       "Waiting for administrator approval…", false, false},
      {"installing", native::Installing{}, "Installing, then restarting…", false, false},
      {"removing", native::Removing{}, "Installing, then restarting…", false, false},
      {"installer open", native::InstallerOpen{}, "Installing, then restarting…", false, false},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(self_update_caption(c.progress), c.caption);
    EXPECT_EQ(self_update_determinate(c.progress), c.determinate);
    EXPECT_EQ(self_update_can_cancel(c.progress), c.cancellable);
  }
}

// A total of 0 must give 0 and not a division by zero, and reconnecting gives 0 in spite of its 25
// of 100.
TEST(SelfUpdateCaption, FractionFollowsOnlyADownloadOfKnownSize) {
  EXPECT_FLOAT_EQ(self_update_fraction(native::Downloading{25, 100}), 0.25F);
  EXPECT_FLOAT_EQ(self_update_fraction(native::Downloading{25, 0}), 0);
  EXPECT_FLOAT_EQ(self_update_fraction(native::Reconnecting{25, 100}), 0);
}

// The translation is looked up by the text that still has its placeholders. With the numbers
// filled in first, no entry would match and the caption would stay English.
TEST(SelfUpdateCaption, IsTranslatedBeforeTheByteCountsGoIn) {
  const test::InterfaceLanguage arabic("ar");
  const std::string caption = self_update_caption(native::Downloading{20 * kMebi, 3 * kGibi});
  EXPECT_NE(caption.find("20 MB"), std::string::npos) << caption;
  EXPECT_NE(caption.find("3.0 GB"), std::string::npos) << caption;
  EXPECT_EQ(caption.find("Downloading"), std::string::npos) << caption;
  // A brace left over would mean a placeholder that the translated text names differently from the
  // code.
  EXPECT_EQ(caption.find('{'), std::string::npos) << caption;
}

TEST(LauncherTransferSize, PicksTheUnitByPowersOfTwoAndRoundsTiesToEven) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1 KB"},
      {512, "1 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1 MB"},
      {20'971'520, "20 MB"},
      {kMebi * 5 / 2, "2 MB"},  // 2.5 MiB: a tie, to even
      {kMebi * 7 / 2, "4 MB"},
      {kGibi - 1, "1024 MB"},
      {3 * kGibi, "3.0 GB"},
      {kGibi * 5 / 4, "1.2 GB"},  // 1.25 GiB: a tie, to even
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(launcher_transfer_size(bytes), text) << bytes;
}

// The package-managed flag is process-wide; put it back whatever happens.
class PackageManagedCopy {
 public:
  // Saves the old value before storing the new one; the destructor puts it back, also when a
  // failed assertion leaves the test early.
  explicit PackageManagedCopy(bool value) : before_(native::backend::package_managed_copy.load()) {
    native::backend::package_managed_copy.store(value);
  }
  ~PackageManagedCopy() { native::backend::package_managed_copy.store(before_); }
  // A copy would restore the flag a second time, possibly after someone else had changed it, so
  // copying is ruled out.
  PackageManagedCopy(const PackageManagedCopy&) = delete;
  PackageManagedCopy& operator=(const PackageManagedCopy&) = delete;

 private:
  bool before_;
};

// The ability to self-update decides first, whatever the other two say. Without it, the download
// page is offered only when the copy is package-managed and the profile is publishable; otherwise
// the plain download remains.
TEST(FirstSelfUpdateControl, SelfUpdateFirstThenPackageManagerOnlyUnderAPublishableProfile) {
  struct Case {
    bool can_self_update;
    bool package_managed;
    bool publishable;
    SelfUpdateControl expected;
  };
  const std::vector<Case> cases = {
      {true, true, true, SelfUpdateControl::UpdateAndRestart},
      {true, false, false, SelfUpdateControl::UpdateAndRestart},
      {false, true, true, SelfUpdateControl::OpenDownloadPage},
      {false, true, false, SelfUpdateControl::Download},
      {false, false, true, SelfUpdateControl::Download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.can_self_update << c.package_managed << c.publishable);
    test::StateRig rig(test::small_profile(c.publishable));
    // Lives for one pass of the loop, so each case starts from the flag's value before the test.
    const PackageManagedCopy managed(c.package_managed);
    rig.app.can_self_update = c.can_self_update;
    EXPECT_EQ(first_self_update_control(rig.app), c.expected);
  }
}

// The order of preference belongs to the system, not to the release: the .deb is listed first in
// the first case, yet the AppImage is chosen. An .rpm is not looked for on Linux, so a release
// with only that and a .dmg leads to the release page. A file of another product is passed over
// although its system and kind fit.
TEST(OpenLauncherDownload, ChoosesThisPlatformsAssetElseTheReleasePage) {
  const core::Asset appimage = test::asset("qolauncher-0.6.0-linux-x86_64.AppImage");
  const core::Asset deb = test::asset("qolauncher-0.6.0-linux-x86_64.deb");
  const core::Asset rpm = test::asset("qolauncher-0.6.0-linux-x86_64.rpm");
  const core::Asset dmg = test::asset("qolauncher-0.6.0-macos-universal.dmg");
  const core::Asset msi = test::asset("qolauncher-0.6.0-windows-x64.msi");
  const core::Asset other_product = test::asset("qostudio-0.6.0-linux-x86_64.AppImage");
  const std::string page = "https://example.com/releases/0.6.0";
  struct Case {
    const char* name;
    std::uint8_t os;
    std::uint8_t arch;
    std::vector<core::Asset> assets;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"linux prefers the AppImage", 2, 0, {deb, appimage, dmg}, appimage.url},
      {"linux takes the .deb next", 2, 0, {rpm, deb}, deb.url},
      {"linux has no kind it looks for", 2, 0, {rpm, dmg}, page},
      {"another product's file", 2, 0, {other_product}, page},
      {"macOS", 1, 2, {appimage, dmg}, dmg.url},
      {"Windows", 0, 0, {appimage, msi}, msi.url},
      {"an unknown system looks for nothing", 255, 0, {appimage, deb, dmg, msi}, page},
  };
  test::StateRig rig(test::small_profile(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Release offer = test::release("Qorvel Launcher", "0.6.0", c.assets);
    offer.html_url = page;
    // System and architecture are read from the state, so all systems can be tested on one
    // machine. The codes here are 0 for Windows, 1 for macOS and 2 for Linux.
    rig.app.platform_os = c.os;
    rig.app.platform_arch = c.arch;
    EXPECT_EQ(open_launcher_download(offer, rig.app), c.expected);
  }
}

// The site appears as a bare host, without a scheme or a path.
TEST(PackageManagerNote, EndsWithTheHostOfTheMakersSite) {
  test::StateRig rig(test::small_profile(true));
  EXPECT_EQ(package_manager_note(),
            "This copy is managed by your package manager; download the new .deb/.rpm from qorvel.com");
}

// The title tests whether a code is present, not whether it differs from zero, so code 0 is still
// shown. A negative code is printed as signed decimal. Without a version the launcher's name takes
// its place, and the failure's own message stays out of the title.
TEST(SelfUpdateFailureTitle, NamesTheTargetAndTheInstallersCodeWhenThereIsOne) {
  test::StateRig rig(test::small_profile(true));
  struct Case {
    std::optional<std::string> version;
    std::optional<std::int32_t> code;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"0.6.0", std::nullopt, "Update to 0.6.0 failed"},
      {std::nullopt, std::nullopt, "Update to Qorvel Launcher failed"},
      {"0.6.0", 1603, "Update to 0.6.0 failed (Windows Installer code 1603)"},
      {"0.6.0", 0, "Update to 0.6.0 failed (Windows Installer code 0)"},
      {std::nullopt, -2147024891, "Update to Qorvel Launcher failed (Windows Installer code -2147024891)"},
  };
  for (const Case& c : cases) {
    const event::SelfUpdateFailedEarlier failure{"Broken / معطل", c.version, std::nullopt, c.code};
    EXPECT_EQ(self_update_failure_title(failure), c.title);
  }
}

}  // namespace
}  // namespace qo::ui

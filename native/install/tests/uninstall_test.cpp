/*
 * Runs removals against a scratch home and checks both what disappears and what must survive. Most
 * tests stage a real install or place a file, then call remove_installation() with its record or
 * uninstall_app() with a found copy. The fixture's plain_ profile has publishable switched off,
 * which sends uninstall_app() down the path chosen by the kind of copy even when a record exists.
 * Refusal tests compare error texts exactly, and several also compare a listing of the whole home
 * from before and after, so a partial deletion fails them.
 */
#include "native/install/uninstall.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/install/appimage.h"
#include "native/install/revision_intent.h"
#include "native/install/rollback.h"
#include "native/install/staged_install.h"
#include "native/install/tests/install_fixtures.h"
#include "testing/command_stand_in.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using fixtures::Artifact;
using fixtures::names_in;
using fixtures::tree_listing;
using qo::testing::read_file;
using qo::testing::write_file;

class Uninstall : public fixtures::InstallHome {
 protected:
  Uninstall() { plain_.publishable = false; }

  // Stages an artifact as the launcher would and gives back the resulting record. It throws on
  // failure because the ASSERT macros cannot be used in a function that returns a value; the
  // exception ends the test with the install's own error text.
  Record install(const Artifact& a, PackageKind kind = PackageKind::AppImage) {
    auto record = stage_install(studio_, a.release, a.asset, kind, a.path, std::nullopt, nullptr, dirs_, app_dirs_,
                                control_, {}, false, consent_.recorder());
    if (!record) throw std::runtime_error(record.error());
    return *record;
  }
  // Removes through the record with the default profile, using studio_ unless another product is
  // given. Progress is gathered in seen_, which keeps growing over several calls until a test
  // clears it.
  Expected<void, std::string> remove(const Record& record, const core::ProfileProduct* product = nullptr) {
    return remove_installation(product ? *product : studio_, record, dirs_, app_dirs_, control_,
                               [this](const InstallProgress& p) { seen_.push_back(p); });
  }

  const core::ProfileProduct& studio_ = builtin_product("qostudio");
  core::BrandProfile plain_ = core::BUILTIN_BRAND_PROFILE;
  std::vector<InstallProgress> seen_;
};

TEST_F(Uninstall, AStagedInstallGoesWithItsEntryRollbackFolderAndMarker) {
  struct Case {
    PackageKind kind;
    bool rolled_back;  // with the rollback's intent, which no saved record spent, in the rollback folder
  };
  for (const auto [kind, rolled_back] :
       {Case{PackageKind::AppImage, false}, Case{PackageKind::TarGz, false}, Case{PackageKind::TarGz, true}}) {
    SCOPED_TRACE(fmt::format("{}{}", package_kind_label(kind), rolled_back ? ", rolled back" : ""));
    const auto make = [&](std::string_view version) {
      return kind == PackageKind::AppImage ? appimage("qostudio", version)
                                           : fixtures::make_tarball(downloads_.path(), "qostudio", version);
    };
    // Two versions are installed in turn, so that the second has a predecessor: 1.1.1 is current
    // and 1.0.1 is what a rollback can return to.
    install(make("1.0.1"), kind);
    Record record = install(make("1.1.1"), kind);
    if (rolled_back) {
      auto back = restore_previous_revision(studio_, dirs_, app_dirs_, control_, {});
      ASSERT_TRUE(back) << back.error();
      // The intent file has to be there beforehand, or this case would prove nothing. If the
      // removal left it behind, the final rmdir of the rollback folder would fail silently and the
      // folder check below would catch it.
      ASSERT_TRUE(fs::is_regular_file(rollback_folder("qostudio") / kRevisionIntentName));
      // The rollback yields a new record, and the removal must work from that one instead of the
      // record of 1.1.1.
      record = *back;
    }
    ASSERT_TRUE(fs::exists(entry_path(studio_)));
    // Drops the progress of the previous case's removal, since the fixture object is shared by all
    // turns of this loop.
    seen_.clear();

    auto removed = remove(record);
    ASSERT_TRUE(removed) << removed.error();
    // symlink_status() looks at the link itself, so a dangling link left at one of these places
    // counts as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(product_folder("qostudio"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry_path(studio_))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(rollback_folder("qostudio"))));
    EXPECT_EQ(marker_version("qostudio"), std::nullopt);
    EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{}) << "no staging folder is left";
    EXPECT_EQ(seen_, std::vector<InstallProgress>{Removing{}});
  }
}

TEST_F(Uninstall, AForeignFileKeepsTheRollbackFolderAndAForeignEntryStays) {
  const Record record = install(appimage("qostudio", "1.0.1"));
  // The history does not name this file, so the removal passes over it. The folder then isn't
  // empty and its rmdir fails, which must not turn the removal into an error.
  write_file(rollback_folder("qostudio") / "notes.txt", "mine");
  const std::string foreign = "[Desktop Entry]\nExec=/opt/studio/studio %F\n";
  // The entry sits at the product's own path but starts /opt/studio/studio, not the recorded
  // program. The program it starts decides, not its file name.
  write_file(entry_path(studio_), foreign);
  auto removed = remove(record);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(names_in(rollback_folder("qostudio")), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read_file(entry_path(studio_)), foreign);
  EXPECT_FALSE(fs::exists(product_folder("qostudio")));
}

TEST_F(Uninstall, RefusalsOfARemovalDeleteNothing) {
  const Record record = install(fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1"), PackageKind::TarGz);
  // The installed tree, reached once more through a link inside the product folder.
  fs::create_directory_symlink(current_tree("qostudio"), product_folder("qostudio") / "link");
  // The slash would make the id span two path components, although it is meant to name a single
  // folder.
  core::ProfileProduct unsafe = studio_;
  unsafe.id = "qo/studio";
  Record outside = record;
  outside.path = home_.path() / "elsewhere/bin/qostudio";
  Record through_link = record;
  through_link.path = product_folder("qostudio") / "link/bin/qostudio";
  Record dotdot = record;
  // By its components this path starts inside the product folder, then climbs out: "current/.."
  // cancels out, the next ".." leaves the product folder, and the rest names another product's
  // program. A plain prefix comparison would accept it.
  dotdot.path = product_folder("qostudio") / "current/../../qocanvas/current/bin/qocanvas";
  Record flatpak = record;
  flatpak.kind = PackageKind::Flatpak;
  flatpak.path = "/opt/qostudio/qostudio";
  // The program runs during the whole table. The unsafe id case uses the same record, so its
  // expected error also shows that the id is checked before the running app.
  fixtures::RunningApp running(record.path);

  struct Case {
    std::string name;
    const core::ProfileProduct* product;
    const Record* record;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an unsafe id", &unsafe, &record, "Unsafe product identifier"},
      {"the app is open", &studio_, &record, "Qorvel Studio is open. Close Qorvel Studio to remove it."},
      {"a record outside its folder", &studio_, &outside, "Installation is outside the managed product folder"},
      {"a record reached through a link", &studio_, &through_link, "Installation paths must not contain links"},
      {"a record leaving through ..", &studio_, &dotdot, "Unsafe installation path"},
      {"a kind without a removal here", &studio_, &flatpak, "This package cannot be removed on this platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The listing is taken anew for each case and must be identical after the refusal, so a check
    // placed after the first deletion would be noticed.
    const auto before = tree_listing(home_.path());
    auto result = remove(*c.record, c.product);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(tree_listing(home_.path()), before);
  }
  running.stop();
}

TEST_F(Uninstall, ARecordedPackageIsFoundInThePackageListWithASafeName) {
  static constexpr std::array<std::string_view, 1> kDashed = {"-qostudio"};
  core::ProfileProduct dashed = studio_;
  dashed.package_names = kDashed;
  Record deb;
  deb.kind = PackageKind::Deb;
  deb.path = "/usr/bin/qostudio";
  Record rpm = deb;
  rpm.kind = PackageKind::Rpm;
  Record appimage_record = deb;
  appimage_record.kind = PackageKind::AppImage;
  // The list holds a Debian package with the normal name and an RPM package whose name begins with
  // a dash. Each refusal below depends on that pairing of kind and name.
  const std::vector<SystemPackage> packages = {{"qostudio", "1:1.2.3-1", CopyKind::DebianPackage},
                                               {"-qostudio", "1.0", CopyKind::RpmPackage}};

  auto copy = recorded_system_package(studio_, deb, packages);
  ASSERT_TRUE(copy) << copy.error();
  // The location comes from the record, the name and version from the list. Epoch and package
  // revision are dropped on the way: "1:1.2.3-1" is read as 1.2.3.
  EXPECT_EQ(*copy, (InstalledCopy{CopyKind::DebianPackage, "/usr/bin/qostudio", core::parse_version("1.2.3"),
                                  "qostudio"}));
  struct Case {
    const core::ProfileProduct* product;
    const Record* record;
    std::string error;
  };
  // The second case finds no RPM under the product's usual names, as only the Debian package
  // matches them. The third does find its package by the dashed name, so it is the identity check
  // that refuses it.
  for (const auto& c : std::vector<Case>{
           {&studio_, &appimage_record, "The installation is not a Debian or RPM package"},
           {&studio_, &rpm, "The installed system package was not found; refresh before removal"},
           {&dashed, &rpm, "Unsafe installed system package identity"},
       }) {
    auto refused = recorded_system_package(*c.product, *c.record, packages);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST_F(Uninstall, APackageNameThatBeginsWithADashStartsNoTool) {
  static constexpr std::array<std::string_view, 1> kDashed = {"-qostudio"};
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  std::vector<core::ProfileProduct> products(profile.products.begin(), profile.products.end());
  for (auto& p : products) {
    // The product must claim the dashed name itself. Otherwise the lookup would end in "not found"
    // and the check on the name would never be reached.
    if (p.id == "qostudio") p.package_names = kDashed;
  }
  profile.products = products;
  // Taken from the changed list, so the product passed in and the profile used for the package
  // query agree on the dashed name.
  const auto product = std::find_if(products.begin(), products.end(), [](const auto& p) { return p.id == "qostudio"; });
  qo::testing::CommandStandIns tools;
  tools.add("dpkg-query", {.standard_output = "-qostudio|installed|1.0\n"});
  tools.add("pkexec", {});
  // The stand-ins' own shell tools, and no real package tool.
  const qo::testing::TempDir shell_tools;
  for (const char* tool : {"cat", "rm"}) fs::create_symlink(fs::path("/bin") / tool, shell_tools.path() / tool);
  env_.set("PATH", tools.bin().string() + ":" + shell_tools.path().string());
  Record deb;
  deb.kind = PackageKind::Deb;
  deb.path = "/usr/bin/qostudio";
  auto refused = remove_installation(*product, deb, dirs_, app_dirs_, control_, {}, profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsafe installed system package identity");
  // One query shows that the lookup really ran; no pkexec call shows that the refusal came before
  // a privileged tool was started.
  EXPECT_EQ(tools.calls("dpkg-query").size(), 1u);
  EXPECT_TRUE(tools.calls("pkexec").empty());
}

TEST_F(Uninstall, PlainModeRemovesOnlyWhatTheLauncherPlaced) {
  const fs::path placed_folder = home_.path() / "Applications";
  // Creates the file as well as naming it. It is called from within each prepare function, so a
  // case's file appears only when its turn comes.
  const auto placed = [&](std::string_view name) {
    const fs::path program = placed_folder / std::string(name);
    write_file(program, "#!/bin/sh\n");
    return program;
  };
  const fs::path downloads = home_.path() / "Downloads/qostudio.AppImage";
  struct Case {
    std::string name;
    std::function<InstalledCopy()> prepare;
    bool with_record;
    std::optional<std::string> error;  // none: removed
  };
  const std::vector<Case> cases = {
      {"an AppImage the launcher placed", [&] { return InstalledCopy{CopyKind::AppImage, placed("Studio.APPIMAGE").string()}; },
       false, std::nullopt},
      {"an AppImage elsewhere",
       [&] {
         write_file(downloads, "#!/bin/sh\n");
         return InstalledCopy{CopyKind::AppImage, downloads.string()};
       },
       false, fmt::format("{} wasn't installed by the launcher. Remove it the way it was added.", downloads.string())},
      {"the AppImage elsewhere that the record names",
       [&] {
         write_file(downloads, "#!/bin/sh\n");
         return InstalledCopy{CopyKind::Recorded, downloads.string()};
       },
       true, std::nullopt},
      {"not an AppImage", [&] { return InstalledCopy{CopyKind::AppImage, placed("studio.AppImage.zip").string()}; },
       false, fmt::format("{} isn't an AppImage, so it was left alone", (placed_folder / "studio.AppImage.zip").string())},
      {"a hidden name without an extension", [&] { return InstalledCopy{CopyKind::AppImage, placed(".appimage").string()}; },
       false, fmt::format("{} isn't an AppImage, so it was left alone", (placed_folder / ".appimage").string())},
      {"a program found by name",
       [&] { return InstalledCopy{CopyKind::SystemBinary, placed("qostudio.AppImage").string()}; }, false,
       "Qorvel Studio was installed outside the launcher. Update or remove it the way it was installed."},
      {"a macOS application", [&] { return InstalledCopy{CopyKind::MacApplication, "/none"}; }, false,
       "Applications folder can't be removed from here"},
      {"a Windows install", [&] { return InstalledCopy{CopyKind::WindowsInstaller, "/none"}; }, false,
       "Windows Installer can't be removed from here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstalledCopy copy = c.prepare();
    Record record;
    // The record is filled in for every case but handed over only where with_record is set, so the
    // "elsewhere" pair differs by the record and the kind of copy.
    record.path = copy.location;
    // Taken after prepare() has written its file, or that file would show up as a difference.
    const auto before = tree_listing(home_.path());
    auto result = uninstall_app(studio_, copy, c.with_record ? &record : nullptr, dirs_, control_, {}, plain_);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_EQ(tree_listing(home_.path()), before);
    } else {
      EXPECT_TRUE(result) << result.error();
      EXPECT_FALSE(fs::exists(copy.location));
    }
  }
}

TEST_F(Uninstall, PlainModeTakesTheEntryThatStartsTheAppImageAndTheListedIcon) {
  const fs::path download = downloads_.path() / "qostudio-1.0.1-x86_64.AppImage";
  write_file(download, "#!/bin/sh\necho 1.0.1\n");
  auto placed = place_appimage(studio_, download, download.filename().string(), std::nullopt);
  ASSERT_TRUE(placed);
  // Writes the icon and the menu entry for the placed program and lists both in the record. The
  // list matters later: the icon is deleted only if the record names it.
  const Record record = write_menu_entry(studio_, nullptr, "1.0.1", PackageKind::AppImage, *placed, plain_);
  ASSERT_EQ(record.files.size(), 2u) << "the icon, then the entry";
  const InstalledCopy copy{CopyKind::AppImage, placed->path.string()};

  // The app is open: nothing goes.
  fixtures::RunningApp running(placed->path);
  auto refused = uninstall_app(studio_, copy, &record, dirs_, control_, {}, plain_);
  // Stopped before the assertions, so that the second attempt below no longer meets a running
  // program.
  running.stop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Qorvel Studio is running. Quit it, then try again.");

  auto removed = uninstall_app(studio_, copy, &record, dirs_, control_, {}, plain_);
  ASSERT_TRUE(removed) << removed.error();
  // The entry goes because it starts the removed program, the icon because the record lists it.
  // Two different rules are covered by this one loop.
  for (const auto& file : record.files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(placed->path));
}

TEST_F(Uninstall, VerifiedModeRemovesFromTheRecordAndKnowsTheVaultNeedsOne) {
  // The default profile is used here. Without a record the vault is refused before the kind of
  // copy is looked at; otherwise SystemBinary would give the "installed outside the launcher"
  // text.
  auto refused = uninstall_app(builtin_product("qovault"), InstalledCopy{CopyKind::SystemBinary, "/usr/bin/qovault"},
                               nullptr, dirs_, control_, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Qorvel Vault is not installed on this platform");

  const Record record = install(appimage("qostudio", "1.0.1"));
  // With a record, the work goes to remove_installation(), which is why the rollback folder must
  // vanish too and not just the program.
  auto removed = uninstall_app(studio_, InstalledCopy{CopyKind::Recorded, record.path.string()}, &record, dirs_,
                               control_, {});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(product_folder("qostudio")));
  EXPECT_FALSE(fs::exists(rollback_folder("qostudio")));
}

}  // namespace
}  // namespace qo::native::install

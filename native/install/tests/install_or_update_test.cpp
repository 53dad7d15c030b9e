/*
 * Runs install_or_update, install_location and outside_install_notice against a per-test home, a
 * loopback download site and a channel stub. A test serves an installer, calls it through the
 * fixture's run(), then checks the returned record or exact error, the files in the home, the log
 * lines and how often the site or channel was asked. Two profiles split the tests: the built-in
 * one, where the channel's checks guard the install, and a copy with publishable off, where
 * installers really run. Order matters in many of them: some refusals must come before the first
 * request, others only after the download.
 */
#include "native/install/install_or_update.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/install/tests/install_fixtures.h"
#include "testing/channel_fixtures.h"
#include "testing/command_stand_in.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using fixtures::Artifact;
using fixtures::tree_listing;
using qo::testing::read_file;

constexpr std::string_view kTarget = "kestrum_launcher_native::install";
// The stub's refusal at the artifact check. A test that gets this text back knows that every
// earlier guard passed, and nothing is installed because the run ends there.
constexpr std::string_view kStopped = "the test stops the install here";

// The channel's answers as a test sets them, with the checks it was asked.
struct StubChannel {
  ChannelVerdict verdict = NotListed{};
  // Refuses by default, so a test that forgets to set it cannot go on to a real install through
  // the stub.
  std::optional<std::string> select_refusal = std::string(kStopped);
  int authorizations = 0;
  int selections = 0;

  // The checks hold a pointer to this stub, so it must outlive the call that uses them. The
  // verdict and refusal are read when a check runs, not when it is built. The last check accepts
  // and is not counted.
  ChannelChecks checks() {
    return {[this](const core::ProfileProduct&) {
              ++authorizations;
              return verdict;
            },
            [this](const core::Asset&, const fs::path&) {
              ++selections;
              return select_refusal;
            },
            [](const core::Asset&, const fs::path&) { return std::optional<std::string>(); }};
  }
};

core::Release versioned(std::string_view version) { return fixtures::release_of(version); }

class InstallOrUpdate : public fixtures::InstallHome {
 protected:
  // Clearing publishable is the only difference between the two profiles, so a difference in
  // behaviour between them comes from that flag.
  InstallOrUpdate() { plain_.publishable = false; }

  // An installer of `name` served by the loopback site.
  Artifact served(std::string_view name, std::string_view version) {
    // Size and digest are taken from the same file whose bytes the site serves, so the download
    // matches its asset. Only the URL base is changed, to the loopback site.
    const fs::path file = downloads_.path() / std::string(name);
    qo::testing::write_file(file, fixtures::program_script(version));
    site_.put("/files/" + std::string(name), read_file(file));
    return {file, fixtures::asset_of(file, site_.url("/files/")), versioned(version)};
  }
  InstallOutcome run(const core::ProfileProduct& product, const Artifact& a, PackageKind kind,
                     const std::optional<InstalledCopy>& copy, const Record* record, const core::BrandProfile& profile,
                     StubChannel* channel = nullptr) {
    // Built anew for each call, so a test may change dirs_ (keep_installers, for example) between
    // two runs. Without a stub the real channel_checks() are passed.
    const InstallContext context{agents_, dirs_, control_, {}};
    return install_or_update(product, a.release, a.asset, kind, copy, record, context, consent_.recorder(),
                             channel ? channel->checks() : channel_checks(), profile);
  }
  std::vector<std::string> lines_at(log::Level level) {
    std::vector<std::string> out;
    // Taking empties the capture, including lines of other targets and levels that are dropped
    // here. Asking for a second level afterwards finds nothing of the same run.
    for (const auto& line : log_.take()) {
      if (line.target == kTarget && line.level == level) out.push_back(line.message);
    }
    return out;
  }

  const core::ProfileProduct& studio_ = builtin_product("qostudio");
  const core::ProfileProduct& vault_ = builtin_product("qovault");
  core::BrandProfile verified_ = core::BUILTIN_BRAND_PROFILE;
  core::BrandProfile plain_ = core::BUILTIN_BRAND_PROFILE;
  native::test::LoopbackSite site_;
  HttpAgents agents_ = native::test::test_agents();
  LogCapture log_;
};

TEST_F(InstallOrUpdate, VerifiedRefusalsComeBeforeAnyDownloadAndChangeNothing) {
  const std::string newer_text =
      "A newer version of Qorvel Studio (2.0.0) is already installed, so the older version was not installed. "
      "Nothing was changed. / يوجد إصدار أحدث من Qorvel Studio (2.0.0) مثبّت بالفعل، لذلك لم يُثبَّت الإصدار الأقدم. "
      "لم يتغيّر شيء.";
  // Only the kind is filled in, as the package kind guard is what this record is there to trip.
  Record tarball;
  tarball.kind = PackageKind::TarGz;
  struct Case {
    std::string name;
    std::string installing;
    std::optional<std::string> channel_offers;
    std::optional<InstalledCopy> copy;
    const Record* record;
    std::string error;
  };
  // Each case leaves one guard to refuse. In the third the channel offers the very 1.9.9 being
  // installed, so only the installed 2.0.0 can stop it. In the second the versions differ in the
  // build part alone, which semantic versioning ignores for precedence, yet the install must still
  // be refused.
  const std::vector<Case> cases = {
      {"the channel moved on", "1.2.3", "1.2.4", std::nullopt, nullptr,
       "Qorvel Studio 1.2.3 is no longer the latest; the channel offers 1.2.4. Check for updates, then try again."},
      {"the build part counts", "1.2.3+build.1", "1.2.3+build.2", std::nullopt, nullptr,
       "Qorvel Studio 1.2.3+build.1 is no longer the latest; the channel offers 1.2.3+build.2. Check for updates, "
       "then try again."},
      {"a newer version is installed", "1.9.9", "1.9.9",
       InstalledCopy{CopyKind::Recorded, "/opt/qostudio", core::parse_version("2.0.0")}, nullptr,
       newer_text},
      {"a change of package kind", "1.9.9", std::nullopt, InstalledCopy{CopyKind::Recorded, "/x"}, &tarball,
       "This product is installed as Tarball (.tar.gz). Remove that installation before changing to AppImage."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Artifact a = served("qostudio-x86_64.AppImage", c.installing);
    StubChannel channel;
    // With no offer the verdict stays NotListed, so the channel does not object and the package
    // kind guard is reached.
    if (c.channel_offers) channel.verdict = Offered{versioned(*c.channel_offers)};
    // The listing holds file contents as well as names, so a rewritten file shows up as a change
    // just as a new one does.
    const auto before = tree_listing(home_.path());
    auto result = run(studio_, a, PackageKind::AppImage, c.copy, c.record, verified_, &channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(channel.selections, 0);
    EXPECT_EQ(site_.requests(), 0) << "nothing was downloaded";
    EXPECT_EQ(tree_listing(home_.path()), before);
    if (c.channel_offers) {
      EXPECT_EQ(lines_at(log::Level::Warn), std::vector<std::string>{"install: " + c.error});
    }
    // The last case does not read its log, and a leftover line would break the exact comparison of
    // a following case.
    log_.take();
  }
}

TEST_F(InstallOrUpdate, VerifiedGuardsLetTheseThrough) {
  const InstalledCopy newer{CopyKind::Recorded, "/x", core::parse_version("2.0.0")};
  const InstalledCopy older{CopyKind::Recorded, "/x", core::parse_version("1.9.9")};
  struct Case {
    std::string name;
    const core::ProfileProduct* product;
    std::string installing;
    std::optional<std::string> channel_offers;
    std::optional<InstalledCopy> copy;
    int authorizations;
  };
  // The last case would fail both version guards if they applied: the channel offers 1.9.0, not
  // 1.9.9, and 2.0.0 is installed. It still reaches the artifact check, with zero authorizations,
  // so the channel's verdict is not even asked for.
  const std::vector<Case> cases = {
      {"an update to what the channel offers", &studio_, "2.0.0", "2.0.0", older, 1},
      {"the channel's verdict carries no release", &studio_, "2.0.0", std::nullopt, std::nullopt, 1},
      {"the vault product decides in its staged install", &vault_, "1.9.9", "1.9.0", newer, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Artifact a = served("app-x86_64.AppImage", c.installing);
    StubChannel channel;
    // One branch is wrapped in ChannelVerdict because the conditional operator needs a common type
    // for Offered and NotListed.
    channel.verdict = c.channel_offers ? ChannelVerdict(Offered{versioned(*c.channel_offers)}) : NotListed{};
    auto result = run(*c.product, a, PackageKind::AppImage, c.copy, nullptr, verified_, &channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStopped) << "the guards passed and the channel's artifact check ran";
    EXPECT_EQ(channel.authorizations, c.authorizations);
    EXPECT_EQ(channel.selections, 1);
  }
}

TEST_F(InstallOrUpdate, PlainModeRefusesAnInstallerKindItCannotRunAfterTheDownload) {
  const Artifact msi = served("qostudio-1.0.1.msi", "1.0.1");
  auto result = run(studio_, msi, PackageKind::Msi, std::nullopt, nullptr, plain_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Installer (.msi) isn't supported on this system");
  const fs::path downloaded = dirs_.cache / "downloads" / msi.asset.name;
  const auto lines = log_.take();
  // Kept in order and with their levels, since the test fixes the whole sequence: start, download
  // ready, then the failure.
  std::vector<LogCapture::Line> ours;
  for (const auto& line : lines) {
    if (line.target == kTarget) ours.push_back(line);
  }
  const std::string target(kTarget);
  EXPECT_EQ(ours, (std::vector<LogCapture::Line>{
                      {target, log::Level::Info, "Qorvel Studio: starting install to 1.0.1 (Installer (.msi))"},
                      {target, log::Level::Info,
                       fmt::format("Qorvel Studio: download ready ({}), running installer...", downloaded.string())},
                      {target, log::Level::Error,
                       "Qorvel Studio: installation failed: Installer (.msi) isn't supported on this system"},
                  }));
  EXPECT_EQ(read_file(downloaded), read_file(msi.path)) << "a failed install keeps its download";
}

TEST_F(InstallOrUpdate, PlainModeAsksWhetherAPerUserCopyRunsButNotAPackage) {
  const Artifact msi = served("qostudio-1.0.1.msi", "1.0.1");
  const fs::path program = home_.path() / "Applications/qostudio.AppImage";
  fixtures::RunningApp running(program);

  auto refused = run(studio_, msi, PackageKind::Msi, InstalledCopy{CopyKind::AppImage, program.string()}, nullptr,
                     plain_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Qorvel Studio is running. Quit it, then try again.");
  EXPECT_EQ(site_.requests(), 0);

  // Same path and same running process; only the copy's kind differs. Getting the .msi error
  // instead of the "is running" one shows that the question was skipped for a package.
  auto asked_on = run(studio_, msi, PackageKind::Msi, InstalledCopy{CopyKind::DebianPackage, program.string()},
                      nullptr, plain_);
  running.stop();
  ASSERT_FALSE(asked_on);
  EXPECT_EQ(asked_on.error(), "Installer (.msi) isn't supported on this system");
}

TEST_F(InstallOrUpdate, PlainModeInstallsPerUserAppsAndDeletesTheDownloadUnlessKept) {
  struct Case {
    PackageKind kind;
    bool keep;
  };
  for (const auto& c : std::vector<Case>{{PackageKind::AppImage, false}, {PackageKind::TarGz, true}}) {
    SCOPED_TRACE(package_kind_label(c.kind));
    dirs_.keep_installers = c.keep;
    Artifact a;
    fs::path expected;
    if (c.kind == PackageKind::AppImage) {
      a = served("qostudio-1.0.1-x86_64.AppImage", "1.0.1");
      expected = home_.path() / "Applications" / a.asset.name;
    } else {
      a = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1");
      site_.put("/files/" + a.asset.name, read_file(a.path));
      // make_tarball describes its file with a placeholder URL, so the asset is made again with
      // the loopback one.
      a.asset = fixtures::asset_of(a.path, site_.url("/files/"));
      // The archive holds "app/bin/qostudio"; its single top folder is dropped on unpacking, which
      // leaves bin directly under the product's folder.
      expected = dirs_.data / "apps/qostudio/bin/qostudio";
    }
    auto result = run(studio_, a, c.kind, std::nullopt, nullptr, plain_);
    ASSERT_TRUE(result) << result.error();
    // The outer result says whether the install failed, the inner optional whether it produced a
    // record; both are needed before the record is read.
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->path, expected);
    EXPECT_EQ((*result)->version, "1.0.1");
    EXPECT_EQ((*result)->kind, c.kind);
    EXPECT_EQ(fixtures::program_output(expected), "1.0.1");
    EXPECT_EQ(fs::exists(dirs_.cache / "downloads" / a.asset.name), c.keep);
    EXPECT_EQ(lines_at(log::Level::Info).back(), "Qorvel Studio: successfully installed/updated to 1.0.1");
  }
}

// The older copy goes only after the new one has its menu entry, so at every
// step of the update the menu starts a copy that is there.
TEST_F(InstallOrUpdate, PlainModeAppImageUpdateDeletesTheOlderCopyAfterTheMenuEntry) {
  const Artifact v1 = served("qostudio-1.0.1-x86_64.AppImage", "1.0.1");
  auto first = run(studio_, v1, PackageKind::AppImage, std::nullopt, nullptr, plain_);
  ASSERT_TRUE(first && *first);
  const Record earlier = **first;
  ASSERT_EQ(entry_program_output(studio_), "1.0.1");

  std::vector<std::string> steps;
  // Runs at each step of the update and reads the menu entry back from disk, then starts the
  // program it names. A step at which that program was missing would be listed as "the menu starts
  // nothing".
  set_operation_seams({[&](std::string_view step) {
    const auto program = desktop_entry_program(read_file(entry_path(studio_)));
    std::error_code ec;
    const bool there = program && fs::is_regular_file(*program, ec);
    steps.push_back(fmt::format("{}: {}", step, there ? fixtures::program_output(*program) : "the menu starts nothing"));
  }});
  const Artifact v2 = served("qostudio-1.1.1-x86_64.AppImage", "1.1.1");
  auto update = run(studio_, v2, PackageKind::AppImage, InstalledCopy{CopyKind::Recorded, earlier.path.string()},
                    &earlier, plain_);
  // The hook refers to locals of this test, so it is taken out before an assertion can leave the
  // function.
  set_operation_seams({});
  ASSERT_TRUE(update && *update) << (update ? "no record" : update.error());
  // The two AppImages have different file names, so both exist after the first step and the menu
  // still starts 1.0.1. The entry then moves to 1.1.1, and only after that is the old file
  // removed.
  EXPECT_EQ(steps, (std::vector<std::string>{"AppImage placed: 1.0.1", "menu entry written: 1.1.1",
                                             "older copy removed: 1.1.1"}));
  EXPECT_FALSE(fs::exists(earlier.path));
  EXPECT_EQ(entry_program_output(studio_), "1.1.1");
}

TEST_F(InstallOrUpdate, InstallLocationByKindWithTheIdChecked) {
  core::ProfileProduct unsafe = studio_;
  // Joined to the apps folder, this id would climb out of it, so it must be refused before a path
  // is built.
  unsafe.id = "../elsewhere";
  auto refused = install_location(unsafe, PackageKind::TarGz, std::nullopt, dirs_.data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsafe product identifier");

  struct Case {
    PackageKind kind;
    std::optional<InstalledCopy> copy;
    fs::path location;
  };
  // Without a copy the kind decides. The last case shows that a known copy's own path wins over
  // that default: a .deb gives "/opt/studio/bin/studio", not "/usr".
  const std::vector<Case> cases = {
      {PackageKind::AppImage, std::nullopt, app_dirs_.apps / "qostudio"},
      {PackageKind::TarGz, std::nullopt, app_dirs_.apps / "qostudio"},
      {PackageKind::Deb, std::nullopt, "/usr"},
      {PackageKind::Rpm, std::nullopt, "/usr"},
      {PackageKind::Dmg, std::nullopt, "/Applications"},
      {PackageKind::Msi, std::nullopt, home_.data_home() / "Programs/Qorvel Studio"},
      {PackageKind::PortableZip, std::nullopt, dirs_.data / "apps/qostudio"},
      {PackageKind::Flatpak, std::nullopt, dirs_.data / "apps/qostudio"},
      {PackageKind::Deb, InstalledCopy{CopyKind::Recorded, "/opt/studio/bin/studio"}, "/opt/studio/bin/studio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(package_kind_label(c.kind));
    EXPECT_EQ(install_location(studio_, c.kind, c.copy, dirs_.data), c.location);
  }
}

TEST_F(InstallOrUpdate, OutsideInstallNoticesNameHowToUpdate) {
  qo::testing::CommandStandIns helpers;
  env_.set("PATH", helpers.bin().string());
  const InstalledCopy aur{CopyKind::PacmanPackage, "/usr/bin/qostudio", std::nullopt, "qostudio-bin"};
  const InstalledCopy aur_unnamed{CopyKind::PacmanPackage, "/usr/bin/qostudio"};
  EXPECT_EQ(outside_install_notice(studio_, aur),
            "Qorvel Studio was installed from the AUR (qostudio-bin). Update it with your AUR helper (for example: yay "
            "-S qostudio-bin)");
  helpers.add("yay", {});
  EXPECT_EQ(outside_install_notice(studio_, aur_unnamed),
            "Qorvel Studio was installed from the AUR (qostudio). Update it with yay -S qostudio");
  // Both helpers can be found from here on, and paru is the one named.
  helpers.add("paru", {});
  EXPECT_EQ(outside_install_notice(studio_, aur),
            "Qorvel Studio was installed from the AUR (qostudio-bin). Update it with paru -S qostudio-bin");
  EXPECT_EQ(outside_install_notice(studio_, InstalledCopy{CopyKind::SystemBinary, "/usr/bin/qostudio"}),
            "Qorvel Studio was installed outside the launcher. Update or remove it the way it was installed.");
  EXPECT_EQ(outside_install_notice(studio_, InstalledCopy{CopyKind::DebianPackage, "/usr/bin/qostudio"}), std::nullopt);
  const InstalledCopy outside_vault{CopyKind::SystemBinary, "/usr/bin/qovault"};
  // The same copy gives no notice under the built-in profile but does under the plain one, so the
  // answer for this product depends on the profile.
  EXPECT_EQ(outside_install_notice(vault_, outside_vault, verified_), std::nullopt);
  EXPECT_NE(outside_install_notice(vault_, outside_vault, plain_), std::nullopt);
}

}  // namespace
}  // namespace qo::native::install

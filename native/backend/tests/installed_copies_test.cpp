// How a product counts as installed, which installer would be fetched for it
// and whether that installer already lies in the download cache, over real
// files in a per-test home, a private dpkg database driven by the real dpkg,
// and a loopback channel signed with the build's development key.
#include "native/backend/installed_copies.h"
#include "native/backend/launcher_restart.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "native/install/system_root.h"
#include "testing/child_processes.h"
#include "native/net/download.h"
#include "testing/channel_documents.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the namespace
// KeptInstaller is used from and not in the unnamed one below. A failed comparison then shows the
// path and size instead of raw bytes.
[[maybe_unused]] static void PrintTo(const KeptInstaller& kept, std::ostream* out) {
  *out << "{" << kept.path << ", " << kept.expected_size << "}";
}

namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using install::CopyKind;
using install::InstalledCopy;
using qo::testing::write_file;

// The parameters are views, so a caller keeps the strings and the array of program names alive as
// long as the product is in use. The callers here pass literals, fixture members or statics.
core::ProfileProduct product(std::string_view id, std::string_view name,
                             std::span<const std::string_view> program_names = {}) {
  core::ProfileProduct p;
  p.id = id;
  p.name = name;
  p.program_names = program_names;
  return p;
}

// Lives at namespace scope because test_profile gives every profile a view of this array, and
// those profiles outlast the function that makes them.
const std::array<core::ProfileProduct, 2> kProducts = {product("qocopyapp", "Qo Copy App"),
                                                       product("qovault", "Qo Vault")};
const core::ProfileProduct& kApp = kProducts[0];
const core::ProfileProduct& kVault = kProducts[1];

// Starts from the built-in profile and swaps only the product table and the flag. With publishable
// true the tests speak of the signed channels, with false of the plain mode.
core::BrandProfile test_profile(bool publishable) {
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  profile.products = kProducts;
  profile.publishable = publishable;
  return profile;
}

// The last argument follows from the kind: true for Deb and Rpm, false for the rest, so an
// AppImage or TarGz record is never marked as one a package manager owns.
install::Record record_of(std::string_view version, PackageKind kind, const fs::path& path) {
  return install::new_install_record(version, kind, path, {}, kind == PackageKind::Deb || kind == PackageKind::Rpm);
}

// A home whose system folders are a private empty root, so programs of this
// machine never count as a product's outside install.
class CopiesHome : public ::testing::Test {
 protected:
  // set_system_root hands back the root that was in force, which is kept for the destructor.
  // APPIMAGE and FLATPAK_ID are cleared so that a test run started from inside such a package does
  // not change the answers.
  CopiesHome() : old_root_(install::set_system_root(root_.path())) {
    env_.unset("APPIMAGE").unset("FLATPAK_ID");
  }
  // A destructor's body runs before the members are destroyed, so the old root is back in force
  // before the temporary folder behind root_ goes away.
  ~CopiesHome() override { install::set_system_root(old_root_); }

  // An AppImage of the product in the "Applications" folder of the home in force.
  static fs::path place_appimage(std::string_view id, std::string_view version) {
    // HOME is read on each call, so the file lands in the home that is set at that moment. The
    // contents hold no version, so a test that expects 1.4.0 relies on the name, as in
    // qocopyapp-1.4.0-linux-x86_64.AppImage.
    const fs::path path =
        fs::path(std::getenv("HOME")) / "Applications" / fmt::format("{}-{}-linux-x86_64.AppImage", id, version);
    write_file(path, "#!/bin/sh\n");
    return path;
  }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  // Must stay declared after root_: members are initialized in declaration order, and the
  // initializer of this one reads root_.path().
  fs::path old_root_;
  qo::testing::ScopedEnv env_;
};

using QueryInstalledCopies = CopiesHome;

// Three signs of the vault exist at once: a record for 1.0.0, an AppImage named 2.0.0 and a Debian
// package 1.0.0-1. The publishable profile answers with no copy, with or without the record. The
// plain profile answers with the record, which also shows that a record whose program exists comes
// before the other two.
TEST_F(QueryInstalledCopies, TheVaultHasNoCopyUnderTheSignedChannelsWhateverIsOnDisk) {
  const fs::path program = home_.path() / "apps/qovault/qovault";
  write_file(program, "#!/bin/sh\n");
  place_appimage("qovault", "2.0.0");
  const install::Manifest records = {{"qovault", record_of("1.0.0", PackageKind::AppImage, program)}};
  const std::vector<install::SystemPackage> packages = {{"qovault", "1.0.0-1", CopyKind::DebianPackage}};

  EXPECT_EQ(query_installed_copies(kVault, records, packages, test_profile(true)), std::nullopt);
  EXPECT_EQ(query_installed_copies(kVault, {}, packages, test_profile(true)), std::nullopt);
  // Without the signed channels the vault is a product like any other.
  EXPECT_EQ(query_installed_copies(kVault, records, packages, test_profile(false)),
            (InstalledCopy{CopyKind::Recorded, program.string(), core::parse_version("1.0.0")}));
}

// Covers a record's path in three states: present, reached through a link, and gone. Both profiles
// must agree each time, since the product is not the vault.
TEST_F(QueryInstalledCopies, ARecordWhosePathIsGoneLeavesTheAnswerToDetection) {
  const fs::path folder = home_.path() / "apps/qocopyapp";
  const fs::path program = folder / "qocopyapp";
  write_file(program, "#!/bin/sh\n");
  const fs::path link = home_.path() / "qocopyapp-link";
  fs::create_symlink(program, link);
  const install::Manifest by_folder = {{"qocopyapp", record_of("1.0.0", PackageKind::TarGz, program)}};
  const install::Manifest by_link = {{"qocopyapp", record_of("1.0.0", PackageKind::TarGz, link)}};
  const InstalledCopy recorded{CopyKind::Recorded, program.string(), core::parse_version("1.0.0")};

  for (const bool publishable : {true, false}) {
    SCOPED_TRACE(publishable ? "signed channels" : "plain");
    EXPECT_EQ(query_installed_copies(kApp, by_folder, {}, test_profile(publishable)), recorded);
    // The answer carries the link's own path, not the path of its target, so a location is passed
    // on as it was recorded.
    EXPECT_EQ(query_installed_copies(kApp, by_link, {}, test_profile(publishable)),
              (InstalledCopy{CopyKind::Recorded, link.string(), core::parse_version("1.0.0")}))
        << "a link to the program counts as the program";
  }

  // Deleting the folder leaves the link itself on disk but dangling, so one step puts both records
  // in the state where the path leads nowhere.
  fs::remove_all(folder);
  for (const bool publishable : {true, false}) {
    SCOPED_TRACE(publishable ? "signed channels" : "plain");
    EXPECT_EQ(query_installed_copies(kApp, by_folder, {}, test_profile(publishable)), std::nullopt);
    EXPECT_EQ(query_installed_copies(kApp, by_link, {}, test_profile(publishable)), std::nullopt)
        << "a link to a deleted program is no copy";
  }
  const fs::path appimage = place_appimage("qocopyapp", "1.4.0");
  const InstalledCopy detected{CopyKind::AppImage, appimage.string(), core::parse_version("1.4.0")};
  for (const bool publishable : {true, false}) {
    SCOPED_TRACE(publishable ? "signed channels" : "plain");
    // The stale record still says 1.0.0, yet the answer has the kind, path and version 1.4.0 of
    // the AppImage. Nothing of the record is mixed into a detected copy.
    EXPECT_EQ(query_installed_copies(kApp, by_folder, {}, test_profile(publishable)), detected);
  }
}

TEST_F(QueryInstalledCopies, ARecordedVersionIsReadLenientlyAndAnUnreadableOneGivesNoVersion) {
  const fs::path program = home_.path() / "Applications/qocopyapp.AppImage";
  write_file(program, "#!/bin/sh\n");
  // A leading "v" is dropped and a missing part counts as zero, so "v2.1" equals 2.1.0. Text that
  // cannot be read costs only the version: the copy is still reported, because its program exists.
  const struct {
    std::string_view text;
    std::optional<core::Version> version;
  } cases[] = {
      {"1.2.3", core::parse_version("1.2.3")},
      {"v2.1", core::parse_version("2.1.0")},
      {"not a version", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const install::Manifest records = {{"qocopyapp", record_of(c.text, PackageKind::AppImage, program)}};
    const auto copy = query_installed_copies(kApp, records, {}, test_profile(true));
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, (InstalledCopy{CopyKind::Recorded, program.string(), c.version}));
  }
}

// Follows one Deb record through an install and a purge in the private database. The package list
// is passed in as an argument, so each query sees exactly the list given to it and not the
// database's state at that moment.
TEST_F(QueryInstalledCopies, ADebRecordCountsOnlyWhileDpkgStillListsThePackage) {
  const qo::testing::PackageDatabases databases;
  const qo::testing::TempDir shelf;
  databases.install_deb(qo::testing::build_fixture_deb(shelf.path(), "qocopyapp", "1.2.3-1"));
  // The record's path still exists after the removal, so only the package decides.
  const fs::path program = databases.home().path() / "recorded/qocopyapp";
  write_file(program, "#!/bin/sh\n");
  const install::Manifest records = {{"qocopyapp", record_of("1.2.3-1", PackageKind::Deb, program)}};
  // The rpm database knowing the product does not vouch for a Deb record.
  const std::vector<install::SystemPackage> rpm_only = {{"qocopyapp", "9.0", CopyKind::RpmPackage}};

  const auto listed = install::query_system_packages(test_profile(true));
  // The package list keeps the full Debian version 1.2.3-1. The copy made from it further down
  // compares equal to 1.2.3, so the revision after the dash is dropped on the way.
  ASSERT_EQ(listed, (std::vector<install::SystemPackage>{{"qocopyapp", "1.2.3-1", CopyKind::DebianPackage}}));
  const auto packaged = query_installed_copies(kApp, records, listed, test_profile(true));
  ASSERT_TRUE(packaged);
  EXPECT_EQ(packaged->kind, CopyKind::DebianPackage);
  EXPECT_EQ(packaged->package_name, "qocopyapp");
  EXPECT_EQ(packaged->version, core::parse_version("1.2.3"));

  // The admin and install folders keep dpkg away from this machine's packages. The force options
  // let it run without root and run package scripts without a chroot, and the log goes to
  // /dev/null because the usual log file belongs to the system. Purge is used since a plain
  // removal can leave an entry behind for configuration files.
  const auto removed = qo::testing::run_tool({"dpkg", "--admindir=" + databases.dpkg_admin_dir().string(),
                                              "--instdir=" + databases.dpkg_root().string(), "--force-not-root",
                                              "--force-script-chrootless", "--log=/dev/null", "--purge", "qocopyapp"});
  ASSERT_TRUE(removed.succeeded()) << removed.errors;
  const auto after = install::query_system_packages(test_profile(true));
  ASSERT_TRUE(after.empty());

  EXPECT_EQ(query_installed_copies(kApp, records, after, test_profile(true)), std::nullopt)
      << "the record alone is not trusted for a package";
  // This copy comes from the rpm list by detection, not from the record. A Deb record needs a
  // Debian package entry, and the rpm entry is then found as a copy of its own kind.
  const auto rpm_copy = query_installed_copies(kApp, records, rpm_only, test_profile(true));
  ASSERT_TRUE(rpm_copy) << "detection finds what the rpm database holds";
  EXPECT_EQ(rpm_copy->kind, CopyKind::RpmPackage);
  const fs::path appimage = place_appimage("qocopyapp", "1.4.0");
  EXPECT_EQ(query_installed_copies(kApp, records, after, test_profile(true)),
            (InstalledCopy{CopyKind::AppImage, appimage.string(), core::parse_version("1.4.0")}));
  // Without the signed channels a package record is trusted like any other.
  EXPECT_EQ(query_installed_copies(kApp, records, after, test_profile(false)),
            (InstalledCopy{CopyKind::Recorded, program.string(), core::parse_version("1.2.3-1")}));
}

// The kept installer in plain mode: the release's assets decide the file.
class KeptDownload : public CopiesHome {
 protected:
  // The size the release states for its asset. Files in the tests are written with this many
  // bytes, or one more or less, to sit exactly on either side of the check for a whole installer.
  static constexpr std::uint64_t kSize = 10;

  KeptDownload() {
    // The plain-mode choice goes by the kinds this computer supports; an
    // AppImage always is one.
    static const core::BrandProfile plain = test_profile(false);
    EXPECT_TRUE(core::install_brand_profile(plain));
  }

  // Puts an Offered verdict straight into the shared state, keyed by product id, so no channel has
  // to be read. A second call for the same product replaces the first.
  void offer(const core::ProfileProduct& p, std::string name, std::uint64_t size = kSize) {
    core::Release release;
    release.tag = "1.2.0";
    release.version = core::parse_version("1.2.0");
    release.assets.push_back({std::move(name), size, "https://download.example/1.2.0", std::nullopt});
    shared_.channel_verdicts.with([&](auto& verdicts) { verdicts[std::string(p.id)] = Offered{std::move(release)}; });
  }
  // Has to match the asset name the tests offer: the path is the cache folder, then "downloads",
  // then the asset's name unchanged.
  fs::path kept_file() const { return cache() / "downloads/qocopyapp-1.2.0-linux-x86_64.AppImage"; }
  fs::path cache() const { return home_.cache_home() / "qolauncher"; }

  // Taking the events empties the sink, so each call returns just the events of its own report and
  // calls can follow one another within a test.
  std::vector<BackendEvent> report(const core::ProfileProduct& p,
                                   std::optional<core::HostOs> os = core::HostOs::Linux) {
    report_kept_download(p, shared_, cache(), os, core::HostArch::X64, kinds_);
    return take_events(shared_.event_sink);
  }
  // Both events are expected on every report and in this order, even when there is nothing to
  // tell. An absent partial is then sent as an empty value rather than left out.
  static std::vector<BackendEvent> events(std::optional<event::PartialBytes> partial, bool kept,
                                          std::string product = "qocopyapp") {
    return {event::PartialDownload{partial, product}, event::DownloadKept{product, kept}};
  }

  BackendShared shared_{{}, {}, {}};
  const std::vector<PackageKind> kinds_ = {PackageKind::AppImage};
};

// No installer is written in this test, so the path and size come from the verdict alone. Whether
// the file is really there is a separate question, answered by report_kept_download.
TEST_F(KeptDownload, NamesTheInstallerInTheDownloadCacheWithItsSize) {
  EXPECT_EQ(kept_download_path(kApp, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds_), std::nullopt)
      << "no verdict, no installer";
  offer(kApp, "qocopyapp-1.2.0-linux-x86_64.AppImage");
  EXPECT_EQ(kept_download_path(kApp, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds_),
            (KeptInstaller{kept_file(), kSize}));
  EXPECT_EQ(kept_download_path(kApp, shared_, cache(), std::nullopt, core::HostArch::X64, kinds_), std::nullopt)
      << "no platform to choose for";
  EXPECT_EQ(kept_download_path(kApp, shared_, cache(), core::HostOs::Linux, core::HostArch::Arm64, kinds_),
            std::nullopt)
      << "nothing for this processor";
  // Replaces the earlier offer, and the answer changes at once: the path is worked out from the
  // current verdict on each call and not remembered.
  shared_.channel_verdicts.with([](auto& verdicts) { verdicts["qocopyapp"] = NotListed{}; });
  EXPECT_EQ(kept_download_path(kApp, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds_),
            std::nullopt);
}

TEST_F(KeptDownload, ReportsThePartialFileAndWhetherTheWholeInstallerIsThere) {
  offer(kApp, "qocopyapp-1.2.0-linux-x86_64.AppImage");
  // The partial file's path is derived from both the installer's path and its full size, so the
  // tests ask for it instead of spelling it out.
  const fs::path partial = partial_download_path(kept_file(), kSize);
  // Lies outside the cache folder, so that clearing the cache between the cases leaves it in place
  // for the link test at the end.
  const fs::path elsewhere = home_.path() / "elsewhere.AppImage";
  write_file(elsewhere, std::string(kSize, 'a'));
  struct Case {
    std::string_view name;
    std::optional<std::string> file;     // the kept file's bytes
    std::optional<std::string> partial;  // the partial file's bytes
    std::vector<BackendEvent> expected;
  };
  // Only a file of exactly 10 bytes counts as whole; 9 and 11 bytes do not. A partial is reported
  // with its own length and the full size, such as 7 of 10, independently of the whole file. An
  // empty partial is reported like a missing one.
  const Case cases[] = {
      {"nothing downloaded", std::nullopt, std::nullopt, events(std::nullopt, false)},
      {"whole, with a partial beside it", std::string(kSize, 'a'), "abcd", events(event::PartialBytes{4, kSize}, true)},
      {"one byte short", std::string(kSize - 1, 'a'), std::nullopt, events(std::nullopt, false)},
      {"one byte over", std::string(kSize + 1, 'a'), std::nullopt, events(std::nullopt, false)},
      {"an empty partial", std::nullopt, "", events(std::nullopt, false)},
      {"only a partial", std::nullopt, "abcdefg", events(event::PartialBytes{7, kSize}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a cache folder, so files of the case before cannot influence it.
    fs::remove_all(cache());
    if (c.file) write_file(kept_file(), *c.file);
    if (c.partial) write_file(partial, *c.partial);
    EXPECT_EQ(report(kApp), c.expected);
  }

  fs::remove_all(cache());
  fs::create_directories(kept_file().parent_path());
  fs::create_symlink(elsewhere, kept_file());
  EXPECT_EQ(report(kApp), events(std::nullopt, true)) << "a link to a whole installer counts";
  // Removes the link and not the file it points to, which frees the name for a folder.
  fs::remove(kept_file());
  fs::create_directories(kept_file());
  EXPECT_EQ(report(kApp), events(std::nullopt, false)) << "a folder is no installer";
}

// Both files are on disk, yet the report is empty, because without an operating system no asset
// can be chosen and so no path is known to look at. The second report proves that the files
// themselves were in order.
TEST_F(KeptDownload, AnUnknownOperatingSystemHasNoKeptInstaller) {
  offer(kApp, "qocopyapp-1.2.0-linux-x86_64.AppImage");
  write_file(kept_file(), std::string(kSize, 'a'));
  write_file(partial_download_path(kept_file(), kSize), "abcd");
  EXPECT_EQ(report(kApp, std::nullopt), events(std::nullopt, false));
  EXPECT_EQ(report(kApp), events(event::PartialBytes{4, kSize}, true)) << "the same files on Linux";
}

TEST_F(KeptDownload, AnInstallerNameThatIsNoSafeFileNameNeverBecomesAPath) {
  // Asset names start with a program name; these make file names of 200 and 201 bytes.
  constexpr std::string_view kRest = "-1.2.0-linux-x86_64.AppImage";
  // The ending has 28 bytes, so the program names get 172 and 173 letters to reach 200 and 201.
  // They are static because the products hold views of them.
  static const std::string name200(200 - kRest.size(), 'q'), name201(201 - kRest.size(), 'q');
  static const std::array<std::string_view, 1> names200 = {name200}, names201 = {name201};
  for (const auto& [names, kept] : {std::pair{&names200, true}, std::pair{&names201, false}}) {
    const core::ProfileProduct app = product("qocopyapp", "Qo Copy App", *names);
    const std::string asset = fmt::format("{}{}", names->front(), kRest);
    SCOPED_TRACE(asset.size());
    offer(app, asset);
    // Even a whole file under the long name is no kept installer.
    write_file(cache() / "downloads" / asset, std::string(kSize, 'a'));
    // The offer is equally valid for both names, and usual Linux file systems accept either, since
    // they allow 255 bytes. The difference therefore comes from the name check alone: 200 bytes
    // give a path, 201 give none.
    EXPECT_EQ(kept_download_path(app, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds_),
              kept ? std::optional(KeptInstaller{cache() / "downloads" / asset, kSize}) : std::nullopt);
    EXPECT_EQ(report(app), events(std::nullopt, kept));
  }
}

// Many products looked at by the workers at once, over the real package
// tools and a private dpkg database.
class InstalledCopiesThreads : public CopiesHome {
 protected:
  // A multiple of eight, so the pattern below comes out even: six AppImages, six Debian packages,
  // six system programs, three records and three products without a copy.
  static constexpr std::size_t kCount = 24;

  // All ids and names are in place before the first product is made from them. A vector that grows
  // moves its strings, and views taken earlier would then point at freed memory.
  InstalledCopiesThreads() {
    for (std::size_t i = 0; i < kCount; ++i) {
      ids_.push_back(fmt::format("qothread{:02}", i));
      names_.push_back(fmt::format("Qo Thread {:02}", i));
    }
    for (std::size_t i = 0; i < kCount; ++i) products_.push_back(product(ids_[i], names_[i]));
    // Done after products_ is complete, for the same reason: the profile gets a view of the
    // vector, not a list of its own.
    profile_.products = products_;
    // The package tools stay reachable; no product program lives there.
    env_.set("PATH", bin_.path().string() + ":/usr/bin:/bin");
  }

  std::vector<std::string> ids_, names_;
  std::vector<core::ProfileProduct> products_;
  core::BrandProfile profile_ = test_profile(true);
  qo::testing::TempDir bin_;
};

TEST_F(InstalledCopiesThreads, EveryProductGetsItsOwnCopyInTableOrder) {
  const qo::testing::PackageDatabases databases;
  install::Manifest records;
  // Every entry starts as no copy, so a product for which nothing is set up below is already
  // expected correctly.
  std::vector<std::optional<InstalledCopy>> expected(kCount);
  // Four ways of being installed, taken in turn, each with its own version,
  // so that an answer given to the wrong product shows.
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string& id = ids_[i];
    switch (i % 4) {
      case 0: {
        const fs::path appimage = place_appimage(id, fmt::format("1.{}.0", i));
        expected[i] = InstalledCopy{CopyKind::AppImage, appimage.string(), core::parse_version(fmt::format("1.{}.0", i))};
        break;
      }
      case 1:
        databases.add_dpkg_status_entry(id, fmt::format("2.{}-1", i));
        // The status entry carries a revision and the expected copy does not: for i = 5 the entry
        // says 2.5-1 and the version is 2.5. The package name is filled in for this kind alone.
        expected[i] = InstalledCopy{CopyKind::DebianPackage, "/usr/bin/" + id, core::parse_version(fmt::format("2.{}", i)), id};
        break;
      case 2:
        // Asked for its version by the worker that decides its copy.
        qo::testing::write_script(bin_.path() / id, fmt::format("echo '{} 3.{}.0'\n", id, i));
        expected[i] = InstalledCopy{CopyKind::SystemBinary, (bin_.path() / id).string(),
                                    core::parse_version(fmt::format("3.{}.0", i))};
        break;
      default:
        // Splits the last quarter: 3, 11 and 19 get a record with an existing program, while 7, 15
        // and 23 get nothing. The products without a copy show that gaps keep their place in the
        // result.
        if (i % 8 == 3) {
          const fs::path program = home_.path() / "apps" / id / id;
          write_file(program, "#!/bin/sh\n");
          records.emplace(id, record_of(fmt::format("4.{}.0", i), PackageKind::TarGz, program));
          expected[i] = InstalledCopy{CopyKind::Recorded, program.string(), core::parse_version(fmt::format("4.{}.0", i))};
        }
        break;
    }
  }

  // Takes no package list, unlike the query for one product, so it has to read the packages
  // itself. That read can fail, which is why the result is checked for an error before its entries
  // are used.
  const auto copies = query_installed_copies_of(products_, records, profile_);
  ASSERT_TRUE(copies) << copies.error();
  EXPECT_EQ(*copies, expected);
  // The same answers as one look per product, one after the other.
  const std::vector<install::SystemPackage> packages = install::query_system_packages(profile_);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ((*copies)[i], query_installed_copies(products_[i], records, packages, profile_)) << ids_[i];
  }
}

// An empty table is a success with an empty list and not an error.
TEST_F(InstalledCopiesThreads, NoProductsGiveNoCopies) {
  const auto copies = query_installed_copies_of({}, {}, profile_);
  ASSERT_TRUE(copies);
  EXPECT_TRUE(copies->empty());
}

}  // namespace
}  // namespace qo::native::backend

namespace qo::native::backend {
namespace {

// The built-in profile, under the signed channels: the installer comes from
// a loopback channel that the update check's discovery and refresh read.
class SignedKeptDownload : public CopiesHome {
 protected:
  // One fixed time for both the clock of world_ and the documents of channel_, so their validity
  // does not depend on the day the tests run.
  static constexpr std::int64_t kNow = 1'770'000'000;

  // A fatal failure in SetUp keeps the test body from running, so publish can use the signer
  // without a check of its own.
  void SetUp() override { ASSERT_NE(signer_, nullptr) << "this build must carry its development key"; }

  // Publishes one AppImage of the product and stores the channel's verdict.
  void publish(std::string_view id, const std::string& name, std::string bytes) {
    channel_.add(native::test::ChannelRelease{std::string(id), "linux-x64", {{"files/" + name, std::move(bytes)}}, {}});
    channel_.publish_catalog({std::string(id)});
    channel_.publish(*signer_);
    discover_channels(fetch_);
    const core::BrandProfile& profile = core::active_brand_profile();
    // The launcher's own entry is kept apart from the product table, so it is put in front by hand
    // to make the request cover both.
    std::vector<core::ProfileProduct> products{*profile.launcher_product};
    products.insert(products.end(), profile.products.begin(), profile.products.end());
    ProductIds answered;
    RefreshRequest request{products, answered, [](const core::ProfileProduct&) {}};
    ASSERT_TRUE(refresh_download_channels(fetch_, request));
    const core::ProfileProduct* entry = core::find_profile_product(id);
    ASSERT_NE(entry, nullptr);
    ChannelVerdict verdict = authorize_product(*entry);
    ASSERT_TRUE(std::holds_alternative<Offered>(verdict));
    shared_.channel_verdicts.with([&](auto& verdicts) { verdicts[std::string(id)] = std::move(verdict); });
  }
  fs::path cache() const { return home_.cache_home() / "qolauncher"; }

  // Declaration order is construction order here: world_ and channel_ use site_, and fetch_ uses
  // agents_. QOLAUNCHER_FEED points at the loopback site, so the channel is looked for there.
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  HttpAgents agents_ = native::test::test_agents();
  DocumentFetcher fetch_ = native::test::loopback_only(agents_);
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  BackendShared shared_{{}, {}, {}};
};

TEST_F(SignedKeptDownload, TheChannelsInstallerIsTheKeptOneUnlessTheInstalledKindForbidsIt) {
  const std::string name = "qostudio-1.2.3-x86_64.AppImage";
  const std::string bytes = "#!/bin/sh\necho qostudio 1.2.3\n";
  ASSERT_NO_FATAL_FAILURE(publish("qostudio", name, bytes));
  const core::ProfileProduct& studio = *core::find_profile_product("qostudio");
  const std::vector<PackageKind> kinds = {PackageKind::AppImage};

  // Asked before the file is written, so this again shows the choice alone: the channel's file
  // name, with the size of the published bytes.
  const auto kept = kept_download_path(studio, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds);
  EXPECT_EQ(kept, (KeptInstaller{cache() / "downloads" / name, bytes.size()}));
  write_file(cache() / "downloads" / name, bytes);
  report_kept_download(studio, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds);
  EXPECT_EQ(take_events(shared_.event_sink),
            (std::vector<BackendEvent>{event::PartialDownload{std::nullopt, "qostudio"},
                                       event::DownloadKept{"qostudio", true}}));

  // Installed as a Debian package, only a package may follow; the channel has none.
  shared_.app_states.with([](auto& states) {
    states["qostudio"] = InstalledCopy{CopyKind::DebianPackage, "/usr/bin/qostudio", std::nullopt, "qostudio"};
  });
  EXPECT_EQ(kept_download_path(studio, shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds),
            std::nullopt);
}

using AllowedPackageKinds = CopiesHome;

// Three products stand for three cases: a copy whose kind says it all, a recorded copy whose kind
// is in its record, and no copy, which falls back to the preferences.
TEST_F(AllowedPackageKinds, EveryProductGetsItsInstalledKindOrThePreferredKinds) {
  reset_channel_state();
  const core::BrandProfile& profile = core::active_brand_profile();
  ASSERT_TRUE(profile.publishable);
  ASSERT_GE(profile.products.size(), 3u);
  const std::string appimage(profile.products[0].id), tarball(profile.products[1].id), other(profile.products[2].id);
  BackendShared shared{{}, {}, {}};
  shared.preferences.replace(JobPreferences{{PackageKind::Deb, PackageKind::AppImage}, false, false});
  // Needed beside the app state below: CopyKind::Recorded does not say which package kind it was,
  // so that is looked up in the installed records.
  shared.installed.with([&](install::Manifest& records) {
    records[tarball] = record_of("1.0.0", PackageKind::TarGz, home_.path() / "apps" / tarball);
  });
  shared.app_states.with([&](auto& states) {
    states[appimage] = InstalledCopy{CopyKind::AppImage, "/home/u/Applications/x.AppImage", std::nullopt};
    states[tarball] = InstalledCopy{CopyKind::Recorded, (home_.path() / "apps" / tarball).string(), std::nullopt};
  });
  // Seeds an older answer, so that the check after the call can tell a replaced list from one that
  // was merely added to.
  record_refreshed_product_value(other, {PackageKind::Flatpak});

  record_allowed_package_kinds(shared);
  EXPECT_EQ(lookup_refreshed_product_value(appimage), (std::vector<PackageKind>{PackageKind::AppImage}));
  EXPECT_EQ(lookup_refreshed_product_value(tarball), (std::vector<PackageKind>{PackageKind::TarGz}))
      << "a recorded copy has its record's kind";
  EXPECT_EQ(lookup_refreshed_product_value(other), (std::vector<PackageKind>{PackageKind::Deb, PackageKind::AppImage}))
      << "the earlier list is replaced";
  for (const core::ProfileProduct& p : profile.products) {
    EXPECT_FALSE(lookup_refreshed_product_value(p.id).empty()) << p.id;
  }

  // Default preferences name no kinds. The product without a copy then gets an empty list, while
  // the installed AppImage keeps its own kind, which never came from the preferences.
  shared.preferences.replace(JobPreferences{});
  record_allowed_package_kinds(shared);
  EXPECT_TRUE(lookup_refreshed_product_value(other).empty()) << "no preferred kinds, none offered";
  EXPECT_EQ(lookup_refreshed_product_value(appimage), (std::vector<PackageKind>{PackageKind::AppImage}));
  reset_channel_state();
}

TEST_F(AllowedPackageKinds, TheLaunchersOwnRowFollowsHowThisCopyIsInstalled) {
  reset_channel_state();
  const std::string launcher(core::active_brand_profile().launcher_product->id);
  BackendShared shared{{}, {}, {}};
  // Seeded with Deb so that the empty list below proves the row was overwritten and not just left
  // unset.
  record_refreshed_product_value(launcher, {PackageKind::Deb});
  record_allowed_package_kinds(shared);
  EXPECT_TRUE(lookup_refreshed_product_value(launcher).empty()) << "this test program cannot update itself";

  // The file is never created: the variable being set is enough to count this process as an
  // AppImage.
  env_.set("APPIMAGE", (home_.path() / "Launcher.AppImage").string());
  record_allowed_package_kinds(shared);
  EXPECT_EQ(lookup_refreshed_product_value(launcher), (std::vector<PackageKind>{PackageKind::AppImage}));

  env_.unset("APPIMAGE");
  // This flag and the channel state belong to the whole process. The check that follows is a
  // non-fatal one, so the resets at the end are reached even if it fails.
  package_managed_copy.store(true);
  record_allowed_package_kinds(shared);
  EXPECT_EQ(lookup_refreshed_product_value(launcher), (std::vector<PackageKind>{PackageKind::AppImage}))
      << "a package-managed copy is offered the AppImage";
  package_managed_copy.store(false);
  reset_channel_state();
}

// The preferences name a kind, so the empty lists at the end cannot come from missing preferences:
// with the plain profile the call leaves the channel state untouched.
TEST_F(AllowedPackageKinds, NothingIsRecordedWithoutTheSignedChannels) {
  static const core::BrandProfile plain = test_profile(false);
  ASSERT_TRUE(core::install_brand_profile(plain));
  reset_channel_state();
  BackendShared shared{{}, {}, {}};
  shared.preferences.replace(JobPreferences{{PackageKind::AppImage}, false, false});
  record_allowed_package_kinds(shared);
  EXPECT_TRUE(lookup_refreshed_product_value("qocopyapp").empty());
  EXPECT_TRUE(lookup_refreshed_product_value("qovault").empty());
}

}  // namespace
}  // namespace qo::native::backend

// The whole road of an app in verified-channel mode, over a loopback HTTPS
// channel signed with the build's development key: install, update, two
// rollbacks and the uninstall, each step followed by "installed.json" as the
// install job writes it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "native/install/install_or_update.h"
#include "native/install/records.h"
#include "native/install/rollback.h"
#include "native/install/tests/install_fixtures.h"
#include "native/install/uninstall.h"
#include "testing/channel_documents.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using fixtures::names_in;
using fixtures::program_output;
using qo::testing::read_file;
using qo::testing::TestSigner;

// Handed to both ChannelWorld and ChannelDocuments below, so the two work from one fixed time
// whatever the day of the run.
constexpr std::int64_t kNow = 1'770'000'000;

// Drives the channel, the installer and the saved records together. publish() puts a signed
// release on the loopback site and refreshes what the client knows, offered() turns that into a
// release, and install(), rollback() and uninstall() run the operation and carry its result into
// installed.json. run_road() chains these for one product, with a look at the disk after each
// successful change.
class InstallEndToEnd : public fixtures::InstallHome {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so publish() can
  // dereference signer_ without a check of its own.
  void SetUp() override { ASSERT_NE(signer_, nullptr) << "this build must carry its development key"; }

  // Publishes `upstream` r`revision` of the product with `file` (name and bytes) and
  // runs the update check's discovery and refresh.
  void publish(std::string_view id, const std::string& name, std::string bytes, std::string upstream,
               int revision = 1) {
    native::test::ChannelRelease release{std::string(id), "linux-x64", {{"files/" + name, std::move(bytes)}}, {}};
    release.upstream_version = std::move(upstream);
    // The revision becomes the last number of the offered tag: 1.0.0 with revision 1 is offered as
    // 1.0.1, and 1.2.0 with revision 3 as 1.2.3.
    release.revision = revision;
    channel_.add(release);
    channel_.publish_catalog({std::string(id)});
    channel_.publish(*signer_);
    discover_channels(fetch_);
    const auto& profile = core::active_brand_profile();
    // The request covers the launcher's own product and the whole profile, though the catalog
    // above lists a single product. The refresh has to succeed as a whole all the same.
    std::vector<core::ProfileProduct> products{*profile.launcher_product};
    products.insert(products.end(), profile.products.begin(), profile.products.end());
    ProductIds answered;
    RefreshRequest request{products, answered, [](const core::ProfileProduct&) {}};
    // A failed ASSERT returns from this helper and not from its caller, which is why callers wrap
    // publish() in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(refresh_download_channels(fetch_, request));
  }
  // What the channel offers for the product now.
  core::Release offered(const core::ProfileProduct& product) {
    // Kept in a named variable because get_if gives a pointer into it; the release is copied out
    // before the verdict goes away.
    const ChannelVerdict verdict = authorize_product(product);
    const auto* offer = std::get_if<Offered>(&verdict);
    // ASSERT macros need a function that returns void, so a missing offer is thrown, and
    // GoogleTest reports the exception as a failure of the test.
    if (offer == nullptr) throw std::logic_error("the channel offers nothing for " + std::string(product.id));
    return offer->release;
  }

  // The install job's road: the channel's offer installed over what the
  // records say is there, and the record saved.
  InstallOutcome install(const core::ProfileProduct& product, const core::Release& release, PackageKind kind) {
    // Read from disk on each call, so a step sees what the step before really saved and no state
    // is carried in memory.
    Manifest records = load_install_manifest(manifest_path());
    const auto it = records.find(std::string(product.id));
    // Points into records, so the map is left alone until install_or_update has returned. Null
    // means the product has no record, and copy then stays empty as well: that is a first install,
    // not an update.
    const Record* record = it == records.end() ? nullptr : &it->second;
    std::optional<InstalledCopy> copy;
    if (record) copy = InstalledCopy{CopyKind::Recorded, record->path.string(), core::parse_version(record->version)};
    const InstallContext context{agents_, dirs_, control_, {}};
    auto outcome = install_or_update(product, release, release.assets.at(0), kind, copy, record, context,
                                     consent_.recorder());
    // The outcome has two layers, an error outside and a possibly empty record inside. Saving
    // needs both to be filled, so a refusal such as the stale offer in run_road() leaves
    // installed.json as it was.
    if (outcome && *outcome) {
      records[std::string(product.id)] = **outcome;
      EXPECT_TRUE(save_install_manifest(records, manifest_path()));
    }
    return outcome;
  }
  Expected<Record, std::string> rollback(const core::ProfileProduct& product) {
    // No record is passed in: the version to return to comes from what is kept under dirs_. The
    // record that comes back replaces the product's entry, so installed.json follows the swap.
    auto record = rollback_app(product, dirs_, control_, {});
    if (record) {
      Manifest records = load_install_manifest(manifest_path());
      records[std::string(product.id)] = *record;
      EXPECT_TRUE(save_install_manifest(records, manifest_path()));
    }
    return record;
  }
  Expected<void, std::string> uninstall(const core::ProfileProduct& product) {
    Manifest records = load_install_manifest(manifest_path());
    // at() throws when the product has no record. The reference stays valid through uninstall_app
    // because the entry is erased only after it has returned without an error.
    const Record& record = records.at(std::string(product.id));
    auto removed = uninstall_app(product, InstalledCopy{CopyKind::Recorded, record.path.string()}, &record, dirs_,
                                 control_, {});
    if (removed) {
      records.erase(std::string(product.id));
      EXPECT_TRUE(save_install_manifest(records, manifest_path()));
    }
    return removed;
  }

  fs::path manifest_path() const { return dirs_.data / "installed.json"; }
  std::optional<Record> recorded(std::string_view id) const {
    const Manifest records = load_install_manifest(manifest_path());
    const auto it = records.find(std::string(id));
    if (it == records.end()) return std::nullopt;
    return it->second;
  }

  // After a step: the program runs and prints `version`, the records, history,
  // kept installers and marker all name it, and a per-user app's entry starts
  // it. The saved record spent the operation's intent.
  void expect_installed(const core::ProfileProduct& product, const std::string& version,
                        const core::Release& current, const std::optional<core::Release>& previous) {
    const std::string id(product.id);
    const auto record = recorded(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, version);
    EXPECT_NE(program_output(record->path).find(version), std::string::npos) << "the program prints its version";
    const ProductHistory h = history(id);
    ASSERT_TRUE(h.current);
    EXPECT_EQ(h.current->asset, current.assets.at(0));
    EXPECT_EQ(h.current->record, *record);
    // The rollback folder must hold these names and nothing else: two after a first install, three
    // once there is a previous release. A leftover temporary file or an installer that should have
    // been dropped fails the comparison.
    std::vector<std::string> kept = {kept_installer(id, current.assets.at(0)).filename().string(), "history.json"};
    if (previous) {
      ASSERT_TRUE(h.previous);
      EXPECT_EQ(h.previous->asset, previous->assets.at(0));
      kept.push_back(kept_installer(id, previous->assets.at(0)).filename().string());
    } else {
      EXPECT_EQ(h.previous, std::nullopt);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(rollback_folder(id)), kept);
    EXPECT_EQ(marker_version(id), version);
    if (record->kind == PackageKind::AppImage || record->kind == PackageKind::TarGz) {
      EXPECT_TRUE(passes_desktop_file_validate(entry_path(product)));
      // The entry is started as well as validated, since a well-formed entry could still point at
      // a program of another version.
      const auto started = entry_program_output(product);
      ASSERT_TRUE(started);
      EXPECT_NE(started->find(version), std::string::npos) << "the entry starts the installed program";
    }
  }
  void expect_removed(const core::ProfileProduct& product) {
    EXPECT_EQ(recorded(product.id), std::nullopt);
    // exists() on a plain path follows links and would report a dangling link as absent.
    // symlink_status looks at the name itself, so a link left behind is caught here and in the two
    // checks below.
    EXPECT_FALSE(fs::exists(fs::symlink_status(product_folder(product.id))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry_path(product))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(rollback_folder(product.id))));
    EXPECT_EQ(marker_version(product.id), std::nullopt);
  }

  // The whole road of one product; `artifact` makes the installer of a version.
  void run_road(const core::ProfileProduct& product, PackageKind kind,
                const std::function<std::pair<std::string, std::string>(const std::string& version)>& artifact) {
    // The program is built as 1.0.1 while publish() is told 1.0.0, because revision 1 makes the
    // offer 1.0.1 and the installed program must print the version that was offered.
    const auto [first_name, first_bytes] = artifact("1.0.1");
    ASSERT_NO_FATAL_FAILURE(publish(product.id, first_name, first_bytes, "1.0.0"));
    const core::Release v1 = offered(product);
    ASSERT_EQ(v1.tag, "1.0.1");
    auto installed = install(product, v1, kind);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_NO_FATAL_FAILURE(expect_installed(product, "1.0.1", v1, std::nullopt));
    // After a single install there is no previous release, so there is nothing to go back to; the
    // update below changes that.
    EXPECT_FALSE(rollback_available(product, dirs_));

    const auto [second_name, second_bytes] = artifact("1.1.1");
    ASSERT_NO_FATAL_FAILURE(publish(product.id, second_name, second_bytes, "1.1.0"));
    const core::Release v2 = offered(product);
    // The release the user saw before the channel moved on is refused before any download.
    const int requests = site_.requests();
    auto stale = install(product, v1, kind);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), fmt::format("{} 1.0.1 is no longer the latest; the channel offers 1.1.1. Check for "
                                         "updates, then try again.",
                                         product.name));
    EXPECT_EQ(site_.requests(), requests);

    auto updated = install(product, v2, kind);
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_NO_FATAL_FAILURE(expect_installed(product, "1.1.1", v2, v1));
    EXPECT_TRUE(rollback_available(product, dirs_));

    // A rollback swaps the two releases and drops neither: current 1.1.1 with previous 1.0.1
    // becomes 1.0.1 with 1.1.1. That is why a second rollback leads forward again and the last two
    // arguments below change places.
    auto back = rollback(product);
    ASSERT_TRUE(back) << back.error();
    ASSERT_NO_FATAL_FAILURE(expect_installed(product, "1.0.1", v1, v2));
    auto forth = rollback(product);
    ASSERT_TRUE(forth) << forth.error();
    ASSERT_NO_FATAL_FAILURE(expect_installed(product, "1.1.1", v2, v1));

    auto removed = uninstall(product);
    ASSERT_TRUE(removed) << removed.error();
    expect_removed(product);
  }

  // Members are built in this order and destroyed in reverse. world_ needs the site's address,
  // fetch_ needs agents_ and channel_ needs site_, so each must stay below what it uses.
  native::test::LoopbackSite site_;
  native::test::ChannelWorld world_{kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  HttpAgents agents_ = native::test::test_agents();
  DocumentFetcher fetch_ = native::test::loopback_only(agents_);
  std::unique_ptr<TestSigner> signer_ = TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
};

TEST_F(InstallEndToEnd, AnAppImageGoesThroughInstallUpdateTwoRollbacksAndUninstall) {
  // The AppImage's bytes are a script made for the version, so expect_installed() can run the
  // installed file and search its output for that version.
  run_road(builtin_product("qostudio"), PackageKind::AppImage, [](const std::string& version) {
    return std::pair{fmt::format("qostudio-{}-x86_64.AppImage", version), fixtures::program_script(version)};
  });
}

TEST_F(InstallEndToEnd, ATarballGoesThroughInstallUpdateTwoRollbacksAndUninstall) {
  run_road(builtin_product("qonotes"), PackageKind::TarGz, [this](const std::string& version) {
    const auto tarball = fixtures::make_tarball(downloads_.path(), "qonotes", version);
    return std::pair{tarball.path.filename().string(), read_file(tarball.path)};
  });
}

// Adds package tools whose calls can be counted and a folder for the packages built during a test.
// Both are built after the channel members of the base class and destroyed before them.
class PackageEndToEnd : public InstallEndToEnd {
 protected:
  fixtures::PackageTools tools_;
  qo::testing::TempDir debs_;
};

TEST_F(PackageEndToEnd, ADebGoesThroughInstallUpdateTwoRollbacksAndUninstall) {
  const auto& product = builtin_product("qonotes");
  record_refreshed_product_value(product.id, {PackageKind::Deb});
  int built = 0;
  run_road(product, PackageKind::Deb, [&](const std::string& version) {
    // run_road() asks for two versions, built in folders 1 and 2, so files of the first build
    // can't get into the second.
    const fs::path folder = debs_.path() / std::to_string(++built);
    fs::create_directories(folder);
    const fs::path deb = qo::testing::build_fixture_deb(folder, "qonotes", version);
    return std::pair{deb.filename().string(), read_file(deb)};
  });
  EXPECT_EQ(tools_.installed("qonotes"), std::nullopt) << "the package is removed";
  EXPECT_FALSE(fs::exists(tools_.program("qonotes")));
  // install, update, two rollbacks and the removal, each one approved root command
  EXPECT_EQ(tools_.stand_ins().calls("pkexec").size(), 5u);
}

TEST_F(PackageEndToEnd, APackageThatReportsAnotherVersionThanTheManifestIsRefused) {
  const auto& product = builtin_product("qonotes");
  record_refreshed_product_value(product.id, {PackageKind::Deb});
  const fs::path deb = qo::testing::build_fixture_deb(debs_.path(), "qonotes", "1.2.4");
  // The package says 1.2.4 while upstream 1.2.0 with revision 3 is offered as 1.2.3, so the two
  // disagree from the start.
  ASSERT_NO_FATAL_FAILURE(publish(product.id, deb.filename().string(), read_file(deb), "1.2.0", 3));
  const core::Release release = offered(product);
  ASSERT_EQ(release.tag, "1.2.3");
  auto refused = install(product, release, PackageKind::Deb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The package manager reports version 1.2.4, but the authenticated manifest promises 1.2.3");
  // The version is compared with what the package manager reports, which is known after the
  // package is in place. The refusal therefore can't keep it off the system; it keeps the record,
  // the history and the marker from being written.
  EXPECT_EQ(tools_.installed("qonotes"), "1.2.4 install ok installed") << "the package stays installed";
  EXPECT_EQ(recorded("qonotes"), std::nullopt);
  EXPECT_EQ(history("qonotes").current, std::nullopt);
  EXPECT_EQ(marker_version("qonotes"), std::nullopt);
}

}  // namespace
}  // namespace qo::native::install

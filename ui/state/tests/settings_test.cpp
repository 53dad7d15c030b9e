/*
 * Checks the default settings, the way the preferred package kinds follow the environment, and the
 * equality of settings records. Tests that build defaults first put a fresh directory in place as
 * the system root and set or clear FLATPAK_ID and APPIMAGE, because the defaults depend on all
 * three and would otherwise vary with the machine. The root is process-wide, so it is held by a
 * local guard that puts the old one back when the scope ends.
 */
#include "ui/state/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/install/system_root.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::ui {
namespace {

namespace fs = std::filesystem;

// A root of the test's own, so "/.flatpak-info" is a file this test controls.
class SandboxRoot {
 public:
  // set_system_root() hands back the root it replaces, which old_ keeps for the destructor. dir_
  // has to stay declared before old_: members are built in that order, and this initializer
  // already needs the directory's path.
  SandboxRoot() : old_(native::install::set_system_root(dir_.path())) {}
  // Runs before dir_ is destroyed, so the root no longer points at the temporary directory when
  // that goes away.
  ~SandboxRoot() { native::install::set_system_root(old_); }
  fs::path marker() const { return dir_.path() / ".flatpak-info"; }

 private:
  testing::TempDir dir_;
  fs::path old_;
};

TEST(SettingsDefaults, HoldTheDocumentedValuesWithTheOfficialRepositoryOnly) {
  SandboxRoot root;
  testing::ScopedEnv env;
  // Either variable, even with an empty value, would add a kind to preferred_kinds, which is
  // expected empty below.
  env.unset("FLATPAK_ID").unset("APPIMAGE");
  const Settings s = default_settings();

  EXPECT_EQ(s.view, ViewMode::Grid);
  EXPECT_EQ(s.filter, Filter::All);
  EXPECT_EQ(s.sort, SortKey::Suite);
  EXPECT_FALSE(s.sort_descending);
  EXPECT_EQ(s.theme, ThemeChoice::System);
  EXPECT_EQ(s.language, "auto");
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_TRUE(s.show_on_current_desktop);
  EXPECT_EQ(s.check_every, CheckEvery::Hour);
  EXPECT_FALSE(s.auto_update);
  EXPECT_TRUE(s.notify);
  EXPECT_FALSE(s.prereleases);
  EXPECT_TRUE(s.preferred_kinds.empty());
  EXPECT_TRUE(s.dismissed_notices.empty());
  EXPECT_TRUE(s.notified.empty());
  EXPECT_FALSE(s.last_check.has_value());
  EXPECT_TRUE(s.hidden.empty());

  const QoSettings& q = s.qorvel;
  EXPECT_EQ(q, default_qo_settings());
  EXPECT_EQ(q.automatic_checks, AutoCheck::EveryHours);
  EXPECT_TRUE(q.check_on_start);
  EXPECT_EQ(q.check_hours, 6);
  EXPECT_TRUE(q.auto_update_apps.empty());
  EXPECT_FALSE(q.keep_installers);
  EXPECT_FALSE(q.reduce_motion);
  EXPECT_TRUE(q.navigation_visible);
  EXPECT_EQ(q.navigation_width, 230);
  EXPECT_EQ(q.selected_navigation, "all");
  EXPECT_TRUE(q.seen_apps.empty());
  EXPECT_FALSE(q.seen_initialized);
  EXPECT_FALSE(q.tray_notice_shown);

  // Stops the test here if the count is wrong, since element 0 is read next.
  ASSERT_EQ(q.repositories.size(), 1u);
  const auto& official = q.repositories[0];
  EXPECT_EQ(official, feed::official_repository());
  EXPECT_EQ(official.id, "qorvel");
  EXPECT_TRUE(official.enabled);
  EXPECT_TRUE(official.core);
  EXPECT_EQ(official.status, feed::RepositoryStatus::Offline);
  EXPECT_EQ(official.product_count, 0u);
  EXPECT_FALSE(official.last_refresh.has_value());
  EXPECT_TRUE(official.conflicts.empty());
}

TEST(SettingsDefaults, EveryEnumerationIsOneByteInItsListedOrder) {
  // A wider underlying type fails the build, not just the test run.
  static_assert(sizeof(ViewMode) == 1 && sizeof(Filter) == 1 && sizeof(SortKey) == 1 && sizeof(ThemeChoice) == 1 &&
                sizeof(CheckEvery) == 1 && sizeof(AutoCheck) == 1);
  // The numbers pin the order: without explicit values, an enumerator put in front of Table would
  // move it from 1 to 2.
  EXPECT_EQ(static_cast<int>(ViewMode::Table), 1);
  EXPECT_EQ(static_cast<int>(Filter::Hidden), 4);
  EXPECT_EQ(static_cast<int>(SortKey::Released), 5);
  EXPECT_EQ(static_cast<int>(ThemeChoice::Light), 2);
  EXPECT_EQ(static_cast<int>(CheckEvery::Never), 3);
  EXPECT_EQ(static_cast<int>(AutoCheck::EveryHours), 2);
  EXPECT_EQ(static_cast<int>(AutoCheck::Weekly), 5);
}

TEST(SettingsDefaults, PreferredKindsFollowTheSandboxThenTheAppImageVariable) {
  struct Case {
    const char* name;
    // No value means the variable is unset, which differs from an empty string: an empty
    // FLATPAK_ID still means a sandbox.
    std::optional<std::string> flatpak_id;
    std::optional<std::string> appimage;
    enum { None, File, DanglingLink } marker;
    bool sandbox;
    std::vector<PackageKind> kinds;
  };
  // The sandbox is decided first, by FLATPAK_ID or the marker file, and gives Flatpak alone even
  // when APPIMAGE is set. APPIMAGE counts only outside it.
  const Case cases[] = {
      {"empty FLATPAK_ID wins over APPIMAGE", "", "/x.AppImage", Case::None, true, {PackageKind::Flatpak}},
      {"marker file", std::nullopt, std::nullopt, Case::File, true, {PackageKind::Flatpak}},
      {"marker file and APPIMAGE", std::nullopt, "", Case::File, true, {PackageKind::Flatpak}},
      {"empty APPIMAGE alone", std::nullopt, "", Case::None, false, {PackageKind::AppImage}},
      {"marker is a link to nothing", std::nullopt, std::nullopt, Case::DanglingLink, false, {}},
      {"nothing", std::nullopt, std::nullopt, Case::None, false, {}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so a marker written for one row cannot decide the next.
    SandboxRoot root;
    testing::ScopedEnv env;
    c.flatpak_id ? env.set("FLATPAK_ID", *c.flatpak_id) : env.unset("FLATPAK_ID");
    c.appimage ? env.set("APPIMAGE", *c.appimage) : env.unset("APPIMAGE");
    if (c.marker == Case::File) testing::write_file(root.marker(), "[Application]\n");
    // The link exists but its target does not, and the row expects that to count as no marker.
    if (c.marker == Case::DanglingLink) fs::create_symlink("/nonexistent/flatpak-info", root.marker());

    EXPECT_EQ(is_flatpak_sandbox(), c.sandbox) << c.name;
    EXPECT_EQ(default_preferred_kinds(), c.kinds) << c.name;
    EXPECT_EQ(default_settings().preferred_kinds, c.kinds) << c.name;
  }
}

TEST(SettingsDefaults, NothingIsCachedBetweenCalls) {
  SandboxRoot root;
  testing::ScopedEnv env;
  env.unset("FLATPAK_ID").unset("APPIMAGE");
  EXPECT_TRUE(default_preferred_kinds().empty());
  // An empty file is enough, as its presence counts and not its content. The next call must notice
  // it within the same process.
  testing::write_file(root.marker(), "");
  EXPECT_EQ(default_preferred_kinds(), std::vector{PackageKind::Flatpak});
}

TEST(SettingsEquality, ComparesEveryFieldAndCopiesAreDeep) {
  SandboxRoot root;
  testing::ScopedEnv env;
  env.unset("FLATPAK_ID").unset("APPIMAGE");
  const Settings base = default_settings();
  EXPECT_EQ(base, default_settings());

  Settings copy = base;
  // Changes a list inside a list element, the deepest place where a copy could still share data
  // with its source.
  copy.qorvel.repositories[0].conflicts.push_back("x (other)");
  EXPECT_NE(copy, base);
  EXPECT_TRUE(base.qorvel.repositories[0].conflicts.empty()) << "the copy shares nothing";

  // One change in each kind of field makes the records differ.
  const std::vector<void (*)(Settings&)> changes = {
      [](Settings& s) { s.qorvel.check_hours = 7; },
      [](Settings& s) { s.qorvel.auto_update_apps["qonotes"] = false; },
      [](Settings& s) { s.qorvel.repositories[0].name.ar.clear(); },
      [](Settings& s) { s.qorvel.repositories.clear(); },
      [](Settings& s) { s.qorvel.seen_apps.insert("qorvel:qonotes"); },
      [](Settings& s) { s.qorvel.tray_notice_shown = true; },
      [](Settings& s) { s.view = ViewMode::Table; },
      [](Settings& s) { s.language = "ar"; },
      [](Settings& s) { s.preferred_kinds.push_back(PackageKind::Deb); },
      [](Settings& s) { s.notified["qonotes"] = "1.0.0"; },
      [](Settings& s) { s.last_check = 0; },
      [](Settings& s) { s.hidden.insert("qomail"); },
  };
  // Each change starts from a fresh copy of base, so it is the sole difference. An entry holding
  // false and a last_check of 0 must both differ from having none.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Settings changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
}

}  // namespace
}  // namespace qo::ui

/*
 * Exercises the placing of a downloaded AppImage in "Applications" and the writing of its menu
 * entry and icon, against real files in temporary folders. One fixture serves both suites under
 * two alias names. The placing tests follow the order of an install: place_appimage copies the
 * download and lists older copies, and remove_older_appimages deletes them in a second step. The
 * menu tests hand write_menu_entry a PlacedAppImage built from paths alone, then compare the files
 * on disk, the returned Record and the captured log lines.
 */
#include "native/install/appimage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/install/desktop_entry.h"
#include "native/install/system_root.h"
#include "native/install/tests/entry_checks.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::read_file;
using qo::testing::write_file;
using Paths = std::vector<fs::path>;

// The target that the captured log lines are expected to carry, compared as an exact string.
constexpr std::string_view kTarget = "kestrum_launcher_native::install::linux";

// The permission bits without the file type. A failed stat gives 0, so a missing file fails a
// comparison with 0755 instead of passing unnoticed. Links are followed.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A fresh home outside any sandbox: the fixed system paths point into an
// empty folder of the test's own, and the log is captured.
class AppImageHome : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so root_ exists before old_root_, the
  // last one, is initialised from it. set_system_root hands back the former root, which the
  // destructor restores so that later tests don't inherit this one.
  AppImageHome() : old_root_(set_system_root(root_.path())) {
    // A value inherited from the session that runs the tests would change where a sandboxed
    // install writes its entry; InsideASandboxGoesToTheHostDataFolder starts from the variable
    // being unset.
    env_.unset("HOST_XDG_DATA_HOME");
    write_file(download_, "AppImage bytes v2");
  }
  ~AppImageHome() override { set_system_root(old_root_); }

  fs::path apps() const { return home_.path() / "Applications"; }
  fs::path entry(std::string_view app_id) const {
    return home_.data_home() / "applications" / fmt::format("{}.desktop", app_id);
  }
  fs::path icon(std::string_view app_id) const {
    return home_.data_home() / "icons/hicolor/128x128/apps" / fmt::format("{}.png", app_id);
  }
  // Builds the value by hand and creates no file, so the menu tests work with program paths that
  // don't exist on disk.
  PlacedAppImage placed(std::string_view name, Paths older = {}) const {
    return {apps() / std::string(name), std::move(older)};
  }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  qo::testing::TempDir downloads_;
  qo::testing::ScopedEnv env_;
  LogCapture log_;
  // Initialised from downloads_, which therefore has to be declared above it.
  const fs::path download_ = downloads_.path() / "download.part";

 private:
  fs::path old_root_;
};

using PlaceAppImage = AppImageHome;
using MenuEntry = AppImageHome;

// Covers both steps of an upgrade. An older copy is recognised with a version in its name or
// without one, and in another letter case, while a different product's file in the same folder is
// left alone.
TEST_F(PlaceAppImage, CopiesTheDownloadExecutableAndDeletesOlderCopies) {
  const fs::path older = apps() / "qostudio-1.0.0-linux-x86_64.AppImage";
  const fs::path bare = apps() / "QOSTUDIO.appimage";
  const fs::path other_product = apps() / "qocanvas-1.0.0-linux-x86_64.AppImage";
  write_file(older, "v1");
  write_file(bare, "v0");
  write_file(other_product, "canvas");
  // Already has the final name: it must be overwritten by the new bytes and must not be listed
  // among the older copies, or the second step would delete the new file.
  write_file(apps() / "qostudio-1.1.0-linux-x86_64.AppImage", "a stale copy of the same name");

  const std::string name = "qostudio-1.1.0-linux-x86_64.AppImage";
  auto result = place_appimage(builtin_product("qostudio"), download_, name, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, apps() / name);
  // The order is part of the expectation: `bare` comes first, which is also byte order, as "Q"
  // sorts before "q".
  EXPECT_EQ(result->older, (Paths{bare, older}));
  EXPECT_EQ(read_file(apps() / name), "AppImage bytes v2");
  EXPECT_EQ(mode_of(apps() / name), 0755u);
  // The download is copied, not moved, so it is still there afterwards.
  EXPECT_EQ(read_file(download_), "AppImage bytes v2");
  EXPECT_TRUE(fs::exists(older)) << "older copies stay until the new one has its menu entry";
  EXPECT_EQ(remove_older_appimages(*result), (Paths{bare, older}));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_TRUE(fs::exists(other_product));
  // The copy is first written under this hidden name and then renamed, so nothing may be left of
  // it after a success.
  EXPECT_FALSE(fs::exists(apps() / fmt::format(".{}.partial", name)));
}

// A recorded copy may lie outside "Applications", so its recorded location is the one lead to it.
// The table checks which locations may be deleted: the kind must be Recorded and the name must end
// in the extension, in any letter case, with something before it.
TEST_F(PlaceAppImage, DeletesARecordedCopyOnlyWhenItIsAnAppImageFile) {
  struct Case {
    const char* name;
    CopyKind kind;
    fs::path location;
    bool deleted;
  };
  const fs::path elsewhere = home_.path() / "AppImages";
  const Case cases[] = {
      {"recorded AppImage elsewhere", CopyKind::Recorded, elsewhere / "Studio.AppImage", true},
      {"recorded, any letter case", CopyKind::Recorded, elsewhere / "studio.APPIMAGE", true},
      {"recorded tarball", CopyKind::Recorded, elsewhere / "studio.tar.gz", false},
      {"recorded, only the extension", CopyKind::Recorded, elsewhere / ".AppImage", false},
      {"recorded, extension inside the name", CopyKind::Recorded, elsewhere / "studio.AppImage.bak", false},
      {"found by detection, not recorded", CopyKind::AppImage, elsewhere / "Studio2.AppImage", false},
  };
  // The files of the undeleted cases stay in `elsewhere` for the later rounds. They must not turn
  // up in `older` there, which shows that the folder of a recorded copy isn't searched for others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.location, "old");
    const InstalledCopy copy{.kind = c.kind, .location = c.location.string()};
    auto result = place_appimage(builtin_product("qostudio"), download_, "qostudio.AppImage", copy);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->older, c.deleted ? Paths{c.location} : Paths{});
    // The return value lists what was deleted, so it equals `older` when each deletion works, and
    // is empty when there was nothing to delete.
    EXPECT_EQ(remove_older_appimages(*result), result->older);
    EXPECT_EQ(fs::exists(c.location), !c.deleted);
  }

  // A folder that carries the name is no copy; the new file itself is never deleted.
  fs::create_directories(elsewhere / "folder.AppImage");
  // The second location is the new file itself, spelled with an extra "." component. A plain
  // comparison of the texts would take it for another copy, and the new AppImage would be deleted.
  for (const auto& location : {elsewhere / "folder.AppImage", apps() / "." / "qostudio.AppImage"}) {
    const InstalledCopy copy{.kind = CopyKind::Recorded, .location = location.string()};
    auto result = place_appimage(builtin_product("qostudio"), download_, "qostudio.AppImage", copy);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->older, Paths{});
    EXPECT_EQ(remove_older_appimages(*result), Paths{});
    EXPECT_TRUE(fs::exists(location));
  }
}

// Makes each step fail in turn and checks the text, which names the step and ends with the
// system's error. The order matters towards the end, where "Applications" itself is replaced by a
// file.
TEST_F(PlaceAppImage, ReportsTheStepThatFailed) {
  // No download to copy.
  auto missing = place_appimage(builtin_product("qostudio"), downloads_.path() / "gone", "qostudio.AppImage", std::nullopt);
  EXPECT_EQ(missing.error(), "couldn't copy the AppImage (No such file or directory (os error 2))");

  // A folder in the way of the final name: the rename fails and the ".partial" stays.
  fs::create_directories(apps() / "taken.AppImage" / "inside");
  // A file can't be renamed over a folder, which Linux reports as error 21. The copy before it has
  // succeeded, hence the full contents in the ".partial" file.
  auto taken = place_appimage(builtin_product("qostudio"), download_, "taken.AppImage", std::nullopt);
  EXPECT_EQ(taken.error(), "couldn't put the AppImage in place (Is a directory (os error 21))");
  EXPECT_EQ(read_file(apps() / ".taken.AppImage.partial"), "AppImage bytes v2");

  // Names that are empty, are a folder reference or hold a separator are refused before anything
  // is written. Joined to "Applications", the last one would land in the home folder, which the
  // check after the loop looks for.
  for (const char* name : {"", ".", "..", "a/b", "../escape.AppImage"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(place_appimage(builtin_product("qostudio"), download_, name, std::nullopt).error(), "Unsafe AppImage file name");
  }
  EXPECT_FALSE(fs::exists(home_.path() / "escape.AppImage"));

  // "Applications" is a file.
  fs::remove_all(apps());
  // The folder's own path is now a regular file, so creating the folder fails with error 20.
  write_file(apps(), "not a folder");
  auto blocked = place_appimage(builtin_product("qostudio"), download_, "qostudio.AppImage", std::nullopt);
  EXPECT_EQ(blocked.error(), fmt::format("couldn't create {} (Not a directory (os error 20))", apps().string()));
}

// The partial file's name can be foretold, so a link may already wait there. Opening it for
// writing would overwrite the link's target, and renaming it would put the link in place of the
// AppImage. The test checks both: the victim keeps its text, and the final file is no link.
TEST_F(PlaceAppImage, NeverWritesThroughALinkLeftAsThePartialFile) {
  const fs::path victim = home_.path() / "victim.txt";
  write_file(victim, "keep me");
  fs::create_directories(apps());
  fs::create_symlink(victim, apps() / ".qostudio.AppImage.partial");

  auto result = place_appimage(builtin_product("qostudio"), download_, "qostudio.AppImage", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(apps() / "qostudio.AppImage"), "AppImage bytes v2");
  EXPECT_FALSE(fs::is_symlink(apps() / "qostudio.AppImage"));
}

// The plain case of a first install: no earlier record (nullptr) and nothing in the way. Both
// files are written, listed with the icon first, and nothing is logged.
TEST_F(MenuEntry, WritesTheIconAndAValidEntryAndListsThem) {
  const auto place = placed("qostudio.AppImage");
  const Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.1.0", core::PackageKind::AppImage, place);
  const fs::path icon_path = icon("com.qorvel.qostudio");
  const fs::path entry_path = entry("com.qorvel.qostudio");
  EXPECT_EQ(record.files, (Paths{icon_path, entry_path}));
  EXPECT_EQ(record.version, "1.1.0");
  EXPECT_EQ(record.kind, core::PackageKind::AppImage);
  EXPECT_EQ(record.path, place.path);
  EXPECT_FALSE(record.needs_root);
  EXPECT_GT(record.installed_at, 0);
  EXPECT_EQ(read_file(icon_path), builtin_menu_icon("qostudio").value());
  EXPECT_EQ(read_file(entry_path), write_desktop_entry(builtin_product("qostudio"), place.path, true).value());
  EXPECT_TRUE(passes_desktop_file_validate(entry_path));
  EXPECT_TRUE(log_.take().empty());
}

// An existing entry may be replaced when it carries an ownership line or when its Exec line starts
// the placed AppImage or one of the older copies. Anything else, including what can't be read as a
// plain UTF-8 file of limited size, is left as it is, reported at Info level and kept out of the
// record.
TEST_F(MenuEntry, ReplacesAnExistingEntryOnlyWhenItIsOursOrStartsOurCopies) {
  const fs::path old_copy = apps() / "qostudio-1.0.0-linux-x86_64.AppImage";
  const auto place = placed("qostudio-1.1.0-linux-x86_64.AppImage", {old_copy});
  // An entry without an ownership line, so the program in its Exec line alone decides the outcome.
  const auto foreign = [](const fs::path& program) {
    return fmt::format("[Desktop Entry]\nType=Application\nName=Studio\nExec={} %U\n", *quote_exec_path(program));
  };
  enum class Shape { File, Folder, Link };
  // For a Link, `text` is the content of the file behind the link; for a Folder it is unused.
  struct Case {
    const char* name;
    Shape shape;
    std::string text;
    bool replaced;
  };
  // Two rows need a closer look. The older copy is never created here, so the match rests on its
  // path in `place`, not on the disk. The oversized entry has its ownership line near the start
  // but is 36 bytes over the limit (16 for the header, 18 for the ownership line, 1 for "#" and 1
  // for the last newline), and it still doesn't count as ours.
  const Case cases[] = {
      {"another program's entry", Shape::File, foreign("/usr/bin/studio"), false},
      {"starts the placed AppImage", Shape::File, foreign(place.path), true},
      {"starts it by a path with a doubled separator", Shape::File,
       "[Desktop Entry]\nExec=" + place.path.parent_path().string() + "//" + place.path.filename().string() + "\n",
       true},
      {"starts a deleted older copy", Shape::File, foreign(old_copy), true},
      {"ownership line with blanks around", Shape::File, "[Desktop Entry]\nExec=/usr/bin/x\n \tX-QoLauncher=true  \n",
       true},
      {"older ownership line", Shape::File, "[Desktop Entry]\nExec=/usr/bin/x\nX-Kestrum-Launcher=TRUE\n", true},
      {"not UTF-8", Shape::File, "[Desktop Entry]\nName=\xff\nX-QoLauncher=true\n", false},
      {"over the read limit", Shape::File,
       "[Desktop Entry]\nX-QoLauncher=true\n#" + std::string(kDesktopEntryReadLimit, 'x') + "\n", false},
      {"a folder", Shape::Folder, "", false},
      {"a link to our own entry elsewhere", Shape::Link, "[Desktop Entry]\nX-QoLauncher=true\n", false},
  };
  const fs::path entry_path = entry("com.qorvel.qostudio");
  // The expected text is the same in each round, since the product and the placed path don't
  // change.
  const std::string ours = write_desktop_entry(builtin_product("qostudio"), place.path, true).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(entry_path.parent_path());
    // The icon has to go too: without an earlier record, an icon left by the round before would
    // count as someone else's and be missing from record.files.
    fs::remove_all(home_.data_home() / "icons");
    const fs::path elsewhere = home_.path() / "linked.desktop";
    switch (c.shape) {
      case Shape::File: write_file(entry_path, c.text); break;
      case Shape::Folder: fs::create_directories(entry_path); break;
      case Shape::Link:
        write_file(elsewhere, c.text);
        fs::create_directories(entry_path.parent_path());
        fs::create_symlink(elsewhere, entry_path);
        break;
    }
    const Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.1.0", core::PackageKind::AppImage, place);
    const fs::path icon_path = icon("com.qorvel.qostudio");
    if (c.replaced) {
      EXPECT_EQ(read_file(entry_path), ours);
      EXPECT_EQ(record.files, (Paths{icon_path, entry_path}));
      EXPECT_TRUE(log_.take().empty());
    } else {
      // Leaving the entry alone doesn't stop the icon, which is still written and listed.
      EXPECT_EQ(record.files, Paths{icon_path});
      switch (c.shape) {
        case Shape::File: EXPECT_EQ(read_file(entry_path), c.text); break;
        case Shape::Folder: EXPECT_TRUE(fs::is_directory(entry_path)); break;
        case Shape::Link:
          EXPECT_TRUE(fs::is_symlink(entry_path));
          // Writing through the link would show up here, even though the link itself were still in
          // place.
          EXPECT_EQ(read_file(elsewhere), c.text);
          break;
      }
      EXPECT_EQ(log_.take(), (std::vector<LogCapture::Line>{
                                 {std::string(kTarget), log::Level::Info,
                                  fmt::format("Qorvel Studio: leaving the existing menu entry {} alone",
                                              entry_path.string())}}));
    }
  }
}

// The record decides who owns an icon. A file that exists is overwritten when the previous record
// lists it, and otherwise it is kept and not listed, so that the record doesn't claim files of
// others.
TEST_F(MenuEntry, WritesTheIconOnlyWhereNoneIsOrWhereTheLastInstallPutIt) {
  const auto place = placed("qostudio.AppImage");
  const fs::path icon_path = icon("com.qorvel.qostudio");
  const fs::path entry_path = entry("com.qorvel.qostudio");
  const std::string builtin_png(builtin_menu_icon("qostudio").value());
  Record previous;
  previous.files = {icon_path, entry_path};

  // Someone else's icon stays and is not ours to list, but it still shows.
  write_file(icon_path, "their icon");
  // No previous record, so the icon found on disk belongs to someone else. The entry still names
  // it, as the desktop will find it.
  Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.0.0", core::PackageKind::AppImage, place);
  EXPECT_EQ(read_file(icon_path), "their icon");
  EXPECT_EQ(record.files, Paths{entry_path});
  EXPECT_NE(read_file(entry_path).find("\nIcon=com.qorvel.qostudio\n"), std::string::npos);

  // Reinstalling over our own earlier install rewrites the icon it listed.
  record = write_menu_entry(builtin_product("qostudio"), &previous, "1.1.0", core::PackageKind::AppImage, place);
  EXPECT_EQ(read_file(icon_path), builtin_png);
  EXPECT_EQ(record.files, (Paths{icon_path, entry_path}));

  // A product without a built-in icon: a file in place gives the line, untouched.
  core::ProfileProduct acme;
  acme.id = "acme";
  acme.name = "Acme";
  acme.category = "Tools";
  const fs::path acme_icon = icon("ai.vendrel.acme");
  const fs::path acme_entry = entry("ai.vendrel.acme");
  record = write_menu_entry(acme, nullptr, "1.0.0", core::PackageKind::AppImage, placed("acme.AppImage"));
  EXPECT_EQ(record.files, Paths{acme_entry});
  // With no icon file in place there must be no Icon line, which would point at nothing.
  EXPECT_EQ(read_file(acme_entry).find("Icon="), std::string::npos);
  write_file(acme_icon, "placed by someone");
  // The entry from the first call is replaced, as it is ours, and now gains its Icon line from the
  // file that has appeared.
  record = write_menu_entry(acme, nullptr, "1.0.0", core::PackageKind::AppImage, placed("acme.AppImage"));
  EXPECT_EQ(read_file(acme_icon), "placed by someone");
  EXPECT_EQ(record.files, Paths{acme_entry});
  EXPECT_NE(read_file(acme_entry).find("\nIcon=ai.vendrel.acme\n"), std::string::npos);
  EXPECT_TRUE(passes_desktop_file_validate(acme_entry));
}

// A line break would end the Exec line early, and a tab is refused as well. The install goes on
// without the entry: the icon is written and a single warning is logged.
TEST_F(MenuEntry, SkipsTheEntryOfAPathThatCannotStandInAnExecLine) {
  for (const char* name : {"bad\nname.AppImage", "bad\tname.AppImage"}) {
    SCOPED_TRACE(name);
    // Starts each round without an icon; the second round would otherwise find the first one's and
    // not list it.
    fs::remove_all(home_.data_home());
    const auto place = placed(name);
    const Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.0.0", core::PackageKind::AppImage, place);
    EXPECT_EQ(record.files, Paths{icon("com.qorvel.qostudio")});
    EXPECT_FALSE(fs::exists(entry("com.qorvel.qostudio")));
    const auto lines = log_.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, kTarget);
    // The start and the end are checked apart, which leaves open how the path between them is
    // printed.
    EXPECT_TRUE(lines[0].message.starts_with("Qorvel Studio: ")) << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with(" can't be written into a menu entry; skipping it")) << lines[0].message;
  }
}

// Both steps fail on their own: the failed icon doesn't keep the entry from being tried. The
// caller still gets a Record, with no files in it, and the warnings come in the order of the
// steps.
TEST_F(MenuEntry, LogsWhatCannotBeWrittenAndLeavesItOutOfTheRecord) {
  const auto place = placed("qostudio.AppImage");
  // Files where the icon and entry folders belong.
  write_file(home_.data_home() / "icons", "in the way");
  write_file(home_.data_home() / "applications", "in the way");
  const Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.0.0", core::PackageKind::AppImage, place);
  EXPECT_EQ(record.files, Paths{});
  const auto lines = log_.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_TRUE(lines[0].message.starts_with("Qorvel Studio: couldn't install the menu icon: couldn't create "))
      << lines[0].message;
  EXPECT_EQ(lines[1].level, log::Level::Warn);
  EXPECT_TRUE(lines[1].message.starts_with("Qorvel Studio: couldn't add the menu entry: couldn't create "))
      << lines[1].message;
}

// Inside a sandbox XDG_DATA_HOME is the sandbox's own folder, where the host's menu wouldn't look.
// The entry must go to HOST_XDG_DATA_HOME when that is set and to ~/.local/share when it isn't.
TEST_F(MenuEntry, InsideASandboxGoesToTheHostDataFolder) {
  // This file in the substituted system root is what makes the code take itself to be in a Flatpak
  // sandbox.
  write_file(root_.path() / ".flatpak-info", "[Application]\nname=com.qorvel.qolauncher\n");
  qo::testing::TempDir sandbox_data;
  env_.set("XDG_DATA_HOME", sandbox_data.path().string());

  const auto place = placed("qostudio.AppImage");
  Record record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.0.0", core::PackageKind::AppImage, place);
  const fs::path under_home = home_.path() / ".local/share/applications/com.qorvel.qostudio.desktop";
  EXPECT_TRUE(fs::is_regular_file(under_home));
  // The entry is listed after the icon, so it is the last of the files.
  EXPECT_EQ(record.files.back(), under_home);
  EXPECT_TRUE(fs::is_empty(sandbox_data.path()));

  qo::testing::TempDir host_data;
  // The second call differs in this variable alone, and the entry moves to the folder it names.
  env_.set("HOST_XDG_DATA_HOME", host_data.path().string());
  record = write_menu_entry(builtin_product("qostudio"), nullptr, "1.0.0", core::PackageKind::AppImage, place);
  EXPECT_EQ(record.files.back(), host_data.path() / "applications/com.qorvel.qostudio.desktop");
  EXPECT_TRUE(fs::is_regular_file(record.files.back()));
  EXPECT_TRUE(fs::is_empty(sandbox_data.path()));
}

}  // namespace
}  // namespace qo::native::install

#include "native/install/detection.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/qo_version.h"
#include "native/install/process.h"
#include "native/install/system_root.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using qo::testing::CommandStandIns;
using qo::testing::write_file;
using qo::testing::write_script;

using Packages = std::vector<SystemPackage>;
using Names = std::vector<std::string>;

// value() throws on text that does not parse, so a mistyped expected version stops the test
// instead of comparing as an absent one.
Version v(std::string_view text) { return core::parse_version(text).value(); }

SystemPackage deb(std::string name, std::string version = "1.0") {
  return {std::move(name), std::move(version), CopyKind::DebianPackage};
}
// The empty default version is what the list reader gives for an application without a version.
// When a copy is made from such a package, its version becomes nullopt.
SystemPackage flatpak(std::string name, std::string version = "") {
  return {std::move(name), std::move(version), CopyKind::FlatpakApp};
}

// These tables sit at namespace scope because the profile keeps views of them, so they have to
// outlive every TestProfile.
constexpr std::array<std::string_view, 1> kProgramNames = {"tonewright-app"};
constexpr std::array<std::string_view, 1> kPackageNames = {"Tone Wright Studio"};
// Maps a product id to its Flatpak application id. The launcher "qorvel-hub" has no entry on
// purpose, which lets tests reach the branch that builds the id from the product id:
// "ai.vendrel.qorvel-hub".
constexpr std::array<core::AppIdEntry, 1> kAppIds = {{{"tonewright", "com.example.ToneWright"}}};

// A profile of one product and a launcher entry, publishable or not.
struct TestProfile {
  // The profile ends up pointing at the product and launcher members of this same object. A test
  // may therefore change published.product after construction, and the profile sees the change.
  explicit TestProfile(bool publishable) {
    product.id = "tonewright";
    product.name = "Tone Wright";
    product.program_names = kProgramNames;
    product.package_names = kPackageNames;
    launcher.id = "qorvel-hub";
    launcher.name = "Qorvel Hub";
    profile.products = std::span(&product, 1);
    profile.launcher_product = &launcher;
    profile.app_ids = kAppIds;
    profile.publishable = publishable;
  }
  // A copied profile would still point at the product and launcher of the source object and dangle
  // once that object is gone, so copying is ruled out.
  TestProfile(const TestProfile&) = delete;

  core::ProfileProduct product;
  core::ProfileProduct launcher;
  core::BrandProfile profile;
};

// The fixed system paths, PATH and HOME all point into empty test folders.
class Detection : public ::testing::Test {
 protected:
  // set_system_root returns the root it replaces, which is kept for the destructor. PATH gets a
  // folder without programs, so a test finds just what it puts there, and the sandbox marker is
  // removed so that a value from the surrounding environment cannot reach the code under test.
  Detection() : old_root_(set_system_root(root_.path())) {
    fs::create_directories(empty_bin_.path());
    env_.set("PATH", empty_bin_.path().string()).unset(kSandboxMarkerVariable);
  }
  // The body runs before the members are destroyed, so the former root is back in force while the
  // temporary root folder still exists.
  ~Detection() override { set_system_root(old_root_); }

  fs::path home() const { return home_.path(); }
  // Writes a file below the test HOME, making its parent folders first, and returns the full path
  // for use in expectations. The one-letter body is enough where a test goes by the file name
  // alone.
  fs::path place(const fs::path& relative, std::string_view body = "x") {
    const fs::path path = home() / relative;
    fs::create_directories(path.parent_path());
    write_file(path, body);
    return path;
  }
  // Stand-ins first on PATH; the shell tools they use stay reachable.
  void use_stand_ins() { env_.set("PATH", stand_ins_.bin().string() + ":/usr/bin:/bin"); }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  qo::testing::TempDir empty_bin_;
  qo::testing::ScopedEnv env_;
  CommandStandIns stand_ins_;
  TestProfile published_{true};
  TestProfile classic_{false};

 private:
  // Has to stay declared after root_: members are initialised in declaration order, and this one's
  // initialiser reads root_.path().
  fs::path old_root_;
};

// The dpkg reader wants three fields, name|status|version, and the status "installed".
// "libexample:amd64" loses its architecture, the config-files line and the two-field line are
// dropped, a fourth field and a carriage return are ignored, and a last line without a newline
// still counts. The rpm reader splits at the first bar alone, so "1.2|extra" stays whole as a
// version, and it keeps an empty name.
TEST(DetectionReaders, EachToolOutputKeepsTheLinesThatFit) {
  struct Case {
    Packages (*read)(std::string_view);
    std::string_view output;
    Packages expected;
  };
  // The pacman reader takes the first two words of a line, whatever white space parts them, and
  // drops a line with one word. The flatpak reader splits at tabs and trims both fields; a line
  // without a tab keeps its name with an empty version, while a line with a blank name is dropped.
  const Case cases[] = {
      {read_dpkg_query_output,
       "libexample:amd64|installed|1.0-2\n"
       "old|config-files|0.9\n"
       "short|installed\n"
       "more|installed|2.0|extra\r\n"
       "crlf|installed|3.0\r\n"
       "last|installed|4.0",
       {deb("libexample", "1.0-2"), deb("more", "2.0"), deb("crlf", "3.0"), deb("last", "4.0")}},
      {read_rpm_output,
       "example|1.2|extra\nno-bar\n|0.1\n",
       {{"example", "1.2|extra", CopyKind::RpmPackage}, {"", "0.1", CopyKind::RpmPackage}}},
      {read_pacman_output,
       "tonewright-git 1.2.r3-1\n  spaced\t2.0 trailing words\nlonely\n\n",
       {{"tonewright-git", "1.2.r3-1", CopyKind::PacmanPackage}, {"spaced", "2.0", CopyKind::PacmanPackage}}},
      {read_flatpak_list_output,
       "com.example.One\t1.0\tmore\n com.example.Two \t 2.0 \ncom.example.NoTab\n \t3.0\n",
       {flatpak("com.example.One", "1.0"), flatpak("com.example.Two", "2.0"), flatpak("com.example.NoTab")}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.output), c.expected) << c.output;
}

// The first line whose key is exactly "Version" decides, and its value is trimmed: "      Version:
// 1.4.0 " gives "1.4.0" and the later 9 is not looked at. If that first value is empty the answer
// is nullopt, even though "Version: 2.0" follows. "Versions: 3" has another key and does not
// match.
TEST(DetectionReaders, FlatpakInfoTakesTheFirstVersionLine) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Ref: app/com.example.One\n      Version: 1.4.0 \nVersion: 9\n", "1.4.0"},
      {"Version:\nVersion: 2.0\n", std::nullopt},
      {"Ref: app/com.example.One\n", std::nullopt},
      {"Versions: 3\n", std::nullopt},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(read_flatpak_info_version(output), expected) << output;
}

// The order of the list matters as well as its content, because find_installed_package prefers
// earlier candidates: the id, then program names, then the application id, then names derived from
// display names. The derived ones appear under a publishable profile, each as a hyphen form
// followed by a compact form, so "Tone Wright Studio" gives "tone-wright-studio" and
// "tonewrightstudio".
TEST(DetectionNames, CandidatesPerKindAndUnderTheFlag) {
  const TestProfile published(true);
  const TestProfile classic(false);
  const core::ProfileProduct& p = published.product;
  EXPECT_EQ(package_name_candidates(p, CopyKind::DebianPackage, classic.profile),
            (Names{"tonewright", "tonewright-app", "com.example.ToneWright"}));
  // The compact form of the display name equals the id and is not repeated.
  EXPECT_EQ(package_name_candidates(p, CopyKind::RpmPackage, published.profile),
            (Names{"tonewright", "tonewright-app", "com.example.ToneWright", "tone-wright", "tone-wright-studio",
                   "tonewrightstudio"}));
  // For pacman, the id and the program name are each followed by their "-bin" and "-git" variants.
  // The application id gets no such variants.
  EXPECT_EQ(package_name_candidates(p, CopyKind::PacmanPackage, classic.profile),
            (Names{"tonewright", "tonewright-bin", "tonewright-git", "tonewright-app", "tonewright-app-bin",
                   "tonewright-app-git", "com.example.ToneWright"}));
  // A Flatpak is known by its application id alone, so neither the product id nor the derived
  // names appear, even under a publishable profile.
  EXPECT_EQ(package_name_candidates(p, CopyKind::FlatpakApp, published.profile), (Names{"com.example.ToneWright"}));
  // AppImage candidates are the id and the program names. The publishable flag adds no derived
  // names for this kind.
  EXPECT_EQ(package_name_candidates(p, CopyKind::AppImage, published.profile), (Names{"tonewright", "tonewright-app"}));
  // Without an entry in the table the application id is made from the id.
  EXPECT_EQ(package_name_candidates(published.launcher, CopyKind::FlatpakApp, published.profile),
            (Names{"ai.vendrel.qorvel-hub"}));
}

TEST(DetectionNames, DerivedNamesMustBePackageText) {
  TestProfile published(true);
  constexpr std::array<std::string_view, 2> extra = {"Tōne (Pro)", "C++ Edition"};
  published.product.package_names = extra;
  // A name without a letter or digit contributes nothing: neither a hyphen form nor a compact form
  // of "!!" shows up in the expected list.
  published.product.name = "!!";
  // "tōne-(pro)" is refused; its compact form "tnepro" is kept; "c++-edition"
  // passes as it is, and its compact form loses the plus signs.
  EXPECT_EQ(package_name_candidates(published.product, CopyKind::DebianPackage, published.profile),
            (Names{"tonewright", "tonewright-app", "com.example.ToneWright", "tnepro", "c++-edition", "cedition"}));
}

// A package is known if its name equals one of the candidates for that same kind, so one name can
// be known for one kind and unknown for another. "tonewright-git" is known to pacman but not to
// Debian, and "tonewright" is no Flatpak because that kind goes by application id.
TEST(DetectionNames, KnownPackagesCoverTheTableAndTheLauncher) {
  const TestProfile published(true);
  const TestProfile classic(false);
  const struct {
    std::string_view name;
    CopyKind kind;
    bool published, classic;
  } cases[] = {
      {"tonewright", CopyKind::DebianPackage, true, true},
      {"tone-wright", CopyKind::DebianPackage, true, false},  // display name in hyphen form
      {"tonewright-git", CopyKind::PacmanPackage, true, true},
      {"tonewright-git", CopyKind::DebianPackage, false, false},
      {"ToneWright", CopyKind::DebianPackage, false, false},  // case counts
      {"qorvel-hub", CopyKind::RpmPackage, true, true},       // the launcher's own entry
      {"com.example.ToneWright", CopyKind::FlatpakApp, true, true},
      {"tonewright", CopyKind::FlatpakApp, false, false},
      {"bash", CopyKind::DebianPackage, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_known_product_package(published.profile, c.name, c.kind), c.published) << c.name;
    EXPECT_EQ(is_known_product_package(classic.profile, c.name, c.kind), c.classic) << c.name;
  }
}

// Unlike package names, program names derived from display names keep their capitals and non-Latin
// letters and lose their spaces. "Tone Wright" becomes "ToneWright", which differs from the id by
// case and so is added, while the further name "tonewright" is already listed and is not repeated.
TEST(DetectionNames, ProgramNamesKeepLettersOfAnyScript) {
  TestProfile published(true);
  constexpr std::array<std::string_view, 2> extra = {"Тон Райт", "tonewright"};
  published.product.package_names = extra;
  EXPECT_EQ(product_program_names(published.product, published.profile),
            (Names{"tonewright", "tonewright-app", "ToneWright", "ТонРайт"}));
  const TestProfile classic(false);
  EXPECT_EQ(product_program_names(classic.product, classic.profile), (Names{"tonewright", "tonewright-app"}));
}

constexpr std::array<std::string_view, 3> kPrograms = {"qoedit", "qo-edit", "qo edit"};
constexpr std::array<std::string_view, 5> kPackages = {"qoedit", "qo.edit", "édit", "!! ??", "-- --"};
const core::ProfileProduct kEdit = [] {
  core::ProfileProduct p;
  p.id = "qoedit";
  p.name = "Qo Édit 2 — Ω٣!";  // a dash, a Greek letter and an Arabic-Indic digit
  p.program_names = kPrograms;
  p.package_names = kPackages;
  return p;
}();

TEST(DetectionNames, ProgramNamesTakeFurtherNamesAsWrittenAndReducedNamesOnce) {
  core::BrandProfile plain = core::BUILTIN_BRAND_PROFILE;
  // Set explicitly so that the result does not hang on the flag in the built-in profile.
  plain.publishable = false;
  // The first list is taken as written, a repeat of the id included.
  EXPECT_EQ(product_program_names(kEdit, plain), (std::vector<std::string>{"qoedit", "qoedit", "qo-edit", "qo edit"}));

  core::BrandProfile publishable = plain;
  publishable.publishable = true;
  // Letters and digits of any script stay with "-" and "_"; a reduced name
  // already listed, or left empty, is not added.
  EXPECT_EQ(product_program_names(kEdit, publishable),
            (std::vector<std::string>{"qoedit", "qoedit", "qo-edit", "qo edit", "QoÉdit2Ω٣", "édit", "----"}));
}


// The search goes by kind first, then by candidate, then by position in the list, and versions are
// not compared. With Debian first, "tonewright" 1.0 beats "tonewright-app" 2.0, which stands
// earlier in the list but is a later candidate, and it beats "tonewright" 1.1, which has the same
// name but comes later.
TEST(DetectionPackages, KindOrderThenCandidateOrderThenListOrder) {
  const TestProfile t(true);
  const Packages packages = {flatpak("com.example.ToneWright", "5.0"), deb("tonewright-app", "2.0"),
                             deb("tonewright", "1.0"), deb("tonewright", "1.1")};
  const std::array deb_first = {CopyKind::DebianPackage, CopyKind::FlatpakApp};
  EXPECT_EQ(find_installed_package(t.product, packages, deb_first, t.profile), deb("tonewright", "1.0"));
  const std::array flatpak_first = {CopyKind::FlatpakApp, CopyKind::DebianPackage};
  EXPECT_EQ(find_installed_package(t.product, packages, flatpak_first, t.profile)->version, "5.0");
  const std::array rpm_only = {CopyKind::RpmPackage};
  EXPECT_FALSE(find_installed_package(t.product, packages, rpm_only, t.profile));
}

// The package version "1:2.3.4-1" is read without its epoch and revision, giving 2.3.4. While no
// program file is found, the location falls back to the plain path /usr/bin/tonewright, without
// the test root in front of it.
TEST_F(Detection, PackageCopyLocatesItsProgramOrFallsBack) {
  const std::array debian = {CopyKind::DebianPackage};
  const Packages packages = {deb("tonewright", "1:2.3.4-1"), flatpak("com.example.ToneWright")};

  auto copy = system_package_install(published_.product, packages, debian, published_.profile);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (InstalledCopy{CopyKind::DebianPackage, "/usr/bin/tonewright", v("2.3.4"), "tonewright"}));

  // The second program name is found in the fallback folder, under the root.
  const fs::path program = root_.path() / "usr/bin/tonewright-app";
  fs::create_directories(program.parent_path());
  write_file(program, "");
  // "tonewright" still does not exist, so the search moves on to the program name "tonewright-app"
  // and reports the real path below the test root.
  copy = system_package_install(published_.product, packages, debian, published_.profile);
  EXPECT_EQ(copy->location, program.string());

  const std::array flatpak_kind = {CopyKind::FlatpakApp};
  // A Flatpak copy has no program path: its location is the application id, repeated as the
  // package name.
  copy = system_package_install(published_.product, packages, flatpak_kind, published_.profile);
  EXPECT_EQ(*copy, (InstalledCopy{CopyKind::FlatpakApp, "com.example.ToneWright", std::nullopt,
                                  "com.example.ToneWright"}));
}

// The files are added from the weakest place to the strongest, so each new one has to win over
// those already there: .local/bin in HOME, then usr/local/bin under the root, then PATH. A folder
// with the wanted name is not taken for a program.
TEST_F(Detection, ProgramsAreFoundOnPathThenTheFallbackFolders) {
  const fs::path local = place(".local/bin/tool");
  EXPECT_EQ(find_per_user_program("tool"), local);
  const fs::path usr_local = root_.path() / "usr/local/bin/tool";
  fs::create_directories(usr_local.parent_path());
  write_file(usr_local, "");
  EXPECT_EQ(find_per_user_program("tool"), usr_local);
  const fs::path on_path = empty_bin_.path() / "tool";
  fs::create_symlink(local, on_path);  // a link to an ordinary file counts
  EXPECT_EQ(find_per_user_program("tool"), on_path);
  fs::create_directory(empty_bin_.path() / "folder");
  EXPECT_FALSE(find_per_user_program("folder"));
  EXPECT_FALSE(find_per_user_program("absent"));

  // A folder named twice keeps its place of the first time.
  qo::testing::TempDir first;
  // PATH now reads A, B, A. "late" is first found in B, the one folder that has it. Once A has it
  // too, A must win; if the repeat moved A to the end of the search, B would still answer.
  env_.set("PATH", empty_bin_.path().string() + ":" + first.path().string() + ":" + empty_bin_.path().string());
  const fs::path later = first.path() / "late";
  write_file(later, "");
  EXPECT_EQ(find_per_user_program("late"), later);
  write_file(empty_bin_.path() / "late", "");
  EXPECT_EQ(find_per_user_program("late"), empty_bin_.path() / "late");
}

// A file counts when its name starts with the id or a program name and, if it carries a version
// and a platform, that platform is Linux on x86_64. The extension matches in any case. Results
// from both folders are sorted together, newest first, with the file that has no version last.
TEST_F(Detection, AppImagesNewestFirstAcrossFolders) {
  place("Applications/tonewright.APPIMAGE");
  const fs::path older = place("Applications/tonewright-app-2.0.1-linux-x86_64.AppImage");
  const fs::path newer = place("AppImages/tonewright-3.0.0-linux-x86_64.AppImage");
  place("Applications/tonewright-4.0.0-macos-arm64.AppImage");
  place("Applications/other-9.0.0-linux-x86_64.AppImage");
  // The folder and the dangling link carry the highest versions, 5.0.0 and 6.0.0, so either would
  // come out on top of the list if it were accepted.
  fs::create_directories(home() / "Applications/tonewright-5.0.0-linux-x86_64.AppImage");
  fs::create_symlink(home() / "missing", home() / "Applications/tonewright-6.0.0-linux-x86_64.AppImage");

  const std::vector<FoundAppImage> found = list_appimages(published_.product, appimage_folders());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (FoundAppImage{newer, v("3.0.0")}));
  EXPECT_EQ(found[1], (FoundAppImage{older, v("2.0.1")}));
  EXPECT_EQ(found[2], (FoundAppImage{home() / "Applications/tonewright.APPIMAGE", std::nullopt}));

  // The placed AppImages leave out the 3.0.0 file in AppImages and keep the two in Applications,
  // still with the known version ahead of the unknown one.
  EXPECT_EQ(list_placed_appimages(published_.product),
            (std::vector<fs::path>{older, home() / "Applications/tonewright.APPIMAGE"}));
}

// The kind of copy decides, not the version. The package copy takes its location from the program
// on PATH but its version from the package, 2.0.0, although the program would print 3.4.1.
TEST_F(Detection, AnAppImageComesBeforeAPackageAndAPackageBeforeAProgram) {
  write_script(empty_bin_.path() / "tonewright", "echo 'Tone Wright 3.4.1 (build 77)'\n");
  const Packages packages = {deb("tonewright", "2.0.0-1")};

  auto copy = detect_unmanaged_install(published_.product, packages, published_.profile);
  EXPECT_EQ(copy, (InstalledCopy{CopyKind::DebianPackage, (empty_bin_.path() / "tonewright").string(), v("2.0.0"),
                                 "tonewright"}));

  copy = detect_unmanaged_install(published_.product, {}, published_.profile);
  EXPECT_EQ(copy, (InstalledCopy{CopyKind::SystemBinary, (empty_bin_.path() / "tonewright").string(), v("3.4.1")}));

  // With all three present, the AppImage wins although its 1.0.0 is the lowest version of the
  // three.
  const fs::path appimage = place("AppImages/tonewright-1.0.0-linux-x86_64.AppImage");
  copy = detect_unmanaged_install(published_.product, packages, published_.profile);
  EXPECT_EQ(copy, (InstalledCopy{CopyKind::AppImage, appimage.string(), v("1.0.0")}));

  fs::remove(empty_bin_.path() / "tonewright");
  fs::remove(appimage);
  EXPECT_FALSE(detect_unmanaged_install(published_.product, {}, published_.profile));
}

// Shows the ways a version is read from what a program prints. Each case rewrites the same script,
// so the version has to come from a fresh run each time.
TEST_F(Detection, ProgramVersionsFromWhatVersionPrints) {
  const struct {
    std::string_view output;
    std::optional<Version> expected;
  } cases[] = {
      {"Tone Wright 3.4.1 (build 77)", v("3.4.1")},  // after the display name
      {"TONEWRIGHT-APP v2.1\n", v("2.1.0")},          // a program name, any case, lenient reading
      {"  3.4.1\n", v("3.4.1")},                      // the whole output
      {"tonewright version 1:5.6.7-2", v("5.6.7")},   // no word after a name reads; the package reading
      {"no version here", std::nullopt},
  };
  const fs::path program = empty_bin_.path() / "tonewright";
  for (const auto& c : cases) {
    // printf with '%s' prints the text as it stands, without an added newline. The text is placed
    // inside single quotes in the script, so a new case must not contain a single quote.
    write_script(program, "printf '%s' '" + std::string(c.output) + "'\n");
    const auto copy = detect_unmanaged_install(published_.product, {}, published_.profile);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->version, c.expected) << c.output;
  }
  // A failing program gives no version.
  write_script(program, "echo 'tonewright 1.0.0'; exit 3\n");
  // A non-zero exit discards the output even though "tonewright 1.0.0" would read well. The
  // program itself is still reported as a copy, just without a version.
  EXPECT_EQ(detect_unmanaged_install(published_.product, {}, published_.profile)->version, std::nullopt);
}

TEST_F(Detection, AProgramThatHangsIsKilledAndHasNoVersion) {
  // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
  // leaves no child of a shell behind.
  write_script(empty_bin_.path() / "tonewright", "exec /bin/sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  const auto copy = detect_unmanaged_install(published_.product, {}, published_.profile);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->version, std::nullopt);
  // The bounds show that the wait ended at a time limit: just under five seconds at the least, and
  // far less than the 30 seconds the program would sleep. The check of children after them shows
  // that the killed process was also collected and is no zombie.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_TRUE(qo::testing::children_reaped_within(std::chrono::seconds(2)));
}

// The empty entry here is ".", so the program is found under a relative path. It is reported as a
// copy at "./tonewright" with no version, although the script would print 1.0.0 if it ran.
TEST_F(Detection, AProgramFoundThroughTheWorkingFolderIsNeverStarted) {
  qo::testing::TempDir cwd;
  const fs::path marker = cwd.path() / "ran";
  write_script(cwd.path() / "tonewright", "touch '" + marker.string() + "'; echo 'tonewright 1.0.0'\n");
  env_.set("PATH", ".:" + empty_bin_.path().string());
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  const auto copy = detect_unmanaged_install(published_.product, {}, published_.profile);
  // The working folder belongs to the whole process, so it is put back before the expectations and
  // before the temporary folder is removed.
  fs::current_path(old_cwd);
  EXPECT_EQ(copy, (InstalledCopy{CopyKind::SystemBinary, "./tonewright", std::nullopt}));
  EXPECT_FALSE(fs::exists(marker));
}

// Each answer is filtered down to known packages, so bash, kernel and org.other.App drop out, and
// versions stay as the tool wrote them: "1:2.0-1" keeps its epoch. The result follows a fixed tool
// order: dpkg-query, rpm, pacman, flatpak.
TEST_F(Detection, QueryRunsEachToolAndKeepsTheKnownPackagesInToolOrder) {
  use_stand_ins();
  stand_ins_.add("dpkg-query", {.standard_output = "bash|installed|5.2\ntonewright|installed|1:2.0-1\n"});
  stand_ins_.add("rpm", {.standard_output = "tonewright-app|2.1\nkernel|6.1\n"});
  stand_ins_.add("pacman", {.standard_output = "tonewright-git 3.0-1\n"});
  stand_ins_.add("flatpak", {.standard_output = "com.example.ToneWright\t\nai.vendrel.qorvel-hub\t0.5.0\norg.other.App\t\n"});

  // Without the pacman database folder pacman is never asked.
  const Packages without_pacman = {deb("tonewright", "1:2.0-1"),
                                   {"tonewright-app", "2.1", CopyKind::RpmPackage},
                                   flatpak("com.example.ToneWright"),
                                   flatpak("ai.vendrel.qorvel-hub", "0.5.0")};
  EXPECT_EQ(query_system_packages(published_.profile), without_pacman);
  EXPECT_TRUE(stand_ins_.calls("pacman").empty());
  // The format has to name the fields in the order the reader splits them, name|status|version, so
  // a change to one side needs the same change to the other.
  EXPECT_EQ(stand_ins_.calls("dpkg-query"),
            (std::vector<Names>{{"-W", "-f", "${Package}|${db:Status-Status}|${Version}\n"}}));
  EXPECT_EQ(stand_ins_.calls("rpm"), (std::vector<Names>{{"-qa", "--qf", "%{NAME}|%{VERSION}\n"}}));
  // "info" is asked for the known app without a version only.
  EXPECT_EQ(stand_ins_.calls("flatpak"),
            (std::vector<Names>{{"list", "--app", "--arch=x86_64", "--columns=application,version"},
                                {"info", "--arch=x86_64", "com.example.ToneWright"}}));

  fs::create_directories(root_.path() / "var/lib/pacman/local");
  const Packages with_pacman = query_system_packages(published_.profile);
  ASSERT_EQ(with_pacman.size(), 5u);
  // The pacman package sits at index 2, between rpm's answer and the two Flatpaks, which shows
  // that the tool order holds once pacman takes part.
  EXPECT_EQ(with_pacman[2], (SystemPackage{"tonewright-git", "3.0-1", CopyKind::PacmanPackage}));
}

// dpkg-query prints a line that would be accepted, but its exit code of 1 discards it. The two
// flatpak calls are the list and the "info" for the application without a version.
TEST_F(Detection, AFailingToolAddsNothingAndTheNextStillRuns) {
  use_stand_ins();
  stand_ins_.add("dpkg-query", {.exit_code = 1, .standard_output = "tonewright|installed|1.0\n"});
  stand_ins_.add("rpm", {.exit_code = 127});
  stand_ins_.add("flatpak", {.standard_output = "com.example.ToneWright\t\n"});
  EXPECT_EQ(query_system_packages(published_.profile), (Packages{flatpak("com.example.ToneWright")}));
  EXPECT_EQ(stand_ins_.calls("flatpak").size(), 2u);
}

// Handing over files gathered earlier must give the same answer as letting the functions look for
// themselves. The cases cover the four combinations of AppImage and program, each with and without
// a package, so the two forms are also compared where there is nothing to find.
TEST_F(Detection, FilesLookedAtBeforeGiveTheCopyOfALookNow) {
  const fs::path program = empty_bin_.path() / "tonewright";
  const fs::path appimage = home() / "AppImages/tonewright-1.0.0-linux-x86_64.AppImage";
  const Packages with_deb = {deb("tonewright", "2.0.0-1")};
  const struct {
    bool appimage;
    bool program;
    ProductFiles files;
  } cases[] = {
      {false, false, {}},
      {false, true, {{}, program}},
      {true, false, {{{appimage, v("1.0.0")}}, std::nullopt}},
      {true, true, {{{appimage, v("1.0.0")}}, program}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("AppImage {}, program {}", c.appimage, c.program));
    // The cases share the same two paths, so both files are cleared first. Removing a file that is
    // not there is no error.
    fs::remove(appimage);
    fs::remove(program);
    if (c.appimage) place("AppImages/tonewright-1.0.0-linux-x86_64.AppImage");
    if (c.program) write_script(program, "echo 'Tone Wright 3.4.1'\n");
    const ProductFiles files = look_for_product_files(published_.product, published_.profile);
    EXPECT_EQ(files, c.files);
    for (const Packages& packages : {Packages{}, with_deb}) {
      EXPECT_EQ(detect_unmanaged_install(published_.product, packages, files, published_.profile),
                detect_unmanaged_install(published_.product, packages, published_.profile))
          << packages.size() << " packages";
      // The Debian kind matches the package and the RPM kind does not, so the forms are compared
      // for a hit and for a miss.
      for (const std::array<CopyKind, 1> kinds : {std::array{CopyKind::DebianPackage}, std::array{CopyKind::RpmPackage}}) {
        EXPECT_EQ(system_package_install(published_.product, packages, kinds, files, published_.profile),
                  system_package_install(published_.product, packages, kinds, published_.profile));
      }
    }
  }
}

TEST_F(Detection, FilesLookedAtBeforeAskAProgramForItsVersionOnlyWhenItIsTheCopy) {
  const fs::path program = empty_bin_.path() / "tonewright";
  const fs::path asked = home() / "asked-for-version";
  // touch is named by its full path because PATH holds just the test folder here. The file it
  // leaves is the sign that the program was started.
  write_script(program, "/usr/bin/touch '" + asked.string() + "'; echo 'Tone Wright 3.4.1'\n");
  const ProductFiles files = look_for_product_files(published_.product, published_.profile);
  EXPECT_FALSE(fs::exists(asked)) << "looking at the files starts nothing";
  const Packages with_deb = {deb("tonewright", "2.0.0-1")};
  EXPECT_EQ(detect_unmanaged_install(published_.product, with_deb, files, published_.profile),
            (InstalledCopy{CopyKind::DebianPackage, program.string(), v("2.0.0"), "tonewright"}));
  EXPECT_FALSE(fs::exists(asked)) << "a package copy never runs the program";
  // With no package the program itself becomes the copy, and only now is it run, because its
  // version can come from nowhere else.
  EXPECT_EQ(detect_unmanaged_install(published_.product, Packages{}, files, published_.profile),
            (InstalledCopy{CopyKind::SystemBinary, program.string(), v("3.4.1")}));
  EXPECT_TRUE(fs::exists(asked));
}

// Package tools that run side by side.
class DetectionThreads : public Detection {};

TEST_F(DetectionThreads, EveryToolIsAskedAtOnceAndKeepsItsOwnAnswer) {
  use_stand_ins();
  fs::create_directories(root_.path() / "var/lib/pacman/local");
  const std::array<std::string_view, 4> tools = {"dpkg-query", "rpm", "pacman", "flatpak"};
  stand_ins_.add("dpkg-query", {.standard_output = "tonewright|installed|1.0-1\nbash|installed|5.2\n",
                                .wait_for_release = true});
  stand_ins_.add("rpm", {.standard_output = "tonewright-app|2.0\n", .wait_for_release = true});
  stand_ins_.add("pacman", {.standard_output = "tonewright-bin 3.0-1\n", .wait_for_release = true});
  stand_ins_.add("flatpak", {.standard_output = "com.example.ToneWright\t4.0\n", .wait_for_release = true});

  Packages found;
  // The query runs in its own thread because it cannot return until the tools are released, and
  // this thread has to release them.
  std::jthread query([&] { found = query_system_packages(published_.profile); });
  // No tool answers before it is released, so all four waiting at once
  // means none waited for another.
  for (std::string_view tool : tools) {
    // EXPECT rather than ASSERT, so that a failure still reaches the release below. Leaving the
    // test here would make the jthread's destructor wait for a query whose tools are still held.
    EXPECT_TRUE(stand_ins_.wait_for_calls(tool, 1, std::chrono::seconds(5))) << tool << " was not asked meanwhile";
  }
  for (std::string_view tool : tools) EXPECT_TRUE(stand_ins_.release(tool)) << tool;
  // The other thread writes found, so it may be read only after the join.
  query.join();
  EXPECT_EQ(found, (Packages{deb("tonewright", "1.0-1"),
                             {"tonewright-app", "2.0", CopyKind::RpmPackage},
                             {"tonewright-bin", "3.0-1", CopyKind::PacmanPackage},
                             flatpak("com.example.ToneWright", "4.0")}));
}

TEST_F(DetectionThreads, AToolThatFailsOrOverrunsOnlyLosesItsOwnAnswer) {
  use_stand_ins();
  fs::create_directories(root_.path() / "var/lib/pacman/local");
  stand_ins_.add("dpkg-query", {.standard_output = "tonewright|installed|1.0-1\n"});
  stand_ins_.add("rpm", {.exit_code = 1, .standard_output = "tonewright-app|2.0\n"});
  // Two tools outlive their limits while the others have long answered.
  write_script(stand_ins_.bin() / "pacman", "echo 'tonewright-bin 3.0-1'; exec /bin/sleep 30\n");
  // The tool prints a complete answer before it hangs, and that answer must be dropped too. The
  // doubled backslashes leave \t and \n for the shell's printf to turn into a tab and a newline.
  write_script(stand_ins_.bin() / "flatpak", "printf 'com.example.ToneWright\\t4.0\\n'; exec /bin/sleep 30\n");

  const auto start = std::chrono::steady_clock::now();
  const Packages found = query_system_packages(published_.profile);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(found, (Packages{deb("tonewright", "1.0-1")}));
  EXPECT_GE(took, kPackageToolTimeLimit);
  // Both hanging tools use up a full limit. Side by side that costs about one limit in total; one
  // after the other it would cost two.
  EXPECT_LT(took, 2 * kPackageToolTimeLimit) << "the two limits ran one after the other";
  EXPECT_TRUE(qo::testing::children_reaped_within(std::chrono::seconds(2)));
}

// The first application answers last, after 0.3 seconds, so versions handed out in order of
// arrival would end up on the wrong applications. The result must also keep the order of the list.
TEST_F(DetectionThreads, EachFlatpakVersionGoesToItsOwnApp) {
  use_stand_ins();
  // Three products with Flatpaks listed without versions; "info" answers
  // each with its own version, the first one last.
  static constexpr std::array<core::AppIdEntry, 3> kThreeAppIds = {
      {{"appone", "com.example.One"}, {"apptwo", "com.example.Two"}, {"appthree", "com.example.Three"}}};
  std::array<core::ProfileProduct, 3> products;
  const std::array<std::string_view, 3> ids = {"appone", "apptwo", "appthree"};
  for (std::size_t i = 0; i < products.size(); ++i) {
    products[i].id = ids[i];
    products[i].name = ids[i];
  }
  core::BrandProfile profile{};
  profile.products = products;
  profile.app_ids = kThreeAppIds;
  const fs::path calls = stand_ins_.bin() / "info-calls";
  // The script plays both subcommands: $1 tells "list" from "info", and for "info" $3 is the
  // application id, after the architecture option. Each id asked for is appended to a file.
  write_script(stand_ins_.bin() / "flatpak",
               "if [ \"$1\" = list ]; then\n"
               "  printf 'com.example.One\\t\\norg.other.App\\t\\ncom.example.Two\\t\\ncom.example.Three\\t\\n'\n"
               "  exit 0\n"
               "fi\n"
               "echo \"$3\" >> '" + calls.string() + "'\n"
               "case \"$3\" in\n"
               "  com.example.One) sleep 0.3; echo 'Version: 1.1' ;;\n"
               "  com.example.Two) echo 'Version: 2.2' ;;\n"
               "  com.example.Three) echo 'Version: 3.3' ;;\n"
               "esac\n");
  stand_ins_.add("dpkg-query", {.exit_code = 1});
  stand_ins_.add("rpm", {.exit_code = 1});

  EXPECT_EQ(query_system_packages(profile), (Packages{flatpak("com.example.One", "1.1"),
                                                      flatpak("com.example.Two", "2.2"),
                                                      flatpak("com.example.Three", "3.3")}));
  // The app no product claims is never asked.
  std::vector<std::string> asked;
  std::istringstream lines(qo::testing::read_file(calls));
  for (std::string line; std::getline(lines, line);) asked.push_back(line);
  // The "info" calls may overlap, so the order of the ids in the file can vary from run to run,
  // and they are sorted before the comparison.
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (Names{"com.example.One", "com.example.Three", "com.example.Two"}));
}

// A change is refused when the kind of the present copy is known and differs from the requested
// one. A Recorded copy takes its kind from the record, so without a record nothing is refused;
// with no copy at all, even a Deb record does not block. A pacman copy has no matching package
// kind and blocks nothing.
TEST(DetectionKinds, KindChangesAreRefusedOnlyBetweenKnownKinds) {
  Record deb_record;
  deb_record.kind = PackageKind::Deb;
  const auto copy = [](CopyKind kind) { return std::optional<InstalledCopy>(InstalledCopy{.kind = kind}); };
  // Built from the same label function as the message under test, so a reworded label does not
  // break these cases.
  const std::string refusal = fmt::format(
      "This product is installed as {}. Remove that installation before changing to {}.",
      package_kind_label(PackageKind::Deb), package_kind_label(PackageKind::AppImage));
  const struct {
    std::optional<InstalledCopy> copy;
    const Record* record;
    PackageKind requested;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, &deb_record, PackageKind::AppImage, std::nullopt},
      {copy(CopyKind::Recorded), &deb_record, PackageKind::AppImage, refusal},
      {copy(CopyKind::Recorded), &deb_record, PackageKind::Deb, std::nullopt},
      {copy(CopyKind::Recorded), nullptr, PackageKind::AppImage, std::nullopt},
      {copy(CopyKind::DebianPackage), nullptr, PackageKind::AppImage, refusal},
      {copy(CopyKind::PacmanPackage), nullptr, PackageKind::AppImage, std::nullopt},
      {copy(CopyKind::SystemBinary), nullptr, PackageKind::TarGz, std::nullopt},
      {copy(CopyKind::AppImage), nullptr, PackageKind::AppImage, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_kind_change(c.copy, c.record, c.requested), c.expected)
        << (c.copy ? static_cast<int>(c.copy->kind) : -1);
  }
  // A program found on the system counts as a TarGz installation: asking for TarGz passed in the
  // table above, while Flatpak is refused with the TarGz label in the message.
  EXPECT_EQ(check_kind_change(copy(CopyKind::SystemBinary), nullptr, PackageKind::Flatpak),
            fmt::format("This product is installed as {}. Remove that installation before changing to {}.",
                        package_kind_label(PackageKind::TarGz), package_kind_label(PackageKind::Flatpak)));
}

}  // namespace
}  // namespace qo::native::install

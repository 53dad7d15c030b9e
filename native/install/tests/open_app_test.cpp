#include "native/install/open_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "core/unicode_text.h"
#include "native/install/process.h"
#include "native/install/system_root.h"
#include "native/net/tests/net_test_support.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/x_display.h"

namespace qo::native::install {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qo::testing::CommandStandIns;
using qo::testing::read_file;
using qo::testing::StandIn;
using qo::testing::write_script;

constexpr core::AppIdEntry kAppIds[] = {{"qosynth", "com.qorvel.Synth"}};
// Leaves the other fields value-initialised.
ProfileProduct product_of(std::string_view id, std::string_view name) {
  ProfileProduct product{};
  product.id = id;
  product.name = name;
  return product;
}

const ProfileProduct kSynth = product_of("qosynth", "Qorvel Synth");
const ProfileProduct kVault = product_of("qovault", "Qorvel Vault");

// The profiles differ in nothing but `publishable`, so a test that opens the same copy under both
// sees the effect of that flag alone.
BrandProfile test_profile(bool publishable) {
  BrandProfile profile{};
  profile.app_ids = kAppIds;
  profile.publishable = publishable;
  return profile;
}

// What a started reporter saw: its arguments in order, its working folder and
// its environment.
struct Report {
  std::vector<std::string> args;
  std::string folder;
  std::map<std::string, std::string> env;
};

// A program that writes its report beside itself ("<program>.report") and ends.
void write_reporter(const fs::path& program) {
  fs::create_directories(program.parent_path());
  const std::string report = program.string() + ".report";
  // The report is written under a temporary name and then renamed, since wait_for_report takes the
  // file's existence as the sign that it is complete. The path stands in single quotes in the
  // script, so it must not hold one itself.
  write_script(program, "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'pwd=%s\\n' \"$(pwd)\"; env; } > '" +
                            report + ".tmp' && mv '" + report + ".tmp' '" + report + "'");
}

// The report of a detached reporter, waiting for it to be written.
std::optional<Report> wait_for_report(const fs::path& program) {
  const fs::path path = program.string() + ".report";
  // 500 rounds of 10 ms give the program about five seconds; after that the caller gets an empty
  // optional.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(path)) return std::nullopt;
  Report report;
  const std::string text = read_file(path);
  for (const auto line : core::split_lines(text)) {
    // An empty argument gives the bare line "arg=" and so an empty string in the list, which keeps
    // the count of arguments right.
    if (line.starts_with("arg=")) {
      report.args.emplace_back(line.substr(4));
    } else if (line.starts_with("pwd=")) {
      // Other lines are split at their first "=", so "A=b=c" gives the name A and the value "b=c".
      // Lines without one, such as the rest of a value with a line break in it, are dropped.
      report.folder = line.substr(4);
    } else if (const auto eq = line.find('='); eq != std::string_view::npos) {
      report.env.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
  }
  return report;
}

// A copy of `sleep` running from `program`, with the arguments "60" and
// `extra`; killed and reaped at the end of its scope.
class RunningProgram {
 public:
  // Running a copy from `program` puts that path on the process's command line, which is what
  // is_app_running searches. A program already at the path is used as it is.
  explicit RunningProgram(const fs::path& program, std::vector<std::string> extra = {}) {
    if (!fs::exists(program)) {
      fs::create_directories(program.parent_path());
      fs::copy_file("/bin/sleep", program);
    }
    ChildCommand command;
    command.program = program.string();
    command.args = {"60"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.standard_input = command.standard_output = command.standard_error = StandardStream::Null;
    auto started = start_child(command);
    // ASSERT macros cannot be used in a constructor, so a failed start throws and fails the test
    // that way.
    if (!started) throw std::runtime_error("cannot start " + program.string());
    pid_ = started->pid;
  }
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Forgetting the pid keeps the destructor from signalling it again after an explicit stop, when
  // the system may have given the number to another process.
  void stop() {
    if (pid_ > 0) kill_and_reap_child(pid_);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A user's home with the launcher's folders in it, outside any sandbox and
// AppImage, with the command stand-ins first on PATH.
class AppEnv : public ::testing::Test {
 protected:
  // `root_` is declared before `old_root_` and so is already built when its path is read here;
  // swapping the two declarations would use it before its construction.
  AppEnv() : old_root_(set_system_root(root_.path())) {
    // The test run may itself be inside a sandbox or an AppImage, which would change how commands
    // are started.
    env_.unset(kSandboxMarkerVariable).unset(kAppImageMarkerVariable);
    env_.set("PATH", stand_ins_.path_with_bin_first());
    dirs_.data = home_.data_home() / "qolauncher";
    dirs_.cache = home_.cache_home() / "qolauncher";
  }
  // The destructor's body runs before the members are destroyed, so the old root is back before
  // the temporary one is deleted.
  ~AppEnv() override { set_system_root(old_root_); }

  // The stand-ins and the few tools their scripts use on PATH: every other
  // outside program is missing.
  void only_stand_ins_on_path() {
    const fs::path tools = root_.path() / "tools";
    fs::create_directories(tools);
    // A tool that is not found is skipped without an error.
    for (const char* tool : {"cat", "env", "mv", "rm", "sleep"}) {
      if (const auto found = find_on_search_path(tool, "/usr/bin:/bin"); found && !fs::exists(tools / tool)) {
        fs::create_symlink(*found, tools / tool);
      }
    }
    env_.set("PATH", stand_ins_.bin().string() + ":" + tools.string());
  }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  qo::testing::ScopedEnv env_;
  CommandStandIns stand_ins_;
  LauncherDirs dirs_;

 private:
  fs::path old_root_;
};

// These empty classes give each function a suite name of its own over the same fixture.
class OpenInstalledApp : public AppEnv {};
class LaunchRecordedApp : public AppEnv {};
class IsAppRunning : public AppEnv {};
class SwitchToOpenApp : public AppEnv {};

TEST_F(OpenInstalledApp, VaultProductGoesToTheDefaultOpenerUnderAPublishableProfileOnly) {
  // Nothing exists at this path, yet the first open succeeds: for the vault under a publishable
  // profile the location goes to the opener without a look at the file.
  const InstalledCopy copy{CopyKind::AppImage, "/nonexistent/Vault.AppImage", std::nullopt, std::nullopt};
  stand_ins_.add("xdg-open", {});
  ASSERT_TRUE(open_installed_app(kVault, copy, dirs_, test_profile(true)));
  // The opener is started and not waited for, so the test waits for its call to be recorded.
  ASSERT_TRUE(stand_ins_.wait_for_calls("xdg-open", 1));
  EXPECT_THAT(stand_ins_.calls("xdg-open"), ElementsAre(ElementsAre("/nonexistent/Vault.AppImage")));

  // The opener's failure is handed back as it is, without the open wrapping.
  only_stand_ins_on_path();
  fs::remove(stand_ins_.bin() / "xdg-open");
  const auto missing = open_installed_app(kVault, copy, dirs_, test_profile(true));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "couldn't start it (No such file or directory (os error 2))");

  // Without the flag the vault is an app like any other.
  const auto plain = open_installed_app(kVault, copy, dirs_, test_profile(false));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Qorvel Vault isn't where it was installed (/nonexistent/Vault.AppImage)");
  EXPECT_EQ(stand_ins_.calls("xdg-open").size(), 1u);
}

TEST_F(OpenInstalledApp, PublishableProfileStartsTheRecordedPathWhateverTheCopySays) {
  const fs::path program = home_.path() / "Applications" / "Synth.AppImage";
  write_reporter(program);
  // The record and the copy disagree on purpose: the copy's path does not exist, so a report from
  // `program` proves that the recorded path was started.
  const Manifest records = {{"qosynth", Record{"1.2.0", PackageKind::AppImage, program, 1, {program}, false}}};
  ASSERT_TRUE(save_install_manifest(records, dirs_.data / "installed.json"));
  const InstalledCopy copy{CopyKind::DebianPackage, "/nonexistent/qosynth", std::nullopt, "qosynth"};

  ASSERT_TRUE(open_installed_app(kSynth, copy, dirs_, test_profile(true)));
  auto report = wait_for_report(program);
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, IsEmpty());
  EXPECT_EQ(report->folder, program.parent_path().string());

  // Without the flag the records are not read: the copy decides.
  const auto plain = open_installed_app(kSynth, copy, dirs_, test_profile(false));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Qorvel Synth isn't where it was installed (/nonexistent/qosynth)");

  // A recorded program that is gone has its own text, "no longer installed", without the path that
  // the copy's error gives.
  fs::remove(program);
  const auto gone = open_installed_app(kSynth, copy, dirs_, test_profile(true));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Qorvel Synth is no longer installed");
}

TEST_F(OpenInstalledApp, BundlesGoToTheOpenerAndFlatpaksToFlatpakRun) {
  stand_ins_.add("xdg-open", {});
  stand_ins_.add("flatpak", {});
  // The bundle's path holds a blank and must reach the opener as one argument; it need not exist
  // for the open to succeed.
  const InstalledCopy bundle{CopyKind::MacApplication, "/Applications/Qorvel Synth.app", std::nullopt, std::nullopt};
  // For a Flatpak the location is the application id, not a path, and is what `flatpak run` gets.
  const InstalledCopy flatpak{CopyKind::FlatpakApp, "com.qorvel.Synth", std::nullopt, "com.qorvel.Synth"};
  ASSERT_TRUE(open_installed_app(kSynth, bundle, dirs_, test_profile(false)));
  ASSERT_TRUE(open_installed_app(kSynth, flatpak, dirs_, test_profile(false)));
  ASSERT_TRUE(stand_ins_.wait_for_calls("xdg-open", 1));
  ASSERT_TRUE(stand_ins_.wait_for_calls("flatpak", 1));
  EXPECT_THAT(stand_ins_.calls("xdg-open"), ElementsAre(ElementsAre("/Applications/Qorvel Synth.app")));
  EXPECT_THAT(stand_ins_.calls("flatpak"), ElementsAre(ElementsAre("run", "com.qorvel.Synth")));

  only_stand_ins_on_path();
  fs::remove(stand_ins_.bin() / "xdg-open");
  const auto failed = open_installed_app(kSynth, bundle, dirs_, test_profile(false));
  ASSERT_FALSE(failed);
  // The same opener failure that the vault hands back as it is comes wrapped in "Couldn't open"
  // for a bundle.
  EXPECT_EQ(failed.error(), "Couldn't open Qorvel Synth: couldn't start it (No such file or directory (os error 2))");
}

TEST_F(OpenInstalledApp, MissingProgramIsReportedUnwrappedAndAFailedStartWrapped) {
  const fs::path folder = home_.path() / "opt";
  fs::create_directories(folder);
  // The link is there but leads nowhere; it must count as missing, so the check has to follow
  // links.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  qo::testing::write_file(folder / "not-executable", "#!/bin/sh\n");
  // With no execute bit set for anyone, the file passes the check that it is there and the start
  // itself then fails, which gives the wrapped error.
  fs::permissions(folder / "not-executable", fs::perms::owner_read | fs::perms::owner_write);

  const struct {
    fs::path location;
    std::string error;
  } cases[] = {
      {folder / "deleted", "Qorvel Synth isn't where it was installed (" + (folder / "deleted").string() + ")"},
      {folder / "dangling", "Qorvel Synth isn't where it was installed (" + (folder / "dangling").string() + ")"},
      {folder / "not-executable", "Couldn't open Qorvel Synth: couldn't start it (Permission denied (os error 13))"},
  };
  for (const auto& c : cases) {
    const InstalledCopy copy{CopyKind::DebianPackage, c.location.string(), std::nullopt, "qosynth"};
    const auto opened = open_installed_app(kSynth, copy, dirs_, test_profile(false));
    ASSERT_FALSE(opened) << c.location;
    EXPECT_EQ(opened.error(), c.error);
  }

  const fs::path program = folder / "bin" / "qosynth";
  write_reporter(program);
  const InstalledCopy copy{CopyKind::DebianPackage, program.string(), std::nullopt, "qosynth"};
  ASSERT_TRUE(open_installed_app(kSynth, copy, dirs_, test_profile(false)));
  auto report = wait_for_report(program);
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, IsEmpty());
  EXPECT_EQ(report->folder, program.parent_path().string());
  // A package outside the apps folder keeps the user's own HOME.
  EXPECT_EQ(report->env["HOME"], home_.path().string());
}

TEST_F(OpenInstalledApp, CopyInTheAppsFolderStartsInItsPrivateHomeWithThePluginFolders) {
  const fs::path program = dirs_.data / "apps" / "qosynth" / "bin" / "qosynth";
  write_reporter(program);
  fs::create_directories(home_.path() / ".vst3");
  // Inside a sandbox and an AppImage: the start still goes straight to the
  // program, without the runtime's variables.
  env_.set(kSandboxMarkerVariable, "org.example.Launcher").set(kAppImageMarkerVariable, "/x.AppImage");
  env_.set("APPDIR", "/tmp/.mount_x");
  stand_ins_.add("flatpak-spawn", {.run_arguments = true, .skip_arguments = 1});

  const InstalledCopy copy{CopyKind::Recorded, program.string(), std::nullopt, std::nullopt};
  ASSERT_TRUE(open_installed_app(kSynth, copy, dirs_, test_profile(false)));
  auto report = wait_for_report(program);
  ASSERT_TRUE(report);

  const fs::path home = dirs_.data / "apps" / "qosynth" / "home";
  EXPECT_EQ(report->env["HOME"], home.string());
  EXPECT_EQ(report->env["XDG_CONFIG_HOME"], (home / ".config").string());
  EXPECT_EQ(report->env["XDG_DATA_HOME"], (home / ".local/share").string());
  EXPECT_EQ(report->env["XDG_CACHE_HOME"], (home / ".cache").string());
  EXPECT_EQ(report->env["XDG_STATE_HOME"], (home / ".local/state").string());
  // APPDIR was set above, so its absence shows that the environment was cleaned for the start.
  EXPECT_EQ(report->env.count("APPDIR"), 0u);
  EXPECT_EQ(report->folder, program.parent_path().string());
  for (const char* folder : {".config", ".local/share", ".cache", ".local/state"}) {
    EXPECT_TRUE(fs::is_directory(home / folder)) << folder;
  }
  EXPECT_TRUE(fs::is_symlink(home / ".vst3"));
  EXPECT_EQ(fs::read_symlink(home / ".vst3"), home_.path() / ".vst3");
  // The user has no ".clap" folder, so the app gets no link to one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".clap")));
  EXPECT_THAT(stand_ins_.calls("flatpak-spawn"), IsEmpty());
}

TEST_F(OpenInstalledApp, PrivateHomeKeepsWhatIsAlreadyThere) {
  const fs::path program = dirs_.data / "apps" / "qosynth" / "qosynth";
  write_reporter(program);
  const fs::path home = dirs_.data / "apps" / "qosynth" / "home";
  fs::create_directories(home / ".clap");
  qo::testing::write_file(home / ".clap" / "own.clap", "x");
  fs::create_directory_symlink(home / "gone", home / ".vst3");
  // Both plugin folders exist on the user's side, so a link would be made for each if the private
  // home did not already hold something of that name.
  fs::create_directories(home_.path() / ".vst3");
  fs::create_directories(home_.path() / ".clap");

  const InstalledCopy copy{CopyKind::Recorded, program.string(), std::nullopt, std::nullopt};
  ASSERT_TRUE(open_installed_app(kSynth, copy, dirs_, test_profile(false)));
  ASSERT_TRUE(wait_for_report(program));
  EXPECT_FALSE(fs::is_symlink(home / ".clap"));
  EXPECT_TRUE(fs::exists(home / ".clap" / "own.clap"));
  // Even a dangling link counts as there.
  EXPECT_EQ(fs::read_symlink(home / ".vst3"), home / "gone");
}

TEST_F(OpenInstalledApp, OnlyARecordedCopyWithinTheAppsFolderGetsThePrivateHome) {
  const fs::path apps = dirs_.data / "apps";
  // The location has to be compared folder by folder after its dots are resolved. As plain text
  // "apps-old" begins with "apps", and "apps/../other/d" begins with "apps/" but ends up in
  // "other". The earlier cases also create the apps folder, which a path through "apps/.." needs
  // on disk to resolve.
  const struct {
    const char* name;
    CopyKind kind;
    fs::path location;  // as the copy gives it
    fs::path program;   // where the program is
    bool private_home;
  } cases[] = {
      {"inside", CopyKind::Recorded, apps / "qosynth/bin/a", apps / "qosynth/bin/a", true},
      {"dot inside", CopyKind::Recorded, dirs_.data / "apps/./qosynth/b", apps / "qosynth/b", true},
      {"sibling folder", CopyKind::Recorded, dirs_.data / "apps-old/qosynth/c", dirs_.data / "apps-old/qosynth/c", false},
      {"climbs out", CopyKind::Recorded, apps / "../other/d", dirs_.data / "other/d", false},
      {"package inside", CopyKind::DebianPackage, apps / "qosynth/e", apps / "qosynth/e", false},
  };
  for (const auto& c : cases) {
    // Each case has a program of its own, so no report can be mistaken for that of an earlier
    // case.
    write_reporter(c.program);
    const InstalledCopy copy{c.kind, c.location.string(), std::nullopt, std::nullopt};
    ASSERT_TRUE(open_installed_app(kSynth, copy, dirs_, test_profile(false))) << c.name;
    auto report = wait_for_report(c.program);
    ASSERT_TRUE(report) << c.name;
    const fs::path expected_home = c.private_home ? apps / "qosynth" / "home" : home_.path();
    EXPECT_EQ(report->env["HOME"], expected_home.string()) << c.name;
  }
}

TEST_F(LaunchRecordedApp, RefusesAnUnsafeIdBeforeLookingAtThePath) {
  const fs::path program = home_.path() / "bin" / "app";
  write_reporter(program);
  // The program exists and could be started, so the refusals come from the id alone.
  const Record record{"1.0.0", PackageKind::AppImage, program, 1, {}, false};
  for (const std::string& id : {std::string(), std::string("../qosynth"), std::string("qo/synth"),
                               std::string("qo synth"), std::string(129, 'a')}) {
    const ProfileProduct product = product_of(id, "Qorvel Synth");
    const auto launched = launch_recorded_app(product, record, {});
    ASSERT_FALSE(launched) << id;
    EXPECT_EQ(launched.error(), "Unsafe product identifier") << id;
  }
  EXPECT_FALSE(fs::exists(program.string() + ".report"));
  // 128 characters is the longest accepted id; 129 are refused above.
  const std::string longest_id(128, 'a');
  const ProfileProduct longest = product_of(longest_id, "Qorvel Synth");
  EXPECT_TRUE(launch_recorded_app(longest, record, {}));
}

TEST_F(LaunchRecordedApp, PassesTheArgumentsAsTheyAreFromTheProgramsFolder) {
  const fs::path program = home_.path() / "Applications" / "Synth.AppImage";
  write_reporter(program);
  const Record record{"1.0.0", PackageKind::AppImage, program, 1, {}, false};
  // No shell may come between: "$HOME" has to arrive unexpanded, "a b" as one argument, and the
  // empty one must not be lost.
  ASSERT_TRUE(launch_recorded_app(kSynth, record, {"--preset", "a b", "$HOME", ""}));
  auto report = wait_for_report(program);
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, ElementsAre("--preset", "a b", "$HOME", ""));
  EXPECT_EQ(report->folder, program.parent_path().string());
}

TEST_F(LaunchRecordedApp, DiskImageRecordGoesThroughOpenWithArgsAfterItsMarker) {
  // The opener for disk images is taken from the substitute system root, so a reporter can be put
  // in its place without touching PATH.
  const fs::path open = root_.path() / "usr/bin/open";
  const fs::path image = home_.path() / "Qorvel Synth.app";
  // An empty ordinary file is enough, since the path just has to exist before it is passed on.
  qo::testing::write_file(image, "");
  const Record record{"1.0.0", PackageKind::Dmg, image, 1, {}, false};

  write_reporter(open);
  ASSERT_TRUE(launch_recorded_app(kSynth, record, {}));
  auto report = wait_for_report(open);
  ASSERT_TRUE(report);
  // Without arguments the marker "--args" is left out as well.
  EXPECT_THAT(report->args, ElementsAre(image.string()));

  // Otherwise the wait below would return at once with the report of the first launch.
  fs::remove(open.string() + ".report");
  ASSERT_TRUE(launch_recorded_app(kSynth, record, {"--preset", "warm pad"}));
  report = wait_for_report(open);
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, ElementsAre(image.string(), "--args", "--preset", "warm pad"));

  // The opener is still there, so the error comes from the check of the recorded path.
  fs::remove(image);
  const auto gone = launch_recorded_app(kSynth, record, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Qorvel Synth is no longer installed");
}

TEST_F(IsAppRunning, MatchesTheProgramsOwnTextOnlyWhileItRuns) {
  // Each decoy runs from a path that the unescaped path, read as a regular
  // expression, would match.
  const struct {
    const char* folder;
    // For "a+b.c" the decoy is "aab_c": "a+" takes "aa", "b" takes "b", "." takes "_" and "c"
    // takes "c". Null stands for names with "^" or "$" in the middle, which as anchors match no
    // path at all; those cases show that the escaped text still finds the program.
    const char* decoy;
  } cases[] = {
      {"a+b.c", "aab_c"}, {"x[yz]", "xy"},   {"p(q|r)", "pq"}, {"m{2}n", "mmn"}, {"s*t", "sst"},
      {"u?v", "v"},       {"b\\s", "b s"},   {"w^x", nullptr}, {"d$e", nullptr},
  };
  for (const auto& c : cases) {
    const fs::path program = home_.path() / c.folder / "app";
    EXPECT_FALSE(is_app_running(program)) << c.folder;
    // The decoy lives until the end of the round, so it is still running when the last check
    // expects no match.
    std::optional<RunningProgram> decoy;
    if (c.decoy != nullptr) {
      decoy.emplace(home_.path() / c.decoy / "app");
      EXPECT_FALSE(is_app_running(program)) << c.folder << " matched " << c.decoy;
    }
    {
      // The inner scope ends the program before that last check.
      RunningProgram running(program);
      EXPECT_TRUE(is_app_running(program)) << c.folder;
    }
    EXPECT_FALSE(is_app_running(program)) << c.folder << " after it ended";
  }
}

TEST_F(IsAppRunning, TextStartingWithADashIsAPatternNotAnOption) {
  // The pid in the marker keeps test runs going on at the same time from finding each other's
  // process.
  const std::string marker = "-qo-marker-" + std::to_string(::getpid());
  const fs::path script = home_.path() / "runner";
  // A script ignores the extra argument, which merely has to appear on its command line; `sleep`
  // would reject it as an unknown option.
  write_script(script, "while :; do sleep 0.1; done");
  ChildCommand command;
  command.program = script.string();
  command.args = {marker};
  command.standard_input = command.standard_output = command.standard_error = StandardStream::Null;
  auto started = start_child(command);
  ASSERT_TRUE(started);
  // The dash stays first in the pattern, so pgrep needs "--" before it to not read it as options.
  EXPECT_TRUE(is_app_running(marker));
  kill_and_reap_child(started->pid);
  EXPECT_FALSE(is_app_running(marker));
}

TEST_F(IsAppRunning, PathThatIsNotUtf8IsNotRunningWithoutAsking) {
  // A pgrep that finds everything.
  stand_ins_.add("pgrep", {});
  EXPECT_TRUE(is_app_running("/opt/synth"));
  EXPECT_FALSE(is_app_running("/opt/bad\xff/app"));
  // The one call is from the first path; the second was turned down before pgrep was started.
  EXPECT_EQ(stand_ins_.calls("pgrep").size(), 1u);
}

TEST_F(IsAppRunning, AsksTheHostInsideASandboxAndAnyFailureIsNotRunning) {
  const fs::path program = home_.path() / "Qorvel+Synth.app" / "app";
  RunningProgram running(program);
  env_.set(kSandboxMarkerVariable, "org.example.Launcher");
  // Dropping the first argument, "--host", leaves the pgrep command, which then runs for real and
  // finds the copy started above.
  stand_ins_.add("flatpak-spawn", {.run_arguments = true, .skip_arguments = 1});
  EXPECT_TRUE(is_app_running(program));
  // The home's path goes in unescaped, so this comparison needs a temporary folder whose name
  // holds no character with a meaning in a regular expression.
  const std::string pattern = (home_.path() / "Qorvel\\+Synth\\.app" / "app").string();
  EXPECT_THAT(stand_ins_.calls("flatpak-spawn"), ElementsAre(ElementsAre("--host", "pgrep", "-f", "--", pattern)));

  // The program is still running in both checks below, so the answer comes from the failing
  // command: first an exit status of 1, then a pgrep that cannot be found.
  stand_ins_.add("flatpak-spawn", {.exit_code = 1});
  EXPECT_FALSE(is_app_running(program));
  env_.unset(kSandboxMarkerVariable);
  only_stand_ins_on_path();  // no pgrep at all
  EXPECT_FALSE(is_app_running(program));
}

TEST_F(SwitchToOpenApp, FailuresBeforeAnyWindowIsLookedAt) {
  test::LogCapture log;
  // A pgrep that finds a process and a wmctrl that fails in either step.
  stand_ins_.add("pgrep", {.standard_output = "77\n4242\n"});
  const fs::path wmctrl = stand_ins_.bin() / "wmctrl";
  const struct {
    const char* name;
    // wmctrl's list has the process id in its third column. In "no window" that is 99, which is
    // not among pgrep's 77 and 4242. In "raise fails" the second line has 4242, so a window is
    // found, and the next call, whose first argument is not "-lp", fails with its own message.
    std::string wmctrl_script;  // none: no wmctrl at all
    std::string location;
    std::string error;
  } cases[] = {
      {"no wmctrl", "", "/opt/synth", "Couldn't switch to Qorvel Synth: wmctrl is not installed, so the launcher cannot raise windows here"},
      {"not unicode", "exit 0", "/opt/\xff", "Couldn't switch to Qorvel Synth: the installed path is not valid Unicode"},
      {"list fails", "echo 'Cannot open display.' >&2; exit 1", "/opt/synth", "Couldn't switch to Qorvel Synth: Cannot open display."},
      {"no window", "echo '0x01 0 99 host other'", "/opt/synth", "Couldn't switch to Qorvel Synth: Qorvel Synth has no window the window manager reports"},
      {"raise fails",
       "[ \"$1\" = -lp ] && { echo '0x01 0 99 host other'; echo '0x02 0 4242 host synth'; exit 0; }; echo 'no such window' >&2; exit 1",
       "/opt/synth", "Couldn't switch to Qorvel Synth: no such window"},
  };
  // Needed for the case without wmctrl: one installed on the machine must not be found.
  only_stand_ins_on_path();
  for (const auto& c : cases) {
    // Takes away the script of the case before; removing a file that is not there is no error.
    fs::remove(wmctrl);
    if (!c.wmctrl_script.empty()) write_script(wmctrl, c.wmctrl_script);
    const auto calls = stand_ins_.calls("pgrep").size();
    const auto switched = switch_to_open_app(kSynth, c.location);
    ASSERT_FALSE(switched) << c.name;
    EXPECT_EQ(switched.error(), c.error) << c.name;
    // The warning carries the same text as the returned error, with the product's id in front.
    EXPECT_EQ(log.messages(log::Level::Warn).back(), "qosynth: " + c.error) << c.name;
    // A missing wmctrl and a path that is not Unicode are both noticed before pgrep is asked, so
    // the call count must not grow.
    if (c.wmctrl_script.empty() || c.name == std::string_view("not unicode")) {
      EXPECT_EQ(stand_ins_.calls("pgrep").size(), calls) << c.name << " ran pgrep";
    }
  }
  EXPECT_EQ(log.messages(log::Level::Info).front(), "qosynth: switch to the open window (/opt/synth)");
}

TEST_F(SwitchToOpenApp, LocationOfOnlyQuotesAndBlanksHasNothingToSwitchTo) {
  test::LogCapture log;
  for (const char* location : {"", "  ", "\"\"", " \" \"\" ", "\t\"\"\n"}) {
    const auto switched = switch_to_open_app(kSynth, location);
    ASSERT_FALSE(switched) << location;
    // This refusal lacks the "Couldn't switch to" opening of the other failures and, as checked
    // below, logs no warning.
    EXPECT_EQ(switched.error(), "Qorvel Synth has no known location to switch to");
  }
  EXPECT_THAT(log.messages(log::Level::Warn), IsEmpty());
}

// The real tools: Xvfb, openbox, pgrep and wmctrl, with a window program run
// from a path holding "+" and ".".
class SwitchUnderAWindowManager : public AppEnv {
 protected:
  // Generous: on a fresh machine the window manager manages its first
  // windows only after building its font caches.
  static constexpr auto kWindowLimit = 60s;
  // The window ids wmctrl lists for `pid`, in its order, once it lists `count`.
  std::vector<std::string> windows_of(pid_t pid, std::size_t count) {
    std::vector<std::string> ids;
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (ids.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Each round starts afresh, or a window listed in two rounds would be counted twice.
      ids.clear();
      const auto listed = run_command_captured("wmctrl", {"-lp"}, 5s);
      if (listed) {
        for (const auto line : core::split_lines(*listed)) {
          const auto words = core::split_unicode_white_space(line);
          // The columns used are the window id, first, and the process id, third.
          if (words.size() >= 3 && words[2] == std::to_string(pid)) ids.emplace_back(words[0]);
        }
      }
      if (ids.size() < count) std::this_thread::sleep_for(10ms);
    }
    return ids;
  }
  // A failed query gives "none", which matches no window id, so becomes_active just tries again.
  std::string active_window() {
    auto active = run_command_captured(QO_TEST_WINDOW, {"--active"}, 5s);
    return active ? std::string(core::trim_unicode_white_space(*active)) : std::string("none");
  }
  // Focus changes some time after the request, so this polls. The ids are compared as text, which
  // needs the helper program and wmctrl to write them in the same form.
  bool becomes_active(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (active_window() == id) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // As a member of the derived class it is built after AppEnv's constructor and destroyed before
  // AppEnv's destructor, so the display comes up with the test's PATH and system root in place.
  qo::testing::XDisplay display_;
};

TEST_F(SwitchUnderAWindowManager, RaisesTheFirstWindowOfTheProgramAtTheLocation) {
  test::LogCapture log;
  const fs::path program = home_.path() / "Qorvel+Synth.app" / "qo-window";
  fs::create_directories(program.parent_path());
  // The app is a copy of the window program, while the other process runs the original, so the
  // path alone tells the two apart.
  fs::copy_file(QO_TEST_WINDOW, program);

  // Two windows of the app, then another program's window on top of them.
  ChildCommand app;
  app.program = program.string();
  app.args = {"2"};
  app.standard_input = app.standard_output = app.standard_error = StandardStream::Null;
  auto started_app = start_child(app);
  ASSERT_TRUE(started_app);
  const auto app_windows = windows_of(started_app->pid, 2);
  // Copying the command keeps the null streams; the program and arguments are then replaced.
  ChildCommand other = app;
  other.program = QO_TEST_WINDOW;
  other.args = {"1"};
  auto started_other = start_child(other);
  ASSERT_TRUE(started_other);
  const auto other_windows = windows_of(started_other->pid, 1);
  ASSERT_EQ(app_windows.size(), 2u);
  ASSERT_EQ(other_windows.size(), 1u);
  // The other window has to be active first, or the check after the switch could pass without any
  // switch having happened.
  ASSERT_TRUE(becomes_active(other_windows[0]));

  // The blanks and quotes around the path must be trimmed before the search; the log line checked
  // below shows the bare path.
  const auto switched = switch_to_open_app(kSynth, "  \"" + program.string() + "\" ");
  EXPECT_TRUE(switched) << switched.error();
  // Of the app's two windows, the one wmctrl lists first is raised.
  EXPECT_TRUE(becomes_active(app_windows[0])) << "active: " << active_window();
  EXPECT_THAT(log.messages(log::Level::Info),
              ElementsAre("qosynth: switch to the open window (" + program.string() + ")"));
  EXPECT_THAT(log.messages(log::Level::Warn), IsEmpty());

  kill_and_reap_child(started_other->pid);
  kill_and_reap_child(started_app->pid);
}

TEST_F(SwitchUnderAWindowManager, ProgramWithoutAWindowAndOneThatEnded) {
  const fs::path program = home_.path() / "Qorvel+Synth.app" / "qosynth";
  {
    // A copy of `sleep` runs but opens no window, so the search finds the process and then no
    // window for it.
    RunningProgram running(program);
    const auto switched = switch_to_open_app(kSynth, program.string());
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error(), "Couldn't switch to Qorvel Synth: Qorvel Synth has no window the window manager reports");
  }
  // The same location gives a different error once the process has ended at the close of the scope
  // above.
  const auto switched = switch_to_open_app(kSynth, program.string());
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "Couldn't switch to Qorvel Synth: Qorvel Synth is no longer running");
}

TEST(AppOpenRefusal, NamesTheAppTwiceAndLogsTheAction) {
  test::LogCapture log;
  const struct {
    GuardedAction action;
    const char* text;
    const char* logged;
  } cases[] = {
      {GuardedAction::Update, "Qorvel Synth is open. Close Qorvel Synth to update.", "Update"},
      {GuardedAction::Rollback, "Qorvel Synth is open. Close Qorvel Synth to restore the previous version.",
       "Rollback"},
      {GuardedAction::Remove, "Qorvel Synth is open. Close Qorvel Synth to remove it.", "Remove"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_open_refusal(kSynth, c.action), c.text);
    // The refusal logs its text as well as returning it, so the newest line belongs to the case
    // just run.
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().target, "kestrum_launcher_native::qo_app_open");
    EXPECT_EQ(lines.back().level, log::Level::Warn);
    EXPECT_EQ(lines.back().message, std::string("qosynth: ") + c.logged + " refused: " + c.text);
  }
}

TEST(TrimQuotes, DropsBlanksThenTheQuotesAtEachEnd) {
  const struct {
    const char* text;
    // Blanks go first, then the whole run of quotes at each end, and blanks are not trimmed a
    // second time. So \"\"/opt/synth\" loses two quotes in front and one behind, while a quote in
    // the middle stays. The bytes e2 80 83 are U+2003, a blank outside ASCII. Single quotes are
    // kept. If nothing but blanks is left, the result is empty.
    std::optional<std::string> trimmed;
  } cases[] = {
      {"/opt/synth", "/opt/synth"},
      {"  \"/opt/Qorvel Synth/synth\"\n", "/opt/Qorvel Synth/synth"},
      {"\"\"/opt/synth\"", "/opt/synth"},
      {"\"/opt/\"synth\"\"", "/opt/\"synth"},
      {"\" /opt/synth \"", " /opt/synth "},  // blanks inside the quotes stay
      {"\xE2\x80\x83/opt/synth\xE2\x80\x83", "/opt/synth"},
      {"'/opt/synth'", "'/opt/synth'"},
      {"", std::nullopt},
      {" \"\" ", std::nullopt},
      {"\"\"\"", std::nullopt},
      {"\" \t \"", std::nullopt},  // blanks inside quotes are no location either
  };
  for (const auto& c : cases) EXPECT_EQ(trim_quotes(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace qo::native::install

/*
 * Checks how the launch command picks a program, passes arguments on and words its reply, with a
 * shell script in place of the app. The shared state of the backend starts empty; a test places a
 * found copy in it, with or without an install record, and launches. The reply is compared
 * directly, while the start itself is observed through a file the script leaves beside itself. A
 * detached start may return before the script has run, so the tests wait for that file.
 */
#include "native/cli/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "native/backend/shared_state.h"
#include "native/install/records.h"
#include "native/install/tests/install_fixtures.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"

namespace qo::cli {
namespace {

namespace fs = std::filesystem;
namespace install = native::install;
using Launched = Expected<std::string, std::string>;

// An app whose program records the arguments of each start in a file beside it.
class LaunchCommand : public install::fixtures::InstallHome {
 protected:
  LaunchCommand() {
    backend_.data_dir = dirs_.data;
    backend_.cache_dir = dirs_.cache;
    backend_.shared =
        std::make_shared<native::backend::BackendShared>([] {}, install::Manifest{}, native::ApiBackoff{});
    fs::create_directories(program_.parent_path());
    // The arguments go to a temporary name and are then renamed, so a test that sees the file also
    // sees all of it. With no arguments printf still applies its format once and leaves a single
    // bar.
    qo::testing::write_script(program_,
                              "printf '%s|' \"$@\" > \"$0.args.tmp\"; mv \"$0.args.tmp\" \"$0.args\"\n"
                              "echo 'Qorvel Studio 1.0.1'\n");
  }

  // The found copy and the install record are separate entries: location goes into the copy only,
  // and the record names program_ whatever location says.
  void installed_as(install::CopyKind kind, std::string location, bool recorded) {
    install::InstalledCopy copy{kind, std::move(location), core::parse_version("1.0.1")};
    backend_.shared->app_states.with([&](auto& states) { states.insert_or_assign("qostudio", copy); });
    if (recorded) {
      backend_.shared->installed.with([&](install::Manifest& records) {
        records.insert_or_assign(
            "qostudio", install::new_install_record("1.0.1", core::PackageKind::AppImage, program_, {}, false));
      });
    }
  }
  // The arguments of the program's start, once it has recorded them.
  std::optional<std::string> started_with() const {
    const fs::path args = program_.string() + ".args";
    // On timeout the result is empty and equals no expected text, so a script that never ran fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(args)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return qo::testing::read_file(args);
  }
  Launched launch(std::vector<std::string> arguments) { return run_launch_command(backend_, "qostudio", arguments); }

  native::backend::NativeBackend backend_;
  fs::path program_ = home_.path() / "Applications/qostudio.AppImage";
};

TEST_F(LaunchCommand, RefusesAProductItCannotFindOrThatIsNotInstalled) {
  EXPECT_EQ(run_launch_command(backend_, "nope", {}), Launched(fail(std::string("Unknown product identifier"))));
  EXPECT_EQ(launch({}), Launched(fail(std::string("This app is not installed"))));
}

TEST_F(LaunchCommand, TheVersionArgumentAloneAnswersWhatTheProgramPrinted) {
  installed_as(install::CopyKind::AppImage, program_.string(), false);
  // The companion ends its output with a line feed of its own.
  EXPECT_EQ(launch({"--version"}), Launched("Qorvel Studio 1.0.1"));
  EXPECT_EQ(started_with(), "--version|");

  // The byte 0xff never occurs in UTF-8, so this location has no valid text form.
  installed_as(install::CopyKind::AppImage, (home_.path() / "Applications/qostudio\xff").string(), false);
  EXPECT_EQ(launch({"--version"}), Launched(fail(std::string("The executable path is not valid Unicode"))));
}

TEST_F(LaunchCommand, OtherArgumentsStartTheProgramDetachedWithThemInOrder) {
  struct Case {
    std::string name;
    bool recorded;
    std::vector<std::string> arguments;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"the version and one more, from the install record", true, {"--version", "--verbose"}, "--version|--verbose|"},
      {"an option and a file, from the found copy", false, {"-x", "notes.txt"}, "-x|notes.txt|"},
      {"no arguments: opened as the window opens it", true, {}, "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the previous case would end the wait in started_with at once and show the
    // wrong arguments.
    fs::remove(program_.string() + ".args");
    installed_as(install::CopyKind::AppImage, program_.string(), c.recorded);
    EXPECT_EQ(launch(c.arguments), Launched("Qorvel Studio opened")) << "named by the product, not the program";
    EXPECT_EQ(started_with(), c.seen);
    // Otherwise the second case would still find the first one's record, though it has to run from
    // the found copy alone.
    backend_.shared->installed.with([](install::Manifest& records) { records.clear(); });
  }
  EXPECT_TRUE(qo::testing::children_reaped_within(std::chrono::seconds(20))) << "every start is reaped";
}

TEST_F(LaunchCommand, AFlatpakWithoutARecordRunsThroughTheFlatpakTool) {
  qo::testing::CommandStandIns tools;
  tools.add("flatpak", {});
  env_.set("PATH", tools.path_with_bin_first());
  installed_as(install::CopyKind::FlatpakApp, "com.qorvel.qostudio", false);
  EXPECT_EQ(launch({"-x", "--", "a b"}), Launched("Qorvel Studio opened"));
  ASSERT_TRUE(tools.wait_for_calls("flatpak", 1));
  EXPECT_EQ(tools.calls("flatpak"),
            (std::vector<std::vector<std::string>>{{"run", "com.qorvel.qostudio", "-x", "--", "a b"}}));
}

TEST_F(LaunchCommand, ARecordedProgramThatIsGoneFailsWithTheStartersText) {
  // The record outlives the file removed next, which gives a different text from that of an app
  // that was never installed.
  installed_as(install::CopyKind::Recorded, program_.string(), true);
  fs::remove(program_);
  EXPECT_EQ(launch({"--verbose"}), Launched(fail(std::string("Qorvel Studio is no longer installed"))));
}

}  // namespace
}  // namespace qo::cli

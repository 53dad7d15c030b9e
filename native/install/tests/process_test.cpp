#include "native/install/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "native/install/system_root.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using qo::testing::children_reaped_within;
using qo::testing::CommandStandIns;
using qo::testing::no_children_left;
using qo::testing::StandIn;
using qo::testing::write_script;

// Whether a line of `env`'s output sets `name`.
bool sets_variable(const std::string& env_output, std::string_view name) {
  // The name must stand at the start of a line and be followed by "=". Looking for OWD therefore
  // matches neither "MYOWD=1" nor a value that merely contains the name.
  const std::string line = std::string(name) + "=";
  return env_output.rfind(line, 0) == 0 || env_output.find("\n" + line) != std::string::npos;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for_file(const fs::path& path) {
  // Gives up after 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500; ++i) {
    // A shell redirection creates the file before anything is written to it, so existence alone
    // could let the caller read an empty file.
    if (fs::exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A process outside any sandbox and AppImage: the fixed system paths point
// into an empty folder and the marker variables are unset.
class ProcessEnv : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration. root_ has to stay declared before
  // old_root_, because its path is used while old_root_ is being initialised.
  ProcessEnv() : old_root_(set_system_root(root_.path())) {
    env_.unset(kSandboxMarkerVariable).unset(kAppImageMarkerVariable);
  }
  // Runs before root_ is destroyed, so the system root never points at the deleted folder.
  ~ProcessEnv() override { set_system_root(old_root_); }

  void enter_sandbox() { env_.set(kSandboxMarkerVariable, "org.example.Launcher"); }
  // Stand-ins first on PATH, as an absolute entry.
  void use_stand_ins() { env_.set("PATH", stand_ins_.path_with_bin_first()); }

  qo::testing::TempDir root_;
  qo::testing::TempDir dir_;
  qo::testing::ScopedEnv env_;
  CommandStandIns stand_ins_;

 private:
  fs::path old_root_;
};

// These empty classes share one fixture and give the tests separate suite names, which can be
// selected by a filter.
class Sandbox : public ProcessEnv {};
class CapturedRunThreads : public ProcessEnv {};
class HostCommandThreads : public ProcessEnv {};
class DetachedStartThreads : public ProcessEnv {};
class FindInPath : public ProcessEnv {};

TEST_F(Sandbox, MarkerVariableEvenEmptyOrAReadableMarkerFileMeansInside) {
  EXPECT_FALSE(in_flatpak_sandbox());
  env_.set(kSandboxMarkerVariable, "");
  EXPECT_TRUE(in_flatpak_sandbox());
  // Unset again so that the cases below depend on the marker file alone.
  env_.unset(kSandboxMarkerVariable);

  const fs::path marker = root_.path() / ".flatpak-info";
  const struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so both paths are passed as
    // arguments.
    void (*make)(const fs::path& marker, const fs::path& elsewhere);
    bool inside;
  } cases[] = {
      {"file", [](const fs::path& m, const fs::path&) { std::ofstream(m) << "[Application]\n"; }, true},
      {"link to a file",
       [](const fs::path& m, const fs::path& e) {
         std::ofstream(e) << "x";
         fs::create_symlink(e, m);
       },
       true},
      {"dangling link", [](const fs::path& m, const fs::path& e) { fs::create_symlink(e, m); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(marker);
    // The second case writes this file. If it stayed, the link of the third case would have a
    // target and would no longer dangle.
    fs::remove_all(dir_.path() / "target");
    c.make(marker, dir_.path() / "target");
    EXPECT_EQ(in_flatpak_sandbox(), c.inside) << c.name;
  }
}

TEST_F(Sandbox, ScrubAddsTheElevenAppImageVariablesOnlyWhenAppImageIsSet) {
  ChildCommand command;
  command.environment_removals = {"KEPT"};
  // Without the marker variable the list stays as it was, including the entry that the caller had
  // put there.
  scrub_appimage_env(command);
  EXPECT_THAT(command.environment_removals, ElementsAre("KEPT"));
  // An empty value is enough, as presence decides. The names are then appended after the caller's
  // own entry in a fixed order.
  env_.set(kAppImageMarkerVariable, "");
  scrub_appimage_env(command);
  EXPECT_THAT(command.environment_removals,
              ElementsAre("KEPT", "LD_LIBRARY_PATH", "LD_PRELOAD", "APPDIR", "APPIMAGE", "ARGV0", "OWD",
                          "GDK_PIXBUF_MODULE_FILE", "GIO_MODULE_DIR", "GTK_PATH", "PYTHONHOME", "QT_PLUGIN_PATH"));
}

TEST_F(CapturedRunThreads, GivesOutputOrTheMessageOfEachOutcome) {
  // The launcher's companion ignores SIGPIPE; its children must not.
  struct sigaction ignore {};
  struct sigaction old_action {};
  // An ignored signal stays ignored across exec. Unless the child's action is reset, "flood" would
  // see a write error and exit with a status instead of dying from SIGPIPE.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);

  // On success, standard error is dropped and invalid UTF-8 is replaced: the stray byte and the
  // cut-off sequence in "invalid" each become one U+FFFD. On failure, trimmed standard error is
  // the message; if only white space remains, as in "blank", the exit status or signal is named
  // instead. "flood" writes 10 MiB and dies once nobody reads its pipe.
  const struct {
    const char* name;
    std::string script;
    bool ok;
    std::string text;  // "{}" stands for the program
  } cases[] = {
      {"quiet", "printf 'out\\n'; printf 'noise' >&2", true, "out\n"},
      {"oops", "printf ' oops \\n' >&2; exit 1", false, "oops"},
      {"blank", "printf ' \\t\\342\\200\\203\\n' >&2; exit 1", false, "{} failed (exit status: 1)"},
      {"killed", "kill -TERM $$", false, "{} failed (signal: 15 (SIGTERM))"},
      {"invalid", "printf 'a\\377b\\342\\202'", true, "a\uFFFDb\uFFFD"},
      {"flood", "exec head -c 10485760 /dev/zero", false, "{} failed (signal: 13 (SIGPIPE))"},
  };
  for (const auto& c : cases) {
    const fs::path program = dir_.path() / c.name;
    write_script(program, c.script);
    const auto r = run_command_captured(program.string(), {}, 10s);
    std::string text = c.text;
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, program.string());
    if (c.ok) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), text) << c.name;
    }
    // The child has to be reaped on success and on failure alike, or it would remain as a zombie.
    EXPECT_TRUE(no_children_left()) << c.name;
  }

  // A program that cannot be started is reported with the system's error, distinct from one that
  // ran and failed.
  const auto missing = run_command_captured("/nonexistent/qo-tool", {"--version"}, 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "couldn't start /nonexistent/qo-tool (No such file or directory (os error 2))");
  ::sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(CapturedRunThreads, KeepsOutputUpToTheLimitWholeAndPassesArgumentsAsTheyAre) {
  const fs::path program = dir_.path() / "exact";
  // The script's printf repeats its format for each argument, giving "a b|", "|", "$HOME|" and
  // "'|", 13 bytes in all. This shows that the empty argument survives and that no shell expands
  // the others.
  const std::string_view arguments = "a b||$HOME|'|";
  // Fills the rest with zero bytes, so the total is exactly the limit: that much must be neither
  // cut nor treated as an error.
  write_script(program, "printf '%s|' \"$@\"; exec head -c " + std::to_string(kCapturedOutputLimit - arguments.size()) +
                            " /dev/zero");
  const auto r = run_command_captured(program.string(), {"a b", "", "$HOME", "'"}, 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), kCapturedOutputLimit);
  EXPECT_EQ(r->substr(0, arguments.size()), arguments);
}

TEST(ReadChildOutput, StopsAtItsLimitAndClosesThePipeUnread) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd write_end(fds[1]);
  ASSERT_TRUE(write_all(write_end.get(), "0123456789"));
  // Four of the ten bytes are returned and six stay unread. The descriptor's ownership passes to
  // the callee, so the test must not close fds[0] itself.
  EXPECT_EQ(read_child_output(UniqueFd(fds[0]), 4), "0123");
  // The reading end is gone: the next write meets a broken pipe.
  struct sigaction ignore {};
  struct sigaction old_action {};
  // With the default action, the write below would kill the test process instead of returning an
  // error.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
  EXPECT_EQ(::write(write_end.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &old_action, nullptr);

  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  write_end = UniqueFd(fds[1]);
  ASSERT_TRUE(write_all(write_end.get(), "short"));
  // The writing end has to be closed first. While this thread held it open, the read would never
  // meet end of file and would block for good.
  write_end.reset();
  EXPECT_EQ(read_child_output(UniqueFd(fds[0]), 4096), "short");  // end of file first
}

TEST_F(CapturedRunThreads, KillsAProgramAtTheLimitWithoutWaitingForWhatHoldsItsPipes) {
  const fs::path program = dir_.path() / "slow";
  // exec turns the script itself into the 30-second sleep, while the background sleep holds the
  // pipes for 6 seconds, well past the 3-second limit.
  write_script(program, "sleep 6 & exec sleep 30");  // the grandchild keeps both pipes open
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_command_captured(program.string(), {}, 3s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), program.string() + " didn't finish within 3 seconds");
  EXPECT_GE(took, 3s);
  // Waiting for the pipes to close would take about 6 seconds, so this bound tells a prompt return
  // from one that waited for the grandchild.
  EXPECT_LT(took, 3500ms);
  EXPECT_TRUE(no_children_left());
}

TEST_F(CapturedRunThreads, AppImageVariablesNeverReachAChild) {
  env_.set("QO_MARK", "kept");
  for (const auto name : kAppImageVariables) {
    if (name != kAppImageMarkerVariable) env_.set(std::string(name), "/from-the-appimage");
  }
  env_.set("LD_PRELOAD", "");  // a value the loader would complain about stays harmless
  // The control run: without the marker variable the values do pass through, so their absence in
  // the second run can be put down to the scrubbing.
  const auto inherited = run_command_captured("env", {}, 10s);
  ASSERT_TRUE(inherited) << inherited.error();
  EXPECT_TRUE(sets_variable(*inherited, "LD_LIBRARY_PATH")) << *inherited;
  EXPECT_TRUE(sets_variable(*inherited, "QT_PLUGIN_PATH")) << *inherited;

  env_.set(kAppImageMarkerVariable, "");
  const auto scrubbed = run_command_captured("env", {}, 10s);
  ASSERT_TRUE(scrubbed) << scrubbed.error();
  // Only the listed variables are removed; the rest of the environment still reaches the child.
  EXPECT_TRUE(sets_variable(*scrubbed, "QO_MARK"));
  for (const auto name : kAppImageVariables) EXPECT_FALSE(sets_variable(*scrubbed, name)) << name << " reached the child";
}

TEST_F(FindInPath, FollowsThePathRulesForPresenceButNeverStartsFromTheWorkingFolder) {
  const fs::path bin = dir_.path() / "bin";
  const fs::path work = dir_.path() / "work";
  fs::create_directories(bin / "tool");  // a folder named like the program
  fs::create_directories(work);
  const fs::path ran = dir_.path() / "ran";
  // If this script is ever run it creates the file `ran`, which the test later expects to be
  // missing.
  write_script(work / "pkexec", "touch '" + ran.string() + "'");
  std::ofstream(bin / "plain") << "not executable\n";
  write_script(work / "tool", "exit 0");
  const fs::path old_cwd = fs::current_path();
  // Changes the folder of the whole process, so the old one is kept and set again at the end.
  fs::current_path(work);

  // The empty entry between the two colons stands for the working folder, which is why hits there
  // come back as bare relative names.
  env_.set("PATH", bin.string() + "::/nonexistent");
  EXPECT_EQ(find_in_path("plain"), bin / "plain");  // no execute permission needed
  EXPECT_EQ(find_in_path("tool"), fs::path("tool"));  // the folder in bin is passed over
  EXPECT_EQ(find_in_path("pkexec"), fs::path("pkexec"));
  EXPECT_EQ(find_in_path("absent"), std::nullopt);
  // The relative entry names a folder that does not exist under the working folder; the search
  // moves on to the next entry.
  env_.set("PATH", "relative:" + bin.string());
  EXPECT_EQ(find_in_path("plain"), bin / "plain");
  // Found for presence, but never started from there.
  env_.set("PATH", bin.string() + "::.");
  // An executable pkexec lies in the working folder, and both the empty entry and "." lead to it,
  // yet the start has to fail as if there were none.
  const auto r = run_command_captured("pkexec", {"--version"}, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't start pkexec (No such file or directory (os error 2))");
  EXPECT_FALSE(fs::exists(ran));
  env_.unset("PATH");
  // Without PATH nothing is found; no default list of folders is searched.
  EXPECT_EQ(find_in_path("pkexec"), std::nullopt);
  fs::current_path(old_cwd);
}

TEST_F(HostCommandThreads, FlatpakRunsThroughTheHostInsideTheSandboxOnly) {
  stand_ins_.add("flatpak", StandIn{.exit_code = 0, .standard_output = "Flatpak 1.14.4\n"});
  stand_ins_.add("flatpak-spawn", StandIn{.run_arguments = true, .skip_arguments = 1});
  use_stand_ins();

  ChildCommand outside = flatpak_command();
  EXPECT_EQ(outside.program, "flatpak");
  EXPECT_TRUE(outside.args.empty());
  EXPECT_EQ(run_flatpak_captured({"list", "--app"}, 10s), "Flatpak 1.14.4\n");
  EXPECT_TRUE(flatpak_available());
  EXPECT_TRUE(stand_ins_.calls("flatpak-spawn").empty());
  // flatpak_available() was called just before but left no call here: outside the sandbox it
  // decides without running flatpak. Inside, it runs "--version" through the host, as the list
  // further down shows.
  EXPECT_THAT(stand_ins_.calls("flatpak"), ElementsAre(ElementsAre("list", "--app")));

  enter_sandbox();
  env_.set(kAppImageMarkerVariable, "/opt/launcher.AppImage");
  ChildCommand inside = flatpak_command();
  EXPECT_EQ(inside.program, "flatpak-spawn");
  EXPECT_THAT(inside.args, ElementsAre("--host", "flatpak"));
  EXPECT_EQ(inside.environment_removals.size(), kAppImageVariables.size());  // scrubs flatpak-spawn itself
  EXPECT_EQ(run_flatpak_captured({"info", "org.example.App"}, 10s), "Flatpak 1.14.4\n");
  EXPECT_TRUE(flatpak_available());
  EXPECT_THAT(stand_ins_.calls("flatpak-spawn"),
              ElementsAre(ElementsAre("--host", "flatpak", "info", "org.example.App"),
                          ElementsAre("--host", "flatpak", "--version")));

  // The program can still be found, but now ends with 1. Inside the sandbox the exit code decides,
  // not the presence.
  stand_ins_.add("flatpak", StandIn{.exit_code = 1});
  EXPECT_FALSE(flatpak_available());
}

TEST_F(DetachedStartThreads, StartsAppsFromTheirFolderAndLeavesNoZombie) {
  const fs::path app = dir_.path() / "app";
  fs::create_directories(app);
  const fs::path out = dir_.path() / "out";
  // `pwd -P` prints the folder with links resolved, hence the comparison with the canonical path.
  // The short sleep keeps the app alive after its output is written, so it has to be reaped later,
  // in the background.
  write_script(app / "run", "printf '%s %s|' \"$(pwd -P)\" \"$*\" > '" + out.string() + "'; sleep 0.2");
  ASSERT_TRUE(spawn_app_detached(app / "run", {"--flag", "two words"}));
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), fs::canonical(app).string() + " --flag two words|");
  EXPECT_TRUE(children_reaped_within(5s));

  ChildCommand missing;
  missing.program = "/nonexistent/qo-app";
  // Even a detached start reports to its caller that the program could not be started.
  const auto r = spawn_detached(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't start it (No such file or directory (os error 2))");
}

TEST_F(DetachedStartThreads, OpensWithTheDefaultAppOnTheHost) {
  stand_ins_.add("xdg-open", StandIn{});
  stand_ins_.add("flatpak-spawn", StandIn{});
  use_stand_ins();
  ASSERT_TRUE(open_with_default_app("https://example.org/a b"));
  // A file is revealed by opening its parent folder, so this becomes "/usr/bin"; "/" has no other
  // parent and is opened itself.
  ASSERT_TRUE(reveal_in_folder("/usr/bin/env"));
  ASSERT_TRUE(reveal_in_folder("/"));
  // Detached programs run on their own, so the test waits until three calls are recorded and then
  // compares them in any order.
  ASSERT_TRUE(stand_ins_.wait_for_calls("xdg-open", 3));
  EXPECT_THAT(stand_ins_.calls("xdg-open"),
              ::testing::UnorderedElementsAre(ElementsAre("https://example.org/a b"), ElementsAre("/usr/bin"),
                                              ElementsAre("/")));

  enter_sandbox();
  ASSERT_TRUE(open_with_default_app("/home/user/file.txt"));
  const fs::path program = dir_.path() / "Tool";
  ASSERT_TRUE(spawn_app_detached(program, {"x"}));
  ASSERT_TRUE(stand_ins_.wait_for_calls("flatpak-spawn", 2));
  EXPECT_THAT(stand_ins_.calls("flatpak-spawn"),
              ::testing::UnorderedElementsAre(ElementsAre("--host", "xdg-open", "/home/user/file.txt"),
                                              ElementsAre("--host", program.string(), "x")));
  EXPECT_EQ(stand_ins_.calls("xdg-open").size(), 3u);
  EXPECT_TRUE(children_reaped_within(5s));
}

}  // namespace
}  // namespace qo::native::install

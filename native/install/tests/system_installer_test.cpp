#include "native/install/system_installer.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/sha256.h"
#include "native/install/process.h"
#include "native/install/system_root.h"
#include "native/install/tests/tool_folders.h"
#include "native/net/tests/net_test_support.h"
#include "testing/child_processes.h"
#include "testing/command_stand_in.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::PackageKind;
using native::Installing;
using native::JobControlState;
using native::Removing;
using native::Waiting;
using qo::testing::CommandStandIns;
using qo::testing::StandIn;
using qo::testing::write_file;
using qo::testing::write_script;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

using Args = std::vector<std::string>;
using Result = Expected<void, std::string>;

// Turns a constant word list plus the parts that vary into an owned argument list that can be
// compared with a recorded call. With kDpkgRemovalWords and {"--", "tone-wright"} the result is
// the dpkg words followed by those two arguments, in that order.
template <std::size_t N>
Args words_then(const std::array<std::string_view, N>& words, std::initializer_list<std::string> rest) {
  Args out(words.begin(), words.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The absolute path, links resolved, that pkexec gets for the tool `name` of `folder`.
std::string root_tool(const fs::path& folder, std::string_view name) {
  return fs::weakly_canonical(folder / name).string();
}

// `words` with the root tool by the absolute path pkexec gets for it from `folder`.
template <std::size_t N>
Args as_root(const fs::path& folder, const std::array<std::string_view, N>& words,
             std::initializer_list<std::string> rest) {
  // The first word must be the bare tool name, because it is replaced by a path here; an empty
  // word list would be read out of bounds.
  Args out = words_then(words, rest);
  out[0] = root_tool(folder, out[0]);
  return out;
}

// Folds success and failure into one string, so a table needs a single expected column and a
// failed comparison prints the error text itself.
std::string outcome(const Result& r) { return r ? "ok" : r.error(); }

// The asset a package file was verified as when it came.
core::Asset verified_asset(const fs::path& file) {
  // Size and digest are taken from the file as it is at this moment. A test that changes a package
  // must call this first, or the changed bytes would count as the verified ones.
  const std::string bytes = qo::testing::read_file(file);
  const std::string name = file.filename().string();
  return core::Asset{name, bytes.size(), "https://download.example/" + name, sha256_hex_of(bytes)};
}

// A package file and the asset it was verified as.
struct PackageFile {
  fs::path path;
  core::Asset asset;
};

// The name is part of the contents, so packages with different names have different digests and a
// mix-up between them would show. "a.deb" gives "the bytes of a.deb" and a newline, 19 bytes. The
// file has to be written before verified_asset reads it back.
PackageFile package_file(const fs::path& folder, const std::string& name) {
  write_file(folder / name, "the bytes of " + name + "\n");
  return {folder / name, verified_asset(folder / name)};
}

// The private folders of the root commands in the temporary folder (TMPDIR).
constexpr std::string_view kCopiesPrefix = "qorvel-root-";

// A Flatpak bundle installs for the user; nothing checks it again.
const core::Asset kBundle{};

// Size and digest have texts of their own: a file with one byte altered but the same length gives
// this one, and a file one byte longer gives the next.
constexpr std::string_view kDigestMismatch = "Artifact SHA-256 mismatch; installation refused";
constexpr std::string_view kSizeMismatch = "Artifact size mismatch or unsafe file; installation refused";

constexpr std::string_view kPolkitText = "installing system-wide needs polkit (pkexec), which isn't installed";
// For a package name that is there but refused; the text after it is for a copy that has no name
// at all.
constexpr std::string_view kUnsafe = "Unsafe installed system package identity";
constexpr std::string_view kUnavailable =
    "The installed system package identity is unavailable; refresh before removal";

// Every progress report of one request, from whichever thread made it.
class ProgressLog {
 public:
  // The callback keeps a pointer to this log, so the log must outlive the request that reports to
  // it. Reports can come from another thread while the test reads, hence the lock around the list
  // and the signal for wait_for_count.
  ProgressCallback callback() {
    return [this](const InstallProgress& p) {
      std::lock_guard lock(mutex_);
      seen_.push_back(p);
      changed_.notify_all();
    };
  }
  // Hands out a copy, so a matcher can walk the list without the lock while another report comes
  // in.
  std::vector<InstallProgress> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Looks at the number of reports, not at their kind. A request that has to queue reports Waiting
  // first, so a count of 1 tells a test that the request has joined the queue. The timeout matters
  // to a failing test alone: it gives false instead of hanging.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
  }

 private:
  // Mutable, so the const readers can still lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<InstallProgress> seen_;
};

// Holds the turn of `queue` the way a running root command does.
std::unique_ptr<InstallerTurn> hold_turn(SystemInstallerQueue& queue) {
  // The queue is marked busy under its lock, so the next request finds it taken and waits. Nothing
  // looks at whether it was busy already: call this on an idle queue. Destroying the returned turn
  // lets the waiting requests go on, and a test has to do that before it joins them, or the join
  // would not return.
  std::lock_guard lock(queue.lock);
  queue.busy = true;
  return std::make_unique<InstallerTurn>(queue, std::vector<std::uint64_t>{}, std::nullopt);
}

// Copies the paths out under the lock, front of the queue first, so the caller compares a settled
// list while requests come and go.
std::vector<std::string> waiting_paths(SystemInstallerQueue& queue) {
  std::lock_guard lock(queue.lock);
  std::vector<std::string> paths;
  for (const auto& r : queue.waiting) paths.push_back(r.path);
  return paths;
}

// Polls for about five seconds, 1000 looks with 5 ms between them. It serves requests made
// straight through run_waiting with a report function that does nothing, where there is no
// ProgressLog to wait on.
bool wait_for_waiting(SystemInstallerQueue& queue, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    if (waiting_paths(queue).size() >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Reads the four parts under one lock, so they belong to the same moment. A batch that ended but
// left an entry in running or finished counts as not idle, even though nothing is busy.
bool queue_is_idle_and_empty(SystemInstallerQueue& queue) {
  std::lock_guard lock(queue.lock);
  return !queue.busy && queue.waiting.empty() && queue.running.empty() && queue.finished.empty();
}

// A product with an application id in its profile's table, and one without.
constexpr std::array<core::AppIdEntry, 1> kAppIds = {{{"tonewright", "com.example.ToneWright"}}};
// The flag changes what removal does with a Debian copy that has no package name: with true it is
// refused as unavailable, with false the product id is used as the name.
core::BrandProfile test_profile(bool publishable) {
  core::BrandProfile profile{};
  profile.app_ids = kAppIds;
  profile.publishable = publishable;
  return profile;
}

InstalledCopy copy_of(CopyKind kind, std::optional<std::string> package_name) {
  return InstalledCopy{.kind = kind, .location = "/usr/bin/tonewright", .package_name = std::move(package_name)};
}

// Outside any sandbox or AppImage, with stand-ins in a bin folder of their own
// (the only system tool folder) and a tools folder holding only what the
// stand-in scripts use, so a test decides exactly which package tools this
// "system" has. Private copies of package files go to a folder of the test's.
class SystemPackages : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and old_root_ comes last, so root_ already
  // exists when its path is handed over here. The previous root is kept for the destructor.
  SystemPackages() : old_root_(set_system_root(root_.path())) {
    // The test program may itself run inside a sandbox or an AppImage, and the sandbox marker
    // alone would send Flatpak calls through flatpak-spawn. TMPDIR leads the private package
    // copies into copies_, where root_calls and no_copies_left look for them.
    env_.unset(kSandboxMarkerVariable).unset(kAppImageMarkerVariable).set("TMPDIR", copies_.path().string());
    fs::create_directories(tools());
    for (const char* tool : {"cat", "rm"}) fs::create_symlink(fs::path("/bin") / tool, tools() / tool);
    only_stand_ins();
  }
  // A destructor's body runs before its members go, so the old root is back in place while the
  // folder of root_ still exists.
  ~SystemPackages() override { set_system_root(old_root_); }

  fs::path tools() const { return tools_.path() / "tools"; }
  // PATH: the stand-ins, then only the shell tools.
  void only_stand_ins() { env_.set("PATH", stand_ins_.bin().string() + ":" + tools().string()); }
  // PATH: the stand-ins, then the machine's own programs.
  void stand_ins_before_system() { env_.set("PATH", stand_ins_.bin().string() + ":/usr/bin:/bin"); }
  void enter_sandbox() { env_.set(kSandboxMarkerVariable, "org.example.Launcher"); }

  // pkexec that records and answers 0 without running its command.
  void approve_without_running() { stand_ins_.add("pkexec", {}); }
  // pkexec that records and runs its command, as an approved pkexec does.
  void approve_and_run(bool wait = false) {
    // With `wait`, pkexec records its call and then stays until the test releases it.
    // wait_for_calls can thus see the call while the queue is still busy, which is how the thread
    // tests build up a batch behind it.
    stand_ins_.add("pkexec", {.wait_for_release = wait, .run_arguments = true});
  }

  PackageFile package(const std::string& name) const { return package_file(downloads_.path(), name); }

  // pkexec's calls, each private copy of a package file shown as "(copy)/"
  // and its name.
  std::vector<Args> root_calls(const CommandStandIns& stand_ins) const {
    // The private folder's name differs from run to run, so a path such as
    // "<TMPDIR>/qorvel-root-.../tw_1.0.deb" is cut to "(copy)/tw_1.0.deb" to compare it. A package
    // handed over by its download path keeps that path, and so fails the comparison.
    const std::string prefix = (copies_.path() / kCopiesPrefix).string();
    std::vector<Args> calls = stand_ins.calls("pkexec");
    for (Args& call : calls) {
      for (std::string& argument : call) {
        if (argument.starts_with(prefix)) argument = "(copy)/" + fs::path(argument).filename().string();
      }
    }
    return calls;
  }
  std::vector<Args> root_calls() const { return root_calls(stand_ins_); }
  // Every private folder is removed once its command has ended.
  bool no_copies_left() const {
    // Looks only at entries directly in TMPDIR whose names start with the prefix, so other
    // temporary files there don't count.
    for (const auto& entry : fs::directory_iterator(copies_.path())) {
      if (entry.path().filename().string().starts_with(kCopiesPrefix)) return false;
    }
    return true;
  }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  qo::testing::TempDir tools_;
  qo::testing::TempDir downloads_;
  qo::testing::TempDir copies_;
  // Declared after the temporary folders, so the environment is put back before the folders it
  // points to are deleted.
  qo::testing::ScopedEnv env_;
  CommandStandIns stand_ins_;
  ScopedToolFolders tool_folders_{{stand_ins_.bin()}};
  JobControl control_{JobControlState::Run};
  ProgressLog progress_;

 private:
  fs::path old_root_;
};

// GoogleTest names a suite after its fixture class; these empty classes give the groups of tests
// names of their own over one shared setup.
class SystemPackageCommands : public SystemPackages {};
class FlatpakRemoval : public SystemPackages {};
class SystemInstallerQueueThreads : public SystemPackages {};
class FlatpakBundleThreads : public SystemPackages {};

TEST(PackageIdentity, GivesOnlyNamesOfTheirKindThatNoToolCanReadAsAnOption) {
  struct Case {
    CopyKind kind;
    std::optional<std::string> name;
    std::string expected;  // the name itself when accepted
  };
  // The allowed characters depend on the kind. A colon passes for Debian but not for pacman, "@"
  // the other way round, and "+" passes for both but not for Flatpak. The long names sit on either
  // side of the limit: 256 characters pass and 257 fail for a Debian package, 255 pass and 256
  // fail for a Flatpak id.
  const Case cases[] = {
      {CopyKind::DebianPackage, std::nullopt, std::string(kUnavailable)},
      {CopyKind::DebianPackage, "tonewright", "tonewright"},
      {CopyKind::DebianPackage, "lib-tone+wright.2:amd64_x", "lib-tone+wright.2:amd64_x"},
      {CopyKind::DebianPackage, "-r", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "--purge", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "", std::string(kUnsafe)},
      {CopyKind::DebianPackage, ".hidden", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "tone wright", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "tone/wright", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "tone@wright", std::string(kUnsafe)},
      {CopyKind::DebianPackage, "caf\xc3\xa9", std::string(kUnsafe)},
      {CopyKind::DebianPackage, std::string(256, 'a'), std::string(256, 'a')},
      {CopyKind::DebianPackage, std::string(257, 'a'), std::string(kUnsafe)},
      {CopyKind::RpmPackage, "Tone_Wright-1.2", "Tone_Wright-1.2"},
      {CopyKind::RpmPackage, "-e", std::string(kUnsafe)},
      {CopyKind::PacmanPackage, "tonewright@beta+git", "tonewright@beta+git"},
      {CopyKind::PacmanPackage, "tone:wright", std::string(kUnsafe)},
      {CopyKind::PacmanPackage, "-Rdd", std::string(kUnsafe)},
      {CopyKind::FlatpakApp, "com.example.Tone_Wright-2", "com.example.Tone_Wright-2"},
      {CopyKind::FlatpakApp, "-com.example.App", std::string(kUnsafe)},
      {CopyKind::FlatpakApp, "com.example.App+1", std::string(kUnsafe)},
      {CopyKind::FlatpakApp, std::string(255, 'a'), std::string(255, 'a')},
      {CopyKind::FlatpakApp, std::string(256, 'a'), std::string(kUnsafe)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    // An accepted name comes back unchanged, so the name or the refusal text can be compared with
    // the same column.
    const auto got = check_package_identity(copy_of(c.kind, c.name));
    EXPECT_EQ(got ? *got : got.error(), c.expected);
  }
}

TEST_F(SystemPackageCommands, InstallRunsTheToolThisSystemHasAsRoot) {
  struct Case {
    PackageKind kind;
    std::vector<std::string> tools;
    std::optional<Args> pkexec_args;  // none: pkexec is not called
    std::string expected;
  };
  CommandStandIns stand_ins;
  const fs::path& bin = stand_ins.bin();
  // The package kind picks the tool, not the file's extension: the RPM rows install the same .deb
  // file. dnf is taken before zypper when both are there, and rpm when it is alone. For Debian,
  // dpkg by itself is not enough to install, although removal accepts it.
  const Case cases[] = {
      {PackageKind::Deb, {"apt-get"}, as_root(bin, kDebianInstallWords, {"(copy)/tw_1.0.deb"}), "ok"},
      {PackageKind::Deb, {"dpkg"}, std::nullopt, "this system has no apt-get to install a Debian package with"},
      {PackageKind::Rpm, {"dnf", "zypper"}, as_root(bin, kDnfInstallWords, {"(copy)/tw_1.0.deb"}), "ok"},
      {PackageKind::Rpm, {"zypper"}, as_root(bin, kZypperInstallWords, {"(copy)/tw_1.0.deb"}), "ok"},
      {PackageKind::Rpm, {"rpm"}, as_root(bin, kRpmInstallWords, {"(copy)/tw_1.0.deb"}), "ok"},
      {PackageKind::Rpm, {}, std::nullopt, "this system has no rpm in its system folders"},
  };
  const PackageFile deb = package("tw_1.0.deb");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} with {}", core::package_kind_label(c.kind), fmt::join(c.tools, ",")));
    // The rows share one bin folder, because their expected paths were built from it. It is
    // emptied so that a tool of the row before can't be found in this one.
    for (const auto& entry : fs::directory_iterator(bin)) fs::remove(entry.path());
    env_.set("PATH", bin.string() + ":" + tools().string());
    // Replaces the fixture's tool folder for this row, so the lookup sees exactly the tools listed
    // in the row.
    const ScopedToolFolders folders({bin});
    stand_ins.add("pkexec", {});
    // A tool that did run would end with 9, a status no row expects, so it could not pass for
    // success.
    for (const auto& tool : c.tools) stand_ins.add(tool, {.exit_code = 9});
    ProgressLog progress;
    EXPECT_EQ(outcome(install_system_package(c.kind, deb.path, deb.asset, control_, progress.callback())),
              c.expected);
    if (c.pkexec_args) {
      EXPECT_THAT(root_calls(stand_ins), ElementsAre(*c.pkexec_args));
    } else {
      EXPECT_THAT(stand_ins.calls("pkexec"), IsEmpty());
    }
    EXPECT_TRUE(no_copies_left());
    // The tools themselves run only under pkexec, which did not run them here.
    for (const auto& tool : c.tools) EXPECT_THAT(stand_ins.calls(tool), IsEmpty());
    // It found the queue idle and ran at once: its caller has reported already.
    EXPECT_THAT(progress.seen(), IsEmpty());
  }
}

TEST_F(SystemPackageCommands, ACancelSetBeforeAnIdleQueueIsReachedDoesNotStopTheCommand) {
  stand_ins_.add("apt-get", {});
  approve_without_running();
  // The cancel is in place before the call, but with the queue idle the request goes straight to
  // its command without waiting. The flag is heeded while a request waits, which
  // ACancelWhileWaitingAnswersWithinATenthOfASecondAndRemovesOnlyThatRequest covers.
  control_ = JobControlState::Cancel;
  const PackageFile deb = package("a.deb");
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            "ok");
  EXPECT_EQ(stand_ins_.calls("pkexec").size(), 1u);
  EXPECT_THAT(progress_.seen(), IsEmpty());
}

TEST_F(SystemPackageCommands, RemovalRunsTheToolThisSystemHasWithTheNameAfterItsOptions) {
  struct Case {
    CopyKind kind;
    std::vector<std::string> tools;
    Args pkexec_args;
  };
  // The first tool named in a row is the one expected to win: apt-get over dpkg, dnf over rpm. The
  // dnf row adds no "--" in front of the name as the others do, so there the check of the name
  // itself has to keep options out.
  const Case cases[] = {
      {CopyKind::DebianPackage, {"apt-get", "dpkg"}, words_then(kAptGetRemovalWords, {"--", "tone-wright"})},
      {CopyKind::DebianPackage, {"dpkg"}, words_then(kDpkgRemovalWords, {"--", "tone-wright"})},
      {CopyKind::RpmPackage, {"dnf", "rpm"}, words_then(kDnfRemovalWords, {"tone-wright"})},
      {CopyKind::RpmPackage, {"rpm"}, words_then(kRpmRemovalWords, {"--", "tone-wright"})},
      {CopyKind::PacmanPackage, {"pacman"}, words_then(kPacmanRemovalWords, {"--", "tone-wright"})},
  };
  // For a copy that has a package name, the profile's flag must make no difference to the command,
  // so the table runs once with each value.
  for (const bool publishable : {true, false}) {
    const core::BrandProfile profile = test_profile(publishable);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("kind {} with {}, publishable {}", static_cast<int>(c.kind), fmt::join(c.tools, ","),
                               publishable));
      CommandStandIns stand_ins;
      env_.set("PATH", stand_ins.bin().string() + ":" + tools().string());
      const ScopedToolFolders folders({stand_ins.bin()});
      stand_ins.add("pkexec", {});
      for (const auto& tool : c.tools) stand_ins.add(tool, {.exit_code = 9});
      EXPECT_EQ(outcome(remove_system_package("tonewright", copy_of(c.kind, "tone-wright"), control_,
                                              progress_.callback(), profile)),
                "ok");
      // The table holds the bare tool name, since each round has a bin folder of its own; the path
      // is filled in here, when that folder is known.
      Args expected = c.pkexec_args;
      expected[0] = root_tool(stand_ins.bin(), expected[0]);
      EXPECT_THAT(stand_ins.calls("pkexec"), ElementsAre(expected));
    }
  }
}

TEST_F(SystemPackageCommands, RemovalNeverHandsAnUncheckedNameToARootTool) {
  stand_ins_.add("apt-get", {});
  stand_ins_.add("pacman", {});
  approve_without_running();
  struct Case {
    bool publishable;
    CopyKind kind;
    std::optional<std::string> package_name;
    std::string expected;                 // "ok", or the refusal
    std::optional<std::string> argument;  // the name pkexec got last, when it ran
  };
  // The first seven rows must end before pkexec starts, whichever value the profile's flag has.
  // The last two have no name and fall back to the product id: a Debian copy does so with the flag
  // off, a pacman copy even with it on.
  const Case cases[] = {
      {true, CopyKind::DebianPackage, std::nullopt, std::string(kUnavailable), std::nullopt},
      {true, CopyKind::RpmPackage, "-e", std::string(kUnsafe), std::nullopt},
      {false, CopyKind::DebianPackage, "-r", std::string(kUnsafe), std::nullopt},
      {false, CopyKind::DebianPackage, "--purge", std::string(kUnsafe), std::nullopt},
      {false, CopyKind::RpmPackage, "tone wright", std::string(kUnsafe), std::nullopt},
      {true, CopyKind::PacmanPackage, "--dbonly", std::string(kUnsafe), std::nullopt},
      {false, CopyKind::PacmanPackage, "tone:wright", std::string(kUnsafe), std::nullopt},
      // Without a name the product id stands in, checked the same way.
      {false, CopyKind::DebianPackage, std::nullopt, "ok", "tonewright"},
      {true, CopyKind::PacmanPackage, std::nullopt, "ok", "tonewright"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.publishable, c.package_name.value_or("(none)")));
    const std::size_t before = stand_ins_.calls("pkexec").size();
    EXPECT_EQ(outcome(remove_system_package("tonewright", copy_of(c.kind, c.package_name), control_,
                                            progress_.callback(), test_profile(c.publishable))),
              c.expected);
    const auto calls = stand_ins_.calls("pkexec");
    if (c.argument) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().back(), *c.argument);
      // The word just before the name. Here it must be "--", after which the tool reads the name
      // as an operand and not as an option.
      EXPECT_EQ(calls.back().end()[-2], "--");
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
  // A product id that could be read as an option is refused too.
  EXPECT_EQ(outcome(remove_system_package("-r", copy_of(CopyKind::DebianPackage, std::nullopt), control_,
                                          progress_.callback(), test_profile(false))),
            kUnsafe);
}

TEST_F(SystemPackageCommands, OtherKindsAndCopiesAreNotSystemPackages) {
  // Both tools are there and would answer 0, so a refusal below comes from the kind and not from a
  // missing program. The path and the empty asset don't matter either: the kind is refused before
  // the file is looked at.
  approve_without_running();
  stand_ins_.add("flatpak", {});
  const std::pair<PackageKind, std::string_view> kinds[] = {
      {PackageKind::Msi, "Installer (.msi)"},
      {PackageKind::PortableZip, "Portable (.zip)"},
      {PackageKind::Dmg, "Disk image (.dmg)"},
      {PackageKind::AppImage, "AppImage"},
      {PackageKind::TarGz, "Tarball (.tar.gz)"},
  };
  for (const auto& [kind, label] : kinds) {
    EXPECT_EQ(outcome(install_system_package(kind, "/cache/x", kBundle, control_, progress_.callback())),
              fmt::format("{} isn't a system package", label));
  }
  const std::pair<CopyKind, std::string_view> copies[] = {
      {CopyKind::Recorded, "Qorvel Launcher"},
      {CopyKind::MacApplication, "Applications folder"},
      {CopyKind::WindowsInstaller, "Windows Installer"},
      {CopyKind::AppImage, "AppImage"},
      {CopyKind::SystemBinary, "System binary"},
  };
  for (const auto& [kind, label] : copies) {
    EXPECT_EQ(outcome(remove_system_package("tonewright", copy_of(kind, "tonewright"), control_, progress_.callback(),
                                            test_profile(true))),
              fmt::format("{} isn't a system package", label));
  }
  EXPECT_THAT(stand_ins_.calls("pkexec"), IsEmpty());
  EXPECT_THAT(stand_ins_.calls("flatpak"), IsEmpty());
}

TEST_F(SystemPackageCommands, EachEndOfPkexecGivesItsTextAndACancelLogsTheCode) {
  stand_ins_.add("apt-get", {});
  struct Case {
    std::string script;  // the body of pkexec
    std::string expected;
    std::optional<std::string> logged;
  };
  // 126 and 127 both become "cancelled", so the log line is what still tells them apart. Other
  // statuses appear in the text as they are, for example 100 in "stopped with error 100". The last
  // script kills its own shell with a signal, which leaves no exit status to report and gives a
  // text of its own.
  const Case cases[] = {
      {"exit 0", "ok", std::nullopt},
      {"exit 1", "the system installer stopped with error 1", std::nullopt},
      {"exit 100", "the system installer stopped with error 100", std::nullopt},
      {"exit 126", "cancelled", "pkexec ended with exit status 126, reported as cancelled"},
      {"exit 127", "cancelled", "pkexec ended with exit status 127, reported as cancelled"},
      {"kill -TERM $$", "the system installer was interrupted", std::nullopt},
  };
  const PackageFile deb = package("a.deb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    write_script(stand_ins_.bin() / "pkexec", c.script);
    // A new capture for each row, so a "reported as cancelled" line of one script can't be found
    // while checking the next.
    test::LogCapture captured;
    EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
              c.expected);
    if (c.logged) {
      EXPECT_THAT(captured.messages(log::Level::Info), ::testing::Contains(*c.logged));
    } else {
      EXPECT_THAT(captured.messages(log::Level::Info), ::testing::Each(Not(HasSubstr("reported as cancelled"))));
    }
  }
}

TEST_F(SystemPackageCommands, ToolsThatCannotStartGiveTheSystemError) {
  stand_ins_.add("apt-get", {});
  // Executable, but no program the system can start.
  write_file(stand_ins_.bin() / "pkexec", "not a program\n");
  // The execute bit makes the lookup accept the file. Starting it then fails, as it has neither a
  // "#!" line nor a binary format, and Linux answers with error 8. The expected text also shows
  // that no shell is tried as a fallback.
  fs::permissions(stand_ins_.bin() / "pkexec", fs::perms::owner_all);
  const PackageFile deb = package("a.deb");
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            "couldn't ask for permission (Exec format error (os error 8))");
  // No flatpak on PATH at all.
  EXPECT_EQ(outcome(install_system_package(PackageKind::Flatpak, "/cache/a.flatpak", kBundle, control_,
                                           progress_.callback())),
            "couldn't start Flatpak (No such file or directory (os error 2))");
}

// Restores the working folder at the end of scope.
class ScopedWorkingFolder {
 public:
  // The working folder belongs to the whole process. Declare this after the temporary folder it
  // enters, so the old folder is back before that one is deleted.
  explicit ScopedWorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(SystemPackageCommands, PkexecIsTakenOnlyFromAnAbsolutePathEntry) {
  stand_ins_.add("apt-get", {});
  // A planted pkexec in the working folder and in a relative PATH entry.
  qo::testing::TempDir work;
  // The planted scripts create this file when they run, so its absence proves that none of them
  // did, whatever the result text says.
  const fs::path planted_mark = work.path() / "planted-ran";
  for (const fs::path& folder : {work.path(), work.path() / "rel"}) {
    fs::create_directories(folder);
    write_script(folder / "pkexec", "echo ran > '" + planted_mark.string() + "'\nexit 0");
  }
  ScopedWorkingFolder in_work(work.path());
  const std::string path = ":rel:" + stand_ins_.bin().string() + ":" + tools().string();
  env_.set("PATH", path);

  const PackageFile deb = package("a.deb");
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            kPolkitText);
  EXPECT_FALSE(fs::exists(planted_mark));

  // The first attempt had no pkexec in an absolute folder and so ended with the polkit text. With
  // one added there, the same PATH now works, so the relative entries were passed over rather than
  // making the whole lookup fail.
  approve_without_running();
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            "ok");
  EXPECT_EQ(stand_ins_.calls("pkexec").size(), 1u);
  EXPECT_FALSE(fs::exists(planted_mark));
}

TEST_F(SystemPackageCommands, TheRootToolIsNeverTakenFromARelativePathEntry) {
  stand_ins_.add("apt-get", {});
  approve_and_run();
  // pkexec looks the tool up in the PATH it is given; a planted "apt-get"
  // in the working folder comes first on the caller's PATH.
  qo::testing::TempDir work;
  const fs::path planted_mark = work.path() / "planted-ran";
  write_script(work.path() / "apt-get", "echo ran > '" + planted_mark.string() + "'\nexit 0");
  ScopedWorkingFolder in_work(work.path());
  // Both the empty entry and "." mean the working folder with the planted apt-get. pkexec runs its
  // command here, so the apt-get that was really chosen leaves its trace: either the mark or a
  // recorded call.
  env_.set("PATH", ":.:" + stand_ins_.bin().string() + ":" + tools().string());

  const PackageFile deb = package("a.deb");
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            "ok");
  EXPECT_FALSE(fs::exists(planted_mark));
  EXPECT_EQ(stand_ins_.calls("apt-get").size(), 1u);
}

// A planted pkexec and apt-get in a folder of the user's, first on PATH, and
// system folders that are not root's alone: no root command ever starts a
// program that the user could have changed.
TEST_F(SystemPackageCommands, RootToolsComeOnlyFromRootOwnedSystemFoldersNeverFromThePath) {
  // Some user id that is not root's. Giving files to another user takes root rights, so this test
  // has to run as root; the chown assertions stop it otherwise.
  constexpr uid_t kUser = 65534;
  qo::testing::TempDir planted;
  const fs::path mark = downloads_.path() / "planted-ran";
  for (const char* name : {"pkexec", "apt-get"}) {
    // After leaving the mark, a planted pkexec goes on to run its command, so an install through
    // it could still answer "ok". The mark is what gives it away.
    write_script(planted.path() / name, "echo ran > '" + mark.string() + "'\nexec \"$@\"");
    ASSERT_EQ(::chown((planted.path() / name).c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(::chown(planted.path().c_str(), kUser, kUser), 0);
  const auto set_mode = [](std::string_view name, fs::perms perms) {
    // An empty name changes the mode of the folder itself. The name is kept as a view inside the
    // returned function, so pass a literal or something else that lives as long.
    return [name, perms](const fs::path& bin) { fs::permissions(name.empty() ? bin : bin / name, perms); };
  };
  const auto owned_by_user = [&](std::string name) {
    // A failed ASSERT leaves only this lambda, not the test; the row would go on with the owner
    // unchanged.
    return [name, kUser](const fs::path& bin) { ASSERT_EQ(::chown((bin / name).c_str(), kUser, kUser), 0); };
  };
  const std::string no_apt_get = "this system has no apt-get to install a Debian package with";
  struct Case {
    const char* what;
    std::function<void(const fs::path& bin)> spoil;  // of the system folder holding pkexec and apt-get
    std::string expected;
  };
  // Write permission for the group (0775) or for others (0757) is enough to turn a program down,
  // as is an owner other than root. When the whole folder is writable by others, both programs are
  // unusable and the text names apt-get, which shows that the package tool is looked up before
  // pkexec.
  const Case cases[] = {
      {"both in the system folder", [](const fs::path&) {}, "ok"},
      {"no pkexec there", [](const fs::path& bin) { fs::remove(bin / "pkexec"); }, std::string(kPolkitText)},
      {"no apt-get there", [](const fs::path& bin) { fs::remove(bin / "apt-get"); }, no_apt_get},
      {"pkexec writable by its group", set_mode("pkexec", fs::perms(0775)), std::string(kPolkitText)},
      {"pkexec writable by others", set_mode("pkexec", fs::perms(0757)), std::string(kPolkitText)},
      {"pkexec owned by a user", owned_by_user("pkexec"), std::string(kPolkitText)},
      {"apt-get writable by its group", set_mode("apt-get", fs::perms(0775)), no_apt_get},
      {"apt-get owned by a user", owned_by_user("apt-get"), no_apt_get},
      {"the folder writable by others", set_mode("", fs::perms(0757)), no_apt_get},
      {"pkexec a link to the user's",
       [&](const fs::path& bin) {
         // The link sits in a folder that passes the checks, but it leads to the user's program.
         // The refusal shows that the program at the end of the link is judged, not the place
         // where the link was found.
         fs::remove(bin / "pkexec");
         fs::create_symlink(planted.path() / "pkexec", bin / "pkexec");
       },
       std::string(kPolkitText)},
  };
  const PackageFile deb = package("a.deb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(mark);
    CommandStandIns system;
    const ScopedToolFolders folders({system.bin()});
    env_.set("PATH", planted.path().string() + ":" + system.bin().string() + ":" + tools().string());
    system.add("pkexec", {.run_arguments = true});
    system.add("apt-get", {});
    c.spoil(system.bin());
    EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
              c.expected);
    EXPECT_FALSE(fs::exists(mark)) << "a program of the user's ran";
    if (c.expected == "ok") {
      EXPECT_THAT(root_calls(system), ElementsAre(as_root(system.bin(), kDebianInstallWords, {"(copy)/a.deb"})));
      EXPECT_EQ(system.calls("apt-get").size(), 1u);
    } else {
      EXPECT_THAT(system.calls("pkexec"), IsEmpty());
    }
    fs::permissions(system.bin(), fs::perms(0700));
  }
}

TEST_F(SystemPackageCommands, TheRootToolReadsAVerifiedCopyInAFreshPrivateFolder) {
  approve_and_run();
  stand_ins_before_system();  // for stat
  // Records the folders' modes and owners and the bytes of the file it was given last.
  const fs::path seen = downloads_.path() / "seen";
  // The loop leaves the last argument in `last`. Cutting one part off its end gives the folder of
  // the copy, cutting two gives the folder above it. The stat line starts the file with two "mode
  // owner" lines, and the cat line adds the package's bytes after them.
  write_script(stand_ins_.bin() / "apt-get",
               "for a in \"$@\"; do last=$a; done\n"
               "echo \"$last\" > '" + seen.string() + ".path'\n"
               "stat -c '%a %u' \"${last%/*}\" \"${last%/*/*}\" > '" + seen.string() + "'\n"
               "cat \"$last\" >> '" + seen.string() + "'");
  const PackageFile deb = package("tw_1.0.deb");
  ASSERT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
            "ok");
  const std::string handed = qo::testing::read_file(seen.string() + ".path");
  const fs::path copy = handed.substr(0, handed.find('\n'));
  EXPECT_NE(copy, deb.path);
  EXPECT_EQ(copy.filename(), "tw_1.0.deb");
  EXPECT_THAT(copy.string(), StartsWith((copies_.path() / kCopiesPrefix).string()));
  // "700 0" stands for a folder that only its owner may enter, owned by root. Both folder levels
  // must have it, and the bytes that follow must be the verified ones.
  EXPECT_EQ(qo::testing::read_file(seen), "700 0\n700 0\n" + qo::testing::read_file(deb.path));
  // Two levels up from the copy is the private folder in TMPDIR. It must go as a whole, not just
  // the file in it.
  EXPECT_FALSE(fs::exists(copy.parent_path().parent_path()));
  EXPECT_TRUE(no_copies_left());
}

TEST_F(SystemPackageCommands, APackageChangedAfterItWasVerifiedNeverReachesTheRootTool) {
  stand_ins_.add("apt-get", {});
  approve_and_run();
  const fs::path matching = downloads_.path() / "elsewhere" / "same.deb";
  struct Case {
    const char* what;
    std::function<void(const PackageFile&)> change;
    std::string expected;
  };
  // The first row flips one bit, turning the leading "t" into "u": the size still matches and the
  // digest doesn't. The link leads to identical bytes, so the link itself must be the reason for
  // the refusal; Linux gives error 40 when a file is opened without following links and turns out
  // to be one.
  const Case cases[] = {
      {"other bytes of the same size",
       [](const PackageFile& p) {
         std::string bytes = qo::testing::read_file(p.path);
         bytes[0] ^= 1;
         write_file(p.path, bytes);
       },
       std::string(kDigestMismatch)},
      {"one byte more", [](const PackageFile& p) { write_file(p.path, qo::testing::read_file(p.path) + "x"); },
       std::string(kSizeMismatch)},
      {"a link to a file with the same bytes",
       [&](const PackageFile& p) {
         write_file(matching, qo::testing::read_file(p.path));
         fs::remove(p.path);
         fs::create_symlink(matching, p.path);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"gone", [](const PackageFile& p) { fs::remove(p.path); }, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageFile deb = package("tw_1.0.deb");
    // Must come after package() has recorded the size and digest, so that the file no longer fits
    // its asset when the install starts.
    c.change(deb);
    EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, deb.path, deb.asset, control_, progress_.callback())),
              c.expected);
    // The refusal comes before pkexec, so nobody is asked to approve a command for a file that
    // would be turned down.
    EXPECT_THAT(stand_ins_.calls("pkexec"), IsEmpty());
    EXPECT_THAT(stand_ins_.calls("apt-get"), IsEmpty());
    EXPECT_TRUE(no_copies_left());
  }
}

TEST_F(FlatpakRemoval, RemovesForTheUserFirstThenSystemWide) {
  struct Case {
    std::string product_id;
    bool sandbox;
    int user_exit;    // of the host flatpak's per-user removal
    int system_exit;  // of its system-wide removal inside the sandbox
    std::string expected;
    std::vector<Args> flatpak_calls;
    std::vector<Args> pkexec_calls;
  };
  const auto user = [](std::string id) { return words_then(kFlatpakUserRemovalArguments, {"--", std::move(id)}); };
  const auto system = [](std::string id) {
    return words_then(kFlatpakSystemRemovalArguments, {"--", std::move(id)});
  };
  // When the removal for the user succeeds, nothing system-wide is tried. When it fails, the next
  // step depends on the sandbox: outside, flatpak runs as root through pkexec; inside, the host's
  // flatpak is called again with the system-wide arguments and pkexec isn't used. If that fails
  // too, the text names the application id.
  const Case cases[] = {
      // The application id comes from the profile's table, else from the product id.
      {"tonewright", false, 0, 0, "ok", {user("com.example.ToneWright")}, {}},
      {"plainapp", false, 0, 0, "ok", {user("ai.vendrel.plainapp")}, {}},
      {"tonewright",
       false,
       1,
       0,
       "ok",
       {user("com.example.ToneWright")},
       {words_then(kFlatpakSystemRemovalWords, {"--", "com.example.ToneWright"})}},  // flatpak by its path, below
      {"tonewright",
       true,
       1,
       0,
       "ok",
       {user("com.example.ToneWright"), system("com.example.ToneWright")},
       {}},
      {"tonewright",
       true,
       1,
       1,
       "couldn't uninstall com.example.ToneWright",
       {user("com.example.ToneWright"), system("com.example.ToneWright")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} sandbox {} exits {} {}", c.product_id, c.sandbox, c.user_exit, c.system_exit));
    CommandStandIns stand_ins;
    env_.set("PATH", stand_ins.bin().string() + ":" + tools().string());
    const ScopedToolFolders folders({stand_ins.bin()});
    stand_ins.add("pkexec", {});
    std::string recorder = "flatpak";
    if (c.sandbox) {
      // Spaces are put around the joined arguments so that " --user " matches as a whole word
      // wherever it stands. A call with it ends with the per-user exit status, and a call without
      // it with the system-wide one.
      write_script(stand_ins.bin() / "flatpak",
                   fmt::format("case \" $* \" in *' --user '*) exit {};; esac\nexit {}", c.user_exit, c.system_exit));
      // flatpak-spawn records, drops "--host" and runs the host's flatpak.
      enter_sandbox();
      recorder = "flatpak-spawn";
      stand_ins.add(recorder, {.run_arguments = true, .skip_arguments = 1});
    } else {
      // The rows share env_, so the marker is cleared here and a row doesn't depend on the one
      // before it.
      env_.unset(kSandboxMarkerVariable);
      stand_ins.add(recorder, {.exit_code = c.user_exit});
    }

    // The copy's own name, "ignored.App", must not turn up in any command: the id is worked out
    // from the product id, through the profile's table where it has an entry.
    EXPECT_EQ(outcome(remove_system_package(c.product_id, copy_of(CopyKind::FlatpakApp, "ignored.App"), control_,
                                            progress_.callback(), test_profile(true))),
              c.expected);
    std::vector<Args> seen = stand_ins.calls(recorder);
    if (c.sandbox) {
      for (Args& call : seen) {
        // The next lines read the first two words and then remove them, so a shorter call has to
        // stop the test here.
        ASSERT_THAT(call, ::testing::SizeIs(::testing::Gt(2u)));
        EXPECT_EQ(call[0], "--host");
        EXPECT_EQ(call[1], "flatpak");
        call.erase(call.begin(), call.begin() + 2);
      }
    }
    EXPECT_EQ(seen, c.flatpak_calls);
    std::vector<Args> expected_root = c.pkexec_calls;
    for (Args& call : expected_root) call[0] = root_tool(stand_ins.bin(), call[0]);
    EXPECT_EQ(stand_ins.calls("pkexec"), expected_root);
  }
}

// One request run on a thread of its own, with its own control and progress.
struct Request {
  JobControl control{JobControlState::Run};
  ProgressLog progress;
  std::optional<Result> result;
  // Taken on the request's own thread as soon as the call returns, so the time the test needs to
  // join the thread doesn't count towards the measured delay.
  std::chrono::steady_clock::time_point returned_at;
  // Declared last, so it is destroyed first: the jthread joins before the control, log and result
  // that the thread uses are gone.
  std::jthread thread;

  template <class F>
  void start(F call) {
    // The thread works on this object's members, so a started Request must stay where it is until
    // the thread has ended.
    thread = std::jthread([this, call] {
      result = call(control, progress.callback());
      returned_at = std::chrono::steady_clock::now();
    });
  }
  std::string finish() {
    // Joining makes it valid to read `result` and `returned_at` without a lock. Call it once per
    // start: joining a thread that has already been joined throws.
    thread.join();
    return result ? outcome(*result) : "(no result)";
  }
};

// Lets stand-in calls still waiting go on when a test ends early, so the
// requests' threads can be joined; declared after the requests.
class ReleaseAtExit {
 public:
  ReleaseAtExit(const CommandStandIns& stand_ins, std::string name) : stand_ins_(stand_ins), name_(std::move(name)) {}
  ~ReleaseAtExit() {
    // One release can let the next command start, such as the batch behind the first call, so it
    // goes on until no call turns up to be released within 200 ms. The limit of 20 keeps a failing
    // test from going on without end.
    for (int i = 0; i < 20 && stand_ins_.release(name_, 200ms); ++i) {
    }
  }

 private:
  const CommandStandIns& stand_ins_;
  std::string name_;
};

auto installing(PackageFile package) {
  // The package is captured by value, because the request's thread uses it after the caller's
  // temporary has gone.
  return [package](const JobControl& control, const ProgressCallback& progress) {
    return install_system_package(PackageKind::Deb, package.path, package.asset, control, progress);
  };
}

// Starts a root command that finds the queue idle and holds it (its pkexec
// waits to be released), then installs of "app{i}.deb" in `folder`, each
// waiting in the queue before the next starts, so their order is known.
template <std::size_t N>
void queue_behind_a_running_command(const CommandStandIns& stand_ins, const fs::path& folder, Request& first,
                                    std::array<Request, N>& queued) {
  // A recorded pkexec call proves that the first request holds the turn. Starting the others
  // sooner could let one of them find the queue idle and run by itself. An ASSERT in here ends
  // only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  first.start(installing(package_file(folder, "first.deb")));
  ASSERT_TRUE(stand_ins.wait_for_calls("pkexec", 1));
  for (std::size_t i = 0; i < N; ++i) {
    queued[i].start(installing(package_file(folder, fmt::format("app{}.deb", i))));
    ASSERT_TRUE(queued[i].progress.wait_for_count(1));
  }
}

TEST_F(SystemInstallerQueueThreads, InstallsQueuedBehindARootCommandRunAsOnePkexecCallInQueueOrder) {
  struct Case {
    std::string name;
    StandIn pkexec;
    int apt_get_exit;
    std::string first;  // the result of the command they queued behind
    std::string each;   // the result of each of the three
    std::optional<std::string> logged;
  };
  // A failure shared by several requests says how many were handled together, since the exit
  // status doesn't tell which package was to blame. The command of a single request keeps the
  // plain text, and "cancelled" stays plain for a batch too.
  const std::string batch_error = "the system installer stopped with error 100 while handling 3 apps together. "
                                  "Try them one at a time.";
  // In the last case pkexec answers 126 without running its command, as when the approval is
  // dismissed, so the exit status of apt-get plays no part.
  const Case cases[] = {
      {"success", {.wait_for_release = true, .run_arguments = true}, 0, "ok", "ok", std::nullopt},
      {"apt-get fails",
       {.wait_for_release = true, .run_arguments = true},
       100,
       "the system installer stopped with error 100",
       batch_error,
       std::nullopt},
      {"approval dismissed",
       {.exit_code = 126, .wait_for_release = true},
       0,
       "cancelled",
       "cancelled",
       "pkexec ended with exit status 126, reported as cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandStandIns stand_ins;
    env_.set("PATH", stand_ins.bin().string() + ":" + tools().string());
    const ScopedToolFolders folders({stand_ins.bin()});
    stand_ins.add("pkexec", c.pkexec);
    stand_ins.add("apt-get", {.exit_code = c.apt_get_exit});
    test::LogCapture captured;

    // The order of these declarations matters when a test ends early: release_all goes first and
    // frees the waiting calls, and only then can the requests join their threads.
    Request first;
    std::array<Request, 3> queued;
    ReleaseAtExit release_all(stand_ins, "pkexec");
    const fs::path d = downloads_.path();
    ASSERT_NO_FATAL_FAILURE(queue_behind_a_running_command(stand_ins, d, first, queued));
    // The queue holds the download paths; the private copies show up in the recorded pkexec calls.
    EXPECT_THAT(waiting_paths(SYSTEM_INSTALLER_QUEUE),
                ElementsAre(d / "app0.deb", d / "app1.deb", d / "app2.deb"));
    ASSERT_TRUE(stand_ins.release("pkexec"));
    // The batch's call comes only after the first has ended.
    ASSERT_TRUE(stand_ins.wait_for_calls("pkexec", 2));
    ASSERT_TRUE(stand_ins.release("pkexec"));

    EXPECT_EQ(first.finish(), c.first);
    for (Request& r : queued) {
      EXPECT_EQ(r.finish(), c.each);
      // One thread runs the command for the whole batch, yet each member gets its own change from
      // Waiting to Installing.
      EXPECT_THAT(r.progress.seen(), ElementsAre(InstallProgress(Waiting{}), InstallProgress(Installing{})));
    }
    EXPECT_THAT(first.progress.seen(), IsEmpty());
    const fs::path& bin = stand_ins.bin();
    const Args batch = as_root(bin, kDebianInstallWords, {"(copy)/app0.deb", "(copy)/app1.deb", "(copy)/app2.deb"});
    EXPECT_THAT(root_calls(stand_ins), ElementsAre(as_root(bin, kDebianInstallWords, {"(copy)/first.deb"}), batch));
    EXPECT_TRUE(no_copies_left());
    if (c.logged) {
      EXPECT_THAT(captured.messages(log::Level::Info), ::testing::Contains(*c.logged));
    }
    EXPECT_TRUE(queue_is_idle_and_empty(SYSTEM_INSTALLER_QUEUE));
  }
}

TEST_F(SystemInstallerQueueThreads, ACancelWhileWaitingAnswersWithinATenthOfASecondAndRemovesOnlyThatRequest) {
  approve_and_run(/*wait=*/true);
  stand_ins_.add("apt-get", {});
  Request first;
  std::array<Request, 3> queued;
  ReleaseAtExit release_all(stand_ins_, "pkexec");
  const fs::path d = downloads_.path();
  ASSERT_NO_FATAL_FAILURE(queue_behind_a_running_command(stand_ins_, d, first, queued));

  // The first command still runs, so only the periodic look can see the cancel.
  const auto cancelled_at = std::chrono::steady_clock::now();
  queued[1].control = JobControlState::Cancel;
  EXPECT_EQ(queued[1].finish(), "cancelled");
  // The wait is woken to look for a cancel about every tenth of a second; 250 ms leaves room for a
  // busy machine.
  EXPECT_LT(queued[1].returned_at - cancelled_at, 250ms);
  EXPECT_THAT(waiting_paths(SYSTEM_INSTALLER_QUEUE), ElementsAre(d / "app0.deb", d / "app2.deb"));

  ASSERT_TRUE(stand_ins_.release("pkexec"));
  ASSERT_TRUE(stand_ins_.wait_for_calls("pkexec", 2));
  ASSERT_TRUE(stand_ins_.release("pkexec"));
  EXPECT_EQ(first.finish(), "ok");
  EXPECT_EQ(queued[0].finish(), "ok");
  EXPECT_EQ(queued[2].finish(), "ok");
  const fs::path& bin = stand_ins_.bin();
  EXPECT_THAT(root_calls(), ElementsAre(as_root(bin, kDebianInstallWords, {"(copy)/first.deb"}),
                                        as_root(bin, kDebianInstallWords, {"(copy)/app0.deb", "(copy)/app2.deb"})));
  // No Installing report follows for the cancelled request, so its caller doesn't show an install
  // that will not happen.
  EXPECT_THAT(queued[1].progress.seen(), ElementsAre(InstallProgress(Waiting{})));
  EXPECT_TRUE(queue_is_idle_and_empty(SYSTEM_INSTALLER_QUEUE));
}

TEST_F(SystemInstallerQueueThreads, AnInstallAndARemovalWaitingTogetherNeverShareACommand) {
  approve_and_run(/*wait=*/true);
  stand_ins_.add("apt-get", {});
  Request first;
  Request install;
  Request removal;
  ReleaseAtExit release_all(stand_ins_, "pkexec");
  first.start(installing(package("first.deb")));
  ASSERT_TRUE(stand_ins_.wait_for_calls("pkexec", 1));
  install.start(installing(package("app.deb")));
  ASSERT_TRUE(install.progress.wait_for_count(1));
  removal.start([](const JobControl& control, const ProgressCallback& progress) {
    return remove_system_package("tonewright", copy_of(CopyKind::DebianPackage, "tone-wright"), control, progress,
                                 test_profile(true));
  });
  ASSERT_TRUE(removal.progress.wait_for_count(1));

  // Three commands must come: the first, then the install and the removal apart. Were the two
  // merged into one command, the wait for the third call would run out and fail.
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(stand_ins_.wait_for_calls("pkexec", i));
    ASSERT_TRUE(stand_ins_.release("pkexec"));
  }
  EXPECT_EQ(first.finish(), "ok");
  EXPECT_EQ(install.finish(), "ok");
  EXPECT_EQ(removal.finish(), "ok");
  const auto calls = root_calls();
  ASSERT_EQ(calls.size(), 3u);
  // Which of the two runs first is left open; the check is that they ran as separate commands with
  // their own words.
  EXPECT_THAT(std::vector<Args>(calls.begin() + 1, calls.end()),
              UnorderedElementsAre(as_root(stand_ins_.bin(), kDebianInstallWords, {"(copy)/app.deb"}),
                                   as_root(stand_ins_.bin(), kAptGetRemovalWords, {"--", "tone-wright"})));
  EXPECT_THAT(install.progress.seen(), ElementsAre(InstallProgress(Waiting{}), InstallProgress(Installing{})));
  EXPECT_THAT(removal.progress.seen(), ElementsAre(InstallProgress(Waiting{}), InstallProgress(Removing{})));
}

TEST_F(SystemInstallerQueueThreads, WithoutPkexecABatchOfTwoGetsThePolkitTextInTheBatchWording) {
  stand_ins_.add("apt-get", {});
  // Declared first, so a failing test lets the requests run before joining them.
  std::array<Request, 2> queued;
  // With no pkexec in this test there is no running command to queue behind, so the turn is held
  // by hand until both requests wait.
  auto turn = hold_turn(SYSTEM_INSTALLER_QUEUE);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    queued[i].start(installing(package(fmt::format("app{}.deb", i))));
    ASSERT_TRUE(queued[i].progress.wait_for_count(1));
  }
  turn.reset();
  const std::string expected = fmt::format("{} while handling 2 apps together. Try them one at a time.", kPolkitText);
  for (Request& r : queued) EXPECT_EQ(r.finish(), expected);
}

TEST_F(SystemInstallerQueueThreads, APackageChangedWhileItWaitsIsRefusedWhenItsTurnComes) {
  stand_ins_.add("apt-get", {});
  approve_and_run();
  std::array<Request, 2> queued;
  auto turn = hold_turn(SYSTEM_INSTALLER_QUEUE);
  const PackageFile changed = package("app0.deb");
  queued[0].start(installing(changed));
  ASSERT_TRUE(queued[0].progress.wait_for_count(1));
  queued[1].start(installing(package("app1.deb")));
  ASSERT_TRUE(queued[1].progress.wait_for_count(1));
  // Both were whole when they came; one changes before the command runs.
  write_file(changed.path, std::string(changed.asset.size, 'x'));
  turn.reset();
  // The unchanged app1.deb gets the same answer: one refused package stops the whole batch before
  // pkexec is asked, and the text suggests trying them singly.
  const std::string expected =
      fmt::format("{} while handling 2 apps together. Try them one at a time.", kDigestMismatch);
  for (Request& r : queued) EXPECT_EQ(r.finish(), expected);
  EXPECT_THAT(stand_ins_.calls("pkexec"), IsEmpty());
  EXPECT_TRUE(no_copies_left());
  EXPECT_TRUE(queue_is_idle_and_empty(SYSTEM_INSTALLER_QUEUE));
}

TEST_F(SystemInstallerQueueThreads, MembersOfABatchWhoseRunnerEndsAbnormallyAreToldItWasInterrupted) {
  // A queue of the test's own, so a runner that breaks can't leave the shared one in a bad state
  // for other tests.
  SystemInstallerQueue queue;
  const std::vector<std::string> words = {"tool", "install"};
  std::atomic<int> batches = 0;
  std::vector<std::string> batch_paths;
  const BatchJob throws = [&](std::span<const std::string>, std::span<const QueuedRequest> batch) -> Result {
    ++batches;
    for (const QueuedRequest& request : batch) batch_paths.push_back(request.path);
    // Stands for a runner that ends without a result. The exception must be caught inside
    // run_waiting: one that left a thread's function would end the whole program, and the other
    // member would wait for an answer that doesn't come.
    throw std::runtime_error("the runner broke");
  };
  std::array<std::optional<Result>, 2> results;
  std::vector<std::jthread> threads;
  auto turn = hold_turn(queue);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      // The two small functions say that the request isn't cancelled and drop its reports. Both
      // requests pass the same words, which lets them run as one batch.
      results[i] =
          run_waiting(queue, words, fmt::format("p{}", i), std::nullopt, [] { return false; }, [](bool) {}, throws);
    });
    ASSERT_TRUE(wait_for_waiting(queue, i + 1));
  }
  test::LogCapture captured;
  // The turn has to end first, since clearing the threads joins them; the other way round both
  // would wait without end.
  turn.reset();
  threads.clear();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(outcome(*r), "the system installer was interrupted");
  }
  // One run for the two requests: the member that didn't run the batch must not start it again
  // after the failure.
  EXPECT_EQ(batches.load(), 1);
  EXPECT_THAT(batch_paths, ElementsAre("p0", "p1"));
  EXPECT_THAT(captured.messages(log::Level::Error), ::testing::Contains(HasSubstr("internal error")));
  // The queue is usable again.
  EXPECT_TRUE(queue_is_idle_and_empty(queue));
  const BatchJob succeeds = [](std::span<const std::string>, std::span<const QueuedRequest>) -> Result { return {}; };
  // With the queue idle this runs on the calling thread, with no one else to wait for; a turn left
  // taken by the broken batch would make it hang here.
  EXPECT_EQ(outcome(run_waiting(queue, words, "p2", std::nullopt, [] { return false; }, [](bool) {}, succeeds)), "ok");
}

auto installing_bundle(std::string path) {
  return [path](const JobControl& control, const ProgressCallback& progress) {
    return install_system_package(PackageKind::Flatpak, path, kBundle, control, progress);
  };
}

TEST_F(FlatpakBundleThreads, RealFlatpakRefusesAFileThatIsNotABundleWithItsReasonAlone) {
  // An installation of the test's own: nothing of the machine's is read or changed.
  qo::testing::TempDir installations;
  env_.set("FLATPAK_USER_DIR", (installations.path() / "user").string())
      .set("FLATPAK_SYSTEM_DIR", (installations.path() / "system").string())
      .set("FLATPAK_CONFIG_DIR", (installations.path() / "config").string())
      .set("PATH", "/usr/bin:/bin");
  const fs::path bundle = home_.path() / "not-a-bundle.flatpak";
  write_file(bundle, "this is not a Flatpak bundle\n");
  test::LogCapture captured;
  const Result result = install_system_package(PackageKind::Flatpak, bundle, kBundle, control_, progress_.callback());
  ASSERT_FALSE(result);
  const std::string prefix = "Flatpak couldn't install the bundle: ";
  EXPECT_THAT(result.error(), StartsWith(prefix));
  // The check of the prefix doesn't stop the test, and substr throws when it starts beyond the
  // end. The smaller of the two sizes turns an unexpectedly short error into an empty reason,
  // which fails below in an ordinary way.
  const std::string reason = result.error().substr(std::min(prefix.size(), result.error().size()));
  EXPECT_THAT(reason, Not(IsEmpty()));
  EXPECT_THAT(reason, Not(StartsWith("error")));
  EXPECT_THAT(reason, Not(HasSubstr("\n")));
  // A failed install logs its start but no success line, so this must be the sole entry.
  EXPECT_THAT(captured.messages(log::Level::Info),
              ElementsAre("executing flatpak install --reinstall --bundle for " + bundle.string()));
}

TEST_F(FlatpakBundleThreads, TheToolsAnswerBecomesTheResult) {
  struct Case {
    StandIn flatpak;
    bool sandbox;
    std::string expected;
  };
  const std::string p = "Flatpak couldn't install the bundle: ";
  // The reason comes from standard error, or from standard output when the former is blank. It is
  // trimmed and loses a leading "error:" or "Error:", so "  Error: Bad bundle \n" becomes "Bad
  // bundle". "ERROR:" stays, and so does "error:" with nothing behind it. When both outputs are
  // blank, a fixed text that mentions the Flathub remote is given.
  const Case cases[] = {
      {{.standard_output = "Installing\n"}, false, "ok"},
      {{.standard_output = "Installing\n"}, true, "ok"},
      {{.exit_code = 1, .standard_error = "error: Runtime org.example.Platform not found\n"},
       false,
       p + "Runtime org.example.Platform not found"},
      {{.exit_code = 1, .standard_output = "ignored", .standard_error = "  Error: Bad bundle \n"},
       false,
       p + "Bad bundle"},
      {{.exit_code = 1, .standard_output = "\tonly on output \n", .standard_error = " \n"},
       false,
       p + "only on output"},
      {{.exit_code = 1, .standard_error = "ERROR: shouting"}, false, p + "ERROR: shouting"},
      {{.exit_code = 1, .standard_error = "error:"}, false, p + "error:"},
      {{.exit_code = 1},
       false,
       "Flatpak couldn't install the bundle (it needs the Flathub remote for its runtime)"},
      {{.exit_code = 1, .standard_output = "\n", .standard_error = "\n"},
       false,
       "Flatpak couldn't install the bundle (it needs the Flathub remote for its runtime)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flatpak.standard_error + "|" + c.flatpak.standard_output);
    CommandStandIns stand_ins;
    env_.set("PATH", stand_ins.bin().string() + ":" + tools().string());
    if (c.sandbox) {
      enter_sandbox();
      stand_ins.add("flatpak-spawn", {.run_arguments = true, .skip_arguments = 1});
    } else {
      env_.unset(kSandboxMarkerVariable);
    }
    stand_ins.add("flatpak", c.flatpak);
    test::LogCapture captured;
    EXPECT_EQ(outcome(install_system_package(PackageKind::Flatpak, "/cache/app.flatpak", kBundle, control_,
                                             progress_.callback())),
              c.expected);
    const Args install = words_then(kFlatpakBundleInstallArguments, {"/cache/app.flatpak"});
    EXPECT_THAT(stand_ins.calls("flatpak"), ElementsAre(install));
    if (c.sandbox) {
      Args spawned = {"--host", "flatpak"};
      spawned.insert(spawned.end(), install.begin(), install.end());
      EXPECT_THAT(stand_ins.calls("flatpak-spawn"), ElementsAre(spawned));
    }
    std::vector<std::string> expected_log = {"executing flatpak install --reinstall --bundle for /cache/app.flatpak"};
    if (c.expected == "ok") expected_log.push_back("flatpak install succeeded for /cache/app.flatpak");
    EXPECT_EQ(captured.messages(log::Level::Info), expected_log);
    EXPECT_THAT(stand_ins.calls("pkexec"), IsEmpty());
  }
}

TEST_F(FlatpakBundleThreads, ABundleInstallTakesTheTurnOfRootCommandsWithoutATicket) {
  stand_ins_.add("flatpak", {.wait_for_release = true});
  stand_ins_.add("apt-get", {});
  approve_without_running();
  Request bundle;
  Request root;
  ReleaseAtExit release_all(stand_ins_, "flatpak");
  bundle.start(installing_bundle("/cache/app.flatpak"));
  ASSERT_TRUE(stand_ins_.wait_for_calls("flatpak", 1));
  root.start(installing(package("app.deb")));
  ASSERT_TRUE(root.progress.wait_for_count(1));
  // The root command waits for the bundle install's turn to end.
  std::this_thread::sleep_for(150ms);
  EXPECT_THAT(stand_ins_.calls("pkexec"), IsEmpty());
  {
    // Looks at the queue from inside the bundle's turn: it is busy, yet `running` lists nothing,
    // and the root command is the one that waits. The block ends the lock before the release
    // below, as the requests need it to finish.
    std::lock_guard lock(SYSTEM_INSTALLER_QUEUE.lock);
    EXPECT_TRUE(SYSTEM_INSTALLER_QUEUE.busy);
    EXPECT_THAT(SYSTEM_INSTALLER_QUEUE.running, IsEmpty());
    EXPECT_EQ(SYSTEM_INSTALLER_QUEUE.waiting.size(), 1u);
  }
  ASSERT_TRUE(stand_ins_.release("flatpak"));
  EXPECT_EQ(bundle.finish(), "ok");
  EXPECT_EQ(root.finish(), "ok");
  EXPECT_EQ(stand_ins_.calls("pkexec").size(), 1u);
  EXPECT_THAT(bundle.progress.seen(), IsEmpty());
  EXPECT_THAT(root.progress.seen(), ElementsAre(InstallProgress(Waiting{}), InstallProgress(Installing{})));
  EXPECT_TRUE(queue_is_idle_and_empty(SYSTEM_INSTALLER_QUEUE));
}

TEST_F(FlatpakBundleThreads, ABundleInstallWaitsForTheTurnAndCanBeCancelledMeanwhile) {
  stand_ins_.add("flatpak", {});
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "waits");
    Request bundle;
    // Held before the bundle install starts, so that has to queue. Being declared after `bundle`,
    // the turn also ends first if an assertion stops the test, and the request's thread can then
    // be joined.
    auto turn = hold_turn(SYSTEM_INSTALLER_QUEUE);
    bundle.start(installing_bundle("/cache/app.flatpak"));
    ASSERT_TRUE(bundle.progress.wait_for_count(1));
    const std::size_t calls_before = stand_ins_.calls("flatpak").size();
    if (cancel) {
      const auto cancelled_at = std::chrono::steady_clock::now();
      bundle.control = JobControlState::Cancel;
      // Finishes while the test still holds the turn, so the answer can't have come from the turn
      // becoming free.
      EXPECT_EQ(bundle.finish(), "cancelled");
      EXPECT_LT(bundle.returned_at - cancelled_at, 250ms);
      EXPECT_THAT(bundle.progress.seen(), ElementsAre(InstallProgress(Waiting{})));
      turn.reset();
    } else {
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(stand_ins_.calls("flatpak").size(), calls_before);
      turn.reset();
      EXPECT_EQ(bundle.finish(), "ok");
      EXPECT_THAT(bundle.progress.seen(), ElementsAre(InstallProgress(Waiting{}), InstallProgress(Installing{})));
    }
    // A cancelled install must not start flatpak afterwards either, even though the turn has
    // become free by now.
    EXPECT_EQ(stand_ins_.calls("flatpak").size(), calls_before + (cancel ? 0 : 1));
    EXPECT_TRUE(queue_is_idle_and_empty(SYSTEM_INSTALLER_QUEUE));
  }
}

// Real apt-get, dpkg, rpm and flatpak, run as root by a pkexec stand-in that
// runs its command, on the private databases of the test's own HOME.
class RealPackageTools : public SystemPackages {
 protected:
  RealPackageTools() {
    env_.set("PATH", "/usr/bin:/usr/sbin");
    databases_.emplace();
    approve_and_run();
    use_programs_without({});
  }

  // PATH: the stand-ins, then links to the machine's programs but `missing`.
  void use_programs_without(std::initializer_list<std::string_view> missing) {
    // Each call builds a new folder, "without-1" for the one from the constructor, so links made
    // earlier for a tool that should now be missing can't be found.
    const fs::path folder = programs_.path() / fmt::format("without-{}", ++folders_);
    fs::create_directories(folder);
    for (const char* dir : {"/usr/bin", "/usr/sbin"}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
        // Looks at the link itself, so one that leads nowhere counts as present too. Names can
        // occur in both folders, and creating a link over an existing one throws; the first, from
        // /usr/bin, is kept.
        if (!fs::exists(fs::symlink_status(folder / name))) fs::create_symlink(entry.path(), folder / name);
      }
    }
    env_.set("PATH", stand_ins_.bin().string() + ":" + folder.string());
    set_system_tool_folders({stand_ins_.bin(), folder});
  }

  // The status dpkg's private database gives the package, or none when it has no entry.
  std::optional<std::string> dpkg_status(const std::string& name) const {
    // Asks dpkg-query for the status field alone, for example "install ok installed". It fails for
    // a package the database doesn't know, which becomes nullopt; a package that was removed may
    // still have an entry with another status.
    const auto run = qo::testing::run_tool({"dpkg-query", "-W", "-f", "${Status}", name});
    if (!run.succeeded()) return std::nullopt;
    return run.output;
  }

  // Made once the machine's tools are on PATH; gone before the PATH is put back.
  std::optional<qo::testing::PackageDatabases> databases_;
  qo::testing::TempDir programs_;
  int folders_ = 0;
};

class RealPackageToolsThreads : public RealPackageTools {};

// Each fixture is built once per test program, on first use.
const fs::path& shelf() {
  // Static, so the built packages stay on disk until the program ends and later tests can use them
  // again.
  static const qo::testing::TempDir dir;
  return dir.path();
}
const fs::path& fixture_deb(const std::string& name) {
  static std::map<std::string, fs::path> built;
  // try_emplace says whether the name is new, so the build runs on the first request alone. A
  // map's entries don't move when others are added, so the returned reference stays valid. The map
  // has no lock: call this from the test's own thread, as the callers do, and not from a
  // request's.
  auto [it, fresh] = built.try_emplace(name);
  if (fresh) it->second = qo::testing::build_fixture_deb(shelf(), name, "1.0-1");
  return it->second;
}

TEST_F(RealPackageTools, ADebianPackageInstallsAndRemovesWithAptGetOrDpkg) {
  const fs::path program = databases_->dpkg_root() / "usr/bin/qosyspkg";
  for (const bool with_apt_get : {true, false}) {
    SCOPED_TRACE(with_apt_get ? "apt-get" : "dpkg");
    // Brings apt-get back for the second round: installing needs it even when the removal is to be
    // done by dpkg.
    use_programs_without({});
    const std::size_t calls = stand_ins_.calls("pkexec").size();
    const fs::path& deb = fixture_deb("qosyspkg");
    ASSERT_EQ(outcome(install_system_package(PackageKind::Deb, deb, verified_asset(deb), control_,
                                             progress_.callback())),
              "ok");
    EXPECT_EQ(dpkg_status("qosyspkg"), "install ok installed");
    EXPECT_TRUE(fs::is_regular_file(program));

    // Hidden only after the install, so the removal finds no apt-get and has to turn to dpkg.
    if (!with_apt_get) use_programs_without({"apt-get"});
    EXPECT_EQ(outcome(remove_system_package("qosyspkg", copy_of(CopyKind::DebianPackage, "qosyspkg"), control_,
                                            progress_.callback(), test_profile(true))),
              "ok");
    // Compares for "not installed" and not for a missing entry, because dpkg may keep a removed
    // package on record.
    EXPECT_NE(dpkg_status("qosyspkg"), "install ok installed");
    EXPECT_FALSE(fs::exists(program));
    const auto seen = root_calls();
    ASSERT_EQ(seen.size(), calls + 2);
    // The tools were found through the folder of links, but pkexec gets them with the links
    // resolved, hence /usr/bin. The index skips the calls of the round before.
    EXPECT_EQ(seen[calls], as_root("/usr/bin", kDebianInstallWords, {"(copy)/" + deb.filename().string()}));
    EXPECT_EQ(seen[calls + 1], with_apt_get ? as_root("/usr/bin", kAptGetRemovalWords, {"--", "qosyspkg"})
                                            : as_root("/usr/bin", kDpkgRemovalWords, {"--", "qosyspkg"}));
  }
}

TEST_F(RealPackageTools, AptGetRefusingAFileGivesItsExitCode) {
  const fs::path broken = home_.path() / "broken_1.0_all.deb";
  write_file(broken, "not a Debian package\n");
  // The asset is made from the broken file itself, so the size and digest checks pass and the
  // refusal comes from the real apt-get, which ends with 100.
  EXPECT_EQ(outcome(install_system_package(PackageKind::Deb, broken, verified_asset(broken), control_,
                                           progress_.callback())),
            "the system installer stopped with error 100");
  EXPECT_EQ(dpkg_status("broken"), std::nullopt);
}

TEST_F(RealPackageTools, AnRpmPackageRemovesWithRpm) {
  const fs::path rpm = qo::testing::build_fixture_rpm(shelf(), "qosysrpm", "1.0");
  // Put in place by the database helper and not by the installer, since only the removal is tested
  // here.
  databases_->install_rpm(rpm);
  const fs::path program = databases_->rpm_root() / "usr/bin/qosysrpm";
  ASSERT_TRUE(fs::is_regular_file(program));
  // dnf would be chosen over rpm if it were there.
  use_programs_without({"dnf"});
  EXPECT_EQ(outcome(remove_system_package("qosysrpm", copy_of(CopyKind::RpmPackage, "qosysrpm"), control_,
                                          progress_.callback(), test_profile(true))),
            "ok");
  EXPECT_FALSE(qo::testing::run_tool({"rpm", "-q", "qosysrpm"}).succeeded());
  EXPECT_FALSE(fs::exists(program));
  EXPECT_THAT(stand_ins_.calls("pkexec"), ElementsAre(as_root("/usr/bin", kRpmRemovalWords, {"--", "qosysrpm"})));
}

TEST_F(RealPackageTools, AFlatpakThatNeitherInstallationHasFailsForTheUserThenAsRoot) {
  // flatpak reads "--": the id is looked up, not taken for an option.
  EXPECT_EQ(outcome(remove_system_package("tonewright", copy_of(CopyKind::FlatpakApp, "com.example.ToneWright"),
                                          control_, progress_.callback(), test_profile(true))),
            "the system installer stopped with error 1");
  // The pkexec call shows that the removal for the user failed first; the final text then carries
  // the exit status of the second try, made as root.
  EXPECT_THAT(stand_ins_.calls("pkexec"),
              ElementsAre(as_root("/usr/bin", kFlatpakSystemRemovalWords, {"--", "com.example.ToneWright"})));
}

TEST_F(RealPackageToolsThreads, DebianInstallsQueuedTogetherInstallInOneRealAptGetRun) {
  std::array<Request, 2> queued;
  // Holding the turn by hand keeps the batch the sole pkexec call of this test, so the final check
  // can ask for exactly one call with both packages in queue order.
  auto turn = hold_turn(SYSTEM_INSTALLER_QUEUE);
  const std::array<std::string, 2> names = {"qobatchone", "qobatchtwo"};
  for (std::size_t i = 0; i < queued.size(); ++i) {
    queued[i].start(installing({fixture_deb(names[i]), verified_asset(fixture_deb(names[i]))}));
    ASSERT_TRUE(queued[i].progress.wait_for_count(1));
  }
  turn.reset();
  for (Request& r : queued) EXPECT_EQ(r.finish(), "ok");
  for (const auto& name : names) EXPECT_EQ(dpkg_status(name), "install ok installed");
  EXPECT_THAT(root_calls(), ElementsAre(as_root("/usr/bin", kDebianInstallWords,
                                                {"(copy)/" + fixture_deb(names[0]).filename().string(),
                                                 "(copy)/" + fixture_deb(names[1]).filename().string()})));
}

}  // namespace
}  // namespace qo::native::install

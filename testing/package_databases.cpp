/*
 * Gives tests their own dpkg, apt, rpm and Flatpak databases, and builds small .deb and .rpm
 * packages to install into them. The constructor lays out the folders, writes the tools'
 * configuration, points the environment at them and initialises the rpm database; the install
 * methods then run the real package tools against those paths. The tools are run through one
 * function that captures their output under a deadline, and a wrapper turns an unsuccessful run
 * into an exception. Each fixture is built in a temporary work folder, and the finished package is
 * left in the folder the caller names.
 */
#include "testing/package_databases.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/child_process.h"

namespace qo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Words are joined by spaces without quoting, so the result suits error messages and not a shell.
std::string command_text(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& word : command) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Runs `command` and throws with what it printed unless it succeeds.
void run_or_throw(const std::vector<std::string>& command) {
  const ToolRun run = run_tool(command);
  if (run.succeeded()) return;
  throw std::runtime_error(fmt::format("{} ended with {} {}:\n{}{}", command_text(command),
                                       run.exited ? "exit status" : "signal", run.exit_code, run.errors,
                                       run.output));
}

// The configuration files hold these paths unquoted (dpkg) or in double
// quotes (apt); a plain path keeps both readings exact.
void require_plain_path(const fs::path& path) {
  const std::string text = path.string();
  // Explicit ASCII ranges keep the locale out of the test and refuse the bytes of non-ASCII
  // letters. "/tmp/a b" fails because of its space.
  const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
  });
  if (!plain) throw std::runtime_error("package databases need a temporary folder without special characters: " + text);
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The name becomes part of file names, a control file, an rpm recipe and a quoted shell word, so
// only characters that are plain in all of them pass. "g++" is accepted; "x" is too short and
// "Acme" has a capital.
void check_fixture_name(std::string_view name) {
  const bool valid = name.size() >= 2 && is_lower_alnum(name.front()) &&
                     std::all_of(name.begin(), name.end(),
                                 [](char c) { return is_lower_alnum(c) || c == '+' || c == '-' || c == '.'; });
  if (!valid) throw std::invalid_argument(fmt::format("not a package name: \"{}\"", name));
}

// The two formats differ in what else a version may hold, so each caller names its extra
// characters. "1.0-2" passes for a .deb, which allows "-" and ":", but throws for an .rpm, where
// "-" separates version from release.
void check_fixture_version(std::string_view version, std::string_view more_allowed) {
  const auto allowed = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '~' || more_allowed.find(c) != std::string_view::npos;
  };
  const bool valid = !version.empty() && version.front() >= '0' && version.front() <= '9' &&
                     std::all_of(version.begin(), version.end(), allowed);
  if (!valid) throw std::invalid_argument(fmt::format("not a package version: \"{}\"", version));
}

// Without lines the program prints its own name and version: "acme" and "1.2" give echo 'acme
// 1.2'. The single quotes hold because both callers have checked the name and version, and neither
// check admits a quote.
std::string program_text(std::string_view name, std::string_view version, std::span<const std::string> lines) {
  std::string text = "#!/bin/sh\n";
  if (lines.empty()) return text + fmt::format("echo '{} {}'\n", name, version);
  for (const auto& line : lines) text += line + "\n";
  return text;
}

void write_executable(const fs::path& path, std::string_view bytes) {
  write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// This is mode 0755, set explicitly so that the umask has no say. dpkg-deb refuses a DEBIAN folder
// with tighter permissions, such as the 0700 that a umask of 077 would leave.
constexpr fs::perms kFolderPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

}  // namespace

// Reads both output streams together, since draining one to its end first could leave the child
// blocked on the other's full pipe. A non-zero exit or a signal is reported in the result;
// exceptions are for an empty command, a failed start or wait, and a run past the time limit.
ToolRun run_tool(const std::vector<std::string>& command, const std::vector<std::string>& environment_removals) {
  if (command.empty()) throw std::invalid_argument("run_tool needs a program");
  ChildCommand child;
  child.program = command.front();
  child.args.assign(command.begin() + 1, command.end());
  child.environment_removals = environment_removals;
  // A tool that asks a question reads end of file at once instead of waiting for an answer.
  child.standard_input = StandardStream::Null;
  child.standard_output = StandardStream::Pipe;
  child.standard_error = StandardStream::Pipe;
  auto started = start_child(child);
  if (!started) {
    throw std::runtime_error(fmt::format("cannot start {} ({})", command.front(), std::strerror(started.error())));
  }
  const pid_t pid = started->pid;
  // One deadline covers both the reading and the wait for the exit that follows.
  const auto deadline = Clock::now() + kToolTimeLimit;
  // Kills and reaps the child before handing back the exception, so the caller only has to throw
  // it.
  const auto timed_out = [&] {
    kill_and_reap_child(pid);
    return std::runtime_error(fmt::format("{} did not finish within {} s", command_text(command),
                                          kToolTimeLimit.count()));
  };

  ToolRun run;
  const UniqueFd pipes[2] = {std::move(started->standard_output), std::move(started->standard_error)};
  std::string* sinks[2] = {&run.output, &run.errors};
  pollfd fds[2] = {{pipes[0].get(), POLLIN, 0}, {pipes[1].get(), POLLIN, 0}};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative timeout would make poll wait without end, so a spent deadline has to throw before
    // the call.
    if (left.count() <= 0) throw timed_out();
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      kill_and_reap_child(pid);
      throw std::runtime_error(fmt::format("cannot wait for {} ({})", command.front(), std::strerror(errno)));
    }
    // After a timeout or an interrupted poll, ready is not positive: the loop is skipped and the
    // remaining time is worked out afresh.
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up, and
      // the read returning 0 is what ends that stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Reading on past the limit keeps the child from blocking on a full pipe.
        const std::size_t room = kToolOutputLimit - std::min(kToolOutputLimit, sinks[i]->size());
        // With 10 bytes of room left and 100 read, 10 are kept; at the limit the room is 0 and
        // nothing more is added.
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // ended, or unreadable: ignored by poll from now on
      }
    }
  }
  // Both streams ended, so the child is exiting; a tool that closed them and
  // went on still ends within the limit.
  for (;;) {
    // There are three outcomes: an error, no status yet while the child still runs, or the wait
    // status decoded below.
    const auto polled = poll_child(pid);
    if (!polled) {
      throw std::runtime_error(fmt::format("cannot wait for {} ({})", command.front(), std::strerror(polled.error())));
    }
    if (*polled) {
      const int status = **polled;
      run.exited = WIFEXITED(status);
      // Holds the exit status or, when a signal ended the child, the signal's number; the exited
      // flag tells which.
      run.exit_code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      return run;
    }
    if (Clock::now() >= deadline) throw timed_out();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

PackageDatabases::PackageDatabases() {
  // Checked before any file is written, because the paths below go into the configuration files as
  // they are.
  require_plain_path(root());
  for (const fs::path& folder :
       {dpkg_admin_dir() / "info", dpkg_admin_dir() / "updates", dpkg_root(), rpm_database_dir(), rpm_root(),
        root() / "rpm/top", root() / "rpm/tmp", root() / "apt/etc/apt.conf.d", root() / "apt/etc/preferences.d",
        root() / "apt/etc/sources.list.d", root() / "apt/state/lists/partial", root() / "apt/cache/archives/partial",
        root() / "apt/log", flatpak_user_dir(), flatpak_system_dir(), root() / "flatpak/config"}) {
    fs::create_directories(folder);
  }
  // An empty status file stands for a system with no packages. apt is pointed at the same file
  // below, so both tools agree on what is installed.
  write_file(dpkg_status_file(), "");
  write_file(dpkg_admin_dir() / "available", "");
  write_file(root() / "apt/etc/sources.list", "");

  // dpkg's configuration file takes its options without the leading dashes. force-not-root lets an
  // ordinary user install, and force-script-chrootless runs maintainer scripts without a chroot
  // into the install folder, which would need root.
  write_file(home_.path() / ".dpkg.cfg",
             fmt::format("admindir {}\ninstdir {}\nforce-not-root\nforce-script-chrootless\nlog /dev/null\n",
                         dpkg_admin_dir().string(), dpkg_root().string()));
  write_file(home_.path() / ".rpmmacros",
             fmt::format("%_dbpath {}\n%_topdir {}\n%_tmppath {}\n", rpm_database_dir().string(),
                         (root() / "rpm/top").string(), (root() / "rpm/tmp").string()));
  // Dir::Etc keeps the machine's sources, preferences and configuration
  // parts out; the dpkg options repeat "~/.dpkg.cfg" for the dpkg apt starts.
  const fs::path apt = root() / "apt";
  // Doubled braces come out of fmt as single ones, and {0} to {3} are the apt folder, the status
  // file and the two dpkg folders. Naming root as the sandbox user stops apt from switching to its
  // own download account, which might not be able to read the temporary folder.
  write_file(apt_config_file(),
             fmt::format("Dir::Etc \"{0}/etc/\";\n"
                         "Dir::State \"{0}/state/\";\n"
                         "Dir::State::status \"{1}\";\n"
                         "Dir::Cache \"{0}/cache/\";\n"
                         "Dir::Log \"{0}/log/\";\n"
                         "Debug::NoLocking \"true\";\n"
                         "APT::Sandbox::User \"root\";\n"
                         "DPkg::Options {{ \"--admindir={2}\"; \"--instdir={3}\"; \"--force-not-root\"; "
                         "\"--force-script-chrootless\"; \"--log=/dev/null\"; }};\n",
                         apt.string(), dpkg_status_file().string(), dpkg_admin_dir().string(),
                         dpkg_root().string()));

  // Tools started without the command-line options used below find the same databases through
  // these variables.
  env_.set("DPKG_ADMINDIR", dpkg_admin_dir().string())
      .set("APT_CONFIG", apt_config_file().string())
      .set("FLATPAK_USER_DIR", flatpak_user_dir().string())
      .set("FLATPAK_SYSTEM_DIR", flatpak_system_dir().string())
      .set("FLATPAK_CONFIG_DIR", (root() / "flatpak/config").string());

  // Creates an empty database, so it has to follow the creation of its folder above.
  run_or_throw({"rpm", "--dbpath", rpm_database_dir().string(), "--initdb"});
}

void PackageDatabases::install_deb(const fs::path& deb) const {
  run_or_throw({"dpkg", "--admindir=" + dpkg_admin_dir().string(), "--instdir=" + dpkg_root().string(),
                "--force-not-root", "--force-script-chrootless", "--log=/dev/null", "-i", fs::absolute(deb).string()});
}

// Unlike plain dpkg, apt resolves dependencies first. The sources list starts empty, so unless a
// test adds sources, a dependency must already be in the status file, for example through
// add_dpkg_status_entry(). The -y matters because standard input is null and no prompt could be
// answered.
void PackageDatabases::install_deb_with_apt(const fs::path& deb) const {
  // The configuration is also named on the command line, like the dpkg
  // folders above. apt-get takes a local file only as a path, never as a bare name.
  run_or_throw({"apt-get", "-c", apt_config_file().string(), "install", "-y", "--no-install-recommends",
                fs::absolute(deb).string()});
}

// The relocation puts /usr/bin/acme at usr/bin/acme under rpm_root(). --badreloc permits this for
// packages that do not declare themselves relocatable, as the fixtures here do not, and --nodeps
// is needed because the private database does not list the machine's own packages.
void PackageDatabases::install_rpm(const fs::path& rpm) const {
  run_or_throw({"rpm", "--dbpath", rpm_database_dir().string(), "-i", "--nodeps", "--badreloc", "--relocate",
                "/usr=" + (rpm_root() / "usr").string(), fs::absolute(rpm).string()});
}

// Records a package without installing any files. The status is dpkg's three-word form, such as
// "install ok installed", and the values are written unchecked. The blank line at the end closes
// the entry, so the next one appended starts a new package.
void PackageDatabases::add_dpkg_status_entry(std::string_view name, std::string_view version,
                                             std::string_view status) const {
  std::ofstream out(dpkg_status_file(), std::ios::binary | std::ios::app);
  out << fmt::format(
      "Package: {}\nStatus: {}\nPriority: optional\nSection: misc\nMaintainer: Test <test@example.invalid>\n"
      "Architecture: all\nVersion: {}\nDescription: test package {}\n\n",
      name, status, version, name);
  // A failed open shows up here too, since the stream then stays in its failed state.
  if (!out) throw std::runtime_error("cannot write " + dpkg_status_file().string());
}

// Returns the path of the package: "acme" at "1.2" becomes acme_1.2_all.deb in the given folder,
// which is created if absent.
fs::path build_fixture_deb(const fs::path& folder, std::string_view name, std::string_view version,
                           std::span<const std::string> program_lines) {
  check_fixture_name(name);
  check_fixture_version(version, "-:");
  const TempDir work;
  // The tree's own folder becomes the package's "/", so it gets the usual mode.
  const fs::path tree = work.path() / "tree";
  fs::create_directories(tree / "DEBIAN");
  fs::permissions(tree, kFolderPerms);
  fs::permissions(tree / "DEBIAN", kFolderPerms);
  write_file(tree / "DEBIAN/control",
             fmt::format("Package: {}\nVersion: {}\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                         "Section: misc\nPriority: optional\nDescription: test fixture {}\n",
                         name, version, name));
  fs::permissions(tree / "DEBIAN/control", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
  write_executable(tree / "usr/bin" / std::string(name), program_text(name, version, program_lines));
  // These two folders get their mode only now, as nothing before the program's writing creates
  // them.
  fs::permissions(tree / "usr", kFolderPerms);
  fs::permissions(tree / "usr/bin", kFolderPerms);

  fs::create_directories(folder);
  const fs::path deb = folder / fmt::format("{}_{}_all.deb", name, version);
  // --root-owner-group records the files as owned by root, so the build needs neither root nor
  // fakeroot.
  run_or_throw({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
  return deb;
}

fs::path build_fixture_rpm(const fs::path& folder, std::string_view name, std::string_view version,
                           std::span<const std::string> program_lines) {
  check_fixture_name(name);
  check_fixture_version(version, "_");
  const TempDir work;
  const fs::path top = work.path();
  write_executable(top / "SOURCES" / std::string(name), program_text(name, version, program_lines));
  // The program comes in as a source file, so its lines need no escaping
  // from rpm's macros or the shell.
  const fs::path recipe = top / fmt::format("{}.recipe", name);
  // Source0 is looked up in SOURCES under _topdir, where the program was just written under the
  // same name. The doubled braces leave %{SOURCE0} and %{buildroot} for rpm to expand.
  write_file(recipe, fmt::format("Name: {0}\nVersion: {1}\nRelease: 1\nSummary: test fixture {0}\nLicense: MIT\n"
                               "BuildArch: noarch\nSource0: {0}\n\n"
                               "%description\ntest fixture {0}\n\n"
                               "%install\ninstall -D -m 0755 %{{SOURCE0}} %{{buildroot}}/usr/bin/{0}\n\n"
                               "%files\n/usr/bin/{0}\n",
                               name, version));
  fs::create_directories(top / "tmp");
  fs::create_directories(folder);
  // The definitions override any "~/.rpmmacros", so the build stays in `top`.
  run_or_throw({"rpmbuild", "-bb", "--define", "_topdir " + top.string(), "--define",
                "_tmppath " + (top / "tmp").string(), "--define", "_rpmdir " + fs::absolute(folder).string(),
                recipe.string()});
  // rpmbuild sorts its output by architecture, so "acme" at "1.2" is expected at
  // noarch/acme-1.2-1.noarch.rpm, the lone 1 being the recipe's release. The check catches a build
  // that succeeded but put its package elsewhere.
  const fs::path rpm = folder / "noarch" / fmt::format("{}-{}-1.noarch.rpm", name, version);
  if (!fs::is_regular_file(rpm)) throw std::runtime_error("rpmbuild made no " + rpm.string());
  return rpm;
}

}  // namespace qo::testing

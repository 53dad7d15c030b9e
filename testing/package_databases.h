// Private package databases for one test: real dpkg, dpkg-query, apt-get, rpm
// and flatpak see only folders of the test's own HOME, so a test installs
// fixture packages and lists them without ever reading or changing the
// machine's databases or /usr. Also builds those fixture packages with the
// real dpkg-deb and rpmbuild.
//
// Every tool runs through base's child runner with an argument vector.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::testing {

// What a tool run printed and how it ended.
struct ToolRun {
  bool exited = false;  // ended with exit(); otherwise by a signal
  int exit_code = 0;    // exit status, or the signal number when !exited
  std::string output;   // standard output, at most kToolOutputLimit bytes
  std::string errors;   // standard error, the same
  bool succeeded() const { return exited && exit_code == 0; }
};

inline constexpr std::size_t kToolOutputLimit = 8'388'608;
inline constexpr std::chrono::seconds kToolTimeLimit{60};

// Runs `command` (program, then its arguments; a bare program name is looked
// up in PATH) with standard input on the null device, this process's
// environment without the variables named in `environment_removals`, and
// both output streams captured; output past the limit is read and dropped.
// Throws std::runtime_error when it cannot start or has not ended within the
// time limit (it is then killed and reaped).
ToolRun run_tool(const std::vector<std::string>& command, const std::vector<std::string>& environment_removals = {});

// For the lifetime of the object: a TempHome, and in it an empty dpkg
// database with its own install root, an empty rpm database, an apt
// configuration over that dpkg database without sources, and empty Flatpak
// installations; the environment points the bare tools at them:
//   dpkg       reads "~/.dpkg.cfg" (admindir, instdir, force-not-root,
//              force-script-chrootless, log /dev/null);
//   dpkg-query DPKG_ADMINDIR;
//   rpm        "~/.rpmmacros" (%_dbpath, %_topdir, %_tmppath);
//   apt-get    APT_CONFIG;
//   flatpak    FLATPAK_USER_DIR, FLATPAK_SYSTEM_DIR, FLATPAK_CONFIG_DIR.
// None of them needs root this way. Everything is put back, and the folder
// removed, when it goes out of scope. Throws std::runtime_error when the
// folders cannot be made or "rpm --initdb" fails.
class PackageDatabases {
 public:
  PackageDatabases();
  PackageDatabases(const PackageDatabases&) = delete;
  PackageDatabases& operator=(const PackageDatabases&) = delete;

  const TempHome& home() const { return home_; }
  std::filesystem::path dpkg_admin_dir() const { return root() / "dpkg/admin"; }
  std::filesystem::path dpkg_status_file() const { return dpkg_admin_dir() / "status"; }
  // Where dpkg and apt-get unpack packages: "/usr/bin/x" lands in dpkg_root()/usr/bin/x.
  std::filesystem::path dpkg_root() const { return root() / "dpkg/root"; }
  std::filesystem::path rpm_database_dir() const { return root() / "rpm/db"; }
  // Where `install_rpm` relocates "/usr" to.
  std::filesystem::path rpm_root() const { return root() / "rpm/root"; }
  std::filesystem::path apt_config_file() const { return root() / "apt/apt.conf"; }
  std::filesystem::path flatpak_user_dir() const { return root() / "flatpak/user"; }
  std::filesystem::path flatpak_system_dir() const { return root() / "flatpak/system"; }

  // Installs a .deb with real "dpkg -i" into the private database and root.
  // The private folders are also given on the command line, so even a dpkg
  // that ignored "~/.dpkg.cfg" could not reach the machine's. Throws
  // std::runtime_error with dpkg's error text when it fails.
  void install_deb(const std::filesystem::path& deb) const;

  // Installs a local .deb with real "apt-get install -y", offline, into the
  // private database and root. Throws like `install_deb`.
  void install_deb_with_apt(const std::filesystem::path& deb) const;

  // Installs an .rpm with real "rpm -i --nodeps" into the private database,
  // "/usr" relocated into rpm_root(); the package must keep all its files
  // under "/usr". Throws like `install_deb`.
  void install_rpm(const std::filesystem::path& rpm) const;

  // Appends one package straight to the private dpkg status file, for
  // databases larger than installing would make quickly; `status` is the
  // whole "Status:" value ("install ok installed", "deinstall ok config-files").
  void add_dpkg_status_entry(std::string_view name, std::string_view version,
                             std::string_view status = "install ok installed") const;

 private:
  std::filesystem::path root() const { return home_.path() / "package-databases"; }

  TempHome home_;
  ScopedEnv env_;
};

// Builds "{name}_{version}_all.deb" in `folder` with real
// "dpkg-deb --root-owner-group --build": one program "/usr/bin/{name}", a
// /bin/sh script whose body is `program_lines` (one per line), or, when none
// are given, prints "{name} {version}". `name` is a Debian package name
// (lower-case letters, digits, "+", "-", "."), `version` a Debian version
// starting with a digit; throws std::invalid_argument otherwise, and
// std::runtime_error with the tool's text when the build fails.
std::filesystem::path build_fixture_deb(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view version, std::span<const std::string> program_lines = {});

// The same as a noarch .rpm built with real "rpmbuild -bb" (release 1) into
// `folder`; `version` must not hold "-". About half a second per package, so
// build each once per test program.
std::filesystem::path build_fixture_rpm(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view version, std::span<const std::string> program_lines = {});

}  // namespace qo::testing

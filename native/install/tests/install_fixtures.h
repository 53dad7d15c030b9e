// What the tests of the operations that change an installed app share:
// fixture apps that print their version when run (an AppImage that is a
// shell script, a tarball made with the real tar), the asset and release that
// describe them, a per-test home with the launcher's folders, a listing of a
// folder tree for "nothing changed" checks, and a recording consent service.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/sha256.h"
#include "core/install_types.h"
#include "core/qo_version.h"
#include "native/install/desktop_entry.h"
#include "native/install/dirs.h"
#include "native/install/history.h"
#include "native/install/marker.h"
#include "native/install/operation_steps.h"
#include "native/install/staged_install.h"
#include "native/install/system_root.h"
#include "native/install/tests/entry_checks.h"
#include "native/install/tests/tool_folders.h"
#include "testing/command_stand_in.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::install::fixtures {

namespace fs = std::filesystem;

// The installer file of one version and what the channel says about it.
struct Artifact {
  fs::path path;
  core::Asset asset;
  core::Release release;
};

inline core::Release release_of(std::string_view version) {
  core::Release release;
  release.tag = std::string(version);
  release.version = core::parse_version(version);
  release.name = fmt::format("Release {}", version);
  return release;
}

inline core::Asset asset_of(const fs::path& file, std::string_view url = "https://download.example/files/") {
  const std::string bytes = qo::testing::read_file(file);
  return core::Asset{file.filename().string(), bytes.size(), std::string(url) + file.filename().string(),
                     sha256_hex_of(bytes)};
}

// The program of every fixture: prints its version and exits.
inline std::string program_script(std::string_view version) {
  return fmt::format("#!/bin/sh\necho {}\n", version);
}

// An AppImage of `version` named like the maker's ("qostudio-1.0.1-x86_64.AppImage").
inline Artifact make_appimage(const fs::path& folder, std::string_view id, std::string_view version) {
  const fs::path path = folder / fmt::format("{}-{}-x86_64.AppImage", id, version);
  qo::testing::write_file(path, program_script(version));
  return {path, asset_of(path), release_of(version)};
}

// Runs `command` and returns its standard output; fails the test when it cannot run.
inline std::string run_for_output(ChildCommand command) {
  command.time_limit = std::chrono::seconds(60);
  auto run = run_child(command);
  if (!run) {
    ADD_FAILURE() << command.program << " did not run";
    return {};
  }
  if (!run->succeeded()) ADD_FAILURE() << command.program << " failed: " << run->output;
  return run->output;
}

// A tarball of `version` with its tree under one top folder: "<top>/bin/<id>"
// and a README, packed by the real tar.
inline Artifact make_tarball(const fs::path& folder, std::string_view id, std::string_view version,
                             std::string_view top = "app", bool in_bin = true) {
  const qo::testing::TempDir tree;
  const fs::path program = tree.path() / std::string(top) / (in_bin ? "bin" : "") / std::string(id);
  qo::testing::write_file(program, program_script(version));
  ::chmod(program.c_str(), 0755);
  qo::testing::write_file(tree.path() / std::string(top) / "README", "read me");
  const fs::path path = folder / fmt::format("{}-{}-linux-x64.tar.gz", id, version);
  ChildCommand tar;
  tar.program = "tar";
  tar.args = {"-czf", path.string(), "-C", tree.path().string(), std::string(top)};
  run_for_output(tar);
  return {path, asset_of(path), release_of(version)};
}

// What running the program at `path` prints, without its final line feed.
inline std::string program_output(const fs::path& path) {
  ChildCommand command;
  command.program = path.string();
  std::string out = run_for_output(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Every entry below `root` by relative path: "d" for a folder, "l:" and the
// target for a link, the content for a file.
inline std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      out[name] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[name] = "d";
    } else {
      out[name] = qo::testing::read_file(it->path());
    }
  }
  return out;
}

// The names directly in `folder`.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A process whose command line names `program`, as an open app's does,
// while the object lives.
class RunningApp {
 public:
  explicit RunningApp(const fs::path& program) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "sleep 60", program.string()};
    command.standard_input = command.standard_output = command.standard_error = StandardStream::Null;
    auto started = start_child(command);
    if (!started) throw std::runtime_error("cannot start the stand-in app");
    pid_ = started->pid;
  }
  ~RunningApp() { stop(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  void stop() {
    if (pid_ > 0) kill_and_reap_child(std::exchange(pid_, -1));
  }

 private:
  pid_t pid_ = -1;
};

// The consent service's stand-in: records each call and answers as told.
struct RecordingConsent {
  std::vector<std::pair<fs::path, std::string>> calls;
  std::optional<std::string> failure;

  ConsentRecorder recorder() {
    return [this](const fs::path& data, std::string_view id) -> Expected<void, std::string> {
      calls.emplace_back(data, std::string(id));
      if (failure) return fail(*failure);
      return {};
    };
  }
};

// Real apt-get and dpkg on the private databases of the test's own home, run
// by a pkexec stand-in that runs its command as an approved pkexec does. Root
// tools come from the stand-ins' folder, then the machine's system folders;
// the programs the packages install are found on PATH.
class PackageTools {
 public:
  PackageTools() {
    env_.set("PATH", "/usr/bin:/usr/sbin:/bin");
    databases_.emplace();
    stand_ins_.add("pkexec", {.run_arguments = true});
    env_.set("PATH", fmt::format("{}:{}:/usr/bin:/usr/sbin:/bin", stand_ins_.bin().string(),
                                 (databases_->dpkg_root() / "usr/bin").string()));
  }
  PackageTools(const PackageTools&) = delete;
  PackageTools& operator=(const PackageTools&) = delete;

  const qo::testing::PackageDatabases& databases() const { return *databases_; }
  const qo::testing::CommandStandIns& stand_ins() const { return stand_ins_; }
  fs::path program(std::string_view name) const { return databases_->dpkg_root() / "usr/bin" / std::string(name); }
  // "{version} {status}" of the package in the private database, or none.
  std::optional<std::string> installed(std::string_view name) const {
    const auto run = qo::testing::run_tool({"dpkg-query", "-W", "-f", "${Version} ${Status}", std::string(name)});
    if (!run.succeeded()) return std::nullopt;
    return run.output;
  }

 private:
  // Declared first: the databases go before PATH is put back.
  qo::testing::ScopedEnv env_;
  qo::testing::CommandStandIns stand_ins_;
  ScopedToolFolders tool_folders_{{stand_ins_.bin(), "/usr/bin", "/usr/sbin", "/bin", "/sbin"}};
  std::optional<qo::testing::PackageDatabases> databases_;
};

// A fixture .deb of the product's package: "/usr/bin/{id}" prints "{id} {version}".
inline Artifact make_deb(const fs::path& folder, std::string_view id, std::string_view package_version,
                         std::string_view release_version) {
  const fs::path path = qo::testing::build_fixture_deb(folder, id, package_version);
  return {path, asset_of(path), release_of(release_version)};
}

// A per-test home outside any sandbox, with the launcher's folders in it and
// the operation seams put back afterwards.
class InstallHome : public ::testing::Test {
 protected:
  InstallHome() : old_root_(set_system_root(root_.path())) {
    env_.unset("HOST_XDG_DATA_HOME").unset("APPIMAGE").unset("FLATPAK_ID");
    dirs_.data = home_.data_home() / "qolauncher";
    dirs_.cache = home_.cache_home() / "qolauncher";
    app_dirs_ = *per_user_app_dirs();
  }
  ~InstallHome() override {
    set_operation_seams({});
    set_system_root(old_root_);
  }

  fs::path product_folder(std::string_view id) const { return app_dirs_.apps / std::string(id); }
  fs::path current_tree(std::string_view id) const { return product_folder(id) / "current"; }
  fs::path appimage_program(std::string_view id) const {
    return current_tree(id) / fmt::format("{}.AppImage", id);
  }
  fs::path entry_path(const core::ProfileProduct& product) const {
    return app_dirs_.applications / *desktop_entry_file_name(product);
  }
  fs::path rollback_folder(std::string_view id) const { return dirs_.data / "rollback" / std::string(id); }
  fs::path kept_installer(std::string_view id, const core::Asset& asset) const {
    return *saved_artifact_path(id, dirs_.data, asset);
  }
  ProductHistory history(std::string_view id) const { return *read_rollback_history(id, dirs_.data); }
  std::optional<std::string> marker_version(std::string_view id) const {
    auto marker = read_managed_marker(dirs_.data, id);
    if (!marker || !*marker) return std::nullopt;
    return (*marker)->version;
  }
  // The version the program the product's desktop entry starts prints, or
  // none when there is no entry.
  std::optional<std::string> entry_program_output(const core::ProfileProduct& product) const {
    const std::string text = qo::testing::read_file(entry_path(product));
    if (text.empty()) return std::nullopt;
    const auto program = desktop_entry_program(text);
    if (!program) return std::nullopt;
    return program_output(*program);
  }
  Artifact appimage(std::string_view id, std::string_view version) const {
    return make_appimage(downloads_.path(), id, version);
  }

  qo::testing::TempHome home_;
  qo::testing::TempDir root_;
  qo::testing::TempDir downloads_;
  qo::testing::ScopedEnv env_;
  LauncherDirs dirs_;
  PerUserAppDirs app_dirs_;
  JobControl control_{JobControlState::Run};
  RecordingConsent consent_;

 private:
  fs::path old_root_;
};

}  // namespace qo::native::install::fixtures

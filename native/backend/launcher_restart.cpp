/*
 * Finds out how the running launcher was installed, and replaces or restarts it. The probe yields
 * a layout, from which the package kind and the program path are then read. An AppImage is
 * replaced by copying the download beside it and renaming the copy over the old file. The restart
 * is handed to a detached shell that receives the process id and the program path. The probe also
 * keeps `package_managed_copy` current, which tells a package-managed copy apart from one with no
 * known layout, since both give none.
 */
#include "native/backend/launcher_restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "native/backend/launcher_dirs.h"
#include "native/install/process.h"
#include "native/install/system_error.h"

namespace qo::native::backend {

namespace fs = std::filesystem;

// Stored on every path through `probe_self_update_support`, so a later probe can clear it again.
std::atomic<bool> package_managed_copy{false};

namespace {

constexpr std::string_view kSelfUpdateLogTarget = "kestrum_launcher_native::self_update";
// Passed to each query separately, so a probe that asks both tools may take about 20 seconds.
constexpr std::chrono::seconds kPackageQueryLimit{10};

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // For " installed\n" the first kept index is 1 and the last is 9, which gives a length of 9.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Returns the first layout that has evidence, so the order of the checks decides: the sandbox ends
// the search, then come the AppImage variable, the launcher's own record and the system package
// tools. `program` is the path as read and locates the folders, while `own` is the resolved path
// used for comparing.
std::optional<install::InstalledLayout> probe_layout(const core::BrandProfile& profile, std::string_view id,
                                                     const EnvLookup& env, const fs::path& program,
                                                     const fs::path& own) {
  if (install::in_flatpak_sandbox()) return std::nullopt;
  if (auto appimage = env(install::kAppImageMarkerVariable)) return install::layout::AppImage{fs::path(*appimage)};
  if (profile.publishable) {
    if (auto dirs = launcher_dirs(env, program)) {
      const install::Manifest records = install::load_install_manifest(dirs->data / "installed.json");
      if (auto record = records.find(std::string(id)); record != records.end()) {
        // Both sides of the comparison are resolved, so a record that goes through a link still
        // matches; a recorded file that is gone resolves to none and is passed over.
        const auto recorded = real_path(record->second.path);
        const core::PackageKind kind = record->second.kind;
        if (recorded && *recorded == own && (kind == core::PackageKind::AppImage || kind == core::PackageKind::TarGz)) {
          return install::layout::Package{kind, own};
        }
      }
    }
  }
  const fs::path system_bin = fs::path("/usr/bin");
  // A copy outside these two paths starts no package tool.
  if (own == system_bin / std::string(id) || own == system_bin / fmt::format("{}-cli", id)) {
    const auto status = install::run_command_captured(
        "dpkg-query", {"-W", "-f", "${db:Status-Status}", std::string(id)}, kPackageQueryLimit);
    // dpkg can still list a removed package whose configuration files were kept, so an answer
    // alone isn't enough and the status word must match.
    if (status && trim_blanks(*status) == "installed") return install::layout::Package{core::PackageKind::Deb, own};
    if (install::run_command_captured("rpm", {"-q", std::string(id)}, kPackageQueryLimit)) {
      return install::layout::Package{core::PackageKind::Rpm, own};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<install::InstalledLayout> probe_self_update_support(const EnvLookup& env,
                                                                  const std::optional<fs::path>& program) {
  const std::optional<fs::path> read = program ? program : running_program_path();
  if (!read) {
    package_managed_copy.store(false);
    return std::nullopt;
  }
  // A path that can't be resolved is used as read, so the probe still runs.
  const fs::path own = real_path(*read).value_or(*read);
  const core::BrandProfile& profile = core::active_brand_profile();
  const std::string_view id = profile.launcher_product != nullptr ? profile.launcher_product->id : profile.launcher_id;
  std::optional<install::InstalledLayout> outcome = probe_layout(profile, id, env, *read, own);

  if (const auto* package = outcome ? std::get_if<install::layout::Package>(&*outcome) : nullptr) {
    // None is returned here so that the launcher doesn't replace files the package manager owns.
    // Under a profile that isn't publishable the Deb or Rpm layout is handed back instead.
    if (profile.publishable && (package->kind == core::PackageKind::Deb || package->kind == core::PackageKind::Rpm)) {
      package_managed_copy.store(true);
      log::info(kSelfUpdateLogTarget, "this copy was installed from a system package; the package manager updates it");
      return std::nullopt;
    }
    package_managed_copy.store(false);
    return outcome;
  }
  package_managed_copy.store(false);
  if (outcome) {
    if (auto* msi = std::get_if<install::layout::Msi>(&*outcome)) msi->path = companion_sibling_program(msi->path);
    if (auto* portable = std::get_if<install::layout::Portable>(&*outcome)) {
      portable->path = companion_sibling_program(portable->path);
    }
  }
  return outcome;
}

Expected<void, std::string> record_launcher_install(std::string_view launcher_id, const install::Record& record,
                                                    const fs::path& data) {
  const fs::path path = data / "installed.json";
  install::Manifest records = install::load_install_manifest(path);
  // Loading the manifest first keeps the other products' entries; an earlier entry for the
  // launcher is replaced.
  records.insert_or_assign(std::string(launcher_id), record);
  return install::save_install_manifest(records, path);
}

// The copy is staged in the target's own folder because a rename is atomic only within one
// filesystem. Until it succeeds, `running` still names the complete old file, and the running
// process keeps using that file even afterwards.
Expected<void, std::string> replace_running_appimage(const fs::path& downloaded, const fs::path& running,
                                                     const BeforeReplace& before_replace) {
  if (!running.has_parent_path() || !running.has_filename()) return fail(std::string("the AppImage isn't in a folder"));
  const fs::path folder = running.parent_path();
  const fs::path staged = folder / fmt::format(".{}.update", utf8_lossy(running.filename().string()));
  const auto write_failure = [&](int error) {
    return fail(fmt::format("couldn't write next to {} ({})", running.string(), install::system_error_text(error)));
  };

  {
    UniqueFd source(::open(downloaded.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return write_failure(errno);
    // The staged name lies in a folder others may write to: whatever an
    // earlier attempt or someone else left there (a link, say) is removed,
    // and the copy goes only into a file this call creates itself.
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return write_failure(errno);
    UniqueFd target(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!target.valid()) return write_failure(errno);
    // The error number arrives by value, since unlink may overwrite errno before the message is
    // built.
    const auto copy_failure = [&](int error) {
      ::unlink(staged.c_str());
      return write_failure(error);
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return copy_failure(errno);
      if (got == 0) break;
      std::size_t done = 0;
      // A write may take fewer bytes than asked: after 40000 of 65536, the loop goes on at offset
      // 40000 with 25536 left.
      while (done < static_cast<std::size_t>(got)) {
        const ssize_t put = ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(got) - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so EIO is reported, and the loop can't spin without
        // progress.
        if (put <= 0) return copy_failure(put < 0 ? errno : EIO);
        done += static_cast<std::size_t>(put);
      }
    }
    // The mode given to open is cut by the umask, for example to 0700 under 077, so it is set
    // again here.
    if (::fchmod(target.get(), 0755) != 0) return fail(install::system_error_text(errno));
    // The rename must never expose a copy whose bytes are still only in the
    // page cache: after a crash the launcher would be a truncated file.
    if (::fsync(target.get()) != 0) return copy_failure(errno);
  }
  // The block above has closed the written file, which lets the callback run it: Linux refuses to
  // execute a file that is open for writing.
  if (before_replace && !before_replace(staged)) return fail(std::string("replacement abandoned"));
  if (::rename(staged.c_str(), running.c_str()) != 0) {
    const int error = errno;
    ::unlink(staged.c_str());
    return fail(fmt::format("couldn't replace {} ({})", running.string(), install::system_error_text(error)));
  }
  // Syncing the folder makes the new name itself survive a crash. A failure is ignored, as the
  // replacement has already happened.
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
  return {};
}

Expected<void, std::string> schedule_restart(pid_t pid, const fs::path& program) {
  ChildCommand command;
  command.program = "/bin/sh";
  // With -c, the word after the script becomes $0, so the process id is $1 and the program path
  // $2. They travel as arguments and are not pasted into the script text.
  command.args = {"-c", std::string(kRestartScript), "sh", std::to_string(pid), program.string()};
  install::scrub_appimage_env(command);
  command.environment_removals.emplace_back("KESTRUM_LAUNCHER_PRETEND_VERSION");
  if (auto started = install::spawn_detached(std::move(command)); !started) {
    return fail(fmt::format("couldn't schedule the restart ({})", started.error()));
  }
  return {};
}

// There is no catch-all overload, so a new layout alternative stops the build until its kind is
// given here.
core::PackageKind expected_package_kind(const install::InstalledLayout& layout) {
  struct Kind {
    core::PackageKind operator()(const install::layout::MacApp&) const { return core::PackageKind::Dmg; }
    core::PackageKind operator()(const install::layout::Msi&) const { return core::PackageKind::Msi; }
    core::PackageKind operator()(const install::layout::Portable&) const { return core::PackageKind::PortableZip; }
    core::PackageKind operator()(const install::layout::AppImage&) const { return core::PackageKind::AppImage; }
    core::PackageKind operator()(const install::layout::Package& package) const { return package.kind; }
  };
  return std::visit(Kind{}, layout);
}

fs::path installed_layout_path(const install::InstalledLayout& layout) {
  // This compiles only while each alternative has a `path` of one common type.
  return std::visit([](const auto& variant) { return variant.path; }, layout);
}

fs::path companion_sibling_program(const fs::path& program) {
  const std::string name = program.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot doesn't start an extension, so ".name" stays whole, while "QoLauncher-CLI.exe"
  // gives "QoLauncher-CLI", which matches below once lowered.
  const std::string stem = dot == std::string::npos || dot == 0 || name == ".." ? name : name.substr(0, dot);
  std::string lower = stem;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower != "qolauncher-cli") return program;
  const fs::path sibling = program.parent_path() / "QorvelLauncher";
  struct stat info {};
  // stat follows links, so a link to a regular file counts; otherwise the given path is returned
  // unchanged.
  if (::stat(sibling.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return sibling;
  return program;
}

}  // namespace qo::native::backend

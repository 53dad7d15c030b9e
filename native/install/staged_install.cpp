#include "native/install/staged_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "base/saturating.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "base/unique_fd.h"
#include "native/channels/authorize.h"
#include "native/install/desktop_entry.h"
#include "native/install/history.h"
#include "native/install/installer_download.h"
#include "native/install/marker.h"
#include "native/install/open_app.h"
#include "native/install/operation_steps.h"
#include "native/install/revision_intent.h"
#include "native/install/system_error.h"
#include "native/install/system_installer.h"
#include "native/install/tarball.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";
constexpr std::size_t kCopyChunk = 65'536;
constexpr std::string_view kCurrentTree = "current";
constexpr std::string_view kPreviousTree = "previous";
constexpr std::string_view kUnpackedTree = "unpacked";
constexpr std::string_view kStagingPrefix = ".install-";
constexpr std::string_view kOutsideFolder = "Installation is outside the managed product folder";
constexpr std::string_view kLinkOnTheWay = "Installation paths must not contain links";

std::string errno_text() { return system_error_text(errno); }

// A kept installer's name: 64 hexadecimal digits, ".", and anything after it.
bool is_kept_installer_name(std::string_view name) {
  constexpr std::size_t kDigits = 64;
  return name.size() > kDigits + 1 && name[kDigits] == '.' && is_sha256_hex(name.substr(0, kDigits));
}

// The path's names without "." and empty ones; ".." stays, for the caller to refuse.
std::vector<std::string> path_names(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    names.push_back(part.string());
  }
  return names;
}

struct CopyFailure {
  bool reading = false;  // else writing
  int error = 0;
};

// Copies what is left of `from` to `to`, at most `limit` bytes, in chunks of
// kCopyChunk bytes: in the kernel where it can, through a buffer otherwise,
// which also takes over after any failure of the kernel copy so the failing
// side is the one reported. The limit keeps a file that keeps growing from
// holding the copy for ever; the check after the copy refuses what it cut.
Expected<void, CopyFailure> copy_contents(int from, int to, std::uint64_t limit) {
  std::uint64_t left = limit;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::min<std::uint64_t>(kCopyChunk, left), 0);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    left -= static_cast<std::uint64_t>(n);
  }
  std::string buffer(kCopyChunk, '\0');
  while (left > 0) {
    const ssize_t n = ::read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CopyFailure{true, errno});
    }
    if (n == 0) return {};
    if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return fail(CopyFailure{false, errno});
    }
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

// One byte past the asset's size: enough for the check after a copy to see
// a file that is longer than it should be.
std::uint64_t copy_limit(const Asset& asset) { return sat_add(asset.size, 1); }

// Makes sure the rollback folder holds a verified copy of the artifact under
// its digest's name. A kept copy that no longer verifies is replaced from the
// artifact, which has just been verified and is exactly what the name says.
Expected<void, std::string> keep_installer(const ProfileProduct& product, const Asset& asset, const fs::path& artifact,
                                           const fs::path& data) {
  auto kept = saved_artifact_path(product.id, data, asset);
  if (!kept) return fail(std::move(kept.error()));
  struct stat st {};
  if (::stat(kept->c_str(), &st) == 0) {
    auto verified = verify_download(asset, *kept);
    if (verified) return {};
    log::warn(kLogTarget, "install: {} replaces its kept installer {}, which failed its check ({})", product.id,
              kept->string(), verified.error());
  }
  const fs::path folder = kept->parent_path();
  if (folder.empty()) return fail(std::string("No rollback directory"));

  const UniqueFd source(::open(artifact.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return fail(errno_text());
  auto temporary = create_temporary_file(folder);
  if (!temporary) {
    return fail(fmt::format("{} at path \"{}\"", system_error_text(temporary.error()),
                            (folder / ".tmpXXXXXX").string()));
  }
  if (auto copied = copy_contents(source.get(), temporary->fd(), copy_limit(asset)); !copied) {
    if (copied.error().reading) return fail(system_error_text(copied.error().error));
    return fail(fmt::format("{} at path \"{}\"", system_error_text(copied.error().error), temporary->path().string()));
  }
  if (auto verified = verify_download(asset, temporary->path()); !verified) return fail(std::move(verified.error()));
  // On disk before its name is, and its name before the old tree can go: a
  // power cut must not leave a kept installer that is empty or missing.
  if (auto synced = sync_to_disk(temporary->fd(), temporary->path()); !synced) {
    return fail(fmt::format("{} at path \"{}\"", system_error_text(synced.error()), temporary->path().string()));
  }
  reach_step("kept installer written");
  auto moved = std::move(*temporary).persist(*kept);
  if (!moved) return fail(persist_error_text(std::move(moved.error())));
  if (auto synced = sync_path(folder); !synced) return fail(system_error_text(synced.error()));
  return {};
}

// Deletes the staging folder and everything in it when the install ends,
// unless it must keep the only copy of the earlier tree.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    reach_step("staging folder removed");
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void retain() { path_.clear(); }

 private:
  fs::path path_;
};

// Sets the program's mode without following a link at its place.
Expected<void, std::string> make_program_runnable(const fs::path& program) {
  if (::fchmodat(AT_FDCWD, program.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text());
  return {};
}

// Copies the AppImage into the new tree and checks the copy.
Expected<void, std::string> stage_appimage(const Asset& asset, const fs::path& artifact, const fs::path& target) {
  const UniqueFd source(::open(artifact.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return fail(errno_text());
  const UniqueFd copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return fail(errno_text());
  if (auto copied = copy_contents(source.get(), copy.get(), copy_limit(asset)); !copied) {
    return fail(system_error_text(copied.error().error));
  }
  return verify_download(asset, target);
}

// Unpacks the archive in the staging folder and makes the folder that holds
// its files the new tree, so a top folder named for the version
// ("app-1.0.1") is not part of the program's path: the entry and the record
// then name a program that the next version's tree has at the same place.
// The program's path relative to `tree`.
Expected<fs::path, std::string> stage_tarball(const ProfileProduct& product, const fs::path& artifact,
                                              const fs::path& staging, const fs::path& tree) {
  const fs::path unpacked = staging / kUnpackedTree;
  if (::mkdir(unpacked.c_str(), 0777) != 0) return fail(errno_text());
  auto found = unpack_tarball(product, artifact, unpacked);
  if (!found) return fail(std::move(found.error()));
  auto root = locate_unpacked_tree(unpacked);
  if (!root) return fail(std::move(root.error()));
  fs::path program = (unpacked / *found).lexically_relative(*root);
  if (program.empty() || *program.begin() == "..") return fail(std::string("prefix not found"));
  if (::rename(root->c_str(), tree.c_str()) != 0) return fail(errno_text());
  return program;
}

// An existing entry at `entry` may be replaced when it is an ordinary file
// that is ours or that starts `program`.
Expected<void, std::string> check_existing_entry(const fs::path& entry, const fs::path& program,
                                                 const BrandProfile& profile) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return fail(std::string("Unsafe desktop entry path"));
  auto text = files::read_file_limited(entry, kDesktopEntryReadLimit);
  if (!text || desktop_entry_is_ours(*text, profile)) return {};
  const auto started = desktop_entry_program(*text);
  if (!started || !same_path(fs::path(*started), program)) {
    return fail(std::string("An existing desktop entry belongs to another installation"));
  }
  return {};
}

// The entry text in a synced temporary file of the applications folder.
Expected<TemporaryFile, std::string> write_temporary_entry(const fs::path& applications, std::string_view text) {
  auto temporary = create_temporary_file(applications);
  if (!temporary) return fail(system_error_text(temporary.error()));
  // Menus are read by the desktop session, as other entries are.
  if (::fchmod(temporary->fd(), 0644) != 0 || !write_all(temporary->fd(), text) || ::fsync(temporary->fd()) != 0) {
    return fail(errno_text());
  }
  return std::move(*temporary);
}

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::string retained_text(std::string_view first, const fs::path& earlier, int restore_error) {
  return fmt::format("{}; previous installation retained at {} ({})", first, earlier.string(),
                     system_error_text(restore_error));
}

// After the exchange: the earlier tree moves on to "previous" and the entry
// into place; a failure exchanges the trees back.
Expected<void, std::string> finish_exchange(StagingFolder& staging, const fs::path& installed, TemporaryFile entry,
                                            const fs::path& entry_path) {
  const fs::path staged = staging.path() / kCurrentTree;
  const fs::path earlier = staging.path() / kPreviousTree;
  reach_step("trees exchanged");
  if (::rename(staged.c_str(), earlier.c_str()) != 0) {
    std::string failure = errno_text();
    if (const int undone = exchange(staged, installed); undone != 0) {
      staging.retain();
      return fail(retained_text(failure, staged, undone));
    }
    return fail(std::move(failure));
  }
  reach_step("earlier tree moved aside");
  auto moved = std::move(entry).persist(entry_path);
  if (moved) {
    reach_step("desktop entry in place");
    return {};
  }
  std::string failure = persist_error_text(std::move(moved.error()));
  if (const int undone = exchange(earlier, installed); undone != 0) {
    staging.retain();
    return fail(retained_text(failure, earlier, undone));
  }
  reach_step("trees exchanged back");
  return fail(std::move(failure));
}

// Puts the staged tree at `installed` and the entry at `entry_path`. Where a
// tree is installed already the two are exchanged in one step, so there is a
// tree at `installed` at every moment, and exchanged back when the entry
// cannot follow. Only where the file system cannot exchange does the earlier
// tree go aside first, by two renames.
Expected<void, std::string> commit(StagingFolder& staging, const fs::path& installed, TemporaryFile entry,
                                   const fs::path& entry_path) {
  const fs::path staged = staging.path() / kCurrentTree;
  const fs::path earlier = staging.path() / kPreviousTree;
  struct stat st {};
  const bool replaces = ::stat(installed.c_str(), &st) == 0;

  if (replaces && exchange_trees_allowed()) {
    const int error = exchange(staged, installed);
    if (error == 0) return finish_exchange(staging, installed, std::move(entry), entry_path);
    if (!exchange_unsupported(error)) return fail(system_error_text(error));
  }

  if (replaces) {
    if (::rename(installed.c_str(), earlier.c_str()) != 0) return fail(errno_text());
    reach_step("earlier tree moved aside");
  }
  auto swapped = swap_in_temporary_file(staged, installed, std::move(entry), entry_path);
  if (swapped) {
    reach_step("desktop entry in place");
    return {};
  }
  // When the new tree got in place, it goes back into the staging folder,
  // which is deleted with it; what stands at `installed` otherwise is not ours.
  struct stat left {};
  if (::lstat(staged.c_str(), &left) != 0 && ::rename(installed.c_str(), staged.c_str()) != 0) {
    std::error_code ignored;
    fs::remove_all(installed, ignored);
  }
  if (!replaces) return fail(std::move(swapped.error()));
  if (::rename(earlier.c_str(), installed.c_str()) != 0) {
    const int restore_error = errno;
    staging.retain();
    return fail(retained_text(swapped.error(), earlier, restore_error));
  }
  return fail(std::move(swapped.error()));
}

Expected<Record, std::string> apply_per_user(const ProfileProduct& product, const Asset& asset, PackageKind kind,
                                             const fs::path& artifact, const PerUserAppDirs& app_dirs,
                                             const std::string& version, const BeforeTreeCommit& before_commit,
                                             const BrandProfile& profile) {
  const std::string id(product.id);
  // The apps and applications folders are the launcher's own; what lies
  // above them is the user's layout.
  const std::pair<fs::path, fs::path> folders[] = {{app_dirs.apps, app_dirs.apps},
                                                    {app_dirs.applications, app_dirs.applications},
                                                    {app_dirs.apps / id, app_dirs.apps}};
  for (const auto& [folder, base] : folders) {
    if (auto made = create_dir_checked(folder, base); !made) return fail(std::move(made.error()));
  }
  auto staging_path = create_staging_folder(app_dirs.apps);
  if (!staging_path) return fail(std::move(staging_path.error()));
  StagingFolder staging(std::move(*staging_path));
  reach_step("staging folder created");

  const fs::path staged = staging.path() / kCurrentTree;
  fs::path program;
  if (kind == PackageKind::TarGz) {
    auto found = stage_tarball(product, artifact, staging.path(), staged);
    if (!found) return fail(std::move(found.error()));
    program = std::move(*found);
  } else {
    if (::mkdir(staged.c_str(), 0777) != 0) return fail(errno_text());
    program = id + ".AppImage";
    if (auto copied = stage_appimage(asset, artifact, staged / program); !copied) return fail(std::move(copied.error()));
  }
  if (auto runnable = make_program_runnable(staged / program); !runnable) return fail(std::move(runnable.error()));
  // The new tree is on disk before any name points at it, so after a power
  // cut the product folder holds the old tree or the whole new one.
  if (auto synced = sync_tree(staged); !synced) return fail(system_error_text(synced.error()));
  reach_step("new tree staged");

  const fs::path product_folder = app_dirs.apps / id;
  const fs::path installed = product_folder / kCurrentTree;
  if (auto inside = path_within(product_folder, installed); !inside) return fail(std::move(inside.error()));
  const fs::path executable = installed / program;
  auto entry_name = desktop_entry_file_name(product, profile);
  if (!entry_name) return fail(std::move(entry_name.error()));
  const fs::path entry_path = app_dirs.applications / *entry_name;
  if (auto free = check_existing_entry(entry_path, executable, profile); !free) return fail(std::move(free.error()));

  const auto text = write_desktop_entry(product, executable, false, profile);
  if (!text) return fail(std::string("Invalid desktop entry path"));
  auto entry = write_temporary_entry(app_dirs.applications, *text);
  if (!entry) return fail(std::move(entry.error()));
  reach_step("desktop entry written");

  Record next = new_install_record(version, kind, executable, {entry_path}, false);
  if (before_commit) {
    if (auto named = before_commit(next, staged); !named) return fail(std::move(named.error()));
    reach_step("revision named");
  }
  if (auto committed = commit(staging, installed, std::move(*entry), entry_path); !committed) {
    return fail(std::move(committed.error()));
  }
  // The new names on disk before the staging folder takes the old tree with
  // it; the install has happened, so a failure here changes nothing.
  for (const fs::path& folder : {product_folder, app_dirs.applications}) (void)sync_path(folder);
  return next;
}

Expected<Record, std::string> apply_system_package(const ProfileProduct& product, const Release& release,
                                                   const Asset& asset, PackageKind kind, const fs::path& artifact,
                                                   const JobControl& control, const ProgressCallback& progress,
                                                   const BrandProfile& profile) {
  if (auto installed = install_system_package(kind, artifact, asset, control, progress); !installed) {
    return fail(std::move(installed.error()));
  }
  reach_step("system package installed");
  const std::vector<SystemPackage> packages = query_system_packages(profile);
  const CopyKind wanted = kind == PackageKind::Deb ? CopyKind::DebianPackage : CopyKind::RpmPackage;
  const auto copy = system_package_install(product, packages, std::span(&wanted, 1), profile);
  if (!copy) return fail(std::string("Installer finished but the requested system package was not found"));
  struct stat st {};
  if (::stat(copy->location.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string("The installed system package executable was not found"));
  }
  if (!copy->version) return fail(std::string("The installed system package version is unavailable"));
  const std::string reported = core::to_string(*copy->version);
  if (release.version && *copy->version != *release.version) {
    return fail(fmt::format("The package manager reports version {}, but the authenticated manifest promises {}",
                            reported, core::version_text(release)));
  }
  return new_install_record(reported, kind, copy->location, {}, true);
}

bool is_per_user(PackageKind kind) { return kind == PackageKind::AppImage || kind == PackageKind::TarGz; }

}  // namespace

Expected<Record, std::string> stage_install(const ProfileProduct& product, const Release& release, const Asset& asset,
                                            PackageKind kind, const fs::path& artifact,
                                            const std::optional<InstalledCopy>& installed, const Record* record,
                                            const LauncherDirs& dirs, const PerUserAppDirs& app_dirs,
                                            const JobControl& control, const ProgressCallback& progress,
                                            bool self_replacement, const ConsentRecorder& ensure_consent,
                                            const BrandProfile& profile) {
  if (auto checked = check_product_id(product.id); !checked) return fail(std::move(checked.error()));
  if (auto refused = check_kind_change(installed, record, kind)) return fail(std::move(*refused));
  if (auto verified = verify_download(asset, artifact); !verified) return fail(std::move(verified.error()));
  if (installed && !self_replacement && !native::is_vault_windows_installer(product.id, asset.name)) {
    const auto location = trim_quotes(installed->location);
    if (location && is_app_running(*location)) return fail(app_open_refusal(product, GuardedAction::Update));
  }
  if (auto verified = verify_download(asset, artifact); !verified) return fail(std::move(verified.error()));
  // The rollback folder lives under the same home as the apps folder: a link
  // on the way is refused here, before anything is written.
  if (is_per_user(kind)) {
    if (auto inside = path_within(app_dirs.apps, app_dirs.apps / std::string(product.id)); !inside) {
      return fail(std::move(inside.error()));
    }
  }
  if (auto kept = keep_installer(product, asset, artifact, dirs.data); !kept) return fail(std::move(kept.error()));
  reach_step("installer kept");

  auto history = read_rollback_history(product.id, dirs.data);
  if (!history) return fail(std::move(history.error()));
  if (auto writable = write_rollback_history(product.id, dirs.data, *history); !writable) {
    return fail(std::move(writable.error()));
  }
  reach_step("history writable");

  if (progress) progress(Installing{});
  log::info(kLogTarget, "install: {} {} from the channel's latest ({})", product.id, core::version_text(release),
            artifact.string());
  auto applied = apply_artifact(product, release, asset, kind, artifact, app_dirs, control, progress,
                                name_revision_before_commit(product.id, dirs.data, {release, asset, kind, {}}, false),
                                profile);
  if (!applied) return fail(std::move(applied.error()));
  reach_step("artifact applied");

  if (auto recorded = record_installed_artifact(product.id, dirs.data, release, asset, kind, *applied); !recorded) {
    return fail(std::move(recorded.error()));
  }
  if (auto marked = write_managed_marker(dirs.data, product.id, applied->version); !marked) {
    log::warn(kLogTarget, "{} was installed, but managed-update registration failed: {}", product.id, marked.error());
  }
  reach_step("marker written");
  if (ensure_consent) {
    if (auto consented = ensure_consent(dirs.data, product.id); !consented) {
      log::warn(kLogTarget, "{} was installed, but automatic-update consent could not be saved: {}", product.id,
                consented.error());
    }
  }
  reach_step("consent recorded");
  return applied;
}

Expected<Record, std::string> install_self_replacement(const ProfileProduct& product, const Release& release,
                                                       const Asset& asset, PackageKind kind, const fs::path& artifact,
                                                       const LauncherDirs& dirs, const PerUserAppDirs& app_dirs,
                                                       const JobControl& control, const ProgressCallback& progress,
                                                       const ConsentRecorder& ensure_consent,
                                                       const BrandProfile& profile) {
  if (product.id != profile.launcher_id) {
    return fail(std::string("Only the running launcher can use deferred self replacement"));
  }
  return stage_install(product, release, asset, kind, artifact, std::nullopt, nullptr, dirs, app_dirs, control,
                       progress, true, ensure_consent, profile);
}

Expected<Record, std::string> apply_artifact(const ProfileProduct& product, const Release& release, const Asset& asset,
                                             PackageKind kind, const fs::path& artifact,
                                             const PerUserAppDirs& app_dirs, const JobControl& control,
                                             const ProgressCallback& progress, const BeforeTreeCommit& before_commit,
                                             const BrandProfile& profile) {
  if (auto verified = verify_download(asset, artifact); !verified) return fail(std::move(verified.error()));
  const std::string version = core::version_text(release);
  switch (kind) {
    case PackageKind::Deb:
    case PackageKind::Rpm:
      return apply_system_package(product, release, asset, kind, artifact, control, progress, profile);
    case PackageKind::AppImage:
    case PackageKind::TarGz:
      if (auto checked = check_product_id(product.id); !checked) return fail(std::move(checked.error()));
      return apply_per_user(product, asset, kind, artifact, app_dirs, version, before_commit, profile);
    case PackageKind::Msi:
    case PackageKind::PortableZip:
    case PackageKind::Dmg:
    case PackageKind::Flatpak:
      break;
  }
  return fail(fmt::format("{} isn't supported on this system", package_kind_label(kind)));
}

Expected<void, std::string> record_installed_artifact(std::string_view product_id, const fs::path& data,
                                                      const Release& release, const Asset& asset, PackageKind kind,
                                                      const Record& record) {
  auto history = read_rollback_history(product_id, data);
  if (!history) return fail(std::move(history.error()));
  if (history->current && history->current->asset.sha256 != asset.sha256) history->previous = history->current;
  history->current = SavedArtifact{release, asset, kind, record};
  if (auto written = write_rollback_history(product_id, data, *history); !written) return written;
  reach_step("history recorded");

  std::vector<fs::path> keep;
  for (const auto* saved : {&history->current, &history->previous}) {
    if (!*saved) continue;
    if (auto path = saved_artifact_path(product_id, data, (*saved)->asset)) keep.push_back(std::move(*path));
  }
  auto folder = rollback_dir(product_id, data);
  if (!folder) return {};
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code kind_error;
    if (!is_kept_installer_name(entry.filename().native()) ||
        it->symlink_status(kind_error).type() != fs::file_type::regular) {
      continue;
    }
    if (std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return same_path(k, entry); })) continue;
    ::unlink(entry.c_str());
  }
  reach_step("rollback folder pruned");
  return {};
}

BeforeTreeCommit name_revision_before_commit(std::string_view product_id, const fs::path& data, SavedArtifact revision,
                                             bool rollback) {
  return [id = std::string(product_id), data, revision = std::move(revision), rollback](
             const Record& next, const fs::path& tree) -> Expected<void, std::string> {
    const auto identity = tree_identity(tree);
    if (!identity) return fail(std::string("The staged tree is gone"));
    RevisionIntent intent;
    intent.operation = rollback ? RevisionIntent::Operation::Rollback : RevisionIntent::Operation::Install;
    intent.revision = revision;
    intent.revision.record = next;
    intent.tree = *identity;
    return write_revision_intent(id, data, intent);
  };
}

Expected<void, std::string> path_within(const fs::path& folder, const fs::path& path) {
  if (!folder.is_absolute() || !path.is_absolute()) return fail(std::string(kOutsideFolder));
  const auto outer = path_names(folder);
  const auto inner = path_names(path);
  if (inner.size() <= outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) {
    return fail(std::string(kOutsideFolder));
  }
  if (std::find(inner.begin(), inner.end(), "..") != inner.end()) return fail(std::string("Unsafe installation path"));

  fs::path at = path;
  for (;;) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(std::string(kLinkOnTheWay));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return fail(errno_text());
    }
    fs::path parent = at.parent_path();
    if (parent == at) return {};
    at = std::move(parent);
  }
}

Expected<fs::path, std::string> create_staging_folder(const fs::path& folder) {
  std::string pattern = (folder / fmt::format("{}XXXXXX", kStagingPrefix)).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (errno == EEXIST) return fail(std::string("too many temporary files exist"));
    return fail(errno_text());
  }
  return fs::path(std::move(pattern));
}

}  // namespace qo::native::install

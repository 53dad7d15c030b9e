/*
 * Replaces the running launcher with the offered release and reports how it ended through events.
 * start_self_update_job refuses the request or claims the launcher's slot in job_controls, then
 * starts a thread for self_update_job, which calls run_self_update. That takes run_plain when the
 * profile isn't publishable and the channel-authorised path otherwise. Both paths download and
 * check the package, wait for other work, and only then replace this copy and schedule the
 * restart. The slot is freed before the closing event is queued, so a request made in answer to
 * that event finds it free.
 */
#include "native/backend/self_update_job.h"

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/event_queue.h"
#include "native/backend/job_thread.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/restart_wait.h"
#include "native/backend/self_update_records.h"
#include "native/backend/update_policy.h"
#include "native/channels/authorize.h"
#include "native/install/autostart.h"
#include "native/install/installer_download.h"
#include "native/install/operation_lock.h"
#include "native/install/package_kinds.h"
#include "native/install/process.h"
#include "native/install/staged_install.h"
#include "native/install/system_installer.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSelfUpdateLogTarget = "kestrum_launcher_native::self_update";
constexpr std::string_view kFormatDiffers =
    "The update package format differs from this installation / "
    "\u0635\u064a\u063a\u0629 \u0627\u0644\u062a\u062d\u062f\u064a\u062b \u0644\u0627 \u062a\u0637\u0627\u0628\u0642 "
    "\u0627\u0644\u062a\u062b\u0628\u064a\u062a \u0627\u0644\u062d\u0627\u0644\u064a";

// Precondition: the active profile has a launcher_product, as the pointer is dereferenced here
// without a test.
const core::ProfileProduct& launcher_entry() { return *core::active_brand_profile().launcher_product; }

std::string cannot_update_text() {
  return fmt::format("this copy of {} can't update itself; download the new version instead", launcher_entry().name);
}

// Carries refusals, failures and the message of a dry run. A real replacement ends with
// SelfUpdateFinished instead, so a success from here means that nothing was replaced.
void finish(BackendShared& shared, Expected<std::string, std::string> outcome) {
  push_event(shared.event_sink, event::OperationFinished{std::move(outcome), std::string(launcher_entry().id), true});
}

// Passes the refusal through unchanged, so a caller can log and test in one expression. An empty
// optional means the step was allowed, and nothing is logged.
std::optional<std::string> logged_step(const install::LauncherDirs& dirs, std::string_view step,
                                       std::optional<std::string> refusal) {
  if (refusal) append_self_update_log(dirs, fmt::format("{} failed: {}", step, *refusal));
  return refusal;
}

std::string no_installer_text(const core::Release& release, core::PackageKind kind, core::HostOs os,
                              core::HostArch arch) {
  return fmt::format("{} {} has no {} for {}", launcher_entry().name, core::version_text(release),
                     core::package_kind_label(kind), core::platform_label(os, arch));
}

// The session starts the launcher at login from its autostart entry; after
// a move to a new program the entry must name it, or the old copy comes back.
void follow_with_autostart(const fs::path& program) {
  // An entry that is off must stay off: the call below passes true and would otherwise turn it on.
  if (!install::autostart_enabled()) return;
  const std::string appimage = program.string();
  // Answers the AppImage variable with the new program's path and leaves every other name to the
  // real environment. The running process still has the old path there, so set_autostart would
  // otherwise work from the old copy.
  const EnvLookup as_new_program = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == install::kAppImageMarkerVariable) return appimage;
    return process_environment(name);
  };
  // The new copy is already in place at this point, so a failure is logged and doesn't fail the
  // update.
  if (auto written = install::set_autostart(true, as_new_program); !written) {
    log::warn(kSelfUpdateLogTarget, "couldn't point the autostart entry at the new copy: {}", written.error());
  }
}

// The new copy replaces this one once it ends, unless the update runs in the
// companion, which never starts the launcher.
Expected<void, std::string> start_new_copy(bool restart, pid_t own_pid, const fs::path& program) {
  if (!restart) return {};
  return schedule_restart(own_pid, program);
}

// The path without channel authorisation: the asset is chosen from the release itself and checked
// by download_verified_installer. It replaces an AppImage in its own path or hands a system
// package to the system installer; another layout is refused at the end.
Expected<void, std::string> run_plain(const install::InstalledLayout& layout, const core::Release& release,
                                      core::HostOs os, core::HostArch arch, const HttpAgents& agents,
                                      const install::LauncherDirs& dirs, const JobControl& control,
                                      const ProgressCallback& progress, const SelfUpdateWait& wait,
                                      pid_t own_pid, bool restart) {
  // The kind is fixed by how this copy was installed, and the list passed to the selection holds
  // just that one. A copy running as an AppImage is therefore not offered a .deb, even if the
  // release has one.
  const core::PackageKind expected = expected_package_kind(layout);
  const core::ProfileProduct& launcher = launcher_entry();
  // Names that an asset may go by: the id first, then the profile's program names.
  std::vector<std::string> names{std::string(launcher.id)};
  for (std::string_view name : launcher.program_names) names.emplace_back(name);
  const std::vector<core::PackageKind> kinds{expected};
  const auto selected = core::select_release_asset(release, names, os, arch, kinds);
  if (!selected) return fail(no_installer_text(release, expected, os, arch));
  const auto verified = install::download_verified_installer(release.assets, *selected->asset,
                                                             install::InstallContext{agents, dirs, control, progress});
  if (!verified) return fail(verified.error());
  const fs::path& downloaded = verified->path;
  // A failed wait ends the update while this copy is still untouched. The downloaded file isn't
  // removed here.
  if (auto waited = wait(); !waited) return waited;
  // The wait can be long, and the cache is open to other writers meanwhile:
  // what replaces this copy must still be the file that was verified.
  if (auto again = install::verify_download(verified->asset, downloaded); !again) {
    return fail(fmt::format("the downloaded update changed while it waited; nothing was replaced ({})",
                            again.error()));
  }
  // Returns the same empty success as a real update, so self_update_job asks install_dry_run()
  // again to tell the two apart.
  if (install::install_dry_run()) return {};
  progress(Installing{});
  // The note goes in before the replacement here, and a failed write is just a warning. The
  // authorised path writes it after the install and returns the failure.
  if (auto noted = write_self_update_record(dirs, release.tag, feed::unix_now()); !noted) {
    log::warn(kSelfUpdateLogTarget, "couldn't record the self-update: {}", noted.error());
  }
  // Passing an error code keeps fs::remove from throwing; a leftover download doesn't fail the
  // update.
  std::error_code ignored;
  if (const auto* appimage = std::get_if<install::layout::AppImage>(&layout)) {
    // The download is removed after a successful replacement only, so a failed one leaves the file
    // in the cache.
    auto replaced = replace_running_appimage(downloaded, appimage->path);
    if (!replaced) return replaced;
    fs::remove(downloaded, ignored);
    return start_new_copy(restart, own_pid, appimage->path);
  }
  if (const auto* package = std::get_if<install::layout::Package>(&layout)) {
    // The package file is removed whether the installer succeeded or not, which is why the result
    // is tested after the removal.
    auto installed = install::install_system_package(package->kind, downloaded, verified->asset, control, progress);
    fs::remove(downloaded, ignored);
    if (!installed) return installed;
    return start_new_copy(restart, own_pid, package->path);
  }
  return fail(cannot_update_text());
}

// All that the thread needs, held by value or by shared pointer, so the job doesn't depend on the
// NativeBackend that started it. start_self_update_job fills it by position: a field that is added
// or moved here must be matched there.
struct SelfUpdateJob {
  core::Release release;
  install::LauncherDirs dirs;
  // Empty when no secure connection can be made; the job then fails without downloading.
  std::optional<HttpAgents> http_agents;
  install::InstalledLayout layout;
  std::shared_ptr<BackendShared> shared;
  // The same pointer that sits in job_controls. free_slot compares it to know that the slot is
  // still this job's.
  std::shared_ptr<JobControl> control;
  core::HostOs host_os = core::HostOs::Linux;
  core::HostArch host_arch = core::HostArch::X64;
  bool restart = true;
  SelfUpdateSeams seams;
};

// May be called twice, as when an exception comes after the job has already freed its slot. Only a
// slot that holds this very control is erased: if a second request has claimed the id meanwhile,
// its control is a different pointer and stays.
void free_slot(BackendShared& shared, const std::shared_ptr<JobControl>& control) {
  const std::string id(launcher_entry().id);
  shared.job_controls.with([&](auto& controls) {
    if (auto found = controls.find(id); found != controls.end() && found->second == control) controls.erase(found);
  });
}

void self_update_job(SelfUpdateJob job) {
  BackendShared& shared = *job.shared;
  const bool verified = core::active_brand_profile().publishable;
  std::optional<install::OperationLock> lock;
  // A publishable profile keeps the operation lock for the whole function, through the wait and
  // the replacement. The manifest is loaded after the lock is taken, so another lock holder can't
  // change the file between the load and the work.
  if (verified) {
    auto taken = install::operation_lock(job.dirs.data);
    if (!taken) {
      free_slot(shared, job.control);
      return finish(shared, fail(std::move(taken.error())));
    }
    lock.emplace(std::move(*taken));
    shared.installed.replace(install::load_install_manifest(job.dirs.data / "installed.json"));
  }
  const std::string id(launcher_entry().id);
  const ProgressCallback progress = progress_throttle(shared.event_sink, id);
  // Captures locals by reference, so it must not outlive this call. run_self_update calls it on
  // this thread, between the download and the replacement.
  const SelfUpdateWait wait = [&] { return report_restart_blocked(shared, *job.control, job.seams.wait); };
  log::info(kBackendLogTarget, "self-update to {} started ({})", job.release.name, install::debug_text(job.layout));

  // Missing agents become an ordinary failed outcome, so that case goes through the same clean-up
  // as a failed update.
  Expected<void, std::string> outcome =
      job.http_agents ? run_self_update(job.layout, job.release, job.host_os, job.host_arch, *job.http_agents,
                                        job.dirs, *job.control, progress, wait, job.seams.restart_after, job.restart)
                      : Expected<void, std::string>(fail(std::string("secure connections aren't available on this system")));
  free_slot(shared, job.control);
  // After a failure or a dry run this process goes on, so the restarting flag is cleared. After a
  // real replacement it is left as it is.
  if (!outcome) {
    shared.restarting.store(false);
    return finish(shared, fail(std::move(outcome.error())));
  }
  if (install::install_dry_run()) {
    shared.restarting.store(false);
    std::string message = fmt::format(
        "Dry run: the self-update to {} was downloaded and verified; stopped before the installer. Nothing was "
        "replaced.",
        job.release.name);
    log::info(kBackendLogTarget, "{}", message);
    return finish(shared, std::move(message));
  }
  push_event(shared.event_sink, event::SelfUpdateFinished{});
}

}  // namespace

Expected<void, std::string> log_lock_wait_failure(const install::LauncherDirs& dirs,
                                                  Expected<void, std::string> waited) {
  if (!waited) append_self_update_log(dirs, fmt::format("{} failed: {}", "waiting for other work to stop", waited.error()));
  return waited;
}

Expected<void, std::string> run_self_update(const install::InstalledLayout& layout, const core::Release& release,
                                            core::HostOs os, core::HostArch arch, const HttpAgents& agents,
                                            const install::LauncherDirs& dirs, const JobControl& control,
                                            const ProgressCallback& progress, const SelfUpdateWait& wait,
                                            std::optional<pid_t> restart_after, bool restart) {
  const pid_t own_pid = restart_after.value_or(::getpid());
  // Everything below this branch needs a channel offer; run_plain handles profiles without one.
  if (!core::active_brand_profile().publishable) {
    return run_plain(layout, release, os, arch, agents, dirs, control, progress, wait, own_pid, restart);
  }
  const core::ProfileProduct& launcher = launcher_entry();
  const core::PackageKind expected = expected_package_kind(layout);
  const std::vector<core::PackageKind> preference = lookup_refreshed_product_value(launcher.id);
  const auto offered = resolve_channel_offer(launcher.id, release, preference);
  if (!offered) return fail(no_installer_text(release, expected, os, arch));
  // Refused before any download. If this copy is an AppImage and the channel offers a .deb, the
  // user gets kFormatDiffers, while a channel with no offer at all gets the text naming the
  // missing package.
  if (offered->kind != expected) return fail(std::string(kFormatDiffers));
  auto app_dirs = install::per_user_app_dirs();
  if (!app_dirs) return fail(std::move(app_dirs.error()));
  const bool per_user = offered->kind == core::PackageKind::AppImage || offered->kind == core::PackageKind::TarGz;
  // AppImage and TarGz go to the launcher's folder under apps, which may differ from where this
  // copy runs; other kinds keep the path of the installed layout. Both authorisation calls below
  // must get this same target.
  const fs::path target = per_user ? app_dirs->apps / std::string(launcher.id) : installed_layout_path(layout);
  append_self_update_log(dirs, fmt::format("update to {} ({}) started; this copy is {}", release.tag,
                                           core::package_kind_label(offered->kind), target.string()));

  // Asked before the transfer, so a refused artifact costs no download.
  if (auto refused = logged_step(dirs, "authorizing the update", select_install_artifact(offered->asset, target))) {
    return fail(std::move(*refused));
  }
  const auto downloaded =
      install::download_installer(release.assets, offered->asset, install::InstallContext{agents, dirs, control, progress});
  if (!downloaded) {
    append_self_update_log(dirs, fmt::format("download failed: {}", downloaded.error()));
    return fail(downloaded.error());
  }
  append_self_update_log(dirs, fmt::format("downloaded {}", downloaded->string()));
  if (auto refused = logged_step(dirs, "verifying the download", check_install_authorization(offered->asset, *downloaded))) {
    return fail(std::move(*refused));
  }
  // Repeats the question asked before the download, so that the answer acted on dates from after
  // the transfer. The file's own check comes first.
  if (auto refused = logged_step(dirs, "authorizing the download", select_install_artifact(offered->asset, target))) {
    return fail(std::move(*refused));
  }
  if (auto waited = log_lock_wait_failure(dirs, wait()); !waited) return waited;
  if (install::install_dry_run()) {
    append_self_update_log(
        dirs, fmt::format("dry run: {} downloaded and verified; stopped before the installer", downloaded->string()));
    return {};
  }
  append_self_update_log(dirs, "download verified; replacing this copy");
  // Only the per-user kinds go past this point; a system package is refused with this copy
  // untouched.
  if (!per_user) return fail(std::string("This launcher package cannot be self-updated on this platform"));

  auto record = install::install_self_replacement(launcher, release, offered->asset, offered->kind, *downloaded, dirs,
                                                  *app_dirs, control, progress, ensure_automatic_update_consent);
  if (!record) return fail(std::move(record.error()));
  // From here the new copy is in place. A record or note that can't be written is still returned
  // as the job's failure, and then neither the autostart entry nor the restart is reached.
  if (auto stored = record_launcher_install(launcher.id, *record, dirs.data); !stored) return stored;
  install::discard_download(dirs.keep_installers, *downloaded);
  if (auto noted = write_self_update_record(dirs, release.tag, feed::unix_now()); !noted) return noted;
  // Needed on this path because the program may have moved to record->path. run_plain replaces an
  // AppImage at its existing path and has no such step. It comes before the restart is scheduled,
  // so the login entry is dealt with first.
  follow_with_autostart(record->path);
  return start_new_copy(restart, own_pid, record->path);
}

// Runs on the caller's thread up to the start of the job. Its refusals are queued as events too,
// since nothing is returned.
void start_self_update_job(const NativeBackend& backend, const SelfUpdateSeams& seams) {
  BackendShared& shared = *backend.shared;
  const std::optional<core::HostOs> os = backend.host_os();
  if (!backend.own_layout || !os) {
    return finish(shared, fail(package_managed_copy.load()
                                   ? fmt::format("This copy is managed by your package manager; download the new "
                                                 ".deb/.rpm from {}",
                                                 feed::kDownloadHost)
                                   : cannot_update_text()));
  }
  std::optional<core::Release> offer = shared.launcher_offer.copy();
  if (!offer) return finish(shared, fail(std::string("No launcher update is available")));

  const std::string id(launcher_entry().id);
  // try_emplace leaves an existing entry alone, so looking for a running job and claiming the slot
  // are one step, and two requests can't both succeed.
  auto control = std::make_shared<JobControl>(JobControlState::Run);
  // A self-update that runs already ends the request it belongs to.
  const bool taken = shared.job_controls.with([&](auto& controls) { return controls.try_emplace(id, control).second; });
  if (!taken) return;

  SelfUpdateJob job{std::move(*offer), backend.dirs(), backend.http_agents, *backend.own_layout, backend.shared,
                    control, *os, static_cast<core::HostArch>(backend.platform_arch),
                    backend.restart_after_self_update, seams};
  // The job is moved into self_update_job, so after an exception its own pointers are gone. held
  // and control are separate captures that let the handler free the slot and send the end.
  std::shared_ptr<BackendShared> held = backend.shared;
  // mutable is needed to move the captured job out. The body can therefore do its work once only.
  auto body = [job = std::move(job), held, control]() mutable {
    std::string what;
    try {
      self_update_job(std::move(job));
      return;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::error(kBackendLogTarget, "self-update: internal error: {}", what);
    free_slot(*held, control);
    held->restarting.store(false);
    finish(*held, fail(fmt::format("internal error: {}", what)));
  };
  // The body didn't run, so its clean-up didn't either: the slot is freed here, or later requests
  // would find it taken.
  if (auto started = start_job_thread(std::move(body)); !started) {
    log::error(kBackendLogTarget, "failed to spawn thread: {}", started.error());
    free_slot(shared, control);
    finish(shared, fail(fmt::format("internal error: could not start the job ({})", started.error())));
  }
}

}  // namespace qo::native::backend

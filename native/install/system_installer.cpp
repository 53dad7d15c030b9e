#include "native/install/system_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <latch>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/thread_start.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/release_links.h"
#include "core/unicode_text.h"
#include "native/install/installer_download.h"
#include "native/install/process.h"
#include "native/install/system_error.h"
#include "native/install/system_root.h"

namespace qo::native::install {

// Never destroyed: a job thread may still wait on it while the process ends.
SystemInstallerQueue& SYSTEM_INSTALLER_QUEUE = *new SystemInstallerQueue;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install::linux";
// Ends the options of the tools that read it, so a name is never taken for one.
constexpr std::string_view kEndOfOptions = "--";

constexpr std::string_view kNoPolkit = "installing system-wide needs polkit (pkexec), which isn't installed";
constexpr std::string_view kNoAptGet = "this system has no apt-get to install a Debian package with";
constexpr std::string_view kIdentityUnavailable =
    "The installed system package identity is unavailable; refresh before removal";
constexpr std::string_view kIdentityUnsafe = "Unsafe installed system package identity";
constexpr std::string_view kNoFlathub =
    "Flatpak couldn't install the bundle (it needs the Flathub remote for its runtime)";
constexpr std::string_view kThreadRefused = "failed to spawn thread";
constexpr std::size_t kCopyChunk = 65'536;

Unexpected<std::string> failure(std::string_view text) { return fail(std::string(text)); }

std::string_view copy_kind_label(CopyKind kind) {
  switch (kind) {
    case CopyKind::Recorded: return "Qorvel Launcher";
    case CopyKind::MacApplication: return "Applications folder";
    case CopyKind::WindowsInstaller: return "Windows Installer";
    case CopyKind::AppImage: return "AppImage";
    case CopyKind::SystemBinary: return "System binary";
    default: return {};
  }
}

// Whether `name` can reach a root tool as one argument naming a package of `kind`.
bool is_safe_identity(CopyKind kind, std::string_view name) {
  std::string_view allowed = "+-.:_";
  std::size_t longest = 256;
  if (kind == CopyKind::PacmanPackage) {
    allowed = "@+-._";
  } else if (kind == CopyKind::FlatpakApp) {
    allowed = "-._";
    longest = 255;
  }
  if (name.empty() || name.size() > longest || !is_ascii_alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return is_ascii_alnum(c) || allowed.find(c) != std::string_view::npos; });
}

// An exception of a caller's callable ends neither the queue's bookkeeping
// nor the thread; it is a broken invariant.
template <class F>
auto guarded(std::string_view what, F&& call, decltype(call()) otherwise) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    log::internal_error(kLogTarget, fmt::format("{} threw: {}", what, e.what()));
  } catch (...) {
    log::internal_error(kLogTarget, fmt::format("{} threw", what));
  }
  return otherwise;
}

void report_guarded(const QueueProgressReporter& report, bool waiting) {
  guarded(
      "a queue progress report",
      [&] {
        report(waiting);
        return true;
      },
      false);
}

bool contains(const std::vector<std::uint64_t>& tickets, std::uint64_t ticket) {
  return std::find(tickets.begin(), tickets.end(), ticket) != tickets.end();
}

void erase_waiting(SystemInstallerQueue& queue, std::uint64_t ticket) {
  std::erase_if(queue.waiting, [&](const QueuedRequest& r) { return r.ticket == ticket; });
}

Expected<void, std::string> run_waiting_unguarded(SystemInstallerQueue& queue,
                                                  std::span<const std::string> command_words, std::string_view path,
                                                  const std::optional<core::Asset>& package,
                                                  const CancelTest& cancel_requested,
                                                  const QueueProgressReporter& report, const BatchJob& batch_job,
                                                  std::optional<std::uint64_t>& taken) {
  // Declared before the lock, so unwinding unlocks before the turn is released.
  std::optional<InstallerTurn> turn;
  std::unique_lock lock(queue.lock);
  const std::uint64_t ticket = queue.next_ticket++;
  taken = ticket;
  queue.waiting.push_back({{command_words.begin(), command_words.end()}, std::string(path), ticket, package});
  bool reported_waiting = false;
  bool reported_running = false;
  for (std::size_t pass = 1;; ++pass) {
    const auto done = std::find_if(queue.finished.begin(), queue.finished.end(),
                                   [&](const FinishedRequest& f) { return f.ticket == ticket; });
    if (done != queue.finished.end()) {
      std::optional<std::string> outcome = std::move(done->outcome);
      *done = std::move(queue.finished.back());
      queue.finished.pop_back();
      lock.unlock();
      if (outcome) return fail(std::move(*outcome));
      return {};
    }
    if (contains(queue.running, ticket)) {
      // Another thread's batch runs this request; it can no longer be cancelled.
      if (!reported_running) {
        reported_running = true;
        lock.unlock();
        report_guarded(report, false);
        lock.lock();
      } else {
        queue.changed.wait_for(lock, kInstallerQueuePoll);
      }
      continue;
    }
    // A cancel set before the request came does not stop it from running at once.
    if (pass >= 2 && guarded("a cancel test", cancel_requested, false)) {
      erase_waiting(queue, ticket);
      return failure(kCancelled);
    }
    if (!queue.busy) break;
    if (pass == 1) {
      lock.unlock();
      report_guarded(report, true);
      reported_waiting = true;
      lock.lock();
    } else {
      queue.changed.wait_for(lock, kInstallerQueuePoll);
    }
  }

  // This thread runs every waiting request with the same words, in arrival order.
  std::vector<QueuedRequest> members;
  std::vector<std::uint64_t> batch;
  std::vector<std::uint64_t> others;
  std::vector<QueuedRequest> rest;
  for (QueuedRequest& request : queue.waiting) {
    if (std::equal(request.command_words.begin(), request.command_words.end(), command_words.begin(),
                   command_words.end())) {
      batch.push_back(request.ticket);
      if (request.ticket != ticket) others.push_back(request.ticket);
      members.push_back(std::move(request));
    } else {
      rest.push_back(std::move(request));
    }
  }
  queue.waiting = std::move(rest);
  turn.emplace(queue, std::move(others), std::string(kInstallerInterrupted));
  queue.busy = true;
  queue.running = std::move(batch);
  queue.changed.notify_all();
  lock.unlock();

  if (reported_waiting) report_guarded(report, false);
  Expected<void, std::string> result = guarded(
      "the system installer's batch job", [&] { return batch_job(command_words, members); },
      Expected<void, std::string>(failure(kInstallerInterrupted)));
  turn->outcome = result ? std::nullopt : std::optional<std::string>(result.error());
  return result;
}

// What a child printed on each stream and how it ended.
struct CapturedEnd {
  int status = 0;
  std::string output;
  std::string errors;
};

// Runs the host's flatpak with both output streams piped, each read within
// the captured-output limit, and waits for it without a time limit.
Expected<CapturedEnd, std::string> run_flatpak_to_end(ChildCommand command) {
  command.standard_input = StandardStream::Null;
  command.standard_output = StandardStream::Pipe;
  command.standard_error = StandardStream::Pipe;
  auto started = start_child(command);
  if (!started) return fail(fmt::format("couldn't start Flatpak ({})", system_error_text(started.error())));
  CapturedEnd end;
  // Shared with the reader, so nothing of it can end before the reader does.
  struct ErrorReader {
    UniqueFd pipe;
    std::string bytes;
    std::latch done{1};
  };
  auto errors = std::make_shared<ErrorReader>();
  errors->pipe = std::move(started->standard_error);
  const auto reader = start_thread("qorvel-output", [errors] {
    try {
      errors->bytes = read_child_output(std::move(errors->pipe));
    } catch (...) {
      errors->bytes.clear();  // a reader that failed has read nothing
    }
    errors->done.count_down();
  });
  if (!reader) {
    kill_and_reap_child(started->pid);
    return failure(kThreadRefused);
  }
  try {
    end.output = read_child_output(std::move(started->standard_output));
  } catch (...) {
    end.output.clear();
  }
  errors->done.wait();
  end.errors = std::move(errors->bytes);
  const auto status = wait_for_child(started->pid);
  if (!status) {
    log::warn(kLogTarget, "flatpak's end could not be seen ({})", system_error_text(status.error()));
    return failure(kInstallerInterrupted);
  }
  end.status = *status;
  return end;
}

// Runs the host's flatpak with `arguments`, "--" and `app_id`, streams
// inherited and no time limit; true when it exited with code 0.
bool flatpak_removal_succeeded(std::span<const std::string_view> arguments, std::string_view app_id) {
  ChildCommand command = flatpak_command();
  command.args.insert(command.args.end(), arguments.begin(), arguments.end());
  command.args.emplace_back(kEndOfOptions);
  command.args.emplace_back(app_id);
  auto started = start_child(command);
  if (!started) return false;
  const auto status = wait_for_child(started->pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The first of the stream texts that has something after trimming.
std::string flatpak_failure_reason(const CapturedEnd& end) {
  for (const std::string* bytes : {&end.errors, &end.output}) {
    const std::string text = utf8_lossy(*bytes);
    const std::string_view trimmed = core::trim_unicode_white_space(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

Expected<void, std::string> install_flatpak_bundle(const fs::path& bundle, const JobControl& control,
                                                   const ProgressCallback& progress) {
  SystemInstallerQueue& queue = SYSTEM_INSTALLER_QUEUE;
  std::optional<InstallerTurn> turn;
  const QueueProgressReporter report = [&](bool waiting) {
    report_queue_progress(progress, native::Installing{}, waiting);
  };
  bool waited = false;
  {
    std::unique_lock lock(queue.lock);
    if (queue.busy) {
      lock.unlock();
      report_guarded(report, true);
      waited = true;
      lock.lock();
      for (;;) {
        if (is_cancel_requested(control)) return failure(kCancelled);
        if (!queue.busy) break;
        queue.changed.wait_for(lock, kInstallerQueuePoll);
      }
    }
    // No ticket: a bundle install joins no batch, it only holds the turn.
    turn.emplace(queue, std::vector<std::uint64_t>{}, std::nullopt);
    queue.busy = true;
  }
  if (waited) report_guarded(report, false);

  log::info(kLogTarget, "executing flatpak install --reinstall --bundle for {}", bundle.string());
  ChildCommand command = flatpak_command();
  command.args.insert(command.args.end(), kFlatpakBundleInstallArguments.begin(), kFlatpakBundleInstallArguments.end());
  command.args.push_back(bundle.string());
  const auto end = run_flatpak_to_end(std::move(command));
  if (!end) return fail(end.error());
  if (WIFEXITED(end->status) && WEXITSTATUS(end->status) == 0) {
    log::info(kLogTarget, "flatpak install succeeded for {}", bundle.string());
    return {};
  }
  std::string reason = flatpak_failure_reason(*end);
  if (reason.empty()) return failure(kNoFlathub);
  if (reason.starts_with("error: ") || reason.starts_with("Error: ")) reason.erase(0, 7);
  return fail(fmt::format("Flatpak couldn't install the bundle: {}", reason));
}

// The name a removal hands to the root tool.
Expected<std::string, std::string> removal_package_name(std::string_view product_id, const InstalledCopy& copy,
                                                        const core::BrandProfile& profile) {
  const bool recorded_kind = copy.kind == CopyKind::DebianPackage || copy.kind == CopyKind::RpmPackage;
  if (profile.publishable && recorded_kind) return check_package_identity(copy);
  // Without the flag the product id stands in for a missing name, but no name
  // reaches a root tool unchecked.
  std::string name = copy.package_name.value_or(std::string(product_id));
  if (!is_safe_identity(copy.kind, name)) return failure(kIdentityUnsafe);
  return name;
}

Expected<void, std::string> remove_flatpak(std::string_view product_id, const JobControl& control,
                                           const ProgressCallback& progress, const core::BrandProfile& profile) {
  core::ProfileProduct product{};
  product.id = product_id;
  const std::string app_id = core::product_app_id(profile, product);
  if (!is_safe_identity(CopyKind::FlatpakApp, app_id)) return failure(kIdentityUnsafe);
  if (flatpak_removal_succeeded(kFlatpakUserRemovalArguments, app_id)) return {};
  if (in_flatpak_sandbox()) {
    if (flatpak_removal_succeeded(kFlatpakSystemRemovalArguments, app_id)) return {};
    return fail(fmt::format("couldn't uninstall {}", app_id));
  }
  std::vector<std::string_view> words(kFlatpakSystemRemovalWords.begin(), kFlatpakSystemRemovalWords.end());
  words.push_back(kEndOfOptions);
  return run_privileged(words, app_id, std::nullopt, control, progress, native::Removing{});
}

// A folder of the user's own (0700) for the package copies that one root
// command reads, made fresh for that command and removed with everything in
// it when the command has ended.
class PrivateFolder {
 public:
  static Expected<PrivateFolder, std::string> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "qorvel-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
    return PrivateFolder(fs::path(pattern));
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  // Copies the package file at `source` into a folder of its own in here,
  // under the same name (package tools go by the suffix), and checks the copy
  // against `package`: what was verified is what the root tool reads.
  Expected<fs::path, std::string> verified_copy(std::size_t index, const std::string& source,
                                                const core::Asset& package) const {
    const fs::path folder = path_ / std::to_string(index);
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(system_error_text(errno));
    std::string name = fs::path(source).filename().string();
    if (!core::is_safe_file_name(name)) name = core::is_safe_file_name(package.name) ? package.name : "package";
    const fs::path copy = folder / name;
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) return fail(system_error_text(errno));
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return fail(system_error_text(errno));
    // One byte past the package's size is enough for the check to refuse a
    // file that has grown, however long it keeps growing.
    std::string buffer(kCopyChunk, '\0');
    std::uint64_t copied = 0;
    while (copied <= package.size) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(system_error_text(errno));
      if (n == 0) break;
      if (!write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        return fail(system_error_text(errno));
      }
      copied += static_cast<std::uint64_t>(n);
    }
    if (!out.close()) return fail(system_error_text(errno));
    if (auto checked = verify_download(package, copy); !checked) {
      log::warn(kLogTarget, "{} no longer matches its verified download ({}); not handed to the system installer",
                source, checked.error());
      return fail(std::move(checked.error()));
    }
    return copy;
  }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}

  fs::path path_;
};

}  // namespace

InstallerTurn::~InstallerTurn() { release_installer_turn(*this); }

void release_installer_turn(InstallerTurn& turn) {
  if (turn.released) return;
  turn.released = true;
  SystemInstallerQueue& queue = turn.queue;
  std::lock_guard lock(queue.lock);
  queue.busy = false;
  queue.running.clear();
  for (const std::uint64_t ticket : turn.tickets) queue.finished.push_back({ticket, turn.outcome});
  queue.changed.notify_all();
}

Expected<void, std::string> install_system_package(core::PackageKind kind, const fs::path& path,
                                                   const core::Asset& verified_as, const JobControl& control,
                                                   const ProgressCallback& progress) {
  switch (kind) {
    case core::PackageKind::Deb:
      if (!find_system_tool("apt-get")) return failure(kNoAptGet);
      return run_privileged(kDebianInstallWords, path.string(), verified_as, control, progress, native::Installing{});
    case core::PackageKind::Rpm: {
      // rpm itself is looked for only when the command runs.
      std::span<const std::string_view> words = kRpmInstallWords;
      if (find_system_tool("dnf")) {
        words = kDnfInstallWords;
      } else if (find_system_tool("zypper")) {
        words = kZypperInstallWords;
      }
      return run_privileged(words, path.string(), verified_as, control, progress, native::Installing{});
    }
    case core::PackageKind::Flatpak:
      return install_flatpak_bundle(path, control, progress);
    default:
      return fail(fmt::format("{} isn't a system package", core::package_kind_label(kind)));
  }
}

Expected<void, std::string> remove_system_package(std::string_view product_id, const InstalledCopy& copy,
                                                  const JobControl& control, const ProgressCallback& progress,
                                                  const core::BrandProfile& profile) {
  std::span<const std::string_view> table;
  bool reads_end_of_options = true;
  switch (copy.kind) {
    case CopyKind::DebianPackage:
      table = find_system_tool("apt-get") ? std::span<const std::string_view>(kAptGetRemovalWords)
                                          : kDpkgRemovalWords;
      break;
    case CopyKind::RpmPackage:
      if (find_system_tool("dnf")) {
        table = kDnfRemovalWords;
        reads_end_of_options = false;  // not relied on for dnf; the name check alone keeps options out
      } else {
        table = kRpmRemovalWords;
      }
      break;
    case CopyKind::PacmanPackage:
      table = kPacmanRemovalWords;
      break;
    case CopyKind::FlatpakApp:
      return remove_flatpak(product_id, control, progress, profile);
    default:
      return fail(fmt::format("{} isn't a system package", copy_kind_label(copy.kind)));
  }
  const auto name = removal_package_name(product_id, copy, profile);
  if (!name) return fail(name.error());
  std::vector<std::string_view> words(table.begin(), table.end());
  if (reads_end_of_options) words.push_back(kEndOfOptions);
  return run_privileged(words, *name, std::nullopt, control, progress, native::Removing{});
}

Expected<void, std::string> run_privileged(std::span<const std::string_view> command_words, std::string_view path,
                                           const std::optional<core::Asset>& package, const JobControl& control,
                                           const ProgressCallback& progress, const InstallProgress& progress_value) {
  const std::vector<std::string> words(command_words.begin(), command_words.end());
  const std::string owned_path(path);
  return run_waiting(
      SYSTEM_INSTALLER_QUEUE, words, owned_path, package, [&control] { return is_cancel_requested(control); },
      [&](bool waiting) { report_queue_progress(progress, progress_value, waiting); }, run_installer_batch);
}

Expected<void, std::string> run_waiting(SystemInstallerQueue& queue, std::span<const std::string> command_words,
                                        std::string_view path, const std::optional<core::Asset>& package,
                                        const CancelTest& cancel_requested, const QueueProgressReporter& report,
                                        const BatchJob& batch_job) {
  std::optional<std::uint64_t> ticket;
  try {
    return run_waiting_unguarded(queue, command_words, path, package, cancel_requested, report, batch_job, ticket);
  } catch (const std::exception& e) {
    log::internal_error(kLogTarget, fmt::format("the system installer queue failed: {}", e.what()));
  } catch (...) {
    log::internal_error(kLogTarget, "the system installer queue failed");
  }
  // A request left behind would be run for a thread that no longer waits.
  if (ticket) {
    std::lock_guard lock(queue.lock);
    erase_waiting(queue, *ticket);
    std::erase_if(queue.finished, [&](const FinishedRequest& f) { return f.ticket == *ticket; });
  }
  return failure(kInstallerInterrupted);
}

bool is_cancel_requested(const JobControl& control) { return control.load() == native::JobControlState::Cancel; }

void report_queue_progress(const ProgressCallback& progress, const InstallProgress& progress_value, bool waiting) {
  if (!progress) return;
  if (waiting) {
    progress(native::Waiting{});
  } else {
    progress(progress_value);
  }
}

Expected<void, std::string> run_installer_batch(std::span<const std::string> command_words,
                                                std::span<const QueuedRequest> batch) {
  auto result = [&]() -> Expected<void, std::string> {
    std::vector<std::string> arguments(command_words.begin(), command_words.end());
    // Removed with the copies in it once the command has ended.
    std::optional<PrivateFolder> copies;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const QueuedRequest& request = batch[i];
      if (!request.package) {
        arguments.push_back(request.path);
        continue;
      }
      if (!copies) {
        auto made = PrivateFolder::make();
        if (!made) return fail(std::move(made.error()));
        copies.emplace(std::move(*made));
      }
      auto copy = copies->verified_copy(i, request.path, *request.package);
      if (!copy) return fail(std::move(copy.error()));
      arguments.push_back(copy->string());
    }
    return install_with_pkexec(arguments);
  }();
  if (!result && batch.size() >= 2 && result.error() != kCancelled) {
    return fail(
        fmt::format("{} while handling {} apps together. Try them one at a time.", result.error(), batch.size()));
  }
  return result;
}

namespace {

// The root tool comes by its absolute path; the PATH pkexec is handed still
// keeps absolute entries only, so that nothing pkexec looks up there can be
// a program planted in the working folder.
std::vector<std::string> environment_for_pkexec() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("PATH=")) {
      environment.emplace_back(text);
      continue;
    }
    std::string kept;
    std::string_view rest = text.substr(5);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view element = rest.substr(0, colon);
      if (element.starts_with('/')) {
        if (!kept.empty()) kept += ':';
        kept += element;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    environment.push_back("PATH=" + kept);
  }
  return environment;
}

}  // namespace

Expected<void, std::string> install_with_pkexec(std::span<const std::string> arguments) {
  // Never from the PATH: a "pkexec" or a package tool planted in a folder of
  // the user's would be handed the administrator's approval.
  const auto pkexec = find_system_tool("pkexec");
  if (!pkexec) return failure(kNoPolkit);
  ChildCommand command;
  command.program = pkexec->string();
  command.args.assign(arguments.begin(), arguments.end());
  if (!command.args.empty()) {
    const auto tool = find_system_tool(command.args.front());
    if (!tool) return fail(fmt::format("this system has no {} in its system folders", command.args.front()));
    command.args.front() = tool->string();
  }
  command.environment = environment_for_pkexec();
  scrub_appimage_env(command);
  auto started = start_child(command);
  if (!started) return fail(fmt::format("couldn't ask for permission ({})", system_error_text(started.error())));
  const auto status = wait_for_child(started->pid);
  if (!status) {
    log::warn(kLogTarget, "the system installer's end could not be seen ({})", system_error_text(status.error()));
    return failure(kInstallerInterrupted);
  }
  if (!WIFEXITED(*status)) return failure(kInstallerInterrupted);
  const int code = WEXITSTATUS(*status);
  if (code == 126 || code == 127) {
    // Also what pkexec gives when it is refused or has no authority, and what a
    // missing tool gives: the code tells support which it was.
    log::info(kLogTarget, "pkexec ended with exit status {}, reported as cancelled", code);
    return failure(kCancelled);
  }
  if (code == 0) return {};
  return fail(fmt::format("the system installer stopped with error {}", code));
}

Expected<std::string, std::string> check_package_identity(const InstalledCopy& copy) {
  if (!copy.package_name) return failure(kIdentityUnavailable);
  if (!is_safe_identity(copy.kind, *copy.package_name)) return failure(kIdentityUnsafe);
  return *copy.package_name;
}

}  // namespace qo::native::install

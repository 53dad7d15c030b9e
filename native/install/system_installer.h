// Packages that belong to the operating system rather than to the user:
// Debian and RPM installs, their removals (pacman's too) and the system-wide
// Flatpak removal run the distribution's tool as root through "pkexec", so the
// desktop asks for administrator approval; a Flatpak bundle installs for the
// current user without approval.
//
// Every root command of this process goes through one queue, so only one
// system installer runs at a time. Requests that wait while another one runs
// and have the same command words are joined into one root command, so one
// approval covers several apps of an "update all". A Flatpak bundle install
// joins no batch but takes the same turn. The queue orders this process's
// threads only; the operation lock that callers hold separates the programs.
//
// Results are success or one error text; "cancelled" marks a cancellation.
// Any thread may call these; the command runs on the caller's thread, and the
// queue's lock is never held while a command runs or progress is reported.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/install/detection.h"
#include "native/net/job_control.h"

namespace qo::native::install {

using native::InstallProgress;
using native::JobControl;
using native::ProgressCallback;

// Command words of the root commands; the package paths or the package name
// follow them.
inline constexpr std::array<std::string_view, 6> kDebianInstallWords = {
    "apt-get", "-o", "DPkg::Lock::Timeout=60", "install", "-y", "--allow-downgrades"};
inline constexpr std::array<std::string_view, 3> kDnfInstallWords = {"dnf", "install", "-y"};
inline constexpr std::array<std::string_view, 4> kZypperInstallWords = {"zypper", "--non-interactive", "install",
                                                                        "--allow-unsigned-rpm"};
inline constexpr std::array<std::string_view, 3> kRpmInstallWords = {"rpm", "-U", "--replacepkgs"};
inline constexpr std::array<std::string_view, 5> kAptGetRemovalWords = {"apt-get", "-o", "DPkg::Lock::Timeout=60",
                                                                        "remove", "-y"};
inline constexpr std::array<std::string_view, 2> kDpkgRemovalWords = {"dpkg", "-r"};
inline constexpr std::array<std::string_view, 3> kDnfRemovalWords = {"dnf", "remove", "-y"};
inline constexpr std::array<std::string_view, 2> kRpmRemovalWords = {"rpm", "-e"};
inline constexpr std::array<std::string_view, 3> kPacmanRemovalWords = {"pacman", "-R", "--noconfirm"};
inline constexpr std::array<std::string_view, 5> kFlatpakSystemRemovalWords = {"flatpak", "uninstall", "--system", "-y",
                                                                               "--noninteractive"};

// Arguments of the host's `flatpak` that run without approval.
inline constexpr std::array<std::string_view, 6> kFlatpakBundleInstallArguments = {
    "install", "--user", "-y", "--noninteractive", "--reinstall", "--bundle"};
inline constexpr std::array<std::string_view, 4> kFlatpakUserRemovalArguments = {"uninstall", "--user", "-y",
                                                                                 "--noninteractive"};
inline constexpr std::array<std::string_view, 4> kFlatpakSystemRemovalArguments = {"uninstall", "--system", "-y",
                                                                                   "--noninteractive"};

// The outcome of a batch whose runner ended before its command gave one.
inline constexpr std::string_view kInstallerInterrupted = "the system installer was interrupted";
inline constexpr std::string_view kCancelled = "cancelled";

// Longest wait between two looks at the queue, so a cancel is seen in time.
inline constexpr std::chrono::milliseconds kInstallerQueuePoll{100};

struct QueuedRequest {
  std::vector<std::string> command_words;  // program name first
  std::string path;                        // the package file, or the name or id to remove
  std::uint64_t ticket = 0;
  // For a package file: the size and SHA-256 it was verified to have. The
  // root tool gets a copy checked against them just before it runs.
  std::optional<core::Asset> package = std::nullopt;
};

struct FinishedRequest {
  std::uint64_t ticket = 0;
  std::optional<std::string> outcome;  // none for success, else the error text
};

// The one queue of root commands. Everything but the lock and the condition
// variable is read and changed only under `lock`; waiters are woken on every
// change.
struct SystemInstallerQueue {
  SystemInstallerQueue() = default;
  SystemInstallerQueue(const SystemInstallerQueue&) = delete;
  SystemInstallerQueue& operator=(const SystemInstallerQueue&) = delete;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<QueuedRequest> waiting;     // in arrival order
  std::vector<std::uint64_t> running;     // tickets of the batch now run; empty when none runs
  std::vector<FinishedRequest> finished;  // results of batch members another thread ran, not yet collected
  std::uint64_t next_ticket = 0;
  bool busy = false;  // a turn is held: a batch of root commands or a Flatpak bundle install
};

// The queue of this process, living as long as the process.
extern SystemInstallerQueue& SYSTEM_INSTALLER_QUEUE;

// A held turn of `queue`, whose `busy` its taker has set. Dropping it, also
// while an exception unwinds, runs `release_installer_turn`, so the batch's
// other members always get an answer.
class InstallerTurn {
 public:
  InstallerTurn(SystemInstallerQueue& queue, std::vector<std::uint64_t> tickets, std::optional<std::string> outcome)
      : queue(queue), tickets(std::move(tickets)), outcome(std::move(outcome)) {}
  ~InstallerTurn();
  InstallerTurn(const InstallerTurn&) = delete;
  InstallerTurn& operator=(const InstallerTurn&) = delete;

  SystemInstallerQueue& queue;
  std::vector<std::uint64_t> tickets;  // the batch's members other than the runner
  std::optional<std::string> outcome;  // none for success
  bool released = false;
};

// Ends `turn` once: the queue is idle again, each of its tickets gets a
// finished record with a copy of its outcome, and every waiter wakes.
void release_installer_turn(InstallerTurn& turn);

// Installs a downloaded `Deb`, `Rpm` or `Flatpak` package file. A `Deb` or
// `Rpm` file must still have the size and SHA-256 of `verified_as` (its
// `sha256` set) when the root tool reads it; a Flatpak bundle installs for
// the user and is not checked again. Other kinds give "{} isn't a system
// package" with the kind's label.
Expected<void, std::string> install_system_package(core::PackageKind kind, const std::filesystem::path& path,
                                                   const core::Asset& verified_as, const JobControl& control,
                                                   const ProgressCallback& progress);

// Removes the product's Debian, RPM or pacman package, or its Flatpak (by
// the product's application id in `profile`). Package names are checked
// with `check_package_identity`'s rules in both modes and follow "--" where
// the tool reads it. Other copies give "{} isn't a system package".
Expected<void, std::string> remove_system_package(std::string_view product_id, const InstalledCopy& copy,
                                                  const JobControl& control, const ProgressCallback& progress,
                                                  const core::BrandProfile& profile = core::active_brand_profile());

// Runs `command_words` followed by `path` (a checked copy of it for a
// `package` file) as root through the queue: reports `Waiting` while it
// waits and `progress_value` once it runs (nothing when it found the queue
// idle: its caller has reported already).
Expected<void, std::string> run_privileged(std::span<const std::string_view> command_words, std::string_view path,
                                           const std::optional<core::Asset>& package, const JobControl& control,
                                           const ProgressCallback& progress, const InstallProgress& progress_value);

using CancelTest = std::function<bool()>;
// Called with true when the request starts waiting, false when it runs.
using QueueProgressReporter = std::function<void(bool waiting)>;
// Runs one root command for the requests of `batch`, all with the same
// words, in arrival order.
using BatchJob = std::function<Expected<void, std::string>(std::span<const std::string> command_words,
                                                           std::span<const QueuedRequest> batch)>;

// Queues one request and returns its result once it has run, in this
// thread's batch or another's. While waiting (not once its batch runs) it
// gives "cancelled" within about 100 ms of `cancel_requested` turning true,
// checked from the second look at the queue on.
Expected<void, std::string> run_waiting(SystemInstallerQueue& queue, std::span<const std::string> command_words,
                                        std::string_view path, const std::optional<core::Asset>& package,
                                        const CancelTest& cancel_requested, const QueueProgressReporter& report,
                                        const BatchJob& batch_job);

// True only for cancel; pause and run let the request go on.
bool is_cancel_requested(const JobControl& control);

// Reports `Waiting` when `waiting`, else `progress_value`.
void report_queue_progress(const ProgressCallback& progress, const InstallProgress& progress_value, bool waiting);

// One root command of the words followed by every request's path, in order.
// Package files are first copied into one new private folder (0700, made for
// this command and removed after it) and each copy is checked with
// `verify_download` against its request's `package`; the root tool gets the
// copies, and a failed check runs nothing. An error of a batch of two or
// more, other than "cancelled", is "{} while handling {} apps together. Try
// them one at a time.".
Expected<void, std::string> run_installer_batch(std::span<const std::string> command_words,
                                                std::span<const QueuedRequest> batch);

// Runs "pkexec" with `arguments`, streams inherited and no time limit. pkexec
// and the root tool named by the first argument are taken only from the
// system tool folders (`find_system_tool`), never from the PATH, and the
// tool's absolute path is handed to pkexec in place of its name; a missing
// tool gives "this system has no {} in its system folders". Exit codes 126
// and 127 (approval dismissed or refused) give "cancelled", the code logged.
Expected<void, std::string> install_with_pkexec(std::span<const std::string> arguments);

// The package name of a Debian, RPM or pacman copy, or the application id of
// a Flatpak, when it is safe to hand to a root tool as one argument: it begins
// with an ASCII letter or digit and holds only what its kind allows (letters,
// digits and "+-.:_"; pacman "@+-._"; Flatpak "-._"), at most 256 bytes (255
// for a Flatpak). Else "The installed system package identity is unavailable;
// refresh before removal" or "Unsafe installed system package identity".
Expected<std::string, std::string> check_package_identity(const InstalledCopy& copy);

}  // namespace qo::native::install

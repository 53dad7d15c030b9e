// How the install pipeline and the backend start outside programs: captured
// (waited for within a time limit, output kept) or detached (left running, a
// thread reaps it), through "flatpak-spawn --host" for host programs when the
// launcher runs inside a Flatpak sandbox, and without the variables an
// AppImage runtime put into the launcher's environment. Nothing is cached:
// every call looks at the environment and the file system again. Any thread
// may call any of these.
//
// A bare program name is looked up in the absolute PATH entries only (base's
// runner), so a program planted in the working folder is never started;
// `find_in_path` answers presence questions with the plain PATH rules.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"
#include "base/expected.h"
#include "base/unique_fd.h"

namespace qo::native::install {

using qo::ChildCommand;
using qo::StandardStream;

// Output kept per stream of a captured run; the pipe is closed unread after it.
inline constexpr std::size_t kCapturedOutputLimit = 8'388'608;
// Pause between two status checks of a captured run.
inline constexpr std::chrono::nanoseconds kCapturedPollInterval{15'000'000};
// Time limit of the host `flatpak` availability test.
inline constexpr std::chrono::seconds kFlatpakCheckTimeLimit{3};

inline constexpr const char* kSandboxMarkerVariable = "FLATPAK_ID";
inline constexpr std::string_view kSandboxMarkerFile = "/.flatpak-info";
inline constexpr const char* kAppImageMarkerVariable = "APPIMAGE";

// What an AppImage runtime sets, removed from a child's environment in this order.
inline constexpr std::array<std::string_view, 11> kAppImageVariables = {
    "LD_LIBRARY_PATH", "LD_PRELOAD",  "APPDIR",   "APPIMAGE",   "ARGV0",          "OWD",
    "GDK_PIXBUF_MODULE_FILE", "GIO_MODULE_DIR", "GTK_PATH", "PYTHONHOME", "QT_PLUGIN_PATH"};

// True when `FLATPAK_ID` is set (even empty) or "/.flatpak-info" exists
// (links followed), under the system root seam.
bool in_flatpak_sandbox();

// Adds the AppImage variables to `command`'s environment removals when
// `APPIMAGE` is set, whatever its value; otherwise leaves it as it is.
void scrub_appimage_env(ChildCommand& command);

// Runs `program` with `args` (scrubbed; standard input null, output and error
// piped) and waits for it within `time_limit`, of which the messages give the
// whole seconds. Success holds standard output, decoded lossily as UTF-8.
// Failures: "couldn't start {} ({})", "{} didn't finish within {} seconds"
// (the child killed and reaped), the trimmed standard error text of a failed
// run, or "{} failed ({})" with `exit_status_text` when that is empty.
// Never adds the host prefix.
Expected<std::string, std::string> run_command_captured(std::string_view program, const std::vector<std::string>& args,
                                                        std::chrono::nanoseconds time_limit);

// Reads `pipe` until end of file or `limit` bytes, resuming reads a signal
// interrupted; ends quietly on any other error with what it had. Closes the
// pipe and returns the bytes.
std::string read_child_output(UniqueFd pipe, std::size_t limit = kCapturedOutputLimit);

// "exit status: 1", "signal: 13 (SIGPIPE)", "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(int wait_status);

// Starts `command` exactly as given but for all three standard streams on the
// null device, and leaves it to a detached reaper thread. Fails with
// "couldn't start it ({})", or "failed to spawn thread" (the child killed).
Expected<void, std::string> spawn_detached(ChildCommand command);

// The reaper thread's body: waits for the child and drops its status.
using qo::reap_detached_child;

// Starts the installed program at the full path `program` detached, from the
// folder that holds it, on the host.
Expected<void, std::string> spawn_app_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

// The scrubbed command that runs the host's `flatpak`; the caller appends its
// arguments and starts it.
ChildCommand flatpak_command();

// `run_command_captured` of the host's `flatpak` with `args`.
Expected<std::string, std::string> run_flatpak_captured(const std::vector<std::string>& args,
                                                        std::chrono::nanoseconds time_limit);

// Inside a sandbox, whether "flatpak-spawn --host flatpak --version" succeeds
// within 3 s; outside, whether `find_in_path` finds "flatpak".
bool flatpak_available();

// Opens a file, folder or web address with "xdg-open" on the host, detached;
// the result tells only whether "xdg-open" started.
Expected<void, std::string> open_with_default_app(std::string_view target);

// Opens the folder that holds `path` (the path itself when it has no parent).
Expected<void, std::string> reveal_in_folder(const std::filesystem::path& path);

// The first PATH entry (an empty one is the working folder) joined with
// `name` that is a regular file, links followed, executable or not, as
// joined; none when PATH is unset or nothing matches. For presence tests:
// a program to start is taken from an absolute entry only.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

}  // namespace qo::native::install

/*
 * Runs outside programs and turns their failures into message text. A captured run drains the
 * child's two output pipes on reader threads while the calling thread polls for the exit, and
 * joins the two sides through latches once the child has ended. A detached run reports only
 * whether the start worked. Commands meant for the host are built in one place, which adds the
 * sandbox prefix, so callers need not know where the launcher runs.
 */
#include "native/install/process.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/thread_start.h"
#include "base/utf8.h"
#include "core/unicode_text.h"
#include "native/install/system_error.h"
#include "native/install/system_root.h"

namespace qo::native::install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kThreadRefused = "failed to spawn thread";

// Host programs inside a sandbox run as "flatpak-spawn --host PROGRAM ARGS".
ChildCommand host_command(std::string program, std::vector<std::string> args) {
  ChildCommand command;
  if (in_flatpak_sandbox()) {
    command.program = "flatpak-spawn";
    command.args = {"--host", std::move(program)};
    command.args.insert(command.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  } else {
    command.program = std::move(program);
    command.args = std::move(args);
  }
  scrub_appimage_env(command);
  return command;
}

// What one output reader read; shared with the reader, which a run that
// timed out leaves to end by itself.
struct ReaderEnd {
  // Written by the reader before it counts `done` down and read by the runner only after waiting
  // on `done`; that order is what makes a mutex unnecessary.
  std::string bytes;
  std::latch done{1};
};

// Gives null when no thread could be started. Otherwise the record is owned jointly by caller and
// thread, so either may let go first.
std::shared_ptr<ReaderEnd> start_reader(UniqueFd pipe) {
  auto end = std::make_shared<ReaderEnd>();
  // A thread's body must be copyable: the pipe rides in a shared record, closed
  // when the body is dropped unrun.
  auto held = std::make_shared<UniqueFd>(std::move(pipe));
  const auto started = start_thread("qorvel-output", [held, end] {
    // Nothing may skip the count-down below: a runner waiting on the latch would block forever.
    try {
      end->bytes = read_child_output(std::move(*held));
    } catch (...) {
      end->bytes.clear();  // a reader that failed has read nothing
    }
    end->done.count_down();
  });
  if (!started) return nullptr;
  return end;
}

// Whole seconds, rounded towards zero: a limit of 1.5 s reads "1".
std::string seconds_of(std::chrono::nanoseconds limit) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

bool in_flatpak_sandbox() {
  if (std::getenv(kSandboxMarkerVariable) != nullptr) return true;
  struct stat st {};
  return ::stat(system_path(kSandboxMarkerFile).c_str(), &st) == 0;
}

void scrub_appimage_env(ChildCommand& command) {
  if (std::getenv(kAppImageMarkerVariable) == nullptr) return;
  // Without the marker, variables such as LD_LIBRARY_PATH are the user's own settings and must
  // reach the child.
  for (const auto name : kAppImageVariables) command.environment_removals.emplace_back(name);
}

std::string read_child_output(UniqueFd pipe, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // Never asks for more than is left, so the result cannot pass the limit. With a limit of
    // 100000 and a full first read of 65536 bytes, the second asks for at most 34464.
    const std::size_t room = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(pipe.get(), buffer, room);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Closed unread past the limit: a writer that goes on meets a broken pipe.
  pipe.reset();
  return bytes;
}

// Expects the status of a child that has ended, since whatever is not a normal exit is read as a
// signal. A signal without a known abbreviation is given by number alone.
std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  const int signal = WTERMSIG(wait_status);
  std::string text = fmt::format("signal: {}", signal);
  if (const char* name = ::sigabbrev_np(signal)) text += fmt::format(" (SIG{})", name);
  if (WCOREDUMP(wait_status)) text += " (core dumped)";
  return text;
}

Expected<std::string, std::string> run_command_captured(std::string_view program, const std::vector<std::string>& args,
                                                        std::chrono::nanoseconds time_limit) {
  ChildCommand command;
  command.program = std::string(program);
  scrub_appimage_env(command);
  command.args = args;
  // With no input to read, a tool that asks a question gets end of file instead of waiting on the
  // launcher's terminal.
  command.standard_input = StandardStream::Null;
  command.standard_output = StandardStream::Pipe;
  command.standard_error = StandardStream::Pipe;
  auto started = start_child(command);
  if (!started) return fail(fmt::format("couldn't start {} ({})", program, system_error_text(started.error())));
  const pid_t pid = started->pid;

  // Each pipe gets its own thread because a child blocks once a pipe it writes to is full; reading
  // the two one after the other could leave both sides waiting.
  const auto output = start_reader(std::move(started->standard_output));
  if (!output) {
    kill_and_reap_child(pid);
    return fail(std::string(kThreadRefused));
  }
  const auto errors = start_reader(std::move(started->standard_error));
  if (!errors) {
    // No one else would reap the child after this return. The first reader keeps its own share of
    // its record and can finish alone.
    kill_and_reap_child(pid);
    return fail(std::string(kThreadRefused));
  }

  const auto start = Clock::now();
  // The pause between two checks ends early when the child exits, so a
  // quick tool costs its own time and not a whole pause on top.
  const UniqueFd exited = open_child_exit_descriptor(pid);
  std::optional<int> status;
  for (;;) {
    // The status is checked before the clock, so a child that has already ended counts as finished
    // even when the limit has just passed, and a zero limit still gets one check.
    const auto polled = poll_child(pid);
    if (!polled) break;
    if (*polled) {
      status = **polled;
      break;
    }
    const auto elapsed = Clock::now() - start;
    if (elapsed >= time_limit) break;
    // Cuts the last pause to the time left: 2.990 s into a 3 s limit, it is 10 ms instead of 15.
    const auto pause = std::min<std::chrono::nanoseconds>(kCapturedPollInterval, time_limit - elapsed);
    if (exited.valid()) {
      pollfd watch{.fd = exited.get(), .events = POLLIN, .revents = 0};
      // Rounded up because poll takes whole milliseconds: 0.4 ms rounded down would be 0, and the
      // loop would spin until the limit.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(pause).count();
      (void)::poll(&watch, 1, static_cast<int>(ms));
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  if (!status) {
    // A process the child left behind may hold the pipes for long; the
    // readers end by themselves.
    kill_and_reap_child(pid);
    return fail(fmt::format("{} didn't finish within {} seconds", program, seconds_of(time_limit)));
  }
  // The child's exit does not mean its output has been read; the bytes are complete only after
  // both latches open.
  output->done.wait();
  errors->done.wait();
  // Exit status 0 is success even when the tool wrote warnings to standard error, which are then
  // dropped.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return utf8_lossy(output->bytes);
  const std::string error_text = utf8_lossy(errors->bytes);
  const std::string_view trimmed = core::trim_unicode_white_space(error_text);
  // The tool's own words are preferred: "no such ref\n" with exit status 2 is returned as "no such
  // ref", while blank error text falls through to "{} failed (exit status: 2)".
  if (!trimmed.empty()) return fail(std::string(trimmed));
  return fail(fmt::format("{} failed ({})", program, exit_status_text(*status)));
}

Expected<void, std::string> spawn_detached(ChildCommand command) {
  auto started = start_detached_child(std::move(command));
  if (started) return {};
  if (started.error().no_thread) return fail(std::string(kThreadRefused));
  return fail(fmt::format("couldn't start it ({})", system_error_text(started.error().error_number)));
}

Expected<void, std::string> spawn_app_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
  ChildCommand command = host_command(program.string(), args);
  // A bare name has no parent folder, so the working folder is left unset.
  if (program.has_parent_path()) command.working_folder = program.parent_path().string();
  return spawn_detached(std::move(command));
}

// In a sandbox the argument list already holds "--host" and "flatpak", so callers must append to
// it and not replace it.
ChildCommand flatpak_command() { return host_command("flatpak", {}); }

Expected<std::string, std::string> run_flatpak_captured(const std::vector<std::string>& args,
                                                        std::chrono::nanoseconds time_limit) {
  const ChildCommand command = flatpak_command();
  // Only the program and arguments are carried over; the environment removals are made afresh by
  // the captured run.
  std::vector<std::string> all = command.args;
  all.insert(all.end(), args.begin(), args.end());
  return run_command_captured(command.program, all, time_limit);
}

bool flatpak_available() {
  if (in_flatpak_sandbox()) {
    // Finding "flatpak-spawn" would say nothing about the host, so the host's flatpak is actually
    // run; the caller may block for the whole limit.
    return run_command_captured("flatpak-spawn", {"--host", "flatpak", "--version"}, kFlatpakCheckTimeLimit)
        .has_value();
  }
  return find_in_path("flatpak").has_value();
}

Expected<void, std::string> open_with_default_app(std::string_view target) {
  return spawn_detached(host_command("xdg-open", {std::string(target)}));
}

Expected<void, std::string> reveal_in_folder(const std::filesystem::path& path) {
  // "/a/b.txt" opens "/a", while a plain "b.txt" has no parent and is opened itself.
  const std::filesystem::path parent = path.parent_path();
  return open_with_default_app((parent.empty() ? path : parent).string());
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  std::string_view rest = value;
  for (;;) {
    const std::size_t colon = rest.find(':');
    // For PATH "/usr/bin::/opt" and name "x" the candidates are "/usr/bin/x", "x" and "/opt/x".
    // After the last colon `colon` is npos, and substr takes the whole remainder.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace qo::native::install

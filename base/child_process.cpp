/*
 * Finds programs, starts them through posix_spawn and collects their exits. Every start goes
 * through start_with, which opens the pipes, resolves the program, builds arguments and
 * environment and returns the pid with the parent's pipe ends. run_child adds a deadline and an
 * output limit and reaps the child itself; start_detached_child leaves that to a thread. After
 * start_child the caller holds the pid and has to see that it is reaped, with poll_child,
 * wait_for_child or kill_and_reap_child.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/thread_start.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

extern char** environ;

namespace qo {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the list of steps the child takes before the program runs. It is destroyed only when its
// initialisation succeeded, and not copied, as two owners would destroy it twice.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

  // An empty signal mask and the default SIGPIPE: a child must not inherit a
  // blocked signal or an ignored broken pipe from this process.
  int reset_signals() {
    if (!ok_) return ENOMEM;
    sigset_t empty;
    sigset_t pipe_only;
    sigemptyset(&empty);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (const int e = ::posix_spawnattr_setsigmask(&attributes_, &empty); e != 0) return e;
    if (const int e = ::posix_spawnattr_setsigdefault(&attributes_, &pipe_only); e != 0) return e;
    // The mask and the defaults set above take effect only when their flags are set too.
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a shell would start: a regular file this process may execute.
bool is_executable_file(const std::string& path) {
  // AT_EACCESS asks with the effective user and group, as starting the program does, rather than
  // the real ones.
  return is_regular_file(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> search(std::string_view name, std::optional<std::string_view> search_path,
                                  bool (*accept)(const std::string&)) {
  // A name with a NUL inside would be cut short at c_str(), so the file tested would not be the
  // one named.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    // A name with a slash is never searched for: an absolute one is tested as it stands, a
    // relative one is refused.
    if (name.front() != '/') return std::nullopt;
    std::string path(name);
    return accept(path) ? std::optional<std::string>(path) : std::nullopt;
  }
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // For the name "x", the path "/usr/bin::bin:/opt/" tries /usr/bin/x and /opt/x and passes over
    // the empty and the relative entry.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (accept(candidate)) return candidate;
    }
    // The last entry has to end the loop here, because npos + 1 wraps to 0 and would search that
    // entry for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Blocks until `pid` is reaped; the only wait that may block.
void reap(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is repeated; any other error, such as no such child, ends the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

// Tells a pipe that could not be opened from any later failure, which run_child reports as
// different errors; error_number is an errno value in both cases.
struct StartFailure {
  bool no_pipe = false;
  int error_number = 0;
};

// The pipe of one standard stream, or none when it does not ask for one.
struct StreamPipe {
  UniqueFd parent_end;
  UniqueFd child_end;
};

int open_pipe(StandardStream stream, bool child_reads, StreamPipe& pipe) {
  if (stream != StandardStream::Pipe) return 0;
  int fds[2];
  // Close-on-exec keeps both ends out of every program started meanwhile. A stray copy of a write
  // end would hold back the end of file the reader waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.parent_end = UniqueFd(child_reads ? fds[1] : fds[0]);
  pipe.child_end = UniqueFd(child_reads ? fds[0] : fds[1]);
  return 0;
}

int add_stream(posix_spawn_file_actions_t* actions, StandardStream stream, int target, const StreamPipe& pipe) {
  switch (stream) {
    case StandardStream::Inherit: return 0;
    case StandardStream::Null:
      return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                                0);
    // The copy made by dup2 does not carry close-on-exec, so the target stays open in the program
    // while the original pipe ends close.
    case StandardStream::Pipe: return ::posix_spawn_file_actions_adddup2(actions, pipe.child_end.get(), target);
  }
  return EINVAL;
}

// An entry without "=" counts as a name as a whole, since substr with npos takes everything.
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

Expected<StartedChild, StartFailure> start_with(const ChildCommand& command, StandardStream in, StandardStream out,
                                               StandardStream err) {
  // The child's ends close when this array goes out of scope, on success as on failure. While the
  // parent kept a write end open, it could never read an end of file.
  StreamPipe pipes[3];
  const StandardStream streams[3] = {in, out, err};
  // The index is also the descriptor number in the child, 0 to 2, and only standard input is read
  // by the child.
  for (int i = 0; i < 3; ++i) {
    if (const int e = open_pipe(streams[i], i == STDIN_FILENO, pipes[i]); e != 0) return fail(StartFailure{true, e});
  }

  // A bare name is taken only from an absolute PATH entry, never from the
  // working folder an empty or relative entry would search.
  std::string program = command.program;
  if (program.find('/') == std::string::npos) {
    const auto path = process_search_path();
    auto found = path ? find_on_search_path(program, *path) : std::nullopt;
    if (!found) return fail(StartFailure{false, ENOENT});
    program = std::move(*found);
  }

  SpawnActions actions;
  if (!actions.ok()) return fail(StartFailure{false, ENOMEM});
  for (int i = 0; i < 3; ++i) {
    if (const int e = add_stream(actions.get(), streams[i], i, pipes[i]); e != 0) return fail(StartFailure{false, e});
  }
  // The child changes folder before it runs the program, so a relative program path containing a
  // slash is resolved from the working folder.
  if (command.working_folder) {
    if (const int e = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_folder->c_str()); e != 0) {
      return fail(StartFailure{false, e});
    }
  }

  SpawnAttributes attributes;
  if (const int e = attributes.reset_signals(); e != 0) return fail(StartFailure{false, e});

  std::vector<char*> argv;
  // The child sees the name as the command gave it, not the path found by the search. These
  // pointers borrow from the command, which outlives the spawn call.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  const auto removed = [&](std::string_view entry) {
    return std::find(command.environment_removals.begin(), command.environment_removals.end(),
                     variable_name(entry)) != command.environment_removals.end();
  };
  // A given environment replaces this process's own instead of adding to it; the removals apply to
  // either.
  if (command.environment) {
    for (const auto& e : *command.environment) {
      if (!removed(e)) envp.push_back(const_cast<char*>(e.c_str()));
    }
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!removed(*e)) envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);

  StartedChild child;
  // glibc's posix_spawn reports a failed exec (and a failed chdir) as its own
  // error, so a program that cannot run never looks like one that ran and failed.
  if (const int e = ::posix_spawn(&child.pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                                  envp.data());
      e != 0) {
    return fail(StartFailure{false, e});
  }
  child.standard_input = std::move(pipes[0].parent_end);
  child.standard_output = std::move(pipes[1].parent_end);
  child.standard_error = std::move(pipes[2].parent_end);
  return child;
}

}  // namespace

std::optional<std::string> find_on_search_path(std::string_view name, std::optional<std::string_view> search_path) {
  return search(name, search_path, is_executable_file);
}

bool regular_file_on_search_path(std::string_view name, std::optional<std::string_view> search_path) {
  return search(name, search_path, is_regular_file).has_value();
}

std::optional<std::string> process_search_path() {
  const char* value = std::getenv("PATH");
  // A PATH that is not valid UTF-8 counts as unset, so start_with then fails a bare name with
  // ENOENT.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Expected<ChildResult, ChildError> run_child(const ChildCommand& command) {
  const auto start = Clock::now();
  // Counted from before the start, so the time spent spawning uses up part of the limit.
  const auto deadline = start + command.time_limit;

  auto started = start_with(command, StandardStream::Null, StandardStream::Pipe, StandardStream::Null);
  if (!started) return fail(started.error().no_pipe ? ChildError::NoOutputPipe : ChildError::StartFailed);
  const pid_t pid = started->pid;
  UniqueFd read_end = std::move(started->standard_output);
  // The read loop below empties the pipe until it would block; on a blocking pipe that last read
  // could outlast the deadline.
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    kill_and_reap(pid);
    return fail(ChildError::NoOutputPipe);
  }

  // Its exit wakes the waits below, so a quick command costs its own time and
  // not a poll interval on top; without one, exit checks come every interval.
  const UniqueFd exited = open_child_exit_descriptor(pid);

  ChildResult result;
  // One byte over the limit tells a full output from one too long: with a limit of 100, 100 bytes
  // pass, and the 101st marks the result TooLarge.
  const std::size_t cap = command.output_limit + 1;
  bool reading = true;
  bool have_exit = false;
  char buffer[65536];

  for (;;) {
    const auto now = Clock::now();
    if (!have_exit) {
      // A child still running at the deadline is killed and what it wrote is dropped, unlike the
      // case below where it has already exited.
      if (now >= deadline) {
        kill_and_reap(pid);
        return fail(ChildError::TimedOut);
      }
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno != EINTR) {
        kill_and_reap(pid);
        return fail(ChildError::StatusUnavailable);
      }
      if (r == pid) {
        have_exit = true;
        result.exited = WIFEXITED(status);
        // For a child ended by a signal this is the signal's number, so it has meaning only
        // together with exited.
        result.exit_code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      }
    }
    // A failed command's output is of no use; a process it left holding the
    // pipe must not cost the rest of the limit.
    if (have_exit && (!reading || !result.succeeded())) break;
    // The command succeeded, but some process still holds the pipe open. The result is kept, with
    // its output marked as cut off by time.
    if (have_exit && now >= deadline) {
      result.output_state = OutputState::TimedOut;
      break;
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The descriptor stays readable after the exit, so watching it once the status is collected
    // would make every poll return at once.
    const bool watch_exit = !have_exit && exited.valid();
    const auto wait =
        have_exit || watch_exit ? left : std::clamp(left, std::chrono::milliseconds(0), command.poll_interval);
    // The output is done and nothing announces the exit, so this sleeps for at most one poll
    // interval before asking again.
    if (!reading && !watch_exit) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    // Waiting on the pipe doubles as the wait for the exit.
    pollfd fds[2];
    nfds_t watched = 0;
    // The pipe goes in first, so fds[0] is the pipe whenever reading is true, as the check after
    // the poll relies on.
    if (reading) fds[watched++] = {read_end.get(), POLLIN, 0};
    if (watch_exit) fds[watched++] = {exited.get(), POLLIN, 0};
    const int ready = ::poll(fds, watched, static_cast<int>(wait.count()));
    // A timeout, an interrupted poll or a wake by the exit alone leads back to the top, where exit
    // and deadline are checked.
    if (ready <= 0 || !reading || fds[0].revents == 0) continue;
    for (;;) {
      // While reading, the output is shorter than cap, so room is at least 1 and a read of 0 can
      // only mean end of file.
      const std::size_t room = std::min(sizeof buffer, cap - result.output.size());
      const ssize_t n = ::read(read_end.get(), buffer, room);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (result.output.size() >= cap) {
          result.output_state = OutputState::TooLarge;
          reading = false;
          // Closing the pipe stops a child that keeps writing: its next write raises SIGPIPE,
          // which reset_signals put back to its default. The loop goes on until the exit is
          // collected.
          read_end.reset();
          break;
        }
        continue;
      }
      // No writer is left, though the child itself may still run, so only the reading ends here.
      if (n == 0) {
        reading = false;
        read_end.reset();
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        result.output_state = OutputState::Unreadable;
        reading = false;
        read_end.reset();
      }
      break;
    }
  }
  return result;
}

Expected<StartedChild, int> start_child(const ChildCommand& command) {
  auto started = start_with(command, command.standard_input, command.standard_output, command.standard_error);
  if (!started) return fail(started.error().error_number);
  return std::move(*started);
}

// The descriptor becomes readable when the child exits but does not reap it. If the call fails,
// run_child sees an invalid descriptor and checks at intervals instead.
UniqueFd open_child_exit_descriptor(pid_t pid) {
  // Through syscall(): this C library's header declares pidfd_open without C linkage.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Gives the raw wait status once the child has ended, an empty optional while it runs, or an errno
// value. A returned status means the child is reaped, so its pid may be reused and must not be
// waited on or signalled again.
Expected<std::optional<int>, int> poll_child(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    if (r == 0) return std::optional<int>();
    if (errno != EINTR) return fail(errno);
  }
}

// Returns the raw wait status, which the caller has to take apart with WIFEXITED and its kin.
Expected<int, int> wait_for_child(pid_t pid) {
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return fail(errno);
  }
}

void reap_detached_child(pid_t pid) { reap(pid); }

void kill_and_reap_child(pid_t pid) { kill_and_reap(pid); }

Expected<void, DetachedStartError> start_detached_child(ChildCommand command) {
  command.standard_input = StandardStream::Null;
  command.standard_output = StandardStream::Null;
  command.standard_error = StandardStream::Null;
  auto started = start_child(command);
  if (!started) return fail(DetachedStartError{false, started.error()});
  const pid_t pid = started->pid;
  // Without the thread nobody would reap the child, so it is killed here and the start reported as
  // failed, with the flag set to tell this from a failed spawn.
  if (!start_thread("qorvel-reaper", [pid] { reap_detached_child(pid); })) {
    kill_and_reap(pid);
    return fail(DetachedStartError{true, 0});
  }
  return {};
}

}  // namespace qo

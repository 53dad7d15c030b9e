#include "ui/images/svg_child.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/child_process.h"
#include "base/unique_fd.h"
#include "ui/images/svg.h"

namespace qo::ui {
namespace {

using Clock = std::chrono::steady_clock;

// An answer's first line: "ok WIDTH HEIGHT" or "error CODE DETAIL".
constexpr std::size_t kMaxHeaderBytes = 64;
constexpr std::size_t kMaxDetailBytes = 512;
constexpr std::size_t kReadChunk = 64 * 1024;

ImageError renderer_failed(std::string detail) { return {ImageErrorCode::RendererFailed, std::move(detail)}; }

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The codes a child may answer with: what `render_svg` itself fails with.
std::optional<ImageErrorCode> child_error_code(int value) {
  switch (static_cast<ImageErrorCode>(value)) {
    case ImageErrorCode::TooManyBytes:
    case ImageErrorCode::TooLarge:
    case ImageErrorCode::Damaged:
    case ImageErrorCode::Refused:
    case ImageErrorCode::TooComplex:
    case ImageErrorCode::NoMemory:
      return static_cast<ImageErrorCode>(value);
    default:
      return std::nullopt;
  }
}

std::vector<std::string_view> split_spaces(std::string_view line, std::size_t at_most) {
  std::vector<std::string_view> parts;
  while (!line.empty() && parts.size() + 1 < at_most) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) break;
    parts.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  parts.push_back(line);
  return parts;
}

// Reads the child's answer: the pixels of a size that fits the box, or its
// error. Anything else is the child's fault.
Expected<DecodedImage, ImageError> parse_answer(std::string_view answer, int box_width, int box_height) {
  const auto newline = answer.find('\n');
  if (newline == std::string_view::npos || newline > kMaxHeaderBytes + kMaxDetailBytes) {
    return fail(renderer_failed("no answer"));
  }
  const std::string_view header = answer.substr(0, newline);
  const std::string_view body = answer.substr(newline + 1);
  if (header.starts_with("error ")) {
    const auto parts = split_spaces(header.substr(6), 2);
    const auto value = parse_int(parts[0]);
    const auto code = value ? child_error_code(*value) : std::nullopt;
    if (!code || !body.empty()) return fail(renderer_failed("a malformed answer"));
    std::string detail(parts.size() > 1 ? parts[1] : std::string_view{});
    // Its own words, but only printable ASCII reaches the log.
    std::replace_if(
        detail.begin(), detail.end(), [](char c) { return c < 0x20 || c > 0x7E; }, '?');
    return fail(ImageError{*code, std::move(detail)});
  }
  const auto parts = split_spaces(header, 4);
  if (parts.size() != 3 || parts[0] != "ok") return fail(renderer_failed("a malformed answer"));
  const auto width = parse_int(parts[1]);
  const auto height = parse_int(parts[2]);
  // Fitted into the box: within it, and as wide or as tall as it.
  if (!width || !height || *width < 1 || *height < 1 || *width > box_width || *height > box_height ||
      (*width != box_width && *height != box_height)) {
    return fail(renderer_failed("an answer of the wrong size"));
  }
  const std::size_t expected = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4;
  if (body.size() != expected) return fail(renderer_failed("an answer of the wrong length"));
  DecodedImage image;
  image.width = *width;
  image.height = *height;
  image.rgba.assign(body.begin(), body.end());
  return image;
}

// SIGPIPE blocked on this thread while it writes to a child that may be
// gone, so the write fails with EPIPE instead; one left pending is taken
// before the mask comes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 && sigismember(&old_, SIGPIPE) == 0) {
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Whether `pid` has ended, leaving it a zombie so its pid stays taken.
bool has_ended(pid_t pid, bool block) {
  siginfo_t info{};
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) return !block ? info.si_pid == pid : true;
    if (errno != EINTR) return true;  // not our child any more: nothing to wait for
  }
}

std::string ending_of(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return "ended";
  const int signal = WTERMSIG(status);
  // SIGXCPU at the soft CPU limit, SIGKILL at the hard one.
  if (signal == SIGXCPU) return "passed its CPU time limit";
  return "ended by signal " + std::to_string(signal);
}

bool write_answer(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  ::setrlimit(resource, &value);
}

}  // namespace

std::string svg_renderer_beside_executable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return (self.parent_path() / kSvgRendererName).string();
}

void SvgChildren::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // Registered and not reaped, so each pid is still that child's.
  for (const pid_t pid : running_) ::kill(pid, SIGKILL);
  reaped_.wait(lock, [&] { return running_.empty(); });
}

bool SvgChildren::add(pid_t pid) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  running_.push_back(pid);
  return true;
}

Expected<int, int> SvgChildren::reap(pid_t pid) {
  Expected<int, int> status = fail(0);
  {
    const std::lock_guard lock(mutex_);
    status = wait_for_child(pid);
    std::erase(running_, pid);
  }
  reaped_.notify_all();
  return status;
}

Expected<DecodedImage, ImageError> render_svg_in_child(const std::string& renderer, std::string_view bytes,
                                                       int box_width, int box_height, const ImageLimits& limits,
                                                       SvgChildren& children) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  if (renderer.empty() || renderer.front() != '/') {
    return fail(ImageError{ImageErrorCode::NoWorker, "no SVG renderer beside the program"});
  }
  const int box_w = std::clamp(box_width, 1, limits.max_side);
  const int box_h = std::clamp(box_height, 1, limits.max_side);

  ChildCommand command;
  command.program = renderer;
  command.args = {std::to_string(box_w), std::to_string(box_h), std::to_string(limits.max_side)};
  command.standard_input = StandardStream::Pipe;
  command.standard_output = StandardStream::Pipe;
  // librsvg's warnings about a hostile document would fill the log.
  command.standard_error = StandardStream::Null;
  auto started = start_child(command);
  if (!started) {
    return fail(
        ImageError{ImageErrorCode::NoWorker, "cannot start " + renderer + ": " + std::strerror(started.error())});
  }
  const pid_t pid = started->pid;
  const bool registered = children.add(pid);
  UniqueFd input = std::move(started->standard_input);
  UniqueFd output = std::move(started->standard_output);

  // The most a well-formed answer holds, and one byte more to tell.
  const std::size_t cap =
      kMaxHeaderBytes + kMaxDetailBytes + static_cast<std::size_t>(box_w) * static_cast<std::size_t>(box_h) * 4;
  std::string answer;
  std::optional<ImageError> failure;
  if (!registered) failure = renderer_failed("stopped");
  if (!failure && (!set_nonblocking(input.get()) || !set_nonblocking(output.get()))) {
    failure = renderer_failed("no pipe");
  }
  {
    const SigpipeBlocked no_sigpipe;
    const auto deadline = Clock::now() + kSvgChildWallTime;
    std::size_t written = 0;
    if (bytes.empty()) input.reset();
    while (!failure) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        failure = ImageError{ImageErrorCode::TimedOut, {}};
        break;
      }
      pollfd fds[2] = {{output.get(), POLLIN, 0}, {input.get(), POLLOUT, 0}};
      const nfds_t count = input.valid() ? 2 : 1;
      const int ready = ::poll(fds, count, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
      if (ready < 0 && errno != EINTR) {
        failure = renderer_failed("poll failed");
        break;
      }
      if (ready <= 0) continue;
      if (input.valid() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, kReadChunk);
        const ssize_t n = ::write(input.get(), bytes.data() + written, chunk);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that stopped reading answers or ends; either shows on output.
        if (written == bytes.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) input.reset();
      }
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        char buffer[kReadChunk];
        const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          failure = renderer_failed("its answer could not be read");
          break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > cap) {
          failure = renderer_failed("an answer too long for the box");
          break;
        }
      }
    }
    input.reset();
    output.reset();
    // Ended by now, or made to end: it has had its time.
    if (!failure) {
      while (!has_ended(pid, false) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!has_ended(pid, false)) {
      ::kill(pid, SIGKILL);
      if (!failure) failure = ImageError{ImageErrorCode::TimedOut, {}};
    }
    has_ended(pid, true);
  }
  const auto status = registered ? children.reap(pid) : wait_for_child(pid);
  if (failure) return fail(std::move(*failure));
  if (!status) return fail(renderer_failed("its status is unknown"));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return fail(renderer_failed(ending_of(*status)));
  return parse_answer(answer, box_w, box_h);
}

int serve_svg_render(int argc, char** argv) {
  // Before anything is read: no core file of a crash, and the limits.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  limit(RLIMIT_CORE, 0, 0);
  const auto cpu = static_cast<rlim_t>(kSvgChildCpuTime.count());
  limit(RLIMIT_CPU, cpu, cpu + 1);
  // One heap arena: each thread's own would reserve 64 MiB of the space.
  ::mallopt(M_ARENA_MAX, 1);

  if (argc != 4) return 2;
  const auto width = parse_int(argv[1]);
  const auto height = parse_int(argv[2]);
  const auto side = parse_int(argv[3]);
  if (!width || !height || !side || *side < 1) return 2;
  const ImageLimits limits{kMaxImageBytes, *side};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers reserve terabytes of shadow memory; there the CPU and
  // wall-time limits stand alone.
  const std::size_t space =
      svg_child_address_space(std::clamp(*width, 1, limits.max_side), std::clamp(*height, 1, limits.max_side));
  limit(RLIMIT_AS, space, space);
#endif

  std::string bytes;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return 3;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limits.max_bytes) break;
  }

  const auto rendered = render_svg(bytes, *width, *height, limits);
  bool sent = false;
  if (!rendered) {
    std::string detail = rendered.error().detail.substr(0, kMaxDetailBytes - 1);
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    sent = write_answer("error " + std::to_string(static_cast<int>(rendered.error().code)) + " " + detail + "\n");
  } else {
    sent = write_answer("ok " + std::to_string(rendered->width) + " " + std::to_string(rendered->height) + "\n") &&
           write_answer(std::string_view(reinterpret_cast<const char*>(rendered->rgba.data()), rendered->rgba.size()));
  }
  // Straight out: glib's and the leak checker's exit work is not needed.
  ::_exit(sent ? 0 : 4);
}

}  // namespace qo::ui

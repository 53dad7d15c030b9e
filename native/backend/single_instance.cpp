#include "native/backend/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "native/backend/job_thread.h"
#include "native/backend/log_targets.h"
#include "native/install/system_error.h"

namespace qo::native::backend {

namespace detail {

struct ShowRequestQueue {
  std::mutex mutex;
  std::deque<ShowRequest> requests;
  bool receiver_alive = true;
};

}  // namespace detail

bool ShowRequestSender::send(ShowRequest request) const {
  if (!queue_) return false;
  const std::lock_guard lock(queue_->mutex);
  if (!queue_->receiver_alive) return false;
  queue_->requests.push_back(request);
  return true;
}

ShowRequestReceiver& ShowRequestReceiver::operator=(ShowRequestReceiver&& other) noexcept {
  if (this != &other) {
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ShowRequestReceiver::~ShowRequestReceiver() { disconnect(); }

void ShowRequestReceiver::disconnect() {
  if (!queue_) return;
  const std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->requests.clear();
}

std::optional<ShowRequest> ShowRequestReceiver::try_receive() {
  if (!queue_) return std::nullopt;
  const std::lock_guard lock(queue_->mutex);
  if (queue_->requests.empty()) return std::nullopt;
  const ShowRequest request = queue_->requests.front();
  queue_->requests.pop_front();
  return request;
}

ShowRequestChannel::ShowRequestChannel()
    : ShowRequestChannel(std::make_shared<detail::ShowRequestQueue>()) {}

ShowRequestChannel::ShowRequestChannel(std::shared_ptr<detail::ShowRequestQueue> queue)
    : sender(queue), receiver(std::move(queue)) {}

struct WakerSlot::State {
  mutable std::mutex mutex;
  std::optional<RepaintWaker> waker;
};

WakerSlot::WakerSlot() : state_(std::make_shared<State>()) {}

bool WakerSlot::fill(RepaintWaker waker) {
  if (!waker) return false;
  const std::lock_guard lock(state_->mutex);
  if (state_->waker) return false;
  state_->waker = std::move(waker);
  return true;
}

void WakerSlot::wake() const {
  std::optional<RepaintWaker> waker;
  {
    const std::lock_guard lock(state_->mutex);
    waker = state_->waker;
  }
  if (!waker) return;
  // The waker belongs to the window; whatever it throws ends only this wake.
  try {
    (*waker)();
  } catch (const std::exception& e) {
    log::internal_error(kSingleInstanceLogTarget, fmt::format("the window's waker threw: {}", e.what()));
  } catch (...) {
    log::internal_error(kSingleInstanceLogTarget, "the window's waker threw");
  }
}

std::optional<core::Version> single_instance_build_version() {
  return core::parse_version(core::LAUNCHER_BUILD_VERSION);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 1s;
constexpr auto kAnswerTimeout = 2s;
constexpr auto kListenerReadTimeout = 1s;
constexpr auto kTakeoverWindow = 10s;
constexpr auto kTakeoverRetry = 100ms;
// After an accept that fails for want of descriptors or memory, so that a
// lasting shortage does not spin the listener.
constexpr auto kAcceptRetry = 100ms;
constexpr int kListenBacklog = 16;
constexpr char kTcpTable[] = "/proc/net/tcp";
// Sockets of IPv6 clients, whose connections to 127.0.0.1 the listener's IPv4
// socket accepts through the address ::ffff:127.0.0.1.
constexpr char kTcp6Table[] = "/proc/net/tcp6";

constexpr std::string_view kOlderLauncherWarning =
    "an older Qorvel Launcher is running and can't be asked to quit; starting anyway";

std::string version_word(const std::optional<core::Version>& version) {
  return version ? core::to_string(*version) : std::string("unknown");
}

sockaddr_in single_instance_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kSingleInstancePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TcpEndpoint endpoint_of(const sockaddr_in& address) {
  return {address.sin_addr.s_addr, ntohs(address.sin_port)};
}

std::optional<TcpEndpoint> socket_endpoint(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0) return std::nullopt;
  if (address.sin_family != AF_INET) return std::nullopt;
  return endpoint_of(address);
}

// A socket bound to 127.0.0.1:47413 and listening, or an invalid one. Address
// reuse lets the port be taken while connections of an earlier listener still
// linger in TIME_WAIT, as they do right after an older launcher made way; it
// never lets two sockets listen on the port at once.
UniqueFd bind_single_instance_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = single_instance_address();
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  if (::listen(fd.get(), kListenBacklog) != 0) return {};
  return fd;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until `deadline`; the revents, 0 on time-out, -1
// on failure (errno says why).
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, milliseconds_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    return p.revents;
  }
}

// A blocking connection to 127.0.0.1:47413 made within the time-out, or an
// invalid one.
UniqueFd connect_single_instance_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  const sockaddr_in address = single_instance_address();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return {};
    if (poll_until(fd.get(), POLLOUT, Clock::now() + kConnectTimeout) <= 0) return {};
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

// Sends all of `bytes`; false when a send fails or takes nothing.
bool send_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<uid_t> owner_from(const TcpSocketOwners& owners) {
  return owners.connection ? owners.connection : owners.listener;
}

// True when the other end of the accepted `fd` is a socket of this user. One
// that cannot be found (closed already, or the table unreadable) is not.
bool client_is_ours(int fd) {
  const auto local = socket_endpoint(fd, false);
  const auto peer = socket_endpoint(fd, true);
  if (!local || !peer) return false;
  auto owner = find_tcp_socket_owners(kTcpTable, *peer, *local).connection;
  if (!owner) owner = find_tcp_socket_owners(kTcp6Table, *peer, *local).connection;
  return owner && *owner == ::geteuid();
}

// True when the socket that `fd` is connected to, or failing that the socket
// listening on the port, belongs to this user.
bool holder_is_ours(int fd) {
  const auto local = socket_endpoint(fd, false);
  if (!local) return false;
  const auto owner = owner_from(find_tcp_socket_owners(kTcpTable, endpoint_of(single_instance_address()), *local));
  return owner && *owner == ::geteuid();
}

// One connection of the listener; the request it makes, if any.
std::optional<ShowRequest> serve_connection(int fd, const std::optional<core::Version>& version) {
  if (!client_is_ours(fd)) return std::nullopt;
  const timeval timeout{std::chrono::seconds(kListenerReadTimeout).count(), 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[kSingleInstanceMessageLimit];
  ssize_t n;
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  const std::string_view message(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);

  if (message == kShowMessage) return ShowRequest::Show;
  if (!is_valid_utf8(message) || !message.starts_with(kGreetingPrefix)) return std::nullopt;
  const auto caller = core::parse_version(message.substr(kGreetingPrefix.size()));
  (void)send_whole(fd, std::string(kAnswerPrefix) + version_word(version));
  return caller && version && core::is_newer_version(*caller, *version) ? ShowRequest::MakeWay : ShowRequest::Show;
}

void serve_until_receiver_gone(int listener, const std::optional<core::Version>& version,
                               const ShowRequestSender& sender, const WakerSlot& slot) {
  for (;;) {
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    const auto request = serve_connection(connection.get(), version);
    connection.reset();
    if (!request) continue;
    if (!sender.send(*request)) return;
    slot.wake();
  }
}

// What the starting launcher got back for its greeting.
struct Answer {
  enum class Kind { Bytes, ClosedWithoutAnswer, NoAnswer } kind = Kind::Bytes;
  std::string bytes;
  std::string reason;  // for NoAnswer
};

// Reads until the end of the stream or the message limit, all within the
// answer time-out; bytes that arrived before a failure are kept.
Answer read_answer(int fd) {
  const auto deadline = Clock::now() + kAnswerTimeout;
  Answer answer;
  char buffer[kSingleInstanceMessageLimit];
  while (answer.bytes.size() < kSingleInstanceMessageLimit) {
    const int ready = poll_until(fd, POLLIN, deadline);
    int error = 0;
    if (ready == 0) {
      error = ETIMEDOUT;
    } else if (ready < 0) {
      error = errno;
    } else {
      const ssize_t n = ::recv(fd, buffer, kSingleInstanceMessageLimit - answer.bytes.size(), 0);
      if (n > 0) {
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      error = errno;
    }
    if (!answer.bytes.empty()) break;
    if (error == ECONNRESET || error == ECONNABORTED) return {Answer::Kind::ClosedWithoutAnswer, {}, {}};
    return {Answer::Kind::NoAnswer, {},
            error == ETIMEDOUT ? std::string("waited 2 s") : install::system_error_text(error)};
  }
  if (answer.bytes.empty()) answer.kind = Answer::Kind::ClosedWithoutAnswer;
  return answer;
}

// The answered version when `answer` is a valid answer.
std::optional<core::Version> answered_version(std::string_view answer) {
  if (!is_valid_utf8(answer) || !answer.starts_with(kAnswerPrefix)) return std::nullopt;
  return core::parse_version(answer.substr(kAnswerPrefix.size()));
}

std::optional<ShowRequestReceiver> take_over_port(const std::optional<core::Version>& own_version, WakerSlot& slot) {
  const auto start = Clock::now();
  const auto end = start + kTakeoverWindow;
  for (auto next = start;;) {
    if (auto listener = bind_single_instance_port(); listener.valid()) {
      return spawn_single_instance_listener(std::move(listener), own_version, slot);
    }
    next += kTakeoverRetry;
    if (next > end) return std::nullopt;
    std::this_thread::sleep_until(next);
  }
}

// Reads one field of a table line; empty at the end.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto stop = line.find(' ');
  const std::string_view field = line.substr(0, stop);
  line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
  return field;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first three 32-bit words of ::ffff:a.b.c.d as they lie in memory,
// which is how the IPv6 table prints them.
std::array<std::uint32_t, 3> mapped_prefix_words() {
  const std::array<unsigned char, 12> bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::array<std::uint32_t, 3> words{};
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// "0100007F:B935" as the IPv4 table prints an end, or an IPv4 end in the IPv6
// table's form "0000000000000000FFFF00000100007F:B935"; nothing for any other
// IPv6 address.
std::optional<TcpEndpoint> parse_table_endpoint(std::string_view text) {
  if (text.size() == 37 && text[32] == ':') {
    static const std::array<std::uint32_t, 3> prefix = mapped_prefix_words();
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (parse_number<std::uint32_t>(text.substr(i * 8, 8), 16) != prefix[i]) return std::nullopt;
    }
    text.remove_prefix(24);
  }
  if (text.size() != 13 || text[8] != ':') return std::nullopt;
  const auto address = parse_number<std::uint32_t>(text.substr(0, 8), 16);
  const auto port = parse_number<std::uint16_t>(text.substr(9), 16);
  if (!address || !port) return std::nullopt;
  return TcpEndpoint{*address, *port};
}

constexpr std::string_view kStateTimeWait = "06";
constexpr std::string_view kStateListen = "0A";

void match_table_line(std::string_view line, TcpEndpoint local, TcpEndpoint remote, TcpSocketOwners& owners) {
  std::string_view fields[8];
  for (auto& field : fields) field = next_field(line);
  const auto own_end = parse_table_endpoint(fields[1]);
  const auto other_end = parse_table_endpoint(fields[2]);
  const auto uid = parse_number<uid_t>(fields[7], 10);
  if (!own_end || !other_end || !uid) return;
  const std::string_view state = fields[3];
  if (state == kStateListen) {
    if (own_end->port == local.port && (own_end->address == local.address || own_end->address == 0)) {
      owners.listener = *uid;
    }
  } else if (state != kStateTimeWait && *own_end == local && *other_end == remote) {
    owners.connection = *uid;
  }
}

// Table lines are about 150 bytes (IPv6 ones some 50 more); a longer one is
// no line of a socket.
constexpr std::size_t kTableLineLimit = 512;

}  // namespace

TcpSocketOwners find_tcp_socket_owners(const std::filesystem::path& table, TcpEndpoint local, TcpEndpoint remote) {
  UniqueFd fd(::open(table.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  TcpSocketOwners owners;
  std::string line;
  bool overlong = false;
  bool header = true;
  char buffer[4096];
  auto finish_line = [&] {
    if (!overlong && !header) match_table_line(line, local, remote, owners);
    header = false;
    overlong = false;
    line.clear();
  };
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    for (std::string_view chunk(buffer, static_cast<std::size_t>(n)); !chunk.empty();) {
      const auto end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!overlong && line.size() + piece.size() <= kTableLineLimit) {
        line.append(piece);
      } else {
        overlong = true;
        line.clear();
      }
      if (end == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(end + 1);
    }
  }
  if (!line.empty() || overlong) finish_line();
  return owners;
}

void serve_single_instance_client(UniqueFd listener, std::optional<core::Version> version, ShowRequestSender sender,
                                  WakerSlot slot) {
  try {
    serve_until_receiver_gone(listener.get(), version, sender, slot);
  } catch (const std::exception& e) {
    log::internal_error(kSingleInstanceLogTarget, fmt::format("the single-instance listener failed: {}", e.what()));
  } catch (...) {
    log::internal_error(kSingleInstanceLogTarget, "the single-instance listener failed");
  }
}

ShowRequestReceiver spawn_single_instance_listener(UniqueFd listener, std::optional<core::Version> version,
                                                   WakerSlot& slot) {
  ShowRequestChannel channel;
  // The thread's body must be copyable; the socket rides in a shared record
  // that closes it when the body is dropped unrun.
  struct Listener {
    UniqueFd socket;
    std::optional<core::Version> version;
    ShowRequestSender sender;
    WakerSlot slot;
  };
  auto record = std::make_shared<Listener>(Listener{std::move(listener), std::move(version), channel.sender, slot});
  auto started = start_job_thread([record = std::move(record)] {
    serve_single_instance_client(std::move(record->socket), std::move(record->version), record->sender,
                                 record->slot);
  });
  if (!started) {
    log::warn(kSingleInstanceLogTarget, "the single-instance listener could not be started ({}); going on without it",
              started.error());
    return {};
  }
  return std::move(channel.receiver);
}

std::optional<ShowRequestReceiver> acquire_single_instance_as(const std::optional<core::Version>& own_version,
                                                              WakerSlot& slot) {
  if (auto listener = bind_single_instance_port(); listener.valid()) {
    return spawn_single_instance_listener(std::move(listener), own_version, slot);
  }
  UniqueFd connection = connect_single_instance_port();
  // Nobody listening, or another user's listener: start without one.
  if (!connection.valid() || !holder_is_ours(connection.get())) return ShowRequestReceiver{};
  if (!send_whole(connection.get(), std::string(kGreetingPrefix) + version_word(own_version))) {
    return ShowRequestReceiver{};
  }
  const Answer answer = read_answer(connection.get());
  connection.reset();
  switch (answer.kind) {
    case Answer::Kind::NoAnswer:
      log::warn(kSingleInstanceLogTarget,
                "the Qorvel Launcher holding the single-instance port did not answer ({}); this launcher ends",
                answer.reason);
      return std::nullopt;
    case Answer::Kind::ClosedWithoutAnswer:
      log::warn(kSingleInstanceLogTarget, "{}", kOlderLauncherWarning);
      return ShowRequestReceiver{};
    case Answer::Kind::Bytes:
      break;
  }
  const auto running = answered_version(answer.bytes);
  if (!running || !own_version || !core::is_newer_version(*own_version, *running)) return std::nullopt;
  return take_over_port(own_version, slot);
}

std::optional<ShowRequestReceiver> acquire_single_instance(WakerSlot& slot) {
  return acquire_single_instance_as(single_instance_build_version(), slot);
}

}  // namespace qo::native::backend

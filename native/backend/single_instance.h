// The single-instance guard: one graphical launcher per user. The first one
// keeps a TCP listener on 127.0.0.1:47413 for its whole life; a later one
// greets it, and either ends (the running one shows its window) or, when the
// running one is older, asks it to make way and takes the port over.
//
// Only sockets of this user count: the listener drops, unanswered, a
// connection whose other end belongs to another user, and a starting launcher
// treats another user's listener like nobody listening. The owner is read from
// the kernel's TCP socket table.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "core/qo_version.h"
#include "native/backend/event_queue.h"

namespace qo::native::backend {

inline constexpr std::uint16_t kSingleInstancePort = 47413;
inline constexpr std::string_view kShowMessage = "kestrum-launcher:show";
inline constexpr std::string_view kGreetingPrefix = "kestrum-launcher:hello ";
inline constexpr std::string_view kAnswerPrefix = "kestrum-launcher:running ";
// No message of the conversation is read past this many bytes.
inline constexpr std::size_t kSingleInstanceMessageLimit = 64;

// What the listener asks of the launcher's main thread.
enum class ShowRequest : std::uint8_t { Show = 0, MakeWay = 1 };

namespace detail {
struct ShowRequestQueue;
}

// The listener's end of the show-request channel.
class ShowRequestSender {
 public:
  // Queues `request`; false when the receiving end is gone, and then nothing
  // is queued.
  bool send(ShowRequest request) const;

 private:
  friend struct ShowRequestChannel;
  explicit ShowRequestSender(std::shared_ptr<detail::ShowRequestQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::ShowRequestQueue> queue_;
};

// The launcher's end: requests in arrival order, never merged. A default one
// is fed by nobody and never yields a request. Dropping it tells the sender.
class ShowRequestReceiver {
 public:
  ShowRequestReceiver() = default;
  ShowRequestReceiver(ShowRequestReceiver&&) noexcept = default;
  ShowRequestReceiver& operator=(ShowRequestReceiver&& other) noexcept;
  ShowRequestReceiver(const ShowRequestReceiver&) = delete;
  ShowRequestReceiver& operator=(const ShowRequestReceiver&) = delete;
  ~ShowRequestReceiver();

  // The oldest request not yet taken, or nothing; never waits.
  std::optional<ShowRequest> try_receive();
  // True when a listener feeds this end.
  bool has_sender() const { return queue_ != nullptr; }

 private:
  friend struct ShowRequestChannel;
  explicit ShowRequestReceiver(std::shared_ptr<detail::ShowRequestQueue> queue) : queue_(std::move(queue)) {}
  void disconnect();
  std::shared_ptr<detail::ShowRequestQueue> queue_;
};

// An unbounded channel: both ends of one queue.
struct ShowRequestChannel {
  ShowRequestChannel();
  ShowRequestSender sender;
  ShowRequestReceiver receiver;

 private:
  explicit ShowRequestChannel(std::shared_ptr<detail::ShowRequestQueue> queue);
};

// The slot that will hold the launcher's `RepaintWaker`, handed to the guard
// before the waker exists. Copies share one slot; any thread may use it.
class WakerSlot {
 public:
  WakerSlot();

  // Fills the slot; false, keeping the first waker, when it was filled before.
  bool fill(RepaintWaker waker);
  // Calls the waker, outside the slot's lock, when the slot has been filled;
  // otherwise does nothing.
  void wake() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The build version as the guard speaks it: the build constant read leniently,
// or nothing when it does not read as a version.
std::optional<core::Version> single_instance_build_version();

// Makes this process the one launcher or tells it to end. Runs on the main
// thread before any other thread starts. The receiving end when the launcher
// is to go on (possibly one that no listener feeds), nothing when it is to end
// now with status 0. The listener keeps a copy of `slot`.
std::optional<ShowRequestReceiver> acquire_single_instance(WakerSlot& slot);

// The same conversation for a launcher whose own version is `own_version`
// (nothing when it is unknown); `acquire_single_instance` passes the build
// version.
std::optional<ShowRequestReceiver> acquire_single_instance_as(const std::optional<core::Version>& own_version,
                                                              WakerSlot& slot);

// Starts the detached listener thread over `listener`, a bound and listening
// socket, and returns the receiving end it feeds. When no thread can be made,
// the socket is closed (so the port is free again), a warning is logged, and
// the end returned is fed by nobody.
ShowRequestReceiver spawn_single_instance_listener(UniqueFd listener, std::optional<core::Version> version,
                                                   WakerSlot& slot);

// The listener thread's work: one connection at a time until the receiving
// end of `sender` is gone. Never throws.
void serve_single_instance_client(UniqueFd listener, std::optional<core::Version> version, ShowRequestSender sender,
                                  WakerSlot slot);

// An IPv4 address and port as the kernel's TCP socket table lists them: the
// address as the 32-bit value of `sin_addr.s_addr`, the port in host order.
struct TcpEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// The owners that the TCP socket table at `table` ("/proc/net/tcp", or
// "/proc/net/tcp6" with IPv4 ends in their ::ffff: form) lists: of the open socket whose own end is `local` and whose other end is
// `remote` (a socket in TIME_WAIT has no owner any more and is passed over),
// and of a socket listening on `local`'s port at `local`'s address or at the
// wildcard address. Each is nothing when the table has no such line or cannot
// be read. Lines are read one at a time, each within a small bound.
struct TcpSocketOwners {
  std::optional<uid_t> connection;
  std::optional<uid_t> listener;
};
TcpSocketOwners find_tcp_socket_owners(const std::filesystem::path& table, TcpEndpoint local, TcpEndpoint remote);

}  // namespace qo::native::backend

/*
 * Checks how launchers of one user settle over a fixed loopback port which of them stays: the
 * holder answers a greeting with its version, and the newcomer then ends, takes over or starts
 * without listening. The first tests take the request channel, the waker slot and the reader of
 * the kernel's socket table alone. The others run their bodies in a private network, where the
 * fixed port can't collide with a real launcher, and return one text that is compared outside.
 * Client messages go through converse, and a barrier must come before a queue is judged complete.
 */
#include "native/backend/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "native/backend/tests/private_network.h"
#include "native/install/tests/entry_checks.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using install::LogCapture;

constexpr std::uint16_t kPort = kSingleInstancePort;

// value() throws when the build's version can't be read, so the tests that expect it in an answer
// depend on a readable one.
std::string build_version_text() { return core::to_string(single_instance_build_version().value()); }

std::string names(const std::vector<ShowRequest>& requests) {
  if (requests.empty()) return "none";
  std::string out;
  for (const ShowRequest r : requests) {
    if (!out.empty()) out += " ";
    out += r == ShowRequest::Show ? "Show" : "MakeWay";
  }
  return out;
}

// Takes what is queued at this moment and doesn't wait. A request still on its way would be
// missed, so callers talking to a live listener run barrier() first.
std::vector<ShowRequest> drain(ShowRequestReceiver& receiver) {
  std::vector<ShowRequest> out;
  while (const auto r = receiver.try_receive()) out.push_back(*r);
  return out;
}

// Waits up to `limit` until `count` requests came.
std::vector<ShowRequest> receive(ShowRequestReceiver& receiver, std::size_t count, std::chrono::milliseconds limit) {
  // Stops as soon as `count` requests are there and leaves later ones in the queue, so a drain
  // afterwards can reveal a surplus. When time runs out it returns the fewer that came, and the
  // caller's text then shows the shortfall.
  std::vector<ShowRequest> out;
  const auto deadline = Clock::now() + limit;
  while (out.size() < count && Clock::now() < deadline) {
    if (const auto r = receiver.try_receive()) {
      out.push_back(*r);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

// The listener serves one connection after another and drops this message, so
// once it has closed this connection every request of earlier ones is queued.
void barrier() { (void)converse(kPort, "barrier"); }

// The three results of a start: no receiver means this launcher has to end, a receiver with a
// sender means it owns the port, and one without a sender means it runs but can't be reached by
// later starts.
std::string outcome(const std::optional<ShowRequestReceiver>& receiver) {
  if (!receiver) return "ends";
  return receiver->has_sender() ? "starts with a listener" : "starts without a listener";
}

// Keeps a refused connection apart from one that was accepted and dropped without a word; the
// tests on ignored messages and other users rest on that difference.
std::string answer_of(const Exchange& exchange) {
  if (!exchange.connected) return "not connected";
  return exchange.answer.empty() ? "no answer" : fmt::format("\"{}\"", exchange.answer);
}

// Appended to the result of a test's body, so an expected text without a log line also demands
// that nothing was logged.
std::string log_lines(LogCapture& logs) {
  std::string out;
  for (const auto& line : logs.take()) {
    out += fmt::format("log {} {} {}\n", line.target, log::level_name(line.level), line.message);
  }
  return out;
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A slot filled with a waker that counts its calls.
struct CountingSlot {
  // The waker holds its own reference to the counter and not to this struct, so a listener thread
  // that still wakes after the struct is gone touches valid memory. The members are initialised
  // before this body runs, so the counter exists when it is captured. It is atomic because the
  // wakes come from the listener's thread.
  CountingSlot() { slot.fill([wakes = wakes] { ++*wakes; }); }
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  WakerSlot slot;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and let the test go on to compare the skip text.
#define SKIP_WHEN_ASKED(seen) \
  if ((seen).starts_with("skip: ")) GTEST_SKIP() << (seen)

TEST(ShowRequestChannel, KeepsRequestsInOrderUntilTheReceiverIsDropped) {
  ShowRequestChannel channel;
  EXPECT_TRUE(channel.receiver.has_sender());
  EXPECT_FALSE(channel.receiver.try_receive());
  for (const ShowRequest r : {ShowRequest::Show, ShowRequest::MakeWay, ShowRequest::Show}) {
    EXPECT_TRUE(channel.sender.send(r));
  }
  EXPECT_EQ(names(drain(channel.receiver)), "Show MakeWay Show") << "never merged or reordered";

  {
    // The inner scope decides when the receiver dies. After the move the original object still
    // exists, yet once `moved` is gone the next send must fail, so it is the live receiving end
    // that counts and not the emptied one.
    ShowRequestReceiver moved = std::move(channel.receiver);
    EXPECT_TRUE(channel.sender.send(ShowRequest::MakeWay)) << "the moved receiver still listens";
    EXPECT_EQ(names(drain(moved)), "MakeWay");
  }
  EXPECT_FALSE(channel.sender.send(ShowRequest::Show)) << "the sender learns that the receiver is gone";
}

TEST(ShowRequestChannel, AReceiverThatNobodyFeedsYieldsNothing) {
  // The state a launcher gets when it starts without a listener: asking it for requests has to be
  // harmless, so that the caller needs no special case.
  ShowRequestReceiver receiver;
  EXPECT_FALSE(receiver.has_sender());
  EXPECT_FALSE(receiver.try_receive());
}

TEST(WakerSlot, CopiesShareOneSlotThatIsFilledOnce) {
  WakerSlot slot;
  slot.wake();  // empty: nothing to call
  WakerSlot copy = slot;
  int first = 0;
  int second = 0;
  EXPECT_FALSE(copy.fill({})) << "an empty waker does not fill the slot";
  EXPECT_TRUE(copy.fill([&] { ++first; }));
  EXPECT_FALSE(slot.fill([&] { ++second; }));
  // One wake through each of the two copies gives first == 2, which shows that both reach the same
  // waker. The refused empty fill did not use up the slot, and the second real one did not replace
  // the first.
  slot.wake();
  copy.wake();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST(WakerSlot, AThrowingWakerIsLoggedAndEndsOnlyThatWake) {
  LogCapture logs;
  WakerSlot slot;
  slot.fill([] { throw std::runtime_error("window gone"); });
  slot.wake();
  slot.wake();
  const auto lines = logs.take();
  // Two wakes, two lines: the exception neither escapes from wake() nor empties the slot,
  // otherwise the second call would have logged nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::single_instance");
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("internal error: the window's waker threw: window gone"));
}

TEST(TcpSocketTable, FindsTheOwnersOfOneConnectionAndOfTheListenerOnItsPort) {
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  const std::uint32_t other_address = htonl(INADDR_LOOPBACK + 1);
  auto end = [](std::uint32_t address, std::uint16_t port) { return fmt::format("{:08X}:{:04X}", address, port); };
  auto row = [](int sl, const std::string& local, const std::string& remote, const char* state, uid_t uid) {
    return fmt::format("{:4}: {} {} {} 00000000:00000000 00:00000000 00000000 {:5}        0 {} 1 0000000000000000 "
                       "100 0 0 10 0",
                       sl, local, remote, state, uid, 40000 + sl);
  };
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  table += row(0, end(lo, 47413), end(0, 0), "0A", 1000) + "\n";
  table += row(1, end(lo, 47413), end(lo, 40000), "01", 1000) + "\n";  // the listener's end of a conversation
  table += row(2, end(lo, 40000), end(lo, 47413), "01", 1001) + "\n";  // the client's end of it
  table += row(3, end(lo, 40001), end(lo, 47413), "06", 0) + "\n";     // a closed client, in TIME_WAIT
  table += row(4, end(lo, 40002), end(lo, 47414), "01", 2000) + "\n";  // talks to another port
  // This row would match its lookup, but 600 blanks push it past the length the reader accepts.
  // The row after it must still be found, so the reader has to skip the rest of the long line and
  // not take its tail for a new one.
  table += row(5, end(lo, 40003), end(lo, 47413), "01", 3000) + std::string(600, ' ') + "\n";
  table += row(6, end(0, 8080), end(0, 0), "0A", 7);  // the last line has no line end
  testing::TempDir tmp;
  const auto path = tmp.path() / "tcp";
  testing::write_file(path, table);

  struct Case {
    const char* name;
    TcpEndpoint local;
    TcpEndpoint remote;
    const char* expected;
  };
  // A connection needs both of its ends to match, while a listener is sought at the local address
  // or at the wildcard. The TIME_WAIT row carries uid 0, which must come out as "none": taken at
  // its word, it would credit the connection to root. Row 4 differs from its lookup in the remote
  // port alone, 47414 against 47413.
  const Case cases[] = {
      {"the listener's end of a conversation", {lo, 47413}, {lo, 40000}, "connection 1000, listener 1000"},
      {"the client's end", {lo, 40000}, {lo, 47413}, "connection 1001, listener none"},
      {"a client end in TIME_WAIT has no owner", {lo, 40001}, {lo, 47413}, "connection none, listener none"},
      {"an end whose other end differs", {lo, 40002}, {lo, 47413}, "connection none, listener none"},
      {"a listener at another address", {other_address, 47413}, {lo, 40000}, "connection none, listener none"},
      {"a line past the bound is not read", {lo, 40003}, {lo, 47413}, "connection none, listener none"},
      {"a listener on every address, after that line", {lo, 8080}, {lo, 50000}, "connection none, listener 7"},
  };
  auto text = [](const std::optional<uid_t>& uid) { return uid ? std::to_string(*uid) : std::string("none"); };
  for (const auto& c : cases) {
    const auto owners = find_tcp_socket_owners(path, c.local, c.remote);
    EXPECT_EQ(fmt::format("connection {}, listener {}", text(owners.connection), text(owners.listener)), c.expected)
        << c.name;
  }
  // A table that can't be opened gives no owners and no exception, the same as one without a
  // matching row.
  const auto missing = find_tcp_socket_owners(tmp.path() / "missing", {lo, 47413}, {lo, 40000});
  EXPECT_FALSE(missing.connection || missing.listener);
}

TEST(TcpSocketTable, ReadsIpv4EndsOfTheIpv6TableInTheirMappedForm) {
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  // Rows as this machine's kernel prints them: each address as four 32-bit
  // words in memory order, so ::ffff:127.0.0.1 ends in the IPv4 table's form.
  const std::string table =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:B935 01 00000000:00000000 "
      "00:00000000 00000000  1001        0 40000 1 0000000000000000 20 4 30 10 -1\n"
      "   1: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:B935 06 00000000:00000000 "
      "00:00000000 00000000     0        0 0 3 0000000000000000\n"
      "   2: 00000000000000000000000001000000:9C42 00000000000000000000000001000000:B935 01 00000000:00000000 "
      "00:00000000 00000000  2000        0 40002 1 0000000000000000 20 4 30 10 -1\n"
      "   3: 0000000000000000FFFF00000100007F:9C43 0000000000000000FFFF00000200007F:B935 01 00000000:00000000 "
      "00:00000000 00000000  3000        0 40003 1 0000000000000000 20 4 30 10 -1\n";
  testing::TempDir tmp;
  const auto path = tmp.path() / "tcp6";
  testing::write_file(path, table);

  struct Case {
    const char* name;
    std::uint16_t client_port;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"a client of this address family", 40000, 1001},
      {"a client end in TIME_WAIT has no owner", 40001, std::nullopt},
      {"a client at ::1 is no IPv4 end", 40002, std::nullopt},
      {"a client whose other end differs", 40003, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto owners = find_tcp_socket_owners(path, {lo, c.client_port}, {lo, kPort});
    EXPECT_EQ(owners.connection, c.owner) << c.name;
    // None of the rows is in the listening state 0A, so a listener reported here would have been
    // taken from a connection.
    EXPECT_EQ(owners.listener, std::nullopt) << c.name;
  }
}

TEST(SingleInstanceThreads, ASecondStartOfTheSameReleaseShowsTheFirstAndEnds) {
  const std::string seen = in_private_network([] {
    LogCapture logs;
    CountingSlot first_slot;
    auto first = acquire_single_instance(first_slot.slot);
    WakerSlot second_slot;
    const auto start = Clock::now();
    const auto second = acquire_single_instance(second_slot);
    // The word "slowly" appears when the second start took a second or more. The expected text
    // lacks it, so the comparison checks the duration as well.
    std::string out = fmt::format("first {}\nsecond {}{}\n", outcome(first), outcome(second),
                                  since(start) < 1s ? "" : " slowly");
    if (first) {
      out += fmt::format("first receives {}\n", names(receive(*first, 1, 5s)));
      // The wait above stops at the first request. Once the barrier's connection has been served,
      // the earlier one is finished, so a second Show or an extra wake would be visible in the
      // next line.
      barrier();
      out += fmt::format("then {}, woken {} time(s)\n", names(drain(*first)), first_slot.wakes->load());
    }
    return out + log_lines(logs);
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen, "first starts with a listener\nsecond ends\nfirst receives Show\nthen none, woken 1 time(s)\n");
}

TEST(SingleInstanceThreads, TheListenerAnswersGreetingsAndDropsAnythingElse) {
  const std::string own = build_version_text();
  const std::string answer = fmt::format("\"kestrum-launcher:running {}\"", own);
  struct Case {
    std::string name;
    std::string message;
    std::string expected;
  };
  // The holder asks itself to make way just when the greeting names a release newer than its own;
  // a word that is no version counts as not newer and gives Show. In the 64-byte case the greeting
  // is 23 + 6 = 29 bytes and the 40 blanks reach byte 69, so the x at byte 70 is cut off and
  // 99.0.0 remains. The show message has to match exactly, and the greeting's prefix includes its
  // blank.
  const std::vector<Case> cases = {
      {"the same release", "kestrum-launcher:hello " + own, answer + ", Show"},
      {"an older release", "kestrum-launcher:hello 0.0.1", answer + ", Show"},
      {"a newer release", "kestrum-launcher:hello 99.0.0", answer + ", MakeWay"},
      {"a newer release written loosely", "kestrum-launcher:hello  v99.1 ", answer + ", MakeWay"},
      {"a word for a version", "kestrum-launcher:hello banana", answer + ", Show"},
      {"a greeting read to its first 64 bytes", "kestrum-launcher:hello 99.0.0" + std::string(40, ' ') + "x",
       answer + ", MakeWay"},
      {"the show message", "kestrum-launcher:show", "no answer, Show"},
      {"the show message with a line end", "kestrum-launcher:show\n", "no answer, none"},
      {"the greeting's prefix without its blank", "kestrum-launcher:hello", "no answer, none"},
      {"a greeting that is not UTF-8", "kestrum-launcher:hello 99.0.0\xff", "no answer, none"},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "no answer, none"},
      {"nothing at all", "", "no answer, none"},
  };
  const std::string seen = in_private_network([&] {
    CountingSlot slot;
    auto receiver = acquire_single_instance(slot.slot);
    if (!receiver || !receiver->has_sender()) return fmt::format("no listener: {}\n", outcome(receiver));
    std::string out;
    int requests = 0;
    for (const auto& c : cases) {
      const Exchange exchange = converse(kPort, c.message);
      barrier();
      const auto got = drain(*receiver);
      requests += static_cast<int>(got.size());
      out += fmt::format("{}: {}, {}\n", c.name, answer_of(exchange), names(got));
      if (c.message.empty()) {
        // A client that sends nothing must not hold up a listener that serves one connection at a
        // time. The window from 0.9 s to 3 s leaves room for timer error below and a loaded
        // machine above.
        out += fmt::format("dropped after 1 s: {}\n", exchange.took >= 900ms && exchange.took < 3s ? "yes" : "no");
      }
    }
    // Counted over the whole run: the messages that are dropped must not wake the window, and
    // neither must the barriers.
    out += fmt::format("one wake per request: {}\n", slot.wakes->load() == requests ? "yes" : "no");
    return out;
  });
  SKIP_WHEN_ASKED(seen);
  std::string expected;
  for (const auto& c : cases) {
    expected += fmt::format("{}: {}\n", c.name, c.expected);
    if (c.message.empty()) expected += "dropped after 1 s: yes\n";
  }
  expected += "one wake per request: yes\n";
  EXPECT_EQ(seen, expected);
}

TEST(SingleInstanceThreads, AListenerOfAnUnreadableVersionAnswersUnknownAndNeverAsksToMakeWay) {
  const std::string seen = in_private_network([] {
    CountingSlot slot;
    // Started directly and not through acquire_single_instance, because a missing version has to
    // be passed in. With nothing to compare against, even a greeting from 99.0.0 is treated as a
    // plain request to show the window.
    auto receiver = spawn_single_instance_listener(listen_on(kPort), std::nullopt, slot.slot);
    const Exchange exchange = converse(kPort, "kestrum-launcher:hello 99.0.0");
    barrier();
    return fmt::format("{}, {}", answer_of(exchange), names(drain(receiver)));
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen, "\"kestrum-launcher:running unknown\", Show");
}

TEST(SingleInstanceThreads, RequestsBeforeTheWakerExistsWaitInTheChannel) {
  const std::string seen = in_private_network([] {
    WakerSlot slot;
    auto receiver = acquire_single_instance(slot);
    if (!receiver) return std::string("ends");
    (void)converse(kPort, "kestrum-launcher:show");
    (void)converse(kPort, "kestrum-launcher:hello 99.0.0");
    barrier();
    std::string out = fmt::format("before the waker: {}\n", names(drain(*receiver)));
    auto wakes = std::make_shared<std::atomic<int>>(0);
    // Filled after two requests have already come. The count of one below shows that a late waker
    // isn't called for those; whoever fills the slot has to look into the channel once for what
    // came earlier.
    slot.fill([wakes] { ++*wakes; });
    (void)converse(kPort, "kestrum-launcher:show");
    barrier();
    out += fmt::format("after: {}, woken {} time(s)\n", names(drain(*receiver)), wakes->load());
    return out;
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen, "before the waker: Show MakeWay\nafter: Show, woken 1 time(s)\n");
}

TEST(SingleInstanceThreads, TheListenerEndsAndFreesThePortOnceTheReceiverIsGone) {
  const std::string seen = in_private_network([] {
    WakerSlot slot;
    auto receiver = acquire_single_instance(slot);
    std::string out = fmt::format("{}\nport held: {}\n", outcome(receiver), listen_on(kPort).valid() ? "no" : "yes");
    // Dropping the receiver sends nothing to the listener. It learns of it when it tries to hand
    // on the next request, which is why the show message follows.
    receiver.reset();
    (void)converse(kPort, "kestrum-launcher:show");  // finds the receiving end gone
    bool freed = false;
    for (const auto deadline = Clock::now() + 3s; !freed && Clock::now() < deadline;) {
      // The socket from this attempt is a temporary that closes at the end of the statement, so
      // polling doesn't itself keep the port occupied.
      freed = listen_on(kPort).valid();
      if (!freed) std::this_thread::sleep_for(20ms);
    }
    return out + fmt::format("port free again: {}\n", freed ? "yes" : "no");
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen, "starts with a listener\nport held: yes\nport free again: yes\n");
}

TEST(SingleInstanceThreads, AListenerWithoutAThreadLetsThePortGo) {
  // The process limit is counted per user and does not bind a privileged one, so the child runs
  // under a user id that nobody else is using.
  const auto other_user = free_user_id();
  if (!other_user) GTEST_SKIP() << "no free user id";
  const std::string seen = in_private_network([&] {
    // A user allowed no more processes gets no new thread either.
    ChildRun starved(
        [](ChildCues&) {
          const rlimit none{0, 0};
          if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("no limit");
          LogCapture logs;
          WakerSlot slot;
          // The listening socket is handed over before the thread exists. When creating the thread
          // fails, the socket has to be closed as well: a port held without anyone answering would
          // make later launchers wait for a reply in vain. The second listen_on proves that it was
          // let go.
          auto receiver = spawn_single_instance_listener(listen_on(kPort), single_instance_build_version(), slot);
          return fmt::format("{}\nport free: {}\n", receiver.has_sender() ? "fed" : "fed by nobody",
                             listen_on(kPort).valid() ? "yes" : "no") +
                 log_lines(logs);
        },
        other_user);
    return starved.finish();
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen,
            "fed by nobody\nport free: yes\nlog kestrum_launcher_native::single_instance WARN the single-instance "
            "listener could not be started (Resource temporarily unavailable (os error 11)); going on without it\n");
}

// An older launcher in a process of its own; `busy` keeps it from quitting
// when asked to make way, as while it installs an app.
std::string older_launcher(ChildCues& cues, bool busy) {
  WakerSlot slot;
  auto receiver = acquire_single_instance_as(core::parse_version("0.0.1"), slot);
  if (!receiver || !receiver->has_sender()) return "the older one found no free port";
  // Signals readiness after the port is held, so the newer launcher is sure to meet a listener and
  // not a free port.
  cues.ready();
  const std::string got = names(receive(*receiver, 1, 15s));
  // The request has been received by now; the busy variant stays alive in spite of it, and its
  // listener goes on answering on the port.
  if (busy) (void)cues.wait_go();
  return "older received " + got;  // and quits, which frees the port
}

TEST(SingleInstanceThreads, AnIdleOlderLauncherMakesWayForANewerOne) {
  const std::string seen = in_private_network([] {
    ChildRun older([](ChildCues& cues) { return older_launcher(cues, false); });
    if (!older.wait_ready()) return older.finish();
    LogCapture logs;
    WakerSlot slot;
    const auto start = Clock::now();
    const auto newer = acquire_single_instance(slot);
    const auto took = since(start);
    // The newer launcher has to notice the freed port soon and not sit out its full patience;
    // "late" would appear from 5 s on.
    std::string out = fmt::format("newer {}{}\n", outcome(newer), took < 5s ? "" : " late");
    out += older.finish() + "\n";
    // Asked after the older process has finished. The answer carries this build's version and not
    // 0.0.1, so it comes from the newer launcher's listener.
    out += fmt::format("the port answers {}\n", answer_of(converse(kPort, "kestrum-launcher:hello 0.0.1")));
    return out + log_lines(logs);
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen, fmt::format("newer starts with a listener\nolder received MakeWay\n"
                              "the port answers \"kestrum-launcher:running {}\"\n",
                              build_version_text()));
}

TEST(SingleInstanceThreads, ABusyOlderLauncherKeepsThePortAndTheNewerEndsAfterTenSeconds) {
  const std::string seen = in_private_network([] {
    ChildRun older([](ChildCues& cues) { return older_launcher(cues, true); });
    if (!older.wait_ready()) return older.finish();
    LogCapture logs;
    WakerSlot slot;
    const auto start = Clock::now();
    const auto newer = acquire_single_instance(slot);
    const auto took = since(start);
    std::string out =
        fmt::format("newer {} after 10 s: {}\n", outcome(newer), took >= 10s && took < 12s ? "yes" : "no");
    // Has to come before finish(), since the older process frees the port by ending. The answer
    // 0.0.1 shows that the newer launcher gave up without taking anything over.
    out += fmt::format("the port answers {}\n", answer_of(converse(kPort, "kestrum-launcher:hello 0.0.1")));
    out += older.finish() + "\n";
    return out + log_lines(logs);
  });
  SKIP_WHEN_ASKED(seen);
  EXPECT_EQ(seen,
            "newer ends after 10 s: yes\nthe port answers \"kestrum-launcher:running 0.0.1\"\n"
            "older received MakeWay\n");
}

// A program of this user holding the port, which does what its script says
// with the first connection.
struct HolderScript {
  bool read_greeting = true;
  std::vector<std::string> answer;  // written piece by piece
  enum class End { Close, Reset, StaySilent } end = End::Close;
  bool free_port = false;  // closes its listener after the conversation
};

class FakeHolder {
 public:
  // Members are initialised in the order of their declaration: the listener is open and heard_
  // exists before the thread, declared last, starts using them. The port is therefore held once
  // the constructor returns, and a launcher started next can't find it free.
  explicit FakeHolder(HolderScript script) : listener_(listen_on(kPort)), thread_([this, script] { run(script); }) {}
  ~FakeHolder() {
    // heard() may already have joined the thread, and joining twice throws, while destroying a
    // thread that is still joinable ends the program.
    if (thread_.joinable()) thread_.join();
  }
  FakeHolder(const FakeHolder&) = delete;
  FakeHolder& operator=(const FakeHolder&) = delete;

  // What it read from its one connection, once that is over.
  std::string heard() {
    // The join makes reading heard_ free of a race, because the thread has finished writing. It
    // may be called once per holder.
    thread_.join();
    return heard_;
  }

 private:
  void run(const HolderScript& script) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    // Bounded, so a launcher that doesn't connect makes the test fail with an empty heard_ instead
    // of hanging it.
    if (::poll(&waiting, 1, 5000) <= 0) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (script.read_greeting) {
      pollfd readable{connection.get(), POLLIN, 0};
      char buffer[256];
      if (::poll(&readable, 1, 2000) > 0) {
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n > 0) heard_.assign(buffer, static_cast<std::size_t>(n));
      }
    }
    for (std::size_t i = 0; i < script.answer.size(); ++i) {
      // The pause lets the first piece reach the launcher by itself, so it has to go on reading
      // and join the pieces before judging the answer.
      if (i > 0) std::this_thread::sleep_for(50ms);
      (void)::send(connection.get(), script.answer[i].data(), script.answer[i].size(), MSG_NOSIGNAL);
    }
    if (script.end == HolderScript::End::Reset) {
      // Lingering switched on with a time of 0 makes the close below send a reset instead of an
      // orderly end. It has to be set before the connection is closed.
      const linger abort{1, 0};
      (void)::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (script.end == HolderScript::End::StaySilent) {
      // The socket becomes readable when the launcher closes its end, so the silence lasts as long
      // as the launcher's patience. The limit of 5 s is above the 2 s the launcher is expected to
      // wait, so the holder is not the first to give up.
      pollfd closed{connection.get(), POLLIN, 0};
      (void)::poll(&closed, 1, 5000);
    }
    connection.reset();
    // Without this the port stays taken until the holder is destroyed. The cases that make way
    // need it free while the launcher is still trying.
    if (script.free_port) listener_.reset();
  }

  UniqueFd listener_;
  std::string heard_;
  std::thread thread_;
};

TEST(SingleInstanceThreads, AStartingLauncherJudgesWhatThePortsHolderDoes) {
  using End = HolderScript::End;
  const std::string own = build_version_text();
  const std::string greeting = "kestrum-launcher:hello " + own;
  // 17 + 8 + 5 = 30 characters plus 34 blanks make exactly the 64 bytes a message may have. The
  // "and more" added in the case below lies wholly past the limit, so a launcher that stops at 64
  // bytes still reads the version 0.0.1.
  const std::string older_padded = "kestrum-launcher:running 0.0.1" + std::string(34, ' ');
  ASSERT_EQ(older_padded.size(), kSingleInstanceMessageLimit);
  const std::string taken_over =
      fmt::format("starts with a listener, which answers \"kestrum-launcher:running {}\"", own);
  const std::string warning = fmt::format(
      "log kestrum_launcher_native::single_instance WARN an older Qorvel Launcher is running and can't be asked to "
      "quit; starting anyway\n");
  struct Case {
    const char* name;
    HolderScript script;
    std::string expected;
  };
  // The cases fall into four groups. A holder that closes or resets without an answer lets the
  // launcher start, with a warning and without the port. One that stays silent makes it end after
  // 2 s. An answer of the same, a newer or an unknown version, or one with another prefix, makes
  // it end at once. An older version leads to taking over the port.
  const std::vector<Case> cases = {
      {"accepts and closes at once", {false, {}, End::Close, false}, "starts without a listener\n" + warning},
      {"reads the greeting and resets", {true, {}, End::Reset, false}, "starts without a listener\n" + warning},
      {"reads the greeting and closes without a word", {true, {}, End::Close, false},
       "starts without a listener\n" + warning},
      {"reads the greeting and never answers",
       {true, {}, End::StaySilent, false},
       "ends after 2 s\nlog kestrum_launcher_native::single_instance WARN the Qorvel Launcher holding the "
       "single-instance port did not answer (waited 2 s); this launcher ends\n"},
      {"answers the same release", {true, {"kestrum-launcher:running " + own}, End::Close, false}, "ends\n"},
      {"answers a newer release", {true, {"kestrum-launcher:running 99.0.0"}, End::Close, false}, "ends\n"},
      {"answers unknown", {true, {"kestrum-launcher:running unknown"}, End::Close, false}, "ends\n"},
      {"answers with another prefix", {true, {"kestrum-launcher:hello 0.0.1"}, End::Close, false}, "ends\n"},
      {"answers an older release past 64 bytes and makes way",
       {true, {older_padded + "and more"}, End::Close, true},
       taken_over + "\n"},
      {"answers an older release in two pieces and makes way",
       {true, {"kestrum-launcher:runn", "ing 0.0.1"}, End::Close, true},
       taken_over + "\n"},
  };
  for (const auto& c : cases) {
    const std::string seen = in_private_network([&] {
      LogCapture logs;
      FakeHolder holder(c.script);
      WakerSlot slot;
      const auto start = Clock::now();
      const auto result = acquire_single_instance(slot);
      const auto took = since(start);
      // Waits until the holder's conversation is over. Under a script that frees the port, the
      // listener is closed by then too.
      const std::string heard = holder.heard();
      std::string out = outcome(result);
      if (result && result->has_sender()) {
        out += fmt::format(", which answers {}", answer_of(converse(kPort, "kestrum-launcher:hello 0.0.1")));
      }
      // Quick results add nothing. From 1.9 s up to 4 s the text says "after 2 s"; other durations
      // from 1.5 s on are printed as numbers, so 4200 ms would read "after 4200 ms" and fail the
      // comparison with its cause in view.
      if (took >= 1900ms && took < 4s) {
        out += " after 2 s";
      } else if (took >= 1500ms) {
        out += fmt::format(" after {} ms", took.count());
      }
      out += "\n" + log_lines(logs);
      // The greeting is mentioned just when it differs from the one expected, so the case texts
      // above don't have to repeat it.
      if (c.script.read_greeting && heard != greeting) out += fmt::format("heard \"{}\"\n", heard);
      return out;
    });
    SKIP_WHEN_ASKED(seen);
    EXPECT_EQ(seen, c.expected) << "a holder that " << c.name;
  }
}

// Peers reach the listener from IPv4 sockets and from IPv6 ones (through
// ::ffff:127.0.0.1); only this user's are served either way.
TEST(SingleInstanceThreads, AnotherUsersConnectionsAreDroppedUnanswered) {
  const auto other_user = free_user_id();
  if (!other_user) GTEST_SKIP() << "no free user id";
  for (const Route route : {Route::Ipv4, Route::MappedIpv6}) {
    SCOPED_TRACE(route == Route::Ipv4 ? "IPv4" : "IPv6");
    const std::string seen = in_private_network([&] {
      ChildRun other(
          [route](ChildCues& cues) {
            cues.ready();
            // The child reports that it is running and then holds back until the listener exists.
            // Otherwise its messages could meet an empty port and read "not connected" instead of
            // "no answer".
            if (!cues.wait_go()) return std::string("never told to go");
            const Exchange greeting = converse(kPort, "kestrum-launcher:hello 99.0.0", 5s, route);
            const Exchange show = converse(kPort, "kestrum-launcher:show", 5s, route);
            return fmt::format("greeting: {}, show: {}", answer_of(greeting), answer_of(show));
          },
          other_user);
      if (!other.wait_ready()) return other.finish();
      CountingSlot slot;
      auto receiver = acquire_single_instance(slot.slot);
      if (!receiver) return std::string("ends");
      other.go();
      std::string out = fmt::format("the other user saw {}\n", other.finish());
      barrier();
      out += fmt::format("requests: {}\n", names(drain(*receiver)));
      // The counterpart to the silence above: this user's messages over the same route are
      // answered, so the other user's were dropped for their owner and not because the route
      // fails. The two wakes belong to these two messages; the dropped ones caused none.
      const Exchange greeting = converse(kPort, "kestrum-launcher:hello 0.0.1", 5s, route);
      (void)converse(kPort, "kestrum-launcher:show", 5s, route);
      barrier();
      out += fmt::format("then ours: {} answered, {}, woken {} time(s)\n", answer_of(greeting),
                         names(drain(*receiver)), slot.wakes->load());
      return out;
    });
    SKIP_WHEN_ASKED(seen);
    EXPECT_EQ(seen, fmt::format("the other user saw greeting: no answer, show: no answer\nrequests: none\nthen "
                                "ours: \"kestrum-launcher:running {}\" answered, Show Show, woken 2 time(s)\n",
                                build_version_text()));
  }
}

// A holder that answers every connection with a version newer than any, which
// would make a launcher that trusted it end.
std::string newest_claiming_holder(ChildCues& cues) {
  const UniqueFd listener = listen_on(kPort);
  if (!listener.valid()) return "could not listen";
  cues.ready();
  std::string heard;
  for (;;) {
    // Watches the port and the parent's signal together, so the holder can serve one connection
    // after another and still stop when told. If neither comes within 20 s it ends by itself.
    pollfd waiting[2] = {{listener.get(), POLLIN, 0}, {cues.go_fd(), POLLIN, 0}};
    if (::poll(waiting, 2, 20000) <= 0 || waiting[1].revents != 0) break;
    const UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    pollfd readable{connection.get(), POLLIN, 0};
    char buffer[128];
    if (::poll(&readable, 1, 2000) > 0) {
      const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (n > 0) heard += fmt::format("\"{}\"", std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    // Sent whether or not a greeting arrived, so a launcher that connects gets the claim in either
    // case. What it sent is kept apart and tells whether it spoke to the holder.
    const std::string_view answer = "kestrum-launcher:running 99.0.0";
    (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  }
  return heard.empty() ? "heard nothing" : "heard " + heard;
}

TEST(SingleInstanceThreads, AnotherUsersListenerCountsAsNobodyListening) {
  const auto other_user = free_user_id();
  if (!other_user) GTEST_SKIP() << "no free user id";
  struct Case {
    const char* name;
    std::optional<uid_t> holder;
    std::string expected;
  };
  // The second case makes the first one meaningful: the same holder, run as this user, is greeted
  // and makes the launcher end. The owner's user id alone therefore decides that the other one is
  // passed over, without a greeting being sent to it.
  const Case cases[] = {
      {"another user", other_user, "starts without a listener\nthe holder heard nothing\n"},
      {"this user, for comparison", std::nullopt,
       fmt::format("ends\nthe holder heard \"kestrum-launcher:hello {}\"\n", build_version_text())},
  };
  for (const auto& c : cases) {
    const std::string seen = in_private_network([&] {
      ChildRun holder(newest_claiming_holder, c.holder);
      if (!holder.wait_ready()) return holder.finish();
      LogCapture logs;
      WakerSlot slot;
      const auto start = Clock::now();
      const auto result = acquire_single_instance(slot);
      // "slowly" would show that the launcher waited for a holder it ought to disregard; both
      // cases have to be settled within a second.
      std::string out = fmt::format("{}{}\n", outcome(result), since(start) < 1s ? "" : " slowly");
      out += fmt::format("the holder {}\n", holder.finish());
      return out + log_lines(logs);
    });
    SKIP_WHEN_ASKED(seen);
    EXPECT_EQ(seen, c.expected) << "a listener of " << c.name;
  }
}

}  // namespace
}  // namespace qo::native::backend

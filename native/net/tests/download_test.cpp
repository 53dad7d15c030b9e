/*
 * Drives resumable_download against a scripted HTTP server and checks what a caller could observe:
 * the returned error, the files left on disk, the requests sent, the progress reports, the log
 * lines and the back-off waits. A test usually scripts the server's answers, builds a Fixture, may
 * plant files, and calls run, which records progress and log while a fake clock stands in for the
 * back-off sleeps. Time limits and slow bodies still use real time. One test kills a child process
 * mid-transfer and resumes its partial file. The last tests cover the helpers alone: partial file
 * names, the sweep of stale downloads, file hashing and Content-Range parsing.
 */
#include "native/net/download.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "base/sha256.h"
#include "native/net/tests/net_test_support.h"
#include "testing/scripted_server.h"
#include "testing/temp_home.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child process gets the environment of the test.
extern char** environ;

namespace qo::native {
namespace {

using namespace std::chrono_literals;
using qo::testing::answer_head;
using qo::testing::RawRequest;
using qo::testing::ScriptedConnection;
using qo::testing::ScriptedServer;
using qo::testing::TempDir;

// The generator is seeded with a fixed number, so a failing test sees the same bytes on the next
// run. Each byte is the low 8 bits of one 32-bit output. Another seed gives other content of the
// same length, which is how a complete but wrong partial file is made.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A file that can't be opened reads as an empty string rather than as an error, so a missing
// download shows up as a content mismatch.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The parent folder must exist already: the stream doesn't create it,
// and a failed open is not reported here.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads only the open-ended form: "bytes=400000-" has 13 characters, so the 13 - 7 = 6 characters
// from index 6 give 400000. Other forms count as no range, and a form with no digits between the
// two ends makes std::stoull throw.
std::optional<std::uint64_t> range_start(const RawRequest& r) {
  const auto range = r.header("range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  return std::stoull(range->substr(6, range->size() - 7));
}

// Answers as a well-behaved server would: 206 from the asked position, else
// 200 with the whole content; `drop_after` body bytes are sent before the
// connection is cut.
void serve_content(const RawRequest& r, ScriptedConnection& c, const std::string& content,
                   std::size_t drop_after = std::string::npos) {
  std::string body = content;
  std::string head;
  // A start at or past the end falls to the else branch and gets the whole content with 200, not a
  // 416. Tests that need a 416 script it themselves.
  if (const auto start = range_start(r); start && *start < content.size()) {
    body = content.substr(*start);
    head = answer_head(206, {{"Content-Length", std::to_string(body.size())},
                             {"Content-Range", fmt::format("bytes {}-{}/{}", *start, content.size() - 1,
                                                           content.size())}});
  } else {
    head = answer_head(200, {{"Content-Length", std::to_string(body.size())}});
  }
  // drop_after counts bytes of this answer's body, not positions in the content. The head still
  // announces the full body length, which is what lets the client tell a cut from a normal end.
  // The default npos is never below the body size, so nothing is cut.
  if (drop_after < body.size()) {
    c.send(head + body.substr(0, drop_after));
    c.close();
    return;
  }
  c.send(head + body);
}

// The back-off clock of a test: sleeps advance it at once and are summed per
// wait (a wait begins with each Reconnecting report).
struct FakeClock {
  // Moves only when the code under test sleeps. Real time spent on a transfer therefore never
  // shows on this clock.
  std::chrono::steady_clock::time_point now{};
  // One total per wait. A sleep before the first begin_wait raises the sleep count but lands in no
  // entry.
  std::vector<std::chrono::milliseconds> waits;
  int sleeps = 0;
  std::function<void(int)> on_sleep;
  // Both functions hold a pointer to this object, so it must stay in place for as long as the
  // returned clock is in use.
  DownloadClock clock() {
    return DownloadClock{[this] { return now; },
                         [this](std::chrono::milliseconds d) {
                           now += d;
                           ++sleeps;
                           if (!waits.empty()) waits.back() += d;
                           // Called after the time and the counters have moved, with a count that
                           // starts at 1 and runs on across waits. A test can thus change the job
                           // control at an exact sleep.
                           if (on_sleep) on_sleep(sleeps);
                         }};
  }
  void begin_wait() { waits.emplace_back(0); }
};

// One download with its recorded progress and log.
struct Run {
  Expected<void, std::string> result;
  std::vector<InstallProgress> progress;
  std::vector<test::LoggedLine> log;
};

// Members are initialised in the order they are declared, and destination is built from dir, so
// dir has to come first. The fake clock isn't reset between runs: a second run on the same Fixture
// would add to the waits of the first.
struct Fixture {
  TempDir dir;
  HttpAgents agents = test::test_agents();
  FakeClock fake;
  JobControl control{JobControlState::Run};
  // The "downloads" folder is not created here. Tests that plant a file make it first; in the
  // others the download itself has to create it.
  std::filesystem::path destination = dir.path() / "downloads" / "app.AppImage";
  // Hook for a test to act in the middle of a download, for example to change control, swap
  // folders or throw.
  std::function<void(const InstallProgress&)> extra;

  // Performs one download synchronously; the callback runs during the call and writes to the
  // locals here.
  Run run(const std::string& url, std::uint64_t size, const std::string& sha256) {
    Run out{{}, {}, {}};
    test::LogCapture capture;
    ProgressCallback progress = [&](const InstallProgress& p) {
      out.progress.push_back(p);
      // The wait is opened as soon as Reconnecting is reported, so the sleeps that follow are
      // added to it and not to the one before. The hook comes last: even if it throws, the report
      // has been recorded.
      if (std::holds_alternative<Reconnecting>(p)) fake.begin_wait();
      if (extra) extra(p);
    };
    out.result = resumable_download(agents, url, destination, size, sha256, control, progress, fake.clock());
    out.log = capture.lines();
    return out;
  }
  // The size is part of the file name, so a test has to pass the same value here as to run,
  // including 0 when the size is unknown.
  std::filesystem::path partial(std::uint64_t size) const { return partial_download_path(destination, size); }
};

// Keeps one level and one log target, so that lines from other components can't upset the exact
// comparisons in the tests.
std::vector<std::string> messages(const Run& run, log::Level level) {
  std::vector<std::string> out;
  for (const auto& l : run.log) {
    if (l.level == level && l.target == "kestrum_launcher_native::http") out.push_back(l.message);
  }
  return out;
}

// Integer division drops part seconds: ten sleeps of 100 ms add up to 1000 ms and count as 1, and
// 1900 ms would count as 1 too.
std::vector<int> wait_seconds(const FakeClock& fake) {
  std::vector<int> out;
  for (auto w : fake.waits) out.push_back(static_cast<int>(w.count() / 1000));
  return out;
}

// The first answer breaks off after 400,000 of 1,000,000 bytes. The client must keep those, wait
// once, ask for the rest and join both parts into a file with the right digest.
TEST(ResumableDownload, ResumesADroppedConnectionWithARangeRequest) {
  const std::string content = random_bytes(1'000'000);
  const std::size_t cut = 400'000;
  std::atomic<int> served{0};
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) {
    serve_content(r, c, content, served++ == 0 ? cut : std::string::npos);
  });
  server.start();
  Fixture f;
  const auto run = f.run(server.url("/app.AppImage"), content.size(), sha256_hex_of(content));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(f.destination), content);
  EXPECT_FALSE(std::filesystem::exists(f.partial(content.size())));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  // A compressed answer would make byte positions refer to the encoded form, so a resumed range
  // would not fit the bytes already on disk.
  EXPECT_EQ(requests[0].header("accept-encoding"), "identity");
  EXPECT_EQ(requests[1].header("range"), "bytes=400000-");
  EXPECT_EQ(wait_seconds(f.fake), std::vector<int>{1}) << "progress resets the back-off to its first wait";

  // Downloading from 0 up to the cut, one Reconnecting at the cut, then on to the end.
  const auto reconnect = std::find_if(run.progress.begin(), run.progress.end(),
                                      [](const auto& p) { return std::holds_alternative<Reconnecting>(p); });
  // Has to be an ASSERT: the iterator is dereferenced next, and so is the one after it.
  ASSERT_NE(reconnect, run.progress.end());
  EXPECT_EQ(std::get<Reconnecting>(*reconnect), (Reconnecting{cut, content.size()}));
  EXPECT_EQ(std::get<Downloading>(run.progress.front()), (Downloading{0, content.size()}));
  EXPECT_EQ(std::get<Downloading>(*std::next(reconnect)), (Downloading{cut, content.size()}));
  EXPECT_EQ(std::get<Downloading>(run.progress.back()), (Downloading{content.size(), content.size()}));
  // Reported positions may repeat but never go back. The repeat is needed because Reconnecting
  // carries the position where the transfer stopped, and the next Downloading starts from the same
  // one.
  std::uint64_t last = 0;
  for (const auto& p : run.progress) {
    const auto* downloading = std::get_if<Downloading>(&p);
    const std::uint64_t done = downloading ? downloading->done : std::get<Reconnecting>(p).done;
    EXPECT_GE(done, last);
    last = done;
  }
  const auto info = messages(run, log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0].starts_with(server.url("/app.AppImage") + ": the connection dropped: ")) << info[0];
  EXPECT_TRUE(info[0].ends_with("; retrying"));
}

// The body goes out as 15 pieces of 10,000 bytes, 50 ms apart, so it needs about 750 ms against a
// limit of 300 ms per body. That takes at least three requests, each adding several pieces.
TEST(ResumableDownload, ABodyThatOutlastsItsTimeLimitArrivesInResumedSegments) {
  const std::string content = random_bytes(150'000, 4);
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) {
    const std::size_t start = range_start(r).value_or(0);
    const std::string body = content.substr(start);
    c.send(answer_head(start ? 206 : 200,
                       {{"Content-Length", std::to_string(body.size())},
                        {"Content-Range", fmt::format("bytes {}-{}/{}", start, content.size() - 1, content.size())}}));
    c.send_slowly(body, 10'000, 50ms);
  });
  server.start();
  Fixture f;
  HttpAgentOptions options = test::no_environment();
  options.downloads_limits = AgentLimits{std::nullopt, std::nullopt, std::nullopt, 300ms};
  f.agents = test::test_agents(options);
  const auto run = f.run(server.url("/big"), content.size(), sha256_hex_of(content));
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(f.destination), content);
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  // Starting from 0 with a strict comparison also proves that the first attempt stored something:
  // a second request from byte 0 would fail.
  std::uint64_t last = 0;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto start = range_start(requests[i]);
    ASSERT_TRUE(start);
    EXPECT_GT(*start, last) << "each segment goes on from where the last one stopped";
    last = *start;
  }
  // There is one wait between two requests. Since each attempt grew the file, the back-off starts
  // over each time and never reaches 2 s.
  EXPECT_EQ(wait_seconds(f.fake), std::vector<int>(requests.size() - 1, 1)) << "progress keeps the waits at 1 s";
}

// Receiving bytes is not progress in itself; the partial file has to grow. Here the first attempt
// takes it from 0 to 50,000, and later ones rewrite the same bytes. The attempt that made progress
// counts as the first of the eight, hence 8 requests with 7 waits between them.
TEST(ResumableDownload, AServerThatIgnoresTheRangeMakesNoProgressAndEndsPaused) {
  const std::string content = random_bytes(200'000, 6);
  const std::size_t segment = 50'000;
  std::atomic<int> served{0};
  // Every answer starts over at byte 0 and stalls after the same segment,
  // until the body's time limit ends the attempt. A runaway loop meets 404.
  ScriptedServer server([&](const RawRequest&, ScriptedConnection& c) {
    // The bound lies above the 8 requests expected, so it doesn't affect a correct run. A 404 is
    // final for the client, which is why it can end a loop that would otherwise go on.
    if (served++ >= 12) {
      c.send(answer_head(404, {{"Content-Length", "0"}}));
      return;
    }
    c.send(answer_head(200, {{"Content-Length", std::to_string(content.size())}}) + content.substr(0, segment));
    // Far longer than the 150 ms body limit set below, so it is the client's limit that ends the
    // attempt and not the close.
    c.wait(5s);
    c.close();
  });
  server.start();
  Fixture f;
  HttpAgentOptions options = test::no_environment();
  options.downloads_limits = AgentLimits{std::nullopt, std::nullopt, std::nullopt, 150ms};
  f.agents = test::test_agents(options);
  const auto run = f.run(server.url("/a"), content.size(), sha256_hex_of(content));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "paused");
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(wait_seconds(f.fake), (std::vector<int>{1, 2, 4, 8, 16, 30, 30}))
      << "only the first segment grew the partial file";
  // The length is still that of one segment: restarting at byte 0 neither appended the repeated
  // bytes nor lost the stored ones when the download paused.
  EXPECT_EQ(partial_download_exists(f.destination, content.size()), (PartialDownload{true, segment}));
  EXPECT_EQ(messages(run, log::Level::Warn),
            std::vector<std::string>{server.url("/a") + ": no progress after 8 attempts; pausing"});
}

// A lenient number parser would accept these lengths: std::stoull reads "1e3" as 1, "10 0" as 10
// and "-1" as the largest unsigned value. The client must treat the whole answer as unreadable and
// ask again.
TEST(ResumableDownload, AnAnswerWithAnUnreadableLengthIsRetriedNeverTakenShort) {
  const std::string content = random_bytes(20'000, 8);
  for (const std::string length : {"1e3", "10 0", "-1"}) {
    SCOPED_TRACE(length);
    std::atomic<int> n{0};
    ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) {
      if (n++ == 0) {
        c.send(answer_head(200, {{"Content-Length", length}}) + content);
        c.close();
      } else {
        serve_content(r, c, content);
      }
    });
    server.start();
    Fixture f;
    // Unknown size: only the digest would catch a short body taken as whole.
    const auto run = f.run(server.url("/a"), 0, sha256_hex_of(content));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(read_file(f.destination), content);
    EXPECT_EQ(server.requests().size(), 2u);
    const auto info = messages(run, log::Level::Info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].starts_with(server.url("/a") + ": the server sent an unreadable answer (")) << info[0];
    EXPECT_EQ(messages(run, log::Level::Warn), std::vector<std::string>{}) << "no short body reached verification";
  }
}

// Runs a table of first answers, each with its own server and Fixture. Final answers end with an
// error after one request, retried ones show a second request and a wait of 1 s, and usable ones
// finish without a wait.
TEST(ResumableDownload, JudgesEachAnswerAsTheStatusTableSays) {
  const std::string content = random_bytes(20'000, 3);
  const std::string digest = sha256_hex_of(content);
  using Handler = std::function<void(int, const RawRequest&, ScriptedConnection&)>;
  // Builds a handler that gives the status with an empty body to request 0 and serves the content
  // properly after that. The inner lambda outlives this call, so it captures by value, and it is
  // mutable because it adds a header to its own copy.
  auto status_then_content = [&](int status, std::vector<std::pair<std::string, std::string>> headers) -> Handler {
    return [=](int n, const RawRequest& r, ScriptedConnection& c) mutable {
      if (n == 0) {
        headers.emplace_back("Content-Length", "0");
        c.send(answer_head(status, headers));
      } else {
        serve_content(r, c, content);
      }
    };
  };
  // The handler's first argument is the number of the request, counted from 0. A size of 0 means
  // that the release lists none, and the partial bytes are stored under the name that belongs to
  // that size.
  struct Case {
    std::string name;
    std::string partial;  // bytes already in the partial file
    std::uint64_t size;
    Handler handler;
    std::string error;  // empty: success with the content
    std::size_t requests;
    std::vector<int> waits;
  };
  // In the case of a 416 to a range request the partial file is already whole, but with size 0 the
  // client can't know that. It asks for what follows, and the refusal sends it to the digest check
  // instead of a retry. Without a range, a 416 says nothing about the file and is retried.
  const std::vector<Case> cases = {
      {"404 is final at once", "", content.size(), status_then_content(404, {}),
       "the file is no longer on the release page", 1, {}},
      {"410 is final at once", "", content.size(), status_then_content(410, {}),
       "the file is no longer on the release page", 1, {}},
      {"401 is retried", "", content.size(), status_then_content(401, {}), "", 2, {1}},
      {"503 is retried", "", content.size(), status_then_content(503, {}), "", 2, {1}},
      {"a redirect is retried, not followed", "", content.size(),
       status_then_content(302, {{"Location", "/elsewhere"}}), "", 2, {1}},
      {"416 to a range request verifies what is there", content, 0,
       status_then_content(416, {}), "", 1, {}},
      {"416 without a range is retried", "", content.size(), status_then_content(416, {}), "", 2, {1}},
      {"a length that differs from the release is final", "", content.size(),
       [&](int, const RawRequest&, ScriptedConnection& c) {
         c.send(answer_head(200, {{"Content-Length", "5"}}) + "12345");
       },
       "the server offered 5 bytes, but the release lists 20000", 1, {}},
      {"a range total that differs from the release is final", content.substr(0, 100), content.size(),
       [&](int, const RawRequest&, ScriptedConnection& c) {
         // The one byte offered would fit right after the 100 on disk. The total of 777 is what
         // gives it away as another file, so trying again would not help.
         c.send(answer_head(206, {{"Content-Length", "1"}, {"Content-Range", "bytes 100-100/777"}}) + "x");
       },
       "the server offered 777 bytes, but the release lists 20000", 1, {}},
      {"200 to a range request rewrites the file from the start", content.substr(0, 5'000), content.size(),
       [&](int, const RawRequest&, ScriptedConnection& c) {
         c.send(answer_head(200, {{"Content-Length", std::to_string(content.size())}}) + content);
       },
       "", 1, {}},
      {"a range starting before the partial length overwrites from there", content.substr(0, 5'000) + "garbage",
       content.size(),
       [&](int, const RawRequest&, ScriptedConnection& c) {
         // The partial file holds 5,000 good bytes and 7 of garbage, so its length is 5,007, yet
         // the answer starts at 5,000. Writing at the stated start replaces the garbage; appending
         // at 5,007 would spoil the digest.
         c.send(answer_head(206, {{"Content-Length", std::to_string(content.size() - 5'000)},
                                  {"Content-Range", fmt::format("bytes 5000-19999/{}", content.size())}}) +
                content.substr(5'000));
       },
       "", 1, {}},
      {"a range starting after the partial length is retried", content.substr(0, 5'000), content.size(),
       [&](int n, const RawRequest& r, ScriptedConnection& c) {
         if (n == 0) {
           // Bytes from 9,000 on can't be used while the file ends at 5,000: storing them would
           // leave a hole of 4,000 bytes. The answer is dropped and the range asked for again.
           c.send(answer_head(206, {{"Content-Length", "10"}, {"Content-Range", "bytes 9000-9009/20000"}}) +
                  content.substr(9'000, 10));
         } else {
           serve_content(r, c, content);
         }
       },
       "", 2, {1}},
      {"an unreadable range is retried", content.substr(0, 5'000), content.size(),
       status_then_content(206, {{"Content-Range", "bytes -/20000"}}), "", 2, {1}},
      {"more bytes than the size are retried and the file started over", "", content.size(),
       [&](int n, const RawRequest& r, ScriptedConnection& c) {
         if (n == 0) {
           c.send(answer_head(200, {{"Transfer-Encoding", "chunked"}}));
           // A chunk starts with its length in hex, here 4e21 for 20,001 bytes, and a chunk of
           // length 0 ends the body. With no Content-Length, the extra byte only shows while the
           // body is being read.
           c.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", content.size() + 1, content + "!"));
         } else {
           serve_content(r, c, content);
         }
       },
       "", 2, {1, 1}},  // the longer file is deleted after the first wait, before the second
      {"an unknown size without a length reads to the end", "", 0,
       [&](int, const RawRequest&, ScriptedConnection& c) {
         c.send(answer_head(200, {{"Transfer-Encoding", "chunked"}}));
         // With neither a listed size nor a Content-Length, the closing chunk of length 0 marks
         // the end, and the digest alone decides whether the content is right.
         c.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", content.size(), content));
       },
       "", 1, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> n{0};
    ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) { k.handler(n++, r, c); });
    server.start();
    Fixture f;
    if (!k.partial.empty()) {
      std::filesystem::create_directories(f.destination.parent_path());
      write_file(f.partial(k.size), k.partial);
    }
    const auto run = f.run(server.url("/app.AppImage"), k.size, digest);
    if (k.error.empty()) {
      ASSERT_TRUE(run.result) << run.result.error();
      EXPECT_EQ(read_file(f.destination), content);
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error(), k.error);
      // A final error is logged as exactly one warning, with the same text that the caller gets.
      EXPECT_EQ(messages(run, log::Level::Warn),
                std::vector<std::string>{fmt::format("download of {} failed: {}", server.url("/app.AppImage"),
                                                     k.error)});
    }
    EXPECT_EQ(server.requests().size(), k.requests);
    EXPECT_EQ(wait_seconds(f.fake), k.waits);
  }
}

// The waits double from 1 s and stop at 30 s, where doubling would give 32. Their 91 s pass on the
// fake clock, so the test doesn't spend them. The partial file must survive, so that a later call
// can resume from it.
TEST(ResumableDownload, PausesAfterEightAttemptsWithoutProgressAndKeepsThePartialFile) {
  ScriptedServer server([](const RawRequest&, ScriptedConnection& c) {
    c.send(answer_head(500, {{"Content-Length", "0"}}));
  });
  server.start();
  Fixture f;
  std::filesystem::create_directories(f.destination.parent_path());
  write_file(f.partial(100), "kept");
  const auto run = f.run(server.url("/a"), 100, std::string(64, '0'));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "paused");
  EXPECT_EQ(wait_seconds(f.fake), (std::vector<int>{1, 2, 4, 8, 16, 30, 30}));
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(read_file(f.partial(100)), "kept");
  EXPECT_EQ(messages(run, log::Level::Warn),
            std::vector<std::string>{server.url("/a") + ": no progress after 8 attempts; pausing"});
  // Each of the eight failed attempts logs its own line, the last one included, although the pause
  // warning follows it.
  EXPECT_EQ(messages(run, log::Level::Info).size(), 8u);
}

// Pause and Cancel stop the download at the same points and differ in what they leave behind:
// Pause keeps the partial file for a later resume, Cancel deletes it.
TEST(ResumableDownload, PauseAndCancelAreNoticedBeforeTheNextSleepOrBlock) {
  const std::string content = random_bytes(3'000'000, 5);
  for (const JobControlState state : {JobControlState::Pause, JobControlState::Cancel}) {
    const std::string expected = state == JobControlState::Pause ? "paused" : "cancelled";
    SCOPED_TRACE(expected);
    // During a back-off wait: the control is read before each 100 ms sleep.
    {
      ScriptedServer server([](const RawRequest&, ScriptedConnection& c) {
        c.send(answer_head(503, {{"Content-Length", "0"}}));
      });
      server.start();
      Fixture f;
      std::filesystem::create_directories(f.destination.parent_path());
      write_file(f.partial(content.size()), "partial");
      // The state changes inside the third sleep. It must be seen before a fourth one starts, so
      // exactly 3 sleeps are counted, well before the ten that make up the first second.
      f.fake.on_sleep = [&](int sleeps) {
        if (sleeps == 3) f.control = state;
      };
      const auto run = f.run(server.url("/a"), content.size(), sha256_hex_of(content));
      EXPECT_EQ(run.result.error(), expected);
      EXPECT_EQ(f.fake.sleeps, 3);
      EXPECT_EQ(std::filesystem::exists(f.partial(content.size())), state == JobControlState::Pause);
    }
    // During the transfer: the server trickles the body.
    {
      ScriptedServer server([&](const RawRequest&, ScriptedConnection& c) {
        c.send(answer_head(200, {{"Content-Length", std::to_string(content.size())}}));
        // 3,000,000 bytes in pieces of 65,536 make 46 pieces and take close to a second, which
        // leaves most of the body unsent when the control changes.
        c.send_slowly(content, 65'536, 20ms);
      });
      server.start();
      Fixture f;
      f.extra = [&](const InstallProgress& p) {
        // std::get throws if the report is not a Downloading, so an unexpected reconnect would end
        // the run with another error and fail the test.
        if (std::get<Downloading>(p).done >= 65'536) f.control = state;
      };
      const auto run = f.run(server.url("/a"), content.size(), sha256_hex_of(content));
      EXPECT_EQ(run.result.error(), expected);
      EXPECT_EQ(std::filesystem::exists(f.partial(content.size())), state == JobControlState::Pause);
      EXPECT_FALSE(std::filesystem::exists(f.destination));
    }
  }
}

// The server delivers intact bytes and the expected digest is wrong, so both downloads fail
// verification. The first failure discards the file and starts over from byte 0; the second is
// final, which keeps a wrong published digest from causing an endless loop.
TEST(ResumableDownload, AChecksumMismatchDownloadsOnceMoreThenFailsAndRemovesThePartialFile) {
  const std::string content = random_bytes(50'000, 9);
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) { serve_content(r, c, content); });
  server.start();
  Fixture f;
  const std::string other_digest = sha256_hex_of("something else");
  const auto run = f.run(server.url("/a"), content.size(), other_digest);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "the download doesn't match its published checksum, so it wasn't installed");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), std::nullopt) << "the second download starts from the beginning";
  EXPECT_FALSE(std::filesystem::exists(f.partial(content.size())));
  EXPECT_FALSE(std::filesystem::exists(f.destination));
  // Only the first mismatch is logged as a warning. The second reaches the caller as the error
  // value, without the "download of ... failed" line that other final errors get.
  EXPECT_EQ(messages(run, log::Level::Warn),
            std::vector<std::string>{"checksum mismatch for " + server.url("/a") + "; downloading again from the start"});
}

TEST(ResumableDownload, AThrowingProgressCallbackEndsTheCallWithAnErrorValue) {
  const std::string content = random_bytes(100'000, 21);
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) { serve_content(r, c, content); });
  server.start();
  // Counted after the server has started, so that its own descriptors belong to the baseline.
  const std::size_t before = test::open_descriptors();
  int escaped = 0;
  for (int i = 0; i < 20; ++i) {
    // A new Fixture in each round means that its agents are destroyed too. Twenty rounds that each
    // lost a single descriptor would stand far above the allowance of 2.
    Fixture f;
    f.extra = [](const InstallProgress&) { throw std::runtime_error("progress sink full"); };
    try {
      const auto run = f.run(server.url("/a"), content.size(), sha256_hex_of(content));
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error(), "the download stopped inside the launcher (progress sink full)");
      EXPECT_FALSE(std::filesystem::exists(f.destination));
    } catch (...) {
      ++escaped;
    }
  }
  EXPECT_EQ(escaped, 0);
  EXPECT_LE(test::descriptors_settle_to(before + 2), before + 2) << "handles or connections leaked";
}

// The four parts share one server, so its request count runs on: 0 after the first two, 1 after
// the third and 2 after the fourth. Their order matters for the checks.
TEST(ResumableDownload, UsesWhatIsOnDiskBeforeAskingTheServer) {
  const std::string content = random_bytes(10'000, 11);
  const std::string digest = sha256_hex_of(content);
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) { serve_content(r, c, content); });
  server.start();

  // The right file at the destination: reused, its time refreshed, no request.
  {
    Fixture f;
    std::filesystem::create_directories(f.destination.parent_path());
    write_file(f.destination, content);
    // Sets both times to 1,000,000 s after the epoch, in January 1970, so that a refreshed time
    // can't be mistaken for the old one. The refresh matters because remove_stale_downloads goes
    // by the modification time.
    const timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, f.destination.c_str(), old, 0);
    // Published digests may be written in capitals. The comparison must ignore case, or a good
    // file would be fetched again.
    std::string upper = digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto run = f.run(server.url("/a"), content.size(), upper);
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(std::get<Downloading>(run.progress[0]), (Downloading{content.size(), content.size()}));
    struct stat st {};
    ::stat(f.destination.c_str(), &st);
    EXPECT_GT(st.st_mtim.tv_sec, std::time(nullptr) - 60);
  }
  // A complete partial file: verified and renamed without a request.
  {
    Fixture f;
    std::filesystem::create_directories(f.destination.parent_path());
    write_file(f.partial(content.size()), content);
    ASSERT_TRUE(f.run(server.url("/a"), content.size(), digest).result);
    EXPECT_EQ(read_file(f.destination), content);
  }
  EXPECT_EQ(server.requests().size(), 0u);

  // A wrong complete partial file is deleted and the file fetched once from 0.
  {
    Fixture f;
    std::filesystem::create_directories(f.destination.parent_path());
    // Right length but wrong bytes, so the length alone makes the file look complete and the
    // digest has to reject it.
    write_file(f.partial(content.size()), random_bytes(content.size(), 12));
    ASSERT_TRUE(f.run(server.url("/a"), content.size(), digest).result);
    EXPECT_EQ(read_file(f.destination), content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range"), std::nullopt);
  }
  // A partial file longer than the size: deleted, then a fresh download with no back-off.
  {
    Fixture f;
    std::filesystem::create_directories(f.destination.parent_path());
    // 10,005 bytes where 10,000 are expected. No attempt on the network has failed yet, so the
    // file is dropped without the wait that follows an overlong answer.
    write_file(f.partial(content.size()), content + "extra");
    const auto run = f.run(server.url("/a"), content.size(), digest);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(read_file(f.destination), content);
    EXPECT_TRUE(f.fake.waits.empty());
    EXPECT_EQ(server.requests().back().header("range"), std::nullopt);
  }
}

TEST(ResumableDownload, WorksToTheEndInTheFolderItOpenedAtTheStart) {
  // The folder is swapped for a link elsewhere while the body arrives: the
  // file hashed and renamed is the one written, in the folder first opened,
  // and nothing is written through the link.
  const std::string content = random_bytes(600'000, 14);
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) { serve_content(r, c, content); });
  server.start();
  Fixture f;
  const auto folder = f.destination.parent_path();
  const auto moved = f.dir.path() / "moved";
  const auto elsewhere = f.dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  bool swapped = false;
  f.extra = [&](const InstallProgress& p) {
    // Acts once, after bytes have been stored, so the folder and the partial file exist by then.
    // Without the flag, the next report would try to rename the link onto the "moved" folder, and
    // the exception from that would end the download.
    if (!swapped && std::get<Downloading>(p).done > 0) {
      swapped = true;
      std::filesystem::rename(folder, moved);
      std::filesystem::create_directory_symlink(elsewhere, folder);
    }
  };
  const auto run = f.run(server.url("/app.AppImage"), content.size(), sha256_hex_of(content));
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(read_file(moved / "app.AppImage") == content) << "the verified file is in the folder first opened";
  // A client that went back to the path for the final rename or for a new file would leave
  // something here.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ResumableDownload, ResumesThePartialFileOfAProcessKilledMidTransfer) {
  const std::string content = random_bytes(2'000'000, 13);
  const std::size_t sent_first = 800'000;
  std::atomic<int> served{0};
  ScriptedServer server([&](const RawRequest& r, ScriptedConnection& c) {
    // The first request comes from the child process. It gets 800,000 of 2,000,000 bytes and then
    // silence, which holds the child in the middle of its transfer.
    if (served++ == 0) {
      c.send(answer_head(200, {{"Content-Length", std::to_string(content.size())}}) +
             content.substr(0, sent_first));
      c.wait(30s);  // until the client is killed
      c.close();
      return;
    }
    serve_content(r, c, content);
  });
  server.start();
  Fixture f;
  const std::string url = server.url("/app.AppImage");
  const std::string size = std::to_string(content.size());
  const std::string digest = sha256_hex_of(content);
  const std::string destination = f.destination.string();
  // The order matches what the child expects: url, destination, size, digest. The pointers belong
  // to the named strings above, which outlive the call, and the closing nullptr is required by
  // posix_spawn.
  const char* argv[] = {QO_DOWNLOAD_CHILD, url.c_str(), destination.c_str(), size.c_str(), digest.c_str(), nullptr};
  pid_t child = -1;
  // posix_spawn returns an error number rather than setting errno, so 0 is the one good result.
  ASSERT_EQ(::posix_spawn(&child, QO_DOWNLOAD_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  const auto partial = f.partial(content.size());
  // Shorter than the 30 s for which the server holds the connection, so the child is still in its
  // transfer when polling gives up.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto partial_length = [&] { return partial_download_exists(f.destination, content.size()).length; };
  while (partial_length() < sent_first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Checked while the child is still running: all the bytes sent have reached the file. Bytes kept
  // back in the child's memory would be lost with the kill, since SIGKILL gives a process no
  // chance to write them out.
  ASSERT_EQ(partial_length(), sent_first);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so that two processes never work on the same partial
  // file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Shows that the signal ended the child. Had it exited by itself, the test would say nothing
  // about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(partial_download_exists(f.destination, content.size()), (PartialDownload{true, sent_first}));

  const auto run = f.run(url, content.size(), digest);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(f.destination), content);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=800000-");
}

// The size in the name keeps a release of another size from resuming the wrong partial file. The
// name is formed by appending to the path as it stands, even where the file name is empty.
TEST(PartialFiles, AreNamedAfterTheDestinationAndTheExpectedSize) {
  EXPECT_EQ(partial_download_path("/c/downloads/app.AppImage", 123), "/c/downloads/app.AppImage.123.part");
  EXPECT_EQ(partial_download_path("/c/downloads/app.AppImage", 0), "/c/downloads/app.AppImage.0.part");
  EXPECT_EQ(partial_download_path("/c/downloads/", 5), "/c/downloads/.5.part");

  TempDir dir;
  const auto destination = dir.path() / "app.deb";
  EXPECT_EQ(partial_download_exists(destination, 9), (PartialDownload{false, 0}));
  write_file(partial_download_path(destination, 9), "");
  EXPECT_EQ(partial_download_exists(destination, 9), (PartialDownload{false, 0})) << "an empty file is no partial";
  write_file(partial_download_path(destination, 9), "abcd");
  EXPECT_EQ(partial_download_exists(destination, 9), (PartialDownload{true, 4}));
  write_file(destination, "done");
  // Deletes the finished file along with the partial one, as the checks below confirm.
  delete_partial_download(destination, 9);
  EXPECT_FALSE(std::filesystem::exists(partial_download_path(destination, 9)));
  EXPECT_FALSE(std::filesystem::exists(destination));
  delete_partial_download(destination, 9);  // nothing left: no failure
}

// Three age limits apply. A .part file with a size in its name gets the first limit passed,
// 2,592,000 s or 30 days; other .part files get 60 s; the remaining files get the second limit,
// 604,800 s or 7 days. The ages in the table lie on both sides of each limit.
TEST(RemoveStaleDownloads, SweepsByKindAndAgeAndLeavesLinksAlone) {
  TempDir dir;
  // Taken once and passed to the sweep, so the ages are exact. With a second reading of the clock,
  // the file aged 59 s could cross its limit on a slow machine.
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::hours(24);
  struct Case {
    std::string name;
    std::chrono::system_clock::duration age;
    bool removed;
  };
  const Case cases[] = {
      {"odd.part", 59s, false},
      {"odd2.part", 60s, true},
      {"app.x.part", 61s, true},
      {"app..part", 61s, true},
      {"app.AppImage.123.part", 29 * day, false},
      {"app2.AppImage.123.part", 31 * day, true},
      {"app.deb", 6 * day, false},
      {"app2.deb", 7 * day + 1ns * 1000, true},
      {"future.deb", -day, false},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    write_file(path, "x");
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - c.age).time_since_epoch()).count();
    // Sets the modification time alone; UTIME_OMIT leaves the access time as it is. The nanosecond
    // count is split into whole seconds and a rest.
    const timespec times[2] = {{0, UTIME_OMIT}, {when / 1'000'000'000, when % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::filesystem::create_symlink(dir.path() / "app2.deb", dir.path() / "link.part");
  // Dates the link itself, not its target, to 1 s after the epoch. By name and age it would be
  // swept, so it survives only because it is a link.
  const timespec old[2] = {{0, UTIME_OMIT}, {1, 0}};
  ::utimensat(AT_FDCWD, (dir.path() / "link.part").c_str(), old, AT_SYMLINK_NOFOLLOW);

  test::LogCapture capture;
  remove_stale_downloads(dir.path(), 2'592'000s, 604'800s, now);
  std::size_t removed = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(!std::filesystem::exists(dir.path() / c.name), c.removed) << c.name;
    removed += c.removed;
  }
  // The target, app2.deb, has been swept by now. exists follows links and would report false here,
  // so the link has to be looked at directly.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.part"));
  const auto info = capture.messages(log::Level::Info);
  // One line per removed file, and none for the files kept or for the link.
  EXPECT_EQ(info.size(), removed);
  EXPECT_NE(std::find(info.begin(), info.end(), "removing stale download " + (dir.path() / "odd2.part").string()),
            info.end());
  remove_stale_downloads(dir.path() / "missing", 1s, 1s, now);  // an unreadable folder is no failure
}

TEST(Sha256FileHex, HashesTheFileOrSaysWhyItCouldNot) {
  TempDir dir;
  const auto path = dir.path() / "abc";
  write_file(path, "abc");
  // The well-known SHA-256 test value for "abc", so this check doesn't depend on the project's own
  // hash code being right.
  EXPECT_EQ(sha256_file_hex(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 100,003 bytes are 12 full pieces of 8,192 and a tail of 1,699, so a loop that dropped or
  // padded the last short read would give another digest.
  const std::string big = random_bytes(100'003, 2);
  write_file(path, big);
  EXPECT_EQ(sha256_file_hex(path), sha256_hex_of(big)) << "pieces of 8 KiB and a short tail";
  EXPECT_EQ(sha256_file_hex(dir.path() / "nope").error(),
            "couldn't read " + (dir.path() / "nope").string() + " (No such file or directory)");
  // The length is passed because the first byte is zero; a plain C string would end there and be
  // empty.
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
}

// Two levels of optional are at work: no ContentRange means that the header is unreadable, while a
// ContentRange without a total means that the server sent "*" for it. The end position is not part
// of the result. Spaces around the numbers and a leading plus are accepted, but a sign without
// digits is not. The start 18446744073709551616 is 2^64, one more than 64 bits can hold, and must
// be refused rather than wrap to 0.
TEST(ContentRange, ReadsTheStartAndTheTotal) {
  const std::pair<std::string_view, std::optional<ContentRange>> cases[] = {
      {"bytes 100-199/200", ContentRange{100, 200}},
      {"  bytes 0-9/*  ", ContentRange{0, std::nullopt}},
      {"bytes +5-9/+10", ContentRange{5, 10}},
      {"bytes  7 -9/ 10 ", ContentRange{7, 10}},
      {"bytes 5/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes +-9/10", std::nullopt},
      {"bytes 5-9", std::nullopt},
      {"bytes 5-9/-1", std::nullopt},
      {"bytes 18446744073709551616-1/2", std::nullopt},
      {"items 0-1/2", std::nullopt},
  };
  for (const auto& [text, range] : cases) EXPECT_EQ(parse_content_range(text), range) << text;
}

}  // namespace
}  // namespace qo::native

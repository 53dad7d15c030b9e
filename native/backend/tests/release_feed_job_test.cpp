/*
 * Tests the release-feed check from end to end: which address it asks, what it does with the
 * answer, and what it tells the interface. Most cases build a job over a temporary home, point it
 * at a loopback server through the environment, run it to its end on the test's thread, then
 * compare the drained events, as short text lines, with the state left in `BackendShared` and the
 * files in the cache directory. The job's clock and sleeps belong to the fixture, so waits and
 * ages are exact to the second. The last tests cover start-up, where a stored document is turned
 * into events without a job.
 */
#include "native/backend/release_feed_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "native/backend/tests/check_fixtures.h"
#include "native/backend/tests/plain_profile.h"
#include "native/net/replace_file.h"
#include "native/net/tests/net_test_support.h"
#include "qo-launcher-feed/channel_index.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// One fixed "now" shared with the check fixtures; ages in the cases are written as `kNow` minus a
// number of seconds.
constexpr std::int64_t kNow = check_test::kNow;

// Formats Unix seconds as UTC text, so 0 gives "1970-01-01T00:00:00Z". That is 20 characters plus
// the terminator, well inside the buffer.
std::string stamp_text(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  // `gmtime_r` fills the caller's own struct. Some server handlers build their document while
  // answering, on the server's thread, so a shared static result as in `gmtime` would not do.
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A release-information document as the service answers it: a release for
// the studio and the launcher, the canvas known without one, one notice.
std::string feed_document(std::int64_t fetched_at, std::string_view launcher_tag = "v9.0.0") {
  const std::string at = stamp_text(fetched_at);
  // Doubled braces are literal JSON braces to `fmt`; only `{0}`, the time stamp used four times,
  // and `{1}`, the launcher's tag, are filled in. The canvas entry deliberately has no
  // `latest_release`, which the tests expect to come out as "not listed" and not as a failure.
  return fmt::format(
      R"({{"release_info":{{"last_fetched":"{0}","apps":{{)"
      R"("qostudio":{{"repo":"qorvel/studio","app_last_fetched":"{0}","latest_release":{{"tag":"v2.0.0"}}}},)"
      R"("qocanvas":{{"repo":"qorvel/canvas","app_last_fetched":"{0}"}},)"
      R"("qolauncher":{{"repo":"qorvel/launcher","app_last_fetched":"{0}","latest_release":{{"tag":"{1}"}}}}}}}},)"
      R"("important_notices":{{"announcements":[{{"title":"Hello","body":"New apps"}}],"alerts":[]}}}})",
      at, launcher_tag);
}

// The kept-download reports of every app as one kind of line.
std::string describe(const BackendEvent& e) {
  if (std::holds_alternative<event::PartialDownload>(e) || std::holds_alternative<event::DownloadKept>(e)) {
    return "kept download";
  }
  // Everything else gets the wording shared with the other check tests, so the expected strings
  // here depend on that function's exact text.
  return check_test::describe(e);
}

std::vector<std::string> describe_all(const std::vector<BackendEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Copies the bytes unchanged, which the "kept as it came" comparison needs. A file that can't be
  // opened yields an empty string, the same as an empty file, so tests that care about absence ask
  // `fs::exists` instead.
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReleaseFeedAddress, TakesTheVariableOnlyForHttpsOrALoopbackPort) {
  const std::string builtin(kReleaseFeedAddress);
  // `taken` false means the built-in address must come back, whatever the variable holds.
  struct Case {
    std::optional<std::string> value;
    bool taken;
  };
  // The refused rows each miss by one detail: plain http to a host that is not loopback, loopback
  // without a port, a host that merely begins with "localhost", an upper-case scheme, another
  // scheme, an empty value, and a byte that is not valid UTF-8.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"https://mirror.example/release_info.json", true},
      {"http://127.0.0.1:8080/v1/release_info", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:65535/x", true},
      {"http://mirror.example/release_info.json", false},
      {"http://127.0.0.1/x", false},
      {"http://localhost.example:80/x", false},
      {"HTTPS://mirror.example/x", false},
      {"ftp://mirror.example/x", false},
      {"", false},
      {"https://mirror.example/\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    std::map<std::string, std::string> vars;
    // An unset variable is left out of the map altogether, which keeps it distinct from the row
    // where it is set but empty.
    if (c.value) vars[std::string(kReleaseFeedUrlVariable)] = *c.value;
    EXPECT_EQ(release_feed_address(native::test::env_of(vars)), c.taken ? *c.value : builtin);
  }
}

TEST(ReleaseFeedAddress, TheTableHoldsTheMakersAppsThenTheLauncher) {
  // Fatal on a mismatch, since the lines below index the table. The launcher sits at index
  // `kReleaseAppRows`, directly after the makers' apps, and those must keep the order of the
  // built-in profile's products.
  ASSERT_EQ(RELEASE_APP_TABLE.size(), 16u);
  for (std::size_t i = 0; i < kReleaseAppRows; ++i) {
    EXPECT_EQ(RELEASE_APP_TABLE[i].id, core::BUILTIN_BRAND_PROFILE.products[i].id);
  }
  EXPECT_EQ(RELEASE_APP_TABLE[kReleaseAppRows].id, "qolauncher");
}

// A plain-mode job over a private home whose clock and sleeps are the test's.
class ReleaseFeedThreads : public ::testing::Test {
 protected:
  // Installs the plain profile before each test; the plain-mode expectations below, such as the
  // launcher version 0.4.1, depend on it.
  void SetUp() override { ASSERT_TRUE(core::install_brand_profile(test::plain_profile())); }

  // Builds a job aimed at `address`. Its callbacks capture `this`, so the job must not outlive the
  // fixture; the tests keep to that by running it to completion inside the test body.
  ReleaseFetchJob job_for(const std::string& address) {
    ReleaseFetchJob job{dirs, agents, shared, source, core::HostOs::Linux, core::HostArch::X64, false, true};
    job.env = native::test::env_of({{std::string(kReleaseFeedUrlVariable), address}});
    job.clock = [this] { return clock.load(); };
    // Sleeping returns at once: it records the length and moves the clock forward by the same
    // amount, so code that waits until a given time sees that time arrive. The mutex guards the
    // vector, because the callback may be called from a thread other than the test's.
    job.sleep = [this](std::chrono::seconds s) {
      const std::lock_guard lock(sleeps_mutex);
      sleeps.push_back(s.count());
      clock += s.count();
    };
    return job;
  }
  void store_feed(std::string_view body) {
    ASSERT_TRUE(write_file_replacing(dirs.cache / "feed.json", body));
  }
  // Takes the events out of the sink, so each call returns just what arrived since the last one.
  // Tests that loop over cases need this call after each run, or the next case would begin with
  // old lines.
  std::vector<std::string> lines() { return describe_all(take_events(shared->event_sink)); }

  // Members are initialised in the order declared: `dirs` reads `home`, and `source` reads both
  // `agents` and `dirs`. Keep that order when adding or moving any of them.
  qo::testing::TempHome home;
  install::LauncherDirs dirs{home.data_home() / "qolauncher", home.cache_home() / "qolauncher", false};
  std::shared_ptr<BackendShared> shared =
      std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
  HttpAgents agents = native::test::test_agents();
  std::shared_ptr<ReleaseSource> source = load_release_cache(agents, dirs.cache / "releases.json");
  // Atomic because the job's clock callback can be read by worker threads while a sleep advances
  // it.
  std::atomic<std::int64_t> clock{kNow};
  std::mutex sleeps_mutex;
  std::vector<std::int64_t> sleeps;
};

TEST_F(ReleaseFeedThreads, AFetchedDocumentAnswersTheAppsAndIsKeptAsItCame) {
  const std::string body = feed_document(kNow - 100);
  // The handler counts on the server's thread and the test reads the count from its own, hence the
  // atomic.
  std::atomic<int> requests{0};
  qo::testing::LoopbackServer server(qo::testing::LoopbackServer::Scheme::Https);
  server.server().Get("/release_info", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(body, "application/json");
  });
  server.start();
  // A stored document that is a link: the new one replaces the link, never
  // writes through it.
  fs::create_directories(dirs.cache);
  // A file outside the cache directory that the link points to. Its content is checked at the end,
  // to show that storing the document left it alone.
  const fs::path outside = home.path() / "outside.json";
  { std::ofstream(outside) << "keep"; }
  fs::create_symlink(outside, dirs.cache / "feed.json");

  native::test::LogCapture log;
  fetch_release_feed_job(job_for(server.url("/release_info")));

  const std::vector<std::string> got = lines();
  // The 49 lines are the start and the notices (indices 0 and 1), one launcher offer and 15 app
  // states in any order (2 to 17), two kept-download reports for each of the 15 apps (18 to 47),
  // and the finish (48). The check is fatal because the slices below rely on these positions.
  ASSERT_EQ(got.size(), 2u + 1u + 15u + 30u + 1u) << fmt::format("{}", fmt::join(got, "\n"));
  EXPECT_EQ(got[0], "CheckStarted");
  EXPECT_EQ(got[1], "FeedNotices 1 announcements");
  // The workers finish apps in any order; each app is told once, and the
  // launcher gets an offer instead of a state.
  std::vector<std::string> states(got.begin() + 2, got.begin() + 18);
  EXPECT_THAT(states, Contains("LauncherUpdateAvailable v9.0.0"));
  EXPECT_THAT(states, Contains("ReleaseState qostudio offered v2.0.0"));
  EXPECT_THAT(states, Contains("ReleaseState qocanvas not listed"));
  std::vector<std::string> told;
  for (const std::string& line : states) {
    // "ReleaseState " is 13 characters long, so the app's id starts at 13 and runs to the next
    // space. In "ReleaseState qostudio offered v2.0.0" that space is at 21, which leaves the 8
    // characters of "qostudio".
    if (line.starts_with("ReleaseState ")) told.push_back(line.substr(13, line.find(' ', 13) - 13));
  }
  std::vector<std::string> apps;
  for (std::size_t i = 0; i < kReleaseAppRows; ++i) apps.emplace_back(RELEASE_APP_TABLE[i].id);
  EXPECT_THAT(told, UnorderedElementsAreArray(apps));
  // Starts after the states and stops one short of the end, which is the finish line checked next.
  for (std::size_t i = 18; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], "kept download") << i;
  EXPECT_EQ(got.back(), "CheckFinished outcome 0");

  EXPECT_EQ(requests.load(), 1);
  // The link itself must have been replaced by a regular file holding the service's bytes exactly,
  // not a re-serialised form of them.
  EXPECT_FALSE(fs::is_symlink(dirs.cache / "feed.json"));
  EXPECT_EQ(read_file(dirs.cache / "feed.json"), body);
  EXPECT_EQ(read_file(outside), "keep");
  const ApiBackoff budget = shared->api_budget.copy();
  EXPECT_TRUE(budget.settled) << "the success reached the budget";
  EXPECT_EQ(budget.failures, 0u);
  EXPECT_EQ(budget.not_before, 0);
  EXPECT_EQ(shared->feed_counter.copy(), 0u);
  // The recorded fetch time is the job's own clock, not the document's `last_fetched`, which is
  // 100 s earlier.
  EXPECT_EQ(shared->feed_fetched_at.copy(), kNow);
  EXPECT_EQ(shared->last_check.copy(), kNow);
  EXPECT_FALSE(shared->check_running.load());
  // Just the two apps the document names count as answered. The launcher has an entry too but is
  // kept out of this set, and the other 13 apps got a state without an answer.
  EXPECT_EQ(shared->answered_apps.copy(), (std::set<std::string>{"qocanvas", "qostudio"}));
  const auto verdicts = shared->channel_verdicts.copy();
  ASSERT_TRUE(verdicts.contains("qostudio"));
  EXPECT_EQ(std::get<Offered>(verdicts.at("qostudio")).release.tag, "v2.0.0");
  ASSERT_TRUE(shared->launcher_offer.copy().has_value());
  EXPECT_EQ(shared->launcher_offer.copy()->tag, "v9.0.0");
}

TEST_F(ReleaseFeedThreads, FailedAnswersReachTheRequestBudgetAndLeaveTheStoredDocument) {
  // One row is one run against a server that gives the same answer to each try.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> retry_after;
    bool cached;  // a stored document allows three tries
    int requests;
    std::string logged;
  };
  // With a stored document an unreadable answer is tried three times, but a 429 ends the run after
  // one request even then. Without a stored document there is a single try.
  const std::vector<Case> cases = {
      {"unreadable", 200, "not a document", std::nullopt, true, 3,
       "the release feed answered with something unreadable (try 3)"},
      {"slow down", 429, "", "5000", true, 1, "the Qorvel API asked us to slow down (HTTP 429); holding off"},
      {"unavailable, nothing stored", 503, "", std::nullopt, false, 1, "release feed unavailable (try 1): "},
      {"unavailable with Retry-After", 503, "", "4000", false, 1, "release feed unavailable (try 1): "},
  };
  const std::string stored = feed_document(kNow - 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, the saved budget included, so the existence checks below
    // speak for this case alone.
    fs::remove_all(dirs.cache);
    if (c.cached) store_feed(stored);
    // Sleeps between tries in the previous case moved the clock, and the Retry-After checks
    // measure from `kNow`.
    clock = kNow;
    shared->api_budget.replace(ApiBackoff{});
    // Gives the fresh budget a file to save to; the replacement just above dropped the path along
    // with the counts.
    shared->api_budget.with([&](ApiBackoff& b) { b.path = dirs.cache / "feed-throttle.json"; });
    shared->feed_counter.replace(0);
    std::atomic<int> requests{0};
    qo::testing::LoopbackServer server(qo::testing::LoopbackServer::Scheme::Http);
    server.server().Get("/release_info", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = c.status;
      if (c.retry_after) res.set_header("Retry-After", *c.retry_after);
      res.set_content(c.body, "application/json");
    });
    server.start();

    native::test::LogCapture log;
    fetch_release_feed_job(job_for(server.url("/release_info")));
    const std::vector<std::string> got = lines();

    EXPECT_EQ(requests.load(), c.requests);
    bool seen = false;
    // Compares by prefix, since the "unavailable" messages go on with details of the error after
    // the colon.
    for (const auto& line : log.lines()) seen = seen || line.message.starts_with(c.logged);
    EXPECT_TRUE(seen) << c.logged;
    const ApiBackoff budget = shared->api_budget.copy();
    // A 429 is counted as a throttle, while other bad answers count as failures, one per try:
    // three for the unreadable row, one for each 503.
    if (c.status == 429) {
      EXPECT_EQ(budget.throttles, 1u);
      EXPECT_GE(budget.not_before, kNow + 5000) << "the answer's Retry-After is kept";
    } else {
      EXPECT_EQ(budget.failures, static_cast<std::uint32_t>(c.requests));
      if (c.retry_after) {
        EXPECT_GE(budget.not_before, kNow + std::stoll(*c.retry_after)) << "a failure's Retry-After is kept";
      }
    }
    EXPECT_TRUE(fs::exists(dirs.cache / "feed-throttle.json")) << "the budget is saved";
    // `sleeps` is not cleared between cases, so this covers the waits of earlier rows as well. No
    // single wait may exceed ten seconds.
    for (const std::int64_t s : sleeps) EXPECT_LE(s, 10);
    // This counter goes up once per run without a fresh document, so the unreadable row's three
    // tries still make 1. The budget's `failures` above counts the tries.
    EXPECT_EQ(shared->feed_counter.copy(), 1u);
    EXPECT_FALSE(shared->feed_fetched_at.copy().has_value());
    if (c.cached) {
      EXPECT_EQ(read_file(dirs.cache / "feed.json"), stored);
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[1], "FeedNotices 1 announcements") << "the stored document stays in force";
    } else {
      EXPECT_FALSE(fs::exists(dirs.cache / "feed.json"));
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "CheckStarted");
    EXPECT_EQ(got.back(), "CheckFinished outcome 0");
    EXPECT_FALSE(shared->check_running.load());
  }
}

TEST_F(ReleaseFeedThreads, ABudgetWaitOverTenSecondsSendsNothing) {
  struct Case {
    std::int64_t wait;
    int requests;
    std::vector<std::int64_t> sleeps;
  };
  // The limit is inclusive. With 10 s left the job sleeps exactly 10 and then sends its request;
  // with 11 it neither sleeps nor sends.
  for (const Case& c : {Case{11, 0, {}}, Case{10, 1, {10}}}) {
    SCOPED_TRACE(c.wait);
    clock = kNow;
    {
      const std::lock_guard lock(sleeps_mutex);
      // The recorded waits are compared as a whole list below, so those of the previous case have
      // to go.
      sleeps.clear();
    }
    shared->api_budget.replace(ApiBackoff{});
    shared->api_budget.with([&](ApiBackoff& b) { b.not_before = kNow + c.wait; });
    std::atomic<int> requests{0};
    qo::testing::LoopbackServer server(qo::testing::LoopbackServer::Scheme::Http);
    server.server().Get("/release_info", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(feed_document(kNow), "application/json");
    });
    server.start();

    native::test::LogCapture log;
    fetch_release_feed_job(job_for(server.url("/release_info")));
    const std::vector<std::string> got = lines();

    EXPECT_EQ(requests.load(), c.requests);
    EXPECT_EQ(sleeps, c.sleeps);
    const auto infos = log.messages(log::Level::Info);
    // The count becomes a bool, so one or more matching messages mean the job reported holding
    // off. That must be so exactly when no request was sent.
    const bool held = std::count(infos.begin(), infos.end(), fmt::format("holding off the Qorvel API for {} s", c.wait));
    EXPECT_EQ(held, c.requests == 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "CheckFinished outcome 0");
    EXPECT_FALSE(shared->check_running.load());
  }
  EXPECT_EQ(shared->feed_counter.copy(), 0u) << "a deferred run is no failure";
}

TEST_F(ReleaseFeedThreads, WithPreReleasesOnlyTheReleaseSourceIsAsked) {
  std::atomic<int> requests{0};
  qo::testing::LoopbackServer server(qo::testing::LoopbackServer::Scheme::Http);
  server.server().Get("/release_info", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(feed_document(kNow), "application/json");
  });
  server.start();
  const std::string stored = feed_document(kNow - 100);
  store_feed(stored);
  ReleaseFetchJob job = job_for(server.url("/release_info"));
  job.prereleases = true;
  job.user_requested = false;
  // 299 s is one second short of the five-minute spacing, so this app is not asked again. The
  // canvas has no entry and is therefore due.
  shared->app_request_times.with([](auto& times) { times["qostudio"] = kNow - 299; });
  fetch_release_feed_job(std::move(job));
  const std::vector<std::string> got = lines();

  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(read_file(dirs.cache / "feed.json"), stored);
  EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("FeedNotices"))));
  EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("ReleaseState qostudio"))))
      << "asked 299 s ago: only the source's cache, which knows nothing of it";
  EXPECT_THAT(got, Contains(HasSubstr("ReleaseState qocanvas refused")));
  const auto times = shared->app_request_times.copy();
  // A skipped app keeps its old request time; moving it would push the next request further away
  // with each run. The canvas is stamped with `kNow` although its request was refused.
  EXPECT_EQ(times.at("qostudio"), kNow - 299);
  EXPECT_EQ(times.at("qocanvas"), kNow);
}

// A loopback service that answers every request for "/release_info" alike,
// one request per connection, so stopping it never waits for an idle one.
std::unique_ptr<qo::testing::LoopbackServer> serve_release_info(int status, std::string body) {
  auto server = std::make_unique<qo::testing::LoopbackServer>(qo::testing::LoopbackServer::Scheme::Http);
  server->server().set_keep_alive_max_count(1);
  // Captures by value, because the handler runs after this function has returned and its
  // parameters are gone.
  server->server().Get("/release_info", [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
  server->start();
  return server;
}

TEST_F(ReleaseFeedThreads, OffersOnlyANewerLauncherThatNoSelfUpdateNamedWithinADay) {
  struct Case {
    std::string name;
    std::string tag;                     // the launcher's latest release in the document
    std::optional<std::string> note;     // "self-update.txt"
    std::optional<std::string> pretend;  // the launcher's own version, else plain mode's 0.4.1
    bool offered;
  };
  // The launcher is offered when the document's tag is strictly newer than its own version, and
  // "0.4.1-rc.1" ranks below "0.4.1". A self-update note holds a tag and a Unix time on separate
  // lines. It suppresses the offer when the tag is the same and less than 86,400 s have passed: 60
  // s does, exactly a day no longer does.
  const std::vector<Case> cases = {
      {"newer than plain mode's version", "v0.4.2", std::nullopt, std::nullopt, true},
      {"the launcher's own version", "v0.4.1", std::nullopt, std::nullopt, false},
      {"an older version", "v0.3.9", std::nullopt, std::nullopt, false},
      {"a pre-release of its own version", "v0.4.1-rc.1", std::nullopt, std::nullopt, false},
      {"not newer than the pretend version", "v9.0.0", std::nullopt, "9.0.0", false},
      {"newer than the pretend version", "v9.0.1", std::nullopt, "9.0.0", true},
      {"named by a self-update a minute ago", "v9.0.0", fmt::format("v9.0.0\n{}\n", kNow - 60), std::nullopt, false},
      {"named by a self-update a day ago", "v9.0.0", fmt::format("v9.0.0\n{}\n", kNow - 86'400), std::nullopt, true},
      {"a self-update to another release", "v9.0.0", fmt::format("v8.0.0\n{}\n", kNow - 60), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock = kNow;
    shared->api_budget.replace(ApiBackoff{});
    // An offer left by the previous case would otherwise pass for one made in this run.
    shared->launcher_offer.replace(std::nullopt);
    fs::create_directories(dirs.data);
    fs::remove(dirs.data / "self-update.txt");
    if (c.note) {
      ASSERT_TRUE(write_file_replacing(dirs.data / "self-update.txt", *c.note));
    }
    const auto server = serve_release_info(200, feed_document(kNow - 100, c.tag));
    ReleaseFetchJob job = job_for(server->url("/release_info"));
    // Replaces the environment that `job_for` set up, so the feed address has to be given again
    // next to the pretend version.
    std::map<std::string, std::string> vars{{std::string(kReleaseFeedUrlVariable), server->url("/release_info")}};
    if (c.pretend) vars["KESTRUM_LAUNCHER_PRETEND_VERSION"] = *c.pretend;
    job.env = native::test::env_of(vars);

    fetch_release_feed_job(std::move(job));
    const std::vector<std::string> got = lines();

    // Fatal, because the rows that expect no offer would also pass if the document had never been
    // read.
    ASSERT_THAT(got, Contains("ReleaseState qostudio offered v2.0.0")) << "the document was read";
    EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("qolauncher")))) << "the launcher never gets a state";
    EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("LauncherUpdateNotice"))));
    const auto offer = shared->launcher_offer.copy();
    if (c.offered) {
      EXPECT_EQ(std::count(got.begin(), got.end(), "LauncherUpdateAvailable " + c.tag), 1);
      EXPECT_EQ(offer.value_or(core::Release{}).tag, c.tag);
    } else {
      EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("LauncherUpdateAvailable"))));
      EXPECT_EQ(offer, std::nullopt);
    }
  }
}

TEST_F(ReleaseFeedThreads, AStoredDocumentIsTrustedAfterFailedRunsOnlyWithinLimits) {
  struct Case {
    std::string name;
    bool answers_complete;                      // every app had an answer in an earlier run
    std::uint32_t failures;                     // runs without a fresh document so far
    std::optional<std::int64_t> fetched_ago;    // the last fetch of a document, seconds before now
    bool deferred;                              // the budget holds the request off (else the service refuses)
    bool trusted;
  };
  // The current run counts too, unless it is held off. A counter of 1 becomes 2 and the stored
  // document is still trusted; 2 becomes 3, and then the last fetch must be under 3,600 s old, so
  // 3,599 passes and 3,600 does not. Before every app has had an answer a single failed run ends
  // the trust, even with a fetch 60 s ago.
  const std::vector<Case> cases = {
      {"two failed runs, fetched two hours ago", true, 1, 7'200, false, true},
      {"three failed runs, fetched two hours ago", true, 2, 7'200, false, false},
      {"three failed runs, fetched 3,599 s ago", true, 2, 3'599, false, true},
      {"three failed runs, fetched an hour ago", true, 2, 3'600, false, false},
      {"three failed runs, never fetched", true, 2, std::nullopt, false, false},
      {"one failed run before every app had answered", false, 0, 60, false, false},
      {"held off with no failure so far", false, 0, std::nullopt, true, true},
      {"held off after a failed run", false, 1, std::nullopt, true, false},
  };
  const std::string stored = feed_document(kNow - 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock = kNow;
    store_feed(stored);
    shared->feed_answers_complete.store(c.answers_complete);
    shared->feed_counter.replace(c.failures);
    shared->feed_fetched_at.replace(c.fetched_ago ? std::optional<std::int64_t>(kNow - *c.fetched_ago) : std::nullopt);
    // Request times from the previous case would blur the check on whether the release source was
    // asked in this one.
    shared->app_request_times.replace({});
    shared->api_budget.replace(ApiBackoff{});
    // 600 s is far over the ten-second limit, so the job sends nothing and does not sleep either.
    if (c.deferred) shared->api_budget.with([](ApiBackoff& b) { b.not_before = kNow + 600; });
    // "Slow down" ends the tries at once, so the job's clock stays at `kNow`.
    const auto server = serve_release_info(429, "");

    fetch_release_feed_job(job_for(server->url("/release_info")));
    const std::vector<std::string> got = lines();

    ASSERT_EQ(clock.load(), kNow) << "the ages above are measured from here";
    // A run that was held off leaves the counter as it was; a refused one adds one.
    EXPECT_EQ(shared->feed_counter.copy(), c.deferred ? c.failures : c.failures + 1);
    ASSERT_GE(got.size(), 2u);
    // Notices come from the stored document even when its release entries are no longer trusted;
    // trust decides just where the app states come from.
    EXPECT_EQ(got[1], "FeedNotices 1 announcements") << "the stored document is in force either way";
    if (c.trusted) {
      EXPECT_THAT(got, Contains("ReleaseState qostudio offered v2.0.0"));
      EXPECT_THAT(got, Contains("ReleaseState qocanvas not listed"));
      EXPECT_FALSE(shared->app_request_times.copy().contains("qostudio")) << "the release source was not asked";
    } else {
      EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("offered v2.0.0"))));
      EXPECT_THAT(got, Contains(HasSubstr("ReleaseState qostudio refused ")));
      EXPECT_EQ(shared->app_request_times.copy().at("qostudio"), kNow) << "asked of the release source";
    }
  }
}

TEST_F(ReleaseFeedThreads, WithoutTrustEachAppIsAskedOncePerSpacing) {
  struct Case {
    std::string name;
    bool answers_complete;
    std::int64_t spacing;
  };
  for (const Case& c : {Case{"every app had answered: once an hour", true, 3'600},
                        Case{"before that: once in five minutes", false, 300}}) {
    SCOPED_TRACE(c.name);
    clock = kNow;
    store_feed(feed_document(kNow - 100));
    // Three failed runs and no fetch on record: the stored document is not trusted.
    shared->feed_answers_complete.store(c.answers_complete);
    // The 429 below makes this the third failed run, which together with the empty fetch time
    // rules out trust in both cases.
    shared->feed_counter.replace(2);
    shared->feed_fetched_at.replace(std::nullopt);
    shared->api_budget.replace(ApiBackoff{});
    // One app is a second short of the spacing and the other has just reached it. For the hourly
    // case that is 3,599 s and 3,600 s ago, so the canvas alone is asked.
    shared->app_request_times.replace({{"qostudio", kNow - (c.spacing - 1)}, {"qocanvas", kNow - c.spacing}});
    const auto server = serve_release_info(429, "");
    ReleaseFetchJob job = job_for(server->url("/release_info"));
    job.user_requested = false;

    fetch_release_feed_job(std::move(job));
    const std::vector<std::string> got = lines();

    EXPECT_THAT(got, ::testing::Not(Contains(HasSubstr("ReleaseState qostudio"))))
        << "asked too recently: only the source's cache, which knows nothing of it";
    EXPECT_THAT(got, Contains(HasSubstr("ReleaseState qocanvas refused ")));
    const auto times = shared->app_request_times.copy();
    EXPECT_EQ(times.at("qostudio"), kNow - (c.spacing - 1));
    EXPECT_EQ(times.at("qocanvas"), kNow);
  }
}

// ---- Start-up ----

struct StartupBackend {
  qo::testing::TempHome home;
  // Built by a lambda so the directories can be taken from `home`, which must stay declared first.
  // It is then also destroyed last, after the backend that uses its paths.
  NativeBackend backend = [this] {
    NativeBackend b;
    b.data_dir = home.data_home() / "qolauncher";
    b.cache_dir = home.cache_home() / "qolauncher";
    b.shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
    return b;
  }();
};

// The stored document's states and notices after `prereleases` is set as given.
std::vector<std::string> startup_lines(NativeBackend& backend, bool prereleases) {
  // `EXPECT_TRUE` and not `ASSERT_TRUE`, since the fatal form needs a function that returns void.
  // The document is dated 60 s before the backend's own clock, as no test clock is used here.
  EXPECT_TRUE(write_file_replacing(backend.cache_dir / "feed.json", feed_document(backend.now_unix() - 60)));
  // The preference must be set before the load, which decides by it whether to push anything.
  backend.shared->preferences.with([&](JobPreferences& p) { p.prereleases = prereleases; });
  load_cached_release_feed(backend);
  return describe_all(take_events(backend.shared->event_sink));
}

// Here the notices follow the states, the reverse of a running check. The exact match also shows
// that apps missing from the document get no line and that the launcher's entry brings no offer.
TEST(LoadCachedReleaseFeed, PushesTheStoredStatesAndNoticesUnlessPreReleasesAreOn) {
  ASSERT_TRUE(core::install_brand_profile(test::plain_profile()));
  struct Case {
    bool prereleases;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {false,
       {"ReleaseState qostudio offered v2.0.0", "ReleaseState qocanvas not listed", "FeedNotices 1 announcements"}},
      {true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prereleases);
    StartupBackend b;
    EXPECT_THAT(startup_lines(b.backend, c.prereleases), ElementsAreArray(c.lines));
    // With pre-releases on, the stored document must leave no verdict behind either, not just no
    // events.
    EXPECT_EQ(b.backend.shared->channel_verdicts.copy().contains("qostudio"), !c.lines.empty());
  }
}

TEST(LoadCachedReleaseFeed, DoesNothingInVerifiedChannelMode) {
  // This test installs no profile of its own; it needs the active one to be publishable, and stops
  // here if it is not.
  ASSERT_TRUE(core::active_brand_profile().publishable);
  StartupBackend b;
  EXPECT_THAT(startup_lines(b.backend, false), IsEmpty());
  EXPECT_THAT(b.backend.shared->channel_verdicts.copy(), IsEmpty());
}

TEST(LoadCachedReleaseFeedThreads, TheBackendPushesTheStoredStatesBeforeTheFirstScanReports) {
  ASSERT_TRUE(core::install_brand_profile(test::plain_profile()));
  qo::testing::TempHome home;
  // Stored before the backend is created, as creation is when it gets loaded. This test runs on
  // the real clock, so the document is dated with the current time.
  ASSERT_TRUE(write_file_replacing(home.cache_home() / "qolauncher" / "feed.json", feed_document(feed::unix_now())));
  auto backend = new_native_backend({}, BackendSources{process_environment, std::nullopt, {}});
  ASSERT_TRUE(backend) << backend.error();
  const BackendShared& shared = *(*backend)->shared;
  // Waits for the scan to end so that its reports are in the sink too; only then does finding the
  // stored states in the first three places prove the order. The deadline turns a scan that hangs
  // into a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shared.scan_running.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(shared.scan_running.load()) << "the scan did not end";
  const std::vector<std::string> got = describe_all(take_events((*backend)->shared->event_sink));
  // Guards the `begin() + 3` below, which would run past the end of a shorter list.
  ASSERT_GE(got.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(got.begin(), got.begin() + 3),
              ElementsAre("ReleaseState qostudio offered v2.0.0", "ReleaseState qocanvas not listed",
                          "FeedNotices 1 announcements"));
}

}  // namespace
}  // namespace qo::native::backend

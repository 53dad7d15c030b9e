/*
 * Tests when an update check starts, which events it sends in which order, and what it leaves in
 * the backend's shared record. The first tests use a backend without HTTPS agents, where a check
 * that starts fails at once, so its events can be read right after the command. The others let a
 * check run on its own thread against signed documents on a loopback site and collect events until
 * that thread has let go of the record. Events come out of a shared sink that reading empties, so
 * each read shows what is new since the last one. The fetcher, the repository settings and the
 * published catalogue belong to the process and not to a backend, so tests set them before sending
 * the command.
 */
#include "native/backend/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "base/json.h"
#include "base/sha256.h"
#include "native/backend/tests/check_fixtures.h"
#include "testing/gated_requests.h"
#include "native/backend/tests/plain_profile.h"
#include "native/channels/repositories.h"
#include "native/channels/state.h"
#include "native/install/history.h"
#include "native/install/records.h"
#include "native/net/source.h"
#include "native/net/tests/net_test_support.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/feed_error.h"
#include "testing/channel_documents.h"
#include "testing/loopback_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using check_test::describe_all;
using check_test::failure_lines;
using check_test::kNow;
using test::plain_profile;
using namespace std::chrono_literals;

// A backend over a private home, with or without HTTPS agents; without them
// no check ever starts a thread.
struct Backend {
  // Declared before the backend because members are initialised in order and the lambda below
  // already reads the home's paths.
  qo::testing::TempHome home;
  // The agents are left unset here. A test that wants connections fills them in before it sends a
  // command. The waker is empty, so tests on this type can't wait for a wake and have to read or
  // poll the sink.
  std::unique_ptr<NativeBackend> backend = [this] {
    auto b = std::make_unique<NativeBackend>();
    b->data_dir = home.data_home() / "qolauncher";
    b->cache_dir = home.cache_home() / "qolauncher";
    b->shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
    return b;
  }();
  BackendShared& shared() const { return *backend->shared; }
  // The lines of the check's events only, leaving out the kept-download
  // reports that the settings command pushes for every product.
  std::vector<std::string> check_lines() const {
    // Reading empties the sink, so two calls in a row never show the same event twice. The
    // step-by-step tests depend on this: each step sees just the lines its own command caused.
    std::vector<std::string> out;
    for (const auto& e : take_events(shared().event_sink)) {
      if (std::holds_alternative<event::PartialDownload>(e) || std::holds_alternative<event::DownloadKept>(e)) continue;
      out.push_back(check_test::describe(e));
    }
    return out;
  }
};

// Covers both sides of the waiting time. With 200 s elapsed a timed check has 40 s to go and stays
// silent, while an asked-for check ignores the wait. At exactly 240 s the timed check is already
// due, so the limit is inclusive.
TEST(UpdateCheckStart, ATimedCheckWaits240SecondsAfterTheLastNormalEnd) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> ended_ago;  // when the last check ended, seconds before now
    bool user_requested;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"the first check after start-up", std::nullopt, false, true},
      {"a timed check 200 s after", 200, false, false},
      {"an asked-for check 200 s after", 200, true, true},
      {"a timed check 240 s after", 240, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend b;
    // Stays empty for the first case, which stands for a process in which no check has ended yet.
    // The value is kept in a local so that the end of the loop can compare it with what the check
    // left.
    std::optional<std::int64_t> last;
    // Time that passes between this line and the command only adds to the elapsed seconds, so the
    // 240 s case can't slip below the limit, and the 200 s case has 40 s to spare.
    if (c.ended_ago) last = feed::unix_now() - *c.ended_ago;
    b.shared().last_check.replace(last);
    b.backend->send_command(command::CheckForUpdates{c.user_requested});
    if (c.runs) {
      // Without HTTPS agents a check that starts fails at once.
      EXPECT_THAT(b.check_lines(), ElementsAreArray(failure_lines(kNoSecureConnectionsText)));
    } else {
      EXPECT_THAT(b.check_lines(), IsEmpty());
    }
    // Holds for both outcomes: a check that was not due must not take the flag, and one that
    // failed must give it back, or no later check could start.
    EXPECT_FALSE(b.shared().check_running.load());
    EXPECT_EQ(b.shared().last_check.copy(), last) << "only a normal end moves the last check time";
  }
}

TEST(UpdateCheckStart, AStartWhileACheckRunsDoesNothing) {
  Backend b;
  // Sets the flag by hand in place of a running check. The command asks for a check outright, so
  // the waiting time can't be what keeps it silent.
  b.shared().check_running.store(true);
  b.backend->send_command(command::CheckForUpdates{true});
  EXPECT_THAT(b.check_lines(), IsEmpty());
  EXPECT_TRUE(b.shared().check_running.load()) << "the running check still owns the flag";
}

// The steps build on each other, since each set of preferences is compared with the one applied
// before it. Their order therefore matters: the second step repeats the first, and the third
// changes nothing but the middle value.
TEST(UpdateCheckStart, ChangedSettingsStartAnAskedForCheck) {
  Backend b;
  // A check has just ended, so only an asked-for check runs.
  b.shared().last_check.replace(feed::unix_now());
  struct Step {
    std::string name;
    JobPreferences preferences;
    bool starts;
  };
  const std::vector<Step> steps = {
      {"pre-releases switched on", {{}, false, true}, true},
      {"the same values again", {{}, false, true}, false},
      {"only keeping installers", {{}, true, true}, false},
      {"another preferred kind", {{core::PackageKind::AppImage}, true, true}, true},
      {"pre-releases switched off", {{core::PackageKind::AppImage}, true, false}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Goes through the settings command and not the check command, so a start seen here comes from
    // the comparison of old and new preferences.
    b.backend->send_command(command::ApplySettings{step.preferences});
    if (step.starts) {
      EXPECT_THAT(b.check_lines(), ElementsAreArray(failure_lines(kNoSecureConnectionsText)));
    } else {
      EXPECT_THAT(b.check_lines(), IsEmpty());
    }
  }
}


// In plain mode the refusal comes before the question whether a check is due, and it takes the
// form of one release state per product without a start or finish event.
TEST(UpdateCheckStart, PlainModeWithoutConnectionsTellsEveryAppWhetherDueOrNot) {
  ASSERT_TRUE(core::install_brand_profile(plain_profile()));
  std::vector<std::string> expected;
  for (const auto& p : core::BUILTIN_BRAND_PROFILE.products) {
    expected.push_back(fmt::format("ReleaseState {} refused secure connections aren't available (no connection)", p.id));
  }
  // Guards the comparison below: with an empty catalogue the expected list would be empty too, and
  // a backend that said nothing would pass.
  ASSERT_EQ(expected.size(), 15u);
  Backend b;
  b.backend->send_command(command::CheckForUpdates{true});
  EXPECT_THAT(b.check_lines(), ElementsAreArray(expected));
  // Makes the next timed check not due by setting its last end to now, so identical lines show
  // that the waiting time plays no part here.
  b.shared().last_check.replace(feed::unix_now());
  b.backend->send_command(command::CheckForUpdates{false});
  EXPECT_THAT(b.check_lines(), ElementsAreArray(expected)) << "a check that is not due is refused all the same";
  EXPECT_FALSE(b.shared().check_running.load());
}

TEST(UpdateCheckStartThreads, PlainModeWithConnectionsStartsTheReleaseInformationFetch) {
  ASSERT_TRUE(core::install_brand_profile(plain_profile()));
  // Atomic because the handler counts on a server thread while the test reads the value from its
  // own.
  std::atomic<int> requests{0};
  qo::testing::LoopbackServer server(qo::testing::LoopbackServer::Scheme::Http);
  // Answers with an error status on purpose. The test is about the fetch being started and ended,
  // and the check is still expected to finish normally and record its time.
  server.server().Get("/release_info", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 503;
  });
  server.start();
  qo::testing::ScopedEnv env;
  // Set before the backend and its release source are built, so that whatever they read of the
  // address already names the loopback server.
  env.set("KESTRUM_LAUNCHER_FEED_URL", server.url("/release_info"));
  Backend b;
  b.backend->http_agents = native::test::test_agents();
  b.backend->release_source = load_release_cache(*b.backend->http_agents, b.backend->cache_dir / "releases.json");

  // First tries a start that must be turned away. If it did send a request after all, the count of
  // exactly one at the end would catch it.
  b.shared().check_running.store(true);
  b.backend->send_command(command::CheckForUpdates{true});
  EXPECT_THAT(b.check_lines(), IsEmpty()) << "a running check keeps the flag";
  EXPECT_TRUE(b.shared().check_running.load());

  b.shared().check_running.store(false);
  b.backend->send_command(command::CheckForUpdates{true});
  std::vector<std::string> lines;
  // The backend has no waker here, so the loop polls every 10 ms and gives up after 30 s. It stops
  // at the finish event, which must then be the last line collected.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((lines.empty() || !lines.back().starts_with("CheckFinished")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    for (auto& line : b.check_lines()) lines.push_back(std::move(line));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "CheckStarted");
  EXPECT_EQ(lines.back(), "CheckFinished outcome 0");
  EXPECT_EQ(requests.load(), 1);
  // Neither value is preceded by a wait for the thread to end, so the check has to release the
  // flag and store its time before its finish event can be read.
  EXPECT_FALSE(b.shared().check_running.load());
  EXPECT_TRUE(b.shared().last_check.copy().has_value());
}

// ---- Whole checks over the loopback channel ----

std::string icon_svg(std::string_view id) {
  // The id in the title gives each product's icon different bytes, and so a different digest in
  // the repository document.
  return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>{}</title></svg>", id);
}

// A private home, the maker's repository and signed download channel on a
// loopback HTTPS site (the repository document signed with the build's key
// and reached through the address override, which needs the unsigned gate),
// and a backend over both whose check never leaves loopback.
class UpdateCheckThreads : public ::testing::Test {
 protected:
  // The signer is null when the build has no key. The fatal assertion stops here, before the
  // repository document would be signed through that pointer.
  void SetUp() override {
    ASSERT_NE(signer_, nullptr) << "this build must carry its development key";
    serve_repository();
    set_update_check_fetcher([](const HttpAgents& agents) { return native::test::loopback_only(agents); });
  }
  // An empty function takes the test's fetcher away again. This matters because some tests install
  // lambdas that refer to their own locals or to the fixture, which are gone afterwards.
  void TearDown() override { set_update_check_fetcher({}); }

  // The maker's repository document: the built-in catalogue, every product
  // listed and served by the built-in channel, icons on the site.
  void serve_repository() {
    json::Writer w;
    w.begin_object().key("schema").value(1).key("id").value("qorvel");
    w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
    // Created 60 s before the fixture's time and valid for 86,400 s after it, so that moment lies
    // well inside the document's lifetime.
    w.key("publisher").value("Qorvel").key("created").value(kNow - 60).key("expires").value(kNow + 86'400);
    w.key("products").begin_array();
    // Taken by value because the icon, the listing and the source are rewritten before the product
    // goes into the document. The built-in catalogue itself stays as it was.
    for (core::RepositoryProduct p : core::load_builtin_catalogue()) {
      const std::string icon = icon_svg(p.id);
      site_.put("/icons/" + p.id + ".svg", icon);
      // Digest and size are computed from the same string that was just put on the site, so the
      // document and the served icon agree.
      p.icon = {site_.url("/icons/" + p.id + ".svg"), sha256_hex_of(icon), icon.size()};
      p.listed = true;
      // The document names the built-in channel's address, while the environment set up in the
      // fixture's world points the feed at the loopback site.
      p.source = core::QorvelChannel{"https://download.qorvel.com/channel/beta/index.json"};
      core::write_repository_product(w, p);
    }
    w.end_array().end_object();
    // The signature covers exact bytes, so the text is taken from the writer once and that one
    // string is both served and signed. Writing it a second time could give other bytes.
    const std::string document = w.take();
    site_.put("/qorvel.json", document);
    site_.put("/qorvel.json.sig", signer_->sign_document(document));
  }

  // A tarball release of `product` in the channel (not yet published).
  void add_release(std::string product, std::string upstream = "1.2.3", int revision = 7, bool manifest = true,
                   std::map<std::string, std::pair<std::string, std::string>> notes = {}) {
    // The product name inside the content keeps the tarballs of different products distinct. With
    // the default arguments, upstream 1.2.3 and revision 7, the release is later offered as
    // 1.2.307; 0.6.0 with revision 1 is offered as 0.6.1.
    native::test::ChannelRelease release{product, "linux-x64",
                                         {{"files/" + product + "-" + upstream + ".tar.gz",
                                           "tarball of " + product + std::string(4000, 'x')}},
                                         std::move(notes), manifest};
    // The version is moved only now because the file name above was built from it. The product
    // name is likewise moved last, into the list of products for the channel's catalogue.
    release.upstream_version = std::move(upstream);
    release.revision = revision;
    channel_.add(release);
    listed_.push_back(std::move(product));
  }
  void publish_channel() {
    // Call this after the last release was added: the list is passed on as it stands now. A test
    // can also push a name into it without adding a release, which makes a product that is listed
    // but has nothing to offer.
    channel_.publish_catalog(listed_);
    channel_.publish(*signer_);
  }

  // Each call gives a fresh shared record over the same home directories. Files written there
  // carry over from one backend to the next within a test, while flags, offers and verdicts start
  // anew.
  std::unique_ptr<NativeBackend> make_backend(bool with_agents = true) {
    auto b = std::make_unique<NativeBackend>();
    b->data_dir = home_.data_home() / "qolauncher";
    b->cache_dir = home_.cache_home() / "qolauncher";
    if (with_agents) b->http_agents = agents_;
    b->shared = std::make_shared<BackendShared>(
        [this] {
          {
            // The count changes under the mutex that the waiting side holds while it tests its
            // condition, so a wake can't fall between that test and the start of the wait.
            std::lock_guard lock(wake_mutex_);
            ++wakes_;
          }
          // Notifies after the lock is released, so the woken test thread doesn't run straight
          // into a mutex that is still held.
          woken_.notify_all();
        },
        install::Manifest{}, ApiBackoff{});
    return b;
  }

  // Takes events until one for which `done` holds has arrived; every event
  // taken, also those taken with it.
  template <class Done>
  std::vector<BackendEvent> events_until(NativeBackend& backend, Done done) {
    // One deadline for the whole wait, not one per event. A check that keeps sending other events
    // can't put off the timeout.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    std::vector<BackendEvent> seen;
    for (;;) {
      std::uint64_t wakes = 0;
      {
        // The count is read before the sink is emptied. An event that arrives after the sink was
        // read has then changed the count, and the wait below returns at once. Read the other way
        // round, its wake would be missed and the test would sleep until the deadline.
        std::lock_guard lock(wake_mutex_);
        wakes = wakes_;
      }
      bool arrived = false;
      for (auto& e : take_events(backend.shared->event_sink)) {
        // Once the awaited event was seen, the rest of the batch is still kept, because those
        // events have already left the sink and couldn't be read again.
        arrived = arrived || done(e);
        seen.push_back(std::move(e));
      }
      if (arrived) return seen;
      std::unique_lock lock(wake_mutex_);
      // On a timeout the failure is recorded and the events so far are returned, so the caller's
      // own comparisons still run and show how far the check came.
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != wakes; })) {
        ADD_FAILURE() << "the awaited event never came";
        return seen;
      }
    }
  }
  // Waits until the check's thread let go of the shared record, then takes
  // what is left.
  std::vector<BackendEvent> rest_after_job(NativeBackend& backend) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // The backend holds one reference and the check's thread another, so a count of one means the
    // thread has let go. A test that kept its own copy of the pointer would make this wait run
    // into its deadline; the tests here take plain references.
    while (backend.shared.use_count() > 1) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the check's thread never ended";
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // Read after the thread let go, so nothing can be added behind this last read.
    return take_events(backend.shared->event_sink);
  }
  // Every event of one whole check.
  std::vector<BackendEvent> whole_check(NativeBackend& backend) {
    // The finish event is not the end of the thread's work: release notes are fetched afterwards
    // and may send release states again. Hence the second wait, whose events are appended in the
    // order they came.
    auto events =
        events_until(backend, [](const BackendEvent& e) { return std::holds_alternative<event::CheckFinished>(e); });
    auto rest = rest_after_job(backend);
    events.insert(events.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return events;
  }

  qo::testing::TempHome home_;
  native::test::LoopbackSite site_;
  // Built after the site because its environment values hold the site's addresses, and before the
  // agents and the channel documents.
  native::test::ChannelWorld world_{kNow,
                                    {{"QOLAUNCHER_FEED", site_.base_url()},
                                     {"QOLAUNCHER_REPOSITORY", site_.url("/qorvel.json")},
                                     {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  HttpAgents agents_ = native::test::test_agents();
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", kNow};
  // The products named in the channel's catalogue, in the order they were added.
  std::vector<std::string> listed_;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;  // under wake_mutex_
};


// Walks through one complete check: the start, the catalogue, two local lines per product, the
// channel answers, the finish, and then the release notes. Four releases are set up so that
// offered, refused and launcher answers all occur, while the products left out of the channel give
// the "not listed" answer.
TEST_F(UpdateCheckThreads, AnswersEveryProductFromTheSignedChannelInOrder) {
  add_release("qostudio", "1.2.3", 7, true,
              {{"en", {"notes/qostudio/en.txt", "Studio notes"}}, {"ar", {"notes/qostudio/ar.txt", "ملاحظات"}}});
  add_release("qonotes");
  add_release("qoforge", "1.2.3", 7, false);  // its manifest is missing
  add_release("qolauncher", "0.6.0", 1);
  publish_channel();
  std::string thread_name;
  set_update_check_fetcher([&thread_name](const HttpAgents& agents) {
    // Sixteen bytes is the Linux limit for a thread name with its terminating zero; the expected
    // name needs thirteen.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Written on the check's thread and compared on the test's thread after the whole check was
    // awaited, so the two don't overlap.
    thread_name = name;
    return native::test::loopback_only(agents);
  });
  auto backend = make_backend();
  const std::vector<core::PackageKind> kPreferred = {core::PackageKind::AppImage, core::PackageKind::TarGz};
  backend->shared->preferences.replace(JobPreferences{kPreferred, false, false});
  native::test::LogCapture log;

  backend->send_command(command::CheckForUpdates{true});
  const std::vector<BackendEvent> events = whole_check(*backend);
  const std::vector<std::string> lines = describe_all(events);
  EXPECT_EQ(thread_name, "qorvel-check");

  // The published catalogue: the repository's products, the launcher beside them.
  const core::BrandProfile& profile = core::active_brand_profile();
  ASSERT_EQ(profile.products.size(), 15u);
  ASSERT_NE(profile.launcher_product, nullptr);
  const std::size_t n = profile.products.size();

  // With 15 products the fixed part takes 2 + 2 * 15 = 32 lines. Indexes 0 and 1 are the start and
  // the catalogue, and product i has its installed state at 2 + 2i and its rollback line at 3 +
  // 2i, so the last product's pair is at 30 and 31.
  ASSERT_GT(lines.size(), 2 + 2 * n);
  EXPECT_EQ(lines[0], "CheckStarted");
  const auto& checked = std::get<event::CatalogChecked>(events[1]);
  // One more than the profile's list, as the launcher is reported in the event but kept apart from
  // the products in the profile.
  EXPECT_EQ(checked.products.size(), n + 1);
  EXPECT_EQ(checked.flag, 0) << "every document was signed";
  ASSERT_FALSE(checked.repositories.empty());
  EXPECT_EQ(checked.repositories[0].status, feed::RepositoryStatus::Ok);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id(profile.products[i].id);
    EXPECT_EQ(lines[2 + 2 * i], "AppState " + id + " none");
    EXPECT_EQ(lines[3 + 2 * i], "RollbackAvailability " + id + " false");
  }

  // Then each product's channel answer exactly once, and the end.
  const auto finished = std::find(lines.begin(), lines.end(), "CheckFinished outcome 0");
  ASSERT_NE(finished, lines.end());
  // Channel answers start at index 32 and may come in any order between products, so they are
  // sorted into maps by id instead of being compared by position.
  const std::vector<std::string> answers(lines.begin() + 2 + 2 * n, finished);
  std::map<std::string, std::string> verdicts;
  std::map<std::string, int> channel_answers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& line = answers[i];
    if (line.starts_with("ChannelAnswer ")) {
      // Cuts off the 14 characters of the prefix. The id runs to the next space, or to the end
      // when nothing follows it, since a search without a hit makes the substring take all that is
      // left.
      const std::string rest = line.substr(14);
      ++channel_answers[rest.substr(0, rest.find(' '))];
    } else if (line.starts_with("ReleaseState ")) {
      const std::string rest = line.substr(13);
      const std::string id = rest.substr(0, rest.find(' '));
      // Looking up an id that has no channel answer yet gives zero, so this checks the order
      // within a product as well as the count.
      EXPECT_EQ(channel_answers[id], 1) << "the release state follows the channel answer of " << id;
      EXPECT_TRUE(verdicts.emplace(id, rest.substr(id.size() + 1)).second) << id << " answered twice";
    }
  }
  // The launcher gets a channel answer but no release state of its own, hence n here and n + 1 in
  // the next comparison.
  EXPECT_EQ(verdicts.size(), n);
  EXPECT_EQ(channel_answers.size(), n + 1) << "every product and the launcher";
  for (const auto& [id, count] : channel_answers) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(verdicts["qostudio"], "offered 1.2.307");
  EXPECT_EQ(verdicts["qonotes"], "offered 1.2.307");
  EXPECT_EQ(verdicts["qoforge"], "refused " + std::string(check_test::kManifestUnavailable));
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "ChannelAnswer qoforge blocked"), 1);
  EXPECT_EQ(verdicts["qoframe"], "not listed");
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "LauncherUpdateAvailable 0.6.1"), 1);
  const auto launcher_answer = std::find(answers.begin(), answers.end(), "ChannelAnswer qolauncher");
  // The launcher's offer has to be announced before its channel answer, so whoever acts on the
  // answer already knows the offer.
  EXPECT_LT(std::find(answers.begin(), answers.end(), "LauncherUpdateAvailable 0.6.1"), launcher_answer);

  // After the end, the notes that arrived (a stand-in text where the channel
  // has none) replace the release answered with the same tag.
  const std::vector<std::string> after(finished + 1, lines.end());
  EXPECT_THAT(after, ElementsAreArray({"ReleaseState qostudio offered 1.2.307", "ReleaseState qonotes offered 1.2.307"}));
  // Events and lines share their indexes, one line per event, so the position of the finish line
  // also finds the event behind the line that follows it.
  const auto& noted = std::get<event::ReleaseState>(events[finished - lines.begin() + 1]);
  EXPECT_THAT(std::get<Offered>(noted.verdict).release.notes, HasSubstr("Studio notes"));

  const auto kept = backend->shared->channel_verdicts.copy();
  // Two entries, for the studio and the notes product. The refused and unlisted ones leave none,
  // and the launcher's release is kept in its own field.
  EXPECT_EQ(kept.size(), 2u) << "only offered releases are kept";
  EXPECT_THAT(std::get<Offered>(kept.at("qostudio")).release.notes, HasSubstr("Studio notes"));
  // An absent offer turns into an empty release here, so a missing value fails the comparison
  // instead of throwing.
  EXPECT_EQ(backend->shared->launcher_offer.copy().value_or(core::Release{}).tag, "0.6.1");
  EXPECT_FALSE(backend->shared->check_running.load());
  const auto last = backend->shared->last_check.copy();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last, std::get<event::CheckFinished>(events[finished - lines.begin()]).checked_at);
  EXPECT_EQ(lookup_refreshed_product_value("qostudio"), kPreferred) << "the allowed package kinds were recorded";

  const auto infos = log.messages(log::Level::Info);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "Qorvel update check started (asked for)"), 1);
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [&](const std::string& m) {
    // The duration varies, so only the text around it is compared. The launcher counts among the
    // 16 apps answered but not among the 2 releases found.
    return m.starts_with("Qorvel update check finished in ") &&
           m.ends_with(fmt::format(" ms: {} apps answered, 2 releases found", n + 1));
  }));
}

// The note holds a version on its first line and a time in Unix seconds on its second. Written 60
// s ago it holds the same version back; written 86,400 s ago it no longer does.
TEST_F(UpdateCheckThreads, ALauncherReleaseThatASelfUpdateNamedTodayIsNotOffered) {
  add_release("qostudio");
  add_release("qolauncher", "0.6.0", 1);  // 0.6.1, newer than the build's 0.5.3
  publish_channel();
  const std::filesystem::path note = home_.data_home() / "qolauncher" / "self-update.txt";
  struct Case {
    std::string name;
    std::int64_t written_ago;
    bool offered;
  };
  for (const Case& c : {Case{"named a minute ago", 60, false}, Case{"named a day ago", 86'400, true}}) {
    SCOPED_TRACE(c.name);
    qo::testing::write_file(note, fmt::format("0.6.1\n{}\n", feed::unix_now() - c.written_ago));
    auto backend = make_backend();
    // Seeds an offer so that the withheld case proves something: the field must end up empty
    // because the check cleared it, not because it never held a value.
    backend->shared->launcher_offer.replace(core::Release{});  // kept from an earlier check

    backend->send_command(command::CheckForUpdates{true});
    const std::vector<std::string> lines = describe_all(whole_check(*backend));

    EXPECT_THAT(lines, ::testing::Contains("ReleaseState qostudio offered 1.2.307")) << "the channel answered";
    const auto offer = backend->shared->launcher_offer.copy();
    if (c.offered) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "LauncherUpdateAvailable 0.6.1"), 1);
      EXPECT_EQ(offer.value_or(core::Release{}).tag, "0.6.1");
    } else {
      EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("LauncherUpdateAvailable"))));
      // The launcher is still answered when its release is withheld, with a notice that carries no
      // text.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "LauncherUpdateNotice (no text)"), 1);
      EXPECT_EQ(offer, std::nullopt) << "not even the release notes bring it back";
    }
  }
}

TEST_F(UpdateCheckThreads, OneFlippedByteInTheIndexRefusesEveryProductAndStillEnds) {
  add_release("qostudio");
  add_release("qolauncher", "0.6.0", 1);
  publish_channel();
  std::string index = site_.get(channel_.index_path());
  // A digit of an artifact digest: the index still reads, but is not what was signed.
  const std::size_t digest = index.find("\"artifact_sha256\":\"");
  ASSERT_NE(digest, std::string::npos);
  // The searched text is 19 characters long, so the 64 hex digits of the digest begin at that
  // offset.
  const std::size_t at = index.find_first_of("0123456789", digest + 19);
  // Keeps the hit inside the digest. It also covers a search without a result, whose position is
  // larger than any index.
  ASSERT_LT(at, digest + 19 + 64);
  // Flipping the lowest bit turns a decimal digit into its neighbour, such as 4 into 5 or 9 into
  // 8. The index therefore stays well-formed, and the signature check is what has to refuse it.
  index[at] ^= 0x01;
  // Replaces the index alone. The signature on the site still belongs to the unchanged bytes.
  site_.put(channel_.index_path(), index);
  auto backend = make_backend();

  backend->send_command(command::CheckForUpdates{false});
  const std::vector<std::string> lines = describe_all(whole_check(*backend));

  const std::string refusal = feed::fmt_feed_error(feed::FeedError::BadSignature);
  EXPECT_THAT(refusal, HasSubstr(" / ")) << "English, then Arabic";
  std::set<std::string> refused;
  for (const auto& line : lines) {
    const std::string prefix = "ReleaseState ";
    if (!line.starts_with(prefix)) continue;
    const std::string rest = line.substr(prefix.size());
    const std::string id = rest.substr(0, rest.find(' '));
    EXPECT_EQ(rest, id + " refused " + refusal);
    refused.insert(id);
  }
  EXPECT_EQ(refused.size(), core::active_brand_profile().products.size()) << "every product, once each";
  // The launcher learns of the refusal through a notice with the same text, as it has no release
  // state.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LauncherUpdateNotice " + refusal), 1);
  EXPECT_EQ(lines.back(), "CheckFinished outcome 0") << "nothing follows the end: no notes of a refused channel";
  EXPECT_EQ(backend->shared->launcher_offer.copy(), std::nullopt);
  EXPECT_TRUE(backend->shared->channel_verdicts.copy().empty());
  EXPECT_TRUE(backend->shared->last_check.copy().has_value()) << "the check itself ended normally";
}

TEST_F(UpdateCheckThreads, RepositorySettingsChangedDuringBothRefreshesEndTheCheckStale) {
  publish_channel();
  feed::RepositoryConfig extra;
  extra.id = "acme";
  extra.url = site_.url("/acme.json");
  extra.public_key = qo::testing::TestSigner::generate(qo::testing::TestSigner::Algorithm::Ed25519).public_key_base64();
  // The extra repository is disabled and the site doesn't serve its document. It is there just to
  // make one settings list differ from another.
  extra.enabled = false;
  struct Case {
    std::string name;
    int edits;  // refreshes of the maker's repository during which the user edits the settings
    bool stale;
  };
  for (const Case& c : {Case{"edited during the first refresh only", 1, false},
                        Case{"edited during both refreshes", 2, true}}) {
    SCOPED_TRACE(c.name);
    // Repository settings outlive a backend, so without this the second case would start from the
    // list that the first one left behind.
    reset_repository_state();
    // Shared and atomic because the fetcher is copied and runs on the check's thread. All copies
    // have to count down the same number.
    auto edits = std::make_shared<std::atomic<int>>(c.edits);
    set_update_check_fetcher([this, edits, extra](const HttpAgents& agents) {
      DocumentFetcher fetch = native::test::loopback_only(agents);
      // The original function is captured before the assignment replaces it, so the new one can
      // call it without calling itself.
      fetch.get = [this, edits, extra, real = fetch.get](std::string_view url, std::uint64_t limit) {
        // Counts down once per fetch of the maker's repository. With 1 the first refresh sees 1
        // and edits, and the second sees 0 and doesn't; with 2 both edit. Other addresses leave
        // the counter alone.
        if (url == site_.url("/qorvel.json") && edits->fetch_sub(1) > 0) {
          // Switches between one entry and two, so each edit really changes the list. Writing the
          // same list twice might not count as a change.
          const bool with_extra = copy_repository_settings().repositories.size() == 1;
          std::vector<feed::RepositoryConfig> list{feed::official_repository()};
          if (with_extra) list.push_back(extra);
          set_repository_settings(list);
        }
        return real(url, limit);
      };
      return fetch;
    });
    auto backend = make_backend();
    native::test::LogCapture log;
    backend->send_command(command::CheckForUpdates{true});
    const std::vector<std::string> lines = describe_all(whole_check(*backend));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "CheckStarted");
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    const auto warnings = log.messages(log::Level::Warn);
    const std::string kStaleWarning = "Repository settings changed twice during the Qorvel check; the report is stale";
    if (c.stale) {
      EXPECT_THAT(rest, ElementsAreArray(failure_lines(kStaleRepositoriesText))) << "no channel is asked";
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), kStaleWarning), 1);
      // A stale end is not a normal one, so the time stays empty and the next timed check is due
      // straight away.
      EXPECT_EQ(backend->shared->last_check.copy(), std::nullopt);
    } else {
      EXPECT_THAT(rest.front(), HasSubstr("CatalogChecked"));
      EXPECT_EQ(rest.back(), "CheckFinished outcome 0");
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), kStaleWarning), 0);
      EXPECT_TRUE(backend->shared->last_check.copy().has_value());
    }
    EXPECT_FALSE(backend->shared->check_running.load());
  }
}

TEST_F(UpdateCheckThreads, ARefusedPublicationKeepsTheCatalogueAndEndsWithTheAppListText) {
  publish_channel();
  // Use up this process's publications with catalogues that each differ.
  std::vector<core::RepositoryProduct> products = core::load_builtin_catalogue();
  // Starts from the number already used, since earlier publications in the same process count too,
  // and stops when none is left for the check itself.
  for (std::uint64_t i = core::process_catalogue_state().publications(); i < core::MAX_PUBLICATIONS; ++i) {
    // A different tagline in each round, such as "edition 3" and then "edition 4", makes each
    // catalogue differ from the one before it.
    products[1].tagline.en = fmt::format("edition {}", i);
    ASSERT_EQ(core::publish_catalogue(products), std::nullopt);
  }
  // Copied into a string of its own, so the later comparison doesn't depend on the profile that
  // was active at this point.
  const std::string in_force(core::active_brand_profile().products[0].category);
  auto backend = make_backend();
  native::test::LogCapture log;

  backend->send_command(command::CheckForUpdates{true});
  const std::vector<std::string> lines = describe_all(whole_check(*backend));

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "CheckStarted");
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
              ElementsAreArray(failure_lines(kCatalogRejectedText)))
      << "no catalogue, installed state or channel answer";
  EXPECT_EQ(core::active_brand_profile().products[0].category, in_force);
  const auto warnings = log.messages(log::Level::Warn);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Repository catalog rejected: " + std::string(core::CATALOGUE_LIMIT_TEXT)),
            1);
  EXPECT_FALSE(backend->shared->check_running.load());
  EXPECT_EQ(backend->shared->last_check.copy(), std::nullopt);
}

// The exception is raised on the check's thread. It has to be caught there and turned into the
// ordinary failure lines, since an exception that leaves a thread function ends the whole process.
TEST_F(UpdateCheckThreads, AFirstPhaseThatThrowsReportsTheUnexpectedStop) {
  add_release("qostudio");
  publish_channel();
  // The computer's description is first needed by the channel discovery.
  set_system_profile_source([]() -> machine::Profile { throw std::runtime_error("probe failed"); },
                            [](std::string_view) -> machine::Profile { throw std::runtime_error("probe failed"); });
  auto backend = make_backend();
  native::test::LogCapture log;

  backend->send_command(command::CheckForUpdates{true});
  const std::vector<std::string> lines = describe_all(whole_check(*backend));

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "CheckStarted");
  // Makes sure the step back from the end below stays inside the list. Only the tail is compared
  // because the catalogue and the installed states may have been reported before the exception.
  ASSERT_GE(lines.size(), failure_lines(kCheckStoppedText).size());
  EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(failure_lines(kCheckStoppedText).size()),
                                       lines.end()),
              ElementsAreArray(failure_lines(kCheckStoppedText)));
  // The failure must not add a second finish event to one that was already sent.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CheckFinished outcome 0"), 1);
  EXPECT_FALSE(backend->shared->check_running.load());
  EXPECT_EQ(backend->shared->last_check.copy(), std::nullopt);
  const auto errors = log.messages(log::Level::Error);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
    return m.starts_with("internal error: update check: probe failed");
  }));
}

// Gives neighbouring products different local states, so a result stored under the wrong index or
// id shows up. Positions 1 and 4 are installed, position 2 has a rollback, and the apps between
// them have neither.
TEST_F(UpdateCheckThreads, EachProductKeepsItsOwnInstalledStateAndRollback) {
  add_release("qostudio");
  publish_channel();
  auto backend = make_backend();
  // Among the catalogue's apps: two found as AppImages, one other with a
  // previous installer kept for a rollback, and the rest with neither.
  std::vector<std::string> apps;
  for (const core::RepositoryProduct& p : core::load_builtin_catalogue()) {
    if (p.id != "qolauncher" && p.id != "qovault") apps.push_back(p.id);
  }
  ASSERT_GE(apps.size(), 6u);
  const std::set<std::string> installed = {apps[1], apps[4]};
  const std::set<std::string> rollbacks = {apps[2]};
  for (const std::string& id : installed) {
    qo::testing::write_file(home_.path() / "Applications" / (id + "-1.0.0-linux-x86_64.AppImage"), "#!/bin/sh\n");
  }
  install::SavedArtifact previous;
  previous.release.tag = "1.0.0";
  // The size of 4 matches the four bytes written to the kept file further down.
  previous.asset = {"previous.tar.gz", 4, "https://example.org/previous.tar.gz", std::string(64, 'a')};
  previous.kind = core::PackageKind::TarGz;
  // The history alone is not all that is set up: the installer it names is also written, at the
  // path derived from the same asset.
  ASSERT_TRUE(install::write_rollback_history(apps[2], backend->data_dir, {previous, previous}));
  const auto kept = install::saved_artifact_path(apps[2], backend->data_dir, previous.asset);
  ASSERT_TRUE(kept);
  qo::testing::write_file(*kept, "kept");

  backend->send_command(command::CheckForUpdates{true});
  const std::vector<std::string> lines = describe_all(whole_check(*backend));

  const core::BrandProfile& profile = core::active_brand_profile();
  const std::size_t n = profile.products.size();
  ASSERT_GT(lines.size(), 2 + 2 * n);
  // Uses the order of the active profile, which also holds products that were left out of the list
  // above; those are expected to have neither an installed copy nor a rollback.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id(profile.products[i].id);
    if (installed.contains(id)) {
      EXPECT_TRUE(lines[2 + 2 * i].starts_with("AppState " + id + " kind ")) << lines[2 + 2 * i];
    } else {
      EXPECT_EQ(lines[2 + 2 * i], "AppState " + id + " none");
    }
    EXPECT_EQ(lines[3 + 2 * i], "RollbackAvailability " + id + (rollbacks.contains(id) ? " true" : " false"));
  }
  // The shared record has to agree with the events, since other code reads the state from there.
  for (const std::string& id : installed) EXPECT_TRUE(lookup_app_state(*backend->shared, id)) << id;
  EXPECT_FALSE(lookup_app_state(*backend->shared, apps[2]));
}

// An install that ends while the check asks the network, and one that still
// runs, report their products themselves: the check neither stores nor sends
// what it found from the records it copied when it began.
TEST_F(UpdateCheckThreads, AnInstallThatEndsOrRunsDuringTheCheckIsNotUndone) {
  add_release("qostudio");
  publish_channel();
  // The channel discovery, after the records were copied.
  native::test::GatedRequests gate(site_, channel_.index_path());
  auto backend = make_backend();
  BackendShared& shared = *backend->shared;
  const fs::path program = home_.path() / "Applications" / "qostudio-2.0.0-linux-x86_64.AppImage";
  // Present before the check starts, so a look at the disk can find a copy of this product that
  // the copied records don't know about.
  qo::testing::write_file(program, "#!/bin/sh\n");
  const install::InstalledCopy installed{install::CopyKind::Recorded, program.string(), core::parse_version("2.0.0")};
  // No file is created at this path. A check that looked for the product itself could therefore
  // find nothing there and would overwrite the entry if it didn't leave it alone.
  const install::InstalledCopy updating{install::CopyKind::AppImage, "/opt/qonotes.AppImage", core::parse_version("1.0.0")};
  shared.app_states.with([&](auto& states) { states["qonotes"] = updating; });
  // An entry in the job controls is what marks the product as having a running job.
  shared.job_controls.with([](auto& c) { c["qonotes"] = std::make_shared<JobControl>(JobControlState::Run); });

  backend->send_command(command::CheckForUpdates{true});
  // The check's thread is now held at the index request with its copy of the records already made,
  // so the changes below surely fall into the middle of the check.
  ASSERT_TRUE(gate.wait_until_asked());
  // What the install job does at its end: the record first, then the state.
  shared.installed.with([&](install::Manifest& records) {
    records["qostudio"] = install::new_install_record("2.0.0", core::PackageKind::AppImage, program, {}, false);
  });
  shared.app_states.with([&](auto& states) { states["qostudio"] = installed; });
  // Without this the check's thread stays held at its request and the wait for the finish event
  // runs into its deadline.
  gate.open();
  const std::vector<std::string> lines = describe_all(whole_check(*backend));

  EXPECT_THAT(lines, ::testing::Contains("AppState qoforge none")) << "the others are reported";
  EXPECT_THAT(lines, ::testing::Contains("RollbackAvailability qoforge false"));
  for (const std::string id : {"qostudio", "qonotes"}) {
    // The space after the id keeps the match to this product, even if another id began with the
    // same letters.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("AppState " + id + " ")))) << id;
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("RollbackAvailability " + id + " ")))) << id;
  }
  EXPECT_EQ(lookup_app_state(shared, "qostudio"), installed) << "the ended install is not undone";
  EXPECT_EQ(lookup_app_state(shared, "qonotes"), updating) << "the running job's product is left to it";
  EXPECT_EQ(lines.back(), "CheckFinished outcome 0") << "the check went on";
}

// While the channels answer, what the last check found stays readable: each
// answer replaces its product's entry, and only once every product has
// answered do products that left the catalogue lose theirs.
TEST_F(UpdateCheckThreads, TheLastVerdictsStayReadableUntilEachProductIsAnswered) {
  add_release("qostudio");
  add_release("qolauncher", "0.6.0", 1);
  // Gives a product that had a release last time and is refused now, so its old entry has to go
  // once it has been answered.
  listed_.push_back("qonotes");  // listed, but the channel has no release of it
  publish_channel();
  core::Release earlier;
  earlier.tag = "1.0.0";
  earlier.version = core::parse_version("1.0.0");
  core::Release earlier_offer;
  earlier_offer.tag = "0.5.9";
  // Held in the fetch of one product's manifest, before that product is answered.
  for (const std::string held : {"qostudio", "qolauncher"}) {
    SCOPED_TRACE("held in the answer of " + held);
    reset_repository_state();
    // The gate sits on the manifest of the held product, so that product can't be answered until
    // the gate opens, whatever the others do.
    native::test::GatedRequests gate(site_, "/releases/" + held + "/linux-x64.json");
    auto backend = make_backend();
    BackendShared& shared = *backend->shared;
    // One entry for each fate: the notes product is refused, the studio gets a newer release, and
    // the third is not in the catalogue any more.
    shared.channel_verdicts.replace(
        {{"qonotes", Offered{earlier}}, {"qostudio", Offered{earlier}}, {"qoretired", Offered{earlier}}});
    shared.launcher_offer.replace(earlier_offer);

    backend->send_command(command::CheckForUpdates{true});
    ASSERT_TRUE(gate.wait_until_asked());
    // Both copies are taken while the check is held. After the gate opens the old values may be
    // replaced at any moment.
    const auto meanwhile = shared.channel_verdicts.copy();
    const auto offer_meanwhile = shared.launcher_offer.copy();
    gate.open();
    const std::vector<std::string> lines = describe_all(whole_check(*backend));

    EXPECT_TRUE(meanwhile.contains("qostudio")) << "the last check's release or the new one";
    // Asks for the key again because a failed expectation doesn't stop the test, and looking up a
    // missing key would throw. When the launcher is held instead, the studio may or may not have
    // been answered yet, so its tag is not compared.
    if (held == "qostudio" && meanwhile.contains("qostudio")) {
      EXPECT_EQ(std::get<Offered>(meanwhile.at("qostudio")).release.tag, "1.0.0");
    }
    EXPECT_TRUE(meanwhile.contains("qoretired")) << "pruned only at the end";
    if (held == "qolauncher") {
      EXPECT_EQ(offer_meanwhile.value_or(core::Release{}).tag, "0.5.9");
    }

    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("ReleaseState qonotes refused "); }),
              1);
    const auto kept = shared.channel_verdicts.copy();
    // From three seeded entries one is left: the refusal removed the notes product, and the
    // clean-up after the last answer removed the retired one.
    ASSERT_EQ(kept.size(), 1u) << "the refusal and the retired product left no entry";
    EXPECT_EQ(std::get<Offered>(kept.at("qostudio")).release.tag, "1.2.307");
    EXPECT_EQ(shared.launcher_offer.copy().value_or(core::Release{}).tag, "0.6.1");
  }
}

}  // namespace
}  // namespace qo::native::backend

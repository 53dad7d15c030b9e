/*
 * Tests how the answer of a download channel, or its failure, becomes events and backend state,
 * and tests several smaller pieces alone: the mirror address, the random fraction, the cached
 * feed, the self-update note and the launcher's own version. The state tests build a new
 * BackendShared, put earlier values in it, make the call, then take the events from its sink and
 * compare them in order with the fields left behind. The file tests work in temporary folders and
 * hand over the folder, time or environment to use. The last fixture publishes a signed launcher
 * release on a loopback site and refreshes the channels from it before asking for the answer.
 */
#include "native/backend/channel_answers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/launcher_version.h"
#include "native/backend/self_update_records.h"
#include "native/backend/tests/plain_profile.h"
#include "native/backend/tests/check_fixtures.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "native/install/records.h"
#include "native/net/tests/net_test_support.h"
#include "qo-launcher-feed/channel_index.h"
#include "testing/channel_documents.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using check_test::describe_all;

// Starts with an empty manifest and an event sink of its own, so the exact event lists below hold
// only what one test or one case caused.
std::shared_ptr<BackendShared> new_shared() {
  return std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
}

// The version is parsed before the tag is moved into the release; the other way round,
// parse_version would read a moved-from string.
core::Release release_tagged(std::string tag) {
  core::Release r;
  r.version = core::parse_version(tag);
  r.tag = std::move(tag);
  return r;
}

// The launcher is held apart from the product list, so it is compared first. The reference points
// into the built-in profile, not the installed one, and an unknown id throws, which fails the test
// at once.
const core::ProfileProduct& builtin(std::string_view id) {
  if (id == core::BUILTIN_BRAND_PROFILE.launcher_product->id) return *core::BUILTIN_BRAND_PROFILE.launcher_product;
  for (const auto& p : core::BUILTIN_BRAND_PROFILE.products) {
    if (p.id == id) return p;
  }
  throw std::logic_error("no such product");
}

// ---- The mirror address ----

TEST(LoopbackMirrorAddress, AcceptsOnlyAPlainLoopbackHostWithAPort) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/v1/release_info", true},
      {"http://[::1]:1", true},
      {"http://localhost:+80/feed", true},
      {"http://localhost:0", true},
      {"http://localhost:65535?x", true},
      {"http://localhost:8080#top", true},
      {"http://localhost/feed", false},
      {"http://localhost:/feed", false},
      {"http://localhost:65536", false},
      {"http://localhost:+", false},
      {"http://localhost:-1", false},
      {"http://localhost:++80", false},
      {"http://localhost:8o", false},
      {"http://LOCALHOST:80", false},
      {"http://127.0.0.2:80", false},
      {"http://example.com:80", false},
      {"http://user@localhost:80", false},
      {"http://[::1]", false},
      {"https://localhost:80", false},
      {"HTTP://localhost:80", false},
      {"http://", false},
      {"localhost:80", false},
  };
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(is_loopback_mirror_address(address), accepted) << address;
  }
}

// ---- The random fraction ----

TEST(RandomFraction, IsSipHashOneThreeOfTheEmptyMessageUnderKeysThatAdvance) {
  // A key of zero gives the interpreter hash of Python 3.11 run with
  // PYTHONHASHSEED=0; the keyed vector is the reference one of SipHash-1-3.
  EXPECT_EQ(siphash13(0, 0, "a"), 4644417185603328019ULL);
  EXPECT_EQ(siphash13(0, 0, "abc"), 13851880170939887858ULL);
  // SipHash takes its input in words of 8 bytes. These 16 bytes fill two words and leave no rest,
  // the 20 bytes below leave a rest of 4, and the shorter inputs above never fill a word.
  EXPECT_EQ(siphash13(0, 0, "0123456789abcdef"), 2108444454683020324ULL);
  EXPECT_EQ(siphash13(0, 0, "hello world, siphash"), 10848750596734098677ULL);
  // The two halves of the key are the bytes 0 to 15 read in little-endian order.
  EXPECT_EQ(siphash13(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""), 0xabac0158050fc4dcULL);

  RandomKeys keys{5, 9};
  // Shifting by 11 keeps the upper 53 of 64 bits, which a double holds exactly, and the factor
  // 2^-53 brings them into the range from 0 up to but not including 1. Here that is about 0.8216,
  // and about 0.7475 for the second draw. Dividing all 64 bits instead could round up to 1.
  EXPECT_EQ(random_fraction(keys), static_cast<double>(0xd253572958949cbeULL >> 11) * 0x1p-53);
  EXPECT_EQ(keys.k0, 6u) << "the first key advances by one per call";
  EXPECT_EQ(keys.k1, 9u);
  EXPECT_EQ(random_fraction(keys), static_cast<double>(0xbf594bb36623adb4ULL >> 11) * 0x1p-53);
  EXPECT_EQ(keys.k0, 7u);

  // With every bit set, advancing the first key overflows. Unsigned arithmetic wraps it to 0, and
  // the fraction must still stay within its range.
  RandomKeys largest{~0ULL, ~0ULL};
  const double f = random_fraction(largest);
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1.0);
  EXPECT_EQ(largest.k0, 0u) << "the key wraps";
}

TEST(RandomFractionThreads, EachThreadDrawsItsOwnKeysAndEveryValueIsBelowOne) {
  std::vector<double> here;
  for (int i = 0; i < 1000; ++i) here.push_back(random_fraction());
  for (double f : here) {
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  EXPECT_NE(here[0], here[1]);
  double there = -1;
  // The thread is joined before `there` is read, so the capture by reference is no data race.
  std::thread([&] { there = random_fraction(); }).join();
  EXPECT_NE(there, here[0]) << "another thread starts from keys of its own";
}

// ---- The release-information cache ----

class CachedReleaseFeed : public ::testing::Test {
 protected:
  // read_cached_release_feed is given only the folder, so this must be the name it opens there.
  fs::path feed() const { return dir_.path() / "feed.json"; }
  qo::testing::TempDir dir_;
};

// One file is rewritten step by step. Accepted content must equal what convert_release_feed makes
// of the same text; refused content gives nullopt and no error.
TEST_F(CachedReleaseFeed, ReadsARegularFileOfAtMostEightMebibytes) {
  const std::string doc =
      R"({"app_renames":[],"important_notices":{"announcements":[{"title":"Hello","body":"World"}],"alerts":[]}})";
  const auto converted = core::convert_release_feed(doc);
  // Without this, a failed conversion would equal the nullopt of a refused file, and the
  // comparisons below would prove nothing.
  ASSERT_TRUE(converted && !converted->announcements.empty());

  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "missing";
  qo::testing::write_file(feed(), doc);
  EXPECT_EQ(read_cached_release_feed(dir_.path()), converted);

  std::string padded = doc;
  // JSON allows blanks after the document, so the padding changes the size but not the result.
  // Only the limit can then explain why one more blank is refused.
  padded.resize(kReleaseFeedLimit, ' ');
  qo::testing::write_file(feed(), padded);
  EXPECT_EQ(read_cached_release_feed(dir_.path()), converted) << "exactly 8 MiB";
  padded += ' ';
  qo::testing::write_file(feed(), padded);
  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "one byte over";

  std::string broken = doc;
  // 0xC3 opens a sequence of two bytes and needs a byte from 0x80 to 0xBF next, but the letter o
  // (0x6F) follows. The JSON around it stays well formed.
  broken.replace(broken.find("World"), 1, "\xC3");  // a lone lead byte
  qo::testing::write_file(feed(), broken);
  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "not UTF-8";
  qo::testing::write_file(feed(), "{\"important_notices\":");
  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "not a document";

  // The old file has to go first, since create_symlink fails when the name is taken. The link
  // leads to a valid document, so a refusal can only come from the link itself.
  fs::remove(feed());
  qo::testing::write_file(dir_.path() / "real.json", doc);
  fs::create_symlink(dir_.path() / "real.json", feed());
  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "a link is never followed";
  // This removes the link and not the file it leads to, which frees the name for the folder.
  fs::remove(feed());
  fs::create_directory(feed());
  EXPECT_EQ(read_cached_release_feed(dir_.path()), std::nullopt) << "a folder";
}

// ---- The self-update note ----

TEST(SelfUpdateRecord, KeepsTheNamedReleaseFromBeingOfferedForADay) {
  // The time is passed to read_self_update_record, so a fixed value lets the cases sit exactly on
  // the border of a day.
  constexpr std::int64_t now = 1'800'000'000;
  const core::Release release = release_tagged("0.6.1");
  // A current note, its third line filling it to `size` bytes.
  const auto padded_to = [&](std::size_t size) {
    // The tag and time lines take 17 bytes, so a note of 4096 bytes gets 4079 filler characters.
    std::string note = fmt::format("0.6.1\n{}\n", now);
    note.resize(size, 'x');
    return note;
  };
  struct Case {
    std::string name;
    std::string note;
    bool suppressed;
  };
  // The first line must equal the release tag exactly, and the second must be a whole number of
  // seconds with an optional sign. An age of 86,399 s still suppresses the offer and 86,400 s does
  // not; a time in the future counts as recent. For the smallest 64-bit time, a plain `now - time`
  // would overflow, yet the note must count as old.
  const std::vector<Case> cases = {
      {"written 86,399 s ago", fmt::format("0.6.1\n{}\n", now - 86'399), true},
      {"written 86,400 s ago", fmt::format("0.6.1\n{}\n", now - 86'400), false},
      {"written in the future", fmt::format("0.6.1\n{}\n", now + 5'000), true},
      {"with a plus sign, no last line end", fmt::format("0.6.1\n+{}", now), true},
      {"another tag", fmt::format("0.6.0\n{}\n", now), false},
      {"a tag with a blank", fmt::format("0.6.1 \n{}\n", now), false},
      {"one line", "0.6.1\n", false},
      {"a time with a blank", fmt::format("0.6.1\n{} \n", now), false},
      {"a lone sign", "0.6.1\n-\n", false},
      {"beyond 64 bits", "0.6.1\n99999999999999999999\n", false},
      {"the smallest time, long past", "0.6.1\n-9223372036854775808\n", false},
      {"a third line is not read", fmt::format("0.6.1\n{}\nanything\n", now), true},
      {"exactly 4 KiB", padded_to(kSelfUpdateNoteLimit), true},
      {"one byte over 4 KiB", padded_to(kSelfUpdateNoteLimit + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qo::testing::TempDir dir;
    const install::LauncherDirs dirs{dir.path(), dir.path() / "cache", false};
    // Asked before the note exists, so that a later true can only come from the note.
    EXPECT_FALSE(read_self_update_record(dirs, release, now)) << "no note at all";
    qo::testing::write_file(dir.path() / "self-update.txt", c.note);
    EXPECT_EQ(read_self_update_record(dirs, release, now), c.suppressed);
  }
}

// ---- The launcher's own version ----

class EffectiveLauncherVersion : public ::testing::Test {
 protected:
  // env_with falls back to the process environment for names it does not override, so a value set
  // on the machine running the tests would otherwise decide the result.
  EffectiveLauncherVersion() { env_.unset("KESTRUM_LAUNCHER_PRETEND_VERSION").unset("APPIMAGE"); }
  fs::path manifest() const { return home_.data_home() / "qolauncher" / "installed.json"; }
  // Saves a manifest with this single record, so each call takes the place of the one before. The
  // function returns void because ASSERT_TRUE needs that; a failure here leaves only this helper,
  // and the test goes on.
  void record_launcher(const fs::path& path, std::string version) {
    install::Record record;
    record.version = std::move(version);
    record.kind = core::PackageKind::AppImage;
    record.path = path;
    ASSERT_TRUE(install::save_install_manifest({{"qolauncher", record}}, manifest()));
  }
  // The process environment with `overrides` over it.
  static EnvLookup env_with(std::map<std::string, std::string> overrides) {
    // The map is moved into the lambda, so the lookup owns its values and can outlive the
    // argument.
    return [overrides = std::move(overrides)](const char* name) -> std::optional<std::string> {
      if (auto it = overrides.find(name); it != overrides.end()) return it->second;
      return process_environment(name);
    };
  }
  std::string version(const EnvLookup& env, const fs::path& program) {
    return core::to_string(effective_launcher_version(env, program));
  }

  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
};

// The order of choice is the pretend version, then the version in the install record, then the
// build version. The record counts only if its path leads to the running program and its version
// can be parsed; a value that cannot be parsed is passed over without an error.
TEST_F(EffectiveLauncherVersion, IsThePretendVersionTheOwnRecordsOrTheBuilds) {
  const fs::path program = home_.path() / "Qorvel_Launcher.AppImage";
  const fs::path other = home_.path() / "other.AppImage";
  qo::testing::write_file(program, "program");
  qo::testing::write_file(other, "other");
  fs::create_symlink(program, home_.path() / "link.AppImage");

  EXPECT_EQ(version(env_with({}), program), "0.5.3") << "no record: the build version";
  EXPECT_EQ(version(env_with({{"KESTRUM_LAUNCHER_PRETEND_VERSION", "0.0.1"}}), program), "0.0.1");
  EXPECT_EQ(version(env_with({{"KESTRUM_LAUNCHER_PRETEND_VERSION", "not a version"}}), program), "0.5.3");

  record_launcher(home_.path() / "link.AppImage", "0.5.307");
  EXPECT_EQ(version(env_with({}), program), "0.5.307") << "the record names this program through a link";
  EXPECT_EQ(version(env_with({}), other), "0.5.3") << "the record describes another copy";
  EXPECT_EQ(version(env_with({{"APPIMAGE", program.string()}}), other), "0.5.307")
      << "the running AppImage counts, not the program inside it";
  // The record now matches and says 0.5.307, yet the pretend version still wins.
  EXPECT_EQ(version(env_with({{"KESTRUM_LAUNCHER_PRETEND_VERSION", "0.0.1"}}), program), "0.0.1");

  record_launcher(program, "not a version");
  EXPECT_EQ(version(env_with({}), program), "0.5.3");
  record_launcher(program, "0.5.307");
  // The manifest still names this path, but with the file gone the record no longer counts.
  fs::remove(program);
  EXPECT_EQ(version(env_with({}), program), "0.5.3") << "the recorded file is gone";
}

TEST_F(EffectiveLauncherVersion, PlainModeCountsAsTheFixedOldVersion) {
  // The plain profile takes the place of the build version: 0.4.1 instead of 0.5.3. A pretend
  // version still comes first, and "v2.0" shows that a leading v and a missing third number are
  // accepted.
  ASSERT_TRUE(core::install_brand_profile(test::plain_profile()));
  EXPECT_EQ(core::to_string(effective_launcher_version(env_with({}), home_.path() / "program")), "0.4.1");
  EXPECT_EQ(core::to_string(effective_launcher_version(env_with({{"KESTRUM_LAUNCHER_PRETEND_VERSION", "v2.0"}}),
                                                       home_.path() / "program")),
            "2.0.0");
}

// ---- Failed checks and refused answers ----

TEST(FailUpdateCheck, RefusesEveryProductThenWithdrawsTheOfferAndEnds) {
  static const core::BrandProfile three = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    // Three products keep the expected list short: three refusals, one launcher notice and the end
    // of the check.
    p.products = p.products.first(3);
    return p;
  }();
  ASSERT_TRUE(core::install_brand_profile(three));
  auto shared = new_shared();
  // Sets up a check in progress with values that differ from the defaults, so that what the
  // failure clears can be told from what it must leave alone.
  shared->check_running.store(true);
  shared->launcher_offer.replace(release_tagged("0.6.1"));
  shared->last_check.replace(1'000);
  native::test::LogCapture log;

  // Read before the call, so checked_at can be equal to it within the same second but not smaller.
  const std::int64_t before = feed::unix_now();
  fail_update_check(*shared, "it broke / انكسر");
  const auto events = take_events(shared->event_sink);

  EXPECT_THAT(describe_all(events),
              ElementsAre("ReleaseState qostudio refused it broke / انكسر",
                          "ReleaseState qocanvas refused it broke / انكسر",
                          "ReleaseState qoframe refused it broke / انكسر", "LauncherUpdateNotice it broke / انكسر",
                          "CheckFinished outcome 0"));
  // std::get throws if the last event is of another kind, so this line also depends on
  // CheckFinished coming last.
  EXPECT_GE(std::get<event::CheckFinished>(events.back()).checked_at, before);
  EXPECT_FALSE(shared->check_running.load());
  EXPECT_EQ(shared->launcher_offer.copy(), std::nullopt) << "withdrawn with the notice";
  EXPECT_EQ(shared->last_check.copy(), 1'000) << "a failed check does not count as one";
  EXPECT_THAT(log.messages(log::Level::Warn), ElementsAre("Qorvel update check failed: it broke / انكسر"));
}

TEST(ReportChannelAnswer, AnErrorRefusesTheProductAndReplacesItsEarlierVerdict) {
  native::reset_channel_state();
  auto shared = new_shared();
  const ChannelVerdict earlier = Offered{release_tagged("1.2.307")};
  shared->channel_verdicts.with([&](auto& v) { v.emplace("qostudio", earlier); });
  shared->launcher_offer.replace(release_tagged("0.6.1"));
  qo::testing::TempDir data;
  native::test::LogCapture log;

  // The order differs by product. For an app the ChannelAnswer event comes before the refused
  // state; for the launcher the notice comes first and ChannelAnswer closes.
  report_channel_answer(*shared, data.path(), builtin("qostudio"), "no index");
  report_channel_answer(*shared, data.path(), builtin("qolauncher"), "no index");

  EXPECT_THAT(describe_all(take_events(shared->event_sink)),
              ElementsAre("ChannelAnswer qostudio", "ReleaseState qostudio refused no index",
                          "LauncherUpdateNotice no index", "ChannelAnswer qolauncher"));
  EXPECT_FALSE(shared->channel_verdicts.copy().contains("qostudio")) << "the backend keeps what it told";
  EXPECT_EQ(shared->launcher_offer.copy(), std::nullopt) << "withdrawn with the notice";
  EXPECT_THAT(log.messages(log::Level::Warn),
              ElementsAre("qostudio: no answer from the download channel: no index",
                          "qolauncher: no answer from the download channel: no index"));
}

// ---- The launcher's own answer over a loopback channel ----

class LauncherOfferThreads : public ::testing::Test {
 protected:
  LauncherOfferThreads() { env_.unset("KESTRUM_LAUNCHER_PRETEND_VERSION").unset("APPIMAGE"); }
  // A fatal failure in SetUp keeps the test body from running, so publish_launcher never
  // dereferences a null signer.
  void SetUp() override { ASSERT_NE(signer_, nullptr) << "this build must carry its development key"; }

  // Publishes the launcher at `upstream` r`revision` and runs the channel
  // work of an update check, so the channel answers for it.
  void publish_launcher(const std::string& upstream, int revision) {
    native::test::ChannelRelease release{"qolauncher", "linux-x64",
                                         {{"files/qolauncher-" + upstream + ".tar.gz", "launcher " + upstream}},
                                         {}};
    release.upstream_version = upstream;
    release.revision = revision;
    channel_.add(release);
    channel_.publish_catalog({"qolauncher"});
    // The documents must be on the site before discover_channels and refresh_download_channels
    // fetch them, in that order.
    channel_.publish(*signer_);
    discover_channels(fetch_);
    std::vector<core::ProfileProduct> products{builtin("qolauncher")};
    ProductIds answered;
    // The callback does nothing because the test calls report_channel_answer itself, after setting
    // up the note and the earlier offer.
    RefreshRequest request{products, answered, [](const core::ProfileProduct&) {}};
    ASSERT_TRUE(refresh_download_channels(fetch_, request));
  }
  fs::path data() const { return home_.data_home() / "qolauncher"; }

  qo::testing::ScopedEnv env_;
  qo::testing::TempHome home_;
  // Members are built in the order they are declared, and later ones use earlier ones: world_ and
  // channel_ need site_, and fetch_ needs agents_. Keep that order.
  native::test::LoopbackSite site_;
  // Points the launcher feed at the loopback site. channel_ is given the same kNow, so the
  // documents are dated by the clock value this world is built with.
  native::test::ChannelWorld world_{check_test::kNow, {{"QOLAUNCHER_FEED", site_.base_url()}}};
  HttpAgents agents_ = native::test::test_agents();
  DocumentFetcher fetch_ = native::test::loopback_only(agents_);
  std::unique_ptr<qo::testing::TestSigner> signer_ = qo::testing::TestSigner::builtin();
  native::test::ChannelDocuments channel_{site_, "", check_test::kNow};
};

TEST_F(LauncherOfferThreads, OffersOnlyANewerBuildThatNoSelfUpdateJustInstalled) {
  struct Case {
    std::string name;
    std::string upstream;
    int revision;
    std::optional<std::string> note;  // "self-update.txt"
    std::optional<std::string> pretend;
    bool offered;
  };
  // report_channel_answer takes no time argument, so the notes are dated from the current time.
  // Time passing during the test cannot flip a case: a note 86,400 s old only gets older, and one
  // 60 s old has almost a day left.
  const std::int64_t now = feed::unix_now();
  // The tag combines upstream version and revision: 0.6.0 with revision 1 is 0.6.1, and 0.5.0 with
  // revision 3 is 0.5.3, the build version itself. This is why a note naming 0.6.1 holds the offer
  // back and one naming 0.6.0 does not.
  const std::vector<Case> cases = {
      {"a newer build", "0.6.0", 1, std::nullopt, std::nullopt, true},
      {"the launcher's own build", "0.5.0", 3, std::nullopt, std::nullopt, false},
      {"an older build", "0.5.0", 2, std::nullopt, std::nullopt, false},
      {"newer, but installed a moment ago", "0.6.0", 1, fmt::format("0.6.1\n{}\n", now - 60), std::nullopt, false},
      {"newer, installed a day ago", "0.6.0", 1, fmt::format("0.6.1\n{}\n", now - 86'400), std::nullopt, true},
      {"newer than another note", "0.6.0", 1, fmt::format("0.6.0\n{}\n", now), std::nullopt, true},
      {"not newer than the pretend version", "0.6.0", 1, std::nullopt, "0.7.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish_launcher(c.upstream, c.revision);
    // The home folder is shared by all cases, so the note of the case before must go. fs::remove
    // just returns false when there is none.
    fs::remove(data() / "self-update.txt");
    if (c.note) qo::testing::write_file(data() / "self-update.txt", *c.note);
    if (c.pretend) {
      env_.set("KESTRUM_LAUNCHER_PRETEND_VERSION", *c.pretend);
    } else {
      env_.unset("KESTRUM_LAUNCHER_PRETEND_VERSION");
    }
    auto shared = new_shared();
    shared->launcher_offer.replace(release_tagged("0.5.9"));  // from an earlier answer

    // No error text means that the channel answered; the release itself comes from the refresh
    // done in publish_launcher.
    report_channel_answer(*shared, data(), builtin("qolauncher"), std::nullopt);

    // A throwaway release with the same version and revision yields the expected tag, so the test
    // does not repeat the rule for building it.
    const std::string tag = native::test::ChannelRelease{"", "", {}, {}, true, c.upstream, c.revision}.machine_version();
    const auto lines = describe_all(take_events(shared->event_sink));
    const auto offer = shared->launcher_offer.copy();
    if (c.offered) {
      EXPECT_THAT(lines, ElementsAre("LauncherUpdateAvailable " + tag, "ChannelAnswer qolauncher"));
      // If there is no offer, the empty release makes this comparison fail instead of reading an
      // empty optional.
      EXPECT_EQ(offer.value_or(core::Release{}).tag, tag);
    } else {
      // A notice without text means that there is nothing to offer; after a failed answer it
      // carries the error.
      EXPECT_THAT(lines, ElementsAre("LauncherUpdateNotice (no text)", "ChannelAnswer qolauncher"));
      EXPECT_EQ(offer, std::nullopt) << "the earlier offer is withdrawn with the notice";
    }
    EXPECT_TRUE(shared->channel_verdicts.copy().empty()) << "the launcher's release is never an app's";
  }
}

}  // namespace
}  // namespace qo::native::backend

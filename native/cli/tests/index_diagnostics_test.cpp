/*
 * Runs the two index diagnostics, inspect-index and fit-index, against indexes built in memory.
 * Inspecting shows a loadable index in full and puts the verdict on its signature and dates in the
 * trust field. Fitting refuses an index with a bad verdict, reads the product's manifests beneath
 * a root folder and reports the entry this computer takes. A fixed clock and machine profile keep
 * the exact reports stable. Cases that expect an error also pass its text to
 * classify_diagnostic_error, since the exit code is drawn from the words.
 */
#include "native/cli/index_diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/cli/failure.h"
#include "native/cli/tests/diagnostics_fixtures.h"
#include "qo-launcher-feed/feed_error.h"
#include "testing/test_signer.h"

namespace qo::cli {
namespace {

using feed::FeedError;
using feed::fixtures::num;
using feed::fixtures::str;
using test::run_caught;

std::string feed_text(FeedError error) { return feed::fmt_feed_error(error); }

// One entry with every member filled, and one platform value this launcher
// does not know.
feed::fixtures::Index inspected_index() {
  json::Value entry = feed::fixtures::entry("demo", "linux-x64");
  feed::fixtures::set(entry, "min_os", str("glibc 2.31"));
  feed::fixtures::set(entry, "requirements",
                      json::Value::object({{"min_os", json::Value::object({{"glibc", str("2.31")}})},
                                           {"ram_mb", num(2048)},
                                           {"cpu_features", json::Value::array({str("avx2")})},
                                           {"gpu", str("recommended")}}));
  feed::fixtures::Index index;
  // The second platform holds an empty object. Since the launcher does not know the name, the
  // index still loads, and the pair is listed under "skipped" instead of "entries".
  index.products.push_back({"demo", {{"linux-x64", entry}, {"freebsd-x64", json::Value::object()}}});
  return index;
}

// Keys stand in the report's own order, not sorted, and a requirement the index leaves out, such
// as disk_mb, is shown as null instead of being dropped.
constexpr std::string_view kInspected = R"({
  "trust": "UnsignedTest",
  "created": 1769996400,
  "expires": 1770086400,
  "entries": [
    {
      "product": "demo",
      "platform": "linux-x64",
      "version": "1.2.3",
      "revision": 7,
      "machine_version": "1.2.307",
      "url": "files/demo_1.2.3.linux-x64.deb",
      "sha256": "a3f1c2d4e5b6978812345678901234567890abcdefabcdefabcdefabcdef0123",
      "size": 123456,
      "min_os": "glibc 2.31",
      "requirements": {
        "min_os": {
          "windows_build": null,
          "macos": null,
          "glibc": "2.31"
        },
        "ram_mb": 2048,
        "disk_mb": null,
        "cpu_features": [
          "avx2"
        ],
        "gpu": "recommended"
      },
      "published": 1769903999,
      "release_notes": {
        "ar": "notes/1.2.3/ar.md",
        "en": "notes/1.2.3/en.md"
      },
      "manifest_sha256": "0000000000000000000000000000000000000000000000000000000000000001",
      "manifest_url": "releases/demo/1.2.3/linux-x64.json"
    }
  ],
  "skipped": [
    "demo/freebsd-x64"
  ]
}
)";

class IndexDiagnostics : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    qo::testing::write_file(path, bytes);
    return path.string();
  }

  native::test::ChannelWorld world_{test::kNow, {}, native::test::linux_x64_profile()};
  qo::testing::TempDir dir_;
};

TEST_F(IndexDiagnostics, InspectShowsEveryEntryInItsOrder) {
  const std::string index = put("index.json", inspected_index().text());
  const auto run = run_caught({"inspect-index", index, "--allow-unsigned"}, true);
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_EQ(run.out, kInspected);

  // An entry without requirements or publication time shows them as null.
  feed::fixtures::Index bare;
  json::Value entry = feed::fixtures::entry("demo", "linux-x64");
  feed::fixtures::set(entry, "requirements", json::Value::null());
  // A time that is not a number does not make the index unreadable; the field is shown as null.
  feed::fixtures::set(entry, "published", str("yesterday"));
  bare.products.push_back({"demo", {{"linux-x64", entry}}});
  auto shown = run_inspect_index(bare.text(), std::nullopt, true);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_NE(shown->find("\n      \"requirements\": null,\n      \"published\": null,\n"), std::string::npos) << *shown;
}

// The verdict of the built-in key, the unsigned flag and the clock; an index
// that is not trusted is still shown in full.
TEST_F(IndexDiagnostics, InspectShowsTheVerdictOfEveryIndex) {
  const auto signer = qo::testing::TestSigner::builtin();
  ASSERT_NE(signer, nullptr) << "the development build has the private half of its key";
  const auto other = qo::testing::TestSigner::generate(qo::testing::TestSigner::Algorithm::P256);
  const std::string text = inspected_index().text();
  std::string flipped = text;
  // XOR with 0x20 changes the case of an ASCII letter: e, 0x65, becomes E, 0x45. The length and
  // the JSON stay good, so the refusal can come from the signature alone.
  flipped[flipped.find("readers") + 1] ^= 0x20;  // "rEaders": still a loadable index
  auto dated = [](std::int64_t created, std::int64_t expires) {
    feed::fixtures::Index index = inspected_index();
    index.created = created;
    index.expires = expires;
    return index.text();
  };
  const std::string ahead = dated(test::kNow + 301, test::kNow + 3'600);
  auto refused = [](const char* reason) { return fmt::format("{{\n    \"Refused\": \"{}\"\n  }}", reason); };
  struct Case {
    const char* name;
    std::string index;
    std::optional<std::string> signature;  // none: "--allow-unsigned" in its place
    bool allow_unsigned;
    std::string trust;
  };
  // The clock may lag the index by up to 300 seconds: created at now + 300 is admitted and now +
  // 301 is refused, signed or not. Expiry has no such margin, as an index whose expires equals now
  // is already refused. A signature that is present has to hold: with the flag given, a wrong one
  // is still InvalidSignature and does not fall back to UnsignedTest.
  const std::vector<Case> cases = {
      {"unsigned, admitted", text, std::nullopt, true, "\"UnsignedTest\""},
      {"unsigned, not admitted", text, std::nullopt, false, refused("MissingSignature")},
      {"signed", text, signer->sign_document(text), false, "\"Signed\""},
      {"signed, flag given too", text, signer->sign_document(text), true, "\"Signed\""},
      {"one byte flipped", flipped, signer->sign_document(text), false, refused("InvalidSignature")},
      {"one byte flipped, flag given", flipped, signer->sign_document(text), true, refused("InvalidSignature")},
      {"another key", text, other.sign_document(text), false, refused("InvalidSignature")},
      {"300 s ahead", dated(test::kNow + 300, test::kNow + 3'600), std::nullopt, true, "\"UnsignedTest\""},
      {"301 s ahead", dated(test::kNow + 301, test::kNow + 3'600), std::nullopt, true, refused("FutureIndex")},
      {"signed, 301 s ahead", ahead, signer->sign_document(ahead), false, refused("FutureIndex")},
      {"expires now", dated(test::kNow - 10, test::kNow), std::nullopt, true, refused("Expired")},
  };
  for (const Case& c : cases) {
    const std::string index = put("index.json", c.index);
    std::vector<std::string> arguments = {"inspect-index", index};
    // The third argument is a signature file or the flag word. Whether unsigned indexes are
    // admitted is told by the separate bool, so "unsigned, not admitted" passes the word and is
    // refused all the same.
    arguments.push_back(c.signature ? put("index.json.sig", *c.signature) : "--allow-unsigned");
    const auto run = run_caught(arguments, c.allow_unsigned);
    ASSERT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error();
    EXPECT_TRUE(run.out.starts_with("{\n  \"trust\": " + c.trust + ",\n  \"created\": ")) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("\"product\": \"demo\""), std::string::npos) << c.name;
  }
}

TEST_F(IndexDiagnostics, AnIndexThatCannotBeLoadedIsItsFeedError) {
  feed::fixtures::Index schema = inspected_index();
  schema.schema = num(3);
  feed::fixtures::Index dates = inspected_index();
  // Equal times leave no moment at which the index is valid, so it is reported as InvalidRelease
  // and not as Expired.
  dates.expires = dates.created;
  feed::fixtures::Index escape = inspected_index();
  feed::fixtures::set(escape.products[0].platforms[0].second, "manifest_url", str("releases/../../etc/passwd"));
  struct Case {
    std::string index;
    FeedError error;
  };
  const std::vector<Case> cases = {
      {"{\"schema\": 2,", FeedError::Unreadable},
      {schema.text(), FeedError::UnsupportedSchema},
      {dates.text(), FeedError::InvalidRelease},
      {escape.text(), FeedError::InvalidAddress},
  };
  for (const Case& c : cases) {
    const auto run = run_caught({"inspect-index", put("index.json", c.index), "--allow-unsigned"}, true);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), feed_text(c.error));
    EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, kExitOperationFailed);
  }
}

// The report of test::LocalChannel's two releases of "demo" on this Linux x64
// computer, keys in byte order at every level.
constexpr std::string_view kFitReport = R"({
  "choice": {
    "fit": {
      "Warn": [
        {
          "ar": "يُوصى بمعالج رسومات لهذا الإصدار؛ ولم يُكتشف أي معالج رسومات",
          "code": "gpu_recommended",
          "en": "A GPU is recommended; none was detected"
        }
      ]
    },
    "native": true,
    "offer_index": 1,
    "package": "appimage",
    "platform": "linux-x64"
  },
  "fit": [
    false,
    [
      [
        "A GPU is recommended; none was detected",
        "يُوصى بمعالج رسومات لهذا الإصدار؛ ولم يُكتشف أي معالج رسومات"
      ]
    ]
  ],
  "machine": {
    "cpu": {
      "brand": null,
      "features": [
        "sse4.2",
        "avx",
        "avx2",
        "fma"
      ],
      "logical_cores": 8,
      "physical_cores": 4
    },
    "disk_free_mb": 100000,
    "distro_id": "debian",
    "emulated": false,
    "gpus": [],
    "id_like": [],
    "libc": {
      "kind": "glibc",
      "version": "2.36"
    },
    "native_arch": "x64",
    "notes": [],
    "os": "linux",
    "os_name": "Debian GNU/Linux",
    "os_version": null,
    "package_family": "deb",
    "process_arch": "x64",
    "ram_mb": 16384,
    "session": "x11",
    "windows_build": null,
    "windows_ubr": null
  },
  "product": "demo",
  "requirements": {
    "cpu_features": [
      "avx2"
    ],
    "disk_mb": 3,
    "gpu": "recommended",
    "min_os": null,
    "ram_mb": 2048
  },
  "trust": "UnsignedTest"
}
)";

class FitIndex : public IndexDiagnostics {
 protected:
  void SetUp() override {
    // The order matters: linux-arm64 becomes platforms[0] and linux-x64 platforms[1], which later
    // cases use to pick the entry they change. It also explains the offer_index of 1 in
    // kFitReport, since counting starts at 0 and this computer takes the second offer.
    arm_manifest_ = channel_.add({"demo", "linux-arm64", {{"files/demo-1.2.3-aarch64.AppImage", 2'000'000}}});
    x64_manifest_ = channel_.add(
        {"demo", "linux-x64", {{"files/demo-1.2.3-x86_64.AppImage", 2'500'000}, {"files/demo-1.2.3.tar.gz", 900}}});
    channel_.add({"other", "linux-x64", {{"files/other-1.2.3-x86_64.AppImage", 10}}});
  }

  // Writes the index anew from channel_ at each call, so a change made through channel_.index()
  // takes effect in the next run, while the manifests stay as they are on disk. The flag word is
  // passed in any case; allow_unsigned decides whether the channel is admitted.
  test::DiagnosticRun fit(std::string product = "demo", bool allow_unsigned = true) {
    return run_caught({"fit-index", put("index.json", channel_.text()), product, root_.string(), "--allow-unsigned"},
                      allow_unsigned);
  }

  // Must be declared before channel_, which takes it when it is built; dir_ belongs to the base
  // class and so exists already.
  std::filesystem::path root_ = dir_.path() / "manifests";
  test::LocalChannel channel_{root_};
  std::string arm_manifest_;
  std::string x64_manifest_;
};

TEST_F(FitIndex, ReportsTheEntryThisComputerTakesWithKeysInByteOrder) {
  const auto run = fit();
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_EQ(run.out, kFitReport);

  // An absolute manifest address names the same file under the root; its host is never used.
  feed::fixtures::set(channel_.index().products[0].platforms[1].second, "manifest_url",
                      str("https://mirror.example.test/" + x64_manifest_));
  const auto absolute = fit();
  ASSERT_TRUE(absolute.result.has_value()) << absolute.result.error();
  EXPECT_EQ(absolute.out, kFitReport);
}

TEST_F(FitIndex, AProductWithoutAnEntryForThisComputerHasNoChoice) {
  // Product names are compared with their case, so "DEMO" finds nothing. The run still succeeds:
  // the report repeats the name as asked, describes the machine and leaves choice and requirements
  // null. With nothing to judge, fit is false with an empty list, which must not be read as a
  // fitting entry.
  for (const char* product : {"nothing", "DEMO"}) {
    const auto run = fit(product);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_TRUE(
        run.out.starts_with("{\n  \"choice\": null,\n  \"fit\": [\n    false,\n    []\n  ],\n  \"machine\": {\n"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with(fmt::format("\n  \"product\": \"{}\",\n  \"requirements\": null,\n  \"trust\": "
                                              "\"UnsignedTest\"\n}}\n",
                                              product)))
        << run.out;
  }
}

TEST_F(FitIndex, RefusesAnIndexThatIsNotAdmittedOrNotCurrent) {
  // inspect-index shows this verdict as data; here it ends the run with the trust code.
  const auto refused = fit("demo", false);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error(), feed_text(FeedError::Unsigned));
  EXPECT_EQ(classify_diagnostic_error(refused.result.error()).code, kExitTrustRefused);

  struct Case {
    std::int64_t created, expires;
    FeedError error;
  };
  // Both sit just past the limit: created is 301 seconds ahead where 300 would pass, and expires
  // equals the present second. channel_ keeps the changed times, but each turn sets both again.
  for (const Case& c : {Case{test::kNow + 301, test::kNow + 3'600, FeedError::FutureDated},
                        Case{test::kNow - 3'600, test::kNow, FeedError::Expired}}) {
    channel_.index().created = c.created;
    channel_.index().expires = c.expires;
    const auto run = fit();
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), feed_text(c.error));
    EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, kExitTrustRefused);
  }
}

// Every manifest of the product must be there, under the root, reached
// without a link: the entry that would fit does not save the run.
TEST_F(FitIndex, EachManifestIsReadBeneathTheRootWithoutFollowingALink) {
  // Holds an untouched copy of the manifests. It restores the root between cases, and it is also
  // the target of the links that lead outside, so following one would find a manifest with the
  // right bytes.
  const std::filesystem::path outside = dir_.path() / "outside";
  std::filesystem::create_directories(outside);
  // The cases that damage a single file choose the linux-arm64 manifest, which this x64 computer
  // would not take, so they prove that the command reads manifests beyond the chosen one.
  const auto arm = root_ / arm_manifest_;
  const std::string arm_bytes = qo::testing::read_file(arm);
  const auto fresh_root = [&] {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::copy(outside / "releases", root_ / "releases", std::filesystem::copy_options::recursive);
  };
  // This copy has to come before the first fresh_root call, which deletes the root and fills it
  // again from here.
  std::filesystem::copy(root_ / "releases", outside / "releases", std::filesystem::copy_options::recursive);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string unavailable(kLocalManifestUnavailableText);
  // A missing file, a link, a pipe, a folder and a missing root share one text, so the message
  // does not tell them apart. The last two rows get further: 1'048'577 bytes is one more than 1
  // MiB and is refused for its size, although the content is wrong too; the changed manifest
  // passes the size limit and fails on its digest.
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove(arm); }, unavailable},
      {"a link to a copy outside the root",
       [&] {
         std::filesystem::remove(arm);
         std::filesystem::create_symlink(outside / arm_manifest_, arm);
       },
       unavailable},
      {"a folder on the way linked outside",
       [&] {
         std::filesystem::remove_all(root_ / "releases");
         std::filesystem::create_directory_symlink(outside / "releases", root_ / "releases");
       },
       unavailable},
      {"a link that stays inside the root",
       [&] {
         // The file keeps its bytes and stays beneath the root, so the refusal is for the link
         // itself, not for where it leads.
         std::filesystem::rename(arm, root_ / "arm.json");
         std::filesystem::create_symlink("../../arm.json", arm);
       },
       unavailable},
      {"a pipe", [&] {
         // Opening a pipe for reading normally blocks until a writer comes. None does here, so the
         // case would hang if the manifest were opened that way.
         std::filesystem::remove(arm);
         ASSERT_EQ(::mkfifo(arm.c_str(), 0600), 0);
       },
       unavailable},
      {"a folder", [&] {
         std::filesystem::remove(arm);
         std::filesystem::create_directory(arm);
       },
       unavailable},
      {"no root at all", [&] { std::filesystem::remove_all(root_); }, unavailable},
      {"one byte over the manifest limit", [&] { qo::testing::write_file(arm, std::string(1'048'577, ' ')); },
       feed_text(FeedError::TooLarge)},
      {"one byte changed",
       [&] {
         // The first "demo" becomes "Demo": the length is the same, so the size gives nothing away
         // and the digest is what catches it.
         std::string changed = arm_bytes;
         changed[changed.find("demo")] = 'D';
         qo::testing::write_file(arm, changed);
       },
       feed_text(FeedError::DigestMismatch)},
  };
  for (const Case& c : cases) {
    fresh_root();
    // Runs after the rebuild and before the damage, so a failure below comes from the arranged
    // change and not from a bad rebuild.
    ASSERT_TRUE(fit().result.has_value()) << c.name << ": the untouched root fits";
    c.arrange();
    const auto run = fit();
    EXPECT_EQ(run.out, "") << c.name;
    ASSERT_FALSE(run.result.has_value()) << c.name;
    EXPECT_EQ(run.result.error(), c.error) << c.name;
    // The size refusal speaks of the index "or signature", a trust word.
    const std::uint8_t code = c.error == feed_text(FeedError::TooLarge) ? kExitTrustRefused : kExitOperationFailed;
    EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, code) << c.name;
  }
}

TEST_F(FitIndex, AManifestAddressLeadingOutOfTheRootNeverReachesTheDisk) {
  // Puts a good manifest exactly where "releases/../../escape.json" leads from the root. If the
  // address were simply joined to the root, the read would succeed; InvalidAddress shows that it
  // is stopped earlier.
  qo::testing::write_file(dir_.path() / "escape.json", qo::testing::read_file(root_ / arm_manifest_));
  // The forms are a climb in a relative path, the same climb behind a host, a path that starts
  // with a slash, and dots written as %2e. In the last one the climb would stay inside the root,
  // yet it is refused too.
  for (const char* address : {"releases/../../escape.json", "https://mirror.example.test/releases/../../escape.json",
                              "/escape.json", "releases/demo/%2e%2e/linux-arm64.json"}) {
    feed::fixtures::set(channel_.index().products[0].platforms[0].second, "manifest_url", str(address));
    const auto run = fit();
    EXPECT_EQ(run.out, "") << address;
    ASSERT_FALSE(run.result.has_value()) << address;
    EXPECT_EQ(run.result.error(), feed_text(FeedError::InvalidAddress)) << address;
    EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, kExitOperationFailed) << address;
  }
}

TEST(FitIndexBlocked, ABlockedChoiceShowsItsIssuesFirst) {
  machine::Profile small = native::test::linux_x64_profile();
  small.ram_mb = 1024;
  native::test::ChannelWorld world(test::kNow, {}, small);
  qo::testing::TempDir dir;
  test::LocalChannel channel(dir.path());
  channel.add({"demo", "linux-x64", {{"files/demo-1.2.3-x86_64.AppImage", 100}}});
  auto report = run_fit_index(channel.text(), "demo", dir.path(), true);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The failed requirement and the mere recommendation share one list under "Blocked", the
  // blocking one first: 1024 MB is below 2048, while the missing GPU alone gives "Warn", as in
  // kFitReport. The offer index is 0, as the channel holds one entry.
  EXPECT_NE(report->find(R"(  "choice": {
    "fit": {
      "Blocked": [
        {
          "ar": "يتطلب ذاكرة بسعة 2048 ميغابايت؛ المتوفر في هذا الجهاز 1024 ميغابايت",
          "code": "ram_below_requirement",
          "en": "Needs 2048 MB RAM; this computer has 1024 MB"
        },
        {
          "ar": "يُوصى بمعالج رسومات لهذا الإصدار؛ ولم يُكتشف أي معالج رسومات",
          "code": "gpu_recommended",
          "en": "A GPU is recommended; none was detected"
        }
      ]
    },
    "native": true,
    "offer_index": 0,)"),
            std::string::npos)
      << *report;
  // The first member of fit tells whether the choice is blocked: true here, false in kFitReport,
  // where a warning is the worst found. The issues follow as pairs with the English text first.
  EXPECT_NE(report->find(R"(  "fit": [
    true,
    [
      [
        "Needs 2048 MB RAM; this computer has 1024 MB",)"),
            std::string::npos)
      << *report;
}

}  // namespace
}  // namespace qo::cli

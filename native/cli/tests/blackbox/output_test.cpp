// What the companion prints, byte for byte, and the log it keeps: the list
// as rows and as JSON, the launcher's own status as text and as JSON, the
// log files of three runs, and a run whose output has no reader left.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "core/qo_version.h"
#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/temp_home.h"

namespace qo::cli::test {
namespace {

const std::string kNotesEn = "First alpha: layers and masks.";
const std::string kNotesAr = "الإصدار الأول: الطبقات والأقنعة.";

class CompanionOutput : public CompanionTest {
 protected:
  // Qorvel Studio 1.0.1 with release notes in two languages, and the
  // launcher at the version this build is.
  void publish_studio_and_launcher() {
    // The third number of a machine version is what people see as the revision: 0.5.3 is shown as
    // 0.5.0 r3, and 1.0.1 as 1.0.0 r1. This must equal the running build, or the launcher's status
    // below is no longer up_to_date.
    world_->publish("qolauncher", "0.5.3");
    // The release is taken unpublished so that its notes can be set first; publishing by id and
    // version, as for the launcher, gives no place for them.
    native::test::ChannelRelease studio = CompanionWorld::release_of("qostudio", "1.0.1");
    studio.notes = {{"en", {"notes/qostudio/en.txt", kNotesEn}}, {"ar", {"notes/qostudio/ar.txt", kNotesAr}}};
    world_->publish(studio);
  }
};

TEST_F(CompanionOutput, ListsTheCatalogueAsRows) {
  publish_studio_and_launcher();
  const Finished run = world_->run({"list"});
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  // The vault's refusal shows in its own row alone. One blocked product neither changes the exit
  // code nor writes to standard error.
  EXPECT_EQ(run.err, "");
  // One row per product of the catalogue (the built-in one's listed apps,
  // the launcher not among them), in its order: id, installed, latest and
  // status, by tabs; no header, one line feed after the last. The vault's
  // own catalogue cannot be reached here, a refusal that blocks it.
  EXPECT_EQ(run.out,
            "qostudio\t-\t1.0.0 r1\tnot_installed\n"
            "qonotes\t-\t-\tnot_available_for_platform\n"
            "qoforge\t-\t-\tnot_available_for_platform\n"
            "qoterminal\t-\t-\tnot_available_for_platform\n"
            "qovault\t-\t-\tblocked\n"
            "qosync\t-\t-\tnot_available_for_platform\n");
}

// The repository lists three products, and the expected array has two: the launcher is left out
// here as in the rows. The flag alone would end with code 5, so the environment passed along has
// to open the other half of the gate.
TEST_F(CompanionOutput, ListsTheCatalogueAsJson) {
  world_->publish_repository(builtin_products({"qolauncher", "qostudio", "qonotes"}));
  publish_studio_and_launcher();
  // Size and checksum are computed from these bytes instead of being written down. The id and
  // version must match those published by the fixture, or the expected address and checksum belong
  // to another file.
  const std::string artifact = CompanionWorld::program_of("qostudio", "1.0.1");
  const std::string url = world_->site().url(CompanionWorld::artifact_path("qostudio", "1.0.1"));

  const Finished run = world_->run({"list", "--json", "--allow-unsigned"}, world_->repository_env());
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  EXPECT_EQ(run.err, kGateWarning);
  // Doubled braces stand for single ones in the output; the single ones are the named arguments,
  // and size is used twice. The text starts directly after the opening parenthesis and ends with
  // one line feed. Order counts as well: "ar" is expected before "en" although the fixture names
  // English first.
  const std::string expected = fmt::format(
      R"([
  {{
    "id": "qostudio",
    "name": "Qorvel Studio",
    "installed": false,
    "installed_version": null,
    "installed_machine_version": null,
    "latest_version": "1.0.0 r1",
    "machine_version": "1.0.1",
    "size": {size},
    "status": "not_installed",
    "blocked": false,
    "reasons": [],
    "release_notes": {{
      "ar": "{ar}",
      "en": "{en}"
    }},
    "assets": [
      {{
        "name": "qostudio-1.0.1-x86_64.AppImage",
        "size": {size},
        "url": "{url}",
        "sha256": "{sha256}"
      }}
    ],
    "rollback_available": false,
    "update_automatically": false,
    "open": false,
    "open_reason": null
  }},
  {{
    "id": "qonotes",
    "name": "Qorvel Notes",
    "installed": false,
    "installed_version": null,
    "installed_machine_version": null,
    "latest_version": null,
    "machine_version": null,
    "size": null,
    "status": "not_available_for_platform",
    "blocked": false,
    "reasons": [
      [
        "No release is published in the download channel for this platform yet.",
        "لم يُنشر بعد أي إصدار لهذا النظام في قناة التنزيل."
      ]
    ],
    "release_notes": {{}},
    "assets": [],
    "rollback_available": false,
    "update_automatically": false,
    "open": false,
    "open_reason": null
  }}
]
)",
      fmt::arg("size", artifact.size()), fmt::arg("url", url), fmt::arg("sha256", sha256_hex_of(artifact)),
      fmt::arg("ar", kNotesAr), fmt::arg("en", kNotesEn));
  EXPECT_EQ(run.out, expected);
}

TEST_F(CompanionOutput, AChannelOutOfReachIsSaidOnceAndEachReasonKeptOnce) {
  const Env away = {{"QOLAUNCHER_FEED", "http://127.0.0.1:9/"}};
  // The wildcard leaves room for the system's own wording of the error. It cannot cross a line
  // feed, and regex_match must consume the whole text, so a second message would fail.
  const std::regex said("The download channel could not be reached \\(couldn't reach 127\\.0\\.0\\.1:9 \\(.*\\)\\)\n");
  const Finished rows = world_->run({"list"}, away);
  EXPECT_TRUE(rows.exited && rows.code == 0) << describe(rows);
  EXPECT_TRUE(std::regex_match(rows.err, said)) << rows.err;
  const auto lines = lines_of(rows.out);
  // Without this an empty list would pass the loop below and then match a count of zero in the
  // JSON.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with("\t-\t-\tblocked")) << line;

  const Finished json = world_->run({"list", "--json"}, away);
  EXPECT_TRUE(json.exited && json.code == 0) << describe(json);
  EXPECT_TRUE(std::regex_match(json.err, said)) << json.err;
  // Each product's one reason (the vault's own channel is out of reach too),
  // in English only: the Arabic half is empty rather than the English text
  // again.
  const std::regex reason("\"reasons\": \\[\n      \\[\n        \"couldn't reach [^\"]*\",\n"
                          "        \"\"\n      \\]\n    \\]");
  // A default-constructed iterator marks the end, so the distance is the number of matches. The
  // iterator keeps a pointer to the pattern; the temporary given in the second call below lives
  // until that whole statement ends.
  const auto count = [](const std::string& text, const std::regex& pattern) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
  };
  // Two counts together prove one reason for each product. With six rows, the full form must occur
  // six times and the bare phrase six times too; a repeat in another field would make the second
  // count seven.
  EXPECT_EQ(count(json.out, reason), static_cast<std::ptrdiff_t>(lines.size())) << json.out;
  EXPECT_EQ(count(json.out, std::regex("couldn't reach")), static_cast<std::ptrdiff_t>(lines.size())) << json.out;
}

TEST_F(CompanionOutput, ShowsTheLaunchersOwnStatusAsTextAndJson) {
  publish_studio_and_launcher();
  const Finished text = world_->run({"status", "qolauncher"});
  EXPECT_TRUE(text.exited && text.code == 0) << describe(text);
  // No launcher was installed in this home, which the text shows as a dash and the JSON below as
  // null. The running version is known without an installation.
  EXPECT_EQ(text.out,
            "Qorvel Launcher\n"
            "running: 0.5.0 r3 (0.5.3)\n"
            "installed: -\n"
            "channel latest: 0.5.0 r3 (0.5.3)\n"
            "status: up_to_date\n");
  EXPECT_EQ(text.err, "");

  const Finished json = world_->run({"status", "qolauncher", "--json"});
  EXPECT_TRUE(json.exited && json.code == 0) << describe(json);
  EXPECT_EQ(json.out,
            "{\n"
            "  \"id\": \"qolauncher\",\n"
            "  \"name\": \"Qorvel Launcher\",\n"
            "  \"running_version\": \"0.5.0 r3\",\n"
            "  \"running_machine_version\": \"0.5.3\",\n"
            "  \"installed_version\": null,\n"
            "  \"installed_machine_version\": null,\n"
            "  \"latest_version\": \"0.5.0 r3\",\n"
            "  \"latest_machine_version\": \"0.5.3\",\n"
            "  \"status\": \"up_to_date\",\n"
            "  \"reason\": null,\n"
            "  \"package_managed\": false\n"
            "}\n");
}

// Unlike the launcher, an app has no text form of its status. The checks of the first and last
// lines keep the final comparison from passing on two outputs that are equally empty or cut short.
TEST_F(CompanionOutput, ShowsAnAppsStatusAsJsonWithoutTheOption) {
  publish_studio_and_launcher();
  const Finished plain = world_->run({"status", "qostudio"});
  const Finished json = world_->run({"status", "qostudio", "--json"});
  EXPECT_TRUE(plain.exited && plain.code == 0) << describe(plain);
  EXPECT_TRUE(plain.out.starts_with("{\n  \"id\": \"qostudio\",\n  \"name\": \"Qorvel Studio\",\n")) << plain.out;
  EXPECT_TRUE(plain.out.ends_with("\n  \"open_reason\": null\n}\n")) << plain.out;
  EXPECT_EQ(plain.out, json.out);
}

// With the error code, a missing folder gives an empty set instead of an exception. The set also
// removes the unspecified order of a directory listing.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
  return out;
}

TEST_F(CompanionOutput, ThreeLoggedRunsLeaveTheLastTwoLogs) {
  // The extra word tells the runs apart in their logs; the answer is the same for each.
  for (const char* word : {"first", "second", "third"}) {
    const Finished run = world_->run({"frobnicate", word});
    ASSERT_EQ(run.code, 2) << describe(run);
    EXPECT_EQ(run.err, "Unknown command; use --help\n") << "records are not echoed without the filter variable";
  }
  EXPECT_EQ(names_in(world_->log_dir()), (std::set<std::string>{"qolauncher-cli.1.log", "qolauncher-cli.log"}));
  const fs::path current = world_->log_dir() / "qolauncher-cli.log";
  const std::vector<std::string> third = lines_of(qo::testing::read_file(current));
  const std::vector<std::string> second = lines_of(qo::testing::read_file(world_->log_dir() / "qolauncher-cli.1.log"));

  const std::string stamp = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z )";
  const std::string about = fmt::format("qolauncher-cli 0\\.5\\.0 r3 \u00b7 released {}", core::LAUNCHER_RELEASE_DATE);
  // The path in the record is the current log's name for both files. The second run wrote its
  // record before the third run's start moved the file to the .1 name, and moving it changes
  // nothing inside.
  const auto started = [&](std::string_view word) {
    return std::regex(fmt::format("{}INFO  qolauncher_cli\\] {} started: frobnicate {} \\(log {}\\)", stamp, about,
                                  word, current.string()));
  };
  const std::regex finished(stamp + "WARN  qolauncher_cli\\] qolauncher-cli finished with exit code 2: Unknown "
                                    "command; use --help");
  ASSERT_EQ(third.size(), 2u) << qo::testing::read_file(current);
  EXPECT_TRUE(std::regex_match(third[0], started("third"))) << third[0];
  EXPECT_TRUE(std::regex_match(third[1], finished)) << third[1];
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(std::regex_match(second[0], started("second"))) << second[0];
  EXPECT_TRUE(std::regex_match(second[1], finished)) << second[1];
}

TEST_F(CompanionOutput, EchoesItsRecordsOnlyWhenTheFilterVariableHasAValue) {
  const Finished echoed = world_->run({"frobnicate"}, {{"QOLAUNCHER_LOG", "info"}});
  EXPECT_EQ(echoed.code, 2);
  const std::vector<std::string> lines = lines_of(echoed.err);
  ASSERT_EQ(lines.size(), 3u) << echoed.err;
  EXPECT_NE(lines[0].find(" started: frobnicate"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" finished with exit code 2: "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Unknown command; use --help");
  // The echo and the file must agree byte for byte. This is read before the next run, which would
  // move the log aside.
  EXPECT_EQ(qo::testing::read_file(world_->log_dir() / "qolauncher-cli.log"), lines[0] + "\n" + lines[1] + "\n");

  // An empty value replaces the filter and echoes nothing.
  const Finished quiet = world_->run({"frobnicate"}, {{"QOLAUNCHER_LOG", ""}});
  EXPECT_EQ(quiet.code, 2);
  EXPECT_EQ(quiet.err, "Unknown command; use --help\n");
}

// A list that nobody can read must not count as a success. The log is checked as well because
// standard output is gone: the closing record has to carry code 6, so the result may be settled
// only after the output has been tried.
TEST_F(CompanionOutput, OutputWithoutAReaderEndsTheRunAsAFailure) {
  publish_studio_and_launcher();
  const Finished run = world_->start({"list"}, {}, {.close_stdout = true})->finish(kRunLimit);
  EXPECT_TRUE(run.exited) << "the run must end by itself, not by SIGPIPE: " << describe(run);
  EXPECT_EQ(run.code, 6) << describe(run);
  const std::string log = qo::testing::read_file(world_->log_dir() / "qolauncher-cli.log");
  EXPECT_NE(log.find("qolauncher-cli finished with exit code 6: "), std::string::npos) << log;
  EXPECT_EQ(log.find("finished: success"), std::string::npos) << log;
}

}  // namespace
}  // namespace qo::cli::test

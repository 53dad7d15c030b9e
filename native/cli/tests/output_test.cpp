/*
 * Pins the exact text the command line prints, as JSON, tab-separated rows and plain lines. Two
 * hand-made product records go through the status and list writers and are compared with golden
 * strings, so a changed key order, indent or escape fails here. The launcher tests first have
 * report_launcher_status turn backend state, a build version, an own version and a channel verdict
 * into a status, then pass that to the text and JSON writers. They share the global
 * package_managed_copy flag, so a test that depends on it sets it first.
 */
#include "native/cli/output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "native/backend/launcher_restart.h"

namespace qo::cli {
namespace {

// Leaves the versions, size, lists and flags at their defaults, so the writers have to show absent
// and empty values.
CliProductRecord bare_record() {
  CliProductRecord r;
  r.id = "qonotes";
  r.name = "Qorvel Notes";
  r.status = "not_available_for_platform";
  return r;
}

// Fills the optional fields and lists that bare_record leaves empty; only blocked keeps its
// default of false.
CliProductRecord full_record() {
  CliProductRecord r;
  r.id = "qostudio";
  r.name = "Qorvel Studio";
  r.installed = true;
  r.installed_version = "1.4.2 r3";
  r.installed_machine_version = "1.4.203";
  r.latest_version = "1.5.0";
  r.machine_version = "1.5.0";
  r.size = 2000000;
  r.status = "update_available";
  // The quotes and the tab must come out escaped, while the Arabic text must stay raw UTF-8.
  r.reasons = {{"Runs under \"emulation\"\tslowly.", "يعمل بالمحاكاة ببطء."}};
  r.release_notes = {{"ar", "بدء أسرع."}, {"en", "Faster start.\n"}};
  r.assets = {
      {"qostudio-1.5.0.AppImage", 2000000, "https://dl.example.test/qostudio-1.5.0.AppImage", std::nullopt},
      {"qostudio-1.5.0.tar.gz", 1500000, "https://dl.example.test/qostudio-1.5.0.tar.gz", std::string(64, 'c')}};
  r.rollback_available = true;
  r.update_automatically = false;
  r.open = true;
  r.open_reason = "Qorvel Studio is open. Close Qorvel Studio to update.";
  return r;
}

// The key order, two-space indent and missing final newline all count, because the comparison is
// on the whole string. A field added to the status JSON needs a line here and in kBareJson.
constexpr std::string_view kFullJson = R"({
  "id": "qostudio",
  "name": "Qorvel Studio",
  "installed": true,
  "installed_version": "1.4.2 r3",
  "installed_machine_version": "1.4.203",
  "latest_version": "1.5.0",
  "machine_version": "1.5.0",
  "size": 2000000,
  "status": "update_available",
  "blocked": false,
  "reasons": [
    [
      "Runs under \"emulation\"\tslowly.",
      "يعمل بالمحاكاة ببطء."
    ]
  ],
  "release_notes": {
    "ar": "بدء أسرع.",
    "en": "Faster start.\n"
  },
  "assets": [
    {
      "name": "qostudio-1.5.0.AppImage",
      "size": 2000000,
      "url": "https://dl.example.test/qostudio-1.5.0.AppImage",
      "sha256": null
    },
    {
      "name": "qostudio-1.5.0.tar.gz",
      "size": 1500000,
      "url": "https://dl.example.test/qostudio-1.5.0.tar.gz",
      "sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    }
  ],
  "rollback_available": true,
  "update_automatically": false,
  "open": true,
  "open_reason": "Qorvel Studio is open. Close Qorvel Studio to update."
})";

// Absent values are written as null and empty containers as [] or {} on one line, so a reader
// finds the same top-level keys in both records.
constexpr std::string_view kBareJson = R"({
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
  "reasons": [],
  "release_notes": {},
  "assets": [],
  "rollback_available": false,
  "update_automatically": false,
  "open": false,
  "open_reason": null
})";

// `json` with every line but the first indented by one more level.
std::string nested(std::string_view json) {
  // Starting with two spaces indents the first line too; the loop then adds two after each
  // newline. "{\n}" becomes "  {\n  }".
  std::string out = "  ";
  for (const char c : json) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

TEST(CliOutput, StatusJsonMatchesTheGoldenTextByteForByte) {
  EXPECT_EQ(write_status_json(full_record()), kFullJson);
  EXPECT_EQ(write_status_json(bare_record()), kBareJson);
}

TEST(CliOutput, ListJsonIsAnArrayOfRecordsInOrder) {
  // qostudio goes in ahead of qonotes, the reverse of alphabetical order, so a writer that sorted
  // by id would fail.
  const std::vector<CliProductRecord> records = {full_record(), bare_record()};
  EXPECT_EQ(write_list_json(records), "[\n" + nested(kFullJson) + ",\n" + nested(kBareJson) + "\n]");
  EXPECT_EQ(write_list_json({}), "[]");
}

TEST(CliOutput, ListRowsAreTabSeparatedWithDashesForAbsentVersions) {
  // Only the latest version is filled in, so this row has a dash in the installed column and a
  // real value beside it. The columns are id, installed version, latest version and status.
  CliProductRecord offered = bare_record();
  offered.id = "qomail";
  offered.latest_version = "2.0.0";
  offered.status = "not_installed";
  const std::vector<CliProductRecord> records = {full_record(), bare_record(), offered};
  EXPECT_EQ(write_list_rows(records),
            (std::vector<std::string>{"qostudio\t1.4.2 r3\t1.5.0\tupdate_available",
                                      "qonotes\t-\t-\tnot_available_for_platform", "qomail\t-\t2.0.0\tnot_installed"}));
  // No records means no rows at all, not even a heading.
  EXPECT_TRUE(write_list_rows({}).empty());
}

TEST(CliOutput, ControlCharactersAreEscapedAndTheRestWrittenRaw) {
  CliProductRecord r = bare_record();
  r.name = "a\x01\x1f\b\f\r\\/\x7f\xd8\xb9";
  EXPECT_NE(write_status_json(r).find(R"("name": "a\u0001\u001f\b\f\r\\/)"
                                      "\x7f\xd8\xb9\""),
            std::string::npos)
      << write_status_json(r);
}

// Name, version and tag are given separately so that a test can tell which of them a shown text
// came from. Without a version the release keeps only its name and tag.
core::Release launcher_release(std::string name, std::optional<std::string> version, std::string tag) {
  core::Release r;
  r.name = std::move(name);
  r.version = version ? core::parse_version(*version) : std::nullopt;
  r.tag = std::move(tag);
  return r;
}

TEST(LauncherStatus, ReportsTheRunningInstalledAndOfferedVersions) {
  // The flag is global and another test turns it on, so it is set here rather than assumed.
  native::backend::package_managed_copy = false;
  CliBackendState state;
  // The display form splits the last number into hundreds and a two-digit revision: 0.5.3 is 0 *
  // 100 + 3 and shows as "0.5.0 r3".
  const CliLauncherStatus plain = report_launcher_status(state, "0.5.3", std::nullopt, native::NotListed{});
  EXPECT_EQ(plain, (CliLauncherStatus{"qolauncher", "Qorvel Launcher", "0.5.0 r3", "0.5.3", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, "unknown", std::nullopt, false}));
  EXPECT_EQ(write_status_text(plain),
            "Qorvel Launcher\nrunning: 0.5.0 r3 (0.5.3)\ninstalled: -\nchannel latest: -\nstatus: unknown");
  EXPECT_EQ(write_launcher_status_json(plain), R"({
  "id": "qolauncher",
  "name": "Qorvel Launcher",
  "running_version": "0.5.0 r3",
  "running_machine_version": "0.5.3",
  "installed_version": null,
  "installed_machine_version": null,
  "latest_version": null,
  "latest_machine_version": null,
  "status": "unknown",
  "reason": null,
  "package_managed": false
})");

  // The offered display text is what follows the product name in the release name, "0.6.0 r1"; the
  // machine text comes from the parsed version, 0.6.1.
  const auto offer = native::Offered{launcher_release("Qorvel Launcher 0.6.0 r1", "0.6.1", "0.6.1")};
  // The own version 0.5.203 shows as "0.5.2 r3", from 2 * 100 + 3, and is older than 0.6.1, hence
  // the update.
  const CliLauncherStatus newer = report_launcher_status(state, "0.5.3", core::parse_version("0.5.203"), offer);
  EXPECT_EQ(newer.installed_version, "0.5.2 r3");
  EXPECT_EQ(newer.installed_machine_version, "0.5.203");
  EXPECT_EQ(newer.latest_version, "0.6.0 r1");
  EXPECT_EQ(newer.latest_machine_version, "0.6.1");
  EXPECT_EQ(newer.status, "update_available");
  EXPECT_EQ(write_status_text(newer),
            "Qorvel Launcher\nrunning: 0.5.0 r3 (0.5.3)\ninstalled: 0.5.2 r3 (0.5.203)\n"
            "channel latest: 0.6.0 r1 (0.6.1)\nstatus: update_available");
}

TEST(LauncherStatus, DecidesTheStatusWordByPrecedence) {
  CliBackendState state;
  struct Case {
    std::string name;
    std::optional<std::string> own;
    native::ChannelVerdict verdict;
    std::string status;
    std::optional<std::string> latest;
  };
  // The own version is compared when there is one, otherwise the build's 0.5.3. With an own 0.5.2,
  // an offered 0.5.3 is an update although the build already equals it. The tag is shown when the
  // name holds nothing after the product name or starts with another name.
  const std::vector<Case> cases = {
      {"the build is current", std::nullopt, native::Offered{launcher_release("Qorvel Launcher 0.5.3", "0.5.3", "t")},
       "up_to_date", "0.5.3"},
      {"build metadata does not count", std::nullopt,
       native::Offered{launcher_release("Qorvel Launcher", "0.5.3+linux", "v0.5.3")}, "up_to_date", "v0.5.3"},
      {"the own record counts before the build", "0.5.2",
       native::Offered{launcher_release("Other 0.5.3", "0.5.3", "v0.5.3")}, "update_available", "v0.5.3"},
      {"a pre-release of the build is older", std::nullopt,
       native::Offered{launcher_release("Qorvel Launcher 0.5.3-rc.1", "0.5.3-rc.1", "t")}, "up_to_date", "0.5.3-rc.1"},
      {"a release without a version", std::nullopt, native::Offered{launcher_release("Qorvel Launcher x", {}, "t")},
       "unknown", "x"},
      {"a refusal", std::nullopt, native::Unavailable{"Refresh the download index."}, "unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto own = c.own ? core::parse_version(*c.own) : std::nullopt;
    const CliLauncherStatus s = report_launcher_status(state, "0.5.3", own, c.verdict);
    EXPECT_EQ(s.status, c.status) << c.name;
    // The latest text is checked apart from the status: a release named "Qorvel Launcher x" still
    // shows "x" while its status is unknown.
    EXPECT_EQ(s.latest_version, c.latest) << c.name;
  }
  // With neither a readable build version nor an own one there is nothing to compare, so even
  // 9.0.0 is not called an update.
  EXPECT_EQ(report_launcher_status(state, "not a version", std::nullopt,
                                   native::Offered{launcher_release("Qorvel Launcher 9.0.0", "9.0.0", "t")})
                .status,
            "unknown")
      << "no current version";
}

TEST(LauncherStatus, GivesTheRefusalOrTheNoticeAsItsReason) {
  native::backend::package_managed_copy = true;
  CliBackendState state;
  // The notice is set together with a refusal to show that the refusal's text wins; the same
  // notice becomes the reason once the verdict is NotListed.
  state.launcher_notice = std::optional<std::string>("Update the launcher from its page.");
  const CliLauncherStatus refused =
      report_launcher_status(state, "0.5.3", std::nullopt, native::Unavailable{"The download index has expired."});
  EXPECT_EQ(refused.reason, "The download index has expired.");
  EXPECT_TRUE(refused.package_managed);
  EXPECT_EQ(write_status_text(refused),
            "Qorvel Launcher\nrunning: 0.5.0 r3 (0.5.3)\ninstalled: -\n"
            "channel latest: -\nstatus: unknown\nreason: The download index has expired.");
  EXPECT_NE(write_launcher_status_json(refused).find("\"reason\": \"The download index has expired.\",\n"
                                                     "  \"package_managed\": true\n}"),
            std::string::npos);

  EXPECT_EQ(report_launcher_status(state, "0.5.3", std::nullopt, native::NotListed{}).reason,
            "Update the launcher from its page.");
  // A notice without text and, further down, no notice at all both leave the reason absent.
  state.launcher_notice = std::optional<std::string>();
  EXPECT_EQ(report_launcher_status(state, "0.5.3", std::nullopt, native::NotListed{}).reason, std::nullopt)
      << "a notice without text";
  state.launcher_notice.reset();
  EXPECT_EQ(report_launcher_status(state, "0.5.3", std::nullopt, native::NotListed{}).reason, std::nullopt);
  // Puts the global flag back for later tests. The checks above are EXPECT, which do not leave the
  // test on failure, so this line is still reached.
  native::backend::package_managed_copy = false;
}

TEST(LauncherStatus, WithoutABuildVersionTheRunningLineHasNoMachineText) {
  // A blank build version gives no machine text, yet the running version still reads 0.5.0.
  const CliLauncherStatus s = report_launcher_status({}, " ", std::nullopt, native::NotListed{});
  EXPECT_EQ(s.running_version, "0.5.0");
  EXPECT_EQ(s.running_machine_version, std::nullopt);
  // The newline directly after 0.5.0 proves that no empty parentheses are printed.
  EXPECT_TRUE(write_status_text(s).starts_with("Qorvel Launcher\nrunning: 0.5.0\n"));
}

TEST(CliOutput, FieldWritersOfTheDiagnostics) {
  using feed::SignatureTrust;
  // The two accepted states are plain strings; the four refusals are objects with the cause under
  // "Refused".
  const std::vector<std::pair<SignatureTrust, std::string>> trusts = {
      {SignatureTrust::Signed, R"("Signed")"},
      {SignatureTrust::UnsignedTest, R"("UnsignedTest")"},
      {SignatureTrust::MissingSignature, R"({"Refused":"MissingSignature"})"},
      {SignatureTrust::InvalidSignature, R"({"Refused":"InvalidSignature"})"},
      {SignatureTrust::Expired, R"({"Refused":"Expired"})"},
      {SignatureTrust::FutureIndex, R"({"Refused":"FutureIndex"})"},
  };
  for (const auto& [trust, expected] : trusts) {
    json::Writer w;
    write_trust_json(w, trust);
    EXPECT_EQ(w.str(), expected);
  }
  // The same writer function must also fit inside an indented object, where its nested object
  // takes the next indent level.
  json::Writer pretty(2);
  pretty.begin_object().key("trust");
  write_trust_json(pretty, SignatureTrust::FutureIndex);
  pretty.key("size");
  // The largest 64-bit value must keep all its digits, which a conversion to double would lose.
  write_size_json(pretty, UINT64_MAX);
  pretty.end_object();
  EXPECT_EQ(pretty.str(),
            "{\n  \"trust\": {\n    \"Refused\": \"FutureIndex\"\n  },\n  \"size\": 18446744073709551615\n}");

  // The expected text is built from the message table, so rewording a message does not break this;
  // the order, English first, and the " / " between them do matter.
  EXPECT_EQ(format_index_error_both_languages(feed::FeedError::BadSignature),
            std::string(feed::feed_error_message(feed::FeedError::BadSignature, "en")) + " / " +
                std::string(feed::feed_error_message(feed::FeedError::BadSignature, "ar")));
}

}  // namespace
}  // namespace qo::cli

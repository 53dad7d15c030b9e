#include "native/backend/self_update_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/json.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/backend/native_backend.h"
#include "native/backend/self_update_job.h"
#include "native/backend/tests/plain_profile.h"
#include "native/install/history.h"
#include "native/install/process.h"
#include "native/install/records.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qo::testing::read_file;
using qo::testing::write_file;

class SelfUpdateRecords : public ::testing::Test {
 protected:
  SelfUpdateRecords() {
    env_.set("PATH", stand_ins_.path_with_bin_first()).unset(install::kSandboxMarkerVariable);
    stand_ins_.add("xdg-open", {});
  }
  fs::path failure_file() const { return dirs_.data / "self-update-failed.txt"; }
  std::string log_text() const { return read_file(dirs_.data / "logs" / "self-update.log"); }

  qo::testing::TempDir dir_;
  install::LauncherDirs dirs_{dir_.path() / "data", dir_.path() / "cache", false};
  qo::testing::ScopedEnv env_;
  qo::testing::CommandStandIns stand_ins_;
};

TEST_F(SelfUpdateRecords, LogLinesNameTheTimeAndTheProcessAndOnlyGrow) {
  append_self_update_log(dirs_, "first");
  append_self_update_log(dirs_, "second");
  const std::string text = log_text();
  const std::string pid = std::to_string(::getpid());
  EXPECT_THAT(text, ::testing::MatchesRegex(fmt::format("unix [0-9]+ launcher {0}: first\nunix [0-9]+ launcher {0}: second\n", pid)));
}

TEST_F(SelfUpdateRecords, LogWithoutAWritableFolderIsIgnored) {
  write_file(dirs_.data / "logs", "a file where the folder should be");
  append_self_update_log(dirs_, "lost");
  EXPECT_EQ(read_file(dirs_.data / "logs"), "a file where the folder should be");
}

TEST_F(SelfUpdateRecords, WrittenNoteSuppressesItsReleaseForADay) {
  core::Release release;
  release.tag = "v0.5.4";
  ASSERT_TRUE(write_self_update_record(dirs_, release.tag, 1'000'000));
  EXPECT_EQ(read_file(dirs_.data / "self-update.txt"), "v0.5.4\n1000000\n");
  EXPECT_TRUE(read_self_update_record(dirs_, release, 1'000'000 + 86'399));
  EXPECT_FALSE(read_self_update_record(dirs_, release, 1'000'000 + 86'400));
}

TEST_F(SelfUpdateRecords, OnlyAWellFormedRecentNoteOfTheSameTagSuppresses) {
  core::Release release;
  release.tag = "v0.5.4";
  const fs::path note = dirs_.data / "self-update.txt";
  struct Case {
    const char* name;
    std::string text;
    std::int64_t now;
    bool suppressed;
  };
  const Case cases[] = {
      {"written in the future", "v0.5.4\n1000100\n", 1'000'000, true},
      {"a plus sign", "v0.5.4\n+1000000\n", 1'000'000, true},
      {"no final line end", "v0.5.4\n1000000", 1'000'000, true},
      {"another tag", "v0.5.5\n1000000\n", 1'000'000, false},
      {"the tag with a blank", "v0.5.4 \n1000000\n", 1'000'000, false},
      {"a blank after the digits", "v0.5.4\n1000000 \n", 1'000'000, false},
      {"letters in the time", "v0.5.4\n10000x0\n", 1'000'000, false},
      {"a sign alone", "v0.5.4\n-\n", 1'000'000, false},
      {"beyond 64 bits", "v0.5.4\n99999999999999999999\n", 1'000'000, false},
      {"one line only", "v0.5.4\n", 1'000'000, false},
      {"no line end at all", "v0.5.4", 1'000'000, false},
      {"over 4 KiB", "v0.5.4\n1000000\n" + std::string(kSelfUpdateNoteLimit, '\n'), 1'000'000, false},
      {"the oldest time there is", "v0.5.4\n-9223372036854775808\n", 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(note, c.text);
    EXPECT_EQ(read_self_update_record(dirs_, release, c.now), c.suppressed);
  }

  // A link to a note that would suppress is not read.
  write_file(dir_.path() / "elsewhere.txt", "v0.5.4\n1000000\n");
  fs::remove(note);
  fs::create_symlink(dir_.path() / "elsewhere.txt", note);
  EXPECT_FALSE(read_self_update_record(dirs_, release, 1'000'000));
  fs::remove(note);
  EXPECT_FALSE(read_self_update_record(dirs_, release, 1'000'000)) << "no note at all";
}

TEST_F(SelfUpdateRecords, AFailedWaitIsLoggedAndPassedOnAndASuccessIsNot) {
  EXPECT_TRUE(log_lock_wait_failure(dirs_, {}));
  EXPECT_FALSE(fs::exists(dirs_.data / "logs" / "self-update.log"));
  const auto failed = log_lock_wait_failure(dirs_, fail(std::string("cancelled")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cancelled");
  EXPECT_THAT(log_text(), ::testing::MatchesRegex("unix [0-9]+ launcher [0-9]+: waiting for other work to stop failed: "
                                                  "cancelled\n"));
}

struct FailureCase {
  const char* name;
  std::string text;
  std::optional<SelfUpdateFailure> parsed;
  std::optional<std::string> label;
  std::string formatted;
};

TEST(SelfUpdateFailureFile, ParsesLinesLabelsAndTexts) {
  const FailureCase cases[] = {
      {"blank lines only", " \n\r\n\t\n", std::nullopt, std::nullopt, ""},
      {"tag code and details", "  Installer stopped \r\n\ntag=0.5.305\ncode=1603\nrolled back\nignored later\n",
       SelfUpdateFailure{"Installer stopped", "rolled back", "0.5.305", std::nullopt, 1603}, "r5",
       "Update to r5 failed (Windows Installer code 1603)"},
      {"code zero means none", "Stopped\ncode=0\n", SelfUpdateFailure{"Stopped", "", std::nullopt, std::nullopt, std::nullopt},
       std::nullopt, "Update failed"},
      {"code with letters means none", "Stopped\ncode=16x3\ntag=v2-beta",
       SelfUpdateFailure{"Stopped", "", "v2-beta", std::nullopt, std::nullopt}, "v2-beta", "Update to v2-beta failed"},
      {"code with a plus sign", "Stopped\ncode=+7\n", SelfUpdateFailure{"Stopped", "", std::nullopt, std::nullopt, 7},
       std::nullopt, "Update failed (Windows Installer code 7)"},
      {"code out of range means none", "Stopped\ncode=2147483648\ncode=-5 ",
       SelfUpdateFailure{"Stopped", "", std::nullopt, std::nullopt, -5}, std::nullopt,
       "Update failed (Windows Installer code -5)"},
      {"later keys replace earlier, empty is none", "S\ninstaller=/a.msi\ninstaller= /b.msi \ntag=0.1.0\ntag=\n",
       SelfUpdateFailure{"S", "", std::nullopt, "/b.msi", std::nullopt}, std::nullopt, "Update failed"},
      {"key words are lower case only", "S\nCODE=5\n", SelfUpdateFailure{"S", "CODE=5", std::nullopt, std::nullopt, std::nullopt},
       std::nullopt, "Update failed"},
      {"the first line is the summary even when it looks like a key", "code=7\nx\n",
       SelfUpdateFailure{"code=7", "x", std::nullopt, std::nullopt, std::nullopt}, std::nullopt, "Update failed"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SelfUpdateFailure> parsed = parse_self_update_failure(c.text);
    EXPECT_EQ(parsed, c.parsed);
    if (!parsed) continue;
    EXPECT_EQ(failed_update_label(*parsed), c.label);
    EXPECT_EQ(format_self_update_failure(*parsed), c.formatted);
  }
}

TEST_F(SelfUpdateRecords, FailureReportIsReadOnceAndLogged) {
  write_file(failure_file(), "Installer stopped\ntag=0.5.305\ncode=1603\nsee the log\n");
  const auto failure = read_self_update_failure(dirs_);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->details, "see the log");
  EXPECT_FALSE(fs::exists(failure_file()));
  EXPECT_THAT(log_text(), HasSubstr(": reported to the user: Update to r5 failed (Windows Installer code 1603) "
                                    "(Installer stopped)\n"));
  EXPECT_FALSE(read_self_update_failure(dirs_));
}

TEST_F(SelfUpdateRecords, FailureFilesThatAreNotReadAreStillDeleted) {
  // A link to a readable report, a file one byte over the limit, invalid
  // UTF-8, and a file of blank lines: none is reported, each is gone after.
  write_file(dir_.path() / "elsewhere.txt", "Installer stopped\n");
  fs::create_directories(dirs_.data);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link", [&] { fs::create_symlink(dir_.path() / "elsewhere.txt", failure_file()); }},
      {"too big", [&] { write_file(failure_file(), "S" + std::string(kSelfUpdateFailureLimit, '\n')); }},
      {"invalid utf-8", [&] { write_file(failure_file(), "S\xff\n"); }},
      {"blank", [&] { write_file(failure_file(), "\n \n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_FALSE(read_self_update_failure(dirs_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(failure_file())));
  }
  EXPECT_EQ(read_file(dir_.path() / "elsewhere.txt"), "Installer stopped\n");
  EXPECT_EQ(log_text(), "");

  // At the limit itself it is read.
  write_file(failure_file(), "S" + std::string(kSelfUpdateFailureLimit - 1, '\n'));
  EXPECT_TRUE(read_self_update_failure(dirs_));
}

// The start-up report of an update an installer left unfinished.
class UnfinishedSelfUpdate : public SelfUpdateRecords {
 protected:
  UnfinishedSelfUpdate() {
    backend_.data_dir = dirs_.data;
    backend_.cache_dir = dirs_.cache;
    backend_.shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
  }
  std::vector<BackendEvent> reported() {
    report_unfinished_self_update(backend_);
    return take_events(backend_.shared->event_sink);
  }
  NativeBackend backend_;
};

TEST_F(UnfinishedSelfUpdate, AReportIsShownOnceWithItsMessageLabelInstallerAndCode) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<BackendEvent> events;
  };
  const Case cases[] = {
      {"every field", "Installer stopped\ntag=0.5.305\ninstaller=/tmp/QorvelLauncher.msi\ncode=1603\nsee the log\n",
       {event::SelfUpdateFailedEarlier{
           "The Qorvel Launcher update did not finish: Installer stopped. Details: see the log / "
           "لم يكتمل تحديث Qorvel Launcher. التفاصيل في السجل: see the log",
           "r5", "/tmp/QorvelLauncher.msi", 1603}}},
      {"summary alone", "Installer stopped\n",
       {event::SelfUpdateFailedEarlier{
           "The Qorvel Launcher update did not finish: Installer stopped. Details:  / "
           "لم يكتمل تحديث Qorvel Launcher. التفاصيل في السجل: ",
           std::nullopt, std::nullopt, std::nullopt}}},
      {"blank lines only", "\n \n", {}},
      {"no file", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) write_file(failure_file(), *c.file);
    EXPECT_EQ(reported(), c.events);
    EXPECT_FALSE(fs::exists(failure_file()));
    EXPECT_TRUE(reported().empty()) << "shown a second time";
  }
}

TEST_F(UnfinishedSelfUpdate, InPlainModeTheReportStaysAndNothingIsShown) {
  ASSERT_TRUE(core::install_brand_profile(test::plain_profile()));
  write_file(failure_file(), "Installer stopped\n");
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(read_file(failure_file()), "Installer stopped\n");
}

// A pending launcher installer kept in the launcher's rollback folder.
class PendingSelfUpdate : public SelfUpdateRecords {
 protected:
  PendingSelfUpdate() {
    asset_.name = "launcher.AppImage";
    asset_.size = kBytes.size();
    asset_.url = "https://example.invalid/launcher.AppImage";
    asset_.sha256 = sha256_hex_of(kBytes);
  }
  std::string launcher() const { return std::string(core::active_brand_profile().launcher_product->id); }
  void write_pending(std::string_view after = "\n\t ") {
    install::SavedArtifact artifact;
    artifact.release.tag = "v9.0.0";
    artifact.release.name = "9";
    artifact.asset = asset_;
    artifact.record = install::new_install_record("9.0.0", core::PackageKind::AppImage, "/x", {}, false);
    json::Writer w;
    ASSERT_TRUE(install::write_saved_artifact(w, artifact));
    write_file(*install::rollback_dir(launcher(), dirs_.data) / "pending-self.json", w.str() + std::string(after));
  }
  fs::path kept() const { return *install::saved_artifact_path(launcher(), dirs_.data, asset_); }
  std::vector<std::vector<std::string>> opened() const {
    EXPECT_TRUE(stand_ins_.wait_for_calls("xdg-open", 1));
    return stand_ins_.calls("xdg-open");
  }

  static constexpr std::string_view kBytes = "launcher bytes";
  core::Asset asset_;
};

TEST_F(PendingSelfUpdate, WithoutAPendingFileTheDownloadsFolderIsShown) {
  const fs::path downloads = dirs_.cache / "downloads";
  EXPECT_EQ(hand_off_pending_self_update(dirs_, std::nullopt).value(), fmt::format("Opened {}", downloads.string()));
  EXPECT_THAT(opened(), ElementsAre(ElementsAre(downloads.string())));
  EXPECT_THAT(log_text(), HasSubstr(": install manually: no verified installer; showing the folder\n"));
}

TEST_F(PendingSelfUpdate, AGivenInstallerThatFailsItsCheckGivesWayToTheKeptOne) {
  write_pending();
  write_file(dir_.path() / "given" / "launcher.AppImage", "other bytes!!!");
  write_file(kept(), kBytes);
  const auto answer = hand_off_pending_self_update(dirs_, dir_.path() / "given" / "launcher.AppImage");
  EXPECT_EQ(answer.value(), fmt::format("Windows Installer opened {}", kept().string()));
  EXPECT_THAT(opened(), ElementsAre(ElementsAre(kept().parent_path().string())));
  EXPECT_THAT(log_text(), HasSubstr(fmt::format(": install manually: {}\n", kept().string())));
}

TEST_F(PendingSelfUpdate, AVerifiedGivenInstallerIsChosenFirst) {
  write_pending();
  write_file(dir_.path() / "given" / "launcher.AppImage", kBytes);
  write_file(kept(), kBytes);
  const fs::path given = dir_.path() / "given" / "launcher.AppImage";
  EXPECT_EQ(hand_off_pending_self_update(dirs_, given).value(), fmt::format("Windows Installer opened {}", given.string()));
  EXPECT_THAT(opened(), ElementsAre(ElementsAre(given.parent_path().string())));
}

TEST_F(PendingSelfUpdate, AnUnreadablePendingFileShowsTheGivenInstallersFolder) {
  write_pending("\n,");  // something other than white space after the record
  const fs::path given = dir_.path() / "given" / "launcher.AppImage";
  write_file(given, kBytes);
  write_file(kept(), kBytes);
  EXPECT_EQ(hand_off_pending_self_update(dirs_, given).value(), fmt::format("Opened {}", given.parent_path().string()));
}

TEST_F(PendingSelfUpdate, AnOpenerThatCannotStartIsTheFailure) {
  env_.set("PATH", (dir_.path() / "empty-bin").string());
  const auto answer = hand_off_pending_self_update(dirs_, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("couldn't start it ("));
}

}  // namespace
}  // namespace qo::native::backend

#include "apps/kestrum-launcher/logging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/thread_start.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "testing/stderr_capture.h"
#include "testing/temp_home.h"

namespace qo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using native::install::LauncherDirs;

const std::string kCapLine = "log file reached 16777216 bytes; later records go to standard error only\n";
const std::string kTimeAndSpace = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z )";

using qo::testing::StderrCapture;

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

native::EnvLookup env_with(std::optional<std::string> filter) {
  return [filter](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == log::kLogFilterVariable) return filter;
    return std::nullopt;
  };
}

std::string about_line() {
  return core::about_version_line(core::active_brand_profile().launcher_product->name);
}

// A data folder of its own, the launcher's logger installed over it, and the
// process-wide logger and panic reporter taken away again afterwards.
class LauncherLog : public ::testing::Test {
 protected:
  void TearDown() override {
    set_panic_reporter({});
    log::set_sink({});
    log::set_filter({});
  }

  std::shared_ptr<LogSink> install(std::optional<std::string> filter = std::nullopt) {
    auto sink = install_launcher_logger(env_with(std::move(filter)));
    EXPECT_TRUE(sink);
    return sink;
  }
  Expected<LauncherDirs, std::string> dirs() const { return LauncherDirs{data(), home_.path() / "cache", false}; }
  fs::path data() const { return home_.path() / "data"; }
  fs::path logs() const { return data() / "logs"; }
  std::string log_text(std::string_view name = kLogFileName) const { return testing::read_file(logs() / name); }

  testing::TempDir home_;
};

// A sink over an open file, as the preparation leaves it.
struct OpenSink {
  OpenSink() {
    sink->file = UniqueFd(::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(sink->file.valid());
  }
  fs::path path() const { return dir.path() / "qolauncher.log"; }
  std::uintmax_t size() const { return fs::file_size(path()); }
  testing::TempDir dir;
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
};

TEST(LauncherLogCap, ARecordEndingAtTheLimitIsWrittenAndTheNextBecomesTheCapLine) {
  OpenSink open;
  LogWriter writer{open.sink, false};
  // 255 records of 64 KiB and one that ends exactly at 16,777,216 bytes.
  const std::string record(std::size_t{65536} - 1, 'a');
  for (int i = 0; i < 255; ++i) write_log_record(writer, record + "\n");
  const std::string last(65536 - 1, 'z');
  EXPECT_EQ(write_log_record(writer, last + "\n"), last.size() + 1);
  EXPECT_EQ(open.size(), kLogFileByteLimit);
  EXPECT_FALSE(open.sink->closed);

  EXPECT_EQ(write_log_record(writer, "b\n"), 2u);  // answered whole all the same
  EXPECT_TRUE(open.sink->closed);
  {
    StderrCapture captured;
    writer.copy_to_stderr = true;
    write_log_record(writer, "after the cap\n");
    EXPECT_EQ(captured.text(), "after the cap\n");
  }
  const std::string text = testing::read_file(open.path());
  ASSERT_EQ(text.size(), kLogFileByteLimit + kCapLine.size());
  EXPECT_EQ(text.substr(kLogFileByteLimit - last.size() - 1), last + "\n" + kCapLine);
  EXPECT_EQ(open.sink->bytes_written, kLogFileByteLimit);
}

TEST(LauncherLogCap, ARecordThatWouldCrossTheLimitIsReplacedWhole) {
  OpenSink open;
  LogWriter writer{open.sink, false};
  const std::string record(std::size_t{1} << 20, 'a');
  for (int i = 0; i < 15; ++i) write_log_record(writer, record);
  write_log_record(writer, std::string((std::size_t{1} << 20) - 10, 'c'));
  write_log_record(writer, std::string(11, 'd'));  // one byte too many
  write_log_record(writer, "e\n");
  const std::string text = testing::read_file(open.path());
  ASSERT_EQ(text.size(), kLogFileByteLimit - 10 + kCapLine.size());
  EXPECT_TRUE(text.ends_with("cc" + kCapLine));
}

TEST(LauncherLogCap, AFailedWriteClosesTheFileAndLaterRecordsStillReachStandardError) {
  auto sink = std::make_shared<LogSink>();
  // A descriptor that refuses writes.
  sink->file = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(sink->file.valid());
  LogWriter writer{sink, true};
  StderrCapture captured;
  EXPECT_EQ(write_log_record(writer, "one\n"), 4u);
  EXPECT_FALSE(sink->file.valid());
  EXPECT_TRUE(sink->closed);
  write_log_record(writer, "two\n");
  EXPECT_EQ(captured.text(), "one\ntwo\n");
  EXPECT_TRUE(sink->held_lines.empty());
}

TEST(LauncherLogCap, InvalidUtf8ReachesTheFileAsReplacementCharacters) {
  OpenSink open;
  LogWriter writer{open.sink, false};
  write_log_record(writer, "bad \xff byte\n");
  EXPECT_EQ(testing::read_file(open.path()), "bad \xEF\xBF\xBD byte\n");
}

TEST_F(LauncherLog, SixHundredRecordsBeforeTheFileOpensKeepTheFirst512AndCountTheRest) {
  auto sink = install();
  LogWriter writer{sink, false};
  for (int i = 0; i < 600; ++i) write_log_record(writer, fmt::format("early {}\n", i));
  EXPECT_EQ(sink->held_lines.size(), 512u);
  EXPECT_EQ(sink->dropped_count, 88u);

  prepare_log_file(*sink, dirs());
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 514u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(lines[i], fmt::format("early {}", i));
  EXPECT_EQ(lines[512], "88 earlier log lines were dropped before the log file was opened");
  EXPECT_TRUE(std::regex_match(lines[513], std::regex(kTimeAndSpace + R"(INFO  QorvelLauncher\] )" +
                                                     std::regex_replace(about_line(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                     ", log file " + (logs() / kLogFileName).string())))
      << lines[513];
  EXPECT_EQ(sink->dropped_count, 0u);
  EXPECT_TRUE(sink->held_lines.empty());
}

TEST_F(LauncherLog, RotatesTheLastTwoRunsAndStartsAnEmptyFileWithTheHeldLines) {
  testing::write_file(logs() / kLogMigrationMarker, "done\n");
  testing::write_file(logs() / "qolauncher.log", "run A\n");
  testing::write_file(logs() / "qolauncher.1.log", "run B\n");
  testing::write_file(logs() / "qolauncher.2.log", "run C\n");
  auto sink = install();
  log::warn(kLauncherLogTarget, "held one");
  log::info("kestrum_launcher_native::backend", "held two");
  prepare_log_file(*sink, dirs());

  EXPECT_EQ(log_text("qolauncher.1.log"), "run A\n");
  EXPECT_EQ(log_text("qolauncher.2.log"), "run B\n");
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 3u) << log_text();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTimeAndSpace + R"(WARN  QorvelLauncher\] held one)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTimeAndSpace + R"(INFO  qolauncher::native::backend\] held two)")))
      << lines[1];
  EXPECT_NE(lines[2].find(", log file " + (logs() / kLogFileName).string()), std::string::npos) << lines[2];
  // Records after the preparation go straight to the file.
  log::info(kLauncherLogTarget, "live");
  EXPECT_TRUE(log_text().ends_with("INFO  QorvelLauncher] live\n"));
}

// The three names of the earlier versions and of the launcher now.
const std::vector<std::string> kOldNames = {"kestrum-launcher.log", "kestrum-launcher.1.log", "kestrum-launcher.2.log"};

TEST_F(LauncherLog, ImportCopiesOnlyWhereTheNewNameIsMissingAndRunsOnce) {
  testing::write_file(logs() / kOldNames[0], "old 0\n");
  testing::write_file(logs() / kOldNames[1], "old 1\n");
  testing::write_file(logs() / "qolauncher.1.log", "new 1\n");
  auto sink = install();
  prepare_log_file(*sink, dirs());

  // The copy of the old current log was rotated at once; the existing new
  // first log was kept over the old one and moved on.
  EXPECT_EQ(log_text("qolauncher.1.log"), "old 0\n");
  EXPECT_EQ(log_text("qolauncher.2.log"), "new 1\n");
  EXPECT_EQ(log_text(kLogMigrationMarker), "Previous log names imported; originals retained.\n");
  EXPECT_EQ(log_text(kOldNames[0]), "old 0\n");
  EXPECT_EQ(log_text(kOldNames[1]), "old 1\n");

  // A second start sees the marker: the old names are not read again.
  fs::remove(logs() / "qolauncher.log");
  fs::remove(logs() / "qolauncher.1.log");
  fs::remove(logs() / "qolauncher.2.log");
  log::set_sink({});
  auto second = install();
  prepare_log_file(*second, dirs());
  EXPECT_FALSE(fs::exists(logs() / "qolauncher.1.log"));
  EXPECT_FALSE(fs::exists(logs() / "qolauncher.2.log"));
  EXPECT_EQ(log_text().find("old"), std::string::npos);
}

TEST_F(LauncherLog, TheMarkerIsWrittenEvenWhenNoOldFileExisted) {
  auto sink = install();
  prepare_log_file(*sink, dirs());
  EXPECT_EQ(log_text(kLogMigrationMarker), "Previous log names imported; originals retained.\n");
  EXPECT_FALSE(fs::exists(logs() / "qolauncher.1.log"));
}

TEST_F(LauncherLog, ImportedCopiesTakePartInTheRotationThatFollows) {
  for (int i = 0; i < 3; ++i) testing::write_file(logs() / kOldNames[i], fmt::format("old {}\n", i));
  auto sink = install();
  prepare_log_file(*sink, dirs());
  EXPECT_EQ(log_text("qolauncher.1.log"), "old 0\n");
  EXPECT_EQ(log_text("qolauncher.2.log"), "old 1\n");
  EXPECT_EQ(log_text().find("old"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log_text(kOldNames[i]), fmt::format("old {}\n", i));
}

// Runs `body` in a forked child; true when it ended by itself with status 0
// within `limit`. A child still running then is killed, so a preparation that
// blocks fails the test instead of hanging the suite.
bool ends_in_child_within(const std::function<void()>& body, std::chrono::milliseconds limit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LauncherLog, AnOldNameThatIsALinkOrAFifoIsSkippedWithoutBlocking) {
  testing::write_file(home_.path() / "elsewhere", "not a log\n");
  fs::create_directories(logs());
  fs::create_symlink(home_.path() / "elsewhere", logs() / kOldNames[0]);
  ASSERT_EQ(::mkfifo((logs() / kOldNames[1]).c_str(), 0600), 0);
  fs::create_directory(logs() / kOldNames[2]);
  auto sink = install();
  EXPECT_TRUE(ends_in_child_within([&] { prepare_log_file(*sink, dirs()); }, 10s));

  EXPECT_FALSE(fs::exists(logs() / "qolauncher.1.log"));
  EXPECT_FALSE(fs::exists(logs() / "qolauncher.2.log"));
  EXPECT_EQ(log_text().find("not a log"), std::string::npos);
  EXPECT_EQ(log_text(kLogMigrationMarker), "Previous log names imported; originals retained.\n");
  EXPECT_TRUE(fs::is_symlink(logs() / kOldNames[0]));
  EXPECT_EQ(testing::read_file(home_.path() / "elsewhere"), "not a log\n");
}

struct NoFileCase {
  std::string name;
  std::function<void(const fs::path& data)> plant;  // what stands in the way
  bool no_data_folder = false;
  std::function<std::string(const fs::path& logs)> reason;
};

TEST_F(LauncherLog, WithoutAFileTheWarningAndEverythingAfterItReachStandardErrorOnly) {
  const std::vector<NoFileCase> cases = {
      {"a file where the data folder would be", [](const fs::path& data) { testing::write_file(data, "x"); }, false,
       [](const fs::path& logs) { return fmt::format("{}: Not a directory (os error 20)", logs.string()); }},
      {"a file where the logs folder would be", [](const fs::path& data) { testing::write_file(data / "logs", "x"); },
       false, [](const fs::path& logs) { return fmt::format("{}: Not a directory (os error 20)", logs.string()); }},
      {"no data folder", [](const fs::path&) {}, true,
       [](const fs::path&) { return std::string("no per-user data folder on this system"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path data = root.path() / "data";
    c.plant(data);
    StderrCapture captured;
    auto sink = install();
    log::warn(kLauncherLogTarget, "held before");
    const Expected<LauncherDirs, std::string> given =
        c.no_data_folder ? Expected<LauncherDirs, std::string>(fail(std::string("no per-user data folder on this system")))
                         : Expected<LauncherDirs, std::string>(LauncherDirs{data, root.path() / "cache", false});
    prepare_log_file(*sink, given);
    log::warn(kLauncherLogTarget, "after");
    EXPECT_TRUE(sink->closed);
    EXPECT_TRUE(sink->held_lines.empty());
    EXPECT_FALSE(sink->file.valid());
    const auto lines = lines_of(captured.text());
    ASSERT_EQ(lines.size(), 3u) << captured.text();
    EXPECT_TRUE(lines[0].ends_with("WARN  QorvelLauncher] held before"));
    EXPECT_TRUE(lines[1].ends_with("WARN  QorvelLauncher] no log file: " + c.reason(data / "logs"))) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("WARN  QorvelLauncher] after"));
    EXPECT_FALSE(fs::exists(data / "logs" / kLogFileName));
    set_panic_reporter({});
    log::set_sink({});
    log::set_filter({});
  }
}

TEST_F(LauncherLog, TheDefaultFilterLetsTheSystemsInformationThrough) {
  EXPECT_EQ(launcher_default_filter_text(),
            "warn,kestrum_launcher=info,qolauncher=info,qo_=info,QorvelLauncher=info");
  install();
  struct Case {
    std::string_view target;
    log::Level level;
    bool shown;
  };
  const Case cases[] = {
      {"kestrum_launcher_native::backend", log::Level::Info, true},
      {"QorvelLauncher::tray", log::Level::Info, true},
      {"QorvelLauncher", log::Level::Info, true},
      {"qo_base", log::Level::Info, true},
      {"QorvelLauncher::tray", log::Level::Debug, false},
      {"sdbus", log::Level::Info, false},
      {"imgui::backend", log::Level::Info, false},
      {"sdbus", log::Level::Warn, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::enabled(c.target, c.level), c.shown) << c.target << " " << log::level_name(c.level);
  }
}

TEST_F(LauncherLog, TheVariableReplacesTheDefaultFilter) {
  install("QorvelLauncher::tray=debug");
  EXPECT_TRUE(log::enabled("QorvelLauncher::tray", log::Level::Debug));
  EXPECT_FALSE(log::enabled("kestrum_launcher_native::backend", log::Level::Warn));
}

TEST_F(LauncherLog, ASecondInstallKeepsTheFirstLoggerAndGivesNoSink) {
  auto first = install();
  EXPECT_EQ(install_launcher_logger(env_with(std::nullopt)), nullptr);
}

// The exit path's flush takes the logger's lock and then the sink's, as every
// record does: it must return and leave the file in use.
TEST_F(LauncherLog, TheExitFlushReturnsAndLeavesTheFileOpen) {
  auto sink = install();
  prepare_log_file(*sink, dirs());
  log::info(kLauncherLogTarget, "before the exit");
  log::flush_logger();
  EXPECT_TRUE(log_text().ends_with("before the exit\n"));
  EXPECT_TRUE(sink->file.valid());
}

// Starts a thread that throws; answers the line before the one that started it.
struct Panic {
  std::source_location where;
};

Panic panic_on_another_thread() {
  const auto here = std::source_location::current();
  EXPECT_TRUE(start_thread("thrower", [] { throw std::runtime_error("the list\nwas empty\x1b"); }));
  return {here};
}

class LauncherPanicThreads : public LauncherLog {};

TEST_F(LauncherPanicThreads, APanicBecomesOneEscapedErrorLineInTheFile) {
  auto sink = install();
  install_panic_hook();
  prepare_log_file(*sink, dirs());
  const Panic panic = panic_on_another_thread();
  ASSERT_TRUE(eventually([&] { return log_text().find("internal error") != std::string::npos; })) << log_text();
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 2u) << log_text();
  const std::string location = fmt::format("{}:{}:", panic.where.file_name(), panic.where.line() + 1);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTimeAndSpace + R"(ERROR QorvelLauncher::logging\] internal error: panicked at .*)")))
      << lines[1];
  const std::string tail = lines[1].substr(lines[1].find("panicked at "));
  EXPECT_TRUE(tail.starts_with("panicked at " + location)) << tail;
  EXPECT_TRUE(tail.ends_with(":\\nthe list\\nwas empty\\u{1b}")) << tail;

  // The process goes on.
  log::info(kLauncherLogTarget, "still here");
  EXPECT_TRUE(log_text().ends_with("still here\n"));
}

TEST_F(LauncherPanicThreads, WithTheFilterOffAPanicGoesStraightToStandardError) {
  StderrCapture captured;
  auto sink = install("off");
  install_panic_hook();
  prepare_log_file(*sink, dirs());
  const Panic panic = panic_on_another_thread();
  ASSERT_TRUE(eventually([&] { return captured.text().find('\n') != std::string::npos; }));
  const std::string text = captured.text();
  const std::string start = fmt::format("qolauncher: internal error: panicked at {}:{}:", panic.where.file_name(),
                                        panic.where.line() + 1);
  EXPECT_TRUE(text.starts_with(start)) << text;
  EXPECT_TRUE(text.ends_with(":\\nthe list\\nwas empty\\u{1b}\n")) << text;
  EXPECT_EQ(lines_of(text).size(), 1u);
  EXPECT_EQ(log_text(), "");
}

class LauncherLogSinkThreads : public LauncherLog {};

// Each thread writes its own numbered records; in the file every line must be
// whole and each thread's numbers must follow one another.
void check_whole_ordered_lines(const std::string& text, int threads, int records) {
  std::map<int, int> next;
  const std::regex line(R"(t(\d+) n(\d+) (x+))");
  int count = 0;
  for (const auto& l : lines_of(text)) {
    std::smatch m;
    if (l.find(", log file ") != std::string::npos) continue;  // the preparation's own line
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    const int t = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    ASSERT_EQ(n, next[t]) << "thread " << t;
    ASSERT_EQ(m[3].length(), 100 + (n % 7) * 150);
    next[t] = n + 1;
    ++count;
  }
  EXPECT_EQ(count, threads * records);
}

void write_from_threads(const std::shared_ptr<LogSink>& sink, int threads, int records,
                        const std::function<void()>& meanwhile = {}) {
  std::vector<std::jthread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([sink, t, records] {
      LogWriter writer{sink, false};
      for (int n = 0; n < records; ++n) {
        write_log_record(writer, fmt::format("t{} n{} {}\n", t, n, std::string(100 + (n % 7) * 150, 'x')));
      }
    });
  }
  if (meanwhile) meanwhile();
}

TEST_F(LauncherLogSinkThreads, LinesOfManyThreadsNeverInterleaveInTheFile) {
  OpenSink open;
  write_from_threads(open.sink, 8, 2000);
  check_whole_ordered_lines(testing::read_file(open.path()), 8, 2000);
}

TEST_F(LauncherLogSinkThreads, NoRecordIsLostOrReorderedWhileTheFileOpens) {
  auto sink = install();
  write_from_threads(sink, 4, 120, [&] { prepare_log_file(*sink, dirs()); });
  EXPECT_EQ(sink->dropped_count, 0u);
  check_whole_ordered_lines(log_text(), 4, 120);
}

}  // namespace
}  // namespace qo::launcher

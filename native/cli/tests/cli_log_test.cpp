/*
 * Checks how the command-line program's log is opened, rotated, filtered, echoed to standard error
 * and given up when it cannot be written. Most cases open the log through a small guard in an
 * inner block, write records, and read the file back once the guard has removed the logger. The
 * sink and the filter belong to the whole process, so each case must leave none behind for the
 * next. Two cases go beneath or beyond that path: one drives the writer directly, and one floods
 * it from several threads through a pipe.
 */
#include "native/cli/cli_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "testing/stderr_capture.h"
#include "testing/temp_home.h"

namespace qo::cli {
namespace {

namespace fs = std::filesystem;

using qo::testing::StderrCapture;

// The set-up of one run, and the logger taken away again afterwards, as the
// next process of the program would start without one.
struct LoggedRun {
  // The data folder may arrive as a failure, which is passed on as it is. The path stays empty
  // when the log opened no file or another logger was already there.
  LoggedRun(const Expected<fs::path, std::string>& data, const std::optional<std::string>& variable)
      : path(open_cli_log(data, variable)) {}
  // A sink left in place would make the next set-up find a logger already installed and name no
  // path. The cases therefore close the guard's block before they read the file.
  ~LoggedRun() {
    log::set_sink({});
    log::set_filter({});
  }
  // A copy would clear the process-wide sink a second time, possibly while another guard's logger
  // is in use.
  LoggedRun(const LoggedRun&) = delete;
  LoggedRun& operator=(const LoggedRun&) = delete;
  std::optional<fs::path> path;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The messages of the record lines in `text`, each line checked for the
// record form: the time, the padded level and a shown target.
std::vector<std::string> messages_of(std::string_view text) {
  // Levels are padded to five characters and followed by one more blank, so INFO and WARN show two
  // blanks before the target.
  static const std::regex kHead(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) [^\] ]+\] )");
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The first "] " ends the head. For "run 3" under the target qolauncher_cli it lies at 42 and
    // the line feed at 49, so the message starts at 44 and has 49 - 42 - 2 = 5 characters.
    const std::size_t head_end = text.find("] ");
    // A last line without its line feed is refused too, so a record cut off halfway is noticed.
    if (end == std::string_view::npos || head_end == std::string_view::npos || head_end > end ||
        !std::regex_match(std::string(text.substr(0, head_end + 2)), kHead)) {
      // When no line feed was found, end is the largest value of its type and the limit of 200
      // applies. The loop then stops, because nothing tells where the next record would begin.
      ADD_FAILURE() << "not a record line: " << text.substr(0, std::min<std::size_t>(end, 200));
      break;
    }
    out.emplace_back(text.substr(head_end + 2, end - head_end - 2));
    text.remove_prefix(end + 1);
  }
  return out;
}

TEST(CliLog, ThreeRunsLeaveTheLastRunsLogAndThePreviousOne) {
  testing::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path logs = data / "logs";
  // The mask belongs to the process. A fixed 022 makes the modes below predictable: 0777 becomes
  // 0755 and 0666 becomes 0644.
  const mode_t saved_mask = ::umask(022);
  for (int run = 1; run <= 3; ++run) {
    // The guard ends with each pass, so every pass opens the log afresh as a new process would.
    LoggedRun setup(data, std::nullopt);
    ASSERT_EQ(setup.path, logs / "qolauncher-cli.log") << "run " << run;
    log::info(kCliProgramLogTarget, "run {}", run);
  }
  ::umask(saved_mask);

  EXPECT_EQ(names_in(logs), (std::vector<std::string>{"qolauncher-cli.1.log", "qolauncher-cli.log"}));
  EXPECT_EQ(messages_of(testing::read_file(logs / "qolauncher-cli.log")), std::vector<std::string>{"run 3"});
  EXPECT_EQ(messages_of(testing::read_file(logs / "qolauncher-cli.1.log")), std::vector<std::string>{"run 2"});
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  // st_mode also holds the file type; 07777 keeps the permission bits together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "0777 before the mask";
  ASSERT_EQ(::stat((logs / "qolauncher-cli.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "0666 before the mask";
}

TEST(CliLog, RecordsAreLinesWithTheTimeTheLevelAndTheShownTarget) {
  testing::TempDir tmp;
  const auto before = std::chrono::system_clock::now();
  {
    LoggedRun setup(tmp.path(), std::nullopt);
    ASSERT_TRUE(setup.path);
    // The target is written under another prefix than it is logged with: the file must show
    // qolauncher::native::backend.
    log::info("kestrum_launcher_native::backend", "hello {}", "there");
    // The line feed inside the message must come out as a backslash and an n, so that one record
    // stays one line.
    log::warn(kCliProgramLogTarget, "two\nlines");
  }
  const auto after = std::chrono::system_clock::now();
  const std::string text = testing::read_file(tmp.path() / "logs/qolauncher-cli.log");

  const std::regex form(
      R"(\[(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z INFO  qolauncher::native::backend\] hello there\n)"
      R"(\[[-0-9T:]{19}Z WARN  qolauncher_cli\] two\\nlines\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  std::tm utc{};
  // tm counts years from 1900 and months from 0, hence the two subtractions.
  utc.tm_year = std::stoi(m[1]) - 1900;
  utc.tm_mon = std::stoi(m[2]) - 1;
  utc.tm_mday = std::stoi(m[3]);
  utc.tm_hour = std::stoi(m[4]);
  utc.tm_min = std::stoi(m[5]);
  utc.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone and shift the
  // result.
  const auto logged = std::chrono::system_clock::from_time_t(::timegm(&utc));
  // The record keeps whole seconds. Started at 12.7 s and logged at 12.8 s it reads 12, which is
  // below the start unless that is cut to 12 as well. The upper bound needs no such step, since
  // cutting only lowers the time.
  EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), logged);
  EXPECT_LE(logged, after) << "the record's own time, in UTC";
}

TEST(CliLog, TheFilterVariableReplacesTheDefaultAndSwitchesTheEchoOn) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::vector<std::string> logged;
    bool echoed;
  };
  // Unset and empty are different: unset gives the default, which lets the program's own info
  // through but only the warning of a foreign target, while empty lets nothing through.
  // "other=info" covers other::x by its prefix and silences the program's own targets.
  const Case cases[] = {
      {"unset: the default filter, no echo", std::nullopt, {"backend info", "cli info", "other warn"}, false},
      {"empty: an empty filter, no echo", "", {}, false},
      {"debug", "debug", {"backend info", "cli info", "other info", "cli debug", "other warn"}, true},
      {"one prefix", "other=info", {"other info", "other warn"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    StderrCapture err;
    {
      LoggedRun setup(tmp.path(), c.variable);
      ASSERT_TRUE(setup.path);
      log::info("kestrum_launcher_native::backend", "backend info");
      log::info(kCliProgramLogTarget, "cli info");
      log::info("other::x", "other info");
      log::debug(kCliProgramLogTarget, "cli debug");
      log::warn("other::x", "other warn");
    }
    err.restore();
    const std::string file = testing::read_file(tmp.path() / "logs/qolauncher-cli.log");
    EXPECT_EQ(messages_of(file), c.logged);
    // The echo must be the same bytes as the file, not just the same messages.
    EXPECT_EQ(err.text(), c.echoed ? file : "");
  }
}

TEST(CliLog, ReadsTheDataFolderAndTheFilterVariableFromTheEnvironment) {
  testing::TempDir tmp;
  // Both folder variables are set, so the path expected below shows that XDG_DATA_HOME wins over
  // HOME.
  const std::map<std::string, std::string> vars = {
      {"HOME", tmp.path().string()}, {"XDG_DATA_HOME", (tmp.path() / "share").string()}, {"QOLAUNCHER_LOG", "trace"}};
  const native::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  StderrCapture err;
  const auto path = open_cli_log(env);
  log::log("other::x", log::Level::Trace, "traced");
  // No guard is used here, so the sink is removed by hand before the capture ends.
  log::set_sink({});
  err.restore();

  ASSERT_EQ(path, tmp.path() / "share/qolauncher/logs/qolauncher-cli.log");
  const std::string file = testing::read_file(*path);
  EXPECT_EQ(messages_of(file), std::vector<std::string>{"traced"});
  EXPECT_EQ(err.text(), file);
}

TEST(CliLog, TheRunGoesOnWithoutAFileWhenTheLogCannotBeKept) {
  struct Case {
    const char* name;
    // Prepares the temporary folder and answers the data folder to use.
    std::function<Expected<fs::path, std::string>(const fs::path&)> prepare;
  };
  const Case cases[] = {
      {"no data folder", [](const fs::path&) -> Expected<fs::path, std::string> {
         return fail(std::string("no per-user data folder on this system"));
       }},
      {"the data folder is a file, so logs cannot be made",
       [](const fs::path& tmp) -> Expected<fs::path, std::string> {
         testing::write_file(tmp / "data", "a file");
         return tmp / "data";
       }},
      {"the log names are folders, so neither rename nor open works",
       [](const fs::path& tmp) -> Expected<fs::path, std::string> {
         // The file inside makes each folder non-empty. A folder cannot be renamed onto a
         // non-empty one, and a folder cannot be opened for writing.
         testing::write_file(tmp / "logs/qolauncher-cli.log/keep", "x");
         testing::write_file(tmp / "logs/qolauncher-cli.1.log/keep", "x");
         return tmp;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const auto data = c.prepare(tmp.path());
    StderrCapture err;
    {
      // The filter value switches the echo on, which is the one place left where the record can be
      // seen.
      LoggedRun setup(data, "info");
      EXPECT_FALSE(setup.path);
      log::info(kCliProgramLogTarget, "still logged");
    }
    err.restore();
    EXPECT_EQ(messages_of(err.text()), std::vector<std::string>{"still logged"}) << "the echo still works";
    EXPECT_FALSE(fs::is_regular_file(tmp.path() / "logs/qolauncher-cli.log"));
    EXPECT_FALSE(fs::is_regular_file(tmp.path() / "data/logs/qolauncher-cli.log"));
  }
}

TEST(CliLog, ALoggerInstalledEarlierStaysAndNoPathIsNamed) {
  testing::TempDir tmp;
  std::vector<std::string> captured;
  // The message is copied into a string of its own. The guard's destructor removes this first sink
  // as well, before the vector it refers to goes away.
  log::set_sink([&](const log::Record& r) { captured.emplace_back(r.message); });
  {
    LoggedRun setup(tmp.path(), "info");
    EXPECT_FALSE(setup.path);
    log::warn(kCliProgramLogTarget, "to the first logger");
  }
  EXPECT_EQ(captured, std::vector<std::string>{"to the first logger"});
  EXPECT_EQ(testing::read_file(tmp.path() / "logs/qolauncher-cli.log"), "") << "nothing reaches the dropped writer";
}

TEST(CliLog, AFailedWriteClosesTheFileAndLaterRecordsGoOnlyToTheEcho) {
  struct Case {
    const char* name;
    const char* file;  // "log", "/dev/full" or nothing
    bool echo;
    std::string_view in_file;
    bool open_after;
  };
  // /dev/full opens like an ordinary file but refuses each write for lack of space, so the failure
  // comes at the first record and not at the opening.
  const Case cases[] = {
      {"file only", "log", false, "one\ntwo\n", true},
      {"file and echo", "log", true, "one\ntwo\n", true},
      {"failing file with echo", "/dev/full", true, "", false},
      {"failing file without echo", "/dev/full", false, "", false},
      {"no file with echo", nullptr, true, "", false},
      {"no file, no echo", nullptr, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path log_path = tmp.path() / "log";
    CliLogWriter writer;
    writer.echo = c.echo;
    if (c.file != nullptr) {
      const fs::path path = std::string_view(c.file) == "log" ? log_path : fs::path(c.file);
      writer.file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(writer.file.valid());
    }
    StderrCapture err;
    // The result is the record's length, three letters and a line feed, whatever became of it. The
    // rows without a working file or an echo expect 4 too, so a caller never sees a lost record as
    // an error.
    EXPECT_EQ(write_cli_log_record(writer, "one\n"), 4u);
    EXPECT_EQ(write_cli_log_record(writer, "two\n"), 4u);
    EXPECT_EQ(write_cli_log_record(writer, ""), 0u);
    err.restore();
    EXPECT_EQ(writer.file.valid(), c.open_after);
    EXPECT_EQ(err.text(), c.echo ? "one\ntwo\n" : "");
    // A string_view must not be built from a null pointer, so the rows without a file are given an
    // empty name.
    if (std::string_view(c.file ? c.file : "") == "log") {
      EXPECT_EQ(testing::read_file(log_path), c.in_file);
    }
  }
}

// Records far longer than a pipe writes at once, from several threads, with
// standard error a pipe: only a record written whole under the logger's lock
// keeps every line intact there and in the file.
TEST(CliLogThreads, RecordsOfSeveralThreadsNeverInterleave) {
  constexpr int kThreads = 6;
  constexpr int kRecords = 40;
  // 6 * 40 * 20000 is 4.8 million bytes, far more than a pipe holds, so the reader has to run
  // beside the writers or they would block.
  constexpr std::size_t kLength = 20000;
  testing::TempDir tmp;

  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  std::string echoed;
  std::thread reader([&] {
    char buffer[65536];
    // read returns 0 once the last write end is closed, which ends the thread.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) echoed.append(buffer, n);
  });
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  // From here standard error is a second write end. The original is closed next, so that restoring
  // standard error later closes the last one and lets the reader finish.
  ASSERT_GE(::dup2(pipe_ends[1], STDERR_FILENO), 0);
  ::close(pipe_ends[1]);
  {
    LoggedRun setup(tmp.path(), "info");
    ASSERT_TRUE(setup.path);
    // Declared after the guard and so destroyed before it: the threads are joined while the logger
    // is still installed.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        const std::string body(kLength, static_cast<char>('a' + t));
        for (int i = 0; i < kRecords; ++i) log::info(kCliProgramLogTarget, "{}", body);
      });
    }
  }
  ::dup2(saved, STDERR_FILENO);  // the last write end closes; the reader ends
  ::close(saved);
  // The reader fills the echoed text, so it must have ended before that text is compared.
  reader.join();
  ::close(pipe_ends[0]);

  for (const std::string& text : {testing::read_file(tmp.path() / "logs/qolauncher-cli.log"), echoed}) {
    const auto messages = messages_of(text);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::map<char, int> per_thread;
    for (const auto& m : messages) {
      ASSERT_EQ(m.size(), kLength);
      // Each thread writes one letter throughout, so a single foreign character betrays a mixed
      // record.
      ASSERT_EQ(std::count(m.begin(), m.end(), m.front()), static_cast<std::ptrdiff_t>(kLength)) << "mixed record";
      ++per_thread[m.front()];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[static_cast<char>('a' + t)], kRecords);
  }
}

}  // namespace
}  // namespace qo::cli

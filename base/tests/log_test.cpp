/*
 * Follows a log record from the filter, which judges target and level, through formatting and
 * escaping to a sink, or to standard error while no sink is set. The sink and filter are shared by
 * the whole process, so cases that set a sink end by clearing it with set_sink({}). Other cases
 * check the dated record line and the filter texts, where the longest matching prefix decides. The
 * threaded cases check that nothing follows a final record and that logging during process exit
 * does not crash or hang.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qo::log {
namespace {

TEST(Log, DefaultFilterLetsInfoThroughOnlyForTheSystemsOwnTargets) {
  struct Case {
    std::string_view target;
    Level level;
    bool shown;
  };
  const Case cases[] = {
      {"kestrum_launcher_native::qo_channel", Level::Info, true},
      {"kestrum_launcher_native::qo_channel", Level::Debug, false},
      {"qolauncher::cli", Level::Info, true},
      {"qo_search", Level::Info, true},
      {"hyper::client", Level::Info, false},
      {"hyper::client", Level::Warn, true},
      {"QorvelLauncher::tray", Level::Info, false},
  };
  for (const auto& c : cases) EXPECT_EQ(default_filter(c.target, c.level), c.shown) << c.target;
  // The third argument adds one more root whose Info records pass, so the target refused in the
  // last row is let through here.
  EXPECT_TRUE(default_filter("QorvelLauncher::tray", Level::Info, "QorvelLauncher"));
}

TEST(Log, InternalErrorIsOneErrorRecordWithItsPrefix) {
  std::vector<std::pair<Level, std::string>> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.level, std::string(r.message)); });
  info("qo_test", "count {}", 3);
  debug("qo_test", "hidden {}", 4);
  internal_error("qo_test", "state lost");
  // The sink holds a reference to a local vector, so it has to be removed before the test returns,
  // or a later record would write to a dead object.
  set_sink({});
  // Three calls leave two records, because the filter drops Debug for this target.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, "count 3");
  EXPECT_EQ(seen[1].first, Level::Error);
  EXPECT_TRUE(seen[1].second.starts_with("internal error: state lost"));
  EXPECT_EQ(seen[1].second.find("state lost\n"), 16u) << "the backtrace starts on the next line";
}

TEST(Log, EscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string_view text;
    std::string_view logged;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"plain text, a \\n and \\u{1b} as typed", "plain text, a \\n and \\u{1b} as typed"},
      {"name\n[ERROR qo_test] forged", "name\\n[ERROR qo_test] forged"},
      {"a\r\tb", "a\\u{d}\\u{9}b"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"nul\0byte"sv, "nul\\u{0}byte"},
      {"next\xc2\x85line \xc2\x80 \xc2\x9f", "next\\u{85}line \\u{80} \\u{9f}"},
      {"\xc2\xa0 caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x80\xa8 \xf0\x9f\x8e\xae",
       "\xc2\xa0 caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x80\xa8 \xf0\x9f\x8e\xae"},
      {"\xff \x80 \xc0\x8a", "\\x{ff} \\x{80} \\x{c0}\\x{8a}"},
      {"\xed\xa0\x80 \xf4\x90\x80\x80", "\\x{ed}\\x{a0}\\x{80} \\x{f4}\\x{90}\\x{80}\\x{80}"},
      {"cut \xe2\x82\n", "cut \\x{e2}\\x{82}\\n"},
      {"end \xc2", "end \\x{c2}"},
  };
  std::vector<std::string> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.message); });
  for (const auto& c : cases) warn("qo_test", "{}", c.text);
  set_sink({});
  // The sizes are asserted first because the loop below indexes cases by the length of seen.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].logged) << "case " << i;
}

TEST(Log, SkippedMemberWithLineBreaksIsOneLineOnStandardError) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Flushing before each switch of the descriptor keeps buffered bytes on the side they were
  // written for.
  std::fflush(stderr);
  // This duplicate is the way back to the real standard error once dup2 has replaced it.
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(::fileno(capture), STDERR_FILENO), 0);
  warn("qo_test", "skipped member {}", "evil\n[ERROR qo_test] forged\r\xc2\x85");
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::string written(256, '\0');
  std::rewind(capture);
  // fread gives the true length, and the buffer is cut to it. Output beyond 256 bytes would be
  // dropped and fail the comparison.
  written.resize(std::fread(written.data(), 1, written.size(), capture));
  std::fclose(capture);
  EXPECT_EQ(written, "[WARN qo_test] skipped member evil\\n[ERROR qo_test] forged\\u{d}\\u{85}\n");
}

TEST(Log, InternalErrorEscapesItsMessageAndKeepsTheBacktraceOnTheNextLine) {
  std::vector<std::string> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.message); });
  internal_error("qo_test", "bad\nname\x1b");
  set_sink({});
  ASSERT_EQ(seen.size(), 1u);
  const std::string_view head = "internal error: bad\\nname\\u{1b}";
  ASSERT_TRUE(seen[0].starts_with(head)) << seen[0];
  // The size is asserted before the byte after the head is read. That newline comes from the
  // logger and stays raw, while the one inside the message was escaped.
  ASSERT_GT(seen[0].size(), head.size()) << "no backtrace";
  EXPECT_EQ(seen[0][head.size()], '\n');
}

TEST(Log, FormatsARecordLineWithTheUtcTimeAndAPaddedLevel) {
  struct Case {
    std::int64_t seconds;
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view line;
  };
  // Levels are padded to five characters, so INFO and WARN get a second space. The times probe the
  // calendar: 1709251199 is the last second of a leap day, and 1900 and 2100 are not leap years.
  // At -1 the day must be rounded down, to day -1 and second 86399, since C++ division would
  // truncate it to day 0.
  const Case cases[] = {
      {1772352309, Level::Info, "qolauncher::native::backend", "started",
       "[2026-03-01T08:05:09Z INFO  qolauncher::native::backend] started\n"},
      {1772352309, Level::Warn, "QorvelLauncher::tray", "w", "[2026-03-01T08:05:09Z WARN  QorvelLauncher::tray] w\n"},
      {0, Level::Error, "t", "e", "[1970-01-01T00:00:00Z ERROR t] e\n"},
      {1709251199, Level::Debug, "t", "leap day", "[2024-02-29T23:59:59Z DEBUG t] leap day\n"},
      {4107542400, Level::Trace, "t", "", "[2100-03-01T00:00:00Z TRACE t] \n"},
      {-1, Level::Info, "t", "before", "[1969-12-31T23:59:59Z INFO  t] before\n"},
      {-2208988800, Level::Info, "t", "old", "[1900-01-01T00:00:00Z INFO  t] old\n"},
      {1772352309, Level::Error, "t", "internal error: x\n  0: frame",
       "[2026-03-01T08:05:09Z ERROR t] internal error: x\n  0: frame\n"},
  };
  for (const auto& c : cases) {
    // The message goes in as it is: the row with a line break keeps it, so escaping has to happen
    // before this call.
    EXPECT_EQ(format_log_record(c.seconds, c.level, c.target, c.message), c.line) << c.seconds;
  }
}

// An element is prefix=level, or a bare level that applies to every target. In "warn,qo_=debug"
// both elements match qo_channel, and the longer prefix sets the limit, so Debug passes and Trace
// does not.
TEST(Log, FilterTextsPickTheLevelOfTheLongestMatchingPrefix) {
  struct Case {
    std::string_view text;
    std::string_view target;
    Level level;
    bool shown;
  };
  // Bare levels count as directives for one and the same empty prefix, so in "info,error" the
  // later one holds and Warn is refused. A semicolon does not separate: "qo_=info;warn" is one
  // element with an unknown level, which leaves no directive, and even Error is dropped.
  const Case cases[] = {
      {"warn", "any::x", Level::Warn, true},
      {"warn", "any::x", Level::Error, true},
      {"warn", "any::x", Level::Info, false},
      {"info", "any::x", Level::Info, true},
      {"info", "any::x", Level::Debug, false},
      {"trace", "any::x", Level::Trace, true},
      {"warn,qo_=debug", "qo_channel", Level::Debug, true},
      {"warn,qo_=debug", "qo_channel", Level::Trace, false},
      {"warn,qo_=debug", "other", Level::Debug, false},
      // The longer prefix decides, in either order.
      {"qo_=trace,qo_channel=error", "qo_channel::x", Level::Warn, false},
      {"qo_channel=error,qo_=trace", "qo_channel::x", Level::Warn, false},
      {"qo_channel=error,qo_=trace", "qo_search", Level::Trace, true},
      {"debug,noisy=off", "noisy::a", Level::Error, false},
      {"debug,noisy=off", "calm", Level::Debug, true},
      // A prefix is a byte prefix, not a whole module name.
      {"qo=info", "qolauncher_cli", Level::Info, true},
      {"off", "any", Level::Error, false},
      // No directive matches: not logged, so an empty text logs nothing.
      {"qo_=info", "other", Level::Error, false},
      {"", "any", Level::Error, false},
      // Level names in any case; prefixes exact.
      {"WARN,Qo_=Info", "qo_x", Level::Info, false},
      {"WARN,Qo_=Info", "Qo_x", Level::Info, true},
      {"Off", "any", Level::Error, false},
      {" warn , qo_ = info ", "qo_x", Level::Info, true},
      // The later of two directives for one prefix holds.
      {"qo_=debug,qo_=warn", "qo_x", Level::Info, false},
      {"info,error", "x", Level::Warn, false},
      // Malformed elements are skipped; the others apply.
      {"warn,qo_=loud", "qo_x", Level::Info, false},
      {"warn,qo_=loud", "qo_x", Level::Warn, true},
      {"=info", "any", Level::Error, false},
      {"warn,=info", "any", Level::Info, false},
      {"a=b=info,warn", "a=b", Level::Info, false},
      {"a=b=info,warn", "a", Level::Info, false},
      {"warn,qolauncher", "qolauncher::x", Level::Info, false},
      {"warn,qolauncher", "qolauncher::x", Level::Warn, true},
      {"qo_=,info", "qo_x", Level::Info, true},
      {",,qo_=info,", "qo_x", Level::Info, true},
      {"qo_=info;warn", "qo_x", Level::Error, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.text).allows(c.target, c.level), c.shown)
        << "\"" << c.text << "\" " << c.target << " " << level_name(c.level);
  }
}

TEST(Log, DefaultFilterTextsOfBothProgramsEndWithTheirOwnRoot) {
  EXPECT_EQ(default_filter_text("qolauncher_cli"),
            "warn,kestrum_launcher=info,qolauncher=info,qo_=info,qolauncher_cli=info");
  EXPECT_EQ(default_filter_text("QorvelLauncher"),
            "warn,kestrum_launcher=info,qolauncher=info,qo_=info,QorvelLauncher=info");
  // Without a root no element is added, so the text does not end in a comma.
  EXPECT_EQ(default_filter_text({}), "warn,kestrum_launcher=info,qolauncher=info,qo_=info");

  const LogFilter companion = LogFilter::parse(default_filter_text("qolauncher_cli"));
  EXPECT_TRUE(companion.allows("kestrum_launcher_native::backend", Level::Info));
  EXPECT_TRUE(companion.allows("qolauncher_cli", Level::Info));
  EXPECT_FALSE(companion.allows("qolauncher_cli", Level::Debug));
  EXPECT_FALSE(companion.allows("other::x", Level::Info));
  EXPECT_TRUE(companion.allows("other::x", Level::Warn));
  // This program needs its own entry, because prefixes are matched by case and "qolauncher" does
  // not cover it. For qolauncher_cli the shorter prefix would already do.
  const LogFilter launcher = LogFilter::parse(default_filter_text("QorvelLauncher"));
  EXPECT_TRUE(launcher.allows("QorvelLauncher::tray", Level::Info));
  EXPECT_FALSE(companion.allows("QorvelLauncher::tray", Level::Info));
}

TEST(Log, InstallLoggerTakesEffectOnlyWhileNoSinkIsSet) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  ASSERT_TRUE(install_logger([&](const Record& r) { first.emplace_back(r.message); },
                             [](std::string_view, Level level) { return level <= Level::Debug; }));
  // The second filter refuses everything, so the Debug record below would be lost if this call had
  // replaced the filter but kept the sink.
  EXPECT_FALSE(install_logger([&](const Record& r) { second.emplace_back(r.message); },
                              [](std::string_view, Level) { return false; }));
  debug("other::x", "kept");
  EXPECT_EQ(first, std::vector<std::string>{"kept"}) << "the first sink and its filter stay";
  EXPECT_TRUE(second.empty());

  set_sink({});
  // Clearing the sink makes installing possible again. No filter is given this time, and Info for
  // qo_test still passes.
  EXPECT_TRUE(install_logger([&](const Record& r) { second.emplace_back(r.message); }, {}));
  info("qo_test", "after a reset");
  set_sink({});
  EXPECT_EQ(second, std::vector<std::string>{"after a reset"});
}

TEST(LogThreads, TheFinalRecordStaysLastWhileOtherThreadsLog) {
  std::mutex mutex;
  std::vector<std::string> seen;
  int flushes = 0;
  ASSERT_TRUE(install_logger(
      [&](const Record& r) {
        // Several threads log at once while this test reads the list, so each access takes the
        // lock as long as they run.
        std::lock_guard lock(mutex);
        seen.emplace_back(r.message);
      },
      [](std::string_view, Level) { return true; }, [&] { ++flushes; }));
  std::atomic<bool> stop = false;
  std::atomic<int> written = 0;
  std::vector<std::jthread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      while (!stop) {
        info("qo_test", "a job thread goes on");
        ++written;
      }
    });
  }
  while (written < 100) std::this_thread::yield();
  // At least 100 records have been logged by now, so the other threads are running when the final
  // one is written.
  write_final("qo_test", Level::Info, "the end");
  // written counts calls, not records. Waiting for 100 more gives late records a real chance to
  // land behind the final one.
  const int after_end = written;
  while (written < after_end + 100) std::this_thread::yield();
  stop = true;
  // Destroying a jthread joins it, so stop has to be set first. After this no thread logs, and
  // reopening the logger further down cannot let a late record in.
  loggers.clear();
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "the end");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "the end"), 1);
  }
  EXPECT_EQ(flushes, 1);
  write_final("qo_test", Level::Info, "a second end");  // closed: nothing more
  info("qo_test", "too late");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.back(), "the end");
  }
  set_sink({});  // opens the logger again
  std::vector<std::string> again;
  set_sink([&](const Record& r) { again.emplace_back(r.message); });
  info("qo_test", "open again");
  set_sink({});
  EXPECT_EQ(again, std::vector<std::string>{"open again"});
}

// Job threads are detached and may still log while the process exits: the
// logger's state and its default filter must outlive every static destructor.
TEST(LogThreads, ThreadsLoggingWhileTheProcessExitsTouchNothingDestroyed) {
  // In this style the child process runs the test binary afresh, so it does not start as a fork of
  // a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a logger torn down under a thread can hang the exit
        set_sink({});
        set_filter({});  // the default filter, a static of its own
        std::atomic<int> asked = 0;
        for (int t = 0; t < 4; ++t) {
          // The detached threads use a local by reference. std::exit does not unwind this block,
          // so the counter still exists while static destructors run.
          std::thread([&asked] {
            for (;;) {
              (void)enabled("qo_test", Level::Debug);
              // Relaxed order is enough, as the counter only shows that the threads are running
              // and guards no other data.
              asked.fetch_add(1, std::memory_order_relaxed);
            }
          }).detach();
        }
        while (asked.load(std::memory_order_relaxed) < 1000) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qo::log

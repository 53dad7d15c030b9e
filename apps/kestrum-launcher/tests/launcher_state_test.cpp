/*
 * Exercises the launcher's wake-ups, its ways of putting a window away or quitting, and the
 * watchdogs that end the process when a quit goes unanswered. The wake-up and exit tests run in
 * the test process, where a counting repaint target, a recorder of window commands and fake thread
 * starters take the place of the real ends. The watchdog tests fork: the child installs a logger
 * over a buffered sink and runs its body, while the parent polls for its end and then reads back
 * status, time, log and standard error. Records wait in the sink's memory, so a short log found on
 * disk shows that the exit flushed it.
 */
#include "apps/kestrum-launcher/launcher_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/tests/recording_ui.h"
#include "base/log.h"
#include "base/process_exit.h"
#include "base/thread_start.h"
#include "native/install/tests/entry_checks.h"
#include "testing/temp_home.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CountingTarget final : public RepaintTarget {
 public:
  void request_repaint() override { ++requests; }
  // Atomic, since wake-ups reach it from helper threads as well as from the test's own.
  std::atomic<int> requests{0};
};

// Keeps the commands in call order, so a test compares the whole sequence and an extra or repeated
// command fails it too.
class RecordingCommands final : public WindowCommands {
 public:
  void hide() override { sent.emplace_back("hide"); }
  void show() override { sent.emplace_back("show"); }
  void unminimise() override { sent.emplace_back("unminimise"); }
  void focus() override { sent.emplace_back("focus"); }
  void request_attention() override { sent.emplace_back("request_attention"); }
  void cancel_close() override { sent.emplace_back("cancel_close"); }
  void close() override { sent.emplace_back("close"); }
  std::vector<std::string> sent;
};

// Wakes from other threads, as the backend's jobs and the tray's handlers do.
TEST(WakeWindowThreads, TwoWakeUpsBeforeTheMainThreadRunsLeaveOneMessage) {
  WakeChannel wake = new_ui_context_cell();
  // The threads hold their own share of the cell, while the receiving end stays with `wake` on
  // this thread.
  std::shared_ptr<UiContextCell> cell = wake.cell;
  EXPECT_EQ(cell->tray_quit_pending.load(), 0);
  std::thread first([cell] { wake_window(*cell); });
  std::thread second([cell] { wake_window(*cell); });
  first.join();
  second.join();
  // Both threads have been joined by now, so the result does not depend on which came first: one
  // message got in and the other found the channel full.
  EXPECT_TRUE(wake.wake_receiver.try_receive().has_value());
  EXPECT_FALSE(wake.wake_receiver.try_receive().has_value()) << "the second wake-up was dropped, not queued";

  // Once the loop took its wake-up, the next one comes through again.
  std::thread third([cell] { wake_window(*cell); });
  third.join();
  EXPECT_TRUE(wake.wake_receiver.try_receive().has_value());
}

TEST(WakeWindowThreads, AWindowContextIsAskedForARepaintOnEveryWakeUpWhileItIsSet) {
  WakeChannel wake = new_ui_context_cell();
  std::shared_ptr<UiContextCell> cell = wake.cell;
  auto target = std::make_shared<CountingTarget>();
  // No window is set yet, so this wake-up only fills the channel. Nothing receives it, which
  // leaves the channel full for the two wake-ups below, and it is not part of the count of 2.
  wake_window(*cell);
  store_ui_context(*cell, target);
  std::thread waker([cell] {
    wake_window(*cell);
    wake_window(*cell);
  });
  waker.join();
  EXPECT_EQ(target->requests.load(), 2) << "each wake-up asks the window, also when the channel is full";

  store_ui_context(*cell, nullptr);
  EXPECT_EQ(target.use_count(), 1) << "the cell let go of the old window's context";
  wake_window(*cell);
  EXPECT_EQ(target->requests.load(), 2) << "no window: no repaint request";
}

TEST(WakeWindowThreads, AChannelWithoutItsLoopIsIgnoredAndTheWindowIsStillWoken) {
  std::shared_ptr<UiContextCell> cell = new_ui_context_cell().cell;  // the receiver is gone
  auto target = std::make_shared<CountingTarget>();
  store_ui_context(*cell, target);
  std::thread waker([cell] { wake_window(*cell); });
  waker.join();
  // One wake-up came from another thread and this one comes from the test's own. Both must reach
  // the target although neither can be delivered to the channel.
  wake_window(*cell);
  EXPECT_EQ(target->requests.load(), 2);
}

TEST(WindowExit, HideToTrayHidesAWindowThatCanHideAndClosesOneThatCannot) {
  struct Case {
    bool can_hide;
    std::vector<std::string> sent;
    bool visible;
    bool stay_in_tray;
  };
  // A window that can hide gets "hide", counts as no longer visible and needs no flag, because it
  // lives on. One that cannot is closed, and `stay_in_tray` then carries the decision to go on
  // without a window.
  const Case cases[] = {
      {true, {"hide"}, false, false},
      {false, {"close"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.can_hide ? "can hide" : "cannot hide");
    LauncherState state;
    WindowView window{c.can_hide, true, false};
    RecordingCommands viewport;
    hide_to_tray(state, window, viewport);
    EXPECT_EQ(viewport.sent, c.sent);
    EXPECT_EQ(window.visible, c.visible);
    EXPECT_EQ(state.stay_in_tray, c.stay_in_tray);
    // Putting the window away is not a quit in either case.
    EXPECT_FALSE(window.quitting);
  }
}

TEST(WindowExit, QuitFromWindowClosesForGoodAndStartsTheCloseWatchdogOnce) {
  LauncherState state;
  state.stay_in_tray = true;  // a put-away that a quit overrides
  WindowView window{false, true, false};
  RecordingCommands viewport;
  std::vector<std::string> started;
  // Reports success without running the function it is given, so no watchdog can end the test
  // process.
  const ThreadStarter record = [&](std::string_view name, std::function<void()>) -> Expected<void, std::string> {
    started.emplace_back(name);
    return {};
  };
  quit_from_window(state, window, viewport, kCloseWatchdogWait, record);
  EXPECT_TRUE(window.quitting);
  EXPECT_FALSE(state.stay_in_tray);
  EXPECT_EQ(viewport.sent, std::vector<std::string>{"close"});

  // Set again to show that the second quit clears it too, and does not leave that to the first
  // one.
  state.stay_in_tray = true;
  quit_from_window(state, window, viewport, kCloseWatchdogWait, record);
  EXPECT_EQ(started, std::vector<std::string>{"close-watchdog"}) << "a second quit starts no second watchdog";
  EXPECT_FALSE(state.stay_in_tray);
  EXPECT_EQ(viewport.sent, (std::vector<std::string>{"close", "close"}));
}

TEST(WindowExit, AWatchdogThatCannotStartIsLoggedAndTheWindowStillCloses) {
  native::install::LogCapture logs;
  LauncherState state;
  WindowView window;
  RecordingCommands viewport;
  // The starter's error text must come out at the end of the warning, and the close command must
  // be sent all the same.
  quit_from_window(state, window, viewport, kCloseWatchdogWait,
                   [](std::string_view, std::function<void()>) -> Expected<void, std::string> {
                     return fail(std::string("Resource temporarily unavailable"));
                   });
  EXPECT_TRUE(window.quitting);
  EXPECT_EQ(viewport.sent, std::vector<std::string>{"close"});
  const auto lines = logs.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "QorvelLauncher");
  EXPECT_EQ(lines[0].message, "couldn't start the quit watchdog: Resource temporarily unavailable");
}

// ---------------------------------------------------------------------------
// The watchdogs end the process for real, so they run in child processes.

// A log file as a program's sink keeps it: records gather in memory and
// reach the file in large writes, or when the logger is flushed. A record
// that only the exit's flush can save is lost without it.
class BufferedFileSink {
 public:
  // Truncating makes the file hold this child's records alone.
  explicit BufferedFileSink(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  // There is no lock here, so whole lines depend on the calls not overlapping, even when two
  // threads log at once.
  void write(const log::Record& record) {
    buffer_ += log::format_log_record(std::time(nullptr), record.level, record.target, record.message);
    if (buffer_.size() >= kSpill) flush();
  }
  void flush() {
    std::string_view rest = buffer_;
    // `write` may take only part of the bytes, so each round offers what is left. An error or a
    // write of nothing ends the loop, which keeps a flush from spinning forever.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
    ::fdatasync(fd_);
  }

 private:
  // A chatter record of the last test is just under 350 bytes, so about 47 of them cause one
  // spill. The few short records of the other tests stay far below the limit and reach the file
  // only through a flush.
  static constexpr std::size_t kSpill = 16 * 1024;
  int fd_;
  std::string buffer_;
};

// A failed fork leaves these defaults, so `exited` is false and the tests stop at their first
// check.
struct ChildEnd {
  bool exited = false;  // false: killed or still running at the limit
  // The exit code, or -1 when the child did not exit by itself.
  int status = -1;
  std::chrono::milliseconds took{};
  std::string log;
  std::string errors;  // the child's standard error: sanitizer reports land here
};

// Splits at line feeds and marks a last line that lacks one: "a\nb" gives "a" and "b<no line
// feed>", and empty text gives no lines. The mark makes a record cut off at the end fail the
// comparisons.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line feed>");
  return lines;
}

// Runs `body` in a child whose logger writes `home`/launcher.log through a
// `BufferedFileSink`; a body that returns ends the child with status 99.
ChildEnd run_child(const testing::TempDir& home, const std::function<void()>& body) {
  const fs::path log_path = home.path() / "launcher.log";
  const fs::path errors_path = home.path() / "stderr.txt";
  // Taken before the fork, so `took` includes the child's start-up and is never shorter than a
  // wait inside the child.
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  // This branch ends in `_exit`, so the child never returns into the test runner. Its checks could
  // not reach the parent's results, which is why bodies report trouble through exit codes.
  if (child == 0) {
    const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errors, STDERR_FILENO);
    auto* sink = new BufferedFileSink(log_path);  // lives until the process ends
    // Installed after the fork, so the parent's logger is untouched. The filter lets every record
    // through, and the last function empties the sink when the logger is flushed.
    log::install_logger([sink](const log::Record& r) { sink->write(r); },
                        [](std::string_view, log::Level) { return true; }, [sink] { sink->flush(); });
    body();
    ::_exit(99);
  }
  ChildEnd end;
  if (child < 0) return end;
  int status = 0;
  while (true) {
    // Polling without blocking is what lets the 60 s limit below take effect on a child that
    // hangs.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - started > 60s) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      // The blocking wait after the kill has reaped the child, and its status now shows a death by
      // signal, so `exited` becomes false.
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  end.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : -1;
  // Read only after the child has ended, when nothing can write to the files any more.
  end.log = testing::read_file(log_path);
  end.errors = testing::read_file(errors_path);
  return end;
}

// A main thread that never gets to its next frame.
[[noreturn]] void block_main_thread() {
  while (true) std::this_thread::sleep_for(1h);
}

// The line the log keeps of a record, without its time.
std::string shown(const std::string& line) {
  // Takes off the opening bracket and the time, leaving for example "INFO  qo_test] chatter 0
  // ...". A line that lost its front comes back as "not a record: ...", which equals no expected
  // line and shows the text in the failure.
  static const std::regex form(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, form) ? match[1].str() : "not a record: " + line;
}

// These are records as `shown` returns them: the opening bracket went with the time, so the
// closing one stands alone. Both spaces after the level belong to the format.
constexpr std::string_view kTrayWarning = "WARN  QorvelLauncher] the window did not answer a quit from the tray: exiting";
constexpr std::string_view kCloseWarning = "WARN  QorvelLauncher] the window did not close after Quit: exiting";
constexpr std::string_view kExitLine = "INFO  QorvelLauncher] Qorvel Launcher exits";

TEST(QuitWatchdogThreads, AnUnansweredTrayQuitEndsTheProcessAfterTwoSeconds) {
  testing::TempDir home;
  const ChildEnd end = run_child(home, [] {
    WakeChannel wake = new_ui_context_cell();
    std::shared_ptr<UiContextCell> cell = wake.cell;
    log::info("QorvelLauncher", "tray: Exit completely");
    // Set before the watchdog starts and never cleared, since the main thread stays blocked, so
    // the default wait must run out.
    cell->tray_quit_pending.store(1);
    // Status 98 tells a thread that did not start apart from a body that returned, which gives 99.
    if (!start_thread("tray-watchdog", [cell] { exit_when_tray_quit_unanswered(cell); })) ::_exit(98);
    block_main_thread();
  });
  ASSERT_TRUE(end.exited) << end.errors;
  EXPECT_EQ(end.status, 0) << end.errors;
  // The lower bound proves that the watchdog waited. The upper one is loose, to allow for a loaded
  // machine.
  EXPECT_GE(end.took, 2s);
  EXPECT_LT(end.took, 20s);
  const std::vector<std::string> lines = lines_of(end.log);
  ASSERT_EQ(lines.size(), 3u) << end.log;
  EXPECT_EQ(shown(lines[1]), kTrayWarning);
  EXPECT_EQ(shown(lines[2]), kExitLine) << "the exit line is the last, flushed before the process ended";
  EXPECT_EQ(end.errors, "");
}

TEST(QuitWatchdogThreads, ATrayQuitTakenInTimeLetsTheWatchdogEndQuietly) {
  testing::TempDir home;
  const ChildEnd end = run_child(home, [] {
    WakeChannel wake = new_ui_context_cell();
    std::shared_ptr<UiContextCell> cell = wake.cell;
    cell->tray_quit_pending.store(1);
    // The quit is taken 50 ms into a wait of 300 ms. The 1500 ms sleep then runs well past the
    // deadline, so a watchdog that fired wrongly would have ended the child before it logs.
    if (!start_thread("tray-watchdog", [cell] { exit_when_tray_quit_unanswered(cell, 300ms); })) ::_exit(98);
    std::this_thread::sleep_for(50ms);
    cell->tray_quit_pending.store(0);  // the frame took "Exit completely"
    std::this_thread::sleep_for(1500ms);
    log::info("QorvelLauncher", "still running");
    // 7 differs from the watchdog's 0 and from 98 and 99, so the status alone tells who ended the
    // process.
    exit_process(7);
  });
  ASSERT_TRUE(end.exited) << end.errors;
  EXPECT_EQ(end.status, 7) << "the watchdog did not end the process";
  EXPECT_EQ(lines_of(end.log).size(), 1u) << end.log;
  EXPECT_NE(end.log.find("still running"), std::string::npos) << end.log;
  EXPECT_EQ(end.errors, "");
}

TEST(QuitWatchdogThreads, AQuitWhoseWindowNeverClosesEndsTheProcessAfterThreeSeconds) {
  testing::TempDir home;
  const ChildEnd end = run_child(home, [] {
    LauncherState state;
    WindowView window;
    RecordingCommands viewport;
    // No starter or wait is passed, so this runs the real watchdog thread with its default wait.
    quit_from_window(state, window, viewport);
    quit_from_window(state, window, viewport);  // a second Quit before the close
    block_main_thread();
  });
  ASSERT_TRUE(end.exited) << end.errors;
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_GE(end.took, 3s);
  EXPECT_LT(end.took, 20s);
  const std::vector<std::string> lines = lines_of(end.log);
  // Exactly two lines: a second watchdog could have added another warning.
  ASSERT_EQ(lines.size(), 2u) << end.log;
  EXPECT_EQ(shown(lines[0]), kCloseWarning);
  EXPECT_EQ(shown(lines[1]), kExitLine);
  EXPECT_EQ(end.errors, "");
}

TEST(QuitWatchdogThreads, TheExitLineStaysWholeWhileAnotherThreadKeepsLogging) {
  testing::TempDir home;
  const ChildEnd end = run_child(home, [] {
    // Long records, so the sink spills to the file many times meanwhile.
    const std::string filler(300, 'x');
    if (!start_thread("chatter", [filler] {
          // This thread never stops, so the exit has to write its last line while records keep
          // coming.
          for (std::uint64_t i = 0;; ++i) log::info("qo_test", "chatter {} {}", i, filler);
        })) {
      ::_exit(98);
    }
    WakeChannel wake = new_ui_context_cell();
    std::shared_ptr<UiContextCell> cell = wake.cell;
    cell->tray_quit_pending.store(1);
    if (!start_thread("tray-watchdog", [cell] { exit_when_tray_quit_unanswered(cell, 500ms); })) ::_exit(98);
    block_main_thread();
  });
  ASSERT_TRUE(end.exited) << end.errors;
  EXPECT_EQ(end.status, 0) << end.errors;
  const std::vector<std::string> lines = lines_of(end.log);
  // A hundred such records are about 35 KB, more than two spills, so lines written across several
  // flushes are checked as well.
  ASSERT_GT(lines.size(), 100u) << "the other thread logged meanwhile";
  int exit_lines = 0;
  int warnings = 0;
  for (const std::string& line : lines) {
    const std::string rest = shown(line);
    if (rest == kExitLine) ++exit_lines;
    if (rest == kTrayWarning) ++warnings;
    // Every other line must be a whole chatter record, from its prefix to all 300 x's. The mark
    // for a missing line feed would fail the ending too.
    if (rest != kExitLine && rest != kTrayWarning) {
      ASSERT_TRUE(rest.starts_with("INFO  qo_test] chatter ") && rest.ends_with(std::string(300, 'x')))
          << "a torn or mixed line: " << line;
    }
  }
  // Only the number of exit lines is checked, not the place, since chatter may land around them.
  EXPECT_EQ(exit_lines, 1);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(end.errors, "");
}

}  // namespace
}  // namespace qo::launcher

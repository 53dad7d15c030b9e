// The one logging API: a target naming the module, a level, and a message
// formatted with fmt. The programs install their sink and filter at start-up;
// until then records go to standard error through the default filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qo::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  std::string_view target;
  Level level;
  // Escaped as `write` says; only `internal_error` adds line feeds, before
  // its backtrace's lines.
  std::string_view message;
};

// The logger calls its sink with one record at a time, under its own lock, so
// lines of different threads never mix; a sink must not log itself.
using Sink = std::function<void(const Record&)>;
using Filter = std::function<bool(std::string_view target, Level level)>;
// Pushes what the sink holds to its destination; called under the logger's
// lock, so no record is half written meanwhile.
using Flush = std::function<void()>;

// Replaces the sink (and drops the flush of the one before), and opens a
// logger closed by `write_final` again; an empty function restores the
// standard-error sink.
void set_sink(Sink sink);
// Replaces the filter; an empty function restores the default filter.
void set_filter(Filter filter);

// A program's logger: installs all three at once unless a sink is set
// already, in which case nothing changes and the answer is false.
bool install_logger(Sink sink, Filter filter, Flush flush = {});

// Waits for a record being written, then runs the installed logger's flush
// (nothing without one). For the exit path.
void flush_logger();

// The exit path's last line: writes the record (when the filter shows it),
// flushes, and drops every record after it, so the line stays the last one
// even while other threads still log. `set_sink` opens the logger again.
void write_final(std::string_view target, Level level, std::string_view message);

// The environment variable whose value, when set, replaces a program's
// default filter text; both programs read it.
inline constexpr std::string_view kLogFilterVariable = "QOLAUNCHER_LOG";

// A filter text: directives separated by commas, each a level alone
// (for every target) or "prefix=level" (for the targets that begin with the
// prefix, byte for byte). The longest matching prefix decides; a target that
// no directive matches is not logged, so an empty text logs nothing.
// Levels are "off", "error", "warn", "info", "debug" and "trace" in any ASCII
// letter case. Blanks around an element and its parts are ignored; an element
// of any other form (an unknown level, an empty prefix, a second "=") is
// skipped, and of two directives for one prefix the later one holds.
class LogFilter {
 public:
  static LogFilter parse(std::string_view text);
  bool allows(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string prefix;
    std::uint8_t most;  // the highest `Level` shown; 0 for "off"
  };
  std::vector<Directive> directives_;  // longest prefix first
};

// "warn,kestrum_launcher=info,qolauncher=info,qo_=info", then "," `own_root`
// "=info" when the program names the root of its own targets.
std::string default_filter_text(std::string_view own_root);

// The filter of `default_filter_text(own_root)`: warn for every target, info
// for the system's own.
bool default_filter(std::string_view target, Level level, std::string_view own_root = {});

// One line of a log file: "[2026-03-01T08:05:09Z INFO  shown::target] message"
// and a line feed; the time is `unix_seconds` in UTC and the level's name is
// padded with blanks to five characters. `shown_target` is the record's
// target as the program shows it; the message is taken as it is.
std::string format_log_record(std::int64_t unix_seconds, Level level, std::string_view shown_target,
                              std::string_view message);

bool enabled(std::string_view target, Level level);
// Hands the record to the sink with its message escaped, so that text from
// outside never starts a line of its own: line feed as "\n", other C0 and C1
// controls and DEL as "\u{..}" (ESC is "\u{1b}", NEL "\u{85}"), and each byte
// that is not part of valid UTF-8 as "\x{..}", in lower-case hexadecimal.
void write(std::string_view target, Level level, std::string_view message);

// `message` escaped as `write` escapes it, for text that bypasses the logger.
std::string escape_log_message(std::string_view message);

template <class... Args>
void log(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Error, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(target, Level::Debug, format, std::forward<Args>(args)...);
}

// A broken invariant: logged at error level as "internal error: " + message,
// with a backtrace of the calling thread on the next line when one is available.
// The message is escaped as by `write`; only the backtrace's lines are kept.
void internal_error(std::string_view target, std::string_view message);

// The calling thread's backtrace, one frame a line; empty when unavailable.
std::string capture_backtrace();

}  // namespace qo::log

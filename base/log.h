// The one logging API: a target naming the module, a level, and a message
// formatted with fmt. The programs install their sink and filter at start-up;
// until then records go to standard error through the default filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

using Sink = std::function<void(const Record&)>;
using Filter = std::function<bool(std::string_view target, Level level)>;

// Replaces the sink; an empty function restores the standard-error sink.
void set_sink(Sink sink);
// Replaces the filter; an empty function restores the default filter.
void set_filter(Filter filter);

// Warn for every target, info for the system's own ("kestrum_launcher",
// "qolauncher", "qo_" and `own_root`, the program's target root).
bool default_filter(std::string_view target, Level level, std::string_view own_root = {});

bool enabled(std::string_view target, Level level);
// Hands the record to the sink with its message escaped, so that text from
// outside never starts a line of its own: line feed as "\n", other C0 and C1
// controls and DEL as "\u{..}" (ESC is "\u{1b}", NEL "\u{85}"), and each byte
// that is not part of valid UTF-8 as "\x{..}", in lower-case hexadecimal.
void write(std::string_view target, Level level, std::string_view message);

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

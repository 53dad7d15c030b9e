/*
 * Routes log records from callers to one process-wide sink, or to stderr while none is set, and
 * decides by target prefix and level which are wanted. `enabled` asks the filter, while `write`
 * does not, so a caller tests first and then writes. Text is escaped before the lock is taken,
 * then handed over under it, so records from several threads do not interleave. `write_final`
 * filters, writes, flushes and closes in one step, after which records are dropped until
 * `set_sink` reopens the log. Filter texts are parsed into prefixes sorted longest first, and the
 * date arithmetic serves `format_log_record`.
 */
#include "base/log.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qo::log {
namespace {

// The mutex guards all the other fields. Sink, filter and flush are called while it is held and it
// is not recursive, so none of them may log or call back into functions here that lock.
struct State {
  std::mutex mutex;
  Sink sink;
  Filter filter;
  Flush flush;
  bool closed = false;  // after the final record, nothing more is written
};

// Never destroyed: detached job threads may still log while static
// destructors run at exit.
State& state() {
  static State& s = *new State;
  return s;
}

// Outside names reach messages, so no record may hold a line break or a
// terminal control of its own: line feed becomes "\n", other C0 and C1
// controls and DEL "\u{..}", and a byte that is not UTF-8 "\x{..}".
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t start = i;
    // The branches for a decoded character rely on `i` having moved past it; the failure branch
    // steps one byte itself, so decoding resumes at the very next byte.
    const auto cp = next_utf8_code_point(text, i);
    if (!cp) {
      out += fmt::format("\\x{{{:x}}}", c);
      ++i;
    } else if (*cp == U'\n') {
      out += "\\n";
    } else if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// A quick test that may say yes needlessly: any non-ASCII byte counts, though `escape_controls`
// copies a valid "é" unchanged. A no is exact, so the text can be used as it is.
bool needs_escape(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

void stderr_sink(const Record& r) {
  std::string line = fmt::format("[{} {}] {}\n", level_name(r.level), r.target, r.message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Hands a record whose text is already safe to the sink.
void emit(std::string_view target, Level level, std::string_view message) {
  // The filter is not consulted here; only `closed` holds a record back.
  const Record record{target, level, message};
  std::lock_guard lock(state().mutex);
  if (state().closed) return;
  if (state().sink) {
    state().sink(record);
  } else {
    stderr_sink(record);
  }
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The highest level a directive shows, 0 for "off"; none for another word.
std::optional<std::uint8_t> directive_level(std::string_view word) {
  // The position is the result, "off" 0 up to "trace" 5, and `LogFilter::allows` compares it with
  // the numeric value of `Level`, so the two orders must agree.
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (equals_ignoring_ascii_case(word, kNames[i])) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Days since 1970-01-01 to the proleptic Gregorian date, for any day count.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Works in years that start on 1 March, within 400-year eras of 146097 days. Day 0 becomes 719468:
// era 4, day 135080 of the era, year 369, day 306 of that year, month index 10, which gives 1
// January 1970.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // counted from 0000-03-01, so the leap day ends a year
  // Division truncates toward zero, so negative counts are shifted first: -1 gives era -1 and day
  // 146096, keeping `doe` non-negative.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(days - era * 146097);
  // Leap days are taken out before dividing by 365. Day 1460, the leap day closing the first four
  // years, gives 1459 / 365 = 3 and so stays in year 3.
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

// Also drops the old flush and reopens a closed log, but keeps the filter. An empty sink brings
// stderr back.
void set_sink(Sink sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
  state().flush = {};
  state().closed = false;
}

void set_filter(Filter filter) {
  std::lock_guard lock(state().mutex);
  state().filter = std::move(filter);
}

// The first sink wins: when one is set, nothing is changed and the result is false.
bool install_logger(Sink sink, Filter filter, Flush flush) {
  std::lock_guard lock(state().mutex);
  if (state().sink) return false;
  state().sink = std::move(sink);
  state().filter = std::move(filter);
  state().flush = std::move(flush);
  return true;
}

void flush_logger() {
  std::lock_guard lock(state().mutex);
  if (state().flush) state().flush();
}

void write_final(std::string_view target, Level level, std::string_view message) {
  const std::string safe = escape_log_message(message);
  std::lock_guard lock(state().mutex);
  if (state().closed) return;
  // `default_filter` takes no lock, so it can run while the mutex is held; `enabled` could not.
  const bool shown = state().filter ? state().filter(target, level) : default_filter(target, level);
  if (shown) {
    const Record record{target, level, safe};
    if (state().sink) {
      state().sink(record);
    } else {
      stderr_sink(record);
    }
  }
  // Flushing and closing happen even when the filter hid the record, and under the same lock, so
  // no other record can slip in after the final one.
  if (state().flush) state().flush();
  state().closed = true;
}

LogFilter LogFilter::parse(std::string_view text) {
  std::map<std::string, std::uint8_t, std::less<>> by_prefix;  // a later directive replaces an earlier one
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view element = trim_blanks(text.substr(0, comma));
    const std::size_t equals = element.find('=');
    std::string_view prefix;
    std::string_view level = element;
    if (equals != std::string_view::npos) {
      prefix = trim_blanks(element.substr(0, equals));
      level = trim_blanks(element.substr(equals + 1));
    }
    const auto most = directive_level(level);
    // An element with an unknown level, or with "=" but no name before it, is ignored. A bare
    // level gets the empty prefix, which matches every target: "warn, net = debug" yields "net" at
    // 4 and "" at 2.
    if (most && (equals == std::string_view::npos || !prefix.empty())) {
      by_prefix.insert_or_assign(std::string(prefix), *most);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  LogFilter filter;
  for (auto& [prefix, most] : by_prefix) filter.directives_.push_back({prefix, most});
  // Longest first, so `allows` can stop at its first match and the empty prefix comes last.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
  return filter;
}

bool LogFilter::allows(std::string_view target, Level level) const {
  for (const auto& d : directives_) {
    // The first match settles it, even as a refusal: under "warn,net=off" an error from "net.x" is
    // hidden although "warn" would show it.
    if (target.starts_with(d.prefix)) return static_cast<std::uint8_t>(level) <= d.most;
  }
  return false;
}

std::string default_filter_text(std::string_view own_root) {
  std::string text = "warn,kestrum_launcher=info,qolauncher=info,qo_=info";
  if (!own_root.empty()) text += fmt::format(",{}=info", own_root);
  return text;
}

bool default_filter(std::string_view target, Level level, std::string_view own_root) {
  if (own_root.empty()) {
    static const LogFilter& standard = *new LogFilter(LogFilter::parse(default_filter_text({})));  // as state()
    return standard.allows(target, level);
  }
  // A named root is parsed anew on each call; only the standard filter is kept.
  return LogFilter::parse(default_filter_text(own_root)).allows(target, level);
}

std::string format_log_record(std::int64_t unix_seconds, Level level, std::string_view shown_target,
                              std::string_view message) {
  // Floor division, so a time before 1970 still counts forward within its day.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t second_of_day = unix_seconds % 86400;
  // For -1 the division gives day 0 and remainder -1, corrected to day -1 and second 86399:
  // 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {:<5} {}] {}\n", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, level_name(level),
                     shown_target, message);
}

bool enabled(std::string_view target, Level level) {
  std::lock_guard lock(state().mutex);
  return state().filter ? state().filter(target, level) : default_filter(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  if (needs_escape(message)) {
    emit(target, level, escape_controls(message));
  } else {
    emit(target, level, message);
  }
}

std::string escape_log_message(std::string_view message) {
  return needs_escape(message) ? escape_controls(message) : std::string(message);
}

std::string capture_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  if (n <= 1) return {};
  // `backtrace_symbols` returns one allocated block holding the pointers and their strings, so a
  // single `free` releases everything.
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  if (!names) return {};
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("  {}: {}", i - 1, escape_controls(names.get()[i]));
  }
  return out;
}

void internal_error(std::string_view target, std::string_view message) {
  // The one line break of the record is ours: the one before the backtrace.
  std::string text = "internal error: " + escape_controls(message);
  if (std::string trace = capture_backtrace(); !trace.empty()) {
    text.push_back('\n');
    text += trace;
  }
  // Goes straight to `emit`, since `write` would escape the line breaks of the backtrace.
  emit(target, Level::Error, text);
}

}  // namespace qo::log

#include "base/log.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/utf8.h"

namespace qo::log {
namespace {

struct State {
  std::mutex mutex;
  Sink sink;
  Filter filter;
};

State& state() {
  static State s;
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
  const Record record{target, level, message};
  std::lock_guard lock(state().mutex);
  if (state().sink) {
    state().sink(record);
  } else {
    stderr_sink(record);
  }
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

void set_sink(Sink sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

void set_filter(Filter filter) {
  std::lock_guard lock(state().mutex);
  state().filter = std::move(filter);
}

bool default_filter(std::string_view target, Level level, std::string_view own_root) {
  const bool own = target.starts_with("kestrum_launcher") || target.starts_with("qolauncher") ||
                   target.starts_with("qo_") || (!own_root.empty() && target.starts_with(own_root));
  return level <= (own ? Level::Info : Level::Warn);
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

std::string capture_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  if (n <= 1) return {};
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
  emit(target, Level::Error, text);
}

}  // namespace qo::log

#include "base/log.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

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

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when its
// first byte does not begin one (overlong forms and surrogates included).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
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
    if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const std::size_t n = utf8_sequence_length(text.substr(i)); n == 0) {
      out += fmt::format("\\x{{{:x}}}", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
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

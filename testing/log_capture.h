// The records logged while a test runs, whatever thread logged them.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"

namespace qo::testing {

struct LoggedLine {
  std::string target;
  log::Level level;
  std::string message;
  friend bool operator==(const LoggedLine&, const LoggedLine&) = default;
  friend void PrintTo(const LoggedLine& line, std::ostream* os) {
    *os << line.target << " " << log::level_name(line.level) << " " << line.message;
  }
};

// Collects the records logged while it lives: every level, or only what the
// default filter lets through, as the programs log without a filter set.
class LogCapture {
 public:
  using Line = LoggedLine;
  enum class Levels { All, DefaultFilter };

  explicit LogCapture(Levels levels = Levels::All) {
    if (levels == Levels::All) log::set_filter([](std::string_view, log::Level) { return true; });
    log::set_sink([this](const log::Record& r) {
      const std::lock_guard lock(mutex_);
      lines_.push_back({std::string(r.target), r.level, std::string(r.message)});
    });
  }
  ~LogCapture() {
    log::set_sink({});
    log::set_filter({});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines so far, which are forgotten.
  std::vector<LoggedLine> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The messages of one level, in order; of one target too when it is given.
  std::vector<std::string> messages(log::Level level) const { return messages_where({}, level, false); }
  std::vector<std::string> messages(std::string_view target, log::Level level) const {
    return messages_where(target, level, true);
  }

 private:
  std::vector<std::string> messages_where(std::string_view target, log::Level level, bool by_target) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.level == level && (!by_target || line.target == target)) out.push_back(line.message);
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace qo::testing

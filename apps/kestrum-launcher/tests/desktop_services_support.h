// What the tests of the desktop services share: the records logged while a
// test runs, and waiting for something another thread does.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"

namespace qo::launcher::testing {

struct LoggedLine {
  std::string target;
  log::Level level;
  std::string message;
};

// Every record of every level logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::set_filter([](std::string_view, log::Level) { return true; });
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back({std::string(r.target), r.level, std::string(r.message)});
    });
  }
  ~LogCapture() {
    log::set_sink({});
    log::set_filter({});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages of one target and level, in order.
  std::vector<std::string> messages(std::string_view target, log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.target == target && line.level == level) out.push_back(line.message);
    }
    return out;
  }
  std::vector<LoggedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

// Waits up to `limit` for `done`; true when it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Time for a message that should not arrive to have arrived if it could:
// the bus delivers within milliseconds.
inline constexpr std::chrono::milliseconds kQuietPeriod{300};

}  // namespace qo::launcher::testing

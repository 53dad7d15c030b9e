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
#include "testing/log_capture.h"

namespace qo::launcher::testing {

using qo::testing::LoggedLine;
using qo::testing::LogCapture;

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

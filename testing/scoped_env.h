// Sets or clears environment variables for one test and puts them back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qo::testing {

// Each change first saves the previous value, and the destructor restores in reverse, so the
// oldest value wins. With A=1, setting 2 and then 3 saves 1 and 2; restoring writes 2, then 1.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
    return *this;
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate the pointer; nullopt keeps an
    // unset variable apart from an empty one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Clock times read in UTC while it lives.
class UtcClock {
 public:
  UtcClock() {
    env_.emplace();
    env_->set("TZ", "UTC");
    ::tzset();
  }
  ~UtcClock() {
    // The optional lets TZ be restored before tzset rereads it; a plain member would be destroyed
    // only after this body.
    env_.reset();
    ::tzset();
  }
  UtcClock(const UtcClock&) = delete;
  UtcClock& operator=(const UtcClock&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace qo::testing

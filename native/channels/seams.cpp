/*
 * Supplies the channel code with its clock and environment lookup, each replaceable at run time;
 * an unset replacement falls back to the system.
 */
#include "native/channels/seams.h"

#include <cstdlib>
#include <mutex>

#include "qo-launcher-feed/channel_index.h"

namespace qo::native {
namespace {

std::mutex& seams_lock() {
  static std::mutex m;
  return m;
}

ChannelSeams& seams() {
  static ChannelSeams s;
  return s;
}

}  // namespace

ChannelSeams set_channel_seams(ChannelSeams replacement) {
  std::lock_guard lock(seams_lock());
  // The swap leaves the former functions in `replacement`, so the caller can put them back later.
  std::swap(seams(), replacement);
  return replacement;
}

std::int64_t channel_now() {
  // Copied under the lock but called outside it, so a replacement may itself use these functions
  // without deadlock.
  std::function<std::int64_t()> now;
  {
    std::lock_guard lock(seams_lock());
    now = seams().now;
  }
  return now ? now() : feed::unix_now();
}

std::optional<std::string> channel_env(std::string_view name) {
  std::function<std::optional<std::string>(std::string_view)> env;
  {
    std::lock_guard lock(seams_lock());
    env = seams().env;
  }
  if (env) return env(name);
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool unsigned_admitted_by_environment() { return channel_env(kAllowUnsignedVariable) == "1"; }

}  // namespace qo::native

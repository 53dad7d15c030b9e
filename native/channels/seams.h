// The one seam through which the channel and repository code reads the
// clock and the environment, so tests set them without touching the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/net/environment.h"

namespace qo::native {

inline constexpr std::string_view kRepositoryVariable = "QOLAUNCHER_REPOSITORY";

struct ChannelSeams {
  std::function<std::int64_t()> now;                                     // empty: feed::unix_now
  std::function<std::optional<std::string>(std::string_view name)> env;  // empty: the process environment
};

// Replaces the seams and returns the previous ones; set them before any
// channel or repository work starts.
ChannelSeams set_channel_seams(ChannelSeams seams);

// Now through the seam.
std::int64_t channel_now();
// An environment variable through the seam; nothing when unset.
std::optional<std::string> channel_env(std::string_view name);
// True exactly when QOLAUNCHER_ALLOW_UNSIGNED is the one character "1".
bool unsigned_admitted_by_environment();

}  // namespace qo::native

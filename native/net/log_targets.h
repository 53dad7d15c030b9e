// The log targets of the network and channel layers, each named once so that
// two files that log as one module cannot drift apart.
#pragma once

#include <string_view>

namespace qo::native {

inline constexpr std::string_view kHttpLogTarget = "kestrum_launcher_native::http";
inline constexpr std::string_view kProxyLogTarget = "kestrum_launcher_native::proxy";
inline constexpr std::string_view kSourceLogTarget = "kestrum_launcher_native::source";
inline constexpr std::string_view kFeedThrottleLogTarget = "kestrum_launcher_native::feed_throttle";
inline constexpr std::string_view kChannelLogTarget = "kestrum_launcher_native::qo_channel";
inline constexpr std::string_view kRepositoryLogTarget = "kestrum_launcher_native::qo_repositories";

}  // namespace qo::native

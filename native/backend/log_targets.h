// The log targets of the backend, each named once so that two files that log
// as one module cannot drift apart.
#pragma once

#include <string_view>

namespace qo::native::backend {

inline constexpr std::string_view kBackendLogTarget = "kestrum_launcher_native::backend";
inline constexpr std::string_view kPolicyLogTarget = "kestrum_launcher_native::qo_policy";
inline constexpr std::string_view kSingleInstanceLogTarget = "kestrum_launcher_native::single_instance";

}  // namespace qo::native::backend

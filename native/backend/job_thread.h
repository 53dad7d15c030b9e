// Starting the detached thread of one backend job, through the programs' one
// thread starter.
#pragma once

#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/thread_start.h"

namespace qo::native::backend {

// Every job thread gets the programs' one stack size.
inline constexpr std::size_t kJobStackSize = kThreadStackSize;

// Runs `body` on a new detached thread, named `name` when it is not empty
// (the system keeps at most 15 bytes of a thread's name). Fails with the
// system's error text when no thread can be made; `body` is then dropped
// without running. An exception that escapes `body` ends only its thread and
// is reported as a panic at `where`, the caller's line.
Expected<void, std::string> start_job_thread(std::function<void()> body, std::string_view name = {},
                                             std::source_location where = std::source_location::current());

}  // namespace qo::native::backend

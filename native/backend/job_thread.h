// Starting the detached thread of one backend job.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::native::backend {

// Every job thread gets the same stack; sanitizer builds grow each frame
// several times over, so they get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kJobStackSize = std::size_t{8} << 20;
#else
inline constexpr std::size_t kJobStackSize = std::size_t{2} << 20;
#endif

// Runs `body` on a new detached thread, named `name` when it is not empty
// (the system keeps at most 15 bytes of a thread's name). Fails with the
// system's error text when no thread can be made; `body` is then dropped
// without running. `body` must not let an exception escape.
Expected<void, std::string> start_job_thread(std::function<void()> body, std::string_view name = {});

}  // namespace qo::native::backend

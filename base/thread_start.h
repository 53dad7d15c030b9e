// The one way both programs start a thread: detached, named, and with an
// exception that escapes its body ending only that thread, reported as a
// panic where the thread was started.
#pragma once

#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo {

// Every thread gets the same stack; sanitizer builds grow each frame several
// times over, so they get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kThreadStackSize = std::size_t{8} << 20;
#else
inline constexpr std::size_t kThreadStackSize = std::size_t{2} << 20;
#endif

// Gets the panic description: "panicked at {file}:{line}:{col}:\n{what}".
using PanicReporter = std::function<void(std::string_view description)>;

// Replaces the process-wide reporter; none restores the default, which logs
// `log::internal_error` with the target "qo_base".
void set_panic_reporter(PanicReporter reporter);

// The description of a panic at `where` with the exception text `what`.
std::string panic_description(const std::source_location& where, std::string_view what);

// Runs `body` on a new detached thread named `name` (the system keeps at most
// 15 bytes of it). Fails with the system's error text when no thread can be
// made ("{message} (os error N)"); `body` is then dropped without running.
Expected<void, std::string> start_thread(std::string_view name, std::function<void()> body,
                                         std::source_location where = std::source_location::current());

// A starter with `start_thread`'s contract that code takes in place of it, so
// tests see or hold back the threads it starts; empty means `start_thread`.
using ThreadStarter = std::function<Expected<void, std::string>(std::string_view name, std::function<void()> body)>;

}  // namespace qo

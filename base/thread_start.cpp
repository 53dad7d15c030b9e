/*
 * Starts detached POSIX threads and turns an exception that escapes a thread's body into a report.
 * start_thread packs body, name and start location into a heap-allocated Start and hands it
 * through pthread_create to run, which frees it when the thread ends. An escaped exception goes
 * through panic_description to report, which picks the reporter under a process-wide mutex.
 */
#include "base/thread_start.h"

#include <pthread.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/scoped_workers.h"
#include "base/system_error.h"

namespace qo {
namespace {

std::mutex reporter_mutex;
PanicReporter reporter;  // guarded by reporter_mutex; none: the default

void report(std::string_view description) {
  PanicReporter chosen;
  {
    std::lock_guard lock(reporter_mutex);
    // Copied so that the call happens without the lock: a reporter may then call
    // set_panic_reporter itself, or take its time, without blocking on this mutex.
    chosen = reporter;
  }
  if (chosen) {
    chosen(description);
  } else {
    log::internal_error("qo_base", description);
  }
}

struct Start {
  std::function<void()> body;
  std::string name;
  std::source_location where;
};

void* run(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  std::string what;
  try {
    start->body();
    return nullptr;
  } catch (...) {
    what = detail::describe_current_exception();
  }
  // Reported outside the handler: the reporter may log and allocate freely.
  report(panic_description(start->where, what));
  return nullptr;
}

}  // namespace

void set_panic_reporter(PanicReporter chosen) {
  std::lock_guard lock(reporter_mutex);
  reporter = std::move(chosen);
}

std::string panic_description(const std::source_location& where, std::string_view what) {
  return fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), what);
}

Expected<void, std::string> start_thread(std::string_view name, std::function<void()> body,
                                         std::source_location where) {
  // The kernel keeps 15 bytes and a NUL; a longer name would be refused whole.
  auto start = std::make_unique<Start>(Start{std::move(body), std::string(name.substr(0, 15)), where});
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0) return fail(system_error_text(error));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStackSize);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, run, start.get());
  pthread_attr_destroy(&attr);
  // pthread_create returns its error rather than setting errno. On this path start still owns the
  // body and destroys it.
  if (error != 0) return fail(system_error_text(error));
  // The new thread may already have finished and freed the Start, so this must not touch what it
  // points to; release just gives up the pointer.
  start.release();  // the thread owns it now
  return {};
}

}  // namespace qo

#include "native/backend/job_thread.h"

#include <pthread.h>

#include <memory>

#include "native/install/system_error.h"

namespace qo::native::backend {

namespace {

struct Start {
  std::function<void()> body;
  std::string name;
};

void* run_job(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

Expected<void, std::string> start_job_thread(std::function<void()> body, std::string_view name) {
  // The kernel keeps 15 bytes and a NUL; a longer name would be refused whole.
  auto start = std::make_unique<Start>(Start{std::move(body), std::string(name.substr(0, 15))});
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0) return fail(install::system_error_text(error));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kJobStackSize);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, run_job, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return fail(install::system_error_text(error));
  start.release();  // the thread owns it now
  return {};
}

}  // namespace qo::native::backend

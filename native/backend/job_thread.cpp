/*
 * Hands a job's body to the shared thread starter, passing the caller's source location on
 * unchanged.
 */
#include "native/backend/job_thread.h"

#include <utility>

namespace qo::native::backend {

Expected<void, std::string> start_job_thread(std::function<void()> body, std::string_view name,
                                             std::source_location where) {
  return start_thread(name, std::move(body), where);
}

}  // namespace qo::native::backend

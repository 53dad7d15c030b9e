/*
 * Maps request kinds to string literals, so the returned views stay valid for the whole run.
 */
#include "native/backend/job_records.h"

namespace qo::native::backend {

std::string_view product_request_kind_name(ProductRequestKind kind) {
  switch (kind) {
    case ProductRequestKind::Install: return "Install";
    case ProductRequestKind::Remove: return "Remove";
    case ProductRequestKind::Rollback: return "Rollback";
    case ProductRequestKind::Launcher: return "Launcher";
    case ProductRequestKind::Download: return "Download";
  }
  // Reached by a value outside the enumerators, such as a cast 5.
  return "Unknown";
}

}  // namespace qo::native::backend

#include "base/scoped_workers.h"

namespace qo::detail {

// Rethrows the exception being handled to read its text; call it only inside a catch block.
std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace qo::detail

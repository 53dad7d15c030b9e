#include "native/install/operation_steps.h"

#include <mutex>
#include <utility>

namespace qo::native::install {
namespace {

struct SeamCell {
  std::mutex mutex;
  OperationSeams seams;
};

SeamCell& cell() {
  static SeamCell c;
  return c;
}

}  // namespace

OperationSeams set_operation_seams(OperationSeams seams) {
  const std::lock_guard lock(cell().mutex);
  return std::exchange(cell().seams, std::move(seams));
}

void reach_step(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    const std::lock_guard lock(cell().mutex);
    hook = cell().seams.at_step;
  }
  // Called outside the lock: a hook may change the seams or stop the process.
  if (hook) hook(step);
}

bool exchange_trees_allowed() {
  const std::lock_guard lock(cell().mutex);
  return cell().seams.exchange_trees;
}

}  // namespace qo::native::install

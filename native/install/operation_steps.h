// The test seams of the operations that change an installed app (the staged
// install, rollback and uninstall): a hook they call between any two of their
// steps on disk, so a test can stop the process there as a crash would, and
// the switch that makes the tree commit take the two plain renames that file
// systems without an exchange of two names get. The programs never set them.
#pragma once

#include <functional>
#include <string_view>

namespace qo::native::install {

struct OperationSeams {
  // Called with the name of the step just done ("tree exchanged", ...).
  std::function<void(std::string_view step)> at_step;
  // False commits with two renames even where the file system could exchange.
  bool exchange_trees = true;
};

// Replaces the seams for the whole process and returns the ones before; set
// them before an operation starts.
OperationSeams set_operation_seams(OperationSeams seams);

// Runs the step hook, if any, with `step`.
void reach_step(std::string_view step);

// Whether the commit may exchange two trees in one step.
bool exchange_trees_allowed();

}  // namespace qo::native::install

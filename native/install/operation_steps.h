// The test seams of the operations that change an installed app (the staged
// install, rollback and uninstall): a hook they call between any two of their
// steps on disk, so a test can stop the process there as a crash would, a
// hook that sees every file and folder they flush to disk, and the switch
// that makes the tree commit take the two plain renames that file systems
// without an exchange of two names get. The programs never set them. The
// flushes themselves live here too, so none of them escapes the hook.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/expected.h"

namespace qo::native::install {

struct OperationSeams {
  // Called with the name of the step just done ("tree exchanged", ...).
  std::function<void(std::string_view step)> at_step;
  // False commits with two renames even where the file system could exchange.
  bool exchange_trees = true;
  // Called with each file or folder just flushed to disk.
  std::function<void(const std::filesystem::path& synced)> at_sync = {};
};

// Replaces the seams for the whole process and returns the ones before; set
// them before an operation starts.
OperationSeams set_operation_seams(OperationSeams seams);

// Runs the step hook, if any, with `step`.
void reach_step(std::string_view step);

// Whether the commit may exchange two trees in one step.
bool exchange_trees_allowed();

// Flushes the open file or folder `fd`, which is `path`, to disk; the system
// error number on failure.
Expected<void, int> sync_to_disk(int fd, const std::filesystem::path& path);

// Flushes the file or folder at `path` (a link there is not followed).
Expected<void, int> sync_path(const std::filesystem::path& path);

// Flushes every regular file and folder of the tree at `root`, each folder
// after what it holds and `root` last; links are neither followed nor synced.
// Where an entry's permissions keep it from being opened, the whole file
// system that holds `root` is flushed instead.
Expected<void, int> sync_tree(const std::filesystem::path& root);

}  // namespace qo::native::install

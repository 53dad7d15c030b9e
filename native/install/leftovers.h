// What operations that were killed before their end leave in the per-user
// folders: staging folders <apps>/".install-XXXXXX" (a new tree, the tree it
// replaced, or the app folder an uninstall moved aside as "removed") and
// temporary desktop entries <applications>/".tmpXXXXXX", and the kept
// installers' temporary files in the data folder. Only the holder of
// the operation lock may clear them: holding it proves that no operation of
// either program owns them any more. Only names of exactly these forms are
// touched, and no link is followed.
#pragma once

#include <filesystem>

#include "native/install/dirs.h"

namespace qo::native::install {

class OperationLock;

// Deletes the leftovers in `app_dirs`; failures are ignored, so the next
// holder tries again. A staging folder that holds a "previous" tree stays
// while a product folder of <apps> lacks its "current" tree: it may hold the
// only copy of an installed app.
void clear_interrupted_operations(const OperationLock& held, const PerUserAppDirs& app_dirs);

// Deletes the temporary files <data>/"rollback"/<id>/".tmpXXXXXX" that a
// kept installer is written to before its rename; the lock of `data` guards
// them. Failures are ignored.
void clear_interrupted_kept_installers(const OperationLock& held, const std::filesystem::path& data);

}  // namespace qo::native::install

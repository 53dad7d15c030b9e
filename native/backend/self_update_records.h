// The note a started self-update leaves in the data folder: "self-update.txt",
// the tag of the release being installed and the Unix seconds when the
// replacement started, one per line. While it is less than a day old the
// update check does not offer that release again, so a replacement that did
// not take is not offered over and over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/install_types.h"
#include "native/install/dirs.h"

namespace qo::native::backend {

// The note is two short lines; anything bigger is not one.
inline constexpr std::size_t kSelfUpdateNoteLimit = 4096;
inline constexpr std::int64_t kSelfUpdateNoteDay = 86'400;

// True when <data>/"self-update.txt" names `release`'s tag exactly and its
// time lies less than a day before `now` (or after it). Every failure to read
// it, a link or a file over 4 KiB answers false.
bool read_self_update_record(const install::LauncherDirs& dirs, const core::Release& release, std::int64_t now);

}  // namespace qo::native::backend

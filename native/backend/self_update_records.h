// The note a started self-update leaves in the data folder: "self-update.txt",
// the tag of the release being installed and the Unix seconds when the
// replacement started, one per line. While it is less than a day old the
// update check does not offer that release again, so a replacement that did
// not take is not offered over and over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/install_types.h"
#include "native/install/dirs.h"

namespace qo::native::backend {

class NativeBackend;

// The note is two short lines; anything bigger is not one.
inline constexpr std::size_t kSelfUpdateNoteLimit = 4096;
inline constexpr std::int64_t kSelfUpdateNoteDay = 86'400;

// True when <data>/"self-update.txt" names `release`'s tag exactly and its
// time lies less than a day before `now` (or after it). Every failure to read
// it, a link or a file over 4 KiB answers false.
bool read_self_update_record(const install::LauncherDirs& dirs, const core::Release& release, std::int64_t now);

// Writes the note for `tag` at `now`, replacing the file whole.
Expected<void, std::string> write_self_update_record(const install::LauncherDirs& dirs, std::string_view tag,
                                                     std::int64_t now);

// Appends "unix {secs} launcher {pid}: {text}" to <data>/logs/self-update.log,
// so a user's report can show what an update did across restarts. Never fails.
void append_self_update_log(const install::LauncherDirs& dirs, std::string_view text);

// What an installer outside this program leaves in "self-update-failed.txt"
// when the update it ran did not finish.
struct SelfUpdateFailure {
  std::string summary;
  std::string details;
  std::optional<std::string> tag;
  std::optional<std::string> installer;
  std::optional<std::int32_t> code;
  friend bool operator==(const SelfUpdateFailure&, const SelfUpdateFailure&) = default;
};

inline constexpr std::size_t kSelfUpdateFailureLimit = 65'536;
inline constexpr std::size_t kPendingSelfUpdateLimit = 1'048'576;

// None when the text has no non-blank line.
std::optional<SelfUpdateFailure> parse_self_update_failure(std::string_view text);

// Reads the failure report (a regular file of at most 64 KiB, never through a
// link) and deletes it whatever it held, so it is shown once.
std::optional<SelfUpdateFailure> read_self_update_failure(const install::LauncherDirs& dirs);

// "r5" for a tag shown as "0.5.3 r5", else the whole display text; none without a tag.
std::optional<std::string> failed_update_label(const SelfUpdateFailure& failure);

// "Update to r5 failed (Windows Installer code 1603)" and its shorter forms.
std::string format_self_update_failure(const SelfUpdateFailure& failure);

// At start-up, in verified mode: shows a failure report left by the last
// update once, as `SelfUpdateFailedEarlier`.
void report_unfinished_self_update(const NativeBackend& backend);

// Opens the folder of a verified installer of the pending launcher update (the
// given one first, then the kept one), else a folder to look in. Fails only
// when the opener cannot start.
Expected<std::string, std::string> hand_off_pending_self_update(
    const install::LauncherDirs& dirs, const std::optional<std::filesystem::path>& given);

}  // namespace qo::native::backend

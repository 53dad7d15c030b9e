/*
 * Keeps the traces a self-update leaves in the launcher's data folder and turns them into answers,
 * log lines and events. There are three text files: a note of the last tag and time, a running
 * log, and a failure report that is deleted when it is read. Nothing is held in memory between
 * calls, so a later process can pick up what an earlier one wrote. A separate path checks a
 * pending installer against its saved record and opens the folder for an install by hand.
 */
#include "native/backend/self_update_records.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/log.h"
#include "base/saturating.h"
#include "base/stored_file.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/event_queue.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/install/history.h"
#include "native/install/installer_download.h"
#include "native/install/process.h"
#include "native/install/records.h"
#include "native/net/replace_file.h"

namespace qo::native::backend {

namespace {

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off first so that the loop sees digits alone: "+42" gives 42, while "-" and
  // "4 2" give nothing. The plus isn't put back, because from_chars doesn't accept one.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus itself, so the smallest value stays in range.
  const std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // The text is known to be digits by now, so what fails here is the range: 9223372036854775808 is
  // refused, but the same digits with a minus are accepted.
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kSelfUpdateLogTarget = "kestrum_launcher_native::self_update";

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// Returns a view into the caller's text, valid as long as that text is. For " ab " the first kept
// index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2. Blank text returns early, as
// substr would throw on npos.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Works for a profile without a launcher_product too, by falling back to the profile's own
// launcher_id.
std::string_view launcher_id() {
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  return launcher != nullptr ? launcher->id : core::active_brand_profile().launcher_id;
}

// The pending installer's record, when the file is one readable record.
std::optional<install::SavedArtifact> read_pending_artifact(const std::filesystem::path& folder) {
  const auto text = files::read_file_limited(folder / "pending-self.json", kPendingSelfUpdateLimit);
  if (!text) return std::nullopt;
  json::Cursor cursor(*text);
  std::optional<install::SavedArtifact> artifact;
  // The lambda can fill artifact before the document as a whole turns out to be unreadable. The
  // overall result is therefore tested first, and an artifact from a bad document is dropped.
  const auto read = core::read_document(cursor, [&]() -> core::StoredRead<void> {
    return install::read_saved_artifact(cursor).map([&](install::SavedArtifact a) { artifact = std::move(a); });
  });
  if (!read) return std::nullopt;
  return artifact;
}

}  // namespace

// Two lines, the tag and then the time in decimal seconds, such as "v2" and "1700000000".
// read_self_update_record takes them apart in that order, so the two must change together.
Expected<void, std::string> write_self_update_record(const install::LauncherDirs& dirs, std::string_view tag,
                                                     std::int64_t now) {
  return write_file_replacing(dirs.data / "self-update.txt", fmt::format("{}\n{}\n", tag, now));
}

// Best effort: the text goes to the program log first, and a folder or file that can't be opened
// or written ends the file part silently. A failing log must not stop an update.
void append_self_update_log(const install::LauncherDirs& dirs, std::string_view text) {
  log::info(kSelfUpdateLogTarget, "self-update: {}", text);
  const std::filesystem::path folder = dirs.data / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = (folder / "self-update.log").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Makes one line such as "unix 1700000000 launcher 4242: download failed", with the process id
  // telling apart the copies that write to the same file.
  const std::string pieces[] = {"unix ", std::to_string(wall_clock_seconds()), " launcher ",
                                std::to_string(::getpid()), ": ", std::string(text), "\n"};
  for (const std::string& piece : pieces) {
    std::string_view rest = piece;
    bool failed = false;
    // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
    // call is tried again; another error, or no progress, gives up on the whole line.
    while (!rest.empty()) {
      const ssize_t written = ::write(fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (failed) break;
  }
  ::close(fd);
}

// The first non-blank line is the summary, even if it looks like a key. Later lines are read by
// prefix in any order; the first one without a known prefix becomes the details and further ones
// are dropped. Text with no content gives no failure.
std::optional<SelfUpdateFailure> parse_self_update_failure(std::string_view text) {
  std::optional<SelfUpdateFailure> failure;
  bool have_details = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (!failure) {
      failure = SelfUpdateFailure{std::string(line), {}, {}, {}, {}};
      continue;
    }
    if (line.starts_with("code=")) {
      const std::string_view value = trim_blanks(line.substr(5));
      const auto parsed = read_signed_decimal(value);
      // Cleared first, so the last code= line decides even when it can't be read. "code=1603" is
      // stored; 0, text that isn't a number and values outside 32 bits leave no code.
      failure->code = std::nullopt;
      if (parsed && *parsed != 0 && *parsed >= INT32_MIN && *parsed <= INT32_MAX) {
        failure->code = static_cast<std::int32_t>(*parsed);
      }
    } else if (line.starts_with("tag=")) {
      // An empty value counts as absent, so "tag=" gives no tag and the message leaves the version
      // out.
      failure->tag = non_empty(trim_blanks(line.substr(4)));
    } else if (line.starts_with("installer=")) {
      failure->installer = non_empty(trim_blanks(line.substr(10)));
    } else if (!have_details) {
      failure->details = std::string(line);
      have_details = true;
    }
  }
  return failure;
}

// Reads the report and removes the file, so a failure is shown once. The removal also follows when
// the content is too long, not valid UTF-8 or has no summary, so a bad file isn't met again at
// each start.
std::optional<SelfUpdateFailure> read_self_update_failure(const install::LauncherDirs& dirs) {
  const std::filesystem::path path = dirs.data / "self-update-failed.txt";
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link isn't a regular file here: it is removed
  // without its target being read.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<std::string> text;
  if (S_ISREG(info.st_mode)) {
    if (auto read = files::read_file_limited(path, kSelfUpdateFailureLimit); read && is_valid_utf8(*read)) {
      text = std::move(*read);
    }
  }
  ::unlink(path.c_str());
  if (!text) return std::nullopt;
  std::optional<SelfUpdateFailure> failure = parse_self_update_failure(*text);
  if (!failure) return std::nullopt;
  append_self_update_log(
      dirs, fmt::format("reported to the user: {} ({})", format_self_update_failure(*failure), failure->summary));
  return failure;
}

std::optional<std::string> failed_update_label(const SelfUpdateFailure& failure) {
  if (!failure.tag) return std::nullopt;
  const std::string shown = core::display_version(*failure.tag);
  // Keeps just the last word when it starts with "r": a shown version of "2.0 r12" gives "r12",
  // while "2.0 beta" or a version without a blank is returned whole.
  const std::size_t blank = shown.rfind(' ');
  if (blank != std::string::npos) {
    const std::string last = shown.substr(blank + 1);
    if (!last.empty() && last.front() == 'r') return last;
  }
  return shown;
}

// With the label r12 and the code 1603 this gives "Update to r12 failed (Windows Installer code
// 1603)". Without a tag or a code, that part is left out.
std::string format_self_update_failure(const SelfUpdateFailure& failure) {
  const std::optional<std::string> label = failed_update_label(failure);
  const std::string middle = label ? fmt::format(" to {}", *label) : std::string();
  if (failure.code) return fmt::format("Update{} failed (Windows Installer code {})", middle, *failure.code);
  return fmt::format("Update{} failed", middle);
}

// Reading the failure also deletes its file, so calling this again sends no second event for the
// same failure.
void report_unfinished_self_update(const NativeBackend& backend) {
  if (!core::active_brand_profile().publishable) return;
  const std::optional<SelfUpdateFailure> failure = read_self_update_failure(backend.dirs());
  if (!failure) return;
  std::string message = fmt::format(
      "The Qorvel Launcher update did not finish: {}. Details: {} / لم يكتمل "
      "تحديث Qorvel Launcher. التفاصيل في "
      "السجل: {}",
      failure->summary, failure->details, failure->details);
  log::error(kBackendLogTarget, "{}: {}", format_self_update_failure(*failure), message);
  push_event(backend.shared->event_sink,
             event::SelfUpdateFailedEarlier{std::move(message), failed_update_label(*failure), failure->installer,
                                            failure->code});
}

// Looks for an installer that matches the pending record: the given file first, then the kept one.
// Without a readable record neither can be checked, so none is chosen and just a folder is opened.
// An error means that the folder couldn't be opened.
Expected<std::string, std::string> hand_off_pending_self_update(const install::LauncherDirs& dirs,
                                                                const std::optional<std::filesystem::path>& given) {
  std::optional<std::filesystem::path> chosen;
  if (auto folder = install::rollback_dir(launcher_id(), dirs.data)) {
    if (const auto artifact = read_pending_artifact(*folder)) {
      const auto kept = install::saved_artifact_path(launcher_id(), dirs.data, artifact->asset);
      if (given && install::verify_download(artifact->asset, *given)) {
        chosen = *given;
      } else if (kept && std::filesystem::exists(*kept) && install::verify_download(artifact->asset, *kept)) {
        chosen = *kept;
      }
    }
  }
  append_self_update_log(dirs, fmt::format("install manually: {}", chosen ? chosen->string()
                                                                          : std::string("no verified installer; "
                                                                                        "showing the folder")));
  if (chosen) {
    const std::filesystem::path folder = chosen->has_parent_path() ? chosen->parent_path() : *chosen;
    if (auto opened = install::open_with_default_app(folder.string()); !opened) return fail(std::move(opened.error()));
    return fmt::format("Windows Installer opened {}", chosen->string());
  }
  // With no verified file, the folder of the given path is shown if it has one, otherwise the
  // download cache.
  const std::filesystem::path folder = given && given->has_parent_path() ? given->parent_path()
                                                                        : install::download_cache_dir(dirs.cache);
  if (auto opened = install::open_with_default_app(folder.string()); !opened) return fail(std::move(opened.error()));
  return fmt::format("Opened {}", folder.string());
}

// Tells whether this very release was noted less than kSelfUpdateNoteDay ago. A missing, oversized
// or malformed note counts as no.
bool read_self_update_record(const install::LauncherDirs& dirs, const core::Release& release, std::int64_t now) {
  const auto text = files::read_file_limited(dirs.data / "self-update.txt", kSelfUpdateNoteLimit);
  if (!text || !is_valid_utf8(*text)) return false;
  const std::string_view whole = *text;
  const std::size_t first_end = whole.find('\n');
  if (first_end == std::string_view::npos) return false;
  const std::string_view tag = whole.substr(0, first_end);
  std::string_view rest = whole.substr(first_end + 1);
  if (rest.empty()) return false;
  // The final newline may be missing: find then gives npos and substr takes all that is left. The
  // number itself must fill the line, as blanks aren't trimmed.
  const std::string_view second = rest.substr(0, rest.find('\n'));
  const std::optional<std::int64_t> written = read_signed_decimal(second);
  if (!written || tag != release.tag) return false;
  // The time comes from a file and can be any 64-bit value. A plain subtraction of the smallest
  // one would overflow; sat_sub stops at the limit instead.
  return sat_sub(now, *written) < kSelfUpdateNoteDay;
}

}  // namespace qo::native::backend

// The launcher's log: every record goes to standard error and to
// "qolauncher.log" in the "logs" folder of the per-user data folder. Records
// made before that file can be opened are held (at most 512) and written to
// it first; the file stops at 16 MiB, keeps the two runs before it beside it,
// and imports the log files of earlier versions once. A panic of any thread
// becomes one error record that starts with "internal error: ".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "native/install/dirs.h"
#include "native/net/environment.h"

namespace qo::launcher {

inline constexpr std::string_view kLauncherLogTarget = "QorvelLauncher";
inline constexpr std::string_view kLoggingLogTarget = "QorvelLauncher::logging";

inline constexpr std::size_t kMaxHeldLogLines = 512;
inline constexpr std::uint64_t kLogFileByteLimit = 16777216;

inline constexpr std::string_view kLogFileName = "qolauncher.log";
inline constexpr std::string_view kLogMigrationMarker = ".qolauncher-log-migration";

// The shared destination of the records meant for the file. Every field is
// guarded by `mutex`.
struct LogSink {
  std::mutex mutex;
  std::vector<std::string> held_lines;  // complete records waiting for the file
  std::uint64_t dropped_count = 0;      // records that found 512 lines held; saturating
  std::optional<std::chrono::steady_clock::time_point> last_sync;
  std::uint64_t bytes_written = 0;  // of records, in the file so far; saturating
  std::uint64_t byte_limit = kLogFileByteLimit;
  UniqueFd file;
  // The file is given up for good (cap, write error, no file): nothing is
  // held or written to it any more.
  bool closed = false;
};

// What the installed logger writes each formatted record through.
struct LogWriter {
  std::shared_ptr<LogSink> sink;
  bool copy_to_stderr = true;
};

// Writes one complete record: to standard error first (an error there is
// ignored), then, under the sink's lock, to the file when it is open or
// given up, else into the held lines (or the dropped count past 512). Bytes
// that are not UTF-8 become U+FFFD for the file. Always answers the whole
// length.
std::size_t write_log_record(LogWriter& writer, std::string_view bytes);

// Writes `text` to the file under the cap: a record past `byte_limit` closes
// the sink and is replaced by the one cap line. A failed write closes the
// file and the sink. The data reaches the disk at most once a second, right
// after a write. The caller holds `sink.mutex`.
void append_to_log_file(LogSink& sink, std::string_view text);

// Gives up the file before it was ever opened: the held lines and the
// dropped count go, and later records reach standard error only.
void clear_early_log_lines(LogSink& sink);

// The default filter: warnings from everything, information from the
// system's own targets and the launcher's.
std::string launcher_default_filter_text();

// Creates the sink and installs the process-wide logger: the filter of the
// log-filter variable of `env` when it is set, else the default; records to
// standard error and the sink; a flush that puts the file's data on the disk.
// Answers the sink for the log-file preparation, or none when a logger was
// installed already (which then stays).
std::shared_ptr<LogSink> install_launcher_logger(const native::EnvLookup& env = native::process_environment);

// The start-up's one preparation of the file in <data folder>/logs: the
// earlier versions' logs imported once, the last two runs' logs rotated, a
// new "qolauncher.log" that first gets the held lines. Any failure costs only
// the file: the held lines go and the warning "no log file: ..." is logged.
void prepare_log_file(LogSink& sink, const Expected<native::install::LauncherDirs, std::string>& dirs);

// The panic report: "internal error: " and `description` as one error record
// of `kLoggingLogTarget`, or as "qolauncher: ..." straight to standard error
// when the filter drops that record.
void log_panic(std::string_view description);

// The reporter the thread starter calls; it only forwards to `log_panic`.
void call_panic_hook(std::string_view description);

// Makes `call_panic_hook` the process's panic reporter.
void install_panic_hook();

}  // namespace qo::launcher

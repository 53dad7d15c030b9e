// The companion's own log: "qolauncher-cli.log" in the "logs" folder of the
// per-user data folder, with the previous run's log kept beside it as
// "qolauncher-cli.1.log", and an echo of every record to standard error when
// the log-filter variable asks for one. A log that cannot be kept never fails
// a run: the run goes on without the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/unique_fd.h"
#include "native/net/environment.h"

namespace qo::cli {

// The target of the program's own records (the command engine has its own);
// its first "::" element is the last directive of the default filter.
inline constexpr std::string_view kCliProgramLogTarget = "qolauncher_cli";

inline constexpr std::string_view kCliLogFile = "qolauncher-cli.log";
inline constexpr std::string_view kCliPreviousLogFile = "qolauncher-cli.1.log";

// Where the logger writes each formatted record of the run.
struct CliLogWriter {
  UniqueFd file;      // the log file; closed for good after a failed write
  bool echo = false;  // every record goes to standard error as well
};

// Writes one record: to standard error when `echo` is on (a failure there is
// ignored), then all of it to the file, whose first failed write closes it.
// Always answers the whole length, so the logger never retries a record.
// Callers take turns; the installed logger calls it under its lock.
std::size_t write_cli_log_record(CliLogWriter& writer, std::string_view bytes);

// The default filter text: warnings from everything, information
// from the system's own targets and the companion's.
std::string cli_default_filter_text();

// Sets up the run's log: echo when `filter_variable` is set and not empty;
// the filter its value when set (an empty one included), else the default;
// then in <data folder>/logs (made with its parents) "qolauncher-cli.log"
// renamed over "qolauncher-cli.1.log" and created anew, and the logger
// installed with the writer. A missing data folder, a folder or file that
// cannot be made costs only the file. Answers the log file's path when the
// file is open and the logger was installed with it; none otherwise, also
// when a logger was installed already, which then stays.
std::optional<std::filesystem::path> open_cli_log(const Expected<std::filesystem::path, std::string>& data_dir,
                                                  const std::optional<std::string>& filter_variable);

// The same with the data folder of `launcher_dirs` and the log-filter
// variable of `env`.
std::optional<std::filesystem::path> open_cli_log(const native::EnvLookup& env = native::process_environment);

}  // namespace qo::cli

#include "native/cli/cli_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "core/text_readers.h"
#include "native/backend/launcher_dirs.h"

namespace qo::cli {
namespace {

namespace fs = std::filesystem;

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// The run's log file, made anew after the previous one was moved aside; none
// when the folder or the file cannot be made.
std::optional<std::pair<UniqueFd, fs::path>> open_log_file(const fs::path& data_dir) {
  const fs::path logs = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::nullopt;
  const fs::path current = logs / kCliLogFile;
  // No earlier log is the common case; any failure here only keeps the old name.
  (void)::rename(current.c_str(), (logs / kCliPreviousLogFile).c_str());
  // Close-on-exec: the apps and tools the companion starts must not inherit
  // it. The old file was moved aside, so a name that is a link now was
  // planted: never write through it.
  UniqueFd fd(::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return std::nullopt;
  return std::pair{std::move(fd), current};
}

}  // namespace

std::size_t write_cli_log_record(CliLogWriter& writer, std::string_view bytes) {
  if (writer.echo) (void)write_all(STDERR_FILENO, bytes);
  if (!bytes.empty() && writer.file.valid() && !write_all(writer.file.get(), bytes)) writer.file.reset();
  return bytes.size();
}

std::string cli_default_filter_text() {
  const std::string_view root = kCliProgramLogTarget.substr(0, kCliProgramLogTarget.find("::"));
  return log::default_filter_text(root);
}

std::optional<fs::path> open_cli_log(const Expected<fs::path, std::string>& data_dir,
                                     const std::optional<std::string>& filter_variable) {
  auto writer = std::make_shared<CliLogWriter>();
  writer->echo = filter_variable && !filter_variable->empty();
  const log::LogFilter filter = log::LogFilter::parse(filter_variable ? *filter_variable : cli_default_filter_text());

  std::optional<fs::path> path;
  if (data_dir) {
    if (auto opened = open_log_file(*data_dir)) {
      writer->file = std::move(opened->first);
      path = std::move(opened->second);
    }
  }

  const bool installed = log::install_logger(
      [writer](const log::Record& r) {
        const std::string shown = core::display_log_target(r.target);
        write_cli_log_record(*writer, log::format_log_record(now_unix_seconds(), r.level, shown, r.message));
      },
      [filter](std::string_view target, log::Level level) { return filter.allows(target, level); },
      // The exit path's flush: the records are written through at once, so
      // only the disk is left to reach.
      [writer] {
        if (writer->file.valid()) (void)::fdatasync(writer->file.get());
      });
  if (!installed) return std::nullopt;
  return path;
}

std::optional<fs::path> open_cli_log(const native::EnvLookup& env) {
  const Expected<fs::path, std::string> data_dir =
      native::backend::launcher_dirs(env).map([](const native::install::LauncherDirs& dirs) { return dirs.data; });
  return open_cli_log(data_dir, env(std::string(log::kLogFilterVariable).c_str()));
}

}  // namespace qo::cli
